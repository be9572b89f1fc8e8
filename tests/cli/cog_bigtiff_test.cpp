// SPDX-License-Identifier: MIT
// veltrask-cli convert --cog of a map whose file passes 4 GiB: a BigTIFF Cloud Optimized GeoTIFF, read back by GDAL.
// A long test (minutes, about 15 GB of disk), built only with -DVELTRASK_LONG_TESTS=ON.
#include "tests/cli/cli_fixture.h"
#include "tests/cog_probe.h"
#include "tests/gdal_probe.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <map>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace veltrask::images {
namespace {

namespace fs = std::filesystem;

using Outcome = veltrask::testing::ProgramRun;
using veltrask::testing::runProgram;

// 38000 x 38000 pixels of 24 bits that no compression shrinks: 4.3 GB of picture, 5.8 GB of file
// with the overviews.
constexpr std::uint32_t kSide = 38000;

/// The noise at byte `index` of row `row`: the same for the writer and the check.
std::uint8_t noiseAt(std::uint32_t row, std::uint32_t index)
{
    std::uint64_t state = (std::uint64_t{row} << 32 | index) * 0x9E3779B97F4A7C15ull;
    state ^= state >> 29;
    state *= 0xBF58476D1CE4E5B9ull;
    return static_cast<std::uint8_t>(state >> 56);
}

/// The noise as an uncompressed BigTIFF of strips, with libtiff: quick to write, and nothing of
/// ours takes part in making it.
void writeNoise(const fs::path& path)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w8");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kSide);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kSide);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<std::uint8_t> row(std::size_t{kSide} * 3);
    for (std::uint32_t y = 0; y < kSide; ++y) {
        for (std::uint32_t i = 0; i < row.size(); ++i) {
            row[i] = noiseAt(y, i);
        }
        ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), y, 0), 1);
    }
    TIFFClose(tiff);
}

class CliCogBigTiff : public veltrask::testing::CliFixture {};

TEST_F(CliCogBigTiff, AMapPastFourGibibytesBecomesABigTiffCogThatGdalReadsToItsLastTile)
{
    writeNoise(file("noise.tif"));
    const Outcome converted = run({"convert", "--cog", file("noise.tif").string(), file("cog.tif").string()});
    ASSERT_EQ(converted.exitCode, 0) << converted.err;
    fs::remove(file("noise.tif"));
    EXPECT_GT(fs::file_size(file("cog.tif")), std::uintmax_t{5} << 30);

    const std::map<std::string, std::string> checked =
        veltrask::testing::probeCog(file("cog.tif"), dir(), veltrask::testing::CogProbe::StructureOnly);
    EXPECT_EQ(checked.at("errors"), "");
    EXPECT_EQ(checked.at("warnings"), "");
    EXPECT_EQ(checked.at("overviews"), "7");

    // The picture's last tiles come last in the file, well past 4 GiB: a window of them.
    const std::uint32_t left = kSide - 700;
    const std::uint32_t top = kSide - 300;
    const Outcome window = runProgram({"gdal_translate", "-q", "-srcwin", std::to_string(left), std::to_string(top), "700",
                                       "300", file("cog.tif").string(), file("window.tif").string()},
                                      dir());
    ASSERT_EQ(window.exitCode, 0) << window.err;
    const veltrask::testing::GdalProbe probe = veltrask::testing::probeWithGdal(file("window.tif"), dir(), true);
    ASSERT_EQ(probe.error, "");
    std::vector<std::uint8_t> want;
    for (std::uint32_t band = 0; band < 3; ++band) {
        for (std::uint32_t y = top; y < kSide; ++y) {
            for (std::uint32_t x = left; x < kSide; ++x) {
                want.push_back(noiseAt(y, 3 * x + band));
            }
        }
    }
    EXPECT_TRUE(probe.values == want);
    const veltrask::testing::GdalProbe whole = veltrask::testing::probeWithGdal(file("cog.tif"), dir());
    EXPECT_EQ(whole["layout"], "bigtiff");
}

} // namespace
} // namespace veltrask::images
