// SPDX-License-Identifier: MIT
// Heights turned and converted into TIFF results by veltrask-cli, read back with GDAL: sample type, nodata and every value.
#include "images/bitmap.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/height_models.h"
#include "tests/gdal_probe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace veltrask::images {
namespace {

namespace fs = std::filesystem;

using MeasuredTiffOutputTest = veltrask::testing::CliFixture;

// One height model: how the source is written, and what GDAL must report for its converted and its
// turned TIFF.
struct Model {
    std::string_view name;
    SampleFormat format;
    std::optional<double> noData;
    std::string noDataText; ///< as the source's tag holds it; empty for none
    std::string gdalNoData; ///< as GDAL reports it for the result
    std::optional<double> turnedNoData; ///< what marks the corners of a turn
    std::string gdalTurnedNoData;       ///< as GDAL reports it for a turned result
};

// Sources without nodata get these corner values in the turned result: -32768 for Int16, 0 for
// UInt16 and NaN for Float32. -3.4028234663852886e+38 is the lowest finite float.
const Model kModels[] = {
    {"signed heights, nodata -9999", SampleFormat::Int16, -9999, "-9999", "-9999.0", -9999, "-9999.0"},
    {"signed heights without nodata: the lowest value marks the corners", SampleFormat::Int16, std::nullopt, "",
     "none", -32768, "-32768.0"},
    {"unsigned heights without nodata: 0 marks the corners", SampleFormat::UInt16, std::nullopt, "", "none", 0, "0.0"},
    {"float heights without nodata: NaN marks the corners", SampleFormat::Float32, std::nullopt, "", "none",
     std::numeric_limits<double>::quiet_NaN(), "nan"},
    {"unsigned heights, nodata 0", SampleFormat::UInt16, 0, "0", "0.0", 0, "0.0"},
    {"float heights, nodata NaN", SampleFormat::Float32, std::numeric_limits<double>::quiet_NaN(), "nan", "nan",
     std::numeric_limits<double>::quiet_NaN(), "nan"},
    {"float heights, the lowest float as nodata", SampleFormat::Float32, -3.4028234663852886e+38,
     "-3.4028234663852886e+38", "-3.4028234663852886e+38", -3.4028234663852886e+38,
     "-3.4028234663852886e+38"},
};

// For each model, a 30-degree turn into TIFF must keep the sample type and mark the corners with
// the expected nodata. Every value must equal what wantedTurn computes.
TEST_F(MeasuredTiffOutputTest, HeightsTurnExactlyWithTheirSampleTypeAndNodata)
{
    for (const Model& m : kModels) {
        SCOPED_TRACE(m.name);
        const TBitmap model = heightModel(m.format, m.noData);
        writeModelTiff(file("dem.tif"), model, m.noDataText);
        const auto outcome = run({"rotate", "--angle=30", file("dem.tif").string(), file("turned.tif").string()});
        ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
        const veltrask::testing::GdalProbe probe = veltrask::testing::probeWithGdal(file("turned.tif"), dir(), true);
        ASSERT_EQ(probe.error, "");
        EXPECT_EQ(probe["band1.type"], sampleFormatName(m.format));
        // Corners are never read as heights: a source without nodata gets a value no pixel holds.
        TBitmap marked = model;
        // The copy carries the nodata the CLI is expected to choose, so wantedTurn fills the
        // corners with that same value.
        marked.SetNoData(m.turnedNoData);
        ASSERT_TRUE(noDataPixel(marked));
        EXPECT_EQ(probe["band1.nodata"], m.gdalTurnedNoData);
        const std::vector<std::uint8_t> want = wantedTurn(marked, 30);
        ASSERT_EQ(probe.values.size(), want.size());
        const std::size_t bytes = static_cast<std::size_t>(sampleBits(m.format) / 8);
        // Pixels are compared as bytes with memcmp. A NaN then matches a NaN with the same bits,
        // whereas a floating-point comparison would never find them equal.
        for (std::size_t i = 0; i < want.size(); i += bytes) {
            ASSERT_EQ(std::memcmp(&probe.values[i], &want[i], bytes), 0) << "pixel " << i / bytes;
        }
    }
}

// Without a turn, the result must keep the source's own nodata and every row of samples unchanged.
TEST_F(MeasuredTiffOutputTest, ConvertedHeightsAreTheSourcesOwn)
{
    for (const Model& m : kModels) {
        SCOPED_TRACE(m.name);
        const TBitmap model = heightModel(m.format, m.noData);
        writeModelTiff(file("dem.tif"), model, m.noDataText);
        const auto outcome = run({"convert", file("dem.tif").string(), file("copy.tiff").string()});
        ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
        const veltrask::testing::GdalProbe probe = veltrask::testing::probeWithGdal(file("copy.tiff"), dir(), true);
        ASSERT_EQ(probe.error, "");
        EXPECT_EQ(probe["band1.type"], sampleFormatName(m.format));
        EXPECT_EQ(probe["band1.nodata"], m.gdalNoData);
        // A Float32 row of width w is 4w bytes. The size check confirms the probe's values are
        // packed rows, while the model's rows are read one at a time through ScanLine.
        const std::size_t rowBytes = static_cast<std::size_t>(model.Width() * sampleBits(m.format) / 8);
        ASSERT_EQ(probe.values.size(), rowBytes * static_cast<std::size_t>(model.Height()));
        for (std::int32_t y = 0; y < model.Height(); ++y) {
            ASSERT_EQ(std::memcmp(probe.values.data() + static_cast<std::size_t>(y) * rowBytes, model.ScanLine(y), rowBytes), 0)
                << "row " << y;
        }
    }
}

} // namespace
} // namespace veltrask::images
