// SPDX-License-Identifier: MIT
// Tests of the PNG reader and writer: round trips, the written chunks, PngSuite and broken files.
#include "images/bitmap.h"
#include "images/codecs/png.h"
#include "images/codecs/png_image_data.h"
#include "platform/core/errors.h"

#include "bitmap_fixtures.h"
#include "codec_fixtures.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace veltrask::images {
namespace {

using testing::corpusFiles;
using testing::kCorpus;
using testing::readFile;
using testing::ScopedImageLimit;
using testing::usedRowBytes;

// --- Building bitmaps -------------------------------------------------------------------------

/// A bitmap whose pixel bytes are random and, at 1 to 8 bits, whose table has `entries` random
/// colours.
TBitmap randomBitmap(std::int32_t width, std::int32_t height, int bitsPerPixel, BitFields masks = {},
                     std::size_t entries = 0, std::uint32_t seed = 1)
{
    // The generator is seeded, so the same arguments give the same bytes on every run. The whole
    // stride is filled, padding included.
    std::mt19937 random(seed);
    TBitmap bitmap = TBitmap::CreateDib(width, height, bitsPerPixel, masks);
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (std::size_t i = 0; i < bitmap.StrideBytes(); ++i) {
            row[i] = static_cast<std::uint8_t>(random());
        }
    }
    // At 1 to 8 bits the table has 2^bits entries unless `entries` is given. With 3 entries at 4
    // bits, indices 3 to 15 have no colour, and bitmapPixel reports such a pixel as 999s.
    if (bitsPerPixel <= 8) {
        std::vector<PaletteEntry> table(entries == 0 ? std::size_t{1} << bitsPerPixel : entries);
        for (auto& entry : table) {
            entry = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                     static_cast<std::uint8_t>(random()), 0};
        }
        bitmap.SetPalette(std::move(table));
    }
    return bitmap;
}

/// An 8-bit bitmap of 4 x 2 pixels over the given table.
/// Random unsigned 16-bit values, with `noData` as their nodata value when given.
TBitmap valuesBitmap(std::int32_t width, std::int32_t height, std::optional<double> noData = std::nullopt)
{
    // The 16-bit random bytes are then declared unsigned 16-bit samples. A nodata such as -9999
    // cannot occur among them.
    TBitmap bitmap = randomBitmap(width, height, 16);
    bitmap.SetSamples(SampleFormat::UInt16);
    bitmap.SetNoData(noData);
    return bitmap;
}

TBitmap paletteBitmap(std::vector<PaletteEntry> table)
{
    // Only the table is set here. The tests using it check the palette, the mark and the chunks,
    // not the pixel bytes.
    TBitmap bitmap = TBitmap::CreateDib(4, 2, 8);
    bitmap.SetPalette(std::move(table));
    return bitmap;
}

// Indices are packed from the high bit down. For example, at 4 bits, x = 3 starts at bit 12: byte
// 1, shift 8 - 4 - 4 = 0, mask 0xF, which is the low nibble of byte 1.
unsigned indexAt(const TBitmap& bitmap, std::int32_t x, std::int32_t y)
{
    const std::uint8_t* row = bitmap.ScanLine(y);
    const int bits = bitmap.BitsPerPixel();
    const auto bit = static_cast<unsigned>(x) * static_cast<unsigned>(bits);
    return (row[bit / 8] >> (8u - static_cast<unsigned>(bits) - bit % 8)) & ((1u << bits) - 1u);
}

// --- Taking a PNG file apart ------------------------------------------------------------------

struct Chunk {
    std::string type;
    std::vector<std::uint8_t> data;
    // True when the stored CRC equals zlib's crc32 over the chunk's type and data.
    bool crcMatches = false;
};

std::uint32_t bigEndian32(const std::uint8_t* at)
{
    return static_cast<std::uint32_t>(at[0]) << 24 | static_cast<std::uint32_t>(at[1]) << 16 |
           static_cast<std::uint32_t>(at[2]) << 8 | at[3];
}

/// Splits a file into its chunks; an empty result means the signature or a length is wrong.
std::vector<Chunk> chunksOf(const std::vector<std::uint8_t>& file)
{
    // The 8-byte signature that every PNG file starts with.
    static constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || !std::equal(kSignature.begin(), kSignature.end(), file.begin())) {
        return {};
    }
    std::vector<Chunk> chunks;
    std::size_t at = 8;
    // Each chunk takes 12 bytes beyond its data: a 4-byte length, a 4-byte type and a 4-byte CRC
    // after the data.
    while (at < file.size()) {
        if (file.size() - at < 12) {
            return {};
        }
        const std::uint32_t length = bigEndian32(&file[at]);
        // The claimed length must fit, together with the CRC, in what remains of the file. The
        // test is written as a subtraction on bytes already known to be there.
        if (file.size() - at - 12 < length) {
            return {};
        }
        Chunk chunk;
        chunk.type.assign(reinterpret_cast<const char*>(&file[at + 4]), 4);
        chunk.data.assign(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                          file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        // The CRC covers the type and the data but not the length, as PNG defines it.
        const uLong crc = crc32(0L, &file[at + 4], 4 + length);
        chunk.crcMatches = crc == bigEndian32(&file[at + 8 + length]);
        chunks.push_back(std::move(chunk));
        at += 12 + length;
    }
    return chunks;
}

std::string chunkTypes(const std::vector<Chunk>& chunks)
{
    std::string types;
    for (const Chunk& chunk : chunks) {
        // Gives for example "IHDR PLTE IDAT IEND", compared as a whole against each case's
        // expected layout.
        types += (types.empty() ? "" : " ") + chunk.type;
    }
    return types;
}

/// Builds a file from chunks with correct lengths and CRCs (for the broken-file fixtures).
std::vector<std::uint8_t> buildPng(const std::vector<Chunk>& chunks)
{
    // Every chunk gets a correct length and CRC, so a broken file built here fails for the fault
    // it was built with, not for a checksum.
    std::vector<std::uint8_t> file{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto put32 = [&](std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            file.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    };
    for (const Chunk& chunk : chunks) {
        put32(static_cast<std::uint32_t>(chunk.data.size()));
        // The CRC runs from the type onward, so the type's offset is remembered before the type
        // and data are appended.
        const std::size_t typeAt = file.size();
        file.insert(file.end(), chunk.type.begin(), chunk.type.end());
        file.insert(file.end(), chunk.data.begin(), chunk.data.end());
        put32(static_cast<std::uint32_t>(crc32(0L, &file[typeAt], static_cast<uInt>(4 + chunk.data.size()))));
    }
    return file;
}

// The 13 bytes of an IHDR: big-endian width and height, bit depth, colour type, then compression,
// filter and interlace methods, all 0.
std::vector<std::uint8_t> ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colourType)
{
    return {static_cast<std::uint8_t>(width >> 24), static_cast<std::uint8_t>(width >> 16),
            static_cast<std::uint8_t>(width >> 8),  static_cast<std::uint8_t>(width),
            static_cast<std::uint8_t>(height >> 24), static_cast<std::uint8_t>(height >> 16),
            static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height),
            depth, colourType, 0, 0, 0};
}

std::vector<std::uint8_t> deflated(const std::vector<std::uint8_t>& raw, int level)
{
    // compress2 writes a zlib stream, with header and Adler-32, as IDAT data carries.
    // compressBound sizes the buffer for the worst case.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> out(size);
    EXPECT_EQ(compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level), Z_OK);
    out.resize(size);
    return out;
}

std::vector<std::uint8_t> inflated(const std::vector<std::uint8_t>& compressed, std::size_t expectedBytes)
{
    // The one spare byte makes data exactly one byte too long show as a size mismatch; anything
    // longer makes uncompress fail the EXPECT.
    std::vector<std::uint8_t> out(expectedBytes + 1);
    uLongf size = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(out.data(), &size, compressed.data(), static_cast<uLong>(compressed.size())), Z_OK);
    out.resize(size);
    return out;
}

/// The IDAT chunks' data joined, and each chunk's size.
std::vector<std::uint8_t> idatStream(const std::vector<Chunk>& chunks, std::vector<std::size_t>* sizes = nullptr)
{
    // Only IDAT chunks, joined in file order, because the image data is one zlib stream however it
    // is cut.
    std::vector<std::uint8_t> stream;
    for (const Chunk& chunk : chunks) {
        if (chunk.type == "IDAT") {
            if (sizes != nullptr) {
                sizes->push_back(chunk.data.size());
            }
            stream.insert(stream.end(), chunk.data.begin(), chunk.data.end());
        }
    }
    return stream;
}

/// What breaks the IDAT layout (chunks of 65535 bytes and one last, shorter chunk that is not
/// empty), or empty.
std::string idatSizesFault(const std::vector<std::size_t>& sizes)
{
    // For example, sizes {65535, 65535, 10} pass, while {65535, 100, 10} give "IDAT 1: have 100
    // bytes, want 65535".
    if (sizes.empty()) {
        return "no IDAT";
    }
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
        if (sizes[i] != 65535u) {
            return "IDAT " + std::to_string(i) + ": have " + std::to_string(sizes[i]) + " bytes, want 65535";
        }
    }
    if (sizes.back() == 0 || sizes.back() > 65535u) {
        return "last IDAT: have " + std::to_string(sizes.back()) + " bytes, want 1 to 65535";
    }
    return {};
}

/// The rows as a PNG reader sees them: filter byte 1, then each byte minus the byte one pixel
/// (RGB) or one byte (palette, at every depth) to its left.
std::vector<std::uint8_t> filteredRows(const TBitmap& bitmap)
{
    // Direct colour is first converted to 24 bits and its BGR bytes turned to RGB. Each row then
    // gets filter type 1 (Sub). Palette rows keep their packed bytes with a distance of one byte
    // even below 8 bits, and usedRowBytes leaves out the stride's padding.
    const bool rgb = bitmap.BitsPerPixel() > 8;
    const TBitmap colours = rgb ? toRgb24(bitmap) : bitmap;
    const std::size_t rowBytes = rgb ? 3 * static_cast<std::size_t>(bitmap.Width()) : usedRowBytes(bitmap);
    const std::size_t distance = rgb ? 3 : 1;
    std::vector<std::uint8_t> rows;
    rows.reserve((rowBytes + 1) * static_cast<std::size_t>(bitmap.Height()));
    std::vector<std::uint8_t> raw(rowBytes);
    for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
        raw.assign(colours.ScanLine(y), colours.ScanLine(y) + rowBytes);
        if (rgb) {
            for (std::size_t x = 0; x < rowBytes; x += 3) {
                std::swap(raw[x], raw[x + 2]);
            }
        }
        rows.push_back(1);
        for (std::size_t i = 0; i < rowBytes; ++i) {
            // The first pixel's bytes are kept and the rest wrap modulo 256. For example, RGB
            // (10,20,30) then (15,25,35) gives 1, 10, 20, 30, 5, 5, 5, and 3 after 200 gives 59.
            rows.push_back(static_cast<std::uint8_t>(raw[i] - (i >= distance ? raw[i - distance] : 0)));
        }
    }
    return rows;
}

// --- libpng's own expansion, as the reference for pixels ---------------------------------------

struct Reference {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    std::vector<std::uint8_t> rgba; ///< red, green, blue, alpha; 8 bits each, no gamma applied
};

struct ReferenceInput {
    // The whole file and how far libpng has read into it.
    const std::vector<std::uint8_t>* file = nullptr;
    std::size_t at = 0;
};

void referenceRead(png_structp png, png_bytep out, png_size_t count)
{
    auto* input = static_cast<ReferenceInput*>(png_get_io_ptr(png));
    // png_error does not return; it jumps back to the setjmp in referenceDecode, so nothing is
    // copied past the end of the file.
    if (count > input->file->size() - input->at) {
        png_error(png, "end of file");
    }
    std::memcpy(out, input->file->data() + input->at, count);
    input->at += count;
}

/// Expands any PNG to 8-bit RGBA with libpng's transforms. Returns false on a libpng error.
bool referenceDecode(png_structp png, png_infop info, Reference& reference, std::vector<png_bytep>& rows)
{
    // A libpng error raised during the calls below comes back here with a non-zero value, and the
    // function then reports false.
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    png_read_info(png, info);
    // Palette, low-bit grey and tRNS are expanded to 8-bit channels with alpha. 16 bits are scaled
    // to 8, the rounding the comparisons below reproduce. Grey becomes RGB, an opaque alpha is
    // added where none exists, and interlaced images are put together.
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    reference.width = png_get_image_width(png, info);
    reference.height = png_get_image_height(png, info);
    // Four bytes a pixel. Each row pointer points into rgba, so png_read_image fills the reference
    // directly.
    reference.rgba.assign(std::size_t{4} * reference.width * reference.height, 0);
    rows.resize(reference.height);
    for (std::size_t y = 0; y < rows.size(); ++y) {
        rows[y] = reference.rgba.data() + y * 4 * reference.width;
    }
    png_read_image(png, rows.data());
    return true;
}

std::optional<Reference> referenceOf(const std::vector<std::uint8_t>& file)
{
    // The null handlers keep libpng's default error handling, which jumps to png_jmpbuf. The
    // structures are destroyed whether decoding succeeded or failed.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    ReferenceInput input{&file, 0};
    png_set_read_fn(png, &input, referenceRead);
    Reference reference;
    std::vector<png_bytep> rows;
    const bool ok = referenceDecode(png, info, reference, rows);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) {
        return std::nullopt;
    }
    return reference;
}

struct Rgba {
    unsigned red, green, blue, alpha;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

std::string describe(const Rgba& colour)
{
    return "(" + std::to_string(colour.red) + "," + std::to_string(colour.green) + "," + std::to_string(colour.blue) +
           "," + std::to_string(colour.alpha) + ")";
}

/// The colour the bitmap holds at a pixel, alpha 255 unless it has 32 bits.
Rgba bitmapPixel(const TBitmap& bitmap, std::int32_t x, std::int32_t y)
{
    // 24- and 32-bit pixels are stored blue, green, red (and alpha); lower depths go through the
    // table. An index past the table's end gives 999s, which no 8-bit reference value can equal.
    const std::uint8_t* row = bitmap.ScanLine(y);
    const auto ux = static_cast<std::size_t>(x);
    switch (bitmap.BitsPerPixel()) {
    case 24: return {row[3 * ux + 2], row[3 * ux + 1], row[3 * ux], 255};
    case 32: return {row[4 * ux + 2], row[4 * ux + 1], row[4 * ux], row[4 * ux + 3]};
    default: {
        const unsigned index = indexAt(bitmap, x, y);
        if (index >= bitmap.Palette().size()) {
            return {999, 999, 999, 999};
        }
        const PaletteEntry entry = bitmap.Palette()[index];
        return {entry.red, entry.green, entry.blue, 255};
    }
    }
}

/// Compares a decoded bitmap with libpng's RGBA expansion. Alpha bitmaps must hold the reference
/// premultiplied; others its colours, with the fully transparent pixels (and only they) showing
/// the transparency mark's colour. Returns an empty text when they agree.
std::string compareWithReference(const TBitmap& bitmap, const Reference& reference)
{
    if (static_cast<png_uint_32>(bitmap.Width()) != reference.width ||
        static_cast<png_uint_32>(bitmap.Height()) != reference.height) {
        return "size differs";
    }
    // The mark is read once; it is used only for bitmaps without an alpha channel.
    const ColorRgb mark = bitmap.TransparentColor();
    for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
        for (std::int32_t x = 0; x < bitmap.Width(); ++x) {
            // The reference holds 4 bytes a pixel in rows of reference.width pixels.
            const std::uint8_t* want8 = &reference.rgba[(static_cast<std::size_t>(y) * reference.width + static_cast<std::size_t>(x)) * 4];
            Rgba want{want8[0], want8[1], want8[2], want8[3]};
            const std::string where = " at " + std::to_string(x) + "," + std::to_string(y);
            if (bitmap.Samples() == SampleFormat::UInt16) {
                // The whole value, which libpng's scaling to 8 bits rounds to the reference's grey;
                // its transparent grey is the nodata value.
                std::uint16_t value = 0;
                std::memcpy(&value, bitmap.ScanLine(y) + 2 * x, 2);
                // For example, 65535 scales to 255, 128 to 0 and 129 to 1. The reference must be
                // grey, with red, green and blue equal.
                const unsigned scaled = (value * 255u + 32767u) / 65535u;
                if (scaled != want.red || want.red != want.green || want.red != want.blue) {
                    return "have " + std::to_string(value) + ", want a value scaling to " + describe(want) + where;
                }
                // Alpha 0 must occur exactly at the pixels whose value equals the nodata value.
                if ((want.alpha == 0) != (bitmap.NoData() == value)) {
                    return "have nodata " + std::to_string(bitmap.NoData().value_or(-1)) + " for alpha " +
                           std::to_string(want.alpha) + where;
                }
                continue;
            }
            if (bitmap.BitsPerPixel() == 48 || bitmap.BitsPerPixel() == 64) {
                // 16 bits a channel, every value whole: each rounds to libpng's 8-bit scaling of
                // it, alpha (straight, from the file's alpha or its one transparent colour) too.
                const int channels = bitmap.BitsPerPixel() / 16;
                const unsigned wantChannels[4] = {want.red, want.green, want.blue, want.alpha};
                for (int c = 0; c < 4; ++c) {
                    std::uint16_t value = 65535;
                    if (c < channels) {
                        // Channels are stored blue, green, red, alpha, so red (c = 0) is read from
                        // position 2 and alpha from 3. Without a stored alpha channel, 65535
                        // stands in, which scales to 255.
                        const int stored = c == 3 ? 3 : 2 - c;
                        std::memcpy(&value, bitmap.ScanLine(y) + 2 * (x * channels + stored), 2);
                    }
                    const unsigned scaled = (value * 255u + 32767u) / 65535u;
                    if (scaled != wantChannels[c]) {
                        return "have " + std::to_string(value) + " in channel " + std::to_string(c) +
                               ", want a value scaling to " + describe(want) + where;
                    }
                }
                continue;
            }
            const Rgba have = bitmapPixel(bitmap, x, y);
            if (bitmap.BitsPerPixel() == 32) {
                // Reference colours are straight, so they are premultiplied here with rounding.
                // For example, red 200 at alpha 128 gives (25600 + 127) / 255 = 100.
                want = {(want.red * want.alpha + 127) / 255, (want.green * want.alpha + 127) / 255,
                        (want.blue * want.alpha + 127) / 255, want.alpha};
                if (have != want) {
                    return "have " + describe(have) + ", want " + describe(want) + where;
                }
                continue;
            }
            const Rgba opaque{want.red, want.green, want.blue, 255};
            // Without alpha, even transparent pixels must carry libpng's colour, which must then
            // be the mark's.
            if (have != opaque) {
                return "have " + describe(have) + ", want " + describe(opaque) + where;
            }
            // A pixel is marked when the bitmap has a mark and its colour equals it. Alpha 0 must
            // be marked, alpha 255 must not be, and any alpha in between cannot be held without an
            // alpha channel.
            const bool marked = bitmap.Transparent() && have == Rgba{mark.red, mark.green, mark.blue, 255};
            if (want.alpha == 0 && !marked) {
                return "have an unmarked colour, want the transparency mark" + where;
            }
            if (want.alpha == 255 && marked) {
                return "have the transparency mark, want an opaque colour" + where;
            }
            if (want.alpha != 0 && want.alpha != 255) {
                return "have no alpha channel, want alpha " + std::to_string(want.alpha) + where;
            }
        }
    }
    return {};
}

// --- Round trips ------------------------------------------------------------------------------

TEST(PngRoundTrip, PaletteIndicesAndTableComeBackUnchanged)
{
    struct Case {
        std::string_view name;
        std::int32_t width;
        std::int32_t height;
        int bitsPerPixel;
        PixelFormat read;
    };
    const Case kCases[] = {
        {"1 bit, odd width 13", 13, 7, 1, PixelFormat::pf1bit},
        {"1 bit, one pixel", 1, 1, 1, PixelFormat::pf1bit},
        {"2 bits, read back as 4 bits with the same indices", 7, 5, 2, PixelFormat::pf4bit},
        {"4 bits, odd width 9", 9, 4, 4, PixelFormat::pf4bit},
        {"8 bits, width 33", 33, 3, 8, PixelFormat::pf8bit},
        {"8 bits, taller than one band of rows", 5, 150, 8, PixelFormat::pf8bit},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const TBitmap source = randomBitmap(c.width, c.height, c.bitsPerPixel);
        // At 2 bits the expected read format is 4 bits, so the loop below compares indices rather
        // than raw bytes.
        const TBitmap read = decodePng(encodePng(source));
        ASSERT_EQ(read.GetPixelFormat(), c.read) << "have " << pixelFormatName(read.GetPixelFormat());
        ASSERT_EQ(read.Width(), c.width);
        ASSERT_EQ(read.Height(), c.height);
        EXPECT_EQ(read.Palette(), source.Palette());
        EXPECT_FALSE(read.Transparent());
        for (std::int32_t y = 0; y < c.height; ++y) {
            for (std::int32_t x = 0; x < c.width; ++x) {
                // Comparing index by index leaves out the unused bits at the end of each row.
                ASSERT_EQ(indexAt(read, x, y), indexAt(source, x, y)) << "at " << x << "," << y;
            }
        }
    }
}

TEST(PngRoundTrip, DirectColourComesBackAsTheTwentyFourBitConversion)
{
    struct Case {
        std::string_view name;
        std::int32_t width;
        std::int32_t height;
        int bitsPerPixel;
        BitFields masks;
        bool premultiplied;
    };
    const Case kCases[] = {
        {"15 bits widened", 11, 6, 16, {}, false},
        {"16 bits 565 widened", 11, 6, 16, {0xF800, 0x07E0, 0x001F}, false},
        {"24 bits, odd width", 7, 9, 24, {}, false},
        {"24 bits, several bands of rows", 3, 200, 24, {}, false},
        {"32 bits, fourth byte dropped", 5, 5, 32, {}, false},
        {"32 bits premultiplied, fourth byte dropped as it is", 5, 5, 32, {}, true},
        {"32-bit bit fields", 6, 3, 32, {0x3FF00000, 0x000FFC00, 0x000003FF}, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TBitmap source = randomBitmap(c.width, c.height, c.bitsPerPixel, c.masks);
        source.SetAlphaPremultiplied(c.premultiplied);
        // The expected pixels are the source's own 24-bit conversion: 15-bit and 565 values
        // widened and the fourth byte dropped, also when the source is marked premultiplied.
        const TBitmap want = toRgb24(source);
        const TBitmap read = decodePng(encodePng(source));
        ASSERT_EQ(read.GetPixelFormat(), PixelFormat::pf24bit) << "have " << pixelFormatName(read.GetPixelFormat());
        ASSERT_EQ(read.Width(), c.width);
        ASSERT_EQ(read.Height(), c.height);
        EXPECT_FALSE(read.AlphaPremultiplied());
        for (std::int32_t y = 0; y < c.height; ++y) {
            // Only width x 3 bytes are compared, leaving out the row padding.
            ASSERT_EQ(std::memcmp(read.ScanLine(y), want.ScanLine(y), static_cast<std::size_t>(c.width) * 3), 0)
                << "row " << y << " differs";
        }
    }
}

TEST(PngRoundTrip, TransparencyMarkComesBack)
{
    struct Case {
        std::string_view name;
        TBitmap (*make)();
        ColorRgb mark;
    };
    const Case kCases[] = {
        {"palette image, marked colour in the table",
         [] { return paletteBitmap({{1, 2, 3, 0}, {10, 20, 30, 0}, {40, 50, 60, 0}}); }, {30, 20, 10}},
        {"RGB image", [] { return randomBitmap(4, 4, 24); }, {200, 100, 0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TBitmap source = c.make();
        source.SetTransparentColor(c.mark);
        const TBitmap read = decodePng(encodePng(source));
        ASSERT_TRUE(read.Transparent());
        EXPECT_EQ(read.TransparentColor(), c.mark);
        // The mark must come back without changing the depth: 8 bits stay 8 and 24 stay 24.
        EXPECT_EQ(read.BitsPerPixel(), source.BitsPerPixel());
    }
}

TEST(PngWriter, EmptyBitmapIsRefused)
{
    EXPECT_THROW(encodePng(TBitmap()), EInvalidGraphicOperation);
}

TEST(PngWriter, UnsignedValuesComeBackWholeAndOtherValuesAreRefused)
{
    // Wide enough for the rows to be compressed in several slices, odd to end a row mid-slice.
    const TBitmap source = valuesBitmap(1031, 611, 65535);
    // Rows of 2 x 1031 + 1 bytes over 611 rows, split across two threads, so cuts in the data fall
    // inside rows.
    const std::vector<std::uint8_t> file = encodePng(source, {.threads = 2});
    const TBitmap read = decodePng(file);
    ASSERT_EQ(read.Samples(), SampleFormat::UInt16);
    EXPECT_EQ(read.NoData(), std::optional<double>(65535));
    // A nodata value does not make the bitmap count as having a transparency mark.
    EXPECT_FALSE(read.Transparent());
    ASSERT_EQ(read.Width(), source.Width());
    for (std::int32_t y = 0; y < source.Height(); ++y) {
        ASSERT_EQ(std::memcmp(read.ScanLine(y), source.ScanLine(y), 2 * static_cast<std::size_t>(source.Width())), 0)
            << "row " << y;
    }
    // libpng itself reads the big-endian samples: scaled to 8 bits they give its greys.
    const std::optional<Reference> reference = referenceOf(file);
    ASSERT_TRUE(reference.has_value());
    EXPECT_EQ(compareWithReference(read, *reference), "");

    // Signed 16-bit and 32-bit float samples are refused.
    for (const SampleFormat format : {SampleFormat::Int16, SampleFormat::Float32}) {
        TBitmap values = TBitmap::CreateDib(3, 2, sampleBits(format));
        values.SetSamples(format);
        EXPECT_THROW(encodePng(values), EInvalidGraphicOperation) << sampleFormatName(format);
    }
}

// --- The written layout -----------------------------------------------------------------------

TEST(PngWriter, ChunksFollowTheLayout)
{
    struct Case {
        std::string_view name;
        TBitmap (*make)();
        std::string_view types;
        std::uint8_t depth;
        std::uint8_t colourType;
        std::size_t paletteEntries;
        std::vector<std::uint8_t> trns;
    };
    // Colour type 3 is palette, 2 RGB and 0 grey. PLTE always has the depth's full 2^depth
    // entries. A palette tRNS lists 255 for the entries before the first match of the mark and 0
    // for that match, and has no tRNS at all when no entry matches.
    const Case kCases[] = {
        {"1 bit: palette type, depth 1, 2 entries", [] { return randomBitmap(9, 2, 1); }, "IHDR PLTE IDAT IEND", 1, 3, 2, {}},
        {"4 bits: palette type, depth 4, 16 entries", [] { return randomBitmap(9, 2, 4); }, "IHDR PLTE IDAT IEND", 4, 3, 16, {}},
        {"4 bits with a 3-colour table: PLTE still has 16 entries",
         [] { return randomBitmap(9, 2, 4, {}, 3); }, "IHDR PLTE IDAT IEND", 4, 3, 16, {}},
        {"8 bits: palette type, depth 8, 256 entries", [] { return randomBitmap(9, 2, 8); }, "IHDR PLTE IDAT IEND", 8, 3, 256, {}},
        {"15 bits: RGB, depth 8, no PLTE", [] { return randomBitmap(9, 2, 16); }, "IHDR IDAT IEND", 8, 2, 0, {}},
        {"24 bits: RGB, depth 8, no PLTE", [] { return randomBitmap(9, 2, 24); }, "IHDR IDAT IEND", 8, 2, 0, {}},
        {"32 bits: RGB, depth 8, no PLTE", [] { return randomBitmap(9, 2, 32); }, "IHDR IDAT IEND", 8, 2, 0, {}},
        {"RGB with a mark: tRNS holds the colour as three 16-bit samples",
         [] {
             TBitmap bitmap = randomBitmap(3, 3, 24);
             bitmap.SetTransparentColor({0x12, 0x34, 0xFE});
             return bitmap;
         },
         "IHDR tRNS IDAT IEND", 8, 2, 0, {0, 0x12, 0, 0x34, 0, 0xFE}},
        {"palette with a mark: entries before the first match opaque, the match transparent",
         [] {
             TBitmap bitmap = paletteBitmap({{1, 1, 1, 0}, {2, 2, 2, 0}, {9, 8, 7, 0}, {4, 4, 4, 0}, {9, 8, 7, 0}});
             bitmap.SetTransparentColor({7, 8, 9});
             return bitmap;
         },
         "IHDR PLTE tRNS IDAT IEND", 8, 3, 256, {255, 255, 0}},
        {"palette with the mark on the first entry: one byte 0",
         [] {
             TBitmap bitmap = paletteBitmap({{5, 5, 5, 0}, {6, 6, 6, 0}});
             bitmap.SetTransparentColor({5, 5, 5});
             return bitmap;
         },
         "IHDR PLTE tRNS IDAT IEND", 8, 3, 256, {0}},
        {"palette with a mark no entry holds: no tRNS at all",
         [] {
             TBitmap bitmap = paletteBitmap({{5, 5, 5, 0}, {6, 6, 6, 0}});
             bitmap.SetTransparentColor({0, 0, 0});
             return bitmap;
         },
         "IHDR PLTE IDAT IEND", 8, 3, 256, {}},
        {"unsigned 16-bit values: grey, depth 16", [] { return valuesBitmap(9, 2); }, "IHDR IDAT IEND", 16, 0, 0, {}},
        {"unsigned 16-bit values with nodata: tRNS holds it as one big-endian grey",
         [] { return valuesBitmap(9, 2, 0x1234); }, "IHDR tRNS IDAT IEND", 16, 0, 0, {0x12, 0x34}},
        {"unsigned 16-bit values with a nodata no sample holds: no tRNS",
         [] { return valuesBitmap(9, 2, -9999); }, "IHDR IDAT IEND", 16, 0, 0, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const TBitmap bitmap = c.make();
        const std::vector<Chunk> chunks = chunksOf(encodePng(bitmap));
        ASSERT_EQ(chunkTypes(chunks), c.types);
        for (const Chunk& chunk : chunks) {
            EXPECT_TRUE(chunk.crcMatches) << chunk.type;
        }
        // IHDR is the first chunk, which the chunk order checked above guarantees.
        const std::vector<std::uint8_t>& header = chunks.front().data;
        const auto width = static_cast<std::uint32_t>(bitmap.Width());
        const auto height = static_cast<std::uint32_t>(bitmap.Height());
        EXPECT_EQ(header, ihdr(width, height, c.depth, c.colourType));
        const auto plte = std::find_if(chunks.begin(), chunks.end(), [](const Chunk& k) { return k.type == "PLTE"; });
        if (c.paletteEntries > 0) {
            ASSERT_NE(plte, chunks.end());
            EXPECT_EQ(plte->data.size(), 3 * c.paletteEntries);
            const auto& table = bitmap.Palette();
            for (std::size_t i = 0; i < c.paletteEntries; ++i) {
                // Entries beyond the bitmap's own table must be written as zeros.
                const PaletteEntry want = i < table.size() ? table[i] : PaletteEntry{};
                ASSERT_EQ(plte->data[3 * i], want.red) << "entry " << i;
                ASSERT_EQ(plte->data[3 * i + 1], want.green) << "entry " << i;
                ASSERT_EQ(plte->data[3 * i + 2], want.blue) << "entry " << i;
            }
        }
        const auto trns = std::find_if(chunks.begin(), chunks.end(), [](const Chunk& k) { return k.type == "tRNS"; });
        if (!c.trns.empty()) {
            ASSERT_NE(trns, chunks.end());
            EXPECT_EQ(trns->data, c.trns);
        }
        // IEND is last and carries no data.
        EXPECT_TRUE(chunks.back().data.empty()) << "IEND carries data";
    }
}

TEST(PngWriter, ImageDataIsSubFilteredRowsInOneLevel7StreamCutAt65535Bytes)
{
    struct Case {
        std::string_view name;
        TBitmap (*make)();
    };
    // Random pixels hardly compress, so the larger cases need several IDAT chunks.
    const Case kCases[] = {
        // Random pixels do not compress, so the stream needs several chunks.
        {"random 24-bit picture of 300 x 250", [] { return randomBitmap(300, 250, 24); }},
        {"random 8-bit picture of 701 x 300", [] { return randomBitmap(701, 300, 8); }},
        {"random 1-bit picture of 2001 x 300 (distance 1 below 8 bits)", [] { return randomBitmap(2001, 300, 1); }},
        {"small 4-bit picture: one short chunk", [] { return randomBitmap(17, 3, 4); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const TBitmap bitmap = c.make();
        const std::vector<Chunk> chunks = chunksOf(encodePng(bitmap));
        std::vector<std::size_t> sizes;
        const std::vector<std::uint8_t> stream = idatStream(chunks, &sizes);
        ASSERT_EQ(idatSizesFault(sizes), "");

        const std::vector<std::uint8_t> want = filteredRows(bitmap);
        // Each filtered row is one filter byte plus the row's bytes. For example, 300 x 250 at 24
        // bits gives 250 rows of 901 bytes, so rowBytes is 900.
        const std::size_t rowBytes = want.size() / static_cast<std::size_t>(bitmap.Height()) - 1;
        const std::vector<std::uint8_t> rows = inflated(stream, want.size());
        ASSERT_EQ(rows.size(), want.size());
        for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
            // Every row starts with filter type 1.
            ASSERT_EQ(rows[static_cast<std::size_t>(y) * (rowBytes + 1)], 1) << "filter byte of row " << y;
        }
        EXPECT_TRUE(rows == want) << "filtered rows differ";
        // zlib at level 7 with its default window and memory level gives exactly these bytes.
        EXPECT_TRUE(stream == deflated(want, 7)) << "the stream is not zlib's level-7 output";
    }
}

/// A picture that compresses like a map: flat areas and stripes repeating at several distances,
/// with sparse noise, so that the compressor's matches reach back across any cut in the data.
TBitmap mapLikeBitmap(std::int32_t width, std::int32_t height, int bitsPerPixel, BitFields masks = {})
{
    // The 1 x 1 random bitmap only supplies a table of random colours for this depth, which the
    // full-size bitmap then takes over.
    TBitmap bitmap = randomBitmap(1, 1, bitsPerPixel, masks);
    const std::vector<PaletteEntry> table = bitmap.Palette();
    bitmap = TBitmap::CreateDib(width, height, bitsPerPixel, masks);
    bitmap.SetPalette(table);
    std::mt19937 random(7);
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (std::size_t i = 0; i < bitmap.StrideBytes(); ++i) {
            // Bytes fall into 5 levels, 0 to 160 in steps of 40, changing every 97 bytes across
            // and every 13 rows down. Every seventh byte is 3 higher, and about one byte in 64 is
            // random.
            const auto area = static_cast<std::uint8_t>((i / 97 + static_cast<std::size_t>(y) / 13) % 5 * 40);
            row[i] = random() % 64 == 0 ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>(area + (i % 7 == 0 ? 3 : 0));
        }
    }
    return bitmap;
}

/// Compares the pixels libpng reads from `file` with `bitmap` (RGB storages as their 24-bit
/// conversion); an empty text when they agree.
std::string compareDecoded(const std::vector<std::uint8_t>& file, const TBitmap& bitmap)
{
    const TBitmap read = decodePng(file);
    if (read.Width() != bitmap.Width() || read.Height() != bitmap.Height()) {
        return "size differs";
    }
    if (bitmap.BitsPerPixel() <= 8) {
        // Whole bytes of indices at once where both have the same depth; the rest index by index.
        const bool sameDepth = read.BitsPerPixel() == bitmap.BitsPerPixel();
        // Bytes fully covered by pixels are compared at once when the depths agree. For example,
        // 13 pixels at 1 bit give 1 whole byte, and pixels 8 to 12 are then compared by index.
        // When the depths differ, everything goes index by index.
        const std::size_t wholeBytes = sameDepth ? static_cast<std::size_t>(bitmap.Width()) * static_cast<std::size_t>(bitmap.BitsPerPixel()) / 8 : 0;
        const auto firstPixel = static_cast<std::int32_t>(wholeBytes * 8 / static_cast<std::size_t>(bitmap.BitsPerPixel()));
        for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
            if (std::memcmp(read.ScanLine(y), bitmap.ScanLine(y), wholeBytes) != 0) {
                return "row " + std::to_string(y) + " differs";
            }
            for (std::int32_t x = firstPixel; x < bitmap.Width(); ++x) {
                if (indexAt(read, x, y) != indexAt(bitmap, x, y)) {
                    return "index differs at " + std::to_string(x) + "," + std::to_string(y);
                }
            }
        }
        return {};
    }
    // Direct colour reads back as 24 bits, so it is compared with the 24-bit conversion.
    const TBitmap want = toRgb24(bitmap);
    for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
        if (std::memcmp(read.ScanLine(y), want.ScanLine(y), 3 * static_cast<std::size_t>(bitmap.Width())) != 0) {
            return "row " + std::to_string(y) + " differs";
        }
    }
    return {};
}

TEST(PngWriter, LargeImageDataInflatesToTheFilteredRowsOnAnyNumberOfThreads)
{
    struct Case {
        std::string_view name;
        std::int32_t width;
        std::int32_t height;
        int bitsPerPixel;
        BitFields masks;
    };
    // Filtered rows are 1 + the row's bytes (3 a pixel for RGB); the data is cut every 1 MiB.
    const Case kCases[] = {
        {"8 bits, smaller than one slice", 1000, 1000, 8, {}},
        {"8 bits, exactly one slice", 1023, 1024, 8, {}},
        {"8 bits, one byte more than a slice", 16, 61681, 8, {}},
        {"24 bits, one row per slice", 349525, 3, 24, {}},
        {"24 bits, slices ending inside rows", 1001, 1000, 24, {}},
        {"1 bit", 8001, 1500, 1, {}},
        {"2 bits", 4001, 700, 2, {}},
        {"4 bits", 2001, 2000, 4, {}},
        {"15 bits", 700, 1000, 16, {}},
        {"16 bits 565", 700, 1000, 16, {0xF800, 0x07E0, 0x001F}},
        {"32 bits, fourth byte dropped", 1000, 700, 32, {}},
        {"32-bit bit fields", 1000, 400, 32, {0x3FF00000, 0x000FFC00, 0x000003FF}},
    };
    // The slice is 1048576 bytes. 1023 x 1024 at 8 bits gives 1024 rows of 1024 bytes, exactly one
    // slice. 16 x 61681 gives 61681 rows of 17 bytes, 1048577, one byte more. 349525 pixels at 24
    // bits make a row of 1048576 bytes.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const TBitmap bitmap = mapLikeBitmap(c.width, c.height, c.bitsPerPixel, c.masks);
        // The one-thread file is the reference: two and three threads must produce the very same
        // bytes.
        const std::vector<std::uint8_t> file = encodePng(bitmap, {.threads = 1});
        for (const int threads : {2, 3}) {
            EXPECT_TRUE(encodePng(bitmap, {.threads = threads}) == file) << "the file differs on " << threads << " threads";
        }
        const std::vector<Chunk> chunks = chunksOf(file);
        std::vector<std::size_t> sizes;
        const std::vector<std::uint8_t> stream = idatStream(chunks, &sizes);
        ASSERT_EQ(idatSizesFault(sizes), "");
        ASSERT_GE(stream.size(), 2u);
        // 0x78 marks deflate with a 32 KiB window.
        EXPECT_EQ(stream[0], 0x78);
        EXPECT_EQ(stream[1], 0xDA) << "the zlib header of level 7";

        // uncompress checks the stream's Adler-32 too.
        const std::vector<std::uint8_t> want = filteredRows(bitmap);
        const std::vector<std::uint8_t> rows = inflated(stream, want.size());
        EXPECT_EQ(rows.size(), want.size());
        EXPECT_TRUE(rows == want) << "the inflated data is not the filtered rows";
        // Data that fits in one slice must match serial level-7 output byte for byte. Larger data
        // is compressed in slices, so only its inflated content is compared.
        if (want.size() <= std::size_t{1} << 20) {
            EXPECT_TRUE(stream == deflated(want, 7)) << "data of one slice is not zlib's level-7 output";
        }
        const std::string difference = compareDecoded(file, bitmap);
        EXPECT_TRUE(difference.empty()) << difference;
    }
}

TEST(PngWriter, SlicedStreamOfTheSampleMapIsWithinHalfAPerCentOfTheSerialOne)
{
    const TBitmap map = decodePng(readFile(VELTRASK_SAMPLE_MAP));
    ASSERT_EQ(map.BitsPerPixel(), 24);
    const std::vector<std::uint8_t> file = encodePng(map, {.threads = 2});
    // The baseline is one serial level-7 stream of the same filtered rows.
    const std::vector<std::uint8_t> serial = deflated(filteredRows(map), 7);
    const std::size_t sliced = idatStream(chunksOf(file)).size();
    EXPECT_LE(static_cast<double>(sliced), 1.005 * static_cast<double>(serial.size()))
        << "have " << sliced << " bytes, the serial stream " << serial.size();
    EXPECT_TRUE(compareDecoded(file, map).empty());
}

/// A sink that fails once it has taken `limit` bytes.
class FailingSink final : public ByteSink {
public:
    explicit FailingSink(std::size_t limit) : m_limit(limit) {}
    // Bytes are counted across calls, and the call that takes the total past the limit throws.
    void write(std::span<const std::uint8_t> bytes) override
    {
        m_taken += bytes.size();
        if (m_taken > m_limit) {
            throw EWriteError("Stream write error");
        }
    }

private:
    std::size_t m_limit;
    std::size_t m_taken = 0;
};

TEST(PngWriter, FailingSinkStopsEveryThread)
{
    struct Case {
        std::string_view name;
        std::size_t limit;
        int threads;
    };
    // 20 bytes is less than the 33 that the signature and the IHDR chunk take. The larger limits
    // fall inside the roughly 5 MiB of image data.
    const Case kCases[] = {
        {"fails in the header, one thread", 20, 1},
        {"fails in the image data, two threads", 70000, 2},
        {"fails in the image data, four threads", 200000, 4},
    };
    // Random bytes do not compress: about 5 MiB of image data.
    const TBitmap bitmap = randomBitmap(1200, 1500, 24);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FailingSink sink(c.limit);
        // The sink's exception must reach the caller whether one thread or several are encoding.
        EXPECT_THROW(writePng(bitmap, sink, {.threads = c.threads}), EWriteError);
    }
}

// --- Reading ----------------------------------------------------------------------------------

/// The pixel format a PngSuite file becomes, from the colour type and depth its name ends with.
PixelFormat expectedFormat(std::string_view stem)
{
    // Palette files whose tRNS gives several entries some transparency need real alpha.
    if (stem == "tm3n3p02") {
        return PixelFormat::pf32bit;
    }
    // PngSuite names end in the colour type, a letter and two depth digits. For example,
    // "basn3p04" is type 3, depth 4, giving pf4bit. Type 4 (grey with alpha) falls to the default,
    // pf32bit.
    const char colourType = stem[stem.size() - 4];
    const int depth = (stem[stem.size() - 2] - '0') * 10 + (stem[stem.size() - 1] - '0');
    switch (colourType) {
    case '0': return depth == 16 ? PixelFormat::pf15bit : PixelFormat::pf8bit; // 16-bit grey: values
    case '2': return depth == 16 ? PixelFormat::pfCustom : PixelFormat::pf24bit; // 16 bits a channel: 48 or 64
    case '6': return depth == 16 ? PixelFormat::pfCustom : PixelFormat::pf32bit;
    case '3': return depth == 1 ? PixelFormat::pf1bit : depth == 8 ? PixelFormat::pf8bit : PixelFormat::pf4bit;
    default: return PixelFormat::pf32bit;
    }
}

TEST(PngReader, EveryValidPngSuiteFileHasItsFormatAndLibpngsPixels)
{
    int files = 0;
    for (const auto& path : corpusFiles("pngsuite")) {
        const std::string stem = path.stem().string();
        // Names starting with x are the suite's invalid files, checked in a test of their own.
        if (path.extension() != ".png" || stem.starts_with("x")) {
            continue;
        }
        SCOPED_TRACE(stem);
        ++files;
        const std::vector<std::uint8_t> file = readFile(path);
        TBitmap bitmap;
        ASSERT_NO_THROW(bitmap = decodePng(file));
        const std::optional<Reference> reference = referenceOf(file);
        ASSERT_TRUE(reference.has_value());
        // "PngSuite" carries no colour type in its name, so only its pixels are checked.
        if (stem != "PngSuite") {
            EXPECT_EQ(bitmap.GetPixelFormat(), expectedFormat(stem)) << "have " << pixelFormatName(bitmap.GetPixelFormat());
        }
        // For names such as "s09..." the next two digits give the side in pixels.
        if (stem.starts_with("s") && stem[1] != 's') { // s01..s40: the size is in the name
            const int side = std::stoi(stem.substr(1, 2));
            EXPECT_EQ(bitmap.Width(), side);
            EXPECT_EQ(bitmap.Height(), side);
        }
        // Only 32-bit results may be premultiplied, and every 32-bit result must be.
        EXPECT_EQ(bitmap.AlphaPremultiplied(), bitmap.GetPixelFormat() == PixelFormat::pf32bit);
        if (bitmap.GetPixelFormat() == PixelFormat::pfCustom) {
            // 16 bits a channel: RGB, or RGBA when the file has alpha or a transparent colour.
            const bool alpha = stem[stem.size() - 4] == '6' || stem.starts_with("t");
            EXPECT_EQ(bitmap.BitsPerPixel(), alpha ? 64 : 48);
        }
        if (bitmap.GetPixelFormat() == PixelFormat::pf8bit && stem[stem.size() - 4] == '0') {
            ASSERT_EQ(bitmap.Palette().size(), 256u);
        }
        const std::string difference = compareWithReference(bitmap, *reference);
        EXPECT_TRUE(difference.empty()) << difference;
    }
    // The count makes a missing or partly present corpus fail instead of passing with fewer files.
    EXPECT_EQ(files, 162) << "PngSuite files under " << kCorpus;
}

TEST(PngReader, SingleTransparentColourBecomesTheMark)
{
    struct Case {
        std::string_view name;
        std::string_view file;
        ColorRgb mark;
    };
    // The 4-bit grey 15 becomes 15 x 17 = 255 at 8 bits.
    const Case kCases[] = {
        {"4-bit grey, tRNS grey 15 scaled to 255", "tbbn0g04", {255, 255, 255}},
        {"8-bit RGB, tRNS (255, 255, 255)", "tbrn2c08", {255, 255, 255}},
        // 16-bit RGB turns its transparent colour into 16-bit alpha, which the comparison with
        // libpng's pixels of every PngSuite file checks.
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const TBitmap bitmap = decodePng(readFile(kCorpus / "pngsuite" / (std::string(c.file) + ".png")));
        ASSERT_TRUE(bitmap.Transparent());
        EXPECT_EQ(bitmap.TransparentColor(), c.mark);
    }
}

TEST(PngReader, PhysicalPixelSizeInMetresBecomesTheResolution)
{
    struct Case {
        std::string_view file;
        Resolution want;
    };
    const Case kCases[] = {
        {"cdun2c08", {1000, 1000, ResolutionUnit::Metre}}, // 1000 pixels per metre
        {"cdfn2c08", {}},                                  // only an aspect ratio, 1 : 4
        {"cdsn2c08", {}},                                  // only an aspect ratio, 1 : 1
        {"basn2c08", {}},                                  // no pHYs chunk
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        const Resolution have = decodePng(readFile(kCorpus / "pngsuite" / (std::string(c.file) + ".png"))).PixelResolution();
        EXPECT_EQ(have, c.want) << "have " << have.x << " x " << have.y << " in unit " << static_cast<int>(have.unit);
    }
}

TEST(PngReader, PaletteTransparencyBecomesMarkOrAlpha)
{
    // Palette of three colours, 8 bits, 3 x 1 pixels holding indices 0, 1, 2.
    const std::vector<std::uint8_t> plte{10, 20, 30, 40, 50, 60, 70, 80, 90};
    // One row: filter byte 0, then indices 0, 1 and 2.
    const std::vector<std::uint8_t> pixels = deflated({0, 0, 1, 2}, 6);
    struct Case {
        std::string_view name;
        std::vector<std::uint8_t> trns;
        PixelFormat format;
        std::optional<ColorRgb> mark;
    };
    // The mark is the colour of the single transparent entry. A tRNS shorter than the table counts
    // the remaining entries as 255. A partial alpha, or more than one entry at 0, needs a 32-bit
    // premultiplied bitmap instead.
    const Case kCases[] = {
        {"one entry 0, the rest 255: the mark", {255, 0, 255}, PixelFormat::pf8bit, ColorRgb{40, 50, 60}},
        {"one entry 0, the rest implied 255 by a short tRNS", {0}, PixelFormat::pf8bit, ColorRgb{10, 20, 30}},
        {"all entries 255: nothing transparent", {255, 255, 255}, PixelFormat::pf8bit, std::nullopt},
        {"a partial alpha: premultiplied alpha", {255, 128, 255}, PixelFormat::pf32bit, std::nullopt},
        {"two entries 0: premultiplied alpha", {0, 0}, PixelFormat::pf32bit, std::nullopt},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> file = buildPng(
            {{"IHDR", ihdr(3, 1, 8, 3)}, {"PLTE", plte}, {"tRNS", c.trns}, {"IDAT", pixels}, {"IEND", {}}});
        const TBitmap bitmap = decodePng(file);
        ASSERT_EQ(bitmap.GetPixelFormat(), c.format) << "have " << pixelFormatName(bitmap.GetPixelFormat());
        ASSERT_EQ(bitmap.Transparent(), c.mark.has_value());
        if (c.mark) {
            EXPECT_EQ(bitmap.TransparentColor(), *c.mark);
        }
        // The built files are valid PNGs, so libpng's reference is dereferenced without a check.
        const std::string difference = compareWithReference(bitmap, *referenceOf(file));
        EXPECT_TRUE(difference.empty()) << difference;
    }
}

TEST(PngReader, InvalidPngSuiteFilesFailWithLibpngsReason)
{
    int files = 0;
    for (const auto& path : corpusFiles("pngsuite")) {
        if (!path.stem().string().starts_with("x")) {
            continue;
        }
        SCOPED_TRACE(path.filename().string());
        ++files;
        try {
            decodePng(readFile(path));
            ADD_FAILURE() << "have a picture, want an error";
        } catch (const EInvalidGraphic& error) {
            const std::string text = error.what();
            // The prefix is 24 characters, so a longer text carries a reason after it.
            EXPECT_TRUE(text.starts_with("PNG image is not valid: ") && text.size() > 24) << "have " << text;
        }
    }
    // The suite has 14 invalid files, and all of them must fail.
    EXPECT_EQ(files, 14);
}

TEST(PngReader, BrokenFilesFailCleanly)
{
    const std::vector<std::uint8_t> plte{1, 2, 3, 4, 5, 6};
    // Four rows of filter byte 0 and 12 zero bytes: a 4 x 4 RGB image at 8 bits.
    const std::vector<std::uint8_t> pixels = deflated(std::vector<std::uint8_t>(4 * (1 + 3 * 4), 0), 6);
    const std::vector<std::uint8_t> good = buildPng({{"IHDR", ihdr(4, 4, 8, 2)}, {"IDAT", pixels}, {"IEND", {}}});
    // Signature (8) and IHDR (25 bytes) first; then the IDAT's length, type and 4 data bytes.
    const std::vector<std::uint8_t> cutInData(good.begin(), good.begin() + 8 + 25 + 8 + 4);
    // Dropping the last 12 bytes removes exactly the empty IEND chunk.
    const std::vector<std::uint8_t> cutAfterData(good.begin(), good.end() - 12);
    struct Case {
        std::string_view name;
        std::vector<std::uint8_t> file;
        std::string_view message; ///< the start of the text
    };
    // The 40-row header has data for only 4 rows. The row of 2^31-1 pixels must be refused from
    // the data's size alone.
    const Case kCases[] = {
        {"empty input", {}, "PNG image is not valid: "},
        {"only the signature", std::vector<std::uint8_t>(good.begin(), good.begin() + 8), "PNG image is not valid: "},
        {"cut inside the image data", cutInData, "PNG image is not valid: "},
        {"cut after the image data, IEND missing", cutAfterData, "PNG image is not valid: "},
        {"palette image without PLTE",
         buildPng({{"IHDR", ihdr(4, 4, 8, 3)}, {"IDAT", pixels}, {"IEND", {}}}), "PNG image is not valid: "},
        {"too little image data for the rows",
         buildPng({{"IHDR", ihdr(4, 40, 8, 2)}, {"IDAT", pixels}, {"IEND", {}}}), "PNG image is not valid: "},
        {"one row of 2^31-1 pixels over 16 bytes of data: refused before allocating",
         buildPng({{"IHDR", ihdr(0x7FFFFFFF, 1, 8, 2)}, {"IDAT", pixels}, {"IEND", {}}}),
         "PNG image is not valid: too little image data"},
        {"bit depth 16 on a palette",
         buildPng({{"IHDR", ihdr(4, 4, 16, 3)}, {"PLTE", plte}, {"IDAT", pixels}, {"IEND", {}}}), "PNG image is not valid: "},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        try {
            decodePng(c.file);
            ADD_FAILURE() << "have a picture, want an error";
        } catch (const EInvalidGraphic& error) {
            EXPECT_TRUE(std::string_view(error.what()).starts_with(c.message)) << "have " << error.what();
        }
    }
}

TEST(PngReader, TextChunkClaimingGigabytesIsSkippedNotAllocated)
{
    // libpng reads a text chunk into a buffer of the length the chunk claims, and only then finds
    // the file too short; ancillary chunks are now skipped piece by piece instead. Allocating
    // (and, under the sanitizers, poisoning) 2 GB took many seconds; skipping takes none.
    std::vector<std::uint8_t> file = buildPng({{"IHDR", ihdr(1, 1, 8, 0)}});
    const std::array<std::uint8_t, 12> hugeText{0x7F, 0xFF, 0xFF, 0xFF, 't', 'E', 'X', 't', 'a', '=', 'b', 0};
    // The file ends right after these 12 bytes, far short of the length the chunk claims.
    file.insert(file.end(), hugeText.begin(), hugeText.end());
    static_assert(sizeof(hugeText) == 12);
    const auto start = std::chrono::steady_clock::now();
    try {
        decodePng(file);
        ADD_FAILURE() << "have a picture, want an error";
    } catch (const EInvalidGraphic& error) {
        EXPECT_EQ(std::string(error.what()), "PNG image is not valid: unexpected end of file");
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Two seconds allows for slow machines but not for allocating and filling the claimed length.
    EXPECT_LT(seconds, 2.0);
}

TEST(PngReader, MalformedCorpusLoadsOrFailsCleanly)
{
    const std::string_view kFolders[] = {"malformed/libpng-crashers", "malformed/libpng-badpal", "malformed/pillow"};
    std::vector<std::filesystem::path> files;
    for (const auto& folder : kFolders) {
        for (const auto& path : corpusFiles(folder)) {
            if (path.extension() == ".png") {
                files.push_back(path);
            }
        }
    }
    // Each file must either decode or fail with an error whose text starts with the given prefix.
    // At least 31 of them must decode.
    const int decoded = testing::expectEachLoadsOrIsRefused(
        files, [](std::span<const std::uint8_t> data) { return decodePng(data); },
        "EInvalidGraphic: PNG image is not valid: ");
    EXPECT_GT(decoded, 30);
}

/// What a decoding gives: the picture whole, or the error's text.
std::string outcomeOf(const std::function<TBitmap()>& decode, TBitmap& bitmap)
{
    // Any std::exception gives its text, so the decoding methods can be compared by their error
    // texts as well as by their pictures.
    try {
        bitmap = decode();
        return "a picture";
    } catch (const std::exception& error) {
        return error.what();
    }
}

/// Every property of the picture that reading sets, and every byte.
bool samePicture(const TBitmap& a, const TBitmap& b)
{
    // The mark colour is compared only when there is a mark. Equal ImageBytes are required before
    // memcmp runs over them.
    return a.Width() == b.Width() && a.Height() == b.Height() && a.GetPixelFormat() == b.GetPixelFormat() &&
           a.Palette() == b.Palette() && a.Transparent() == b.Transparent() &&
           (!a.Transparent() || a.TransparentColor() == b.TransparentColor()) &&
           a.AlphaPremultiplied() == b.AlphaPremultiplied() && a.PixelResolution() == b.PixelResolution() &&
           a.ImageBytes() == b.ImageBytes() && std::memcmp(a.Bits(), b.Bits(), a.ImageBytes()) == 0;
}

TEST(PngReader, TwoThreadReadingGivesLibpngsPictureOrLeavesTheFileToLibpng)
{
    // Filtered rows of noise with every filter type in turn, large enough for several blocks.
    const auto noiseFile = [](std::uint32_t width, std::uint32_t height, std::uint8_t colourType, int channels,
                              const std::function<void(std::vector<std::uint8_t>& raw, std::vector<Chunk>& after)>& spoil) {
        // Seeded from the size and colour type, so each file is the same on every run.
        std::mt19937 random(width + colourType);
        std::vector<std::uint8_t> raw;
        for (std::uint32_t y = 0; y < height; ++y) {
            // Filter types 0 to 4 follow one another row by row. The bytes are random one time in
            // four and i / 7 otherwise, and they are stored as filtered data, so the reader must
            // undo every filter type.
            raw.push_back(static_cast<std::uint8_t>(y % 5));
            for (std::uint32_t i = 0; i < width * static_cast<std::uint32_t>(channels); ++i) {
                raw.push_back(random() % 4 == 0 ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>(i / 7));
            }
        }
        // After the image data, a text chunk and IEND, which the spoil function may change.
        std::vector<Chunk> after{{"tEXt", {'a', 0, 'b'}}, {"IEND", {}}};
        spoil(raw, after);
        const std::vector<std::uint8_t> stream = deflated(raw, 1);
        std::vector<Chunk> chunks{{"IHDR", ihdr(width, height, 8, colourType)}};
        if (colourType == 3) {
            // A full 256-entry table of 768 bytes.
            std::vector<std::uint8_t> plte(768);
            for (std::size_t i = 0; i < plte.size(); ++i) {
                plte[i] = static_cast<std::uint8_t>(i * 5);
            }
            chunks.push_back({"PLTE", plte});
        }
        // IDAT chunks of uneven sizes, an empty one among them.
        for (std::size_t at = 0, size = 1; at < stream.size(); at += size, size = size * 3 + 1000) {
            const auto end = stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + size));
            chunks.push_back({"IDAT", std::vector<std::uint8_t>(stream.begin() + static_cast<std::ptrdiff_t>(at), end)});
            if (at == 0) {
                chunks.push_back({"IDAT", {}});
            }
        }
        chunks.insert(chunks.end(), after.begin(), after.end());
        return buildPng(chunks);
    };
    const auto regular = [](std::vector<std::uint8_t>&, std::vector<Chunk>&) {};
    struct Case {
        std::string name;
        std::vector<std::uint8_t> file;
        bool plain; ///< read on two threads, not left to libpng
    };
    std::vector<Case> cases = {
        {"RGB", noiseFile(900, 1500, 2, 3, regular), true},
        {"RGBA", noiseFile(700, 1300, 6, 4, regular), true},
        {"grey", noiseFile(2500, 1000, 0, 1, regular), true},
        {"palette", noiseFile(1999, 1100, 3, 1, regular), true},
        {"one row", noiseFile(3000, 1, 2, 3, regular), true},
        {"a filter type PNG does not have",
         noiseFile(900, 1500, 2, 3, [](std::vector<std::uint8_t>& raw, std::vector<Chunk>&) { raw[700 * 2701] = 7; }), false},
        {"data for a row more than the picture has",
         noiseFile(900, 1500, 2, 3, [](std::vector<std::uint8_t>& raw, std::vector<Chunk>&) {
             // A whole extra row's worth of bytes.
             raw.insert(raw.end(), 2701, 0);
         }), false},
        {"data short of the last row",
         noiseFile(900, 1500, 2, 3, [](std::vector<std::uint8_t>& raw, std::vector<Chunk>&) { raw.resize(raw.size() - 5); }), false},
        {"IDAT again after the image data",
         noiseFile(900, 1500, 2, 3, [](std::vector<std::uint8_t>&, std::vector<Chunk>& after) {
             after.insert(after.begin(), {"IDAT", {}});
         }), false},
        {"a critical chunk not known after the image data",
         noiseFile(900, 1500, 2, 3, [](std::vector<std::uint8_t>&, std::vector<Chunk>& after) {
             after.insert(after.begin(), {"QUUX", {1}});
         }), false},
        {"IEND missing",
         noiseFile(900, 1500, 2, 3, [](std::vector<std::uint8_t>&, std::vector<Chunk>& after) { after.pop_back(); }), false},
    };
    // A copy of the plain RGB file.
    std::vector<std::uint8_t> badCrc = cases[0].file;
    badCrc[badCrc.size() / 2] ^= 0x10; // inside an IDAT chunk's data
    cases.push_back({"an IDAT chunk whose CRC is wrong", badCrc, false});

    // Every PNG of the test data too: all depths, interlacing and the damaged files.
    for (const std::string_view folder : {"pngsuite", "malformed/libpng-crashers", "malformed/libpng-badpal",
                                          "malformed/pillow", "bmpsuite/html", "jpeg-decoder-reftest"}) {
        for (const auto& path : corpusFiles(folder)) {
            if (path.extension() == ".png") {
                cases.push_back({path.string(), readFile(path), false});
            }
        }
    }
    EXPECT_GT(cases.size(), 250u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBitmap want;
        const std::string wantOutcome =
            outcomeOf([&] { return png_detail::decodePngTuned(c.file, nullptr, 1, png_detail::PlainReading::Libpng); }, want);
        struct Way {
            png_detail::PlainReading reading;
            int threads;
        };
        // Reading at once and streamed on one and two threads must each give the same outcome
        // text, and on success the same picture.
        for (const Way way : {Way{png_detail::PlainReading::AtOnce, 1}, Way{png_detail::PlainReading::Streamed, 1},
                              Way{png_detail::PlainReading::Streamed, 2}}) {
            SCOPED_TRACE(::testing::Message() << static_cast<int>(way.reading) << " on " << way.threads);
            TBitmap have;
            const std::string haveOutcome =
                outcomeOf([&] { return png_detail::decodePngTuned(c.file, nullptr, way.threads, way.reading); }, have);
            EXPECT_EQ(haveOutcome, wantOutcome);
            EXPECT_TRUE(haveOutcome != "a picture" || samePicture(have, want));
        }
        if (c.plain) {
            // Read directly, the image data gives the same rows on two threads.
            const std::size_t firstIdat = c.name == "palette" ? 8 + 25 + 780 : 8 + 25;
            const auto order = c.name == "RGB" || c.name == "one row" ? png_detail::SampleOrder::Bgr
                               : c.name == "RGBA"                     ? png_detail::SampleOrder::Bgra
                                                                      : png_detail::SampleOrder::AsIs;
            // BGRA rows need 32 bits. Only the other orders are compared byte for byte with
            // libpng's picture.
            TBitmap rows = TBitmap::CreateDib(want.Width(), want.Height(), order == png_detail::SampleOrder::Bgra ? 32 : want.BitsPerPixel());
            EXPECT_TRUE(png_detail::readPlainImageData({c.file, firstIdat, static_cast<std::uint32_t>(want.Width()),
                                                       static_cast<std::uint32_t>(want.Height()), order},
                                                      rows, 2, nullptr));
            if (order != png_detail::SampleOrder::Bgra) {
                EXPECT_EQ(std::memcmp(rows.Bits(), want.Bits(), want.ImageBytes()), 0);
            }
        }
    }
}

TEST(PngReader, HeaderOverTheLimitFailsBeforeAllocating)
{
    // Too little data for either image, yet the expected failure is EOutOfResources, so the size
    // check must come first.
    const std::vector<std::uint8_t> pixels = deflated(std::vector<std::uint8_t>(16, 0), 6);
    struct Case {
        std::string_view name;
        std::uint32_t width;
        std::uint32_t height;
        std::uint64_t limitBytes;
    };
    const Case kCases[] = {
        {"2^31-1 square at the default limit", 0x7FFFFFFF, 0x7FFFFFFF, kDefaultMaxImageBytes},
        {"100 x 100 RGB under a 10000-byte limit", 100, 100, 10000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const ScopedImageLimit limit(c.limitBytes);
        const std::vector<std::uint8_t> file =
            buildPng({{"IHDR", ihdr(c.width, c.height, 8, 2)}, {"IDAT", pixels}, {"IEND", {}}});
        EXPECT_THROW(decodePng(file), EOutOfResources);
    }
}

} // namespace
} // namespace veltrask::images
