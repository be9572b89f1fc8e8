// SPDX-License-Identifier: MIT
// The process-wide number format settings, read once at start from the user's locale.
#pragma once

namespace veltrask::platform {

/// The user's decimal separator. Filled once, on first use or by LoadFormatSettings, from the
/// locale's LC_NUMERIC ('.' when it gives none) and never reloaded while the program runs.
char16_t UserDecimalSeparator();

/// Reads the separator from the environment's locale; called once at start.
void LoadFormatSettings();

/// Sets the separator; for start-up and tests.
void SetUserDecimalSeparator(char16_t separator);

} // namespace veltrask::platform
