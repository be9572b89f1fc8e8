// SPDX-License-Identifier: MIT
// The fixture of tests that work with files: a folder of the test's own,
// removed after it.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace veltrask::testing {

/// Each test gets a new folder under the system's temporary folder, removed
/// after it.
class ScratchFolderTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "veltrask-test-XXXXXX")
            .string();
    m_dir = ::mkdtemp(pattern.data());
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  const std::filesystem::path &dir() const { return m_dir; }
  std::filesystem::path file(const std::string &name) const {
    return m_dir / name;
  }
  /// Writes `text` as the whole of the file `name` in the folder.
  void write(const std::string &name, std::string_view text) const {
    std::ofstream(file(name), std::ios::binary) << text;
  }

private:
  std::filesystem::path m_dir;
};

} // namespace veltrask::testing
