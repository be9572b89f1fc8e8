// SPDX-License-Identifier: MIT
// The bitmap: format by storage, resizing, in-place conversion, row access, limits, 24-bit conversion.
#include "images/bitmap.h"
#include "images/rotate/rotate.h"
#include "platform/core/errors.h"

#include "bitmap_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <latch>
#include <limits>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace veltrask::images {
namespace {

using testing::patternedBitmap;
using testing::ScopedImageLimit;

// Each case builds a 3 by 2 bitmap from a bit count and optional masks and checks the format it
// reports. A 16-bit bitmap with no masks counts as 15-bit, and only the 5-6-5 masks make it
// 16-bit. Every mask pattern other than the plain one turns the format custom.
TEST(Bitmap, FormatFollowsStorage)
{
    struct Case {
        std::string_view name;
        int bitsPerPixel;
        BitFields masks;
        PixelFormat want;
    };
    const Case kCases[] = {
        {"1 bit", 1, {}, PixelFormat::pf1bit},
        {"2 bits is custom", 2, {}, PixelFormat::pfCustom},
        {"4 bits", 4, {}, PixelFormat::pf4bit},
        {"8 bits", 8, {}, PixelFormat::pf8bit},
        {"16 bits plain is 15-bit", 16, {}, PixelFormat::pf15bit},
        {"16 bits with 555 masks is plain", 16, {0x7C00, 0x03E0, 0x001F}, PixelFormat::pf15bit},
        {"16 bits with green 0x07E0 is 16-bit", 16, {0xF800, 0x07E0, 0x001F}, PixelFormat::pf16bit},
        {"16 bits 4444 is custom", 16, {0x0F00, 0x00F0, 0x000F}, PixelFormat::pfCustom},
        {"12 bits is custom", 12, {}, PixelFormat::pfCustom},
        {"24 bits", 24, {}, PixelFormat::pf24bit},
        {"32 bits plain", 32, {}, PixelFormat::pf32bit},
        {"32 bits 888 masks is plain", 32, {0xFF0000, 0xFF00, 0xFF}, PixelFormat::pf32bit},
        {"32 bits 10-10-10 is custom", 32, {0x3FF00000, 0x000FFC00, 0x000003FF}, PixelFormat::pfCustom},
        {"48 bits is custom", 48, {}, PixelFormat::pfCustom},
    };
    for (const Case& c : kCases) {
        // Three pixels make an odd row length: 9 used bytes at 24 bits or 18 at 48 bits. The
        // stride check that follows holds only if rows are padded up to whole 4-byte units.
        const TBitmap bitmap = TBitmap::CreateDib(3, 2, c.bitsPerPixel, c.masks);
        EXPECT_EQ(bitmap.GetPixelFormat(), c.want)
            << c.name << ": have " << pixelFormatName(bitmap.GetPixelFormat()) << ", want " << pixelFormatName(c.want);
        EXPECT_EQ(bitmap.StrideBytes() % 4, 0u) << c.name;
    }
}

// Resizing one side at a time must keep the pixels where old and new sizes overlap, along with the
// format and the colour table. Pixels that are new read as zero.
TEST(Bitmap, ResizingKeepsFormatPaletteAndOverlap)
{
    TBitmap bitmap = TBitmap::CreateDib(3, 2, 8);
    bitmap.SetPalette({{1, 2, 3, 0}, {4, 5, 6, 0}});
    bitmap.ScanLine(0)[2] = 7;
    bitmap.ScanLine(1)[0] = 9;
    // Widening to 5 columns and then cutting to 1 row keeps row 0, whose column 2 is 7. It drops
    // row 1 and the 9 written there.
    bitmap.SetWidth(5);
    bitmap.SetHeight(1);
    EXPECT_EQ(bitmap.GetPixelFormat(), PixelFormat::pf8bit);
    ASSERT_EQ(bitmap.Palette().size(), 2u);
    EXPECT_EQ(bitmap.ScanLine(0)[2], 7);
    EXPECT_EQ(bitmap.ScanLine(0)[4], 0);
    // A 0 by 0 bitmap is empty but still reports 8 bits and keeps its two table entries.
    bitmap.SetWidth(0);
    bitmap.SetHeight(0);
    EXPECT_TRUE(bitmap.Empty());
    EXPECT_EQ(bitmap.GetPixelFormat(), PixelFormat::pf8bit);
    EXPECT_EQ(bitmap.Palette().size(), 2u);
}

// Packed indices are read most significant bits first. For 2 bits, 0b1101'1000 splits into 11, 01,
// 10 and 00, giving 3, 1, 2 and 0, and the next byte's top pair 11 gives 3. For 4 bits, 0xA3 gives
// 10 and 3, and 0xF0 gives 15 and 0.
TEST(Bitmap, PackedIndicesBecomeBytesKeepingTheTable)
{
    struct Case {
        std::string_view name;
        int bitsPerPixel;
        std::uint8_t packed[2];
        std::uint8_t want[5];
    };
    const Case kCases[] = {
        {"1 bit", 1, {0b1011'0000, 0}, {1, 0, 1, 1, 0}},
        {"2 bits", 2, {0b1101'1000, 0b1100'0000}, {3, 1, 2, 0, 3}},
        {"4 bits", 4, {0xA3, 0xF0}, {10, 3, 15, 0, 0}},
    };
    for (const Case& c : kCases) {
        TBitmap bitmap = TBitmap::CreateDib(5, 1, c.bitsPerPixel);
        // The table holds only two entries while indices reach 15. The conversion must still leave
        // it at two entries and keep the transparent colour.
        bitmap.SetPalette({{10, 20, 30, 0}, {40, 50, 60, 0}});
        bitmap.SetTransparentColor({1, 2, 3});
        bitmap.ScanLine(0)[0] = c.packed[0];
        bitmap.ScanLine(0)[1] = c.packed[1];
        bitmap.SetPixelFormat(PixelFormat::pf8bit);
        ASSERT_EQ(bitmap.GetPixelFormat(), PixelFormat::pf8bit) << c.name;
        for (int x = 0; x < 5; ++x) {
            // At 4 bits the fifth pixel falls in a third byte the case never writes, so its 0
            // comes from the storage CreateDib gives.
            EXPECT_EQ(bitmap.ScanLine(0)[x], c.want[x]) << c.name << " pixel " << x;
        }
        EXPECT_EQ(bitmap.Palette().size(), 2u) << c.name;
        EXPECT_TRUE(bitmap.Transparent()) << c.name;
    }
}

// Narrowing 24 bits to 8, 4 or custom is refused with EInvalidGraphicOperation and the message
// "Invalid pixel format". The format and the byte 42 stay as they were.
TEST(Bitmap, UnsupportedConversionIsRefusedUnchanged)
{
    TBitmap bitmap = TBitmap::CreateDib(2, 2, 24);
    bitmap.ScanLine(0)[0] = 42;
    EXPECT_THROW(bitmap.SetPixelFormat(PixelFormat::pf8bit), EInvalidGraphicOperation);
    EXPECT_THROW(bitmap.SetPixelFormat(PixelFormat::pfCustom), EInvalidGraphicOperation);
    EXPECT_EQ(bitmap.GetPixelFormat(), PixelFormat::pf24bit);
    EXPECT_EQ(bitmap.ScanLine(0)[0], 42);
    try {
        bitmap.SetPixelFormat(PixelFormat::pf4bit);
        FAIL() << "no error";
    } catch (const EInvalidGraphicOperation& error) {
        EXPECT_STREQ(error.what(), "Invalid pixel format");
    }
}

TEST(Bitmap, ScanLineOutsideTheRowsIsAnError)
{
    TBitmap bitmap = TBitmap::CreateDib(4, 3, 8);
    // Row 1 starts exactly one stride after row 0, so row pointers go forward in memory as the row
    // number grows.
    EXPECT_EQ(bitmap.ScanLine(1) - bitmap.ScanLine(0), static_cast<std::ptrdiff_t>(bitmap.StrideBytes()));
    // For a 3-row bitmap, -1 and 3 are the first indices outside on each side.
    for (const int row : {-1, 3}) {
        try {
            bitmap.ScanLine(row);
            FAIL() << "row " << row << ": no error";
        } catch (const EInvalidGraphicOperation& error) {
            EXPECT_STREQ(error.what(), "Scan line index out of range");
        }
    }
}

// Oversized requests must fail with EOutOfResources before any storage is taken. A negative size
// is a different error.
TEST(Bitmap, SizesPastTheLimitFailBeforeAllocating)
{
    struct Case {
        std::string_view name;
        std::int32_t width;
        std::int32_t height;
        int bitsPerPixel;
    };
    // Under the 2 GiB limit, 0x7FFFFFFF squared at 4 bytes comes close to 2^64 bytes. The result
    // must be reported without wrapping. One 64-bit row of 0x7FFFFFFF pixels is about 16 GiB, and
    // 32768 * 32768 * 3 bytes is 3 GiB.
    const Case kCases[] = {
        {"widest and tallest at 32 bits overflows no arithmetic", 0x7FFFFFFF, 0x7FFFFFFF, 32},
        {"one row past the limit", 0x7FFFFFFF, 1, 64},
        {"3 GiB square at 24 bits", 32768, 32768, 24},
    };
    {
        // std::uint64_t{2} << 30 is 2 GiB. The limit is restored when the block ends.
        const ScopedImageLimit limit(std::uint64_t{2} << 30);
        for (const Case& c : kCases) {
            EXPECT_THROW(TBitmap::CreateDib(c.width, c.height, c.bitsPerPixel), EOutOfResources) << c.name;
        }
        TBitmap small = TBitmap::CreateDib(4, 4, 8);
        // A failed SetSize leaves the bitmap at its old size, so its width is still 4.
        EXPECT_THROW(small.SetSize(0x7FFFFFFF, 0x7FFFFFFF), EOutOfResources);
        EXPECT_EQ(small.Width(), 4);
    }
    // The default takes a real 40000 x 30000 map scan at 24 bits.
    EXPECT_NO_THROW(checkedImageBytes(40000, 30000, 24));
    EXPECT_THROW(TBitmap::CreateDib(-1, 5, 8), EInvalidGraphicOperation);
}

// Pixel bytes are little-endian, and the output is blue, green, red. The expected levels match
// scaling each field to 255 with rounding. Green 16 of 31 gives 131.6, so 132, and blue 1 of 31
// gives 8.2, so 8.
TEST(Bitmap, ToRgb24WidensEveryStorage)
{
    struct Case {
        std::string_view name;
        int bitsPerPixel;
        BitFields masks;
        std::vector<std::uint8_t> pixel; // bytes of pixel 0
        std::uint8_t want[3];            // blue, green, red
    };
    const Case kCases[] = {
        {"555 white", 16, {}, {0xFF, 0x7F}, {255, 255, 255}},
        {"555 pure red", 16, {}, {0x00, 0x7C}, {0, 0, 255}},
        {"555 mid green 16 of 31", 16, {}, {0x00, 0x02}, {0, 132, 0}},
        {"565 pure green", 16, {0xF800, 0x07E0, 0x001F}, {0xE0, 0x07}, {0, 255, 0}},
        {"565 blue 1 of 31", 16, {0xF800, 0x07E0, 0x001F}, {0x01, 0x00}, {8, 0, 0}},
        {"24 copied", 24, {}, {1, 2, 3}, {1, 2, 3}},
        {"32 drops the fourth byte", 32, {}, {1, 2, 3, 99}, {1, 2, 3}},
        {"32 10-10-10 keeps the top bits", 32, {0x3FF00000, 0x000FFC00, 0x000003FF}, {0xFF, 0x03, 0x00, 0x00}, {255, 0, 0}},
        {"48 rounds each 16-bit sample to the nearest 8-bit level, not its high byte", 48, {},
         {0x11, 0xAA, 0x22, 0xBB, 0x33, 0xCC}, {0xA9, 0xBA, 0xCB}},
    };
    for (const Case& c : kCases) {
        TBitmap bitmap = TBitmap::CreateDib(1, 1, c.bitsPerPixel, c.masks);
        std::copy(c.pixel.begin(), c.pixel.end(), bitmap.ScanLine(0));
        const TBitmap wide = toRgb24(bitmap);
        ASSERT_EQ(wide.GetPixelFormat(), PixelFormat::pf24bit) << c.name;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(wide.ScanLine(0)[i], c.want[i]) << c.name << " byte " << i << ": have " << int{wide.ScanLine(0)[i]}
                                                      << ", want " << int{c.want[i]};
        }
    }
    // The 4-bit row holds indices 1, 0 and 5. Entry bytes are copied in order, and the
    // out-of-table index 5 gives 0, 0, 0.
    TBitmap indexed = TBitmap::CreateDib(3, 1, 4);
    indexed.SetPalette({{1, 2, 3, 0}, {4, 5, 6, 0}});
    indexed.ScanLine(0)[0] = 0x10;
    indexed.ScanLine(0)[1] = 0x50; // index 5 lies past the table: black
    const TBitmap fromPalette = toRgb24(indexed);
    const std::uint8_t want[9] = {4, 5, 6, 1, 2, 3, 0, 0, 0};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(fromPalette.ScanLine(0)[i], want[i]) << "palette byte " << i;
    }
}

/// A one-row bitmap of measured values.
template <typename Value>
TBitmap valuesRow(SampleFormat format, std::vector<Value> values, std::optional<double> noData)
{
    // The row is as wide as the value count. sizeof(Value) must match sampleBits(format) / 8, or
    // the memcpy would not fill exactly one row.
    TBitmap bitmap = TBitmap::CreateDib(static_cast<std::int32_t>(values.size()), 1, sampleBits(format));
    bitmap.SetSamples(format);
    bitmap.SetNoData(noData);
    std::memcpy(bitmap.ScanLine(0), values.data(), values.size() * sizeof(Value));
    return bitmap;
}

// Grey is (v - lowest) / (highest - lowest) * 255, rounded. For -100 to 300, 0 gives 63.75, so 64,
// and 100 gives 127.5, so 128. Values outside the range clamp: -infinity goes to 0 and +infinity
// to 255. Nodata, NaN and infinities stay out of the range, and nodata and NaN come out black.
TEST(Bitmap, MeasuredValuesBecomeGreyStretchedBetweenTheirLowestAndHighestValue)
{
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    struct Case {
        std::string_view name;
        TBitmap bitmap;
        SampleRange range;
        std::vector<std::uint8_t> greys;
    };
    const Case kCases[] = {
        {"signed heights, nodata -9999 left out and black",
         valuesRow<std::int16_t>(SampleFormat::Int16, {-9999, -100, 0, 100, 300}, -9999), {-100, 300, true},
         {0, 0, 64, 128, 255}},
        {"unsigned heights: not 5-5-5 colours", valuesRow<std::uint16_t>(SampleFormat::UInt16, {0x7C00, 0x001F, 0x03E0}, {}),
         {0x1F, 0x7C00, true}, {255, 0, 8}},
        {"floats: NaN and infinities left out of the range, NaN black",
         valuesRow<float>(SampleFormat::Float32, {kNan, -kInfinity, 2.5f, 7.5f, kInfinity, 5.0f}, {}), {2.5, 7.5, true},
         {0, 0, 0, 255, 255, 128}},
        {"floats, the nodata a float holds", valuesRow<float>(SampleFormat::Float32, {-3.4028234663852886e+38f, 1, 3}, -3.4028234663852886e+38),
         {1, 3, true}, {0, 0, 255}},
        {"one value everywhere: mid grey", valuesRow<std::int16_t>(SampleFormat::Int16, {42, 42}, {}), {42, 42, true},
         {128, 128}},
        {"nothing but nodata: black, no range", valuesRow<std::uint16_t>(SampleFormat::UInt16, {9, 9}, 9), {}, {0, 0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The computed range must also report the case's third member as true. The case with only
        // nodata is the one that expects the default range.
        const SampleRange range = sampleRange(c.bitmap);
        EXPECT_EQ(range, c.range) << "have " << range.lowest << " to " << range.highest;
        const TBitmap grey = toRgb24(c.bitmap);
        // Band by band, as the writers and the skew finder read: the stretch of the whole.
        Rgb24Bands bands(c.bitmap, 1);
        ASSERT_EQ(bands.convert(0), 1);
        TBitmap converted = c.bitmap;
        converted.SetPixelFormat(PixelFormat::pf24bit);
        EXPECT_EQ(converted.Samples(), SampleFormat::Colour);
        for (std::size_t x = 0; x < c.greys.size(); ++x) {
            for (std::size_t i = 0; i < 3; ++i) {
                EXPECT_EQ(grey.ScanLine(0)[3 * x + i], c.greys[x]) << "pixel " << x;
                EXPECT_EQ(bands.converted().ScanLine(0)[3 * x + i], c.greys[x]) << "band, pixel " << x;
                EXPECT_EQ(converted.ScanLine(0)[3 * x + i], c.greys[x]) << "converted, pixel " << x;
            }
        }
    }
    // A part of a picture takes the range it is given, not its own.
    const TBitmap part = valuesRow<std::uint16_t>(SampleFormat::UInt16, {150, 200}, {});
    // 150 in the given range 100 to 200 is 127.5, so 128, and 200 is 255, even though the row's
    // own range is 150 to 200.
    const TBitmap grey = toRgb24(part, {100, 200, true});
    EXPECT_EQ(grey.ScanLine(0)[0], 128);
    EXPECT_EQ(grey.ScanLine(0)[3], 255);
}

// Dividing each colour byte by alpha / 255 turns 64 and 32 at alpha 128 into 127.5 and 63.75, so
// 128 and 64. Alpha 0 leaves black, and alpha 255 leaves the pixel unchanged. The source keeps its
// premultiplied bytes.
TEST(Bitmap, UnpremultipliedLeavesTheSourceAlone)
{
    TBitmap bitmap = TBitmap::CreateDib(3, 1, 32);
    const std::uint8_t pixels[12] = {64, 32, 0, 128, 10, 10, 10, 0, 255, 255, 255, 255};
    std::copy(std::begin(pixels), std::end(pixels), bitmap.ScanLine(0));
    bitmap.SetAlphaPremultiplied(true);
    const TBitmap plain = unpremultiplied(bitmap);
    EXPECT_FALSE(plain.AlphaPremultiplied());
    const std::uint8_t want[12] = {128, 64, 0, 128, 0, 0, 0, 0, 255, 255, 255, 255};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(plain.ScanLine(0)[i], want[i]) << "byte " << i;
        EXPECT_EQ(bitmap.ScanLine(0)[i], pixels[i]) << "source byte " << i;
    }
}

// Copy assignment carries the transparent colour, the core-header flag and the pixels. Writing to
// the source afterwards leaves the copy's 5 in place.
TEST(Bitmap, CopiesCarryTheMarks)
{
    TBitmap bitmap = TBitmap::CreateDib(2, 2, 8);
    bitmap.SetTransparentColor({9, 8, 7});
    bitmap.SetCoreHeader(true);
    bitmap.ScanLine(1)[1] = 5;
    TBitmap copy;
    copy = bitmap;
    bitmap.ScanLine(1)[1] = 6;
    EXPECT_TRUE(copy.Transparent());
    EXPECT_EQ(copy.TransparentColor(), (ColorRgb{9, 8, 7}));
    EXPECT_TRUE(copy.CoreHeader());
    EXPECT_EQ(copy.ScanLine(1)[1], 5);
}

std::vector<std::uint8_t> bytesOf(const TBitmap& bitmap)
{
    // ImageBytes counts every stored byte from Bits, row padding included, so comparisons also
    // cover padding.
    return {bitmap.Bits(), bitmap.Bits() + bitmap.ImageBytes()};
}

// A copy shares pixels until either side is written. Widening, narrowing, width changes and
// Reallocate all count as writes. After that neither side may share, the unwritten side keeps its
// bytes, and the written side shows the change.
TEST(Bitmap, AWrittenCopyNeverChangesTheOther)
{
    enum class Side { Copy, Original };
    struct Case {
        std::string_view name;
        std::int32_t width;
        int bitsPerPixel;
        Side written;
        std::function<void(TBitmap&)> write;
    };
    const Case kCases[] = {
        {"row of the copy, small bitmap", 9, 24, Side::Copy, [](TBitmap& b) { b.ScanLine(2)[3] ^= 0xFF; }},
        {"row of the original, small bitmap", 9, 24, Side::Original, [](TBitmap& b) { b.ScanLine(0)[0] ^= 0xFF; }},
        {"last byte of the copy, mapped storage", 1200, 24, Side::Copy,
         [](TBitmap& b) { b.Bits()[b.ImageBytes() - 1] ^= 0xFF; }},
        {"first byte of the original, mapped storage", 1200, 24, Side::Original, [](TBitmap& b) { b.Bits()[0] ^= 0xFF; }},
        {"copy widened to 24 bits", 1200, 8, Side::Copy, [](TBitmap& b) { b.SetPixelFormat(PixelFormat::pf24bit); }},
        {"copy of 4 bits widened to 8", 1200, 4, Side::Copy, [](TBitmap& b) { b.SetPixelFormat(PixelFormat::pf8bit); }},
        {"copy narrowed and written", 1200, 24, Side::Copy, [](TBitmap& b) {
             b.SetWidth(5);
             b.ScanLine(0)[0] ^= 0xFF;
         }},
        {"original reallocated and written", 1200, 24, Side::Original, [](TBitmap& b) {
             b.Reallocate(1200, 600, 24);
             b.Bits()[0] = 1;
         }},
    };
    for (const Case& c : kCases) {
        // At width 1200 and 24 bits a row is 3600 bytes, and 600 rows make 2,160,000 bytes. The
        // width-9 cases are the small storage of the case names.
        TBitmap original = patternedBitmap(c.width, 600, c.bitsPerPixel);
        const std::vector<std::uint8_t> before = bytesOf(original);
        TBitmap copy = original;
        EXPECT_TRUE(copy.SharesPixels() && original.SharesPixels())
            << c.name << ": have a copy with pixels of its own, want them shared until written";
        // Whichever side is written, the other must keep its bytes.
        TBitmap& written = c.written == Side::Copy ? copy : original;
        const TBitmap& kept = c.written == Side::Copy ? original : copy;
        c.write(written);
        EXPECT_FALSE(kept.SharesPixels()) << c.name << ": have pixels still shared after a write, want own pixels";
        EXPECT_EQ(bytesOf(kept), before) << c.name << ": have the unwritten side changed, want it as it was";
        EXPECT_NE(bytesOf(written), before) << c.name << ": have the write lost, want it in the written side";
    }
}

// All copies start out sharing the original's pixels.
TEST(Bitmap, CopiesOnOtherThreadsWriteIndependently)
{
    // Every thread gets a copy of one picture and writes its own mark into every row of it,
    // while the main thread writes into the original: each must end with exactly its own.
    constexpr int kThreads = 4;
    TBitmap original = patternedBitmap(1500, 400, 24);
    const std::vector<std::uint8_t> before = bytesOf(original);
    std::vector<TBitmap> copies(kThreads, original);
    std::vector<bool> keptOriginal(kThreads, false);
    // The count is kThreads + 1, so no thread writes until the main thread has arrived too, and
    // all writes overlap.
    std::latch start(kThreads + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            TBitmap& mine = copies[static_cast<std::size_t>(t)];
            start.arrive_and_wait();
            // Each thread first checks that its copy still equals the original as copied. The main
            // thread's 0xEE writes to byte 1 must not show here.
            keptOriginal[static_cast<std::size_t>(t)] = bytesOf(mine) == before;
            for (std::int32_t y = 0; y < mine.Height(); ++y) {
                mine.ScanLine(y)[0] = static_cast<std::uint8_t>(t + 1);
            }
        });
    }
    start.arrive_and_wait();
    for (std::int32_t y = 0; y < original.Height(); ++y) {
        original.ScanLine(y)[1] = 0xEE;
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        const TBitmap& mine = copies[static_cast<std::size_t>(t)];
        EXPECT_TRUE(keptOriginal[static_cast<std::size_t>(t)])
            << "thread " << t << ": have the original's write in its copy before its own, want the picture as copied";
        std::vector<std::uint8_t> want = before;
        for (std::int32_t y = 0; y < mine.Height(); ++y) {
            // Each row's byte 0 is at y * stride, where this thread wrote t + 1. Every other byte
            // must equal the original as copied.
            want[static_cast<std::size_t>(y) * mine.StrideBytes()] = static_cast<std::uint8_t>(t + 1);
        }
        EXPECT_EQ(bytesOf(mine), want) << "thread " << t << ": have another side's write, want only its own";
    }
    for (std::int32_t y = 0; y < original.Height(); ++y) {
        // Byte 0 of the original must keep its patterned value, and byte 1 must carry the 0xEE
        // only the main thread wrote.
        EXPECT_EQ(original.ScanLine(y)[0], before[static_cast<std::size_t>(y) * original.StrideBytes()])
            << "row " << y << ": have a thread's write in the original";
        EXPECT_EQ(original.ScanLine(y)[1], 0xEE) << "row " << y;
    }
}

// Rotating a shared copy at 8 or 24 bits reads the pixels without taking its own. At 4 bits the
// copy is widened in place, which is a write, so it stops sharing. In every case the picture it
// came from is unchanged.
TEST(Bitmap, TurningReadsASharedSourceWithoutCopyingIt)
{
    struct Case {
        std::string_view name;
        int bitsPerPixel;
        bool staysShared; // below 8 bits the turn widens its source in place, and so takes its own
    };
    const Case kCases[] = {
        {"24 bits", 24, true},
        {"8 bits", 8, true},
        {"4 bits", 4, false},
    };
    for (const Case& c : kCases) {
        const TBitmap picture = patternedBitmap(700, 500, c.bitsPerPixel);
        const std::vector<std::uint8_t> before = bytesOf(picture);
        TBitmap work = picture;
        TBitmap result;
        TPoint centre;
        // The centre is the middle of the 700 by 500 picture. The result must come out wider than
        // 700.
        RotateBitmap(work, result, {350, 250}, 0.5, centre, {.threads = 2});
        EXPECT_EQ(work.SharesPixels(), c.staysShared) << c.name << ": have shared " << work.SharesPixels();
        EXPECT_EQ(bytesOf(picture), before) << c.name << ": have the picture changed by turning its copy";
        EXPECT_GT(result.Width(), 700) << c.name;
    }
}

} // namespace
} // namespace veltrask::images
