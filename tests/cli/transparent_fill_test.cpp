// SPDX-License-Identifier: MIT
// rotate --fill=transparent end to end: corners GDAL reads as transparent, every other pixel the source's.
#include "images/image_file.h"
#include "images/map/map_file.h"
#include "images/picture.h"
#include "tests/cli/cli_fixture.h"
#include "tests/gdal_probe.h"
#include "tests/images/bitmap_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrask::images {
namespace {

namespace fs = std::filesystem;
using veltrask::testing::probeWithGdal;

// The turn every case is checked at; the command lines below spell it as --angle=30, so the two
// must change together.
constexpr long double kAngle = 30;

/// A palette picture whose pixels use every one of its `entries` distinct colours.
TBitmap paletted(std::int32_t width, std::int32_t height, int bits, std::size_t entries)
{
    // The indices are built at 8 bits a pixel first, one byte each, and are packed below only when
    // `bits` is 4 or 1.
    TBitmap bitmap = TBitmap::CreateDib(width, height, 8);
    std::vector<PaletteEntry> palette(entries);
    for (std::size_t i = 0; i < entries; ++i) {
        // Green is 255 - i, which differs for every i below 256, so the colours stay distinct even
        // where i * 7 wraps past 255 in the cast.
        palette[i] = {static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 3 + 1), 0};
    }
    bitmap.SetPalette(palette);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            // 37 shares no factor with 40, 16, 2 or 256, so along a row of at least `entries`
            // pixels x * 37 + 5 runs through every remainder and every entry is used; with 40
            // entries, x = 0 gives index 5 and x = 1 gives 42 % 40 = 2.
            bitmap.ScanLine(y)[x] = static_cast<std::uint8_t>((x * 37 + y * 11 + 5) % static_cast<std::int32_t>(entries));
        }
    }
    if (bits == 8) {
        return bitmap;
    }
    // Packed the way the file holds it, most significant bits first.
    TBitmap packed = TBitmap::CreateDib(width, height, bits);
    packed.SetPalette(bitmap.Palette());
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const int bit = x * bits;
            // Each index is ORed into place, so the rows of `packed` must start at zero; at 4
            // bits, x = 2 gives bit 8, byte 1, shift 4 (high nibble) and x = 3 gives bit 12, byte
            // 1, shift 0; at 1 bit, x = 0 lands in bit 7 of byte 0.
            packed.ScanLine(y)[bit / 8] |= static_cast<std::uint8_t>(bitmap.ScanLine(y)[x] << (8 - bits - bit % 8));
        }
    }
    return packed;
}

/// 32-bit colours with straight alpha, some of it partial, as an RGBA PNG holds them.
TBitmap withAlpha(std::int32_t width, std::int32_t height)
{
    TBitmap bitmap = testing::patternedBitmap(width, height, 32);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            // Byte 3 of each 4-byte pixel is its alpha: 128 where x + y is a multiple of 3, so
            // (0,0) and (1,2) are half transparent, and 255 elsewhere.
            bitmap.ScanLine(y)[4 * x + 3] = (x + y) % 3 == 0 ? 128 : 255;
        }
    }
    bitmap.SetAlphaKept(true);
    return bitmap;
}


using TransparentFillTest = veltrask::testing::CliFixture;

TEST_F(TransparentFillTest, CornersAreTransparentAndEveryOtherPixelIsTheSources)
{
    struct Case {
        std::string_view name;
        std::function<TBitmap()> make;
        std::string_view source;
        bool palette; ///< the result stays a palette picture, its corners an entry marked transparent
    };
    // Each source is written in the type its file name selects; only cases with `palette` true
    // expect a palette result, and the 8-bit case using all 256 entries expects colour bands with
    // an alpha band instead.
    const Case kCases[] = {
        {"24-bit colour", [] { return testing::patternedBitmap(41, 29, 24); }, "rgb.png", false},
        {"32-bit colour with alpha", [] { return withAlpha(41, 29); }, "rgba.png", false},
        {"15-bit colour", [] { return testing::patternedBitmap(41, 29, 16); }, "rgb15.bmp", false},
        {"8-bit palette with free entries", [] { return paletted(41, 29, 8, 40); }, "pal8.png", true},
        {"8-bit palette, every entry used", [] { return paletted(256, 9, 8, 256); }, "full8.png", false},
        {"4-bit palette, every entry used", [] { return paletted(41, 29, 4, 16); }, "pal4.png", true},
        {"bilevel", [] { return paletted(41, 29, 1, 2); }, "bilevel.png", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const fs::path source = file(std::string(c.source));
        // The dereference relies on outputTypeForName knowing every extension listed in the cases.
        saveImageFile(c.make(), source, *outputTypeForName(source.string()));
        const fs::path result = file("turned-" + source.stem().string() + ".png");
        const auto run = this->run({"rotate", "--angle=30", "--fill=transparent", source.string(), result.string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;

        // What the source's pixels turn into, and where the turn puts no source pixel at all.
        TBitmap sourceBitmap = veltrask::testing::loadBitmap(source);
        // The source is loaded back from the saved file, so the expected colours start from
        // exactly what the program reads.
        TurnedMap reference = turnMap(sourceBitmap, {}, kAngle);
        TBitmap blank = TBitmap::CreateDib(sourceBitmap.Width(), sourceBitmap.Height(), 24);
        // Below, a pixel of `covered` whose first byte is 255 counts as a corner, so turning a
        // fresh 24-bit picture of the source's size maps where the turn brings in no source pixel;
        // its size is also the size the result must have.
        const TBitmap covered = turnMap(blank, {}, kAngle).bitmap;
        // Only a premultiplied 32-bit turn has alpha to compare; its colours are divided back out,
        // while every other kind is flattened to 24-bit colour and its alpha expected as 255.
        const bool sourceAlpha = reference.bitmap.BitsPerPixel() == 32 && reference.bitmap.AlphaPremultiplied();
        const TBitmap wantColours = sourceAlpha ? unpremultiplied(reference.bitmap) : toRgb24(reference.bitmap);

        const auto probe = probeWithGdal(result, dir());
        ASSERT_EQ(probe.error, "");
        EXPECT_EQ(probe["band1.colour"], c.palette ? "Palette" : "Red");
        fs::path expanded = result;
        // A palette result is one band of indices, so it is expanded to four RGBA bands and then
        // compared exactly like the colour results.
        if (c.palette) {
            // GDAL takes the colours and their alpha from the palette and its tRNS.
            expanded = file("expanded.tif");
            const auto translated = veltrask::testing::runProgram(
                {"gdal_translate", "-q", "-expand", "rgba", result.string(), expanded.string()}, dir());
            ASSERT_EQ(translated.exitCode, 0) << translated.err;
        } else {
            EXPECT_EQ(probe["band4.colour"], "Alpha");
        }
        // The values come one band after another, a whole plane of one byte a sample per band,
        // which the indexing at `at`, `plane + at` and so on relies on.
        const auto values = probeWithGdal(expanded, dir(), true);
        ASSERT_EQ(values["bands"], "4");
        ASSERT_EQ(values["size"], std::to_string(covered.Width()) + " " + std::to_string(covered.Height()));
        const std::size_t plane = static_cast<std::size_t>(covered.Width()) * static_cast<std::size_t>(covered.Height());
        ASSERT_EQ(values.values.size(), 4 * plane);

        int wrong = 0;
        int corners = 0;
        for (std::int32_t y = 0; y < covered.Height(); ++y) {
            for (std::int32_t x = 0; x < covered.Width(); ++x) {
                const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(covered.Width()) +
                                       static_cast<std::size_t>(x);
                const std::uint8_t have[4] = {values.values[at], values.values[plane + at], values.values[2 * plane + at],
                                              values.values[3 * plane + at]};
                const bool corner = covered.ScanLine(y)[3 * x] == 255;
                std::uint8_t expected[4] = {0, 0, 0, 0};
                if (!corner) {
                    const int step = sourceAlpha ? 4 : 3;
                    // The bitmaps hold blue, green, red (then alpha) per pixel, so the bytes are
                    // swapped into GDAL's band order red, green, blue, alpha.
                    const std::uint8_t* bgr = wantColours.ScanLine(y) + step * x;
                    expected[0] = bgr[2];
                    expected[1] = bgr[1];
                    expected[2] = bgr[0];
                    expected[3] = sourceAlpha ? bgr[3] : 255;
                } else {
                    ++corners;
                }
                // A transparent corner's colour is nobody's business; its alpha is.
                const bool ok = corner ? have[3] == 0 : std::memcmp(have, expected, 4) == 0;
                // Only the first three wrong pixels are printed, but every one is counted for the
                // check after the loops.
                if (!ok && ++wrong <= 3) {
                    ADD_FAILURE() << "pixel " << x << "," << y << (corner ? " (corner)" : "") << ": have RGBA "
                                  << int{have[0]} << ' ' << int{have[1]} << ' ' << int{have[2]} << ' ' << int{have[3]}
                                  << ", want " << int{expected[0]} << ' ' << int{expected[1]} << ' '
                                  << int{expected[2]} << ' ' << int{expected[3]};
                }
            }
        }
        EXPECT_EQ(wrong, 0);
        // Without at least one corner the transparency check would pass without testing anything.
        EXPECT_GT(corners, 0);

        // The same turn as TIFF: the same values as GDAL reads the PNG's, the alpha band marked
        // as alpha, or the palette's transparent entry given as GDAL's nodata (TIFF has no tRNS).
        const fs::path tiff = file("turned-" + source.stem().string() + ".tif");
        const auto tiffRun = this->run({"rotate", "--angle=30", "--fill=transparent", source.string(), tiff.string()});
        ASSERT_EQ(tiffRun.exitCode, 0) << tiffRun.err;
        const auto pngValues = probeWithGdal(result, dir(), true);
        const auto tiffValues = probeWithGdal(tiff, dir(), true);
        ASSERT_EQ(tiffValues.error, "");
        EXPECT_EQ(tiffValues["bands"], pngValues["bands"]);
        // The PNG is read again unexpanded, so in a palette case the TIFF's index band is compared
        // with the PNG's index band.
        EXPECT_TRUE(tiffValues.values == pngValues.values) << "the TIFF holds other values than the PNG";
        if (c.palette) {
            EXPECT_EQ(tiffValues["band1.colour"], "Palette");
            const std::size_t cornerAt = 0; // the top left pixel is a corner at 30 degrees
            ASSERT_EQ(covered.ScanLine(0)[0], 255);
            // The nodata value must be the index the top left corner holds, printed with a
            // trailing .0.
            EXPECT_EQ(tiffValues["band1.nodata"], std::to_string(tiffValues.values[cornerAt]) + ".0");
        } else {
            EXPECT_EQ(tiffValues["band4.colour"], "Alpha");
            // GMF_ALPHA and GMF_PER_DATASET: the fourth band is the mask of every band.
            EXPECT_EQ(tiffValues["band1.mask"], "6") << "GDAL does not take the fourth band as alpha";
        }
    }
}

TEST_F(TransparentFillTest, JpegAndBmpAreRefusedBeforeAnythingIsWritten)
{
    const fs::path source = file("map.png");
    saveImageFile(testing::patternedBitmap(23, 17, 24), source, ImageFileType::Png);
    // Neither type can hold transparent corners; the refusal must come before the output file is
    // created.
    for (const std::string name : {"out.bmp", "out.jpg"}) {
        SCOPED_TRACE(name);
        const fs::path output = file(name);
        const auto run = this->run({"rotate", "--angle=30", "--fill=transparent", source.string(), output.string()});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("cannot save '" + output.string() + "' with transparent corners"), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("PNG or TIFF"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(output));
    }
    // A batch fails each file it cannot write so, and writes the others.
    const fs::path out = file("out");
    // The same refusal inside a batch: --format=jpg makes the one source fail, counted in the
    // summary, and the run exits with 1.
    const auto batch = run({"rotate", "--angle=30", "--fill=transparent", "--out-dir=" + out.string(), "--format=jpg",
                            source.string()});
    EXPECT_EQ(batch.exitCode, 1);
    EXPECT_NE(batch.out.find("0 done, 0 skipped, 1 failed"), std::string::npos) << batch.out;
    // fs::is_empty throws for a missing path, so this also requires the output directory to exist
    // while holding nothing.
    EXPECT_TRUE(fs::is_empty(out));
    const auto png = run({"rotate", "--angle=30", "--fill=transparent", "--out-dir=" + out.string(), source.string()});
    EXPECT_EQ(png.exitCode, 0) << png.err;
    // Without --format the batch writes a PNG named after the source, and it must carry an alpha
    // band.
    EXPECT_EQ(probeWithGdal(out / "map.png", dir())["band4.colour"], "Alpha");
}

// Exit code 2 marks a usage error, apart from the 1 of a refused save; each message only has to
// appear somewhere in the error output.
TEST_F(TransparentFillTest, AnyOtherFillIsAUsageError)
{
    struct Case {
        std::string_view name;
        std::vector<std::string> arguments;
        std::string_view message;
    };
    const Case kCases[] = {
        {"a colour", {"rotate", "--angle=30", "--fill=white", "a.png", "b.png"}, "invalid value for --fill: 'white' (transparent)"},
        {"nothing", {"rotate", "--angle=30", "--fill=", "a.png", "b.png"}, "invalid value for --fill: '' (transparent)"},
        {"another command", {"convert", "--fill=transparent", "a.png", "b.png"},
         "--canvas and --fill are options of rotate and georef --north-up"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto run = this->run(c.arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

} // namespace
} // namespace veltrask::images
