// SPDX-License-Identifier: MIT
// veltrask-cli skew end to end: the CSV it prints, its comments and errors, and a folder of
// turned scans straightened by feeding that CSV to rotate --angles.
#include "images/image_file.h"
#include "images/picture.h"
#include "images/map/world_file.h"
#include "tests/images/map_fixtures.h"
#include "tests/images/skew_fixtures.h"
#include "tests/cli/cli_fixture.h"
#include "tests/program_run.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace veltrask::images {
namespace {

namespace fs = std::filesystem;
using namespace skewfixtures;
using Outcome = veltrask::testing::ProgramRun;

// Fixture for the skew command and for rotate's --deskew and --canvas options, each run end to end
// through veltrask-cli.
class SkewCommand : public veltrask::testing::CliFixture {
protected:
    // Makes any missing folders first, saves in the format the extension names, and returns the
    // full path the program will be given.
    std::string save(const std::string& name, const TBitmap& bitmap) const
    {
        fs::create_directories(file(name).parent_path());
        saveImageFile(bitmap, file(name), *outputTypeForName(name));
        return file(name).string();
    }

};

/// The angle the CSV gives `input`, or NaN when it has no such line.
double angleOf(const std::string& csv, const std::string& field)
{
    // Takes the first line that starts with the field and a comma and parses what follows. With no
    // such line it returns NaN, which makes every EXPECT_NEAR on it fail. A name with a comma must
    // be passed quoted, as the CSV writes it.
    std::istringstream lines(csv);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(field + ",")) {
            // std::stod stops at the first character that cannot belong to the number, so anything
            // after the angle on the line is ignored.
            return std::stod(line.substr(field.size() + 1));
        }
    }
    return std::nan("");
}

TEST_F(SkewCommand, ListsTheStraighteningAnglesThatRotateThenApplies)
{
    // The scans are turned by known angles, and skew must report the angle that undoes each turn:
    // a page turned by 4.2 gives -4.2, and a map turned by -6.55 gives 6.55.
    const std::string page = save("scans/page.png", toBitmap(turnBicubic(textPage(640, 820, 1), 4.2, 640, 820), Depth::Grey));
    const std::string map = save("scans/map, east.bmp", toBitmap(turnBicubic(mapSheet(900, 700, 2), -6.55, 900, 700), Depth::Colour));
    const std::string blank = save("scans/blank.png", toBitmap(blankPage(300, 400, 3), Depth::Grey));
    // A file that is no picture, to show that one unreadable input fails the whole run while the
    // other files are still measured.
    std::ofstream(file("scans/broken.png")) << "not a picture";
    const std::string broken = file("scans/broken.png").string();

    const Outcome skew = run({"skew", page, map, broken, blank});
    EXPECT_EQ(skew.exitCode, 1) << "a file that cannot be read fails the run";
    // The broken file's error must come first on standard error and be the only line there; the
    // blank page is not an error to skew.
    EXPECT_EQ(skew.err.find("veltrask-cli: " + broken + ": "), 0u) << "have " << skew.err;
    EXPECT_EQ(std::count(skew.err.begin(), skew.err.end(), '\n'), 1) << "have " << skew.err;
    EXPECT_TRUE(skew.out.starts_with("input,angle\n")) << "have " << skew.out;
    EXPECT_NEAR(angleOf(skew.out, page), -4.2, 0.03) << "have " << skew.out;
    // A name with a comma is one quoted field.
    EXPECT_NEAR(angleOf(skew.out, "\"" + map + "\""), 6.55, 0.03) << "have " << skew.out;
    EXPECT_NE(skew.out.find("# " + blank + ": no skew found ("), std::string::npos) << "have " << skew.out;
    // Four lines are expected: the header, the page, the map and the blank page's comment. The
    // broken file gets no line on standard output.
    EXPECT_EQ(std::count(skew.out.begin(), skew.out.end(), '\n'), 4) << "have " << skew.out;

    // The list goes to rotate as it is; the straightened scans have no skew left.
    std::ofstream(file("angles.csv")) << skew.out;
    fs::create_directory(file("out"));
    const Outcome rotated = run({"rotate", "--angles=" + file("angles.csv").string(), "--out-dir=" + file("out").string()});
    ASSERT_EQ(rotated.exitCode, 0) << rotated.err;
    // Two done: the blank page's comment and the missing broken file give rotate nothing to turn.
    EXPECT_EQ(rotated.out, "veltrask-cli: 2 done, 0 skipped, 0 failed\n");
    // Outputs keep their input names under out. Measured again with --range=3, each must have less
    // than 0.05 degrees left.
    const Outcome again = run({"skew", "--range=3", file("out/page.png").string(), file("out/map, east.bmp").string()});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NEAR(angleOf(again.out, file("out/page.png").string()), 0.0, 0.05) << "have " << again.out;
    EXPECT_NEAR(angleOf(again.out, "\"" + file("out/map, east.bmp").string() + "\""), 0.0, 0.05) << "have " << again.out;
}

TEST_F(SkewCommand, VerboseListsTheEstimatesAsCommentsThatRotateSkips)
{
    // The page is turned by -2.4 degrees, so the answer expected is 2.4.
    const std::string page = save("scans/page.png", toBitmap(turnBicubic(textPage(640, 820, 6), -2.4, 640, 820), Depth::Grey));
    const std::string blank = save("scans/blank.png", toBitmap(blankPage(300, 400, 3), Depth::Grey));
    const Outcome skew = run({"skew", "--verbose", page, blank});
    ASSERT_EQ(skew.exitCode, 0) << skew.err;
    EXPECT_EQ(skew.err, "");
    std::istringstream lines(skew.out);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "input,angle");
    std::vector<std::string> comments;
    std::vector<std::string> answers;
    // Every line after the header is sorted by whether it starts with #. Only the page gets an
    // answer line; the blank page gets only a comment.
    while (std::getline(lines, line)) {
        (line.starts_with("#") ? comments : answers).push_back(line);
    }
    ASSERT_EQ(answers.size(), 1u) << "have " << skew.out;
    EXPECT_NEAR(angleOf(skew.out, page), 2.4, 0.03) << "have " << skew.out;
    // Each estimate of the page with its interval, before the page's line; the blank page's reason.
    const auto has = [&](const std::string& start) {
        return std::any_of(comments.begin(), comments.end(), [&](const std::string& c) { return c.starts_with(start); });
    };
    for (const std::string estimate : {"rows ", "edges "}) {
        EXPECT_TRUE(has("# " + page + ": " + estimate)) << estimate << ": have " << skew.out;
    }
    EXPECT_TRUE(has("# " + blank + ": no skew found (too little contrast)")) << "have " << skew.out;
    for (const std::string& comment : comments) {
        // Each rows comment that is not the note that the estimates agree must give an interval in
        // degrees whose half-width begins "0.", that is, under one degree.
        if (comment.starts_with("# " + page + ": rows ") && comment.find(" agree") == std::string::npos) {
            EXPECT_NE(comment.find("° ± 0."), std::string::npos) << "an interval in degrees: have " << comment;
        }
    }
    // The first rows comment of the page must lie earlier in the output than the page's answer
    // line.
    EXPECT_LT(skew.out.find("# " + page + ": rows "), skew.out.find(answers[0])) << "the comments come first";

    // rotate --angles reads the verbose list as it reads the plain one.
    std::ofstream(file("angles.csv")) << skew.out;
    fs::create_directory(file("out"));
    const Outcome rotated = run({"rotate", "--angles=" + file("angles.csv").string(), "--out-dir=" + file("out").string()});
    ASSERT_EQ(rotated.exitCode, 0) << rotated.err;
    EXPECT_EQ(rotated.out, "veltrask-cli: 1 done, 0 skipped, 0 failed\n");
    EXPECT_TRUE(fs::is_regular_file(file("out/page.png")));
}

TEST_F(SkewCommand, RotateDeskewTurnsEachFileByItsFoundAngle)
{
    // The page is saved at 1 bit and the map is set on a scanner bed, so deskew is tried on other
    // inputs than the skew tests use.
    const std::string page = save("in/page.png", toBitmap(turnBicubic(textPage(640, 820, 4), -3.35, 640, 820), Depth::Bilevel));
    const std::string map = save("in/map.bmp", toBitmap(onScannerBed(mapSheet(900, 700, 5), 9.1, 40), Depth::Colour));
    const std::string blank = save("in/blank.png", toBitmap(blankPage(300, 400, 3), Depth::Grey));
    fs::create_directory(file("out"));

    // A batch: the file without an answer is named, left alone and counted.
    const Outcome batch = run({"rotate", "--deskew", "--out-dir=" + file("out").string(), page, blank, map});
    EXPECT_EQ(batch.exitCode, 1);
    EXPECT_EQ(batch.out, "veltrask-cli: 2 done, 0 skipped, 1 failed\n");
    EXPECT_NE(batch.err.find("veltrask-cli: " + blank + ": no skew found ("), std::string::npos) << "have " << batch.err;
    EXPECT_FALSE(fs::exists(file("out/blank.png")));
    // The deskewed outputs, measured again, must have less than 0.05 degrees left.
    const Outcome straightened = run({"skew", "--range=2", file("out/page.png").string(), file("out/map.bmp").string()});
    ASSERT_EQ(straightened.exitCode, 0) << straightened.err;
    EXPECT_NEAR(angleOf(straightened.out, file("out/page.png").string()), 0.0, 0.05) << "have " << straightened.out;
    EXPECT_NEAR(angleOf(straightened.out, file("out/map.bmp").string()), 0.0, 0.05) << "have " << straightened.out;

    // One file to one output; a file without an answer writes nothing.
    const Outcome one = run({"rotate", "--deskew", "--range=10", map, file("straight.png").string()});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    const Outcome check = run({"skew", file("straight.png").string()});
    EXPECT_NEAR(angleOf(check.out, file("straight.png").string()), 0.0, 0.05) << "have " << check.out;
    const Outcome none = run({"rotate", "--deskew", blank, file("blank-out.png").string()});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.err.find("veltrask-cli: " + blank + ": no skew found ("), 0u) << "have " << none.err;
    EXPECT_FALSE(fs::exists(file("blank-out.png")));
}

TEST_F(SkewCommand, AMissingOutputFolderIsMade)
{
    const std::string page = save("page.png", toBitmap(turnBicubic(textPage(300, 300, 4), 2.0, 300, 300), Depth::Grey));
    // --out-dir names two levels that do not exist yet; both must be made and the page written
    // inside.
    const Outcome made = run({"rotate", "--deskew", "--out-dir=" + file("new/deeper").string(), page});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_TRUE(fs::is_regular_file(file("new/deeper/page.png")));
    // A file in the folder's place is no folder, and nothing is written.
    std::ofstream(file("plain")) << "x";
    // A regular file where the folder should be ends with exit 1 and an error naming the path,
    // rather than a usage error.
    const Outcome blocked = run({"rotate", "--angle=2", "--out-dir=" + file("plain").string(), page});
    EXPECT_EQ(blocked.exitCode, 1);
    EXPECT_NE(blocked.err.find(file("plain").string() + ": "), std::string::npos) << "have " << blocked.err;
}

TEST_F(SkewCommand, CanvasesCropTheTurnAndItsWorldFile)
{
    // One colour all over, so that any fill in a result shows; a world file of 2 m pixels.
    constexpr int kWidth = 300;
    constexpr int kHeight = 200;
    // A 24-bit source filled with one colour, so that any pixel that differs after the turn is
    // fill or a blend with fill.
    TBitmap source = TBitmap::CreateDib(kWidth, kHeight, 24);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* pixel = source.ScanLine(y) + 3 * x;
            pixel[0] = 30;
            pixel[1] = 200;
            pixel[2] = 10;
        }
    }
    const std::string input = save("flat.png", source);
    // 2 m pixels with the upper left at 1000, 5000, the same affine that want uses below.
    std::ofstream(file("flat.pgw")) << "2\n0\n0\n-2\n1000\n5000\n";
    // The centre of a w by h picture is pixel ((w-1)/2, (h-1)/2), for example (149.5, 99.5) for
    // the 300 by 200 source.
    const auto centreOf = [](const Affine& affine, double width, double height) {
        return testing::mapPixel(affine, (width - 1) / 2, (height - 1) / 2);
    };
    struct Case {
        const char* canvas;
        double degrees;
    };
    // "same" keeps the source size, so a turn leaves fill in the corners. "inscribed" must crop to
    // a rectangle inside the turned picture, tried at angles of both signs and at 44 degrees.
    for (const Case c : {Case{"same", 7.5}, Case{"inscribed", 7.5}, Case{"inscribed", -21}, Case{"inscribed", 44}}) {
        const std::string output = file(std::string(c.canvas) + ".png").string();
        const Outcome outcome = run({"rotate", "--angle=" + std::to_string(c.degrees), "--canvas=" + std::string(c.canvas), input, output});
        ASSERT_EQ(outcome.exitCode, 0) << c.canvas << ": " << outcome.err;
        TPicture picture;
        picture.LoadFromFile(output);
        const TBitmap result = toRgb24(picture.Bitmap());
        std::size_t fill = 0;
        for (int y = 0; y < result.Height(); ++y) {
            for (int x = 0; x < result.Width(); ++x) {
                const std::uint8_t* pixel = result.ScanLine(y) + 3 * x;
                // Counts pixels that are not exactly the source colour. PNG is lossless, so only
                // fill, or blending with fill, can change one.
                fill += pixel[0] == 30 && pixel[1] == 200 && pixel[2] == 10 ? 0u : 1u;
            }
        }
        if (std::string(c.canvas) == "same") {
            EXPECT_EQ(result.Width(), kWidth);
            EXPECT_EQ(result.Height(), kHeight);
            EXPECT_GT(fill, 0u) << "the corners of a turn hold fill";
        } else {
            EXPECT_EQ(fill, 0u) << c.canvas << " " << c.degrees << "°: have fill pixels";
            // An inscribed crop must keep more than a quarter of the source area, that is 15000
            // pixels, so an empty or tiny result fails.
            EXPECT_GT(result.Width() * result.Height(), kWidth * kHeight / 4) << c.degrees;
        }
        // The result's centre lies where the source's centre lies in the world.
        std::string warning;
        // Reads the world file written beside the output. The 3 map unit tolerance is 1.5 source
        // pixels.
        const MapPosition position = readMapPosition(output, GeoTiffPosition{}, warning);
        ASSERT_TRUE(position.affine.has_value()) << c.canvas << ": " << warning;
        const testing::WorldPoint want = centreOf(Affine{2, 0, 1000, 0, -2, 5000}, kWidth, kHeight);
        const testing::WorldPoint have = centreOf(*position.affine, result.Width(), result.Height());
        EXPECT_NEAR(have.x, want.x, 3.0) << c.canvas << " " << c.degrees;
        EXPECT_NEAR(have.y, want.y, 3.0) << c.canvas << " " << c.degrees;
    }
}

TEST_F(SkewCommand, RefusesWrongUse)
{
    const std::string page = save("page.png", toBitmap(textPage(200, 200, 1), Depth::Grey));
    // Each case must be refused as a usage error: exit 2, nothing on standard output, and the
    // pointer to --help. The cases cover a missing file, values out of range or not numbers,
    // options a command does not take, and --deskew or --range given together with --angle.
    const std::vector<std::vector<std::string>> kCases = {
        {"skew"},
        {"skew", "--range=50", page},
        {"skew", "--range=0", page},
        {"skew", "--range=ten", page},
        {"skew", "--angle=3", page},
        {"skew", "--out-dir=x", page},
        {"info", "--range=5", page},
        {"rotate", "--range=5", "--angle=3", page, "x.png"},
        {"rotate", "--deskew", "--angle=3", page, "x.png"},
        {"rotate", "--deskew", page},
        {"info", "--deskew", page},
        {"skew", "--deskew", page},
        {"info", "--verbose", page},
        {"rotate", "--verbose", "--angle=3", page, "x.png"},
        {"rotate", "--angle=3", "--canvas=tight", page, "x.png"},
        {"info", "--canvas=same", page},
    };
    for (const auto& arguments : kCases) {
        const Outcome outcome = run(arguments);
        EXPECT_EQ(outcome.exitCode, 2) << arguments[1];
        EXPECT_EQ(outcome.out, "") << arguments[1];
        EXPECT_NE(outcome.err.find("(see veltrask-cli --help)"), std::string::npos) << arguments[1] << ": have " << outcome.err;
    }
}

} // namespace
} // namespace veltrask::images
