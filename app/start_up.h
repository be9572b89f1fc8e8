// SPDX-License-Identifier: MIT
// The program's own start-up steps that run between the platform's start-up and the window.
#pragma once

namespace veltrask::app {

/// The start-up localisation: puts the Polish stock texts in place before the application
/// object and the window exist. Runs once, right after the platform's start-up.
void LocaliseAtStart();

} // namespace veltrask::app
