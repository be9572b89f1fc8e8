// SPDX-License-Identifier: MIT
// Elevation models and other single bands of measured values through veltrask-cli, read back with GDAL.
#include "images/bitmap.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/height_models.h"
#include "tests/gdal_probe.h"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace veltrask::images {
namespace {

namespace fs = std::filesystem;

using veltrask::testing::GdalProbe;
using veltrask::testing::probeWithGdal;

// Adds to the CLI fixture a helper that rewrites a source into another layout with gdal_translate,
// so the reader is tried on files written by GDAL.
class MeasuredValuesTest : public veltrask::testing::CliFixture {
protected:
    /// Makes a variant of `source` with gdal_translate (tiled, compressed, with a predictor, in
    /// the other byte order, placed on the earth).
    fs::path translated(const fs::path& source, const std::string& name, std::vector<std::string> options) const
    {
        // Every variant is placed in EPSG:32633, with corners running from 500000, 5000260 to
        // 500370, 5000000.
        std::vector<std::string> command = {"gdal_translate", "-q", "-a_srs", "EPSG:32633",
                                            "-a_ullr", "500000", "5000260", "500370", "5000000"};
        // The caller's options go after the placement and before the source and target, which
        // gdal_translate takes last.
        command.insert(command.end(), options.begin(), options.end());
        command.push_back(source.string());
        command.push_back(file(name).string());
        const veltrask::testing::ProgramRun made = veltrask::testing::runProgram(command, dir());
        // EXPECT is used rather than ASSERT because gtest's ASSERT macros need a function
        // returning void. The path is returned even when the run failed.
        EXPECT_EQ(made.exitCode, 0) << made.err;
        return file(name);
    }
};

// One UInt16 model with nodata 0, stored in two TIFF layouts, must turn into the same 16-bit PNG.
// GDAL must read its corners as nodata 0.
TEST_F(MeasuredValuesTest, UnsignedHeightsTurnExactlyIntoSixteenBitPngWithNodataCorners)
{
    const TBitmap model = heightModel(SampleFormat::UInt16, 0);
    writeModelTiff(file("dem.tif"), model, "0");
    struct Case {
        std::string name;
        fs::path source;
    };
    // The second case's file is made by translated while this array is built, before the loop
    // starts.
    const Case kCases[] = {
        {"strips, uncompressed, written by libtiff", file("dem.tif")},
        {"16 x 16 tiles, Deflate, horizontal predictor, big-endian, by gdal_translate",
         translated(file("dem.tif"), "tiled.tif",
                    {"-co", "TILED=YES", "-co", "BLOCKXSIZE=16", "-co", "BLOCKYSIZE=16", "-co", "COMPRESS=DEFLATE",
                     "-co", "PREDICTOR=2", "-co", "ENDIANNESS=BIG"})},
    };
    // Both layouts hold the same model, so the expected turn is computed once.
    const std::vector<std::uint8_t> want = wantedTurn(model, 30);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const fs::path out = file("turned.png");
        const auto outcome = run({"rotate", "--angle=30", c.source.string(), out.string()});
        ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
        const GdalProbe probe = probeWithGdal(out, dir(), true);
        ASSERT_EQ(probe.error, "");
        EXPECT_EQ(probe["band1.type"], "UInt16");
        EXPECT_EQ(probe["band1.nodata"], "0.0");
        ASSERT_EQ(probe.values.size(), want.size());
        // Each sample is copied into a uint16, so a mismatch is reported as numbers and no
        // misaligned memory is read through a cast.
        for (std::size_t i = 0; i < want.size(); i += 2) {
            std::uint16_t have = 0;
            std::uint16_t wanted = 0;
            std::memcpy(&have, &probe.values[i], 2);
            std::memcpy(&wanted, &want[i], 2);
            ASSERT_EQ(have, wanted) << "have " << have << ", want " << wanted << " at pixel " << i / 2;
        }
    }
}

// info must name the sample type and print the nodata value in its shortest exact form.
TEST_F(MeasuredValuesTest, InfoNamesTheSamplesAndTheNodataValue)
{
    struct Case {
        SampleFormat format;
        std::string noDataText;
        std::string want;
    };
    const Case kCases[] = {
        {SampleFormat::Int16, "-9999", "Int16 samples (16 bits per pixel), palette 0 entries"},
        {SampleFormat::UInt16, "65535", "UInt16 samples (16 bits per pixel), palette 0 entries"},
        {SampleFormat::Float32, "nan", "Float32 samples (32 bits per pixel), palette 0 entries"},
        {SampleFormat::Float32, "-3.4028234663852886e+38", "Float32 samples (32 bits per pixel)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(sampleFormatName(c.format)) + " " + c.noDataText);
        // std::stod accepts "nan", so the NaN case gives a NaN nodata.
        const double noData = std::stod(c.noDataText);
        writeModelTiff(file("dem.tif"), heightModel(c.format, noData), c.noDataText);
        const auto outcome = run({"info", file("dem.tif").string()});
        ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
        EXPECT_NE(outcome.out.find(c.want), std::string::npos) << outcome.out;
        // The shortest text that reads back to the same number.
        std::array<char, 64> digits{};
        // For example, -9999.0 is printed as -9999 and 65535.0 as 65535.
        const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), noData);
        EXPECT_NE(outcome.out.find("  nodata: " + std::string(digits.data(), written.ptr) + "\n"), std::string::npos)
            << outcome.out;
    }
}

// Signed 16-bit and 32-bit float samples cannot go into PNG, BMP or JPEG. The save ends with exit
// code 1 and names the file, and the directory keeps only the source.
TEST_F(MeasuredValuesTest, TypesThatCannotHoldTheValuesAreRefusedAndNothingIsWritten)
{
    struct Case {
        SampleFormat format;
        std::string command;
        std::string output;
        std::string words;
    };
    const std::string tiffOnly = " can be saved only as TIFF (.tif, .tiff)";
    const Case kCases[] = {
        {SampleFormat::Int16, "rotate", "out.png", "signed 16-bit values" + tiffOnly},
        {SampleFormat::Int16, "convert", "out.bmp", "signed 16-bit values" + tiffOnly},
        {SampleFormat::Float32, "rotate", "out.png", "32-bit floating-point values" + tiffOnly},
        {SampleFormat::Float32, "rotate", "out.jpg", "32-bit floating-point values" + tiffOnly},
        // Unsigned 16-bit values go into BMP and JPEG rounded to 8-bit grey (wide_channels_test).
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(sampleFormatName(c.format)) + " " + c.command + " " + c.output);
        writeModelTiff(file("dem.tif"), heightModel(c.format, -1), "-1");
        std::vector<std::string> arguments = {c.command, file("dem.tif").string(), file(c.output).string()};
        if (c.command == "rotate") {
            // rotate takes its angle before the two paths.
            arguments.insert(arguments.begin() + 1, "--angle=12");
        }
        const auto outcome = run(arguments);
        EXPECT_EQ(outcome.exitCode, 1);
        const std::string want = "Cannot save \"" + file(c.output).string() + "\": " + c.words + "\n";
        EXPECT_NE(outcome.err.find(want), std::string::npos) << "have " << outcome.err << "want " << want;
        EXPECT_FALSE(fs::exists(file(c.output)));
        // Nothing else either: no world file, no temporary file; dem.tif alone.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
    }
}

// A raster the reader cannot hold as it is must fail both info and rotate with exit code 1. The
// message must say what the file holds, and no output may be left.
TEST_F(MeasuredValuesTest, RastersThatCannotBeHeldAreRefusedNamingWhatTheyHold)
{
    struct Case {
        std::vector<std::string> create;
        std::string holds;
    };
    const Case kCases[] = {
        {{"-bands", "5", "-ot", "Byte"}, "the file holds 5 bands of 8-bit unsigned integer samples; at most four bands can be read"},
        {{"-bands", "1", "-ot", "Float64"}, "the file holds 64-bit floating-point samples (1 band)"},
        {{"-bands", "1", "-ot", "Int32"}, "the file holds 32-bit signed integer samples (1 band)"},
        {{"-bands", "1", "-ot", "UInt32"}, "the file holds 32-bit unsigned integer samples (1 band)"},
        {{"-bands", "3", "-ot", "Float32"}, "the file holds 32-bit floating-point samples (3 bands)"},
        {{"-bands", "1", "-ot", "CInt16"}, "the file holds 32-bit complex integer samples (1 band)"},
        // Never read as something else: signed bytes as unsigned, or bands beside the first cut off.
        {{"-bands", "1", "-ot", "Byte", "-co", "PIXELTYPE=SIGNEDBYTE"},
         "the file holds 1 band of 8-bit signed integer samples, which no picture shows without changing them"},
        {{"-bands", "3", "-ot", "Int16"},
         "the file holds 3 bands of 16-bit signed integer samples, which cannot be read without losing bands"},
        {{"-bands", "2", "-ot", "Byte"},
         "the file holds 2 bands of 8-bit unsigned integer samples, which cannot be read without losing bands"},
        {{"-bands", "2", "-ot", "UInt16"},
         "the file holds 2 bands of 16-bit unsigned integer samples, which cannot be read without losing bands"},
        {{"-bands", "4", "-ot", "UInt16", "-co", "PHOTOMETRIC=RGB"},
         "the file holds 4 bands of 16-bit unsigned integer samples, which cannot be read without losing bands: the "
         "fourth band is not alpha"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.holds);
        // Each raster is a 6 x 4 pixel GeoTIFF; the band count, sample type and creation options
        // come from the case.
        std::vector<std::string> command = {"gdal_create", "-q", "-of", "GTiff", "-outsize", "6", "4"};
        command.insert(command.end(), c.create.begin(), c.create.end());
        command.push_back(file("raster.tif").string());
        const auto made = veltrask::testing::runProgram(command, dir());
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const auto info = run({"info", file("raster.tif").string()});
        EXPECT_EQ(info.exitCode, 1);
        // info puts its own prefix before the description; rotate is checked only for the
        // description itself.
        EXPECT_NE(info.err.find(": Invalid image: " + c.holds), std::string::npos) << info.err;
        const auto turned = run({"rotate", "--angle=10", file("raster.tif").string(), file("out.png").string()});
        EXPECT_EQ(turned.exitCode, 1);
        EXPECT_NE(turned.err.find(c.holds), std::string::npos) << turned.err;
        EXPECT_FALSE(fs::exists(file("out.png")));
    }
}

TEST_F(MeasuredValuesTest, ColourPicturesTakeAWholeNumberNodataAsTheirCornerByte)
{
    // An 8-bit grey map whose nodata is 7: the corners are 7, which GDAL then leaves out; a map
    // without nodata keeps the class fill (the bottom-left pixel's byte).
    struct Case {
        std::string noData;
        // The byte that the first and last output samples must hold.
        std::uint8_t corner;
    };
    // A whole-number nodata of 7 becomes the corner byte. With no nodata, or with 7.5, which is
    // not a whole number, the corners keep 200, the byte burnt into every pixel.
    const Case kCases[] = {{"7", 7}, {"", 200}, {"7.5", 200}};
    for (const Case& c : kCases) {
        SCOPED_TRACE("nodata '" + c.noData + "'");
        std::vector<std::string> command = {"gdal_create", "-q", "-of", "GTiff", "-outsize", "9", "6",
                                            "-bands", "1", "-ot", "Byte", "-burn", "200"};
        if (!c.noData.empty()) {
            command.insert(command.end(), {"-a_nodata", c.noData});
        }
        command.push_back(file("grey.tif").string());
        const auto made = veltrask::testing::runProgram(command, dir());
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const auto outcome = run({"rotate", "--angle=45", file("grey.tif").string(), file("out.png").string()});
        ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
        const GdalProbe probe = probeWithGdal(file("out.png"), dir(), true);
        ASSERT_EQ(probe.error, "");
        ASSERT_FALSE(probe.values.empty());
        // After a 45-degree turn, the result's top-left and bottom-right pixels lie outside the
        // turned picture, so both hold the corner byte.
        EXPECT_EQ(probe.values.front(), c.corner);
        EXPECT_EQ(probe.values.back(), c.corner);
    }
}

} // namespace
} // namespace veltrask::images
