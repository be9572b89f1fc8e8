// SPDX-License-Identifier: MIT
// The parts of the lossless JPEG turn: which angles are quarter turns, the marker segments a
// result carries, and the streams the turn leaves to the ordinary job.
#include "images/codecs/exif.h"
#include "images/codecs/jpeg.h"
#include "images/codecs/jpeg_transform.h"
#include "images/map/lossless_jpeg.h"
#include "tests/metadata_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace veltrask::images {
namespace {

TEST(QuarterTurnsOf, TakesWholeMultiplesOf90DegreesOnly)
{
    struct Case {
        std::string_view name;
        long double degrees;
        std::optional<int> want;
    };
    const Case kCases[] = {
        {"no turn", 0, 0},
        {"no turn, negative zero", -0.0L, 0},
        {"clockwise", 90, 1},
        {"half", 180, 2},
        {"three quarters", 270, 3},
        {"back", -90, 3},
        {"back by a half", -180, 2},
        {"whole", 360, 0},
        {"five quarters", 450, 1},
        {"many turns and a quarter", 999990, 3},
        {"past a million degrees", 1000080, std::nullopt},
        {"a hair past", 90.000000001L, std::nullopt},
        {"half a degree past", 90.5, std::nullopt},
        {"deskew", 0.37L, std::nullopt},
        {"not a number", std::numeric_limits<long double>::quiet_NaN(), std::nullopt},
        {"infinite", std::numeric_limits<long double>::infinity(), std::nullopt},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(quarterTurnsOf(c.degrees), c.want) << c.name;
    }
}

/// A tiny grey JPEG from the project's writer.
std::vector<std::uint8_t> smallJpeg(std::int32_t width, std::int32_t height)
{
    TBitmap bitmap = TBitmap::CreateDib(width, height, 24);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width * 3; ++x) {
            bitmap.ScanLine(y)[x] = static_cast<std::uint8_t>(x * 5 + y * 3);
        }
    }
    return encodeJpeg(bitmap);
}

TEST(JpegMarkers, AreReplacedRightAfterTheStartAndEverythingElseStays)
{
    const std::vector<std::uint8_t> jpeg = smallJpeg(16, 16);
    const std::vector<JpegMarker> written = jpegMarkers(jpeg);
    ASSERT_EQ(written.size(), 1u) << "the writer's JFIF";
    EXPECT_EQ(written[0].code, 0xE0);

    const std::vector<JpegMarker> markers = {{.code = 0xFE, .data = {'m', 'a', 'p'}},
                                             {.code = 0xE1, .data = {'E', 'x', 'i', 'f', 0, 0}},
                                             {.code = 0xE2, .data = {}}};
    const std::vector<std::uint8_t> replaced = withJpegMarkers(jpeg, markers);
    EXPECT_EQ(jpegMarkers(replaced), markers);
    // The JFIF segment (18 bytes with its marker) gave way to the three (7, 10 and 4 bytes).
    ASSERT_EQ(replaced.size(), jpeg.size() - 18 + 7 + 10 + 4);
    EXPECT_TRUE(std::equal(jpeg.begin() + 20, jpeg.end(), replaced.begin() + 2 + 7 + 10 + 4));
    EXPECT_EQ(decodeJpeg(replaced).Width(), 16);
    EXPECT_EQ(withJpegMarkers(replaced, written), jpeg) << "and back";

    // What is not a JPEG stream is left as it is.
    const std::vector<std::uint8_t> other = {'G', 'I', 'F', '8'};
    EXPECT_EQ(withJpegMarkers(other, markers), other);
    EXPECT_TRUE(jpegMarkers(other).empty());
}

TEST(TurnJpegLosslessly, LeavesImperfectSizesAndDamageToTheOrdinaryJob)
{
    // 4:2:0 blocks are 16 x 16: the bottom edge of 24 rows is half a block, the right one of 32 columns whole.
    const std::vector<std::uint8_t> jpeg = smallJpeg(32, 24);
    EXPECT_FALSE(turnJpegLosslessly(jpeg, 1)) << "the bottom edge would become the left one";
    EXPECT_FALSE(turnJpegLosslessly(jpeg, 2));
    EXPECT_TRUE(turnJpegLosslessly(jpeg, 3)) << "the right edge becomes the top one";
    const std::optional<std::vector<std::uint8_t>> same = turnJpegLosslessly(jpeg, 0);
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, jpeg);

    const std::vector<std::uint8_t> half(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2));
    EXPECT_FALSE(turnJpegLosslessly(half, 0)) << "data that ends early";
    EXPECT_FALSE(turnJpegLosslessly(std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF}, 3));
    EXPECT_FALSE(turnJpegLosslessly(std::vector<std::uint8_t>{}, 0));
}

// The turn's Exif block gives the turned size and orientation 1; the other markers come as
// they were; an Exif block that cannot be rewritten leaves the file to the ordinary job.
TEST(TurnJpegLosslessly, BringsTheExifBlockIntoLineWithTheTurn)
{
    const std::vector<std::uint8_t> plain = smallJpeg(32, 16);
    std::vector<JpegMarker> markers = {{.code = 0xE1, .data = {'E', 'x', 'i', 'f', 0, 0}},
                                       {.code = 0xFE, .data = {'m', 'a', 'p'}}};
    const std::vector<std::uint8_t> exif = testing::cameraExif(false, 6, 32, 16);
    markers[0].data.insert(markers[0].data.end(), exif.begin(), exif.end());
    const std::vector<std::uint8_t> jpeg = withJpegMarkers(plain, markers);

    for (const int quarters : {0, 1}) {
        const std::optional<std::vector<std::uint8_t>> turned = turnJpegLosslessly(jpeg, quarters);
        ASSERT_TRUE(turned) << quarters;
        const std::vector<JpegMarker> got = jpegMarkers(*turned);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1], markers[1]);
        const std::span<const std::uint8_t> block = std::span<const std::uint8_t>(got[0].data).subspan(6);
        EXPECT_EQ(exifOrientation(block), 1) << quarters;
        const auto [width, height] = quarters == 1 ? std::pair{16u, 32u} : std::pair{32u, 16u};
        EXPECT_EQ(std::vector<std::uint8_t>(block.begin(), block.end()), exifForResult(exif, width, height)) << quarters;
    }

    markers[0].data.resize(20);
    EXPECT_FALSE(turnJpegLosslessly(withJpegMarkers(plain, markers), 1)) << "a damaged Exif block";
}

} // namespace
} // namespace veltrask::images
