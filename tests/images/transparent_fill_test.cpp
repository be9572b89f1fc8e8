// SPDX-License-Identifier: MIT
// Transparent corners in the map job: nodata for measured values, the transparent entry of a palette.
#include "images/map/map_file.h"
#include "images/map/transparent_fill.h"
#include "platform/core/errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrask::images {
namespace {

// A turn of 30 degrees leaves corners of the result that no source pixel covers, and these are
// what the fill has to mark.
constexpr long double kAngle = 30;

/// A bitmap of one band of measured values, `values` repeated over its pixels.
template <typename Sample>
TBitmap measured(SampleFormat format, const std::vector<Sample>& values, std::optional<double> noData)
{
    // The size is fixed at 19 x 13. The values cycle through the pixels row by row without
    // restarting at each row: with three values, row 1 begins at values[19 % 3], which is
    // values[1].
    TBitmap bitmap = TBitmap::CreateDib(19, 13, sampleBits(format));
    bitmap.SetSamples(format);
    bitmap.SetNoData(noData);
    std::size_t next = 0;
    for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
        for (std::int32_t x = 0; x < bitmap.Width(); ++x, ++next) {
            // The sample is copied byte for byte to offset sizeof(Sample) * x in the row, so the
            // write needs no alignment of the scan line.
            std::memcpy(bitmap.ScanLine(y) + sizeof(Sample) * static_cast<std::size_t>(x), &values[next % values.size()],
                        sizeof(Sample));
        }
    }
    return bitmap;
}

// Reads one sample back from the same layout that measured writes.
template <typename Sample>
Sample sampleAt(const TBitmap& bitmap, std::int32_t x, std::int32_t y)
{
    Sample value;
    std::memcpy(&value, bitmap.ScanLine(y) + sizeof(Sample) * static_cast<std::size_t>(x), sizeof value);
    return value;
}

// Each case states which nodata the fill must carry: the source's own value if it has one,
// otherwise NaN for floats, the lowest value for signed 16 bits, or 0 for unsigned 16 bits.
TEST(TransparentFill, MeasuredValuesGetTheirNodataOrOneNoPixelHolds)
{
    struct Case {
        std::string_view name;
        TBitmap source;
        std::string_view wantNoData; ///< as text, so that NaN compares
    };
    // None of the sources without nodata holds the value that would be picked for it. For example,
    // {-12, 0, 377} has no -32768 and {1, 65535} has no 0, so the turn may go ahead.
    Case kCases[] = {
        {"floats without nodata: NaN", measured<float>(SampleFormat::Float32, {-3.5f, 0.0f, 812.25f}, std::nullopt), "nan"},
        {"floats with nodata: that value", measured<float>(SampleFormat::Float32, {1.0f, 2.0f}, -9999.0), "-9999.000000"},
        {"signed heights without nodata: the lowest",
         measured<std::int16_t>(SampleFormat::Int16, {-12, 0, 377}, std::nullopt), "-32768.000000"},
        {"unsigned heights with nodata: that value", measured<std::uint16_t>(SampleFormat::UInt16, {0, 65535}, 7.0),
         "7.000000"},
        {"unsigned heights without nodata: 0", measured<std::uint16_t>(SampleFormat::UInt16, {1, 65535}, std::nullopt),
         "0.000000"},
    };
    for (Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The untouched source is kept so that the sample format, and the plain turn below, start
        // from the picture as it was given.
        const TBitmap original = c.source;
        // The trailing true is the only difference between this turn and the plain one below.
        const TurnedMap turned = turnMap(c.source, {}, kAngle, nullptr, true);
        const TBitmap& result = turned.bitmap;
        ASSERT_TRUE(result.NoData().has_value());
        // std::to_string prints six decimals, so -9999 becomes "-9999.000000" and NaN becomes
        // "nan".
        EXPECT_EQ(std::to_string(*result.NoData()), c.wantNoData);
        EXPECT_EQ(result.Samples(), original.Samples());
        // The corners are the nodata value; the centre pixel is the source's.
        TBitmap copy = original;
        // This turn uses only the default arguments and supplies the reference pixel for the
        // centre.
        const TBitmap plain = turnMap(copy, {}, kAngle).bitmap;
        const std::int32_t cy = result.Height() / 2;
        // This is the byte offset of the middle column: bytes per pixel times Width / 2.
        const auto at = static_cast<std::size_t>(result.BitsPerPixel() / 8) * static_cast<std::size_t>(result.Width() / 2);
        EXPECT_EQ(std::memcmp(result.ScanLine(cy) + at, plain.ScanLine(cy) + at, static_cast<std::size_t>(result.BitsPerPixel() / 8)), 0);
        if (original.Samples() == SampleFormat::Float32) {
            const float corner = sampleAt<float>(result, 0, 0);
            // NaN never equals itself, so the float corner is compared as text as well.
            EXPECT_EQ(std::to_string(corner), std::isnan(*result.NoData()) ? std::string("nan") : std::to_string(*result.NoData()));
        } else if (original.Samples() == SampleFormat::Int16) {
            // The 16-bit corner is promoted to double for the comparison, and -32768 or 0 is held
            // exactly.
            EXPECT_EQ(sampleAt<std::int16_t>(result, 0, 0), *result.NoData());
        } else {
            EXPECT_EQ(sampleAt<std::uint16_t>(result, 0, 0), *result.NoData());
        }
    }
}

// A source that already holds NaN, or holds -32768 in signed 16 bits, is refused with an error
// that names the value. The source is then left without a nodata value.
TEST(TransparentFill, MeasuredValuesThatUseTheMarkingValueAreRefused)
{
    struct Case {
        std::string_view name;
        TBitmap source;
        std::string_view message;
    };
    Case kCases[] = {
        {"floats holding NaN", measured<float>(SampleFormat::Float32, {1.0f, std::nanf("")}, std::nullopt), "already use NaN"},
        {"signed heights holding -32768", measured<std::int16_t>(SampleFormat::Int16, {5, -32768}, std::nullopt),
         "already use -32768"},
    };
    for (Case& c : kCases) {
        SCOPED_TRACE(c.name);
        try {
            turnMap(c.source, {}, kAngle, nullptr, true);
            // Reaching this point means turnMap returned instead of throwing.
            ADD_FAILURE() << "no error";
        } catch (const EInvalidGraphicOperation& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
        EXPECT_FALSE(c.source.NoData().has_value());
    }
}

// The mark {3, 2, 1} matches entry 1 ({1, 2, 3, 0}), as the expected corner index shows. The
// palette therefore keeps its three entries and gains no new one.
TEST(TransparentFill, APaletteWhoseMarkNamesAnEntryKeepsIt)
{
    TBitmap source = TBitmap::CreateDib(9, 7, 8);
    source.SetPalette({{10, 20, 30, 0}, {1, 2, 3, 0}, {40, 50, 60, 0}});
    for (std::int32_t y = 0; y < source.Height(); ++y) {
        for (std::int32_t x = 0; x < source.Width(); ++x) {
            // The indices run 0, 1, 2 along the diagonals, so every entry is used in the picture.
            source.ScanLine(y)[x] = static_cast<std::uint8_t>((x + y) % 3);
        }
    }
    source.SetTransparentColor({3, 2, 1});
    const TBitmap result = turnMap(source, {}, kAngle, nullptr, true).bitmap;
    EXPECT_EQ(result.Palette().size(), 3u);
    // Pixel (0, 0) lies outside the turned source, so it holds the transparent index.
    EXPECT_EQ(result.ScanLine(0)[0], 1);
    EXPECT_EQ(result.TransparentColor(), (ColorRgb{3, 2, 1}));
}

} // namespace
} // namespace veltrask::images
