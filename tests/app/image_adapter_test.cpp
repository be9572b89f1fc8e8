// SPDX-License-Identifier: MIT
// Tests of the adapter that turns the visible part of a TBitmap into a QImage for painting.
#include "app/image_adapter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace veltrask::app {
namespace {

using images::BitFields;
using images::PaletteEntry;
using images::TBitmap;

// Fills every byte of the bitmap, row padding included, with a fixed pseudo-random sequence.
void fillBytes(TBitmap& bitmap, std::uint32_t seed)
{
    // Each seed gives a fixed byte stream, so a failure repeats exactly; every byte, row padding
    // included, is filled.
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < bitmap.ImageBytes(); ++i) {
        state = state * 1664525u + 1013904223u;
        // Only the top byte of the state is kept, since the low bits of this kind of generator
        // repeat after a short cycle.
        bitmap.Bits()[i] = static_cast<std::uint8_t>(state >> 24);
    }
}

std::vector<PaletteEntry> palette(std::size_t entries)
{
    std::vector<PaletteEntry> result;
    for (std::size_t i = 0; i < entries; ++i) {
        // The index wraps at eight bits and gives each entry three differing channels: for i = 1,
        // v = 48, so the entry is {106, 48, 207, 0}.
        const auto v = static_cast<std::uint8_t>(i * 37 + 11);
        result.push_back({static_cast<std::uint8_t>(v ^ 0x5A), v, static_cast<std::uint8_t>(255 - v), 0});
    }
    return result;
}

TEST(BitmapToQImage, EveryDepthShowsTheColoursOfToRgb24)
{
    struct Case {
        std::string_view name;
        int bitsPerPixel;
        BitFields masks;
        std::size_t paletteEntries;
    };
    // Each case names the edge it covers. Palette depths use fewer entries than their indices
    // reach, so indices past the end are tested. The masked 16- and 32-bit cases test field
    // layouts other than the plain ones.
    const Case kCases[] = {
        {"1 bit, part starting inside a byte", 1, {}, 2},
        {"2 bits, indices past a short palette are black", 2, {}, 3},
        {"4 bits, part starting on the byte's second pixel", 4, {}, 16},
        {"8 bits, indices past 200 entries are black", 8, {}, 200},
        {"16 bits plain, 5-5-5", 16, {}, 0},
        {"16 bits 5-6-5", 16, {0xF800, 0x07E0, 0x001F}, 0},
        {"16 bits 4-4-4 bit fields", 16, {0x0F00, 0x00F0, 0x000F}, 0},
        {"24 bits", 24, {}, 0},
        {"32 bits plain: the fourth byte does not show", 32, {}, 0},
        {"32 bits with 10-bit fields", 32, {0x3FF00000, 0x000FFC00, 0x000003FF}, 0},
        {"48 bits", 48, {}, 0},
        {"64 bits: the fourth sample is alpha", 64, {}, 0},
    };
    constexpr int kWidth = 21;
    constexpr int kHeight = 6;
    // Starting at column 3 puts the first pixel inside a byte at 1 and 2 bits, and on the second
    // pixel of a byte at 4 bits. A width of 21 gives row lengths that do not end on a whole word.
    const QRect area(3, 1, 13, 4);
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.name));
        TBitmap bitmap = TBitmap::CreateDib(kWidth, kHeight, c.bitsPerPixel, c.masks);
        // Seeding by depth gives every case different bytes.
        fillBytes(bitmap, static_cast<std::uint32_t>(c.bitsPerPixel));
        bitmap.SetPalette(palette(c.paletteEntries));
        // `toRgb24` is the reference: each expected pixel is read from its blue, green, red
        // triplet.
        const TBitmap want = images::toRgb24(bitmap);

        const QImage have = bitmapToQImage(bitmap, area);
        ASSERT_EQ(have.size(), area.size());
        // 16-bit colours come with their alpha, rounded to 8 bits as the colours are.
        const bool alpha = c.bitsPerPixel == 64;
        EXPECT_EQ(have.format(), alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        for (int y = 0; y < area.height(); ++y) {
            const std::uint8_t* row = want.ScanLine(area.y() + y);
            for (int x = 0; x < area.width(); ++x) {
                const std::uint8_t* bgr = row + 3 * (area.x() + x);
                std::uint16_t alphaSample = 0xFFFF;
                if (alpha) {
                    // A 64-bit pixel is four 16-bit samples in 8 bytes, and alpha is the one at
                    // byte offset 6.
                    std::memcpy(&alphaSample, bitmap.ScanLine(area.y() + y) + 8 * (area.x() + x) + 6, 2);
                }
                // The 16-bit alpha is rounded to nearest: 0x8000 gives (32768 * 255 + 32767) /
                // 65535 = 128, and the default 0xFFFF gives 255.
                const QRgb wantPixel = qRgba(bgr[2], bgr[1], bgr[0], (alphaSample * 255 + 32767) / 65535);
                const QRgb havePixel = have.pixel(x, y);
                ASSERT_EQ(havePixel, wantPixel) << "at " << x << "," << y << ": have " << std::hex << havePixel
                                                << ", want " << wantPixel;
            }
        }
    }
}

TEST(BitmapToQImage, PremultipliedPixelsKeepTheirAlpha)
{
    TBitmap bitmap = TBitmap::CreateDib(4, 2, 32);
    bitmap.SetAlphaPremultiplied(true);
    // Blue, green, red, alpha: opaque red, half-transparent green, fully transparent.
    const std::uint8_t pixels[] = {0, 0, 255, 255, 0, 128, 0, 128, 0, 0, 0, 0, 10, 20, 30, 40};
    std::memcpy(bitmap.ScanLine(1), pixels, sizeof pixels);

    const QImage have = bitmapToQImage(bitmap, QRect(0, 1, 4, 1));
    ASSERT_EQ(have.format(), QImage::Format_ARGB32_Premultiplied);
    const QRgb want[] = {qRgba(255, 0, 0, 255), qRgba(0, 128, 0, 128), qRgba(0, 0, 0, 0), qRgba(30, 20, 10, 40)};
    // The raw scan line is read instead of `pixel()`, because `pixel()` would un-premultiply the
    // colours.
    const auto* row = reinterpret_cast<const QRgb*>(have.constScanLine(0));
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(row[x], want[x]) << "at " << x << ": have " << std::hex << row[x] << ", want " << want[x];
    }
}

TEST(BitmapToQImage, AreaIsClippedToTheBitmap)
{
    struct Case {
        std::string_view name;
        QRect area;
        QSize want;  // empty: a null image
    };
    // On a 21x6 bitmap, (15, 4, 20, 20) keeps columns 15..20 and rows 4..5, which is 6x2. (-5, -5,
    // 8, 8) keeps 0..2 each way, which is 3x3.
    const Case kCases[] = {
        {"an area reaching past the right and bottom", QRect(15, 4, 20, 20), QSize(6, 2)},
        {"an area starting left of and above the bitmap", QRect(-5, -5, 8, 8), QSize(3, 3)},
        {"an area wholly outside", QRect(30, 0, 5, 5), QSize()},
        {"an empty area", QRect(2, 2, 0, 0), QSize()},
    };
    TBitmap bitmap = TBitmap::CreateDib(21, 6, 24);
    for (const Case& c : kCases) {
        const QImage have = bitmapToQImage(bitmap, c.area);
        if (c.want.isEmpty()) {
            EXPECT_TRUE(have.isNull()) << c.name << ": have a " << have.width() << "x" << have.height() << " image";
        } else {
            EXPECT_EQ(have.size(), c.want) << c.name << ": have " << have.width() << "x" << have.height();
        }
    }
}

TEST(BitmapToQImage, DepthThatCannotBeShownGivesNoImage)
{
    // A depth of 3 bits is not among those the adapter converts.
    TBitmap bitmap = TBitmap::CreateDib(8, 2, 3);
    EXPECT_TRUE(bitmapToQImage(bitmap, QRect(0, 0, 8, 2)).isNull());
}

} // namespace
} // namespace veltrask::app
