// SPDX-License-Identifier: MIT
// veltrask-cli: the images core from the command line, for batch work and for checks.
#include "cli/commands.h"

#include <unistd.h>

#include <iostream>

int main(int argc, char** argv)
{
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return veltrask::cli::Run(arguments, std::cout, std::cerr, isatty(STDERR_FILENO) != 0);
}
