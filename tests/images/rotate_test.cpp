// SPDX-License-Identifier: MIT
// Tests of the bitmap rotation: worked examples, fills, refusals, and the fast routine against the plain one.
#include "images/rotate/rotate.h"

#include "images/rotate/internal.h"
#include "platform/core/errors.h"

#include "bitmap_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace veltrask::images {
namespace {

using rotate_detail::RotateTuning;
using testing::usedRowBytes;

constexpr double kPi = std::numbers::pi;

/// Restores the process-wide bitmap limit and display depth when a test changes them.
class SettingsGuard {
public:
    SettingsGuard() : m_limit(maxImageBytes()), m_display(displayBitsPerPixel()) {}
    ~SettingsGuard()
    {
        setMaxImageBytes(m_limit);
        setDisplayBitsPerPixel(m_display);
    }
    SettingsGuard(const SettingsGuard&) = delete;
    SettingsGuard& operator=(const SettingsGuard&) = delete;

private:
    std::uint64_t m_limit;
    int m_display;
};

/// Describes the first difference between two bitmaps (pixels compared without row padding),
/// or returns an empty text.
std::string difference(const TBitmap& have, const TBitmap& want)
{
    if (have.Width() != want.Width() || have.Height() != want.Height()) {
        return "size: have " + std::to_string(have.Width()) + " x " + std::to_string(have.Height()) + ", want " +
               std::to_string(want.Width()) + " x " + std::to_string(want.Height());
    }
    if (have.GetPixelFormat() != want.GetPixelFormat() || have.BitsPerPixel() != want.BitsPerPixel() ||
        !(have.Masks() == want.Masks())) {
        return std::string("format: have ") + pixelFormatName(have.GetPixelFormat()) + "/" +
               std::to_string(have.BitsPerPixel()) + ", want " + pixelFormatName(want.GetPixelFormat()) + "/" +
               std::to_string(want.BitsPerPixel());
    }
    if (have.Palette() != want.Palette()) {
        return "palette differs";
    }
    if (have.Transparent() != want.Transparent() || !(have.TransparentColor() == want.TransparentColor()) ||
        have.AlphaPremultiplied() != want.AlphaPremultiplied() || have.CoreHeader() != want.CoreHeader()) {
        return "marks differ";
    }
    const std::size_t bytes = usedRowBytes(have);
    for (std::int32_t y = 0; y < have.Height(); ++y) {
        const std::uint8_t* a = have.ScanLine(y);
        const std::uint8_t* b = want.ScanLine(y);
        for (std::size_t i = 0; i < bytes; ++i) {
            if (a[i] != b[i]) {
                return "row " + std::to_string(y) + " byte " + std::to_string(i) + ": have " + std::to_string(a[i]) +
                       ", want " + std::to_string(b[i]);
            }
        }
    }
    return {};
}

/// An 8-bit bitmap whose indices are the letters of `rows` (top row first).
TBitmap letters(const std::vector<std::string_view>& rows)
{
    TBitmap bitmap = TBitmap::CreateDib(static_cast<std::int32_t>(rows.front().size()),
                                        static_cast<std::int32_t>(rows.size()), 8);
    for (std::size_t y = 0; y < rows.size(); ++y) {
        std::memcpy(bitmap.ScanLine(static_cast<std::int32_t>(y)), rows[y].data(), rows[y].size());
    }
    return bitmap;
}

std::vector<std::string> letterRows(const TBitmap& bitmap)
{
    std::vector<std::string> rows;
    for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        rows.emplace_back(row, row + bitmap.Width());
    }
    return rows;
}

std::string joined(const std::vector<std::string>& rows)
{
    std::string text;
    for (const std::string& row : rows) {
        text += (text.empty() ? "" : " / ") + row;
    }
    return text;
}

TPoint centreOf(const TBitmap& bitmap)
{
    return {bitmap.Width() / 2, bitmap.Height() / 2};
}

// ---------------------------------------------------------------------------------------------
// The worked examples.

TEST(RotateBitmap, LetterGridsTurnAsWorkedOut)
{
    struct Case {
        std::string_view name;
        std::vector<std::string_view> source;
        double angle;
        std::vector<std::string_view> want; // F stands for the fill
    };
    const std::vector<std::string_view> grid = {"abcd", "efgh", "ijkl"};
    const Case kCases[] = {
        {"4x3, quarter turn counter-clockwise", grid, kPi / 2, {"dhl", "cgk", "bfj", "aei"}},
        {"4x3, quarter turn clockwise", grid, -kPi / 2, {"iea", "jfb", "kgc", "lhd"}},
        {"4x3, half turn", grid, kPi, {"lkji", "hgfe", "dcba"}},
        {"4x3 at pi/6, halving -1 gives column 0 and row 0", grid, kPi / 6,
         {"FFcdF", "Fbcdh", "aafgl", "eejkF", "FiiFF"}},
        {"3x1 at pi/3, round(1.5) = 2 and round(0.5) = 0 in the size", {"abc"}, kPi / 3, {"Fcc", "FbF", "aaF"}},
    };
    for (const Case& c : kCases) {
        for (int threads : {1, 2}) {
            TBitmap source = letters(c.source);
            const char fill = static_cast<char>(source.ScanLine(source.Height() - 1)[0]);
            std::vector<std::string> want;
            for (std::string_view row : c.want) {
                std::string text(row);
                for (char& letter : text) {
                    letter = letter == 'F' ? fill : letter;
                }
                want.push_back(text);
            }
            TBitmap fast;
            TBitmap plain;
            TPoint fastCentre;
            TPoint plainCentre;
            TBitmap plainSource = source;
            RotateBitmap(source, fast, centreOf(source), c.angle, fastCentre, {.threads = threads});
            rotateBitmapReference(plainSource, plain, centreOf(plainSource), c.angle, plainCentre);
            EXPECT_EQ(joined(letterRows(fast)), joined(want)) << c.name << ", " << threads << " thread(s)";
            EXPECT_EQ(joined(letterRows(plain)), joined(want)) << c.name << ", plain routine";
            const TPoint middle{fast.Width() / 2, fast.Height() / 2};
            EXPECT_EQ(fastCentre, middle) << c.name;
            EXPECT_EQ(plainCentre, middle) << c.name;
        }
    }
}

TEST(RotateBitmap, SizesAndCentresAsWorkedOut)
{
    struct Case {
        std::string_view name;
        std::int32_t width;
        std::int32_t height;
        double angle;
        std::int32_t wantWidth;
        std::int32_t wantHeight;
        TPoint centre;
        TPoint wantCentre;
    };
    const Case kCases[] = {
        {"100x100 at pi/4", 100, 100, kPi / 4, 142, 142, {50, 50}, {71, 71}},
        {"640x480 at pi/6, its centre", 640, 480, kPi / 6, 794, 736, {320, 240}, {397, 368}},
        {"128x128 at 0.0078125: product exactly 1, copied", 128, 128, 0.0078125, 128, 128, {64, 64}, {64, 64}},
        {"128x128 at 0.0079: turned", 128, 128, 0.0079, 129, 129, {64, 64}, {64, 64}},
        {"100x100 at 0.009: copied", 100, 100, 0.009, 100, 100, {50, 50}, {50, 50}},
        {"angle 0: copied, centre stays", 7, 5, 0.0, 7, 5, {3, 2}, {3, 2}},
        {"offset centre at angle 0 is reported mirrored vertically", 21, 21, 0.0, 21, 21, {10, 20}, {10, 0}},
        {"offset centre at pi/2", 21, 11, kPi / 2, 11, 21, {15, 5}, {5, 5}},
    };
    for (const Case& c : kCases) {
        TBitmap source = TBitmap::CreateDib(c.width, c.height, 24);
        for (std::int32_t y = 0; y < c.height; ++y) {
            std::memset(source.ScanLine(y), y * 7 + 1, usedRowBytes(source));
        }
        const TBitmap original = source;
        TBitmap fast;
        TBitmap plain;
        TPoint fastCentre;
        TPoint plainCentre;
        RotateBitmap(source, fast, c.centre, c.angle, fastCentre);
        rotateBitmapReference(source, plain, c.centre, c.angle, plainCentre);
        EXPECT_EQ(fast.Width(), c.wantWidth) << c.name;
        EXPECT_EQ(fast.Height(), c.wantHeight) << c.name;
        EXPECT_EQ(fastCentre, c.wantCentre) << c.name << ": have (" << fastCentre.x << ", " << fastCentre.y << ")";
        EXPECT_EQ(plainCentre, c.wantCentre) << c.name;
        EXPECT_EQ(difference(fast, plain), "") << c.name;
        if (c.wantWidth == c.width && c.wantHeight == c.height && c.angle * c.width <= 1) {
            EXPECT_EQ(difference(fast, original), "") << c.name << ": a copy keeps every pixel";
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Pixel classes, fills and refusals.

struct Format {
    std::string_view name;
    int bitsPerPixel;
    BitFields masks;
    int displayDepth = 0; // non-zero: a pfDevice bitmap made at this display depth
};

TBitmap makeBitmap(const Format& format, std::int32_t width, std::int32_t height, std::mt19937& random)
{
    TBitmap bitmap;
    if (format.displayDepth != 0) {
        setDisplayBitsPerPixel(format.displayDepth);
        bitmap.SetPixelFormat(PixelFormat::pfDevice);
        bitmap.SetSize(width, height);
    } else {
        bitmap = TBitmap::CreateDib(width, height, format.bitsPerPixel, format.masks);
    }
    const std::size_t bytes = usedRowBytes(bitmap);
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (std::size_t i = 0; i < bytes; ++i) {
            row[i] = static_cast<std::uint8_t>(random());
        }
        // Keep bits past the last pixel of packed rows clear, as a reader leaves them.
        const std::size_t usedBits = static_cast<std::size_t>(width) * static_cast<std::size_t>(bitmap.BitsPerPixel());
        if (usedBits % 8 != 0) {
            row[bytes - 1] = static_cast<std::uint8_t>(row[bytes - 1] & (0xFF00u >> (usedBits % 8)));
        }
    }
    if (bitmap.BitsPerPixel() <= 8) {
        std::vector<PaletteEntry> palette(std::size_t{1} << bitmap.BitsPerPixel());
        for (PaletteEntry& entry : palette) {
            entry = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                     static_cast<std::uint8_t>(random()), 0};
        }
        bitmap.SetPalette(palette);
    }
    if (random() % 3 == 0) {
        bitmap.SetTransparentColor({1, 2, 3});
    }
    bitmap.SetAlphaPremultiplied(random() % 2 == 0);
    return bitmap;
}

const Format kFormats[] = {
    {"pf1bit", 1, {}},
    {"pf4bit", 4, {}},
    {"pf8bit", 8, {}},
    {"pf15bit", 16, {}},
    {"pf16bit", 16, {0xF800, 0x07E0, 0x001F}},
    {"pf24bit", 24, {}},
    {"pf32bit", 32, {}},
    {"pfCustom 2 bits", 2, {}},
    {"pfCustom 16 bits (4-4-4)", 16, {0x0F00, 0x00F0, 0x000F}},
    {"pfCustom 32 bits (masks)", 32, {0xFF000000, 0x00FF0000, 0x0000FF00}},
    {"pfCustom 48 bits", 48, {}},
    {"pfCustom 64 bits", 64, {}},
    {"pfDevice at 32 bits", 32, {}, 32},
    {"pfDevice at 15 bits (16-bit words)", 15, {}, 15},
    {"pfDevice at 8 bits", 8, {}, 8},
    {"pfDevice at 4 bits", 4, {}, 4},
};

TEST(RotateBitmap, UncoveredCornersTakeTheFillOfTheClass)
{
    struct Case {
        std::string_view name;
        Format format;
        std::vector<std::uint8_t> fill; // empty: the first byte of the last row
    };
    const Case kCases[] = {
        {"8-bit: index of the bottom-left pixel", {"pf8bit", 8, {}}, {}},
        {"1-bit: index of the bottom-left pixel after conversion", {"pf1bit", 1, {}}, {}},
        {"4-bit: index of the bottom-left pixel after conversion", {"pf4bit", 4, {}}, {}},
        {"2-bit custom: converted like 1-bit", {"pfCustom 2", 2, {}}, {}},
        {"15-bit: the 16-bit value 255", {"pf15bit", 16, {}}, {0xFF, 0x00}},
        {"16-bit: the 16-bit value 255", {"pf16bit", 16, {0xF800, 0x07E0, 0x001F}}, {0xFF, 0x00}},
        {"16-bit custom: the 16-bit value 255", {"pfCustom 16", 16, {0x0F00, 0x00F0, 0x000F}}, {0xFF, 0x00}},
        {"24-bit: white", {"pf24bit", 24, {}}, {0xFF, 0xFF, 0xFF}},
        {"32-bit: white", {"pf32bit", 32, {}}, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"48-bit custom: every byte 255", {"pfCustom 48", 48, {}}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    SettingsGuard guard;
    std::mt19937 random(7);
    for (const Case& c : kCases) {
        TBitmap source = makeBitmap(c.format, 9, 6, random);
        TBitmap plainSource = source;
        TBitmap fast;
        TBitmap plain;
        TPoint centre;
        RotateBitmap(source, fast, centreOf(source), kPi / 4, centre);
        rotateBitmapReference(plainSource, plain, centreOf(plainSource), kPi / 4, centre);
        std::vector<std::uint8_t> want = c.fill;
        if (want.empty()) {
            EXPECT_EQ(source.BitsPerPixel(), 8) << c.name << ": the source stays converted";
            want = {source.ScanLine(source.Height() - 1)[0]};
        }
        const std::vector<std::uint8_t> have(fast.ScanLine(0), fast.ScanLine(0) + want.size());
        EXPECT_EQ(have, want) << c.name << ": top-left pixel";
        EXPECT_EQ(difference(fast, plain), "") << c.name;
    }
}

TEST(RotateBitmap, AChosenFillTakesTheCornersAtEveryPixelSize)
{
    struct Case {
        std::string_view name;
        Format format;
    };
    const Case kCases[] = {
        {"8-bit", {"pf8bit", 8, {}}},
        {"16-bit", {"pf15bit", 16, {}}},
        {"24-bit", {"pf24bit", 24, {}}},
        {"32-bit", {"pf32bit", 32, {}}},
        {"48-bit", {"pfCustom 48", 48, {}}},
        {"64-bit", {"pfCustom 64", 64, {}}},
    };
    const std::array<std::uint8_t, 8> fill = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    std::mt19937 random(5);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TBitmap source = makeBitmap(c.format, 37, 23, random);
        TBitmap plainSource = source;
        TBitmap chosen;
        TBitmap usual;
        TPoint centre;
        RotateBitmap(source, chosen, centreOf(source), kPi / 5, centre, {.fill = fill});
        RotateBitmap(plainSource, usual, centreOf(plainSource), kPi / 5, centre);
        // Where no source pixel lands: the white of a turned black picture of the same size.
        TBitmap black = TBitmap::CreateDib(source.Width(), source.Height(), 24);
        TBitmap covered;
        RotateBitmap(black, covered, centreOf(black), kPi / 5, centre);
        // Every corner pixel is the chosen one, every other pixel the usual turn's.
        const auto k = static_cast<std::size_t>(source.BitsPerPixel() / 8);
        int corners = 0;
        for (std::int32_t y = 0; y < chosen.Height(); ++y) {
            for (std::int32_t x = 0; x < chosen.Width(); ++x) {
                const std::uint8_t* have = chosen.ScanLine(y) + k * static_cast<std::size_t>(x);
                const bool corner = covered.ScanLine(y)[3 * x] == 255;
                const std::uint8_t* want = corner ? fill.data() : usual.ScanLine(y) + k * static_cast<std::size_t>(x);
                corners += corner ? 1 : 0;
                ASSERT_TRUE(std::equal(have, have + k, want)) << "pixel " << x << "," << y << (corner ? " (corner)" : "");
            }
        }
        EXPECT_GT(corners, 0);
    }
}

TEST(RotateBitmap, PicturesBelowEightBitsBecomeEightBitAlsoWithoutATurn)
{
    struct Case {
        std::string_view name;
        int bitsPerPixel;
        double angle;
    };
    const Case kCases[] = {
        {"1-bit at angle 0", 1, 0.0},
        {"4-bit at angle 0", 4, 0.0},
        {"1-bit below the turn test", 1, 0.1},
        {"4-bit turned", 4, 1.0},
    };
    std::mt19937 random(11);
    for (const Case& c : kCases) {
        const TBitmap original = makeBitmap({"packed", c.bitsPerPixel, {}}, 5, 3, random);
        TBitmap source = original;
        TBitmap destination;
        TPoint centre;
        RotateBitmap(source, destination, centreOf(source), c.angle, centre);
        EXPECT_EQ(source.GetPixelFormat(), PixelFormat::pf8bit) << c.name << ": source";
        EXPECT_EQ(destination.GetPixelFormat(), PixelFormat::pf8bit) << c.name << ": destination";
        EXPECT_EQ(source.Palette(), original.Palette()) << c.name << ": the colour table stays";
        TBitmap converted = original;
        converted.SetPixelFormat(PixelFormat::pf8bit);
        EXPECT_EQ(difference(source, converted), "") << c.name << ": indices kept";
        if (c.angle * 5 <= 1) {
            EXPECT_EQ(difference(destination, converted), "") << c.name << ": a copy of the converted source";
        }
    }
}

/// Fills a bitmap's storage, padding included, with a recognisable pattern.
void scribble(TBitmap& bitmap, std::uint8_t seed)
{
    for (std::size_t i = 0; i < bitmap.ImageBytes(); ++i) {
        bitmap.Bits()[i] = static_cast<std::uint8_t>(seed + i * 31);
    }
}

bool sameStorage(const TBitmap& a, const TBitmap& b)
{
    return difference(a, b).empty() && a.ImageBytes() == b.ImageBytes() &&
           std::memcmp(a.Bits(), b.Bits(), a.ImageBytes()) == 0;
}

TEST(RotateBitmap, RefusalsChangeNothing)
{
    struct Case {
        std::string_view name;
        Format format;
        double angle;
        std::uint64_t limit; // 0: the default
        bool throws;
    };
    const Case kCases[] = {
        {"pfCustom 12 bits: returns at once", {"pfCustom 12", 12, {}}, 1.0, 0, false},
        {"pfCustom 40 bits of 5 bytes is not refused", {"pfCustom 40", 40, {}}, 1.0, 0, false},
        {"pfDevice at 2 bits", {"pfDevice 2", 2, {}, 2}, 1.0, 0, false},
        {"an infinite angle", {"pf1bit", 1, {}}, std::numeric_limits<double>::infinity(), 0, true},
        {"an angle that is not a number", {"pf24bit", 24, {}}, std::numeric_limits<double>::quiet_NaN(), 0, true},
        {"a result over the bitmap limit: 1-bit source not converted", {"pf1bit", 1, {}}, kPi / 4, 4096, true},
    };
    SettingsGuard guard;
    std::mt19937 random(3);
    for (const Case& c : kCases) {
        for (bool plainRoutine : {false, true}) {
            if (plainRoutine && c.limit != 0) {
                continue; // the plain routine follows the steps: it converts and assigns first
            }
            TBitmap source = makeBitmap(c.format, 64, 64, random);
            const TBitmap original = source;
            TBitmap destination = TBitmap::CreateDib(7, 5, 24);
            scribble(destination, 9);
            const TBitmap destinationBefore = destination;
            TPoint rotated{-7, 9};
            if (c.limit != 0) {
                setMaxImageBytes(c.limit);
            }
            const auto run = [&] {
                if (plainRoutine) {
                    rotateBitmapReference(source, destination, centreOf(source), c.angle, rotated);
                } else {
                    RotateBitmap(source, destination, centreOf(source), c.angle, rotated);
                }
            };
            const bool refusedFormat = c.format.bitsPerPixel == 12 || c.format.displayDepth == 15 ||
                                       c.format.displayDepth == 2;
            if (c.throws) {
                if (c.limit != 0) {
                    EXPECT_THROW(run(), EOutOfResources) << c.name;
                } else {
                    EXPECT_THROW(run(), EArgumentError) << c.name;
                }
            } else {
                EXPECT_NO_THROW(run()) << c.name;
            }
            setMaxImageBytes(kDefaultMaxImageBytes);
            if (c.throws || refusedFormat) {
                EXPECT_TRUE(sameStorage(source, original)) << c.name << ": source changed";
                EXPECT_TRUE(sameStorage(destination, destinationBefore)) << c.name << ": destination changed";
                EXPECT_EQ(rotated, (TPoint{-7, 9})) << c.name << ": rotated centre changed";
            } else {
                EXPECT_EQ(destination.BitsPerPixel(), c.format.bitsPerPixel) << c.name;
                EXPECT_NE(destination.Width(), 7) << c.name << ": turned";
            }
        }
    }
}

TEST(RotateBitmap, SourceThatIsTheDestinationIsRefused)
{
    for (bool plainRoutine : {false, true}) {
        TBitmap bitmap = TBitmap::CreateDib(6, 4, 1);
        scribble(bitmap, 1);
        const TBitmap before = bitmap;
        TPoint rotated{1, 2};
        try {
            if (plainRoutine) {
                rotateBitmapReference(bitmap, bitmap, {3, 2}, 1.0, rotated);
            } else {
                RotateBitmap(bitmap, bitmap, {3, 2}, 1.0, rotated);
            }
            ADD_FAILURE() << "have no error, want EArgumentError";
        } catch (const EArgumentError& error) {
            EXPECT_NE(std::string(error.what()).find("same bitmap"), std::string::npos) << error.what();
        }
        EXPECT_TRUE(sameStorage(bitmap, before));
        EXPECT_EQ(rotated, (TPoint{1, 2}));
    }
}

TEST(RotateBitmap, EmptySourceGivesAnEmptyCopy)
{
    struct Case {
        std::string_view name;
        std::int32_t width;
        std::int32_t height;
        int bitsPerPixel;
    };
    const Case kCases[] = {
        {"0 x 5 at 8 bits (no last-row byte to fill with)", 0, 5, 8},
        {"5 x 0 at 8 bits", 5, 0, 8},
        {"0 x 7 at 24 bits", 0, 7, 24},
    };
    for (const Case& c : kCases) {
        for (bool plainRoutine : {false, true}) {
            TBitmap source = TBitmap::CreateDib(c.width, c.height, c.bitsPerPixel);
            TBitmap destination = TBitmap::CreateDib(3, 3, 24);
            TPoint rotated;
            if (plainRoutine) {
                rotateBitmapReference(source, destination, {0, 0}, 1.0, rotated);
            } else {
                RotateBitmap(source, destination, {0, 0}, 1.0, rotated);
            }
            EXPECT_EQ(destination.Width(), c.width) << c.name;
            EXPECT_EQ(destination.Height(), c.height) << c.name;
            EXPECT_EQ(destination.BitsPerPixel(), c.bitsPerPixel) << c.name;
        }
    }
}

TEST(RotateBitmap, DestinationIsReplacedWhole)
{
    // A palette picture turned into a destination that held a device bitmap of another size and
    // marks, and then again into the same destination, whose storage is then reused.
    SettingsGuard guard;
    std::mt19937 random(5);
    TBitmap source = makeBitmap({"pf8bit", 8, {}}, 37, 23, random);
    source.SetCoreHeader(true);
    setDisplayBitsPerPixel(32);
    TBitmap destination;
    destination.SetPixelFormat(PixelFormat::pfDevice);
    destination.SetSize(5, 5);
    destination.SetTransparentColor({9, 9, 9});
    TBitmap want;
    TPoint centre;
    TBitmap plainSource = source;
    rotateBitmapReference(plainSource, want, centreOf(source), 0.7, centre);
    RotateBitmap(source, destination, centreOf(source), 0.7, centre);
    EXPECT_EQ(difference(destination, want), "") << "first turn";
    scribble(destination, 77);
    RotateBitmap(source, destination, centreOf(source), 0.7, centre);
    EXPECT_EQ(difference(destination, want), "") << "second turn into the same storage";
    for (std::int32_t y = 0; y < destination.Height(); ++y) {
        const std::uint8_t* row = destination.ScanLine(y);
        for (std::size_t i = usedRowBytes(destination); i < destination.StrideBytes(); ++i) {
            EXPECT_EQ(row[i], 0) << "row " << y << " padding byte " << i;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The fast routine against the plain one.

/// Angles where the arithmetic is delicate, plus plain ones.
std::vector<double> specialAngles()
{
    std::vector<double> angles = {kPi / 6, kPi / 3, kPi / 4, -kPi / 6, 2 * kPi / 3, 5 * kPi / 6,
                                  std::asin(0.75), std::asin(0.25), std::acos(0.125), 0.5, 1.0, 2.0, 3.0,
                                  1e6, -1e6, 1e15, 1e300, 12345.678};
    for (int quarter = -8; quarter <= 8; ++quarter) {
        const double axis = quarter * kPi / 2;
        for (double offset : {0.0, 1e-15, -1e-15, 1e-12, 1e-9, -1e-9, 1e-6, -1e-6, 3e-4, -2e-3, 0.01, -0.05}) {
            angles.push_back(axis + offset);
        }
        angles.push_back(std::nextafter(axis, 10.0));
        angles.push_back(rotationRadiansFromDegrees(90.0L * quarter));
    }
    for (long double degrees : {1.0L, -1.0L, 0.1L, 30.0L, 45.0L, 89.9L, 90.1L, 179.5L, 359.99L}) {
        angles.push_back(rotationRadiansFromDegrees(degrees));
    }
    return angles;
}

struct Variant {
    std::string_view name;
    int threads;
    RotateTuning tuning;
};

const Variant kVariants[] = {
    {"one thread", 1, {}},
    {"two threads, small bands and tiles", 2, {.bandRows = 3, .tileColumns = 7, .bandsPerUnit = 1}},
    {"two threads, exact runs on every row", 2, {.exactRowsOnly = true, .bandRows = 5, .bandsPerUnit = 2}},
    {"one thread, pixel loops only", 1, {.pixelLoopsOnly = true, .tileColumns = 16}},
    {"two threads, exact runs and pixel loops", 2, {.exactRowsOnly = true, .pixelLoopsOnly = true, .bandsPerUnit = 1}},
    {"two threads, defaults", 2, {}},
};

/// Turns a copy of `original` both ways and reports the first difference.
std::string compareWithPlain(const TBitmap& original, double angle, const Variant& variant, const TPoint& centre)
{
    TBitmap fastSource = original;
    TBitmap plainSource = original;
    TBitmap fast = TBitmap::CreateDib(3, 2, 8);
    TBitmap plain;
    TPoint fastCentre{5, 5};
    TPoint plainCentre{6, 6};
    rotate_detail::rotateBitmapTuned(fastSource, fast, centre, angle, fastCentre, {.threads = variant.threads},
                                     variant.tuning);
    rotateBitmapReference(plainSource, plain, centre, angle, plainCentre);
    std::string result = difference(fast, plain);
    if (result.empty() && !(fastCentre == plainCentre)) {
        result = "rotated centre differs";
    }
    if (result.empty() && !sameStorage(fastSource, plainSource)) {
        result = "source after the call differs";
    }
    return result;
}

TEST(RotateBitmap, FastEqualsPlainOnRandomPictures)
{
    SettingsGuard guard;
    std::mt19937 random(20240613);
    const std::vector<double> special = specialAngles();
    std::uniform_real_distribution<double> anyAngle(-4 * kPi, 4 * kPi);
    int failures = 0;
    for (int trial = 0; trial < 2500 && failures < 5; ++trial) {
        const Format& format = kFormats[static_cast<std::size_t>(trial) % std::size(kFormats)];
        // Mostly small pictures, some of a few hundred pixels.
        const std::int32_t limit = trial % 25 == 0 ? 300 : (trial % 5 == 0 ? 64 : 16);
        const auto width = static_cast<std::int32_t>(1 + random() % static_cast<unsigned>(limit));
        const auto height = static_cast<std::int32_t>(1 + random() % static_cast<unsigned>(limit));
        const double angle = random() % 2 == 0 ? special[random() % special.size()] : anyAngle(random);
        const Variant& variant = kVariants[random() % std::size(kVariants)];
        const TBitmap original = makeBitmap(format, width, height, random);
        const TPoint centre = random() % 4 == 0
                                  ? TPoint{static_cast<std::int32_t>(random() % 1000) - 500,
                                           static_cast<std::int32_t>(random() % 1000) - 500}
                                  : centreOf(original);
        const std::string result = compareWithPlain(original, angle, variant, centre);
        if (!result.empty()) {
            ++failures;
            ADD_FAILURE() << format.name << " " << width << " x " << height << " at " << angle << " ("
                          << variant.name << "): " << result;
        }
    }
}

TEST(RotateBitmap, FastEqualsPlainOnLargePictures)
{
    struct Case {
        std::string_view name;
        std::int32_t width;
        std::int32_t height;
        int bitsPerPixel;
        double angle;
    };
    const Case kCases[] = {
        {"24-bit at 30 degrees", 1201, 803, 24, rotationRadiansFromDegrees(30)},
        {"8-bit at 1 degree: runs", 1500, 977, 8, rotationRadiansFromDegrees(1)},
        {"32-bit at 90 degrees: transposition", 999, 1203, 32, rotationRadiansFromDegrees(90)},
        {"16-bit at 180 degrees: flip", 1024, 768, 16, rotationRadiansFromDegrees(180)},
        {"24-bit at 0.05 degrees: long runs, exact row cells", 1601, 600, 24, rotationRadiansFromDegrees(0.05L)},
        {"8-bit at 90.1 degrees", 800, 1100, 8, rotationRadiansFromDegrees(90.1L)},
    };
    std::mt19937 random(99);
    for (const Case& c : kCases) {
        const TBitmap original = makeBitmap({"large", c.bitsPerPixel, {}}, c.width, c.height, random);
        EXPECT_EQ(compareWithPlain(original, c.angle, {"two threads", 2, {.bandsPerUnit = 1}}, centreOf(original)), "")
            << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// The integer model at sizes that are not allocated.

TEST(RotateArithmetic, IntegerLinesMatchTheEightyBitStepsAtHugeSizes)
{
    // Sides up to 2^31 - 1 (the limit can be raised that far): cells of chosen columns of chosen
    // rows, on the integer line where the model gives one, else the row needs exact runs.
    std::mt19937_64 random(4);
    std::vector<double> angles = specialAngles();
    for (int i = 0; i < 40; ++i) {
        angles.push_back(std::uniform_real_distribution<double>(-7, 7)(random));
    }
    int integerRows = 0;
    int checked = 0;
    for (double angle : angles) {
        for (const std::int64_t side : {std::int64_t{2147483647}, std::int64_t{46341}, std::int64_t{1000003}}) {
            const auto width = static_cast<std::int32_t>(side);
            const auto height = static_cast<std::int32_t>(side == 2147483647 ? 3 : side - 2);
            const rotate_detail::TurnGeometry geometry = rotate_detail::computeTurnGeometry(width, height, angle);
            const std::int64_t nw = geometry.turnedWidth;
            const std::int64_t nh = geometry.turnedHeight;
            if (nw > 2147483647 || nh > 2147483647 || nw == 0 || nh == 0) {
                continue;
            }
            const rotate_detail::AxisModel axes[] = {
                rotate_detail::makeAxisModel(geometry.cosine, -geometry.sine, width, nw, nh),
                rotate_detail::makeAxisModel(geometry.sine, geometry.cosine, height, nw, nh),
            };
            for (const rotate_detail::AxisModel& model : axes) {
                for (int r = 0; r < 6; ++r) {
                    const std::int64_t row = r < 2 ? (r == 0 ? 0 : nh - 1) : static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(nh));
                    const std::int64_t ty = 2 * row - nh + 1;
                    const rotate_detail::AxisLine line = rotate_detail::planAxisLine(model, ty);
                    if (!line.integer) {
                        continue;
                    }
                    ++integerRows;
                    for (int k = 0; k < 40; ++k) {
                        const std::int64_t column = k < 4 ? (k < 2 ? k : nw - 1 - (k - 2)) : static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(nw));
                        const std::int64_t tx = 2 * column - nw + 1;
                        const std::int32_t want = rotate_detail::exactCell(tx, ty, model.a, model.b, model.extent);
                        const std::int32_t have = rotate_detail::lineCell(line, model.extent, column);
                        ++checked;
                        ASSERT_EQ(have, want) << "angle " << angle << ", " << width << " x " << height << ", row " << row
                                              << ", column " << column;
                    }
                }
            }
        }
    }
    EXPECT_GT(integerRows, 100) << "have too few integer rows for the test to mean anything";
}

TEST(RotateArithmetic, CellBoundariesOfIntegerLinesAreExact)
{
    // Stretches of rows compared column by column, so every place where the cell changes is
    // crossed. Dyadic coefficients put many values exactly on the half-integers where rounding
    // ties go to the even neighbour; the model's argument needs only |a|, |b| <= 1, so pairs
    // that are no sine and cosine test the tie rule for even and odd extents.
    std::mt19937_64 random(8);
    struct Case {
        std::string_view name;
        float a;
        float b;
        std::int32_t extent;
        std::int64_t turnedWidth;
        std::int64_t turnedHeight;
    };
    std::vector<Case> cases = {
        {"a = 1/2, b = 3/4, even extent: ties on every other column", 0.5f, 0.75f, 1000, 1401, 1203},
        {"a = 1/2, b = 3/4, odd extent", 0.5f, 0.75f, 1001, 1401, 1203},
        {"a = -1/2, b = 1/4, odd extent, even turned width", -0.5f, 0.25f, 777, 1400, 901},
        {"a = 3/4, b = -1/2, even extent, falling", 0.75f, -0.5f, 64, 90, 91},
        {"a = 1, b = 0: every column a tie-free integer", 1.0f, 0.0f, 333, 333, 100},
        {"a = 1/2, b = 1/2, extent 1", 0.5f, 0.5f, 1, 5, 5},
    };
    const struct {
        std::string_view name;
        double angle;
        std::int32_t width;
        std::int32_t height;
    } kTurns[] = {
        {"pi/6: S = 0.5", kPi / 6, 1000, 601},
        {"pi/3: C = 0.5", kPi / 3, 777, 333},
        {"asin(0.75)", std::asin(0.75), 4096, 3072},
        {"1 degree, large", rotationRadiansFromDegrees(1), 40000, 30000},
        {"30 degrees, widest", rotationRadiansFromDegrees(30), 2147483647, 2},
    };
    for (const auto& turn : kTurns) {
        const rotate_detail::TurnGeometry geometry = rotate_detail::computeTurnGeometry(turn.width, turn.height, turn.angle);
        cases.push_back({turn.name, geometry.cosine, -geometry.sine, turn.width, geometry.turnedWidth, geometry.turnedHeight});
        cases.push_back({turn.name, geometry.sine, geometry.cosine, turn.height, geometry.turnedWidth, geometry.turnedHeight});
    }
    for (const Case& c : cases) {
        const rotate_detail::AxisModel model =
            rotate_detail::makeAxisModel(c.a, c.b, c.extent, c.turnedWidth, c.turnedHeight);
        ASSERT_TRUE(model.aOnGrid) << c.name;
        const std::int64_t nw = c.turnedWidth;
        const std::int64_t nh = c.turnedHeight;
        for (int r = 0; r < 24; ++r) {
            // The middle row (ty = 0 when NH is odd), the edges, then random rows.
            const std::int64_t row = r == 0 ? nh / 2 : r == 1 ? 0 : r == 2 ? nh - 1
                                                       : static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(nh));
            const std::int64_t ty = 2 * row - nh + 1;
            const rotate_detail::AxisLine line = rotate_detail::planAxisLine(model, ty);
            ASSERT_TRUE(line.integer) << c.name << ": coefficients on the grid make every row an integer line";
            const std::int64_t start = r < 6 ? 0 : static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(nw));
            for (std::int64_t column = start; column < std::min(nw, start + 400); ++column) {
                const std::int64_t tx = 2 * column - nw + 1;
                ASSERT_EQ(rotate_detail::lineCell(line, model.extent, column),
                          rotate_detail::exactCell(tx, ty, model.a, model.b, model.extent))
                    << c.name << ", row " << row << ", column " << column;
            }
        }
    }
}

TEST(RotateArithmetic, RowWhereTheEightyBitSumRoundsOntoATieIsEvaluatedExactly)
{
    // S = 0x1.a36e2ep-12 and C = 0x1.fffffep-1 (the floats of a turn by 0.0004 rad). At
    // tx = 1026664959, ty = 18265 the exact value tx*C - ty*S lies 2^-35 above
    // 1026664890.5, but the 80-bit sum rounds it onto the tie, which goes to the even
    // 1026664890. Exact rounding would give 1026664891. Such a row is at least 1026664960
    // columns wide, possible only with the limit raised; the model must not treat it as an
    // integer line.
    const float s = 0x1.a36e2ep-12f;
    const float c = 0x1.fffffep-1f;
    const std::int64_t tx = 1026664959;
    const std::int64_t ty = 18265;
    EXPECT_EQ(rotate_detail::roundedTurnedCoordinate(tx, ty, c, -s), 1026664890) << "the 80-bit steps";
    // The exact value, in units of 2^-35 (C = c24 * 2^-24, S = s35 * 2^-35).
    const rotate_detail::Int128 exact = static_cast<rotate_detail::Int128>(tx) * 16777215 * 2048 -
                                        static_cast<rotate_detail::Int128>(ty) * 0x1a36e2e / 2 * 1;
    const rotate_detail::Int128 tie = (static_cast<rotate_detail::Int128>(1026664890) * 2 + 1) << 34;
    EXPECT_TRUE(exact - tie == 1) << "the exact value lies 2^-35 above the tie";

    const std::int64_t nw = 1026700000;
    const std::int64_t nh = 411000;
    const std::int32_t width = 1026700000;
    const rotate_detail::AxisModel model = rotate_detail::makeAxisModel(c, -s, width, nw, nh);
    ASSERT_TRUE(model.aOnGrid);
    EXPECT_FALSE(rotate_detail::planAxisLine(model, ty).integer)
        << "have an integer line for a row whose 80-bit sums can land on a tie";
    // The exact evaluation, which such rows use, gives the steps' cell.
    EXPECT_EQ(rotate_detail::exactCell(tx, ty, c, -s, width), (1026664890 - 1 + width) / 2);
}

TEST(RotateArithmetic, ExactRunsFollowTheSteps)
{
    // Rows near the axes: runs of equal cells found from guesses, compared column by column.
    struct Case {
        std::string_view name;
        double angle;
        std::int32_t width;
        std::int32_t height;
    };
    const Case kCases[] = {
        {"0.1 degree", rotationRadiansFromDegrees(0.1L), 3000, 2000},
        {"90 degrees", rotationRadiansFromDegrees(90), 1000, 700},
        {"pi/2 + 1e-6", kPi / 2 + 1e-6, 5000, 4000},
        {"pi - 3e-4", kPi - 3e-4, 2001, 1999},
        {"1e6 radians", 1e6, 333, 444},
    };
    std::mt19937_64 random(12);
    for (const Case& c : kCases) {
        const rotate_detail::TurnGeometry geometry = rotate_detail::computeTurnGeometry(c.width, c.height, c.angle);
        const std::int64_t nw = geometry.turnedWidth;
        const std::int64_t nh = geometry.turnedHeight;
        const rotate_detail::AxisModel axes[] = {
            rotate_detail::makeAxisModel(geometry.cosine, -geometry.sine, c.width, nw, nh),
            rotate_detail::makeAxisModel(geometry.sine, geometry.cosine, c.height, nw, nh),
        };
        std::vector<rotate_detail::Piece> pieces;
        for (const rotate_detail::AxisModel& model : axes) {
            for (int r = 0; r < 8; ++r) {
                const std::int64_t row = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(nh));
                const std::int64_t ty = 2 * row - nh + 1;
                rotate_detail::exactPieces(model, ty, pieces);
                for (std::size_t i = 0; i < pieces.size(); ++i) {
                    const std::int64_t end = i + 1 < pieces.size() ? pieces[i + 1].column : nw;
                    for (std::int64_t column = pieces[i].column; column < end; ++column) {
                        const std::int64_t tx = 2 * column - nw + 1;
                        ASSERT_EQ(pieces[i].cell, rotate_detail::exactCell(tx, ty, model.a, model.b, model.extent))
                            << c.name << ", row " << row << ", column " << column;
                    }
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The angle of the rotate command.

TEST(RotationRadiansFromDegrees, NegatesTheProductFormedInEightyBits)
{
    struct Case {
        std::string_view name;
        long double degrees;
        double want;
    };
    const Case kCases[] = {
        {"90 degrees: minus pi/2", 90.0L, -kPi / 2},
        {"180 degrees: minus pi", 180.0L, -kPi},
        {"-90 degrees turns the other way", -90.0L, kPi / 2},
        {"0 gives -0", 0.0L, -0.0},
        {"30 degrees: pi/6 correctly rounded, which a 64-bit product misses", 30.0L, -0x1.0c152382d7366p-1},
        {"a million degrees: again one unit above the 64-bit product", 1e6L, -0x1.10b52b8a59179p+14},
    };
    for (const Case& c : kCases) {
        const double have = rotationRadiansFromDegrees(c.degrees);
        EXPECT_EQ(have, c.want) << c.name << ": have " << have << ", want " << c.want;
        EXPECT_EQ(std::signbit(have), std::signbit(c.want)) << c.name;
    }
}

} // namespace
} // namespace veltrask::images
