// SPDX-License-Identifier: MIT
// The fixture of the command-line tests: a scratch folder of the test's own,
// and veltrask-cli run in it.
#pragma once

#include "tests/program_run.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

namespace veltrask::testing {

/// Each test gets a new folder under the system's temporary folder, removed
/// after it; the program runs with that folder as its working folder. The
/// test's build gives VELTRASK_CLI.
class CliFixture : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "veltrask-cli-XXXXXX")
            .string();
    m_dir = ::mkdtemp(pattern.data());
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  const std::filesystem::path &dir() const { return m_dir; }
  std::filesystem::path file(const std::string &name) const {
    return m_dir / name;
  }

  ProgramRun run(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), VELTRASK_CLI);
    return runProgram(std::move(arguments), m_dir);
  }

private:
  std::filesystem::path m_dir;
};

} // namespace veltrask::testing
