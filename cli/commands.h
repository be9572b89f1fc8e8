// SPDX-License-Identifier: MIT
// The commands of veltrask-cli: info, convert and rotate, over the images core.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace veltrask::cli {

/// Runs the command line `arguments` (without the program name), writing results to `out` and
/// errors, one line each, to `err`. Returns the process exit code: 0 success, 1 when a file
/// failed, 2 for a usage error.
int Run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool errIsTerminal);

} // namespace veltrask::cli
