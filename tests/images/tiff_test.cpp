// SPDX-License-Identifier: MIT
// Tests of the TIFF reader: pictures written here with known pixels, public files, broken files.
#include "images/bitmap.h"
#include "images/codecs/tiff.h"
#include "images/rotate/rotate.h"
#include "platform/core/errors.h"

#include "bitmap_fixtures.h"
#include "codec_fixtures.h"
#include "tests/gdal_probe.h"
#include "tests/scratch_folder.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace veltrask::images {
namespace {

using testing::corpusFiles;
using testing::kCorpus;
using testing::readFile;
using testing::ScopedImageLimit;

// One colour on the 8-bit scale with alpha defaulting to opaque. The defaulted equality compares
// all four channels, so pictures read in different ways can be compared with ASSERT_EQ, and whole
// vectors of pixels with ==.
struct Pixel {
    unsigned red = 0, green = 0, blue = 0, alpha = 255;
    friend bool operator==(const Pixel&, const Pixel&) = default;
};

// Writes a pixel as "(red,green,blue,alpha)" for failure messages, e.g. "(13,84,155,255)".
std::string describe(const Pixel& pixel)
{
    std::ostringstream text;
    text << "(" << pixel.red << "," << pixel.green << "," << pixel.blue << "," << pixel.alpha << ")";
    return text.str();
}

/// The colour a bitmap shows at a pixel; palette pictures through their colour table.
Pixel bitmapPixel(const TBitmap& bitmap, std::int32_t x, std::int32_t y)
{
    // x is cast to size_t, so callers pass 0 <= x < width and a row y inside the bitmap.
    const std::uint8_t* row = bitmap.ScanLine(y);
    const auto ux = static_cast<std::size_t>(x);
    // Depths of 8 bits or fewer hold palette indices packed from the high bit down. For 4 bits at
    // x = 3, bit 12 lies in byte 1, the shift is 8 - 4 - 4 = 0 and the mask 15 keeps the low half.
    // For 1 bit at x = 10, the pixel is bit 5 of byte 1.
    if (bitmap.BitsPerPixel() <= 8) {
        const auto bits = static_cast<std::size_t>(bitmap.BitsPerPixel());
        const std::size_t bit = ux * bits;
        const unsigned index = static_cast<unsigned>(row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        // at() throws std::out_of_range for an index past the colour table, so such a pixel stops
        // the test rather than reading outside the table.
        const PaletteEntry entry = bitmap.Palette().at(index);
        return {entry.red, entry.green, entry.blue, 255};
    }
    // 32-bit rows hold blue, green, red, alpha, and are reordered here into the pixel.
    if (bitmap.BitsPerPixel() == 32) {
        return {row[4 * ux + 2], row[4 * ux + 1], row[4 * ux], row[4 * ux + 3]};
    }
    if (bitmap.BitsPerPixel() == 16) {
        // A measured value: its two bytes, low byte first.
        return {row[2 * ux], row[2 * ux + 1], 0, 255};
    }
    // Every other depth is read as three bytes a pixel, blue first. A 48- or 64-bit bitmap read
    // here gives single bytes, not whole values, so the first test reads its 16-bit RGB samples
    // straight from the scan line instead.
    return {row[3 * ux + 2], row[3 * ux + 1], row[3 * ux], 255};
}

// --- Pictures written with libtiff ------------------------------------------------------------

enum class Kind {
    Rgb,           ///< three samples
    Grey,          ///< one sample, 0 is black
    Palette,       ///< one index into a colour map
    Cmyk,          ///< four inks, black always 0
    RgbAssociated, ///< RGB and alpha, colours already multiplied by it
    // RGB and alpha stored as they are. The reader is expected to premultiply them with rounding,
    // as expectedPixel does.
    RgbUnassociated,
    RgbUnspecified, ///< RGB and an extra sample that is not alpha
    // Grey and alpha, with the grey already multiplied by alpha.
    GreyAssociated,
};

// Recipe for one picture that writeTiff builds. The cases list fields positionally in declaration
// order, so a case that sets a later field must spell out every earlier one. The defaults give
// 8-bit uncompressed strips of one row, top row first, with samples interleaved.
struct WrittenTiff {
    std::string_view name;
    Kind kind;
    std::uint32_t width;
    std::uint32_t height;
    // writeTiff divides this by 8 and writes two bytes a sample when the result is 2, one byte
    // otherwise; the cases use 8 and 16.
    unsigned bitsPerSample = 8;
    std::uint16_t compression = COMPRESSION_NONE;
    // Used only when tileWidth is 0.
    std::uint32_t rowsPerStrip = 1;
    std::uint32_t tileWidth = 0; ///< 0: strips
    std::uint32_t tileHeight = 0;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    // Read by the strip path of writeTiff to write one plane per sample.
    bool planar = false;
};

/// An 8-bit value that changes along both axes and between samples.
unsigned level(std::uint32_t x, std::uint32_t y, unsigned sample)
{
    // The different factors make neighbouring pixels, rows and samples differ, so a swapped
    // channel, mirrored row or shifted column shows. Example: (2, 1, sample 0) gives 13, sample 1
    // gives 84, sample 2 gives 155. (60, 0, 0) gives 300, which the mask wraps to 44.
    return (x * 5 + y * 3 + sample * 71) & 0xFF;
}

/// The samples stored for a picture pixel, on the 8-bit scale.
std::vector<unsigned> storedSamples(const WrittenTiff& picture, std::uint32_t x, std::uint32_t y)
{
    // The vector's length is the number of samples a pixel stores, which writeTiff takes from
    // pixel (0, 0). That is 3 for RGB, 1 for grey and palette, 2 for grey with alpha, and 4 for
    // CMYK and for the RGB kinds with an extra sample.
    switch (picture.kind) {
    case Kind::Rgb: return {level(x, y, 0), level(x, y, 1), level(x, y, 2)};
    case Kind::Grey:
    case Kind::Palette: return {level(x, y, 0)};
    // Black ink is 0, so each colour is just 255 minus its ink.
    case Kind::Cmyk: return {level(x, y, 0), level(x, y, 1), level(x, y, 2), 0};
    // Associated samples are multiplied by alpha and truncated: level 200 with alpha 100 stores
    // 20000 / 255 = 78.
    case Kind::RgbAssociated: {
        const unsigned alpha = level(x, y, 3);
        return {level(x, y, 0) * alpha / 255, level(x, y, 1) * alpha / 255, level(x, y, 2) * alpha / 255, alpha};
    }
    case Kind::RgbUnassociated:
    case Kind::RgbUnspecified: return {level(x, y, 0), level(x, y, 1), level(x, y, 2), level(x, y, 3)};
    case Kind::GreyAssociated: {
        const unsigned alpha = level(x, y, 3);
        return {level(x, y, 0) * alpha / 255, alpha};
    }
    }
    // No listed Kind reaches this; the compiler still wants a return after a switch over an enum
    // class.
    return {};
}

/// The colour the picture shows at a pixel: alpha pictures premultiplied, rounded.
Pixel expectedPixel(const WrittenTiff& picture, std::uint32_t x, std::uint32_t y)
{
    // Built on storedSamples, so the expectation follows the very values written.
    const std::vector<unsigned> s = storedSamples(picture, x, y);
    switch (picture.kind) {
    case Kind::Rgb:
    case Kind::RgbUnspecified: return {s[0], s[1], s[2], 255};
    case Kind::Grey: return {s[0], s[0], s[0], 255};
    // Mirrors the colour map writeTiff writes: index i shows (i, 255 - i, 3 i mod 256), so index
    // 100 shows (100, 155, 44).
    case Kind::Palette: return {s[0], 255 - s[0], (s[0] * 3) & 0xFF, 255};
    case Kind::Cmyk: return {255 - s[0], 255 - s[1], 255 - s[2], 255};
    case Kind::RgbAssociated: return {s[0], s[1], s[2], s[3]};
    // Unassociated colours are premultiplied with rounding: colour 5 with alpha 200 gives (1000 +
    // 127) / 255 = 4, where truncation would give 3.
    case Kind::RgbUnassociated:
        return {(s[0] * s[3] + 127) / 255, (s[1] * s[3] + 127) / 255, (s[2] * s[3] + 127) / 255, s[3]};
    case Kind::GreyAssociated: return {s[0], s[0], s[0], s[1]};
    }
    return {};
}

// RgbUnspecified stores four samples yet has no alpha, so it is not counted here.
bool hasAlpha(Kind kind)
{
    return kind == Kind::RgbAssociated || kind == Kind::RgbUnassociated || kind == Kind::GreyAssociated;
}

/// Writes the picture with libtiff into a temporary file and returns the file's bytes.
std::vector<std::uint8_t> writeTiff(const WrittenTiff& picture)
{
    // The name carries the process id, so test processes running side by side do not share a file.
    // Within a process each call reuses the name, and the file is removed once read.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("veltrask-tiff-test-" + std::to_string(::getpid()) + ".tif");
    // On failure the test is marked failed and no bytes are returned.
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr) {
        ADD_FAILURE() << "cannot create " << path;
        return {};
    }
    // Samples per pixel come from the length of storedSamples, so the tags and the rows written
    // agree.
    const std::uint16_t samples = static_cast<std::uint16_t>(storedSamples(picture, 0, 0).size());
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, picture.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, picture.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, picture.bitsPerSample);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, picture.compression);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, picture.orientation);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, picture.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    // Colour map entries are 16-bit: i * 257 widens an 8-bit level exactly, 255 to 65535 and 1 to
    // 257, so a reduction to 8 bits gives i back.
    std::vector<std::uint16_t> red(256), green(256), blue(256);
    switch (picture.kind) {
    case Kind::Grey:
    case Kind::GreyAssociated: photometric = PHOTOMETRIC_MINISBLACK; break;
    case Kind::Palette:
        photometric = PHOTOMETRIC_PALETTE;
        for (unsigned i = 0; i < 256; ++i) {
            red[i] = static_cast<std::uint16_t>(i * 257);
            green[i] = static_cast<std::uint16_t>((255 - i) * 257);
            blue[i] = static_cast<std::uint16_t>(((i * 3) & 0xFF) * 257);
        }
        TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
        break;
    case Kind::Cmyk:
        photometric = PHOTOMETRIC_SEPARATED;
        TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
        break;
    default: break;
    }
    // Every RGB kind keeps the RGB photometric, with or without an extra sample.
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    std::uint16_t extra = 0;
    switch (picture.kind) {
    case Kind::RgbAssociated:
    case Kind::GreyAssociated: extra = EXTRASAMPLE_ASSOCALPHA; break;
    case Kind::RgbUnassociated: extra = EXTRASAMPLE_UNASSALPHA; break;
    case Kind::RgbUnspecified: extra = EXTRASAMPLE_UNSPECIFIED; break;
    default: break;
    }
    // Exactly one extra sample follows the colour samples for these kinds. Its value tells whether
    // it is associated alpha, unassociated alpha or neither.
    if (hasAlpha(picture.kind) || picture.kind == Kind::RgbUnspecified) {
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    // TIFF tile sizes must be multiples of 16, as the 64 x 32 tiles of the cases are.
    if (picture.tileWidth != 0) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, picture.tileWidth);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, picture.tileHeight);
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, picture.rowsPerStrip);
    }

    // 8 bits give 1 byte, 16 bits give 2.
    const std::size_t bytesPerSample = picture.bitsPerSample / 8u;
    // Samples of picture row `y` (the file stores rows bottom first when the orientation says so).
    auto put = [&](std::vector<std::uint8_t>& out, std::size_t at, unsigned value) {
        // A level times 257 puts the level into both bytes (44 becomes 0x2C2C), so the value reads
        // the same in either byte order. memcpy copies in host order, which libtiff uses for files
        // it creates with mode "w".
        if (bytesPerSample == 2) {
            const std::uint16_t wide = static_cast<std::uint16_t>(value * 257);
            std::memcpy(&out[at], &wide, 2);
        } else {
            out[at] = static_cast<std::uint8_t>(value);
        }
    };
    // With the bottom row first, file row 0 holds the picture's last row: in an 800-row picture,
    // file row 0 is picture row 799.
    auto pictureRow = [&](std::uint32_t fileRow) {
        return picture.orientation == ORIENTATION_BOTLEFT ? picture.height - 1 - fileRow : fileRow;
    };
    bool ok = true;
    if (picture.tileWidth != 0) {
        // One tile-sized buffer is reused. Zeroing it each time leaves the part of an edge tile
        // beyond the picture as 0. For 1500 columns in tiles of 64, 24 tiles cover a row, and the
        // last holds 28 real columns.
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tiff)));
        for (std::uint32_t top = 0; top < picture.height; top += picture.tileHeight) {
            for (std::uint32_t left = 0; left < picture.width; left += picture.tileWidth) {
                std::fill(tile.begin(), tile.end(), 0);
                for (std::uint32_t ty = 0; ty < picture.tileHeight && top + ty < picture.height; ++ty) {
                    for (std::uint32_t tx = 0; tx < picture.tileWidth && left + tx < picture.width; ++tx) {
                        const auto values = storedSamples(picture, left + tx, pictureRow(top + ty));
                        for (std::size_t s = 0; s < values.size(); ++s) {
                            // Samples are interleaved inside a tile, at offset ((ty * tileWidth +
                            // tx) * samples + s) * bytesPerSample.
                            put(tile, ((ty * picture.tileWidth + tx) * values.size() + s) * bytesPerSample, values[s]);
                        }
                    }
                }
                // ok turns false at the first failed write, after which && skips every later
                // write; TIFFWriteTile returns -1 on error.
                ok = ok && TIFFWriteTile(tiff, tile.data(), left, top, 0, 0) >= 0;
            }
        }
    } else {
        // Separate planes give one plane per sample, with one value a pixel; contiguous storage
        // gives one plane holding every sample. For 17 RGB pixels that is three rows of 17 bytes,
        // or one row of 51.
        const std::size_t planes = picture.planar ? samples : 1;
        const std::size_t perPixel = picture.planar ? 1 : samples;
        std::vector<std::uint8_t> row(picture.width * perPixel * bytesPerSample);
        // With separate planes, libtiff takes every row of one plane before the next plane begins,
        // so planes form the outer loop.
        for (std::uint16_t plane = 0; plane < planes; ++plane) {
            for (std::uint32_t fileRow = 0; fileRow < picture.height; ++fileRow) {
                for (std::uint32_t x = 0; x < picture.width; ++x) {
                    const auto values = storedSamples(picture, x, pictureRow(fileRow));
                    for (std::size_t s = 0; s < perPixel; ++s) {
                        put(row, (x * perPixel + s) * bytesPerSample, values[picture.planar ? plane : s]);
                    }
                }
                // Rows go in file order from 0 up, since compressed strips must be written
                // sequentially.
                ok = ok && TIFFWriteScanline(tiff, row.data(), fileRow, plane) >= 0;
            }
        }
    }
    // Closing flushes the last strip or tile and writes the directory; only afterwards does the
    // file on disk hold a whole TIFF to read back.
    TIFFClose(tiff);
    EXPECT_TRUE(ok) << "libtiff could not write the picture";
    std::vector<std::uint8_t> bytes = readFile(path);
    std::filesystem::remove(path);
    return bytes;
}

// Each case is written by libtiff and decoded from memory. Size, pixel format, sample format and
// the premultiplied flag are checked first, then every pixel against expectedPixel.
TEST(TiffReader, PicturesWrittenByLibtiffComeBackPixelForPixel)
{
    // Fields follow the order of WrittenTiff: name, kind, width, height, bits, compression, rows
    // per strip, tile width, tile height, orientation, planar. The 1500 x 800 cases span many
    // strips or tiles: strips of 7 rows make 115 of them, the last only 2 rows high.
    const WrittenTiff kCases[] = {
        {"RGB, uncompressed, odd size", Kind::Rgb, 13, 7},
        {"RGB, LZW, 1500 x 800 in strips of 7 rows (read in several bands)", Kind::Rgb, 1500, 800, 8, COMPRESSION_LZW, 7},
        {"RGB, Deflate, 1500 x 800 in 64 x 32 tiles (read in bands of tile rows)", Kind::Rgb, 1500, 800, 8,
         COMPRESSION_ADOBE_DEFLATE, 0, 64, 32},
        {"RGB, bottom row first, 1500 x 800 in strips of 16 rows", Kind::Rgb, 1500, 800, 8, COMPRESSION_NONE, 16, 0, 0,
         ORIENTATION_BOTLEFT},
        {"RGB, 16 bits a sample, PackBits", Kind::Rgb, 21, 9, 16, COMPRESSION_PACKBITS, 4},
        {"RGB, planes separate", Kind::Rgb, 17, 5, 8, COMPRESSION_NONE, 2, 0, 0, ORIENTATION_TOPLEFT, true},
        {"grey, 8 bits", Kind::Grey, 19, 6},
        {"grey, 16 bits", Kind::Grey, 19, 6, 16},
        {"palette, 8 bits, 16-bit colour map", Kind::Palette, 19, 6, 8, COMPRESSION_LZW, 3},
        {"CMYK, 8 bits, no black", Kind::Cmyk, 11, 4},
        {"RGB with associated alpha", Kind::RgbAssociated, 15, 15},
        {"RGB with unassociated alpha: premultiplied while read", Kind::RgbUnassociated, 15, 15},
        {"RGB with an unspecified extra sample: no alpha", Kind::RgbUnspecified, 15, 15},
        {"grey with associated alpha", Kind::GreyAssociated, 9, 9},
    };
    for (const WrittenTiff& picture : kCases) {
        SCOPED_TRACE(picture.name);
        const TBitmap bitmap = decodeTiff(writeTiff(picture));
        ASSERT_EQ(bitmap.Width(), static_cast<std::int32_t>(picture.width));
        ASSERT_EQ(bitmap.Height(), static_cast<std::int32_t>(picture.height));
        // Pictures with alpha are expected as premultiplied 32-bit bitmaps.
        const bool alpha = hasAlpha(picture.kind);
        // 8-bit grey and palette pictures keep their depth; a 16-bit grey band is read as the
        // values it holds; the others are full colour.
        const bool ownDepth = (picture.kind == Kind::Grey || picture.kind == Kind::Palette) && picture.bitsPerSample == 8;
        const bool measured = picture.kind == Kind::Grey && picture.bitsPerSample == 16;
        // 16-bit RGB keeps 16 bits a channel, every value whole.
        const bool wide = picture.kind == Kind::Rgb && picture.bitsPerSample == 16;
        // The tests run in order and the first that holds decides. 16-bit RGB gives pfCustom
        // before alpha is considered. 16-bit grey is neither own depth nor alpha, so it gives
        // pf15bit. CMYK and RGB with an unspecified extra sample end as pf24bit.
        const PixelFormat wantFormat = wide       ? PixelFormat::pfCustom
                                       : alpha      ? PixelFormat::pf32bit
                                       : ownDepth ? PixelFormat::pf8bit
                                       : measured ? PixelFormat::pf15bit
                                                  : PixelFormat::pf24bit;
        ASSERT_EQ(bitmap.GetPixelFormat(), wantFormat) << "have " << pixelFormatName(bitmap.GetPixelFormat()) << ", want "
                                                 << pixelFormatName(wantFormat);
        // Only the 16-bit grey picture carries measured UInt16 samples; the rest are colours.
        EXPECT_EQ(bitmap.Samples(), measured ? SampleFormat::UInt16 : SampleFormat::Colour);
        EXPECT_EQ(bitmap.AlphaPremultiplied(), alpha);
        for (std::uint32_t y = 0; y < picture.height; ++y) {
            for (std::uint32_t x = 0; x < picture.width; ++x) {
                // Six bytes a pixel hold three 16-bit values, read with memcpy whatever their
                // alignment. For level 13 the value wanted is 13 * 257 = 3341.
                if (wide) {
                    // Blue, green, red, each the level written times 257.
                    const Pixel level = expectedPixel(picture, x, y);
                    const unsigned want[3] = {level.blue * 257u, level.green * 257u, level.red * 257u};
                    for (std::size_t c = 0; c < 3; ++c) {
                        std::uint16_t have = 0;
                        std::memcpy(&have, bitmap.ScanLine(static_cast<std::int32_t>(y)) + 6 * x + 2 * c, 2);
                        ASSERT_EQ(have, want[c]) << "sample " << c << " at " << x << "," << y;
                    }
                    continue;
                }
                const Pixel have = bitmapPixel(bitmap, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
                Pixel want = expectedPixel(picture, x, y);
                // Worked example: level 44 is written as 11308, so the pixel read through
                // bitmapPixel is (44, 44, 0, 255).
                if (measured) {
                    // The sample written, level * 257, whole: both bytes are the level.
                    want = {want.red, want.red, 0, 255};
                }
                ASSERT_EQ(have, want) << "have " << describe(have) << ", want " << describe(want) << " at " << x << ","
                                      << y;
            }
        }
    }
}

// The limit holds until `limit` leaves scope. The 100 x 100 RGB picture must exceed it, and the
// reader must throw EOutOfResources.
TEST(TiffReader, PictureOverTheLimitFailsBeforeAllocating)
{
    const ScopedImageLimit limit(10000);
    const WrittenTiff picture{"RGB, 100 x 100", Kind::Rgb, 100, 100};
    EXPECT_THROW(decodeTiff(writeTiff(picture)), EOutOfResources);
}

// --- Hand-made headers ------------------------------------------------------------------------

/// A little-endian TIFF of one grey 8-bit strip whose header claims `width` x `height` pixels
/// while the file holds 16 bytes of pixels.
std::vector<std::uint8_t> claimedSizeTiff(std::uint32_t width, std::uint32_t height)
{
    // Little-endian byte order mark, the number 42, and the first directory at offset 8, right
    // after the header.
    std::vector<std::uint8_t> file{'I', 'I', 42, 0, 8, 0, 0, 0};
    // Values are written low byte first to match the "II" order.
    auto put16 = [&](std::uint32_t value) {
        file.push_back(static_cast<std::uint8_t>(value));
        file.push_back(static_cast<std::uint8_t>(value >> 8));
    };
    auto put32 = [&](std::uint32_t value) {
        put16(value & 0xFFFF);
        put16(value >> 16);
    };
    struct Entry {
        std::uint16_t tag;
        std::uint16_t type; // 3 SHORT, 4 LONG
        std::uint32_t value;
    };
    // Pixels start after the 8-byte header, the 2-byte entry count, nine 12-byte entries and the
    // 4-byte offset of the next directory: 8 + 2 + 108 + 4 = 122.
    const std::uint32_t pixelsAt = 8 + 2 + 9 * 12 + 4;
    // Entries are in ascending tag order, as a TIFF directory requires. Each has count 1, with its
    // value in the entry itself. A SHORT value sits in the low two bytes, which the little-endian
    // put32 places first.
    const Entry entries[] = {
        {TIFFTAG_IMAGEWIDTH, 4, width},        {TIFFTAG_IMAGELENGTH, 4, height},     {TIFFTAG_BITSPERSAMPLE, 3, 8},
        {TIFFTAG_COMPRESSION, 3, 1},           {TIFFTAG_PHOTOMETRIC, 3, 1},          {TIFFTAG_STRIPOFFSETS, 4, pixelsAt},
        {TIFFTAG_SAMPLESPERPIXEL, 3, 1},       {TIFFTAG_ROWSPERSTRIP, 4, height},    {TIFFTAG_STRIPBYTECOUNTS, 4, 16},
    };
    // Must match the nine entries that follow.
    put16(9);
    for (const Entry& entry : entries) {
        put16(entry.tag);
        put16(entry.type);
        put32(1);
        put32(entry.value);
    }
    // A next-directory offset of 0 ends the chain after one directory.
    put32(0);
    // 16 bytes of pixels match the strip byte count; a 40000 x 40000 grey picture would need 1.6
    // billion.
    file.insert(file.end(), 16, 0x80);
    return file;
}

// Every broken input must raise EInvalidGraphic with an "Invalid image" message, or
// EOutOfResources where the case says so. Any other exception leaves the try and fails the test.
TEST(TiffReader, BrokenFilesFailCleanly)
{
    // A valid 8 x 8 grey file; its prefixes make the truncated cases.
    const std::vector<std::uint8_t> good = writeTiff({"grey", Kind::Grey, 8, 8});
    struct Case {
        std::string_view name;
        std::vector<std::uint8_t> file;
        bool outOfResources; ///< EOutOfResources rather than EInvalidGraphic
    };
    // Header only keeps 8 bytes, so the directory offset points past the end of the data.
    const Case kCases[] = {
        {"empty input", {}, false},
        {"not a TIFF", {'G', 'I', 'F', '8', '9', 'a', 0, 0}, false},
        {"header only", std::vector<std::uint8_t>(good.begin(), good.begin() + 8), false},
        {"cut in the middle", std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)), false},
        {"claims 40000 x 40000 over 16 bytes of pixels", claimedSizeTiff(40000, 40000), false},
        {"claims 100000 x 100000: over the default limit", claimedSizeTiff(100000, 100000), true},
        {"claims 0 x 10", claimedSizeTiff(0, 10), false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        try {
            decodeTiff(c.file);
            // Reached only when decoding returned a bitmap.
            ADD_FAILURE() << "have a picture, want an error";
        } catch (const EInvalidGraphic& error) {
            EXPECT_FALSE(c.outOfResources) << "have " << error.what();
            EXPECT_TRUE(std::string_view(error.what()).starts_with("Invalid image")) << "have " << error.what();
            // libtiff's message without the name of its function that reported it.
            EXPECT_FALSE(std::regex_search(error.what(), std::regex("^Invalid image: [A-Za-z_][A-Za-z0-9_]*: ")))
                << "have " << error.what();
        } catch (const EOutOfResources& error) {
            EXPECT_TRUE(c.outOfResources) << "have " << error.what();
        }
    }
}

// --- Public files -----------------------------------------------------------------------------

/// The size libtiff's directory gives, or 0 x 0 when libtiff cannot open the file.
std::pair<std::uint32_t, std::uint32_t> directorySize(const std::filesystem::path& path)
{
    // Null handlers silence libtiff's messages. They are process-wide and stay off for the rest of
    // the run.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // When the file does not open, or a tag is missing, that dimension stays 0.
    if (tiff != nullptr) {
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
        TIFFClose(tiff);
    }
    return {width, height};
}

// The comparison is case-sensitive, so ".TIF" is not taken.
bool isTiffName(const std::filesystem::path& path)
{
    const std::string extension = path.extension().string();
    return extension == ".tif" || extension == ".tiff";
}

// Each listed public file must load with the stated pixel and sample format, and with the size
// libtiff's own directory gives.
TEST(TiffReader, KindsOfTiffThePublicSuitesHoldAreRead)
{
    struct Case {
        std::string_view file;
        PixelFormat format;
        SampleFormat samples = SampleFormat::Colour;
    };
    const Case kCases[] = {
        {"libtiff-pics/cramps.tif", PixelFormat::pf8bit},           // 8-bit grey, PackBits strips
        {"libtiff-pics/cramps-tile.tif", PixelFormat::pf8bit},      // tiles
        {"libtiff-pics/quad-tile.tif", PixelFormat::pf24bit},       // LZW tiles
        {"libtiff-pics/jello.tif", PixelFormat::pf8bit},            // palette, LZW
        {"libtiff-pics/ladoga.tif", PixelFormat::pf15bit, SampleFormat::UInt16}, // 16-bit grey, Deflate
        {"libtiff-pics/oxford.tif", PixelFormat::pf24bit},          // planes separate
        {"libtiff-pics/quad-jpeg.tif", PixelFormat::pf24bit},       // JPEG
        {"libtiff-pics/smallliz.tif", PixelFormat::pf24bit},        // old-style JPEG
        {"libtiff-pics/zackthecat.tif", PixelFormat::pf24bit},      // old-style JPEG
        {"libtiff-pics/ycbcr-cat.tif", PixelFormat::pf24bit},       // YCbCr
        {"libtiff-pics/fax2d.tif", PixelFormat::pf1bit},            // CCITT G3 2-D
        {"libtiff-pics/strike.tif", PixelFormat::pf32bit},          // RGBA
        {"libtiff-pics/depth/flower-separated-contig-08.tif", PixelFormat::pf24bit}, // CMYK
        {"libtiff-pics/depth/flower-palette-04.tif", PixelFormat::pf4bit},
        {"libtiff-test-images/testfax4.tiff", PixelFormat::pf1bit},  // CCITT G4
        {"libtiff-test-images/minisblack-2c-8b-alpha.tiff", PixelFormat::pf32bit},
        {"libtiff-test-images/quad-tile.jpg.tiff", PixelFormat::pf24bit}, // JPEG tiles
        {"libtiff-pics/depth/flower-rgb-contig-16.tif", PixelFormat::pfCustom},   // 48 bits
        {"libtiff-pics/depth/flower-rgb-planar-16.tif", PixelFormat::pfCustom},   // 48 bits, planes separate
        {"image-tiff/seq/seq-4c-16b-rgba-5181991f.tiff", PixelFormat::pfCustom}, // 64 bits
        {"image-tiff/bigtiff/BigTIFFMotorola.tif", PixelFormat::pf24bit},
        {"image-tiff/int16_zstd.tif", PixelFormat::pf15bit, SampleFormat::Int16},
        {"image-tiff/gradient-1c-32b-float.tiff", PixelFormat::pf32bit, SampleFormat::Float32},
        {"pillow/hopper_lzma.tif", PixelFormat::pf24bit},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        TBitmap bitmap;
        // The ASSERT ends the whole test at the first file that throws, leaving later cases
        // unchecked.
        ASSERT_NO_THROW(bitmap = decodeTiff(readFile(kCorpus / c.file)));
        EXPECT_EQ(bitmap.GetPixelFormat(), c.format) << "have " << pixelFormatName(bitmap.GetPixelFormat());
        EXPECT_EQ(bitmap.Samples(), c.samples) << "have " << sampleFormatName(bitmap.Samples());
        const auto [width, height] = directorySize(kCorpus / c.file);
        EXPECT_EQ(bitmap.Width(), static_cast<std::int32_t>(width));
        EXPECT_EQ(bitmap.Height(), static_cast<std::int32_t>(height));
    }
    // Signed 8-bit samples (here CMYK) are never read as unsigned ones.
    try {
        decodeTiff(readFile(kCorpus / "image-tiff/tiled-cmyk-i8.tif"));
        ADD_FAILURE() << "signed 8-bit CMYK was read";
    } catch (const EInvalidGraphic& error) {
        EXPECT_NE(std::string_view(error.what()).find("4 bands of 8-bit signed integer samples"), std::string_view::npos)
            << error.what();
    }
}

// Walks every .tif and .tiff file of the suites. Each must either load with libtiff's size and an
// allowed format, or be refused with an "Invalid image" message; other exception types escape and
// fail the test.
TEST(TiffReader, EveryPublicTiffLoadsWithItsSizeOrFailsCleanly)
{
    const std::string_view kSuites[] = {"libtiff-pics", "libtiff-test-images", "image-tiff", "zigimg-test-suite/tiff",
                                             "pillow", "image-rs/tiff"};
    int loaded = 0;
    int refused = 0;
    for (const auto& suite : kSuites) {
        for (const auto& path : corpusFiles(suite, true)) {
            if (!isTiffName(path)) {
                continue;
            }
            SCOPED_TRACE(path.string());
            try {
                const TBitmap bitmap = decodeTiff(readFile(path));
                const auto [width, height] = directorySize(path);
                EXPECT_EQ(bitmap.Width(), static_cast<std::int32_t>(width));
                EXPECT_EQ(bitmap.Height(), static_cast<std::int32_t>(height));
                const PixelFormat format = bitmap.GetPixelFormat();
                const bool measured = bitmap.Samples() != SampleFormat::Colour;
                // pf15bit is accepted only for measured samples, and 48 or 64 bits only for
                // colour.
                EXPECT_TRUE(format == PixelFormat::pf1bit || format == PixelFormat::pf4bit ||
                            format == PixelFormat::pf8bit || format == PixelFormat::pf24bit ||
                            format == PixelFormat::pf32bit || (measured && format == PixelFormat::pf15bit) ||
                            (!measured && (bitmap.BitsPerPixel() == 48 || bitmap.BitsPerPixel() == 64)))
                    << "have " << pixelFormatName(format);
                // Measured bitmaps must use exactly their sample's bit count a pixel. For colour
                // bitmaps the expected value is their own depth, so only measured ones are
                // constrained here.
                EXPECT_EQ(bitmap.BitsPerPixel(), measured ? sampleBits(bitmap.Samples()) : bitmap.BitsPerPixel());
                ++loaded;
            } catch (const EInvalidGraphic& error) {
                EXPECT_TRUE(std::string_view(error.what()).starts_with("Invalid image")) << "have " << error.what();
                ++refused;
            }
        }
    }
    // Over 150 pictures must load, and at least one refusal shows the refusing path also ran.
    EXPECT_GT(loaded, 150);
    EXPECT_GT(refused, 0);
}

/// The colours a picture shows, to compare two files of the same picture (a bilevel picture
/// may store its samples with either sense, its colour table saying which is black).
std::vector<Pixel> pixelsOf(const TBitmap& bitmap)
{
    // Row by row from the top, through bitmapPixel, so a palette picture yields its colours rather
    // than its indices.
    std::vector<Pixel> pixels;
    for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
        for (std::int32_t x = 0; x < bitmap.Width(); ++x) {
            pixels.push_back(bitmapPixel(bitmap, x, y));
        }
    }
    return pixels;
}

/// The words of a file name without its extension, as the corpus separates them with "-".
std::vector<std::string> stemWords(const std::filesystem::path& path)
{
    // stem() drops the last extension, so "seq-1c-8b-lzw-20f3db0c.tiff" splits into "seq", "1c",
    // "8b", "lzw", "20f3db0c".
    std::vector<std::string> words;
    std::stringstream stem(path.stem().string());
    for (std::string word; std::getline(stem, word, '-');) {
        words.push_back(word);
    }
    return words;
}

TEST(TiffReader, OnePictureStoredInDifferentWaysReadsTheSame)
{
    // image-tiff's seq files end in a checksum of their samples; names that differ only in how
    // the samples are stored (byte order, compression, predictor, strips, tiles, BigTIFF) must
    // give the same picture. zigimg's samples in one folder differ only in compression (its
    // big-endian folder holds other pictures under the same names).
    const std::set<std::string> kStorageWords{"bigendian", "bigtiff", "deflate", "lzw",   "hpredict", "multistrip",
                                              "packbits",  "tiled",   "fax3",    "fillbits", "lsb",   "raw"};
    // Maps a key to the files holding one picture. std::map keeps keys sorted, so groups are
    // checked in a fixed order.
    std::map<std::string, std::vector<std::filesystem::path>> groups;
    // Words not about storage are appended in order, so files that differ in such a word land in
    // different groups.
    auto addGroup = [&](const std::filesystem::path& path, std::string key, const std::vector<std::string>& words) {
        for (const std::string& word : words) {
            if (!kStorageWords.contains(word)) {
                key += "-" + word; // a word that changes the picture makes a group of its own
            }
        }
        groups[key].push_back(path);
    };
    for (const auto& path : corpusFiles("image-tiff/seq", true)) {
        // seq-<channels>-<bits>-<words...>-<checksum>.tiff
        const std::vector<std::string> parts = stemWords(path);
        // The key is channels, bits and checksum; the words between bits and checksum then go to
        // addGroup. Each file in the folder is taken to have at least four words.
        // "seq-1c-8b-tiled-bigtiff-20f3db0c.tiff" and "seq-1c-8b-lzw-20f3db0c.tiff" both give
        // "1c-8b-20f3db0c". "seq-1c-1b-miniswhite-71f6a21a.tiff" gives
        // "1c-1b-71f6a21a-miniswhite".
        const std::string key = parts[1] + "-" + parts[2] + "-" + parts.back();
        addGroup(path, key, {parts.begin() + 3, parts.end() - 1});
    }
    for (const auto& path : corpusFiles("zigimg-test-suite/tiff", true)) {
        // sample-<kind>-<storage...>.tiff
        const std::vector<std::string> parts = stemWords(path);
        // Only names beginning with "sample" and holding a kind and at least one more word count.
        if (parts.size() >= 3 && parts[0] == "sample") {
            // The folder name is part of the key, so equal names in different folders stay apart.
            addGroup(path, "zigimg-" + path.parent_path().filename().string() + "-" + parts[1],
                     {parts.begin() + 2, parts.end()});
        }
    }
    int compared = 0;
    // The first file of a group is the reference, and every later one must give the same size,
    // format and colours. A group of one file compares nothing.
    for (const auto& [key, paths] : groups) {
        SCOPED_TRACE(key);
        std::string firstOutcome;
        std::vector<Pixel> firstPixels;
        for (const auto& path : paths) {
            std::string outcome;
            std::vector<Pixel> pixels;
            try {
                const TBitmap bitmap = decodeTiff(readFile(path));
                outcome = std::to_string(bitmap.Width()) + "x" + std::to_string(bitmap.Height()) + " " +
                          pixelFormatName(bitmap.GetPixelFormat());
                pixels = pixelsOf(bitmap);
            } catch (const EInvalidGraphic&) {
                outcome = "refused";
            }
            // The reference's outcome is kept even when it was refused, and that then skips the
            // whole group.
            if (path == paths.front()) {
                firstOutcome = outcome;
                firstPixels = std::move(pixels);
                continue;
            }
            if (outcome == "refused" || firstOutcome == "refused") {
                continue; // libtiff refuses some storage forms of a picture it reads in others
            }
            EXPECT_EQ(outcome, firstOutcome) << path.filename() << " against " << paths.front().filename();
            EXPECT_TRUE(pixels == firstPixels) << path.filename() << " against " << paths.front().filename();
            ++compared;
        }
    }
    // More than 20 comparisons must have been made.
    EXPECT_GT(compared, 20);
}

// Both files are 16 x 16, and the expected colours follow from the counting alone.
TEST(TiffReader, SequenceSamplesLandInTheirPixels)
{
    // The samples of these 16 x 16 files count 0, 1, 2 ... in storage order, wrapping at 256.
    struct Case {
        std::string_view file;
        unsigned channels;
    };
    const Case kCases[] = {
        {"seq-1c-8b-lzw-20f3db0c.tiff", 1},
        {"seq-3c-8b-multistrip-8743c999.tiff", 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        const TBitmap bitmap = decodeTiff(readFile(kCorpus / "image-tiff" / "seq" / c.file));
        ASSERT_EQ(bitmap.Width(), 16);
        ASSERT_EQ(bitmap.Height(), 16);
        for (unsigned y = 0; y < 16; ++y) {
            for (unsigned x = 0; x < 16; ++x) {
                // This is the pixel's first sample in storage order; with three channels, red,
                // green and blue are consecutive. One channel at (10, 5) holds 90. Three channels
                // at (5, 1) give (63, 64, 65), and at (0, 6) the count 288 wraps to 32.
                const unsigned first = ((y * 16 + x) * c.channels) & 0xFF;
                const Pixel want = c.channels == 1 ? Pixel{first, first, first, 255}
                                                   : Pixel{first, (first + 1) & 0xFF, (first + 2) & 0xFF, 255};
                const Pixel have = bitmapPixel(bitmap, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
                ASSERT_EQ(have, want) << "have " << describe(have) << ", want " << describe(want) << " at " << x << "," << y;
            }
        }
    }
}

// --- Own depth and tiles ---------------------------------------------------------------------

/// The colours libtiff's RGBA interface gives for a file it opens itself (mapped from disk),
/// row 0 at the top: the reference for pictures we read another way.
std::vector<Pixel> libtiffColours(const std::filesystem::path& path, std::uint32_t& width, std::uint32_t& height)
{
    // Silences libtiff process-wide, as directorySize does.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    std::vector<Pixel> pixels;
    if (tiff == nullptr) {
        ADD_FAILURE() << "libtiff cannot open " << path;
        return pixels;
    }
    // Fills the caller's width and height, which size the raster and the comparisons; a missing
    // tag leaves the caller's value.
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    // One packed 32-bit word a pixel. The last argument 0 lets libtiff go on after an error
    // instead of stopping, and a 0 result is recorded as a failure without leaving the function.
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
    if (TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 0) == 0) {
        ADD_FAILURE() << "libtiff cannot read " << path;
    }
    TIFFClose(tiff);
    // TIFFGetR and its kin take each channel from the packed word.
    for (const std::uint32_t word : raster) {
        pixels.push_back({TIFFGetR(word), TIFFGetG(word), TIFFGetB(word), TIFFGetA(word)});
    }
    return pixels;
}

/// A file of image-tiff's test pictures (the seq-* ones in their own folder).
std::filesystem::path tiffFile(std::string_view name)
{
    // seq-* files live in the seq subfolder, all others directly in image-tiff.
    const std::filesystem::path folder = kCorpus / "image-tiff";
    return name.starts_with("seq-") ? folder / "seq" / name : folder / name;
}

/// The index a palette bitmap stores at a pixel.
unsigned storedIndex(const TBitmap& bitmap, std::int32_t x, std::int32_t y)
{
    // Same arithmetic as bitmapPixel's palette branch, without the table look-up: for 4 bits at x
    // = 5, bit 20 sits in byte 2 and the shift is 0.
    const auto bits = static_cast<std::size_t>(bitmap.BitsPerPixel());
    const std::size_t bit = static_cast<std::size_t>(x) * bits;
    return static_cast<unsigned>(bitmap.ScanLine(y)[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// Each file is read at its own depth and compared pixel by pixel with libtiff's RGBA colours.
// Files marked as counting also have their stored indices checked.
TEST(TiffReader, TiledAndPaletteFilesLoadAtTheirOwnDepthWithLibtiffsColours)
{
    // The tiled files once failed with "Invalid tile byte count for tile 0. Expected 256, got
    // 1024": libtiff's RGBA interface checked small uncompressed tiles against a read buffer
    // rounded up to 1024 bytes. The seq files count their samples 0, 1, 2 ... in order, so the
    // marked ones (one sample of up to 8 bits, 0 not white) hold (16 y + x) mod 2^bits at (x, y).
    struct Case {
        std::string_view file;
        PixelFormat format;
        bool countingIndices;
    };
    const Case kCases[] = {
        {"tiled-gray-i1.tif", PixelFormat::pf1bit, false},
        {"seq-1c-8b-tiled-20f3db0c.tiff", PixelFormat::pf8bit, true},
        {"seq-1c-8b-tiled-bigtiff-20f3db0c.tiff", PixelFormat::pf8bit, true},
        {"seq-1c-16b-tiled-68f373a0.tiff", PixelFormat::pf15bit, false}, // a band of 16-bit values
        {"seq-3c-8b-tiled-8743c999.tiff", PixelFormat::pf24bit, false},
        {"seq-1c-1b-71f6a21a.tiff", PixelFormat::pf1bit, true},
        {"seq-1c-1b-miniswhite-71f6a21a.tiff", PixelFormat::pf1bit, false},
        {"seq-1c-1b-fax3-71f6a21a.tiff", PixelFormat::pf1bit, false},
        {"seq-1c-4b-miniswhite-fb92dcae.tiff", PixelFormat::pf4bit, false},
        {"seq-1c-4b-palette-85108c5a.tiff", PixelFormat::pf4bit, true},
        {"seq-1c-8b-palette-89b39bc3.tiff", PixelFormat::pf8bit, true},
        {"seq-4c-8b-rgba-unassoc-50969cda.tiff", PixelFormat::pf32bit, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        const std::filesystem::path path = tiffFile(c.file);
        TBitmap bitmap;
        ASSERT_NO_THROW(bitmap = decodeTiff(readFile(path)));
        ASSERT_EQ(bitmap.GetPixelFormat(), c.format)
            << "have " << pixelFormatName(bitmap.GetPixelFormat()) << ", want " << pixelFormatName(c.format);
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        const std::vector<Pixel> want = libtiffColours(path, width, height);
        ASSERT_EQ(bitmap.Width(), static_cast<std::int32_t>(width));
        ASSERT_EQ(bitmap.Height(), static_cast<std::int32_t>(height));
        for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
            for (std::int32_t x = 0; x < bitmap.Width(); ++x) {
                Pixel have = bitmapPixel(bitmap, x, y);
                // bitmapPixel puts the high byte of a 16-bit value in green.
                if (bitmap.Samples() == SampleFormat::UInt16) {
                    // libtiff's colours keep a 16-bit value's high byte.
                    have = {have.green, have.green, have.green, 255};
                }
                if (c.format == PixelFormat::pf32bit) {
                    have.alpha = bitmap.ScanLine(y)[4 * x + 3];
                }
                // libtiff's raster is row-major, using its own width.
                const Pixel& wanted = want[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)];
                ASSERT_EQ(have, wanted) << "have " << describe(have) << ", want " << describe(wanted) << " at " << x
                                        << "," << y;
                if (c.countingIndices) {
                    // For 1 bit at (3, 0) the index is 3 mod 2 = 1. For 4 bits at (2, 1) it is 18
                    // mod 16 = 2. For 8 bits at (15, 15) it is 255.
                    const unsigned index = static_cast<unsigned>(16 * y + x) % (1u << bitmap.BitsPerPixel());
                    ASSERT_EQ(storedIndex(bitmap, x, y), index) << "at " << x << "," << y;
                }
            }
        }
    }
}

// Rotating a bilevel or palette picture must give an 8-bit palette bitmap whose colour table
// begins with the source's, so each source index keeps its colour.
TEST(TiffReader, BilevelAndPaletteScansTurnIntoPaletteResults)
{
    struct Case {
        std::string_view file;
        std::size_t paletteEntries;
    };
    const Case kCases[] = {
        {"tiled-gray-i1.tif", 2},
        {"seq-1c-1b-miniswhite-71f6a21a.tiff", 2},
        {"seq-1c-4b-palette-85108c5a.tiff", 16},
        {"seq-1c-8b-palette-89b39bc3.tiff", 256},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        TBitmap source = decodeTiff(readFile(tiffFile(c.file)));
        // Copied before rotating, to compare with the result's table afterwards.
        const std::vector<PaletteEntry> palette = source.Palette();
        TBitmap result;
        TPoint rotatedCentre;
        RotateBitmap(source, result, {source.Width() / 2, source.Height() / 2}, 0.5, rotatedCentre);
        EXPECT_EQ(result.GetPixelFormat(), PixelFormat::pf8bit) << "have " << pixelFormatName(result.GetPixelFormat());
        // Checked first, so the std::equal below never reads past the end of the result's table.
        ASSERT_GE(result.Palette().size(), c.paletteEntries);
        EXPECT_TRUE(std::equal(palette.begin(), palette.end(), result.Palette().begin()))
            << "the result's colour table does not start with the file's";
    }
}

// Every malformed file must either load or be refused, and more than 130 must load.
TEST(TiffReader, MalformedFilesFailCleanly)
{
    const std::string_view kFolders[] = {"malformed/image-tiff-fuzz", "malformed/pillow", "malformed/image-rs"};
    std::vector<std::filesystem::path> files;
    for (const auto& folder : kFolders) {
        for (const auto& path : corpusFiles(folder, true)) {
            // The fuzz finds have no extension; the other folders mix formats.
            if (isTiffName(path) || folder == "malformed/image-tiff-fuzz") {
                files.push_back(path);
            }
        }
    }
    // The helper takes the files and a decoding function and returns how many decoded.
    const int decoded = testing::expectEachLoadsOrIsRefused(
        files, [](std::span<const std::uint8_t> data) { return decodeTiff(data); }, "EInvalidGraphic: Invalid image");
    EXPECT_GT(decoded, 130);
}

// --- Measured values ---------------------------------------------------------------------------

using TiffHeightsTest = veltrask::testing::ScratchFolderTest;

// gdal_translate turns the 16-bit grey ladoga.tif into a 163 x 121 elevation file, stored in each
// case's way. The bitmap must then hold, row for row and byte for byte, the values GDAL itself
// reads from that file.
TEST_F(TiffHeightsTest, HeightsStoredByGdalInEveryWayLoadAsGdalReadsThem)
{
    // A 16-bit scan's greys spread over heights, stored as GDAL stores elevation models.
    struct Case {
        std::string name;
        std::vector<std::string> options;
        SampleFormat samples;
        std::optional<double> noData;
    };
    // GDAL creation options shared by two cases: 32 x 32 Deflate tiles in big-endian byte order,
    // so the file's byte order differs from a little-endian host's.
    const std::vector<std::string> tiledDeflate = {"-co", "TILED=YES", "-co", "BLOCKXSIZE=32", "-co", "BLOCKYSIZE=32",
                                                   "-co", "COMPRESS=DEFLATE", "-co", "ENDIANNESS=BIG"};
    // Returns a with b appended. a is taken by value, so the caller's list stays unchanged.
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // -scale maps the input range 1290 to 1681 onto the given output range, and -a_nodata writes
    // the nodata tag; a case without it expects no nodata value.
    const Case kCases[] = {
        {"signed, strips", {"-ot", "Int16", "-scale", "1290", "1681", "-3000", "3000", "-a_nodata", "-9999"},
         SampleFormat::Int16, -9999},
        {"signed, big-endian Deflate tiles, horizontal predictor",
         with({"-ot", "Int16", "-scale", "1290", "1681", "-3000", "3000", "-co", "PREDICTOR=2"}, tiledDeflate),
         SampleFormat::Int16, std::nullopt},
        {"unsigned, LZW strips, horizontal predictor",
         {"-ot", "UInt16", "-scale", "1290", "1681", "0", "65000", "-co", "COMPRESS=LZW", "-co", "PREDICTOR=2", "-a_nodata", "0"},
         SampleFormat::UInt16, 0},
        {"floats, big-endian Deflate tiles, floating-point predictor, nodata NaN",
         with({"-ot", "Float32", "-scale", "1290", "1681", "-1.5", "1000.25", "-co", "PREDICTOR=3", "-a_nodata", "nan"},
              tiledDeflate),
         SampleFormat::Float32, std::numeric_limits<double>::quiet_NaN()},
        {"floats, PackBits strips, the lowest float as nodata",
         {"-ot", "Float32", "-scale", "1290", "1681", "-1.5", "1000.25", "-co", "COMPRESS=PACKBITS", "-a_nodata",
          "-3.4028234663852886e+38"},
         SampleFormat::Float32, -3.4028234663852886e+38},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> command = {"gdal_translate", "-q", "-outsize", "163", "121", "-co", "PHOTOMETRIC=MINISBLACK"};
        command.insert(command.end(), c.options.begin(), c.options.end());
        command.push_back((kCorpus / "libtiff-pics" / "ladoga.tif").string());
        // Each case overwrites dem.tif in the scratch folder.
        command.push_back(file("dem.tif").string());
        const veltrask::testing::ProgramRun made = veltrask::testing::runProgram(command, dir());
        ASSERT_EQ(made.exitCode, 0) << made.err;

        const TBitmap bitmap = decodeTiff(readFile(file("dem.tif")));
        ASSERT_EQ(bitmap.Samples(), c.samples) << "have " << sampleFormatName(bitmap.Samples());
        ASSERT_EQ(bitmap.NoData().has_value(), c.noData.has_value());
        if (c.noData) {
            // NaN never equals itself, so a NaN nodata value is checked with isnan.
            EXPECT_TRUE(std::isnan(*c.noData) ? std::isnan(*bitmap.NoData()) : *bitmap.NoData() == *c.noData)
                << "have nodata " << *bitmap.NoData();
        }
        const veltrask::testing::GdalProbe probe = veltrask::testing::probeWithGdal(file("dem.tif"), dir(), true);
        ASSERT_EQ(probe.error, "");
        ASSERT_EQ(probe["size"], "163 121");
        ASSERT_EQ(bitmap.Width(), 163);
        // One row of samples: Int16 and UInt16 give 163 * 2 = 326 bytes, Float32 gives 163 * 4 =
        // 652.
        const std::size_t rowBytes = 163 * static_cast<std::size_t>(sampleBits(c.samples) / 8);
        ASSERT_EQ(probe.values.size(), rowBytes * 121);
        std::set<std::vector<std::uint8_t>> distinct;
        for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
            const std::uint8_t* want = probe.values.data() + static_cast<std::size_t>(y) * rowBytes;
            // Rows are compared as raw bytes, so the bitmap's rows must hold the samples packed in
            // the same byte order as GDAL's values.
            ASSERT_EQ(std::memcmp(bitmap.ScanLine(y), want, rowBytes), 0) << "row " << y;
            const std::size_t sampleBytes = static_cast<std::size_t>(sampleBits(c.samples) / 8);
            for (std::size_t at = 0; at < rowBytes; at += sampleBytes) {
                distinct.emplace(want + at, want + at + sampleBytes);
            }
        }
        // Over 200 distinct sample values show that the heights were spread out, not, say, all
        // nodata.
        EXPECT_GT(distinct.size(), 200u) << "the heights vary";
    }
}

// Writes a 2 x 1 grey file carrying a given GDAL nodata text and checks which texts give a value.
// Signs and surrounding spaces are accepted. Empty text, words, trailing units and a number beyond
// double's range give none.
TEST(TiffReader, NodataTextsReadAsGdalReadsThem)
{
    struct Case {
        std::string text;
        std::optional<double> want;
    };
    const Case kCases[] = {
        {"-9999", -9999.0},
        {"+12.5", 12.5},
        {" 0 ", 0.0},
        {"1e3", 1000.0},
        {"", std::nullopt},
        {"none", std::nullopt},
        {"12 metres", std::nullopt},
        {"1e999", std::nullopt},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE("'" + c.text + "'");
        const std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("veltrask-nodata-" + std::to_string(::getpid()) + ".tif");
        TIFF* tiff = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(tiff, nullptr);
        // Describes the GDAL nodata tag as an ASCII field of variable length (the -1 counts), so
        // libtiff accepts it on this handle.
        static const TIFFFieldInfo kNoDataField[] = {
            {TIFFTAG_GDAL_NODATA, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALNoDataValue")}};
        // Registration must come before TIFFSetField for the tag.
        TIFFMergeFieldInfo(tiff, kNoDataField, 1);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 2u);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 1u);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_GDAL_NODATA, c.text.c_str());
        // Two pixels with values 1 and 2; the cast only meets TIFFWriteScanline's non-const
        // parameter.
        const std::uint8_t row[2] = {1, 2};
        ASSERT_GE(TIFFWriteScanline(tiff, const_cast<std::uint8_t*>(row), 0, 0), 0);
        TIFFClose(tiff);
        const TBitmap bitmap = decodeTiff(readFile(path));
        std::filesystem::remove(path);
        // A nodata tag must not change the format of an 8-bit grey picture.
        EXPECT_EQ(bitmap.GetPixelFormat(), PixelFormat::pf8bit) << "an 8-bit grey picture stays one";
        // value_or(-1) only gives the message something to print when there is no value.
        EXPECT_EQ(bitmap.NoData(), c.want) << "have " << bitmap.NoData().value_or(-1);
    }
}

} // namespace
} // namespace veltrask::images
