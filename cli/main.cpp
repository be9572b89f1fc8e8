// SPDX-License-Identifier: MIT
// veltrask-cli: the images core from the command line, for batch work and for checks.
#include "cli/commands.h"
#include "cli/standard_output.h"

#include <unistd.h>

#include <iostream>
#include <ostream>

int main(int argc, char** argv)
{
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // Results go through a buffer that keeps why a write failed, so that a full disk is named.
    veltrask::cli::OutputBuffer buffer(STDOUT_FILENO);
    std::ostream out(&buffer);
    return veltrask::cli::Run(arguments, out, std::cerr, isatty(STDERR_FILENO) != 0);
}
