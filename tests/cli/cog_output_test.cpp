// SPDX-License-Identifier: MIT
// veltrask-cli --cog: Cloud Optimized GeoTIFF results checked by GDAL's validator, read back by GDAL, and over HTTP.
#include "images/image_file.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cog_probe.h"
#include "tests/gdal_probe.h"
#include "tests/images/bitmap_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <locale>
#include <map>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace veltrask::images {
namespace {

namespace fs = std::filesystem;

using Outcome = veltrask::testing::ProgramRun;
using veltrask::testing::GdalProbe;
using veltrask::testing::probeCog;
using veltrask::testing::probeWithGdal;
using veltrask::testing::runProgram;
using testing::patternedBitmap;

// A projected CRS (EPSG:2180) and pixels as areas, as a surveyed map has.
const GeoKeyDirectory kPolandKeys{
    .directory = {1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 2180}, .doubleParams = {}, .asciiParams = {}};
// Both affine scales are 2 and -2, so 2 m pixels with rows running south; the offsets sit one
// metre, half a pixel, inside the corner (431000, 5672000) that gdalGeoTiff passes to GDAL.
const GeoTiffTags kPlace{.affine = Affine{.a = 2, .b = 0, .c = 431001, .d = 0, .e = -2, .f = 5671999}, .keys = kPolandKeys};

/// Measured values that change smoothly, as heights do, with a nodata value at a few pixels.
TBitmap heights(SampleFormat format, std::int32_t width, std::int32_t height, std::optional<double> noData)
{
    // One sample per pixel at the format's width, so the picture is a single band of heights.
    TBitmap bitmap = TBitmap::CreateDib(width, height, sampleBits(format));
    bitmap.SetSamples(format);
    bitmap.SetNoData(noData);
    // Bytes per sample, which is also the pixel stride, since there is one sample per pixel.
    const auto bytes = static_cast<std::size_t>(sampleBits(format) / 8);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            // Values stay between 235 and 369, with a small ripple from the modulo term so that
            // neighbouring pixels differ.
            double value = 300 + 40 * std::sin(x / 37.0) + 25 * std::cos(y / 23.0) + (x * 7 + y * 3) % 5;
            // Pixels with (31x + 17y) divisible by 211 take the nodata value; x = 0, y = 0 is one
            // of them, so the top-left pixel is always nodata when a nodata value is given.
            if (noData && (x * 31 + y * 17) % 211 == 0) {
                value = *noData;
            }
            std::uint8_t* pixel = bitmap.ScanLine(y) + static_cast<std::size_t>(x) * bytes;
            if (format == SampleFormat::Float32) {
                const auto sample = static_cast<float>(value / 3);
                std::memcpy(pixel, &sample, 4);
            } else if (format == SampleFormat::Int16) {
                // Subtracting 600 makes every measured value negative (-365 to -231) so the signed
                // type is really needed; nodata pixels keep the nodata value itself, e.g. -32768.
                const auto sample = static_cast<std::int16_t>(noData && value == *noData ? value : value - 600);
                std::memcpy(pixel, &sample, 2);
            } else {
                // Scaled by 20 into 4700 to 7380; a nodata of 0 stays 0 after scaling.
                const auto sample = static_cast<std::uint16_t>(value * 20);
                std::memcpy(pixel, &sample, 2);
            }
        }
    }
    return bitmap;
}

/// How many overviews a picture of `size` ("W H") gets: halvings until it fits a 512 tile.
int overviewsFor(const std::string& size)
{
    // An unparsable or empty size leaves both sides 0, and the answer is then 0 overviews.
    std::istringstream in(size);
    long width = 0;
    long height = 0;
    in >> width >> height;
    int count = 0;
    // Ceiling division by a doubling factor; e.g. "1100 800": factor 1 gives 1100 and factor 2
    // gives 550, both counted, then factor 4 gives 275 and 200, which fit, so the result is 2.
    for (long factor = 1; (width + factor - 1) / factor > 512 || (height + factor - 1) / factor > 512; factor *= 2) {
        ++count;
    }
    return count;
}

// Uses the fixture's file(), dir(), run() and write(), which work in one scratch directory per
// test.
class CliCogOutput : public veltrask::testing::CliFixture {
protected:
    /// A GeoTIFF made by GDAL from a PNG of ours: EPSG:2180, 2 m pixels.
    void gdalGeoTiff(const std::string& name, const TBitmap& bitmap) const
    {
        // The PNG carries no georeferencing; gdal_translate adds the CRS and the corners, and the
        // far corner lies 2 m per pixel from 431000, 5672000.
        const fs::path png = file(name + ".source.png");
        saveImageFile(bitmap, png, ImageFileType::Png);
        const Outcome made = runProgram({"gdal_translate", "-q", "-of", "GTiff", "-a_srs", "EPSG:2180", "-a_ullr",
                                         "431000", "5672000", std::to_string(431000 + 2 * bitmap.Width()),
                                         std::to_string(5672000 - 2 * bitmap.Height()), png.string(), file(name).string()},
                                        dir());
        ASSERT_EQ(made.exitCode, 0) << made.err;
        // Removed once converted, so only the GeoTIFF remains as the source.
        fs::remove(png);
    }

    // The full path as a string, the form the command lines take.
    std::string at(const std::string& name) const { return file(name).string(); }
};

// For every case the same command runs twice, with and without --cog, and the COG must match the
// plain TIFF in everything GDAL reports except the tile size.
TEST_F(CliCogOutput, ResultsPassGdalsValidatorAndHoldThePlainResultsPixelsTagsAndExactOverviews)
{
    struct Case {
        std::string_view name;
        TBitmap source;
        // Sources of both writers are used, so the COG path is fed GeoTIFFs laid out by GDAL and
        // by our writer.
        bool madeByGdal;                ///< a GeoTIFF of GDAL's, else one of our writer's with kPlace
        std::vector<std::string> command; ///< before the files, without --cog
        std::string_view overviews;     ///< --overviews=..., or empty
        std::string_view wantOverviews; ///< "nearest" or "average": the resampling the overviews show
    };
    const Case kCases[] = {
        {"RGB, 30 degrees", patternedBitmap(1100, 800, 24), true, {"rotate", "--angle=30"}, "", "nearest"},
        {"RGB, 30 degrees, averaged", patternedBitmap(800, 600, 24), true, {"rotate", "--angle=30"}, "average", "average"},
        {"palette, averaged keeps nearest", patternedBitmap(700, 640, 8), true, {"rotate", "--angle=90"}, "average", "nearest"},
        {"palette, transparent corners (nodata)", patternedBitmap(700, 500, 8), true,
         {"rotate", "--angle=20", "--fill=transparent"}, "", "nearest"},
        {"RGB, transparent corners (alpha)", patternedBitmap(700, 500, 24), true,
         {"rotate", "--angle=-12.5", "--fill=transparent"}, "", "nearest"},
        {"1-bit, 45 degrees", patternedBitmap(900, 600, 1), false, {"rotate", "--angle=45"}, "", "nearest"},
        {"16-bit heights with nodata, averaged", heights(SampleFormat::UInt16, 800, 600, 0), false,
         {"rotate", "--angle=25"}, "average", "average"},
        {"signed 16-bit heights with nodata", heights(SampleFormat::Int16, 800, 600, -32768), false,
         {"rotate", "--angle=-40"}, "nearest", "nearest"},
        {"float heights with nodata, averaged", heights(SampleFormat::Float32, 800, 600, -9999), false,
         {"rotate", "--angle=10"}, "average", "average"},
        {"float heights, converted", heights(SampleFormat::Float32, 1030, 300, std::nullopt), false, {"convert"}, "", "nearest"},
        {"small RGB, no overviews", patternedBitmap(300, 200, 24), true, {"rotate", "--angle=5"}, "", "nearest"},
    };
    // Every case reuses source.tif, cog.tif and plain.tif, so each case overwrites the previous
    // case's files.
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.name));
        if (c.madeByGdal) {
            gdalGeoTiff("source.tif", c.source);
        } else {
            saveImageFile(c.source, file("source.tif"), ImageFileType::Tiff, {.geo = &kPlace});
        }
        // Input and output go after the options; an empty stderr also means the run printed no
        // warnings.
        const auto runTo = [&](std::vector<std::string> command, const std::string& output) {
            command.push_back(at("source.tif"));
            command.push_back(at(output));
            const Outcome outcome = run(command);
            EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
            EXPECT_EQ(outcome.err, "");
        };
        // --cog and --overviews follow the command's own options, and the files come last.
        std::vector<std::string> cog = c.command;
        cog.push_back("--cog");
        if (!c.overviews.empty()) {
            cog.push_back("--overviews=" + std::string(c.overviews));
        }
        runTo(cog, "cog.tif");
        runTo(c.command, "plain.tif");
        // The georeferencing must live in the GeoTIFF tags only.
        EXPECT_FALSE(fs::exists(file("cog.tfw"))) << "a world file beside the GeoTIFF";

        const std::map<std::string, std::string> checked = probeCog(file("cog.tif"), dir());
        EXPECT_EQ(checked.at("errors"), "");
        EXPECT_EQ(checked.at("warnings"), "");
        const GdalProbe cogRead = probeWithGdal(file("cog.tif"), dir(), true);
        const GdalProbe plainRead = probeWithGdal(file("plain.tif"), dir(), true);
        ASSERT_EQ(cogRead.error, "");
        ASSERT_EQ(plainRead.error, "");
        // The count comes from the size GDAL reads, since a rotation changes the picture's size
        // from the source's.
        EXPECT_EQ(checked.at("overviews"), std::to_string(overviewsFor(cogRead["size"])));
        // The key named by wantOverviews must be "yes"; for the palette case an average request
        // must still give nearest.
        EXPECT_EQ(checked.at(std::string(c.wantOverviews)), "yes") << "overviews of sizes " << checked.at("sizes");
        // Everything GDAL reads of the picture is the plain result's but the tile size.
        EXPECT_EQ(cogRead["block"], "512x512");
        // Only keys the plain read has are compared; extra keys in the COG read go unchecked.
        for (const auto& [key, value] : plainRead.keys) {
            if (key != "block") {
                EXPECT_EQ(cogRead[key], value) << key;
            }
        }
        // Every band's every pixel, compared whole.
        EXPECT_TRUE(cogRead.values == plainRead.values) << "the picture differs from the plain TIFF result's";
    }
}

TEST_F(CliCogOutput, AWebMapReadsTheSmallestOverviewOverHttpInAHandfulOfRequests)
{
    gdalGeoTiff("source.tif", patternedBitmap(2400, 1800, 24));
    const Outcome outcome = run({"rotate", "--angle=30", "--cog", at("source.tif"), at("map.tif")});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    // The script sits in the source tree and is found through VELTRASK_SOURCE_DIR, not through the
    // build directory.
    const fs::path script = fs::path(VELTRASK_SOURCE_DIR) / "tests" / "cog_over_http.py";
    const Outcome read = runProgram({"/usr/bin/python3", script.string(), at("map.tif")}, dir());
    ASSERT_EQ(read.exitCode, 0) << read.err;
    std::map<std::string, std::string> keys;
    std::istringstream lines(read.out);
    // The output is parsed as key=value lines; a line without '=' becomes a key and a value that
    // both hold the whole line.
    for (std::string line; std::getline(lines, line);) {
        keys[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
    EXPECT_EQ(keys["same"], "yes");
    // The size (HEAD), the first 16 KiB with every directory, and the overview's tiles.
    EXPECT_LE(std::stol(keys["requests"]), 4) << keys["log"];
    // Reading the smallest overview must transfer under a tenth of the file.
    EXPECT_LT(std::stod(keys["bytes"]), 0.1 * std::stod(keys["size"])) << keys["log"];
}

TEST_F(CliCogOutput, OverviewsAndWaitingTilesTakeLittleMoreMemoryThanThePlainResult)
{
    // A 5000 x 5000 map turned by 45 degrees: 150 MB of result, 50 MB of overviews, all in rows
    // that compress well, so that holding either whole would show.
    saveImageFile(patternedBitmap(5000, 5000, 24), file("source.tif"), ImageFileType::Tiff, {.geo = &kPlace});
    const Outcome plain = run({"rotate", "--angle=45", at("source.tif"), at("plain.tif")});
    const Outcome cog = run({"rotate", "--angle=45", "--cog", at("source.tif"), at("cog.tif")});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    ASSERT_EQ(cog.exitCode, 0) << cog.err;
    // 48 MiB of slack is less than the roughly 50 MB of overviews, so holding them whole would
    // fail the check.
    EXPECT_LT(cog.peakMiB, plain.peakMiB + 48) << "the plain result peaked at " << plain.peakMiB << " MiB";
    // If the file reaches 60 MiB, the tiles compressed too little for the memory comparison to
    // mean anything.
    EXPECT_LT(fs::file_size(file("cog.tif")), std::uintmax_t{60} << 20) << "the tiles compressed too little to tell";
}

TEST_F(CliCogOutput, BatchesAndGeoreferencedCopiesAreCloudOptimizedToo)
{
    gdalGeoTiff("a.tif", patternedBitmap(700, 600, 24));
    saveImageFile(patternedBitmap(600, 700, 8), file("b.png"), ImageFileType::Png);
    // --format=tif is required for --out-dir with --cog, and the results are out/a.tif and
    // out/b.tif.
    const Outcome batch =
        run({"rotate", "--angle=15", "--cog", "--format=tif", "--out-dir=" + at("out"), at("a.tif"), at("b.png")});
    ASSERT_EQ(batch.exitCode, 0) << batch.err;

    // Exact control points of a scan turned by 10 degrees with 2 m pixels, made north up.
    const TBitmap scan = patternedBitmap(800, 600, 24);
    saveImageFile(scan, file("scan.png"), ImageFileType::Png);
    // Each corner maps by a 10 degree rotation and 2 m scale; e.g. column 800, row 0 gives x about
    // 501575.7 and y about 600277.8.
    const double radians = 10 * std::numbers::pi / 180;
    std::string points = "col,row,x,y\n";
    for (const auto& [column, row] : {std::pair{0, 0}, {800, 0}, {0, 600}, {800, 600}}) {
        const double x = 500000 + 2 * (std::cos(radians) * column + std::sin(radians) * row);
        const double y = 600000 + 2 * (std::sin(radians) * column - std::cos(radians) * row);
        std::ostringstream line;
        // The classic locale keeps '.' as the decimal point, and 17 digits make each double read
        // back exactly, so the points stay exact.
        line.imbue(std::locale::classic());
        line.precision(17);
        line << column << ',' << row << ',' << x << ',' << y << '\n';
        points += line.str();
    }
    write("points.csv", points);
    const Outcome placed = run({"georef", "--points=" + at("points.csv"), "--crs=EPSG:2180", "--north-up", "--cog",
                                at("scan.png"), at("north.tif")});
    ASSERT_EQ(placed.exitCode, 0) << placed.err;

    // Each source here fits its results into one halving under 512 px, so each COG has exactly one
    // overview.
    for (const char* result : {"out/a.tif", "out/b.tif", "north.tif"}) {
        SCOPED_TRACE(result);
        const std::map<std::string, std::string> checked = probeCog(file(result), dir());
        EXPECT_EQ(checked.at("errors"), "");
        EXPECT_EQ(checked.at("warnings"), "");
        EXPECT_EQ(checked.at("overviews"), "1");
    }
    const GdalProbe north = probeWithGdal(file("north.tif"), dir());
    EXPECT_EQ(north["crs.epsg"], "2180");
    const std::vector<double> transform = veltrask::testing::probeNumbers(north["geotransform"]);
    ASSERT_EQ(transform.size(), 6U);
    // In GDAL's geotransform, entries 2 and 4 are the rotation terms, so zero means north up.
    EXPECT_EQ(transform[2], 0);
    EXPECT_EQ(transform[4], 0);
}

// Each misuse must fail with exit code 2 and a message, and must write no output.
TEST_F(CliCogOutput, CogOptionsWhereTheyCannotApplyAreUsageErrors)
{
    saveImageFile(patternedBitmap(8, 8, 24), file("map.png"), ImageFileType::Png);
    struct Case {
        std::vector<std::string> arguments;
        std::string_view wantMessage;
    };
    const Case kCases[] = {
        {{"rotate", "--angle=30", "--cog", at("map.png"), at("turned.png")},
         "--cog writes Cloud Optimized GeoTIFF: the output must end in .tif or .tiff"},
        {{"convert", "--cog", at("map.png"), at("copy.jpg")},
         "--cog writes Cloud Optimized GeoTIFF: the output must end in .tif or .tiff"},
        {{"rotate", "--angle=30", "--overviews=average", at("map.png"), at("turned.tif")},
         "--overviews is an option of rotate --cog, convert --cog and georef --cog"},
        {{"rotate", "--angle=30", "--cog", "--overviews=cubic", at("map.png"), at("turned.tif")},
         "invalid value for --overviews: 'cubic' (nearest or average)"},
        {{"rotate", "--angle=30", "--cog", "--out-dir=" + at("out"), at("map.png")},
         "rotate --out-dir --cog needs --format=tif"},
        {{"skew", "--cog", at("map.png")}, "--cog is an option of rotate, convert and georef"},
        {{"info", "--cog", at("map.png")}, "--cog is an option of rotate, convert and georef"},
        {{"georef", "--points=" + at("points.csv"), "--cog", at("map.png")}, "georef --cog needs an OUTPUT"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.wantMessage));
        const Outcome outcome = run(c.arguments);
        EXPECT_EQ(outcome.exitCode, 2);
        // The message may sit anywhere in stderr, after the program's name prefix.
        EXPECT_NE(outcome.err.find("veltrask-cli: " + std::string(c.wantMessage)), std::string::npos) << outcome.err;
    }
    // The targets of the failing cases, turned.png, turned.tif and out, must not exist after any
    // of them.
    EXPECT_FALSE(fs::exists(file("turned.png")));
    EXPECT_FALSE(fs::exists(file("turned.tif")));
    EXPECT_FALSE(fs::exists(file("out")));
}

} // namespace
} // namespace veltrask::images
