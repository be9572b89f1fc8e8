// SPDX-License-Identifier: MIT
// Hostile and careless files beside a map, through the real veltrask-cli: each one is a warning naming it,
// never a crash, a wait, a file of its choosing read or a host looked up.
#include "images/codecs/tiff_writer.h"
#include "images/image_file.h"
#include "tests/cli/cli_fixture.h"
#include "tests/gdal_probe.h"
#include "tests/images/map_fixtures.h"
#include "tests/program_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrask::images {
namespace {

namespace fs = std::filesystem;
using veltrask::testing::probeWithGdal;
using veltrask::testing::ProgramRun;
using veltrask::testing::readText;
using testing::nestedJson;

// Fixture whose tests run veltrask-cli under strace, so that a test can check both what the
// program printed and which files and network calls it made.
class SideFilesTest : public veltrask::testing::CliFixture {
protected:
    /// A small map with a world file, as a scan placed by a GIS program lies in a folder.
    void writeMap(const std::string& name) const
    {
        // The picture is 8 by 6 pixels at 8 bits. Its content does not matter: it only has to be a
        // readable PNG with a world file beside it.
        saveImageFile(TBitmap::CreateDib(8, 6, 8), file(name + ".png"), ImageFileType::Png, {});
        // A world file holds, in order, the x pixel size, two rotation terms, the negative y pixel
        // size and the map position of the upper left pixel. Here that is 2 m pixels placed at
        // 1001, 4999.
        write(name + ".pgw", "2\n0\n0\n-2\n1001\n4999\n");
    }

    // Nothing writes to this FIFO, so a program that opens it for reading blocks until the timeout
    // in traced ends it.
    void makeFifo(const std::string& name) const { ASSERT_EQ(::mkfifo(file(name).c_str(), 0600), 0); }

    /// veltrask-cli under strace, with PROJ's network switched on in the environment as GIS users
    /// do; a command that waits is ended after a minute. `trace` gets the calls that open files or
    /// reach the network.
    ProgramRun traced(std::vector<std::string> arguments, std::string& trace) const
    {
        const fs::path log = file("strace.log");
        // timeout ends a blocked run after 60 seconds. strace -f follows child processes, and -qq
        // keeps attach and exit notes out of the log, so the log holds only the chosen calls.
        std::vector<std::string> command = {"timeout", "60", "strace", "-f", "-qq", "-e",
                                            "trace=%network,open,openat,openat2", "-o", log.string(), VELTRASK_CLI};
        command.insert(command.end(), arguments.begin(), arguments.end());
        // LeakSanitizer cannot work under a tracer.
        const ProgramRun run =
            veltrask::testing::runProgram(command, dir(), {"PROJ_NETWORK=ON", "ASAN_OPTIONS=detect_leaks=0"});
        // The log is read only after the run has ended, then removed, so the next run starts with
        // no old entries.
        trace = readText(log);
        fs::remove(log);
        return run;
    }

    void SetUp() override
    {
        CliFixture::SetUp();
        // Running strace on true shows whether ptrace works here. Without it the trace checks
        // could not mean anything, so the test is skipped rather than failed.
        if (veltrask::testing::runProgram({"strace", "-o", "/dev/null", "true"}, dir()).exitCode != 0) {
            GTEST_SKIP() << "strace cannot trace here (no ptrace)";
        }
    }
};

TEST_F(SideFilesTest, AHostileOrCarelessSideFileIsAWarningAndTheBatchGoesOn)
{
    // Each case puts one bad side file beside map.png, while next.png, the second file of the
    // batch, stays as writeMap made it.
    struct Case {
        std::string_view name;
        std::function<void()> place; ///< puts the side file beside map.png
        std::string wantWarning;                         ///< a line of standard error holds this
        bool positionKept = true;                        ///< false: the world file was the one refused
    };
    const Case kCases[] = {
        {"PROJJSON nested 70000 deep",
         [this] { write("map.prj", nestedJson(70000)); },
         "map.prj: the projection file gives no GeoTIFF keys: it is longer than any coordinate reference system"},
        {"PROJJSON nested 2000 deep",
         [this] { write("map.prj", nestedJson(2000)); },
         "map.prj: the projection file gives no GeoTIFF keys: its brackets nest more than 32 deep"},
        {"an init file naming a file of the map's folder",
         [this] { write("map.prj", "+init=" + file("secret.txt").string() + ":x"); },
         "map.prj: the projection file gives no GeoTIFF keys: it names a file for PROJ to read (+init="},
        {"a grid that is a FIFO",
         [this] {
             // The grid named by +nadgrids is a FIFO, so any attempt to read it would block; the
             // trace must also never show grid.gsb opened.
             makeFifo("grid.gsb");
             write("map.prj", "+proj=longlat +ellps=GRS80 +nadgrids=" + file("grid.gsb").string());
         },
         "it names a file for PROJ to read (+nadgrids="},
        {"a grid on a web server, with PROJ's network on",
         [this] {
             // The host is under .invalid, a name reserved never to resolve, yet the case still
             // requires that no socket is made at all.
             write("map.prj", "+proj=pipeline +step +proj=hgridshift +grids=https://grids.example.invalid/g.tif");
         },
         "it names a file for PROJ to read (+grids=https://grids.example.invalid/g.tif)"},
        {"a name PROJ would search its database for", [this] { write("map.prj", "+iinspg6"); },
         "it is a PROJ string without +proj="},
        {"a projection file that is a FIFO", [this] { makeFifo("map.prj"); },
         "map.prj: the projection file gives no GeoTIFF keys: Cannot open file"},
        {"a projection file that is standard input",
         [this] { fs::create_symlink("/dev/stdin", file("map.prj")); },
         "Not a regular file"},
        {"a world file that is a FIFO",
         [this] {
             // writeMap has just written map.pgw as a regular file, and mkfifo fails on a name
             // that exists, so the file is removed first.
             fs::remove(file("map.pgw"));
             makeFifo("map.pgw");
         },
         "map.pgw: the world file is ignored: Cannot open file", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Outputs and every side file are removed each round, so a FIFO or symlink left by one
        // case cannot change the next. fs::remove deletes the symlink itself, not /dev/stdin.
        fs::remove_all(file("out"));
        for (const char* name : {"map.png", "map.pgw", "map.prj", "grid.gsb"}) {
            fs::remove(file(name));
        }
        // secret.txt is written in every round, so any case that opens it shows in the trace and
        // fails, not only the +init case that names it.
        write("secret.txt", "not a system\n");
        writeMap("map");
        // next.png comes after the bad map in the batch; its output shows that the batch went on
        // past the warning.
        writeMap("next");
        c.place();
        std::string trace;
        const ProgramRun batch = traced({"rotate", "--angle=30", "--out-dir=" + file("out").string(), "--format=png",
                                         file("map.png").string(), file("next.png").string()},
                                        trace);
        // A refused side file is a warning, not a failed file: the run still exits 0, as the
        // summary's 0 failed also requires.
        EXPECT_EQ(batch.exitCode, 0) << batch.err;
        EXPECT_NE(batch.err.find(c.wantWarning), std::string::npos) << "have " << batch.err;
        EXPECT_NE(batch.out.find("2 done, 0 skipped, 0 failed"), std::string::npos) << "have " << batch.out;
        EXPECT_TRUE(fs::exists(file("out/map.png")));
        EXPECT_EQ(fs::exists(file("out/map.pgw")), c.positionKept);
        EXPECT_TRUE(fs::exists(file("out/next.png")));
        EXPECT_FALSE(fs::exists(file("out/map.prj"))) << "what a refused side file holds is not passed on";
        // %network traces every socket call, so any socket at all fails the case, not only one
        // made to the grid host.
        EXPECT_EQ(trace.find("socket("), std::string::npos) << trace;
        EXPECT_EQ(trace.find("secret.txt"), std::string::npos) << trace;
        EXPECT_EQ(trace.find("grid.gsb"), std::string::npos) << trace;
    }
}

TEST_F(SideFilesTest, ATiffResultLeavesOutKeysGisProgramsRefuseAndKeepsItsPosition)
{
    struct Case {
        std::string_view name;
        GeoKeyDirectory keys;
        std::string wantWarning;
    };
    // In the first case the header counts three keys, and key 1026 asks 40 characters of the ASCII
    // parameters while asciiParams holds six. In the second, key 3072 gives 5703, which the
    // warning names as not projected.
    const Case kCases[] = {
        {"a citation past the ASCII parameters",
         {.directory = {1, 1, 0, 3, 1024, 0, 1, 1, 1026, 34737, 40, 0, 3072, 0, 1, 2180}, .doubleParams = {},
          .asciiParams = "short|"},
         "the coordinate reference system \"short\" is not written into it: the GeoTIFF key directory is "
         "damaged: key 1026 lies past the ASCII parameters"},
        {"a vertical system given as the projected one",
         {.directory = {1, 1, 0, 2, 1024, 0, 1, 1, 3072, 0, 1, 5703}, .doubleParams = {}, .asciiParams = {}},
         "the coordinate reference system \"EPSG:5703\" is not written into it: EPSG:5703 is not a projected system"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The affine matches writeMap's world file: 2 m pixels with the upper left at 1001, 4999.
        const GeoTiffTags tags{.affine = Affine{.a = 2, .b = 0, .c = 1001, .d = 0, .e = -2, .f = 4999}, .keys = c.keys};
        saveImageFile(TBitmap::CreateDib(8, 6, 8), file("keys.tif"), ImageFileType::Tiff, {.geo = &tags});
        // Each source is turned to a TIFF, which would hold the keys inside, and to a PNG, which
        // would hold them in a side file. Both must warn, drop the system and keep the
        // geotransform.
        for (const char* result : {"turned.tif", "turned.png"}) {
            const ProgramRun turned = run({"rotate", "--angle=30", file("keys.tif").string(), file(result).string()});
            ASSERT_EQ(turned.exitCode, 0) << turned.err;
            const std::string wantStart = "veltrask-cli: warning: " + file(result).string() + ": ";
            EXPECT_TRUE(turned.err.starts_with(wantStart)) << "have " << turned.err;
            // The PNG warning is checked only up to where it differs. For the first case it is
            // "the coordinate reference system \"short\" is not written beside it", without the
            // reason that follows.
            const std::string want = std::string(result) == "turned.tif"
                                         ? c.wantWarning
                                         : c.wantWarning.substr(0, c.wantWarning.find(" into it")) + " beside it";
            EXPECT_NE(turned.err.find(want), std::string::npos) << "have " << turned.err;
            const veltrask::testing::GdalProbe probe = probeWithGdal(file(result), dir());
            EXPECT_EQ(probe["crs.epsg"], "none");
            EXPECT_NE(probe["geotransform"], "none") << "the position is kept";
        }
        // gdalinfo is run on the last turned.tif of the case and must print nothing to standard
        // error, so whatever keys were kept are ones GDAL accepts.
        const ProgramRun gdal = veltrask::testing::runProgram({"gdalinfo", file("turned.tif").string()}, dir());
        EXPECT_EQ(gdal.exitCode, 0);
        EXPECT_EQ(gdal.err, "") << "GDAL complains of the result";
    }
}

} // namespace
} // namespace veltrask::images
