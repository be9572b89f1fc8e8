// SPDX-License-Identifier: MIT
// runBeside: runs a long piece of work on a thread of its own while the window stays live.
#pragma once

#include <functional>

namespace veltrask::app {

class ProgressDisplay;

/// Runs `work` on a thread of its own and returns once it has ended, throwing its error, if
/// any (images::WorkStopped when it stopped on request). Meanwhile the GUI thread runs the
/// event loop, so that the window repaints, `progress` is shown and Escape or "Przerwij" can
/// ask for a stop; the caller disables the commands that cannot run beside it (CommandGuard),
/// as every other event is delivered. `work` must touch no widget.
void runBeside(ProgressDisplay& progress, const std::function<void()>& work);

} // namespace veltrask::app
