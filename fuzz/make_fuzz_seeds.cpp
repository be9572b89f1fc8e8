// SPDX-License-Identifier: MIT
// Writes the seeds of the TIFF and PNG fuzz targets: one small picture for each sample layout the
// readers take, written with libtiff and libpng themselves. Usage: make_fuzz_seeds CORPUS_FOLDER
#include <png.h>
#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace {

// The 20 x 12 picture is not a whole number of 16-pixel tiles, so tiled seeds carry padding, and
// 12 rows split into three strips at the default 4 rows a strip.
constexpr std::uint32_t kWidth = 20;
constexpr std::uint32_t kHeight = 12;
/// Tiles of 16 x 16: a picture of 20 x 12 pixels ends within the second tile of its row.
constexpr std::uint32_t kTileSide = 16;

/// One sample of the picture: values that change along both axes and between samples, spread
/// over the sample's whole range, as the bits of an unsigned number (a float's own bits).
std::uint32_t sampleAt(std::uint32_t x, std::uint32_t y, unsigned sample, unsigned bits, std::uint16_t format)
{
    // The sample's base value. For example, x = 3, y = 2, sample 1 gives 39 + 14 + 50 = 103; at 8
    // bits that is 103, and at 4 bits 103 & 15 = 7.
    const std::uint32_t step = x * 13 + y * 7 + sample * 50;
    if (format == SAMPLEFORMAT_IEEEFP) {
        // Heights with one hole (NaN, the files' nodata) at the second pixel of the top row.
        const float value = y == 0 && x == 1 ? std::numeric_limits<float>::quiet_NaN()
                                             : 0.5f * static_cast<float>(x) - 1.25f * static_cast<float>(y) + 100.0f;
        // The float's own bits are returned. packedRow stores them as four bytes in the machine's
        // order, and libtiff reads them back as IEEE floats through the sample format tag.
        std::uint32_t word = 0;
        std::memcpy(&word, &value, 4);
        return word;
    }
    // Multiplying by 331 spreads the 16-bit values over the whole range. Step 103 gives 34093. For
    // SAMPLEFORMAT_INT, subtracting 32768 flips the top bit, so 34093 becomes 1325 and 0 becomes
    // -32768 (stored as 0x8000).
    if (bits == 16) {
        const std::uint32_t value = (step * 331) & 0xFFFF;
        // Signed samples step on both sides of zero.
        return format == SAMPLEFORMAT_INT ? static_cast<std::uint16_t>(static_cast<std::int16_t>(value - 32768)) : value;
    }
    // Sample depths below 16 keep the low bits of the step: 1 bit alternates, and 4 bits cycles
    // through 0..15.
    return step & ((1u << bits) - 1);
}

// One TIFF file per entry. The defaults give an uncompressed, chunky, little-endian classic TIFF
// of one page with 4 rows a strip. Designated initialisers in main override only what a seed
// varies.
struct TiffSeed {
    const char* name;
    std::uint16_t photometric;
    std::uint16_t samples;
    std::uint16_t bits;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t predictor = PREDICTOR_NONE;
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    std::uint32_t rowsPerStrip = 4; ///< 0: tiles of kTileSide
    bool planar = false;
    std::uint16_t extraSample = EXTRASAMPLE_UNSPECIFIED; ///< the kind of a last sample past the colours
    const char* mode = "w";                              ///< "wb": big-endian, "w8": BigTIFF
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    const char* noData = nullptr;                        ///< GDAL's nodata tag
    // Every page is written by the same writePage call, so a file of several pages repeats one
    // directory and one picture.
    int pages = 1;
};

/// The colour samples of a photometric interpretation; the samples past them are extra.
std::uint16_t colourSamples(std::uint16_t photometric)
{
    // writePage writes ExtraSamples only when a seed has more samples than this. RGB with 4
    // samples and grey with 2 get one extra sample; CMYK with 4 gets none. Palette and both grey
    // kinds fall to the default of 1.
    switch (photometric) {
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_YCBCR: return 3;
    case PHOTOMETRIC_SEPARATED: return 4;
    default: return 1;
    }
}

/// `count` pixels from (`left`, `y`) packed as the file stores them, most significant bits first:
/// every sample of a pixel, or, for `plane` of a picture stored in planes, that sample only.
std::vector<std::uint8_t> packedRow(const TiffSeed& seed, std::uint32_t left, std::uint32_t y, std::uint32_t count,
                                    int plane)
{
    // A negative plane means chunky storage, with all samples of a pixel together. The buffer
    // rounds up to whole bytes and starts zeroed. For example, 20 pixels of 1 bit need 3 bytes,
    // with the last 4 bits left 0.
    const unsigned perPixel = plane < 0 ? seed.samples : 1;
    std::vector<std::uint8_t> row((count * perPixel * seed.bits + 7) / 8);
    std::size_t bit = 0;
    for (std::uint32_t x = left; x < left + count; ++x) {
        for (unsigned s = 0; s < perPixel; ++s) {
            const unsigned sample = plane < 0 ? s : static_cast<unsigned>(plane);
            // Pixels past the 20 x 12 picture, which only occur in tile padding, are written as 0.
            const std::uint32_t value = x < kWidth && y < kHeight ? sampleAt(x, y, sample, seed.bits, seed.sampleFormat) : 0;
            if (seed.bits >= 8) {
                // Whole bytes in the machine's order; libtiff swaps them for a big-endian file.
                if (seed.bits == 8) {
                    row[bit / 8] = static_cast<std::uint8_t>(value);
                } else if (seed.bits == 16) {
                    const auto half = static_cast<std::uint16_t>(value);
                    std::memcpy(&row[bit / 8], &half, 2);
                } else {
                    // Only 32-bit seeds reach this branch, and all of them are floats whose bits
                    // sampleAt already returned.
                    std::memcpy(&row[bit / 8], &value, 4);
                }
            } else {
                // Sub-byte samples are ORed into the zeroed byte from its top bit down. With 4
                // bits, the first sample shifts by 4 and the second by 0. With 1 bit at bit % 8 =
                // 3, the shift is 4.
                row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | value << (8 - seed.bits - bit % 8));
            }
            bit += seed.bits;
        }
    }
    return row;
}

// Tags are set first because the tile and scanline sizes libtiff computes depend on them. Each
// call ends with TIFFWriteDirectory, so calling it again starts the next page.
bool writePage(TIFF* tiff, const TiffSeed& seed)
{
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, seed.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, seed.samples);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, seed.sampleFormat);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, seed.photometric);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, seed.compression);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, seed.orientation);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, seed.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    if (seed.predictor != PREDICTOR_NONE) {
        TIFFSetField(tiff, TIFFTAG_PREDICTOR, seed.predictor);
    }
    // Exactly one extra sample is declared, of the seed's kind. Seeds with more than one sample
    // past the colours are not described by this.
    if (seed.samples > colourSamples(seed.photometric)) {
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &seed.extraSample);
    }
    if (seed.photometric == PHOTOMETRIC_PALETTE) {
        // The colour table has 2^bits entries. Red ramps from 0 to 65535 and green mirrors it.
        // Blue scrambles, so at i = 2 it is 81006 & 0xFFFF = 15470.
        const std::size_t entries = std::size_t{1} << seed.bits;
        std::vector<std::uint16_t> red(entries), green(entries), blue(entries);
        for (std::size_t i = 0; i < entries; ++i) {
            red[i] = static_cast<std::uint16_t>(i * 65535 / (entries - 1));
            green[i] = static_cast<std::uint16_t>(65535 - red[i]);
            blue[i] = static_cast<std::uint16_t>((i * 40503) & 0xFFFF);
        }
        TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    if (seed.photometric == PHOTOMETRIC_YCBCR) {
        // libjpeg turns the RGB rows given here into subsampled YCbCr.
        TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
        TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 75);
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    if (seed.noData != nullptr) {
        // The nodata tag is not among libtiff's built-in tags, so it is registered with this
        // handle before TIFFSetField. The counts of -1 declare an ASCII value of any length.
        static const TIFFFieldInfo kNoDataField[] = {
            {TIFFTAG_GDAL_NODATA, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALNoDataValue")}};
        TIFFMergeFieldInfo(tiff, kNoDataField, 1);
        TIFFSetField(tiff, TIFFTAG_GDAL_NODATA, seed.noData);
    }
    // Planar seeds write each sample as its own plane. Planes form the outer loop, so all of one
    // plane is written before the next.
    const int planes = seed.planar ? seed.samples : 1;
    bool ok = true;
    // rowsPerStrip 0 selects tiles. For 20 x 12 that means one row of two tiles per plane: columns
    // 0-15 and 16-31, the second mostly padding, with rows 12-15 zero in both.
    if (seed.rowsPerStrip == 0) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, kTileSide);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, kTileSide);
        // TIFFTileSize is only valid once the tile tags above are set, so the buffer is sized here
        // and not earlier.
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tiff)));
        for (int plane = 0; plane < planes; ++plane) {
            for (std::uint32_t top = 0; top < kHeight; top += kTileSide) {
                for (std::uint32_t left = 0; left < kWidth; left += kTileSide) {
                    std::size_t at = 0;
                    for (std::uint32_t y = top; y < top + kTileSide; ++y) {
                        const std::vector<std::uint8_t> row = packedRow(seed, left, y, kTileSide, seed.planar ? plane : -1);
                        std::memcpy(tile.data() + at, row.data(), row.size());
                        at += row.size();
                    }
                    // Once a write fails, ok stays false and the short-circuit skips every later
                    // write. The page then reports failure.
                    ok = ok && TIFFWriteTile(tiff, tile.data(), left, top, 0, static_cast<std::uint16_t>(plane)) >= 0;
                }
            }
        }
    } else {
        // The default of 4 rows gives three strips, and kHeight gives one strip.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, seed.rowsPerStrip);
        for (int plane = 0; plane < planes; ++plane) {
            for (std::uint32_t y = 0; y < kHeight; ++y) {
                std::vector<std::uint8_t> row = packedRow(seed, 0, y, kWidth, seed.planar ? plane : -1);
                // Rows go in order from the top, the order libtiff needs when it compresses strips
                // scanline by scanline.
                ok = ok && TIFFWriteScanline(tiff, row.data(), y, static_cast<std::uint16_t>(plane)) >= 0;
            }
        }
    }
    return ok && TIFFWriteDirectory(tiff) != 0;
}

bool writeTiffSeed(const std::filesystem::path& folder, const TiffSeed& seed)
{
    // The mode picks the file kind: "w" is classic little-endian, "wb" big-endian, "w8" BigTIFF.
    // The folder is not created here; if it is missing, TIFFOpen fails and the seed counts as
    // failed.
    TIFF* tiff = TIFFOpen((folder / seed.name).c_str(), seed.mode);
    if (tiff == nullptr) {
        return false;
    }
    bool ok = true;
    for (int page = 0; page < seed.pages; ++page) {
        ok = ok && writePage(tiff, seed);
    }
    // The handle is closed whether or not a page failed.
    TIFFClose(tiff);
    return ok;
}

/// A copy of the classic little-endian TIFF `from` whose last directory links back to its first,
/// so that the chain of pages has no end: the reader must see the loop rather than walk it.
bool writeLoopedPages(const std::filesystem::path& folder, const char* from, const char* name)
{
    // The whole file is read into memory byte by byte so that one link can be patched and the file
    // rewritten under a new name.
    FILE* in = std::fopen((folder / from).c_str(), "rb");
    if (in == nullptr) {
        return false;
    }
    std::vector<std::uint8_t> bytes;
    for (int c = std::fgetc(in); c != EOF; c = std::fgetc(in)) {
        bytes.push_back(static_cast<std::uint8_t>(c));
    }
    std::fclose(in);
    // Reads a little-endian number of count bytes; bytes 08 00 00 00 give 8. bytes.at throws if a
    // directory runs past the end of the file.
    const auto number = [&](std::size_t at, int count) {
        std::uint32_t value = 0;
        for (int i = count - 1; i >= 0; --i) {
            value = (value << 8) | bytes.at(at + static_cast<std::size_t>(i));
        }
        return value;
    };
    // Bytes 4 to 7 of a classic TIFF header hold the offset of the first directory.
    const std::uint32_t first = number(4, 4);
    std::size_t link = 0;
    for (std::uint32_t offset = first; offset != 0;) {
        // A classic directory is a 2-byte entry count, 12 bytes an entry, then the 4-byte offset
        // of the next directory. A directory at 8 with 14 entries links at 8 + 2 + 168 = 178. The
        // loop leaves link at the last directory's zero link.
        link = offset + 2 + 12 * std::size_t{number(offset, 2)};
        offset = number(link, 4);
    }
    // The last directory's zero link is overwritten with the first directory's offset, least
    // significant byte first.
    for (int i = 0; i < 4; ++i) {
        bytes.at(link + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(first >> (8 * i));
    }
    FILE* out = std::fopen((folder / name).c_str(), "wb");
    if (out == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // A failed close fails the seed as well as a short write.
    return std::fclose(out) == 0 && ok;
}

struct PngSeed {
    const char* name;
    int colourType;
    int bits;
    bool transparency = false; ///< a tRNS chunk: a grey or colour, or partial alpha for a palette
    bool interlaced = false;
};

bool writePngSeed(const std::filesystem::path& folder, const PngSeed& seed)
{
    FILE* file = std::fopen((folder / seed.name).c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    // On any libpng error, control returns to this setjmp with a nonzero value, and the structures
    // and file are released.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, kWidth, kHeight, seed.bits, seed.colourType,
                 seed.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Grey and palette pictures have one channel each.
    const unsigned channels = seed.colourType == PNG_COLOR_TYPE_RGB         ? 3
                              : seed.colourType == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                              : seed.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                             : 1;
    // 256 entries cover the deepest palette; only the first 1 << bits are filled. With 4 bits,
    // entry 15 is (255, 0, 555 mod 256 = 43) with alpha 255 - 135 = 120.
    png_color palette[256];
    png_byte alphas[256];
    if (seed.colourType == PNG_COLOR_TYPE_PALETTE) {
        const int entries = 1 << seed.bits;
        for (int i = 0; i < entries; ++i) {
            palette[i] = {static_cast<png_byte>(i * 255 / (entries - 1)), static_cast<png_byte>(255 - i * 255 / (entries - 1)),
                          static_cast<png_byte>(i * 37)};
            alphas[i] = static_cast<png_byte>(255 - i * 9);
        }
        png_set_PLTE(png, info, palette, entries);
        if (seed.transparency) {
            // For a palette, tRNS gives a partial alpha to every entry.
            png_set_tRNS(png, info, alphas, entries, nullptr);
        }
    } else if (seed.transparency) {
        // The grey or colour of the first pixel, which the reader takes for nodata or a mark.
        png_color_16 colour{};
        // The transparent colour is the first pixel's own samples: step c * 50, so at 16 bits grey
        // and red are 0, green is 16550 and blue 33100.
        const std::uint32_t first = sampleAt(0, 0, 0, static_cast<unsigned>(seed.bits), SAMPLEFORMAT_UINT);
        colour.gray = colour.red = static_cast<png_uint_16>(first);
        colour.green = static_cast<png_uint_16>(sampleAt(0, 0, 1, static_cast<unsigned>(seed.bits), SAMPLEFORMAT_UINT));
        colour.blue = static_cast<png_uint_16>(sampleAt(0, 0, 2, static_cast<unsigned>(seed.bits), SAMPLEFORMAT_UINT));
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    png_write_info(png, info);
    // Rows round up to whole bytes. 2-bit grey needs 40 bits, or 5 bytes; 16-bit RGBA needs 160
    // bytes.
    const std::size_t rowBytes = (kWidth * channels * static_cast<unsigned>(seed.bits) + 7) / 8;
    // Rows start zeroed so the sub-byte packing below can OR samples in.
    std::vector<std::vector<png_byte>> rows(kHeight, std::vector<png_byte>(rowBytes));
    std::vector<png_bytep> pointers;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        std::size_t bit = 0;
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            for (unsigned c = 0; c < channels; ++c) {
                const std::uint32_t value = sampleAt(x, y, c, static_cast<unsigned>(seed.bits), SAMPLEFORMAT_UINT);
                png_byte* at = &rows[y][bit / 8];
                if (seed.bits == 16) {
                    // PNG stores the most significant byte first.
                    at[0] = static_cast<png_byte>(value >> 8);
                    at[1] = static_cast<png_byte>(value);
                } else {
                    *at = static_cast<png_byte>(*at | value << (8 - seed.bits - static_cast<int>(bit % 8)));
                }
                bit += static_cast<std::size_t>(seed.bits);
            }
        }
        pointers.push_back(rows[y].data());
    }
    // png_write_image sets up Adam7 interlace handling itself, so full rows serve interlaced seeds
    // too.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

} // namespace

// Exits with 2 on wrong usage and 1 if any seed could not be written. TIFF seeds go to the tiff
// subfolder and PNG seeds to png; both must already exist.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path corpus = argv[1];
    constexpr std::uint16_t kGrey = PHOTOMETRIC_MINISBLACK;
    constexpr std::uint16_t kRgb = PHOTOMETRIC_RGB;
    constexpr std::uint16_t kDeflate = COMPRESSION_ADOBE_DEFLATE;
    // A rowsPerStrip of kHeight gives a single strip, and 0 gives tiles. The seed names record
    // each one's layout.
    const TiffSeed kTiffSeeds[] = {
        {.name = "seed-bilevel-miniswhite-g4.tif", .photometric = PHOTOMETRIC_MINISWHITE, .samples = 1, .bits = 1,
         .compression = COMPRESSION_CCITTFAX4, .rowsPerStrip = kHeight},
        {.name = "seed-bilevel-packbits.tif", .photometric = kGrey, .samples = 1, .bits = 1,
         .compression = COMPRESSION_PACKBITS},
        {.name = "seed-palette-4bit.tif", .photometric = PHOTOMETRIC_PALETTE, .samples = 1, .bits = 4},
        {.name = "seed-palette-8bit-lzw.tif", .photometric = PHOTOMETRIC_PALETTE, .samples = 1, .bits = 8,
         .compression = COMPRESSION_LZW},
        {.name = "seed-grey-8bit-bottom-up-deflate-predictor.tif", .photometric = kGrey, .samples = 1, .bits = 8,
         .compression = kDeflate, .predictor = PREDICTOR_HORIZONTAL, .orientation = ORIENTATION_BOTLEFT},
        {.name = "seed-grey-16bit-lzw-predictor-nodata.tif", .photometric = kGrey, .samples = 1, .bits = 16,
         .compression = COMPRESSION_LZW, .predictor = PREDICTOR_HORIZONTAL, .noData = "0"},
        {.name = "seed-int16-deflate-predictor-nodata.tif", .photometric = kGrey, .samples = 1, .bits = 16,
         .compression = kDeflate, .predictor = PREDICTOR_HORIZONTAL, .sampleFormat = SAMPLEFORMAT_INT,
         .noData = "-9999"},
        {.name = "seed-float32-tiled-deflate-float-predictor-nodata.tif", .photometric = kGrey, .samples = 1,
         .bits = 32, .compression = kDeflate, .predictor = PREDICTOR_FLOATINGPOINT,
         .sampleFormat = SAMPLEFORMAT_IEEEFP, .rowsPerStrip = 0, .noData = "nan"},
        {.name = "seed-float32-big-endian-lzw.tif", .photometric = kGrey, .samples = 1, .bits = 32,
         .compression = COMPRESSION_LZW, .sampleFormat = SAMPLEFORMAT_IEEEFP, .mode = "wb"},
        {.name = "seed-grey-alpha.tif", .photometric = kGrey, .samples = 2, .bits = 8,
         .extraSample = EXTRASAMPLE_ASSOCALPHA},
        {.name = "seed-rgb.tif", .photometric = kRgb, .samples = 3, .bits = 8},
        {.name = "seed-rgb-tiled-lzw-predictor.tif", .photometric = kRgb, .samples = 3, .bits = 8,
         .compression = COMPRESSION_LZW, .predictor = PREDICTOR_HORIZONTAL, .rowsPerStrip = 0},
        {.name = "seed-rgb-planar-lzw-one-strip.tif", .photometric = kRgb, .samples = 3, .bits = 8,
         .compression = COMPRESSION_LZW, .rowsPerStrip = kHeight, .planar = true},
        {.name = "seed-rgba-planar-tiled.tif", .photometric = kRgb, .samples = 4, .bits = 8, .rowsPerStrip = 0,
         .planar = true, .extraSample = EXTRASAMPLE_UNASSALPHA},
        {.name = "seed-rgba-unassociated.tif", .photometric = kRgb, .samples = 4, .bits = 8,
         .extraSample = EXTRASAMPLE_UNASSALPHA},
        {.name = "seed-rgba-associated-packbits.tif", .photometric = kRgb, .samples = 4, .bits = 8,
         .compression = COMPRESSION_PACKBITS, .extraSample = EXTRASAMPLE_ASSOCALPHA},
        {.name = "seed-rgb-extra-sample.tif", .photometric = kRgb, .samples = 4, .bits = 8},
        {.name = "seed-rgb-16bit-big-endian.tif", .photometric = kRgb, .samples = 3, .bits = 16,
         .compression = kDeflate, .predictor = PREDICTOR_HORIZONTAL, .mode = "wb"},
        {.name = "seed-rgba-16bit.tif", .photometric = kRgb, .samples = 4, .bits = 16,
         .extraSample = EXTRASAMPLE_UNASSALPHA},
        {.name = "seed-ycbcr-jpeg-one-strip.tif", .photometric = PHOTOMETRIC_YCBCR, .samples = 3, .bits = 8,
         .compression = COMPRESSION_JPEG, .rowsPerStrip = kHeight},
        {.name = "seed-ycbcr-jpeg-tiled.tif", .photometric = PHOTOMETRIC_YCBCR, .samples = 3, .bits = 8,
         .compression = COMPRESSION_JPEG, .rowsPerStrip = 0},
        {.name = "seed-rgb-jpeg.tif", .photometric = kRgb, .samples = 3, .bits = 8, .compression = COMPRESSION_JPEG,
         .rowsPerStrip = 8},
        {.name = "seed-cmyk.tif", .photometric = PHOTOMETRIC_SEPARATED, .samples = 4, .bits = 8},
        {.name = "seed-grey-bigtiff.tif", .photometric = kGrey, .samples = 1, .bits = 8,
         .compression = COMPRESSION_LZW, .mode = "w8"},
        {.name = "seed-two-pages.tif", .photometric = kRgb, .samples = 3, .bits = 8, .compression = COMPRESSION_LZW,
         .pages = 2},
        {.name = "seed-three-pages-bigtiff.tif", .photometric = PHOTOMETRIC_PALETTE, .samples = 1, .bits = 8,
         .mode = "w8", .pages = 3},
    };
    const PngSeed kPngSeeds[] = {
        {.name = "seed-grey-16bit.png", .colourType = PNG_COLOR_TYPE_GRAY, .bits = 16},
        {.name = "seed-grey-16bit-nodata.png", .colourType = PNG_COLOR_TYPE_GRAY, .bits = 16, .transparency = true},
        {.name = "seed-grey-2bit.png", .colourType = PNG_COLOR_TYPE_GRAY, .bits = 2},
        {.name = "seed-grey-alpha.png", .colourType = PNG_COLOR_TYPE_GRAY_ALPHA, .bits = 8},
        {.name = "seed-palette-4bit-alpha.png", .colourType = PNG_COLOR_TYPE_PALETTE, .bits = 4, .transparency = true},
        {.name = "seed-rgb-interlaced.png", .colourType = PNG_COLOR_TYPE_RGB, .bits = 8, .interlaced = true},
        {.name = "seed-rgb-16bit-mark.png", .colourType = PNG_COLOR_TYPE_RGB, .bits = 16, .transparency = true},
        {.name = "seed-rgba-16bit.png", .colourType = PNG_COLOR_TYPE_RGB_ALPHA, .bits = 16},
    };
    // Silences libtiff's warnings. Errors still surface as failed writes and are counted.
    TIFFSetWarningHandler(nullptr);
    int failed = 0;
    for (const TiffSeed& seed : kTiffSeeds) {
        if (!writeTiffSeed(corpus / "tiff", seed)) {
            std::fprintf(stderr, "make_fuzz_seeds: cannot write %s\n", seed.name);
            ++failed;
        }
    }
    // This must follow the TIFF loop because it copies seed-two-pages.tif. That source is classic
    // little-endian, the only layout writeLoopedPages reads.
    if (!writeLoopedPages(corpus / "tiff", "seed-two-pages.tif", "seed-pages-loop.tif")) {
        std::fprintf(stderr, "make_fuzz_seeds: cannot write seed-pages-loop.tif\n");
        ++failed;
    }
    for (const PngSeed& seed : kPngSeeds) {
        if (!writePngSeed(corpus / "png", seed)) {
            std::fprintf(stderr, "make_fuzz_seeds: cannot write %s\n", seed.name);
            ++failed;
        }
    }
    // Every failed seed was already reported; a single failure makes the run fail.
    return failed == 0 ? 0 : 1;
}
