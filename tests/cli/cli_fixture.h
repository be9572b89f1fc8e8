// SPDX-License-Identifier: MIT
// The fixture of the command-line tests: veltrask-cli run in a folder of the
// test's own.
#pragma once

#include "images/picture.h"
#include "tests/program_run.h"
#include "tests/scratch_folder.h"

#include <filesystem>
#include <string>
#include <vector>

namespace veltrask::testing {

/// The picture a file holds, as the programs read it: the result of a command, decoded back.
inline images::TBitmap loadBitmap(const std::filesystem::path& path) {
  images::TPicture picture;
  picture.LoadFromFile(path);
  images::TBitmap bitmap;
  picture.AssignTo(bitmap);
  return bitmap;
}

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
