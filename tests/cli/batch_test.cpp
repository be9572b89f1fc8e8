// SPDX-License-Identifier: MIT
// Batches through the real veltrask-cli: no input or earlier result is ever replaced, and the list is read as CSV.
#include "images/codecs/png.h"
#include "images/image_file.h"
#include "images/picture.h"
#include "images/rotate/rotate.h"
#include "tests/cli/cli_fixture.h"
#include "tests/program_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string_view>

namespace veltrask::images {
namespace {

namespace fs = std::filesystem;

using Outcome = veltrask::testing::ProgramRun;
using veltrask::testing::readText;

using BatchTest = veltrask::testing::CliFixture;

/// A small picture of its own for each seed, written as PNG at `path` (folders made as needed).
void writeMap(const fs::path& path, int seed)
{
    // Parent folders are made first, so a case can write "in/map.png" under a fresh root without
    // creating "in" itself.
    fs::create_directories(path.parent_path());
    // The size grows with the seed: seed 1 gives 21 x 14 and seed 2 gives 22 x 16, so two seeds
    // differ in size as well as in bytes.
    TBitmap bitmap = TBitmap::CreateDib(20 + seed, 12 + 2 * seed, 24);
    for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (std::size_t i = 0; i < bitmap.StrideBytes(); ++i) {
            // Each byte mixes its position in the row, the row and the seed, and the cast wraps it
            // modulo 256. For example, seed 1, row 0, byte 0 holds 61, and seed 1, row 1, byte 2
            // holds 26 + 7 + 61 = 94.
            row[i] = static_cast<std::uint8_t>(i * 13 + static_cast<std::size_t>(y) * 7 + static_cast<std::size_t>(seed) * 61);
        }
    }
    // The type is given as PNG outright rather than taken from the extension.
    saveImageFile(bitmap, path, ImageFileType::Png);
}


/// The bytes of every regular file under `root`, by path.
std::map<fs::path, std::string> contents(const fs::path& root)
{
    // The map is keyed by full path, so two snapshots are equal only if the same files hold the
    // same bytes.
    std::map<fs::path, std::string> files;
    // The recursive iterator's constructor throws if `root` cannot be opened, so callers pass a
    // folder that exists.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // is_regular_file follows links, so links are left out explicitly. Otherwise a link would
        // be read as its target's bytes.
        if (entry.is_regular_file() && !entry.is_symlink()) {
            files[entry.path()] = readText(entry.path());
        }
    }
    return files;
}

// Each case sets up a way for a result path to land on an input, then expects a failure, the
// summary and the input folder unchanged.
TEST_F(BatchTest, AResultNeverReplacesAnInputOfItsBatch)
{
    // Holds the arguments that follow the command, and the texts stderr must contain.
    struct Setup {
        std::vector<std::string> arguments;
        std::vector<std::string> wantErrors;
    };
    struct Case {
        std::string_view name;
        // Builds its files under the given root and returns the arguments. It runs afresh for each
        // case, on an empty root.
        std::function<Setup(const fs::path& root)> setup;
        std::string wantSummary;
    };
    const Case kCases[] = {
        {"the output folder is the input's folder",
         [](const fs::path& root) {
             writeMap(root / "in/map.png", 1);
             // Names in the list are read from the list's own folder, so "map.png" is in/map.png,
             // and out-dir "in" makes the result that same path.
             std::ofstream(root / "in/list.csv") << "map.png,30\n";
             return Setup{{"--angles=" + (root / "in/list.csv").string(), "--out-dir=" + (root / "in").string()},
                          {(root / "in/map.png").string() + ": the result \"" + (root / "in/map.png").string() +
                           "\" would replace its own input"}};
         },
         "0 done, 0 skipped, 1 failed"},
        {"the same, run again to resume",
         [](const fs::path& root) {
             writeMap(root / "in/map.png", 1);
             // With --skip-existing the input itself would be an existing result. The case expects
             // it to be counted as failed, not skipped.
             return Setup{{"--angle=30", "--skip-existing", "--out-dir=" + (root / "in").string(),
                           (root / "in/map.png").string()},
                          {"would replace its own input"}};
         },
         "0 done, 0 skipped, 1 failed"},
        {"the output folder spelt another way",
         [](const fs::path& root) {
             writeMap(root / "in/map.png", 1);
             fs::create_directory(root / "other");
             // The folder is spelt through "other/.." with a trailing ".". That differs as text
             // but is the same folder, so "other" must exist for the path to resolve.
             return Setup{{"--angle=30", "--out-dir=" + (root / "other/../in/.").string(), (root / "in/map.png").string()},
                          {"would replace its own input"}};
         },
         "0 done, 0 skipped, 1 failed"},
        {"the output folder is a symbolic link to the input's folder",
         [](const fs::path& root) {
             writeMap(root / "in/map.png", 1);
             // The relative target "in" resolves against root, so out leads to the input's folder.
             fs::create_directory_symlink("in", root / "out");
             return Setup{{"--angle=30", "--out-dir=" + (root / "out").string(), (root / "in/map.png").string()},
                          {"would replace its own input"}};
         },
         "0 done, 0 skipped, 1 failed"},
        {"the result is a symbolic link to the input",
         [](const fs::path& root) {
             writeMap(root / "in/map.png", 1);
             fs::create_directory(root / "out");
             // From out/, "../in/map.png" reaches the input, so writing the result through this
             // link would overwrite it.
             fs::create_symlink("../in/map.png", root / "out/map.png");
             return Setup{{"--angle=30", "--out-dir=" + (root / "out").string(), (root / "in/map.png").string()},
                          {"the result \"" + (root / "out/map.png").string() + "\" would replace its own input"}};
         },
         "0 done, 0 skipped, 1 failed"},
        {"the result is a hard link to the input",
         [](const fs::path& root) {
             writeMap(root / "in/map.png", 1);
             fs::create_directory(root / "out");
             // A hard link is the same file under another name; the clash must still be found with
             // --skip-existing given.
             fs::create_hard_link(root / "in/map.png", root / "out/map.png");
             return Setup{{"--angle=30", "--skip-existing", "--out-dir=" + (root / "out").string(),
                           (root / "in/map.png").string()},
                          {"the result \"" + (root / "out/map.png").string() + "\" would replace its own input"}};
         },
         "0 done, 0 skipped, 1 failed"},
        {"one input's result is another input",
         [](const fs::path& root) {
             writeMap(root / "in/map.png", 1);
             writeMap(root / "in/sea.png", 2);
             fs::create_directory(root / "out");
             // map.png's result path leads to sea.png, so map.png fails. sea.png still writes its
             // own out/sea.png, which gives "1 done".
             fs::create_symlink("../in/sea.png", root / "out/map.png");
             return Setup{{"--angle=30", "--out-dir=" + (root / "out").string(), (root / "in/map.png").string(),
                           (root / "in/sea.png").string()},
                          {(root / "in/map.png").string() + ": the result \"" + (root / "out/map.png").string() +
                           "\" would replace the input \"" + (root / "in/sea.png").string() + "\""}};
         },
         "1 done, 0 skipped, 1 failed"},
    };
    // All cases share one root path, which is removed at the end of each, so one case's files
    // never reach the next.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const fs::path root = dir() / "case";
        fs::create_directory(root);
        Setup setup = c.setup(root);
        // The input folder is snapshotted before the run, for the no-change check below.
        const std::map<fs::path, std::string> inputs = contents(root / "in");
        // The command goes first; run() puts the program path before it.
        setup.arguments.insert(setup.arguments.begin(), "rotate");
        const Outcome outcome = run(setup.arguments);
        // Exit code 1 stands for a batch with at least one failed item.
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.out, "veltrask-cli: " + c.wantSummary + "\n");
        for (const std::string& want : setup.wantErrors) {
            // Only substrings are checked, and each one on its own.
            EXPECT_NE(outcome.err.find(want), std::string::npos) << "have " << outcome.err << "want " << want;
        }
        // This is the rule under test: whatever the failures, every file under in/ keeps its
        // bytes.
        EXPECT_EQ(contents(root / "in"), inputs) << "an input was changed";
        // EXPECT failures don't stop the loop, so the root is removed on every pass.
        fs::remove_all(root);
    }
}

// Both inputs are named map.png, so both results map to out/map.png. The first keeps it and the
// second is refused.
TEST_F(BatchTest, TwoInputsOfOneNameLeaveTheFirstResultAndTheSecondFails)
{
    writeMap(dir() / "d/a/map.png", 1);
    writeMap(dir() / "d/b/map.png", 2);
    // The paths in the list are relative to d/, where the list is.
    std::ofstream(dir() / "d/list.csv") << "a/map.png,30\nb/map.png,60\n";
    fs::create_directory(dir() / "out");
    const std::vector<std::string> arguments = {"rotate", "--angles=" + (dir() / "d/list.csv").string(),
                                                "--out-dir=" + (dir() / "out").string()};
    const Outcome first = run(arguments);
    EXPECT_EQ(first.exitCode, 1);
    EXPECT_EQ(first.out, "veltrask-cli: 1 done, 0 skipped, 1 failed\n");
    // The error names the second input, the shared result and the first input, whose result it
    // would replace.
    const std::string wantError = (dir() / "d/b/map.png").string() + ": the result \"" + (dir() / "out/map.png").string() +
                                  "\" would replace the result of \"" + (dir() / "d/a/map.png").string() + "\"\n";
    EXPECT_NE(first.err.find(wantError), std::string::npos) << "have " << first.err << "want " << wantError;

    // Checks that the kept result is a/map.png's. Seeds 1 and 2 give different sizes, so the
    // turned width and height tell the two apart.
    TBitmap source = veltrask::testing::loadBitmap(dir() / "d/a/map.png");
    TBitmap want;
    TPoint rotatedCentre;
    // The reference turns about the integer centre, e.g. (10, 7) for 21 x 14.
    rotateBitmapReference(source, want, {source.Width() / 2, source.Height() / 2}, rotationRadiansFromDegrees(30),
                          rotatedCentre);
    const TBitmap have = veltrask::testing::loadBitmap(dir() / "out/map.png");
    EXPECT_EQ(have.Width(), want.Width());
    EXPECT_EQ(have.Height(), want.Height());

    // Resumed, the first result is there and skipped; the second line still clashes with it.
    std::vector<std::string> resume = arguments;
    // The resumed run finds out/map.png present, skips the first line and still refuses the
    // second.
    resume.push_back("--skip-existing");
    const Outcome resumed = run(resume);
    EXPECT_EQ(resumed.exitCode, 1);
    // The clash is found even when the first result is skipped rather than written.
    EXPECT_EQ(resumed.out, "veltrask-cli: 0 done, 1 skipped, 1 failed\n");
    EXPECT_NE(resumed.err.find(wantError), std::string::npos) << "have " << resumed.err;
}

// Each map has a .prj beside it. Both are named map, so the results share out/map.prj.
TEST_F(BatchTest, TwoMapsOfOneNameMayNotReplaceEachOthersProjectionFile)
{
    struct Case {
        std::string_view name;
        std::string_view secondProjection;
        std::string second; ///< the second map's name, whose type its result keeps
        ImageFileType secondType;
        int wantExit;
        std::string_view wantSummary;
    };
    // Cases vary the second projection's text and the second map's type; TIFF results write no
    // projection file.
    const Case kCases[] = {
        {"the same projection twice is written once", "PROJCS[\"A\"]", "map.bmp", ImageFileType::Bmp, 0,
         "veltrask-cli: 2 done, 0 skipped, 0 failed\n"},
        {"a different projection fails the second map", "PROJCS[\"B\"]", "map.bmp", ImageFileType::Bmp, 1,
         "veltrask-cli: 1 done, 0 skipped, 1 failed\n"},
        {"a TIFF result keeps its position inside and writes no projection file", "PROJCS[\"B\"]", "map.tif",
         ImageFileType::Tiff, 0, "veltrask-cli: 2 done, 0 skipped, 0 failed\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Both folders are cleared so each case starts with no results and no projection file.
        fs::remove_all(dir() / "in");
        fs::remove_all(dir() / "out");
        writeMap(dir() / "in/map.png", 1);
        fs::create_directories(dir() / "in/other");
        // The second map holds the first's pixels, saved in the case's type under its own name.
        saveImageFile(veltrask::testing::loadBitmap(dir() / "in/map.png"), dir() / "in/other" / c.second, c.secondType);
        std::ofstream(dir() / "in/map.prj") << "PROJCS[\"A\"]";
        std::ofstream(dir() / "in/other/map.prj") << c.secondProjection;
        // No list is used; both inputs are given on the command line into one output folder.
        const Outcome outcome = run({"rotate", "--angle=10", "--out-dir=" + (dir() / "out").string(),
                                     (dir() / "in/map.png").string(), (dir() / "in/other" / c.second).string()});
        EXPECT_EQ(outcome.exitCode, c.wantExit) << outcome.err;
        EXPECT_EQ(outcome.out, c.wantSummary);
        // In every case out/map.prj keeps the first map's projection.
        EXPECT_EQ(readText(dir() / "out/map.prj"), "PROJCS[\"A\"]") << "have the second map's projection, want the first's";
        if (c.wantExit != 0) {
            EXPECT_NE(outcome.err.find("the result's projection file \"" + (dir() / "out/map.prj").string() +
                                       "\" would replace the one of \"" + (dir() / "in/map.png").string() + "\""),
                      std::string::npos)
                << outcome.err;
            // A map whose projection file clashes writes no picture either.
            EXPECT_FALSE(fs::exists(dir() / "out" / c.second));
        } else {
            EXPECT_TRUE(fs::exists(dir() / "out" / c.second));
        }
    }
}

// out/x.png is a relative link to y.png that doesn't exist yet. Writing x's result through it
// creates out/y.png, which is y's own result path.
TEST_F(BatchTest, TwoNamesOfOneResultThroughALinkClash)
{
    writeMap(dir() / "in/x.png", 1);
    writeMap(dir() / "in/y.png", 2);
    fs::create_directory(dir() / "out");
    fs::create_symlink("y.png", dir() / "out/x.png"); // dangling: the save would create out/y.png
    const Outcome outcome = run({"rotate", "--angle=10", "--out-dir=" + (dir() / "out").string(),
                                 (dir() / "in/x.png").string(), (dir() / "in/y.png").string()});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.out, "veltrask-cli: 1 done, 0 skipped, 1 failed\n");
    // The clash is reported against x.png, the input whose result already holds out/y.png.
    EXPECT_NE(outcome.err.find("y.png: the result \"" + (dir() / "out/y.png").string() + "\" would replace the result of \"" +
                               (dir() / "in/x.png").string() + "\""),
              std::string::npos)
        << outcome.err;
    // The link is written through, not replaced by a file.
    EXPECT_TRUE(fs::is_symlink(dir() / "out/x.png"));
    // Loading out/x.png goes through the link, so both loads read the one file x's turn wrote.
    EXPECT_EQ(veltrask::testing::loadBitmap(dir() / "out/y.png").Height(), veltrask::testing::loadBitmap(dir() / "out/x.png").Height());
}

TEST_F(BatchTest, TheListIsReadAsCsvAndRefusedWhenItIsNoFile)
{
    writeMap(dir() / "map.png", 1);
    // This name has quotes, a comma and a space, so a list can name it only when quoted.
    writeMap(dir() / "odd \"name\", a.png", 2);
    struct Case {
        std::string_view name;
        std::string list;
        std::string wantSummary;
        std::vector<std::string> wantOutputs;
        std::string wantError;
    };
    // In each case the summary, the files written and one error substring come from the list text
    // alone.
    const Case kCases[] = {
        {"every field quoted, a byte-order mark, CRLF and doubled quotes",
         "\xEF\xBB\xBF\"input\",\"angle\"\r\n\"map.png\",\"30\"\r\n\"odd \"\"name\"\", a.png\",\"-12.5\"\r\n",
         "2 done, 0 skipped, 0 failed", {"map.png", "odd \"name\", a.png"}, ""},
        {"a quoted name with a line break in it is one record", "\"map\n.png\",10\nmap.png,10\n",
         "1 done, 0 skipped, 1 failed", {"map.png"}, "map\n.png: Cannot open file"},
        {"a mistyped angle on the first line is no header", "map.png,3O\n", "0 done, 0 skipped, 1 failed", {},
         "list.csv:1: invalid angle '3O'"},
        {"a header names no file", "map,degrees\nmap.png,5\n", "1 done, 0 skipped, 0 failed", {"map.png"}, ""},
        {"a quote that is not closed", "map.png,5\n\"map.png,5\n", "1 done, 0 skipped, 1 failed", {"map.png"},
         "list.csv:2: a quote is not closed"},
        {"text after a closing quote", "\"map\".png,5\n", "0 done, 0 skipped, 1 failed", {},
         "list.csv:1: text after a closing quote"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Binary mode writes the carriage returns and leading bytes exactly as given; the stream
        // truncates the previous case's list.
        std::ofstream(dir() / "list.csv", std::ios::binary) << c.list;
        fs::create_directory(dir() / "out");
        const Outcome outcome = run({"rotate", "--angles=" + (dir() / "list.csv").string(), "--out-dir=" + (dir() / "out").string()});
        // Exit code 0 is expected only when the case expects no error.
        EXPECT_EQ(outcome.exitCode, c.wantError.empty() ? 0 : 1) << outcome.err;
        EXPECT_EQ(outcome.out, "veltrask-cli: " + c.wantSummary + "\n");
        // With an empty wantError, find("") returns 0, so the check passes for the error-free
        // cases.
        EXPECT_NE(outcome.err.find(c.wantError), std::string::npos) << "have " << outcome.err;
        for (const std::string& output : c.wantOutputs) {
            EXPECT_TRUE(fs::exists(dir() / "out" / output)) << output;
        }
        // The output folder is removed so the next case's wantOutputs can't be met by earlier
        // results.
        fs::remove_all(dir() / "out");
    }

    struct Refused {
        std::string_view name;
        fs::path list;
        std::string wantError;
    };
    // ASSERT stops the test if the named pipe cannot be made, since the pipe case would be
    // meaningless without it.
    ASSERT_EQ(::mkfifo((dir() / "pipe.csv").c_str(), 0600), 0);
    fs::create_directory(dir() / "folder.csv");
    const Refused kRefused[] = {
        {"a folder", dir() / "folder.csv", "Is a directory"},
        {"a pipe", dir() / "pipe.csv", "Not a regular file"},
        {"a missing file", dir() / "gone.csv", "No such file or directory"},
    };
    fs::create_directory(dir() / "out");
    for (const Refused& c : kRefused) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = run({"rotate", "--angles=" + c.list.string(), "--out-dir=" + (dir() / "out").string()});
        EXPECT_EQ(outcome.exitCode, 1);
        // When the list cannot be opened, nothing is counted and no summary is printed.
        EXPECT_EQ(outcome.out, "");
        // The whole of stderr is compared: the list's path, the open failure and the system's
        // reason, on one line.
        const std::string want = "veltrask-cli: " + c.list.string() + ": Cannot open file \"" + c.list.string() + "\". " +
                                 c.wantError + "\n";
        EXPECT_EQ(outcome.err, want);
    }
}

// stderr is captured rather than a terminal here, so it must hold no carriage returns or escape
// bytes from a progress line.
TEST_F(BatchTest, ErrorsInALogCarryNoTerminalCodes)
{
    writeMap(dir() / "map.png", 1);
    std::ofstream(dir() / "list.csv") << "map.png,30\nmap.png,ten\ngone.png,5\n";
    fs::create_directory(dir() / "out");
    const Outcome outcome = run({"rotate", "--angles=" + (dir() / "list.csv").string(), "--out-dir=" + (dir() / "out").string()});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.out, "veltrask-cli: 1 done, 0 skipped, 2 failed\n");
    // find_first_of stops at the first carriage return or escape byte, whichever comes first.
    EXPECT_EQ(outcome.err.find_first_of("\r\x1b"), std::string::npos) << "have " << outcome.err;
    EXPECT_NE(outcome.err.find("list.csv:2: invalid angle 'ten'\n"), std::string::npos) << outcome.err;
}

} // namespace
} // namespace veltrask::images
