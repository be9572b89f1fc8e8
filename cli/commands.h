// SPDX-License-Identifier: MIT
// The commands of veltrask-cli as one table, which Run, --help and the tests read.
#pragma once

#include "cli/invocation.h"

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltrask::cli {

/// One command of veltrask-cli.
struct CommandSpec {
    std::string_view name;
    /// The forms of its command line as --help's usage lists them: what follows the command's
    /// name, each option written "--name" (in [] when it may be left out), shown with the value
    /// its row of the option table names. No form: the command is left out of the usage.
    std::span<const std::string_view> forms;
    int (*run)(const Invocation& call);
};

/// Every command, in the order --help lists them.
std::span<const CommandSpec> cliCommands();

/// A form of a command with each option's value as the option table names it:
/// "--angle [--threads] INPUT OUTPUT" becomes "--angle=DEG [--threads=N] INPUT OUTPUT".
std::string expandedForm(std::string_view form);

/// The whole --help text: the usage line of every form of every command, what the program
/// reads and writes, one line per option, the exit status.
std::string helpText();

/// Runs the command line `arguments` (without the program name), writing results to `out` and
/// errors, one line each, to `err`. Returns the process exit code: 0 success, 1 when a file
/// failed or `out` could not be written, 2 for a usage error. The options are checked against
/// the table before the command runs; --max-image-bytes holds for the command's run only.
int Run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool errIsTerminal);

} // namespace veltrask::cli
