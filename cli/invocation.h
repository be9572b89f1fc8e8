// SPDX-License-Identifier: MIT
// What one command of veltrask-cli is run with: its options, its files and where it writes.
#pragma once

#include "cli/options.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace veltrask::cli {

/// A command as the command line gives it. Results go to `out`, errors to `err`, one line
/// each; `errIsTerminal` allows a progress line there. A command returns the exit status: 0
/// success, 1 when a file failed; it throws UsageError for a command line it cannot run.
struct Invocation {
    const Options& options;
    const std::vector<std::string>& files;
    std::ostream& out;
    std::ostream& err;
    bool errIsTerminal;
};

} // namespace veltrask::cli
