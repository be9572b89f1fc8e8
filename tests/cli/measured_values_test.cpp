// SPDX-License-Identifier: MIT
// Elevation models and other single bands of measured values through veltrask-cli, read back with GDAL.
#include "images/bitmap.h"
#include "images/rotate/rotate.h"
#include "tests/cli/cli_fixture.h"
#include "tests/gdal_probe.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace veltrask::images {
namespace {

namespace fs = std::filesystem;

using veltrask::testing::GdalProbe;
using veltrask::testing::probeWithGdal;

constexpr std::int32_t kWidth = 37;
constexpr std::int32_t kHeight = 26;

/// A height at each pixel: every value distinct from its neighbours, negative ones for signed
/// samples, and never the fill that the turn gives measured values without a nodata value (255
/// for 16-bit samples, a NaN for floats), so that a corner cannot pass for a copied pixel.
double heightAt(SampleFormat format, std::int32_t x, std::int32_t y)
{
    const int step = 7 * x + 311 * y;
    switch (format) {
    case SampleFormat::UInt16: return 1000 + step;
    case SampleFormat::Int16: return -4000 + step;
    case SampleFormat::Float32: return -12.25 + 0.5 * step;
    case SampleFormat::Colour: break;
    }
    return 0;
}

/// The model as a bitmap of its own samples, holding `noData` at two inner pixels.
TBitmap heightModel(SampleFormat format, double noData)
{
    TBitmap bitmap = TBitmap::CreateDib(kWidth, kHeight, sampleBits(format));
    bitmap.SetSamples(format);
    bitmap.SetNoData(noData);
    for (std::int32_t y = 0; y < kHeight; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (std::int32_t x = 0; x < kWidth; ++x) {
            const bool hole = (x == 5 && y == 4) || (x == 20 && y == 13);
            const double value = hole ? noData : heightAt(format, x, y);
            if (format == SampleFormat::Float32) {
                const auto sample = static_cast<float>(value);
                std::memcpy(row + 4 * x, &sample, 4);
            } else if (format == SampleFormat::Int16) {
                const auto sample = static_cast<std::int16_t>(value);
                std::memcpy(row + 2 * x, &sample, 2);
            } else {
                const auto sample = static_cast<std::uint16_t>(value);
                std::memcpy(row + 2 * x, &sample, 2);
            }
        }
    }
    return bitmap;
}

/// Writes the model as a one-band TIFF with libtiff: strips of three rows, no compression,
/// GDAL's nodata tag holding `noDataText` (none when empty).
void writeModelTiff(const fs::path& path, const TBitmap& model, const std::string& noDataText)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    const int bits = model.BitsPerPixel();
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(model.Width()));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(model.Height()));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT,
                 model.Samples() == SampleFormat::Float32 ? SAMPLEFORMAT_IEEEFP
                 : model.Samples() == SampleFormat::Int16 ? SAMPLEFORMAT_INT
                                                          : SAMPLEFORMAT_UINT);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 3);
    if (!noDataText.empty()) {
        // Debian's libtiff names GDAL's tag but does not know how to write it until told.
        static const TIFFFieldInfo kNoDataField[] = {
            {TIFFTAG_GDAL_NODATA, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALNoDataValue")}};
        TIFFMergeFieldInfo(tiff, kNoDataField, 1);
        ASSERT_EQ(TIFFSetField(tiff, TIFFTAG_GDAL_NODATA, noDataText.c_str()), 1);
    }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(model.Width()) * static_cast<std::size_t>(bits / 8));
    for (std::int32_t y = 0; y < model.Height(); ++y) {
        std::memcpy(row.data(), model.ScanLine(y), row.size());
        ASSERT_GE(TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0), 0);
    }
    TIFFClose(tiff);
}

/// What the turn must give: the reference turn of the model, each pixel it fills with the class
/// fill (found by comparing with the same turn of a model that has no such value) being nodata.
std::vector<std::uint8_t> wantedTurn(const TBitmap& model, double angleDegrees)
{
    TBitmap source = model;
    TBitmap turned;
    TPoint centre;
    rotateBitmapReference(source, turned, {model.Width() / 2, model.Height() / 2},
                          rotationRadiansFromDegrees(angleDegrees), centre);
    const std::size_t bytes = static_cast<std::size_t>(model.BitsPerPixel() / 8);
    std::array<std::uint8_t, 8> classFill{};
    std::memcpy(classFill.data(), turned.ScanLine(0), bytes); // a corner of every turn by 30 degrees
    const auto noData = noDataPixel(model);
    std::vector<std::uint8_t> values;
    for (std::int32_t y = 0; y < turned.Height(); ++y) {
        const std::uint8_t* row = turned.ScanLine(y);
        for (std::int32_t x = 0; x < turned.Width(); ++x) {
            const std::uint8_t* pixel = row + static_cast<std::size_t>(x) * bytes;
            const bool corner = std::memcmp(pixel, classFill.data(), bytes) == 0;
            values.insert(values.end(), corner ? noData->data() : pixel, (corner ? noData->data() : pixel) + bytes);
        }
    }
    return values;
}

std::string gdalType(SampleFormat format)
{
    return sampleFormatName(format);
}

class MeasuredValuesTest : public veltrask::testing::CliFixture {
protected:
    /// Makes a variant of `source` with gdal_translate (tiled, compressed, with a predictor, in
    /// the other byte order, placed on the earth).
    fs::path translated(const fs::path& source, const std::string& name, std::vector<std::string> options) const
    {
        std::vector<std::string> command = {"gdal_translate", "-q", "-a_srs", "EPSG:32633",
                                            "-a_ullr", "500000", "5000260", "500370", "5000000"};
        command.insert(command.end(), options.begin(), options.end());
        command.push_back(source.string());
        command.push_back(file(name).string());
        const veltrask::testing::ProgramRun made = veltrask::testing::runProgram(command, dir());
        EXPECT_EQ(made.exitCode, 0) << made.err;
        return file(name);
    }
};

TEST_F(MeasuredValuesTest, UnsignedHeightsTurnExactlyIntoSixteenBitPngWithNodataCorners)
{
    const TBitmap model = heightModel(SampleFormat::UInt16, 0);
    writeModelTiff(file("dem.tif"), model, "0");
    struct Case {
        std::string name;
        fs::path source;
    };
    const Case kCases[] = {
        {"strips, uncompressed, written by libtiff", file("dem.tif")},
        {"16 x 16 tiles, Deflate, horizontal predictor, big-endian, by gdal_translate",
         translated(file("dem.tif"), "tiled.tif",
                    {"-co", "TILED=YES", "-co", "BLOCKXSIZE=16", "-co", "BLOCKYSIZE=16", "-co", "COMPRESS=DEFLATE",
                     "-co", "PREDICTOR=2", "-co", "ENDIANNESS=BIG"})},
    };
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
        for (std::size_t i = 0; i < want.size(); i += 2) {
            std::uint16_t have = 0;
            std::uint16_t wanted = 0;
            std::memcpy(&have, &probe.values[i], 2);
            std::memcpy(&wanted, &want[i], 2);
            ASSERT_EQ(have, wanted) << "have " << have << ", want " << wanted << " at pixel " << i / 2;
        }
    }
}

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
        SCOPED_TRACE(gdalType(c.format) + " " + c.noDataText);
        const double noData = std::stod(c.noDataText);
        writeModelTiff(file("dem.tif"), heightModel(c.format, noData), c.noDataText);
        const auto outcome = run({"info", file("dem.tif").string()});
        ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
        EXPECT_NE(outcome.out.find(c.want), std::string::npos) << outcome.out;
        // The shortest text that reads back to the same number.
        std::array<char, 64> digits{};
        const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), noData);
        EXPECT_NE(outcome.out.find("  nodata: " + std::string(digits.data(), written.ptr) + "\n"), std::string::npos)
            << outcome.out;
    }
}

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
        {SampleFormat::UInt16, "rotate", "out.bmp", "unsigned 16-bit values can be saved only as PNG (.png) or TIFF (.tif, .tiff)"},
        {SampleFormat::UInt16, "convert", "out.jpeg", "unsigned 16-bit values can be saved only as PNG (.png) or TIFF (.tif, .tiff)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(gdalType(c.format) + " " + c.command + " " + c.output);
        writeModelTiff(file("dem.tif"), heightModel(c.format, -1), "-1");
        std::vector<std::string> arguments = {c.command, file("dem.tif").string(), file(c.output).string()};
        if (c.command == "rotate") {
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
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.holds);
        std::vector<std::string> command = {"gdal_create", "-q", "-of", "GTiff", "-outsize", "6", "4"};
        command.insert(command.end(), c.create.begin(), c.create.end());
        command.push_back(file("raster.tif").string());
        const auto made = veltrask::testing::runProgram(command, dir());
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const auto info = run({"info", file("raster.tif").string()});
        EXPECT_EQ(info.exitCode, 1);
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
        std::uint8_t corner;
    };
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
        EXPECT_EQ(probe.values.front(), c.corner);
        EXPECT_EQ(probe.values.back(), c.corner);
    }
}

} // namespace
} // namespace veltrask::images
