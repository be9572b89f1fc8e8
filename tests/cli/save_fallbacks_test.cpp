// SPDX-License-Identifier: MIT
// Saving through veltrask-cli where the file system lacks what a save prefers: space reservation and unnamed files.
#include "images/image_file.h"
#include "images/picture.h"
#include "images/rotate/rotate.h"
#include "tests/program_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string_view>

namespace veltrask::images {
namespace {

namespace fs = std::filesystem;

using Outcome = veltrask::testing::ProgramRun;

/// Runs veltrask-cli under strace, which makes the calls `inject` names fail as a file system
/// that lacks them would ("fallocate:error=EOPNOTSUPP"). `onlyPath`, when given, limits the
/// injection to calls on that path. LeakSanitizer cannot work under ptrace, so it is off.
Outcome runRefusing(const std::string& inject, const fs::path& onlyPath, std::vector<std::string> arguments,
                    const fs::path& scratch)
{
    std::vector<std::string> command = {"strace", "-f", "-o", "/dev/null"};
    if (!onlyPath.empty()) {
        command.insert(command.end(), {"-P", onlyPath.string()});
    }
    const std::string call = inject.substr(0, inject.find(':'));
    command.insert(command.end(), {"-e", "trace=" + call, "-e", "inject=" + inject, VELTRASK_CLI});
    command.insert(command.end(), arguments.begin(), arguments.end());
    return veltrask::testing::runProgram(command, scratch, {"ASAN_OPTIONS=detect_leaks=0"});
}

class SaveFallbackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "veltrask-fallback-XXXXXX").string();
        m_dir = ::mkdtemp(pattern.data());
        if (veltrask::testing::runProgram({"strace", "-o", "/dev/null", "true"}, m_dir).exitCode != 0) {
            GTEST_SKIP() << "strace cannot trace here (no ptrace)";
        }
        TBitmap map = TBitmap::CreateDib(37, 23, 24);
        for (std::int32_t y = 0; y < map.Height(); ++y) {
            for (std::size_t i = 0; i < map.StrideBytes(); ++i) {
                map.ScanLine(y)[i] = static_cast<std::uint8_t>(i * 7 + static_cast<std::size_t>(y) * 29);
            }
        }
        saveImageFile(map, m_dir / "map.bmp", ImageFileType::Bmp);
        TPoint rotatedCentre;
        rotateBitmapReference(map, m_turned, {map.Width() / 2, map.Height() / 2}, rotationRadiansFromDegrees(30),
                              rotatedCentre);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    const fs::path& dir() const { return m_dir; }

    /// Whether `path` holds the map turned by 30 degrees.
    bool holdsTheTurn(const fs::path& path) const
    {
        TPicture picture;
        picture.LoadFromFile(path);
        TBitmap have;
        picture.AssignTo(have);
        if (have.Width() != m_turned.Width() || have.Height() != m_turned.Height()) {
            return false;
        }
        for (std::int32_t y = 0; y < have.Height(); ++y) {
            if (!std::equal(have.ScanLine(y), have.ScanLine(y) + 3 * have.Width(), m_turned.ScanLine(y))) {
                return false;
            }
        }
        return true;
    }

private:
    fs::path m_dir;
    TBitmap m_turned;
};

TEST_F(SaveFallbackTest, AnInPlaceSaveWorksWhereSpaceCannotBeReserved)
{
    // Two names of one file: the save goes in place, and reserves its space first.
    const fs::path target = dir() / "map.png";
    saveImageFile(TBitmap::CreateDib(300, 200, 24), target, ImageFileType::Png);
    fs::create_hard_link(target, dir() / "other name.png");
    const Outcome outcome = runRefusing("fallocate:error=EOPNOTSUPP", {},
                                        {"rotate", "--angle=30", (dir() / "map.bmp").string(), target.string()}, dir());
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(fs::hard_link_count(target), 2u);
    EXPECT_TRUE(holdsTheTurn(dir() / "other name.png"));
}

TEST_F(SaveFallbackTest, WithoutUnnamedFilesANamedOneIsUsedAndStaleOnesOfTheTargetGo)
{
    struct Case {
        std::string_view name;
        bool targetExists;
    };
    const Case kCases[] = {{"a new file", false}, {"a file replaced", true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir() / "out";
        fs::create_directory(out);
        if (c.targetExists) {
            saveImageFile(TBitmap::CreateDib(300, 200, 24), out / "map.png", ImageFileType::Png);
        }
        const auto leave = [&](const std::string& name, std::chrono::hours age) {
            std::ofstream(out / name) << "left by a killed save";
            fs::last_write_time(out / name, fs::file_time_type::clock::now() - age);
        };
        leave(".map.png.a1B2c3", std::chrono::hours(1));   // stale: goes
        leave(".map.png.Zz9Yy8", std::chrono::hours(30));  // stale: goes
        leave(".map.png.inUse0", std::chrono::hours(1));   // open in this process: stays
        leave(".map.png.future", std::chrono::hours(-1));  // newer than the save: stays
        leave(".sea.png.a1B2c3", std::chrono::hours(1));   // another target's: stays
        leave(".map.png.a1B2c", std::chrono::hours(1));    // not our pattern: stays
        leave("map.png.a1B2c3", std::chrono::hours(1));    // not hidden: stays
        const int inUse = ::open((out / ".map.png.inUse0").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(inUse, 0);

        // Only the first open of the folder fails: the one that asks for an unnamed file.
        const Outcome outcome = runRefusing("openat:error=EOPNOTSUPP:when=1", out,
                                            {"rotate", "--angle=30", (dir() / "map.bmp").string(), (out / "map.png").string()},
                                            dir());
        ::close(inUse);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
        EXPECT_TRUE(holdsTheTurn(out / "map.png"));
        std::set<std::string> left;
        for (const auto& entry : fs::directory_iterator(out)) {
            left.insert(entry.path().filename().string());
        }
        const std::set<std::string> want = {"map.png", ".map.png.inUse0", ".map.png.future", ".sea.png.a1B2c3",
                                            ".map.png.a1B2c", "map.png.a1B2c3"};
        EXPECT_EQ(left, want);
        fs::remove_all(out);
    }
}

} // namespace
} // namespace veltrask::images
