// SPDX-License-Identifier: MIT
// veltrask-cli end to end: usage, errors, info, convert, rotate and batches, with outputs decoded back.
#include "images/codecs/bmp.h"
#include "images/codecs/jpeg.h"
#include "images/codecs/png.h"
#include "images/image_file.h"
#include "images/picture.h"
#include "images/rotate/rotate.h"
#include "images/map/world_file.h"
#include "tests/images/bitmap_fixtures.h"
#include "tests/images/map_fixtures.h"
#include "tests/cli/cli_fixture.h"
#include "tests/program_run.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <fcntl.h>
#include <signal.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <fstream>
#include <string_view>

namespace veltrask::images {
namespace {

namespace fs = std::filesystem;

using Outcome = veltrask::testing::ProgramRun;
using veltrask::testing::readText;
using testing::mapPixel;
using testing::kPolandPrj;
using testing::patternedBitmap;
using testing::WorldPoint;

class CliTest : public veltrask::testing::CliFixture {
protected:
    fs::path writeBitmap(const std::string& name, const TBitmap& bitmap) const
    {
        const fs::path path = file(name);
        // The optional is dereferenced unchecked, so `name` must end in an extension the writers
        // know.
        saveImageFile(bitmap, path, *outputTypeForName(name));
        return path;
    }
};


bool samePixels(const TBitmap& a, const TBitmap& b)
{
    // Any difference in size or depth means unequal before any bytes are read.
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.BitsPerPixel() != b.BitsPerPixel()) {
        return false;
    }
    // Only a row's pixel bytes are compared, never its padding. For example, 13 pixels at 1 bit
    // give (13 + 7) / 8 = 2 bytes, and at 24 bits give 39.
    const std::size_t rowBytes = (static_cast<std::size_t>(a.Width()) * static_cast<std::size_t>(a.BitsPerPixel()) + 7) / 8;
    for (std::int32_t y = 0; y < a.Height(); ++y) {
        if (!std::equal(a.ScanLine(y), a.ScanLine(y) + rowBytes, b.ScanLine(y))) {
            return false;
        }
    }
    // A PNG's palette has 2^depth entries, so a written table may be longer than the bitmap's.
    const auto& shorter = a.Palette().size() <= b.Palette().size() ? a.Palette() : b.Palette();
    const auto& longer = a.Palette().size() <= b.Palette().size() ? b.Palette() : a.Palette();
    // The shorter palette must match the start of the longer; two empty palettes are equal.
    return std::equal(shorter.begin(), shorter.end(), longer.begin());
}

// Each usage error must exit with 2 and one line on stderr.
TEST_F(CliTest, UsageErrorsExitWithTwo)
{
    struct Case {
        std::string_view name;
        std::vector<std::string> arguments;
        std::string_view wantInError;
    };
    const Case kCases[] = {
        {"no command", {}, "no command given"},
        {"unknown command", {"spin"}, "unknown command 'spin'"},
        {"unknown option", {"convert", "--fast", "a.png", "b.png"}, "unknown option '--fast'"},
        {"convert needs two files", {"convert", "a.png"}, "convert takes INPUT OUTPUT"},
        {"output extension", {"convert", "a.png", "b.gif"}, "cannot write 'b.gif'"},
        {"rotate without angle", {"rotate", "a.png", "b.png"}, "rotate needs --angle=DEG"},
        {"angle not a number", {"rotate", "--angle=3x", "a.png", "b.png"}, "invalid value for --angle: '3x'"},
        {"angle beyond any finite turn", {"rotate", "--angle=1e400", "a.png", "b.png"}, "invalid value for --angle: '1e400'"},
        {"angle not finite", {"rotate", "--angle=-inf", "a.png", "b.png"}, "invalid value for --angle: '-inf'"},
        {"bad format", {"rotate", "--angle=3", "--out-dir=.", "--format=gif", "a.png"}, "--format"},
        {"bad threads", {"rotate", "--angle=3", "--threads=0", "a.png", "b.png"}, "--threads"},
        {"value missing at the end", {"rotate", "a.png", "b.png", "--angle"}, "option '--angle' needs a value"},
        {"value given to a switch", {"--help=yes"}, "option '--help' takes no value"},
        {"unknown letter", {"rotate", "-x", "a.png", "b.png"}, "unknown option '-x'"},
        {"empty output folder", {"rotate", "--angle", "3", "--out-dir", "", "a.png"}, "invalid value for --out-dir: ''"},
        {"part 0", {"rotate", "--angles=a.csv", "--out-dir=o", "--part=0/3"}, "invalid value for --part: '0/3'"},
        {"part past the last", {"rotate", "--angles=a.csv", "--out-dir=o", "--part=4/3"}, "invalid value for --part: '4/3'"},
        {"part not numbers", {"skew", "--part=a/b", "a.png"}, "invalid value for --part: 'a/b'"},
        {"no parts", {"skew", "--part=1/0", "a.png"}, "invalid value for --part: '1/0'"},
        {"part of no batch", {"rotate", "--angle=3", "--part=1/2", "a.png", "b.png"},
         "--part is an option of rotate --out-dir and skew"},
    };
    for (const Case& c : kCases) {
        const Outcome outcome = run(c.arguments);
        EXPECT_EQ(outcome.exitCode, 2) << c.name;
        EXPECT_NE(outcome.err.find(c.wantInError), std::string::npos) << c.name << ": have " << outcome.err;
        // Exactly one newline in stderr means a single line.
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << c.name << ": one line";
    }
}

TEST_F(CliTest, HelpAndVersionInEveryGnuSpelling)
{
    // The --help text is the reference that every other spelling of help must match byte for byte.
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("veltrask-cli rotate --angle=DEG"), std::string::npos);
    struct Case {
        std::string_view name;
        std::vector<std::string> arguments;
        std::string want;
    };
    // A prefix of a long option, such as --vers, is accepted when it names one option.
    const Case kCases[] = {
        {"-h", {"-h"}, help.out},
        {"help as a command", {"help"}, help.out},
        {"--help after a command", {"rotate", "--help"}, help.out},
        {"--version", {"--version"}, "veltrask-cli " VELTRASK_VERSION "\n"},
        {"-V", {"-V"}, "veltrask-cli " VELTRASK_VERSION "\n"},
        {"--vers, a beginning of --version", {"--vers"}, "veltrask-cli " VELTRASK_VERSION "\n"},
    };
    for (const Case& c : kCases) {
        const Outcome outcome = run(c.arguments);
        EXPECT_EQ(outcome.exitCode, 0) << c.name;
        EXPECT_EQ(outcome.out, c.want) << c.name;
        EXPECT_EQ(outcome.err, "") << c.name;
    }
}

TEST_F(CliTest, OptionValuesMayFollowAsTheNextArgumentEvenWhenNegative)
{
    writeBitmap("map.bmp", patternedBitmap(31, 17, 24));
    const std::string input = file("map.bmp").string();
    const fs::path want = file("want.bmp");
    // The file written with --angle=-30 is the reference for every other spelling of the same
    // options.
    ASSERT_EQ(run({"rotate", "--angle=-30", input, want.string()}).exitCode, 0);
    const std::string wantBytes = readText(want);
    fs::create_directory(file("out"));
    struct Case {
        std::string_view name;
        std::vector<std::string> arguments;
        fs::path output;
    };
    const Case kCases[] = {
        {"--angle -30", {"rotate", "--angle", "-30", input, file("a.bmp").string()}, file("a.bmp")},
        {"options after the files",
         {"rotate", input, file("b.bmp").string(), "--angle", "-30", "--threads", "1"}, file("b.bmp")},
        {"options before the command",
         {"--threads", "2", "rotate", "--angle", "-30", input, file("c.bmp").string()}, file("c.bmp")},
        {"--thr, a beginning of --threads",
         {"rotate", "--thr", "1", "--angle", "-30", input, file("d.bmp").string()}, file("d.bmp")},
        {"batch with spaced values", {"rotate", "--angle", "-30", "--out-dir", file("out").string(), "--format", "bmp", input},
         file("out") / "map.bmp"},
    };
    for (const Case& c : kCases) {
        const Outcome outcome = run(c.arguments);
        ASSERT_EQ(outcome.exitCode, 0) << c.name << ": " << outcome.err;
        // The whole file is compared, so each spelling must give the same bytes.
        EXPECT_TRUE(readText(c.output) == wantBytes) << c.name << ": have other bytes than --angle=-30";
    }
    // After "--" a name that begins with '-' is a file, not an option.
    fs::copy_file(file("map.bmp"), file("-map.bmp"));
    const fs::path current = fs::current_path();
    fs::current_path(file(""));
    const Outcome dashed = run({"rotate", "--angle", "-30", "--", "-map.bmp", "-turned.bmp"});
    // The test process's working folder is restored right away, so later paths built from it are
    // unaffected.
    fs::current_path(current);
    ASSERT_EQ(dashed.exitCode, 0) << dashed.err;
    EXPECT_TRUE(readText(file("-turned.bmp")) == wantBytes);
}

TEST_F(CliTest, InfoDescribesEachFile)
{
    TBitmap indexed = patternedBitmap(7, 3, 8);
    indexed.SetTransparentColor({0, 255, 0});
    writeBitmap("indexed.bmp", indexed);
    writeBitmap("colour.png", patternedBitmap(5, 4, 24));
    // A missing third file fails the run with exit code 1, yet the first two are still described
    // on stdout.
    const Outcome outcome = run({"info", file("indexed.bmp").string(), file("colour.png").string(), file("gone.png").string()});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_NE(outcome.out.find("indexed.bmp: 7 x 3, pf8bit (8 bits per pixel), palette 256 entries, no transparent colour, "
                               "no premultiplied alpha\n"),
              std::string::npos)
        << outcome.out;
    EXPECT_NE(outcome.out.find("colour.png: 5 x 4, pf24bit (24 bits per pixel), palette 0 entries"), std::string::npos)
        << outcome.out;
    EXPECT_NE(outcome.err.find("gone.png: Cannot open file"), std::string::npos) << outcome.err;
}

TEST_F(CliTest, ConvertRoundTripsThroughEveryWriter)
{
    const TBitmap source = patternedBitmap(13, 5, 8);
    writeBitmap("source.bmp", source);
    // Extensions are matched regardless of case, as copy.PNG and back.Bmp show.
    ASSERT_EQ(run({"convert", file("source.bmp").string(), file("copy.PNG").string()}).exitCode, 0);
    ASSERT_EQ(run({"convert", file("copy.PNG").string(), file("back.Bmp").string()}).exitCode, 0);
    // The 8-bit indexed picture must survive PNG and back unchanged; its palette is compared as a
    // prefix.
    EXPECT_TRUE(samePixels(veltrask::testing::loadBitmap(file("back.Bmp")), source));
    ASSERT_EQ(run({"convert", file("source.bmp").string(), file("copy.jpeg").string()}).exitCode, 0);
    // JPEG is lossy, so only its width and its 24-bit format are checked.
    const TBitmap jpeg = veltrask::testing::loadBitmap(file("copy.jpeg"));
    EXPECT_EQ(jpeg.Width(), 13);
    EXPECT_EQ(jpeg.GetPixelFormat(), PixelFormat::pf24bit);
}

TEST_F(CliTest, AFailedWriteKeepsTheExistingOutput)
{
    // A 65501-pixel-wide picture makes the JPEG write fail, as the expected error shows.
    writeBitmap("wide.bmp", TBitmap::CreateDib(65501, 1, 24));
    const fs::path target = file("out.jpg");
    {
        std::ofstream(target) << "precious";
    }
    const Outcome outcome = run({"convert", file("wide.bmp").string(), target.string()});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.err, "veltrask-cli: " + target.string() + ": JPEG error #41\n");
    // The failed write must leave the file that was there untouched.
    EXPECT_EQ(readText(target), "precious");
}

// At each depth, the command's turn must equal the reference turn of the same input.
TEST_F(CliTest, RotateMatchesTheReferenceAtEveryDepth)
{
    struct Case {
        std::string_view name;
        int bitsPerPixel;
        BitFields masks;
        const char* extension;
    };
    const Case kCases[] = {
        {"1 bit", 1, {}, ".bmp"},
        {"4 bits", 4, {}, ".png"},
        {"8 bits", 8, {}, ".bmp"},
        {"15 bits", 16, {}, ".bmp"},
        {"16 bits", 16, {0xF800, 0x07E0, 0x001F}, ".bmp"},
        {"24 bits", 24, {}, ".bmp"},
        {"32 bits", 32, {}, ".bmp"},
    };
    for (const Case& c : kCases) {
        const std::string input = std::string("in") + c.extension;
        TBitmap source = patternedBitmap(37, 23, c.bitsPerPixel, c.masks);
        writeBitmap(input, source);
        const std::string output = std::string("out") + c.extension;
        const Outcome outcome = run({"rotate", "--angle=30", file(input).string(), file(output).string()});
        ASSERT_EQ(outcome.exitCode, 0) << c.name << ": " << outcome.err;
        // The reference turns the input as read back from its file, so both turns start from the
        // same decoded pixels.
        TBitmap reloaded = veltrask::testing::loadBitmap(file(input));
        TBitmap want;
        // The centre uses integer halves: 37 x 23 gives (18, 11).
        TPoint centre{reloaded.Width() / 2, reloaded.Height() / 2};
        TPoint rotatedCentre;
        rotateBitmapReference(reloaded, want, centre, rotationRadiansFromDegrees(30), rotatedCentre);
        EXPECT_TRUE(samePixels(veltrask::testing::loadBitmap(file(output)), want)) << c.name;
    }
}

TEST_F(CliTest, BatchSkipsFailuresAndThreadsNeverChangeBytes)
{
    writeBitmap("a.bmp", patternedBitmap(40, 30, 24));
    writeBitmap("b.png", patternedBitmap(41, 29, 8));
    {
        std::ofstream(file("broken.png")) << "not a png";
    }
    fs::create_directory(file("one"));
    fs::create_directory(file("two"));
    // The two runs differ only in the output folder and the thread count.
    const auto batch = [&](const std::string& dir, const std::string& threads) {
        return run({"rotate", "--angle=-12.5", "--out-dir=" + file(dir).string(), "--format=bmp", "--threads=" + threads,
                    file("a.bmp").string(), file("broken.png").string(), file("b.png").string()});
    };
    const Outcome one = batch("one", "1");
    EXPECT_EQ(one.exitCode, 1);
    // The broken middle file is reported, and the run goes on to the third file.
    EXPECT_NE(one.err.find("broken.png"), std::string::npos) << one.err;
    const Outcome two = batch("two", "2");
    EXPECT_EQ(two.exitCode, 1);
    for (const char* name : {"a.bmp", "b.bmp"}) {
        ASSERT_TRUE(fs::exists(file("one") / name)) << name;
        // The files from one thread and two threads must be the same bytes.
        EXPECT_EQ(readText(file("one") / name), readText(file("two") / name)) << name;
    }
    // A failed input leaves no result behind.
    EXPECT_FALSE(fs::exists(file("one") / "broken.bmp"));
}

// Runs the program with its output on a terminal and returns all it wrote there.
std::string runOnTerminal(std::vector<std::string> arguments, int& exitCode)
{
    // The program path comes first, both as argv[0] and as the path execv runs.
    arguments.insert(arguments.begin(), VELTRASK_CLI);
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        // The pointers point into `arguments`, which outlives the child's execv.
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    int terminal = -1;
    // The child gets the new terminal as its standard streams; the parent gets the other side in
    // `terminal`.
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    std::string written;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(terminal, buffer, sizeof buffer);
        if (count <= 0) {
            break; // the terminal reports an error once the program has closed its side
        }
        // Everything the program wrote is kept, escape sequences included, for in-order matching.
        written.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(terminal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A run ended by a signal reports -1 instead of an exit code.
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return written;
}

// The expected texts must appear in the given order, each after the end of the one before.
TEST_F(CliTest, OnATerminalAProgressLineTellsEachStepAndGivesWayToTheResult)
{
    writeBitmap("in.bmp", patternedBitmap(300, 200, 24));
    {
        std::ofstream(file("broken.bmp")) << "BM not a bitmap";
    }
    struct Case {
        std::string_view name;
        std::string input;
        int wantExit;
        std::vector<std::string> wantShown; // in this order
    };
    const std::string in = file("in.bmp").string();
    const std::string out = file("out.png").string();
    const std::string broken = file("broken.bmp").string();
    const Case kCases[] = {
        {"a turn", in, 0,
         {in + ": reading 100%", in + ": writing 0%", in + ": writing 100%", "\r\x1b[K"}},
        {"a file that cannot be read", broken, 1, {broken + ": reading 0%", "\r\x1b[Kveltrask-cli: " + broken + ": "}},
    };
    for (const Case& c : kCases) {
        int exitCode = -1;
        const std::string shown = runOnTerminal({"rotate", "--angle=30", c.input, out}, exitCode);
        EXPECT_EQ(exitCode, c.wantExit) << c.name;
        std::size_t at = 0;
        for (const std::string& want : c.wantShown) {
            // Each search starts past the previous match, which enforces the order.
            const std::size_t found = shown.find(want, at);
            EXPECT_NE(found, std::string::npos) << c.name << ": have \"" << shown << "\", want \"" << want << "\" next";
            // On a miss the position stays, so the later expected texts are still searched from
            // there.
            at = found == std::string::npos ? at : found + want.size();
        }
    }
}

TEST_F(CliTest, TurningAMapTakesTheSourceAndAFewMegabytesNotTheWholeResult)
{
    // 24 MB of a long strip of map; turned by 45 degrees, about 120 MB of result, which the
    // command writes as it turns instead of holding. Copying the map takes the source alone: the
    // turn may add the 32 MiB it runs ahead of the writing, and some room, but not the result.
    const fs::path map = writeBitmap("map.bmp", patternedBitmap(8000, 1000, 24));
    const Outcome copy = run({"convert", map.string(), file("copy.bmp").string()});
    ASSERT_EQ(copy.exitCode, 0) << copy.err;
    const Outcome turn = run({"rotate", "--angle=45", map.string(), file("turned.bmp").string()});
    ASSERT_EQ(turn.exitCode, 0) << turn.err;
    const TBitmap turned = veltrask::testing::loadBitmap(file("turned.bmp"));
    // At 45 degrees, 8000 x 1000 turns to about 6364 x 6364 pixels, which at 3 bytes each is about
    // 116 MiB, over the 110 checked.
    const double resultMiB = static_cast<double>(turned.ImageBytes()) / (1 << 20);
    EXPECT_GT(resultMiB, 110);
    // Copying serves as the baseline for holding the source, so the difference is what turning
    // adds.
    EXPECT_LT(turn.peakMiB - copy.peakMiB, 50) << "copying peaked at " << copy.peakMiB << " MiB, turning at "
                                               << turn.peakMiB << " MiB, for a result of " << resultMiB << " MiB";
}

TEST_F(CliTest, TurnsTheSampleMapIntoTheSerialFilesOnOneAndTwoThreads)
{
    // The command writes while it turns; its files must be what turning first and then writing
    // gives.
    const TBitmap source = veltrask::testing::loadBitmap(VELTRASK_SAMPLE);
    struct Case {
        std::string_view name;
        std::string angle;
        std::string extension;
        std::vector<std::uint8_t> (*encode)(const TBitmap&);
    };
    const Case kCases[] = {
        {"BMP, 1 degree", "1", ".bmp", [](const TBitmap& bitmap) { return encodeBmp(bitmap); }},
        {"BMP, quarter turn", "90", ".bmp", [](const TBitmap& bitmap) { return encodeBmp(bitmap); }},
        {"BMP, 30 degrees", "30", ".bmp", [](const TBitmap& bitmap) { return encodeBmp(bitmap); }},
        {"PNG, 30 degrees (image data in many slices)", "30", ".png", [](const TBitmap& bitmap) { return encodePng(bitmap); }},
        {"JPEG, 30 degrees", "30", ".jpg", [](const TBitmap& bitmap) { return encodeJpeg(bitmap); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The turn works on a copy; `source` is used unchanged later for the size and corner
        // checks.
        TBitmap copy = source;
        TBitmap turned;
        TPoint rotatedCentre;
        RotateBitmap(copy, turned, {source.Width() / 2, source.Height() / 2},
                     rotationRadiansFromDegrees(std::stold(c.angle)), rotatedCentre);
        const std::vector<std::uint8_t> bytes = c.encode(turned);
        // The encoder's bytes are held as a string to compare with readText's.
        const std::string serial(bytes.begin(), bytes.end());
        for (const char* threads : {"1", "2"}) {
            const std::string name = std::string("turned-") + threads + "-" + c.angle + c.extension;
            ASSERT_EQ(run({"rotate", "--angle=" + c.angle, std::string("--threads=") + threads, VELTRASK_SAMPLE,
                           file(name).string()})
                          .exitCode,
                      0);
            // The file on each thread count must equal the encoded in-memory turn.
            EXPECT_TRUE(readText(file(name)) == serial) << "the file on " << threads << " threads differs";
        }
    }
    // Another decoder, with its own PNG parsing: Pillow gives the same pixels for the sliced
    // image data (it names the turned map's pixels red, green, blue).
    const fs::path sliced = file("turned-2-30.png");
    const fs::path pillowPixels = file("pillow.rgb");
    // The script opens the PNG, decodes it, converts it to RGB and writes the raw bytes to the
    // second argument.
    const std::string script = "import sys\nfrom PIL import Image\nimage = Image.open(sys.argv[1])\nimage.load()\n"
                               "open(sys.argv[2], 'wb').write(image.convert('RGB').tobytes())\n";
    const std::string command = "/usr/bin/python3 -c \"" + script + "\" '" + sliced.string() + "' '" +
                                pillowPixels.string() + "'";
    // A failing system() call means Pillow or python3 is absent or could not decode the file.
    ASSERT_EQ(std::system(command.c_str()), 0) << "Pillow (Debian: python3-pil) could not read " << sliced;
    const TBitmap ours = veltrask::testing::loadBitmap(sliced);
    const std::string rgb = readText(pillowPixels);
    // Pillow's dump must be exactly width x height x 3 bytes, so it indexes like our pixels.
    ASSERT_EQ(rgb.size(), static_cast<std::size_t>(ours.Width()) * static_cast<std::size_t>(ours.Height()) * 3);
    std::size_t differing = 0;
    for (std::int32_t y = 0; y < ours.Height(); ++y) {
        const std::uint8_t* row = ours.ScanLine(y);
        for (std::int32_t x = 0; x < ours.Width(); ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(ours.Width()) + static_cast<std::size_t>(x)) * 3;
            // Our 24-bit rows store blue first, so the red Pillow gives at `at` is compared with
            // byte 2. Any of the three differing counts the pixel once.
            differing += static_cast<std::uint8_t>(rgb[at]) != row[3 * x + 2] ||
                         static_cast<std::uint8_t>(rgb[at + 1]) != row[3 * x + 1] ||
                         static_cast<std::uint8_t>(rgb[at + 2]) != row[3 * x];
        }
    }
    EXPECT_EQ(differing, 0u) << "pixels Pillow reads otherwise";

    const TBitmap turned = veltrask::testing::loadBitmap(file("turned-1-90.bmp"));
    // A quarter turn swaps width and height.
    EXPECT_EQ(turned.Width(), source.Height());
    EXPECT_EQ(turned.Height(), source.Width());
    // A quarter turn clockwise puts the source's top-left pixel at the top right.
    EXPECT_TRUE(std::equal(source.ScanLine(0), source.ScanLine(0) + 3, turned.ScanLine(0) + 3 * (turned.Width() - 1)));
}



// --- Map positions --------------------------------------------------------------------------

/// A placement of a map that is neither north-up nor of square pixels, far from the origin.
constexpr Affine kMapPlacement{.a = 0.5, .b = 0.125, .c = 431250.75, .d = 0.25, .e = -0.75, .f = 5672100.5};

/// A 24-bit picture whose pixel (x, y) holds the number 1 + x + y * width in blue, green and
/// red, so that a lossless result pixel names the source pixel it holds; white names none.
TBitmap numberedPicture(std::int32_t width, std::int32_t height)
{
    // Each number from 1 to width x height fits in three bytes; 61 x 43 gives at most 2623.
    TBitmap bitmap = TBitmap::CreateDib(width, height, 24);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            // For example, with width 61, pixel (2, 1) holds 1 + 2 + 61 = 64.
            const auto number = static_cast<std::uint32_t>(1 + x + y * width);
            // Copies the number's first three bytes in memory; checkPlaced reads them back the
            // same way.
            std::memcpy(bitmap.ScanLine(y) + 3 * static_cast<std::size_t>(x), &number, 3);
        }
    }
    return bitmap;
}

/// Writes the picture as an 8-bit RGB TIFF, placed by `affine` (raster is area) through a
/// ModelTransformation tag when one is given, with the given resolution in dots per inch.
void writeTiff(const fs::path& path, const TBitmap& bitmap, const std::optional<Affine>& affine,
               float xDotsPerInch = 0, float yDotsPerInch = 0)
{
    // The ModelTransformation tag is merged into the handle below, before TIFFSetField sets it.
    static const TIFFFieldInfo kFields[] = {
        {34264, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char*>("ModelTransformation")},
    };
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    // An ASSERT in a void function returns from it at once, so no writing is tried on a null
    // handle.
    ASSERT_NE(tiff, nullptr);
    TIFFMergeFieldInfo(tiff, kFields, 1);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, bitmap.Width());
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, bitmap.Height());
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    // One row per strip matches writing scanline by scanline.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1);
    if (affine) {
        // The model maps the corner of the first pixel; a world file maps its centre.
        const double model[16] = {affine->a, affine->b, 0, affine->c - (affine->a + affine->b) / 2,
                                  affine->d, affine->e, 0, affine->f - (affine->d + affine->e) / 2,
                                  0, 0, 0, 0, 0, 0, 0, 1};
        TIFFSetField(tiff, 34264, 16, model);
    }
    // Both resolutions are written only when x is positive, in dots per inch.
    if (xDotsPerInch > 0) {
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<double>(xDotsPerInch));
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<double>(yDotsPerInch));
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    std::vector<std::uint8_t> row(3 * static_cast<std::size_t>(bitmap.Width()));
    for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
        for (std::size_t i = 0; i < row.size(); i += 3) {
            // Our rows are blue, green, red; TIFF RGB wants red first, so bytes 0 and 2 swap.
            row[i] = bitmap.ScanLine(y)[i + 2];
            row[i + 1] = bitmap.ScanLine(y)[i + 1];
            row[i + 2] = bitmap.ScanLine(y)[i];
        }
        TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0);
    }
    TIFFClose(tiff);
}

/// Checks every pixel of a turned numbered picture against the source: the result's world
/// file places the pixel's centre within half a source pixel of the source pixel it holds,
/// along each source axis (so within half a pixel diagonal), except the first column or row
/// that the turn's halving folds in from up to a whole pixel before it. Returns how many
/// pixels held a source pixel.
int checkPlaced(const TBitmap& result, const Affine& turned, std::int32_t sourceWidth)
{
    // With kMapPlacement this is 0.5 × −0.75 − 0.125 × 0.25 = −0.40625, nonzero, so the inverse
    // below exists.
    const double determinant = kMapPlacement.a * kMapPlacement.e - kMapPlacement.b * kMapPlacement.d;
    int copied = 0;
    for (std::int32_t r = 0; r < result.Height(); ++r) {
        for (std::int32_t c = 0; c < result.Width(); ++c) {
            std::uint32_t number = 0;
            std::memcpy(&number, result.ScanLine(r) + 3 * static_cast<std::size_t>(c), 3);
            // White holds no source pixel and is not counted.
            if (number == 0xFFFFFF) {
                continue;
            }
            ++copied;
            // For example, with width 61, number 64 gives source pixel (2, 1).
            const double sx = (number - 1) % static_cast<std::uint32_t>(sourceWidth);
            const double sy = (number - 1) / static_cast<std::uint32_t>(sourceWidth);
            // The world point the turned world file gives for result pixel (c, r).
            const WorldPoint world = mapPixel(turned, c, r);
            const double wx = world.x - kMapPlacement.c;
            const double wy = world.y - kMapPlacement.f;
            // Inverting the source placement takes that world point back to source pixel
            // coordinates; the differences from the held pixel are dx and dy.
            const double dx = (kMapPlacement.e * wx - kMapPlacement.b * wy) / determinant - sx;
            const double dy = (kMapPlacement.a * wy - kMapPlacement.d * wx) / determinant - sy;
            // The 1e-6 allows for floating-point rounding in the world files' numbers.
            const bool xOk = std::fabs(dx) <= 0.5 + 1e-6 || (sx == 0 && dx < 0 && dx >= -1 - 1e-6);
            const bool yOk = std::fabs(dy) <= 0.5 + 1e-6 || (sy == 0 && dy < 0 && dy >= -1 - 1e-6);
            if (!xOk || !yOk) {
                ADD_FAILURE() << "result pixel (" << c << ", " << r << ") holds source (" << sx << ", " << sy
                              << ") but lies (" << dx << ", " << dy << ") pixels from it";
                // The loop stops at the first misplaced pixel, so a bad placement reports once.
                return copied;
            }
        }
    }
    return copied;
}

TEST_F(CliTest, TurnedMapsKeepTheirPlaceThroughWorldFilesAndGeoTiff)
{
    const std::int32_t width = 61;
    const std::int32_t height = 43;
    const TBitmap picture = numberedPicture(width, height);
    // One world file's text serves all three sidecar formats.
    const std::string world = formatWorldFile(kMapPlacement);
    writeBitmap("map.png", picture);
    std::ofstream(file("map.pgw"), std::ios::binary) << world;
    std::ofstream(file("map.prj"), std::ios::binary) << kPolandPrj;
    writeBitmap("scan.bmp", picture);
    std::ofstream(file("scan.wld"), std::ios::binary) << world;
    // The GeoTIFF carries the same placement in its model tag instead of a sidecar.
    writeTiff(file("geo.tif"), picture, kMapPlacement);
    writeBitmap("photo.jpg", picture);
    std::ofstream(file("photo.jgw"), std::ios::binary) << world;

    struct Case {
        std::string_view name;
        std::string input;
        std::string angle;
    };
    const Case kCases[] = {
        {"PNG with .pgw, quarter turn", "map.png", "90"},
        {"PNG with .pgw, half turn", "map.png", "180"},
        {"PNG with .pgw, deskew by 0.4 degrees", "map.png", "0.4"},
        {"BMP with .wld, deskew by -2.5 degrees", "scan.bmp", "-2.5"},
        {"BMP with .wld, quarter turn back", "scan.bmp", "-90"},
        {"GeoTIFF, 33 degrees", "geo.tif", "33"},
        {"GeoTIFF, half turn", "geo.tif", "180"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The output is always PNG, so its world file is turned.pgw and each case overwrites the
        // last one's.
        const fs::path output = file("turned.png");
        const Outcome outcome = run({"rotate", "--angle=" + c.angle, file(c.input).string(), output.string()});
        ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
        // An empty stderr means no sidecar was ignored or warned about.
        EXPECT_EQ(outcome.err, "");
        std::string problem;
        const std::optional<Affine> turned = parseWorldFile(readText(file("turned.pgw")), problem);
        ASSERT_TRUE(turned) << problem;
        const TBitmap result = veltrask::testing::loadBitmap(output);
        // Most source pixels must land in the result, which guards against a result that is empty
        // or mostly white.
        EXPECT_GT(checkPlaced(result, *turned, width), width * height / 2);

        // A JPEG source and result carry the same world file as the lossless ones.
        const Outcome jpeg = run({"rotate", "--angle=" + c.angle, file("photo.jpg").string(), file("turned.jpg").string()});
        ASSERT_EQ(jpeg.exitCode, 0) << jpeg.err;
        // The JPEG result's world file must equal the lossless one, byte for byte.
        EXPECT_EQ(readText(file("turned.jgw")), readText(file("turned.pgw")));
    }
    // The map.png cases copy map.prj beside the result as turned.prj.
    EXPECT_EQ(readText(file("turned.prj")), readText(file("map.prj"))) << "the projection file is copied unchanged";
}

TEST_F(CliTest, BadSidecarsAreOneWarningAndTheTurnGoesOn)
{
    writeBitmap("map.png", numberedPicture(20, 10));
    // The first line uses a comma for the decimal point, so it is not a number.
    std::ofstream(file("map.pgw"), std::ios::binary) << "0,5\n0\n0\n-0,5\n100\n200\n";
    const Outcome outcome = run({"rotate", "--angle=30", file("map.png").string(), file("turned.bmp").string()});
    EXPECT_EQ(outcome.exitCode, 0);
    // A bad sidecar gives one warning line and exit code 0; the turn still happens.
    EXPECT_EQ(outcome.err, "veltrask-cli: warning: " + file("map.pgw").string() +
                               ": the world file is ignored: line 1 is not a number\n");
    EXPECT_TRUE(fs::exists(file("turned.bmp")));
    // No world file is written when the source's was ignored.
    EXPECT_FALSE(fs::exists(file("turned.bpw")));
}

TEST_F(CliTest, InfoGivesThePosition)
{
    writeBitmap("map.png", numberedPicture(4, 3));
    std::ofstream(file("map.pgw"), std::ios::binary) << "0.5\n0\n0\n-0.5\n431000.25\n5672000.75\n";
    writeBitmap("plain.png", numberedPicture(4, 3));
    const Outcome outcome = run({"info", file("map.png").string(), file("plain.png").string()});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    // The position lists the six values in the world file's line order, then names the sidecar
    // they came from.
    EXPECT_NE(outcome.out.find("  position: 0.5 0 0 -0.5 431000.25 5672000.75 (a d b e c f, from " +
                               file("map.pgw").string() + ")\n"),
              std::string::npos)
        << outcome.out;
    EXPECT_NE(outcome.out.find("plain.png: 4 x 3"), std::string::npos);
    // A picture with no sidecar reports its position as none.
    EXPECT_NE(outcome.out.find("  position: none\n"), std::string::npos) << outcome.out;
}

TEST_F(CliTest, ResolutionIsKeptThroughBmpJpegAndTiffAndPngIsWrittenAsBefore)
{
    const TBitmap picture = numberedPicture(40, 30);
    const auto withResolution = [&](Resolution resolution) {
        TBitmap bitmap = picture;
        bitmap.SetPixelResolution(resolution);
        return bitmap;
    };
    // 11811 and 5906 pixels per metre are about 300 and 150 dots per inch (11811 / 39.37 ≈ 300).
    writeBitmap("metre.bmp", withResolution({11811, 5906, ResolutionUnit::Metre}));
    writeBitmap("inch.jpg", withResolution({300, 150, ResolutionUnit::Inch}));
    writeBitmap("centimetre.jpg", withResolution({118, 59, ResolutionUnit::Centimetre}));
    // The TIFF gets 200 x 100 dots per inch and no placement.
    writeTiff(file("scan.tif"), picture, std::nullopt, 200, 100);
    writeBitmap("plain.bmp", picture);

    struct Case {
        std::string_view name;
        std::string input;
        std::string output;
        Resolution want;
    };
    const Case kCases[] = {
        {"BMP to BMP: pixels per metre", "metre.bmp", "turned.bmp", {11811, 5906, ResolutionUnit::Metre}},
        {"JPEG to JPEG: dots per inch", "inch.jpg", "turned.jpg", {300, 150, ResolutionUnit::Inch}},
        {"JPEG to JPEG: dots per centimetre", "centimetre.jpg", "turned.jpg", {118, 59, ResolutionUnit::Centimetre}},
        {"TIFF to BMP: inches to pixels per metre", "scan.tif", "turned.bmp", {7874, 3937, ResolutionUnit::Metre}},
        {"BMP to JPEG: pixels per metre as the nearer of dpi and dpcm", "metre.bmp", "turned.jpg",
         {300, 150, ResolutionUnit::Inch}},
        {"none stays none", "plain.bmp", "turned.bmp", {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = run({"rotate", "--angle=-7", file(c.input).string(), file(c.output).string()});
        ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
        const Resolution have = veltrask::testing::loadBitmap(file(c.output)).PixelResolution();
        EXPECT_EQ(have, c.want) << "have " << have.x << " x " << have.y << " unit " << static_cast<int>(have.unit);
    }

    const Outcome png = run({"rotate", "--angle=-7", file("metre.bmp").string(), file("turned.png").string()});
    ASSERT_EQ(png.exitCode, 0) << png.err;
    // The PNG output gains no resolution chunk even from a source that has one.
    EXPECT_EQ(readText(file("turned.png")).find("pHYs"), std::string::npos) << "PNG keeps its chunk list";

    const Outcome info = run({"info", file("inch.jpg").string(), file("plain.bmp").string()});
    EXPECT_NE(info.out.find("  resolution: 300 x 150 dots per inch\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("  resolution: none\n"), std::string::npos) << info.out;
}

TEST_F(CliTest, AnglesFromAListTurnEachMapByItsOwnAngle)
{
    writeBitmap("north.bmp", patternedBitmap(40, 30, 24));
    writeBitmap("south, old.png", patternedBitmap(31, 17, 8));
    fs::create_directory(file("scans"));
    writeBitmap("scans/east.bmp", patternedBitmap(25, 25, 24));
    std::ofstream(file("list.csv"), std::ios::binary) << "input,angle\r\n"
                                                         "# deskew angles measured by hand\r\n"
                                                         "north.bmp,1.5\r\n"
                                                         "\r\n"
                                                         "south, old.png , -90\r\n"
                                                         "gone.bmp,10\r\n"
                                                         "scans/east.bmp,1e1\r\n"
                                                         "north.bmp,ten\r\n";
    fs::create_directory(file("out"));
    const Outcome outcome = run({"rotate", "--angles=" + file("list.csv").string(), "--out-dir=" + file("out").string()});
    EXPECT_EQ(outcome.exitCode, 1);
    // north, south and east are done; gone.bmp and the bad angle fail.
    EXPECT_EQ(outcome.out, "veltrask-cli: 3 done, 0 skipped, 2 failed\n");
    EXPECT_NE(outcome.err.find("gone.bmp: Cannot open file"), std::string::npos) << outcome.err;
    // The error cites the list's line number, counting the comment and blank lines.
    EXPECT_NE(outcome.err.find("list.csv:8: invalid angle 'ten'"), std::string::npos) << outcome.err;

    struct Case {
        std::string_view name;
        std::string input;
        std::string output;
        long double angle;
    };
    const Case kCases[] = {
        {"a plain line", "north.bmp", "out/north.bmp", 1.5L},
        {"a name with a comma and blanks around the angle", "south, old.png", "out/south, old.png", -90},
        {"a name in a subfolder and an exponent", "scans/east.bmp", "out/east.bmp", 10},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TBitmap source = veltrask::testing::loadBitmap(file(c.input));
        TBitmap want;
        TPoint rotatedCentre;
        rotateBitmapReference(source, want, {source.Width() / 2, source.Height() / 2},
                              rotationRadiansFromDegrees(c.angle), rotatedCentre);
        ASSERT_TRUE(fs::exists(file(c.output)));
        // Each result must equal the reference turn of its input by the listed angle.
        EXPECT_TRUE(samePixels(veltrask::testing::loadBitmap(file(c.output)), want));
    }
}

TEST_F(CliTest, AnInterruptedBatchResumesWithSkipExisting)
{
    // Enough maps that the batch is still running when the first result appears.
    const int maps = 24;
    std::string list = "input,angle\n";
    for (int i = 0; i < maps; ++i) {
        const std::string name = "map" + std::to_string(i) + ".bmp";
        writeBitmap(name, patternedBitmap(300, 200, 24));
        // Angles 1, 8, 15 and so on give each map its own turn.
        list += name + "," + std::to_string(i * 7 + 1) + "\n";
    }
    std::ofstream(file("list.csv"), std::ios::binary) << list;
    fs::create_directory(file("out"));
    // The program path is included because the first run is spawned directly. A single thread
    // makes results appear one at a time.
    const std::vector<std::string> arguments = {VELTRASK_CLI, "rotate", "--angles=" + file("list.csv").string(),
                                                "--out-dir=" + file("out").string(), "--skip-existing",
                                                "--threads=1"};

    // The first run is killed as soon as its first result is there.
    std::vector<char*> argv;
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The killed run's stdout is sent to /dev/null.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Polls until the first result exists or the child has already ended, when waitpid returns its
    // pid.
    while (!fs::exists(file("out/map0.bmp")) && waitpid(pid, nullptr, WNOHANG) == 0) {
        std::this_thread::yield();
    }
    ::kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);

    // What the interrupted run left is whole results only, each kept as it is by the resume.
    std::set<std::string> left;
    std::map<std::string, fs::file_time_type> times;
    for (const auto& entry : fs::directory_iterator(file("out"))) {
        const std::string name = entry.path().filename().string();
        left.insert(name);
        times[name] = entry.last_write_time();
        // Every file left must decode, so none holds a partial result under a result's name.
        EXPECT_NO_THROW(veltrask::testing::loadBitmap(entry.path())) << name << " is not a whole picture";
    }
    ASSERT_GE(left.size(), 1u);

    // The program path is dropped because run() adds it.
    const Outcome resumed = run({arguments.begin() + 1, arguments.end()});
    EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
    // For example, with 3 results left, the expected summary is "21 done, 3 skipped, 0 failed".
    EXPECT_EQ(resumed.out, "veltrask-cli: " + std::to_string(maps - static_cast<int>(left.size())) + " done, " +
                               std::to_string(left.size()) + " skipped, 0 failed\n");
    for (int i = 0; i < maps; ++i) {
        const std::string name = "map" + std::to_string(i) + ".bmp";
        ASSERT_TRUE(fs::exists(file("out") / name)) << name;
        if (left.contains(name)) {
            // An unchanged write time shows that the resume skipped a result instead of writing it
            // again.
            EXPECT_EQ(fs::last_write_time(file("out") / name), times[name]) << name << " was written again";
        }
    }
}

} // namespace
} // namespace veltrask::images
