// SPDX-License-Identifier: MIT
// What once passed for success: results that could not be written to standard output, and a
// list of angles with no line to turn.
#include "cli/batch_part.h"
#include "images/image_file.h"
#include "tests/cli/cli_fixture.h"
#include "tests/program_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace veltrask::cli {
namespace {

namespace fs = std::filesystem;
using veltrask::testing::ProgramRun;
using veltrask::testing::readText;

class SilentFailures : public veltrask::testing::CliFixture {
protected:
    // Writes a width by height 24-bit picture in the format its extension names and returns the
    // full path. The bytes follow a pattern so that the picture is not flat.
    std::string writeMap(const std::string& name, int width = 40, int height = 30) const
    {
        images::TBitmap bitmap = images::TBitmap::CreateDib(width, height, 24);
        for (std::int32_t y = 0; y < height; ++y) {
            // The loop covers every byte of the stride, padding included, and the cast keeps the
            // low 8 bits. For example, byte 40 of row 2 gets 40*7+6 = 286, stored as 30.
            for (std::size_t i = 0; i < bitmap.StrideBytes(); ++i) {
                bitmap.ScanLine(y)[i] = static_cast<std::uint8_t>(i * 7 + static_cast<std::size_t>(y) * 3);
            }
        }
        images::saveImageFile(bitmap, file(name), *images::outputTypeForName(name));
        return file(name).string();
    }

    /// Runs veltrask-cli with its standard output on /dev/full, a disk that is always full.
    ProgramRun runOnFullDisk(std::vector<std::string> arguments) const
    {
        // posix_spawn takes argv[0] as a path and does not search PATH. The program goes first,
        // before any pointers are taken, because inserting later could move the strings they point
        // into.
        arguments.insert(arguments.begin(), VELTRASK_CLI);
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        const fs::path errPath = file(".stderr");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Every write to /dev/full fails with ENOSPC, so each write to standard output fails,
        // while standard error goes to a file that is read back afterwards.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        ProgramRun run;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A run ended by a signal reports 128 plus the signal number, as shells do, so it can
        // never pass for the exit code 1 the tests want.
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.err = readText(errPath);
        fs::remove(errPath);
        return run;
    }
};

TEST_F(SilentFailures, OutputThatCannotBeWrittenEndsTheCommandWithAnError)
{
    const std::string map = writeMap("map.png");
    const std::string other = writeMap("other.bmp", 30, 20);
    // Four control points sit at the corners of the 40 by 30 map, each pixel 2 map units wide, so
    // column 40 lies at x 1080 and row 30 at y 4940.
    write("points.csv", "col,row,x,y\n0,0,1000,5000\n40,0,1080,5000\n0,30,1000,4940\n40,30,1080,4940\n");
    struct Case {
        std::string_view name;
        std::vector<std::string> arguments;
    };
    const Case kCases[] = {
        {"--help", {"--help"}},
        {"--version", {"--version"}},
        {"help", {"help"}},
        {"info", {"info", map, other}},
        // Two pictures without lines: two comment lines, the first of which cannot be written.
        {"skew, stopping at the first file", {"skew", map, other}},
        {"a batch's summary", {"rotate", "--angle=30", "--out-dir=" + file("out").string(), map}},
        {"georef's report", {"georef", "--points=" + file("points.csv").string(), map, file("placed.png").string()}},
    };
    // Every case must end with exit 1 and exactly the one line about standard output, even though
    // the work itself was done.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = runOnFullDisk(c.arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "veltrask-cli: cannot write the standard output: No space left on device\n");
    }
    // The files were written all the same; only the words about them were lost.
    EXPECT_TRUE(fs::exists(file("out/map.png")));
    // placed.png comes from the georef case and out/map.png from the batch case, both run with
    // standard output on the full disk.
    EXPECT_TRUE(fs::exists(file("placed.png")));

    // A usage error wrote nothing there, and stays one.
    const ProgramRun usage = runOnFullDisk({"spin"});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_EQ(usage.err, "veltrask-cli: unknown command 'spin' (see veltrask-cli --help)\n");
}

TEST_F(SilentFailures, AListWithNoLineToTurnIsAnErrorAndCommentsAreSkipped)
{
    writeMap("map.png");
    struct Case {
        std::string_view name;
        std::string list;
        std::vector<std::string> options;
        int wantExit;
        std::string wantOut;
    };
    // The one line of the list below falls into one of two parts; the other part has none.
    const std::uint32_t emptyPart = batchPartOf("map", 2) == 1 ? 2 : 1;
    // A list holding only blank lines, comments or a header is refused with exit 1. A comment is
    // skipped whether or not a space follows the #, as the last line of the fifth case shows.
    const Case kCases[] = {
        {"an empty file", "", {}, 1, ""},
        {"only the header", "input,angle\n", {}, 1, ""},
        {"what skew writes when it finds no angle", "input,angle\n# map.png: no skew found (no lines or text)\n", {}, 1,
         ""},
        {"blank lines and comments", "# angles measured by hand\n\n# none yet\n", {}, 1, ""},
        {"comments around a line, as skew --verbose writes them",
         "input,angle\n# map.png: rows -2.41 (-2.43 to -2.39), edges -2.40 (-2.44 to -2.37)\nmap.png,2.4\n"
         "#map.png: the estimates agree\n",
         {}, 0, "veltrask-cli: 1 done, 0 skipped, 0 failed\n"},
        {"a part without a line of a list that has one", "input,angle\nmap.png,2.4\n",
         {"--part=" + std::to_string(emptyPart) + "/2"}, 0,
         "veltrask-cli: part " + std::to_string(emptyPart) + "/2 (0 of 1 lines): 0 done, 0 skipped, 0 failed\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        write("list.csv", c.list);
        fs::remove_all(file("out"));
        std::vector<std::string> arguments = {"rotate", "--angles=" + file("list.csv").string(),
                                              "--out-dir=" + file("out").string()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        // this->run is needed because the local named run is already in scope inside its own
        // initializer and would hide the fixture's method.
        const ProgramRun run = this->run(arguments);
        EXPECT_EQ(run.exitCode, c.wantExit) << run.err;
        EXPECT_EQ(run.out, c.wantOut);
        // A refused list prints nothing on standard output and exactly one error naming the list;
        // an accepted one prints nothing on standard error.
        if (c.wantExit != 0) {
            EXPECT_EQ(run.err, "veltrask-cli: " + file("list.csv").string() +
                                   ": the list holds no line to turn (only blank lines, comments or a header)\n");
        } else {
            EXPECT_EQ(run.err, "");
        }
    }
}

} // namespace
} // namespace veltrask::cli
