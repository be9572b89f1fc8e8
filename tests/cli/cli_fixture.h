// SPDX-License-Identifier: MIT
// The fixture of the command-line tests: veltrask-cli run in a folder of the
// test's own.
#pragma once

#include "tests/program_run.h"
#include "tests/scratch_folder.h"

#include <string>
#include <vector>

namespace veltrask::testing {

/// A scratch folder of the test's own (ScratchFolderTest), in which the program
/// runs as its working folder. The test's build gives VELTRASK_CLI.
class CliFixture : public ScratchFolderTest {
protected:
  ProgramRun run(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), VELTRASK_CLI);
    return runProgram(std::move(arguments), dir());
  }
};

} // namespace veltrask::testing
