// SPDX-License-Identifier: MIT
// TIFF pictures read through libtiff's RGBA interface: every other layout, into 24-bit colour or
// 32-bit premultiplied colour, a band of whole strips or tile rows at a time.
#include "images/codecs/tiff_read.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace veltrask::images::tiff_detail {
namespace {

/// Pixels of one band of rows handed to libtiff at a time when the picture has no alpha.
constexpr std::uint64_t kBandPixels = std::uint64_t{1} << 20;

/// How many rows to read at a time. libtiff decodes a whole strip or tile row to give any of its
/// rows, so a band is a whole number of them. A picture that libtiff must turn upside down is
/// read in one band, because the flip happens within each band.
std::uint32_t bandRows(TiffReader& reader)
{
    const TIFFRGBAImage& image = reader.image();
    const std::uint32_t height = image.height;
    switch (image.orientation) {
    case ORIENTATION_TOPLEFT:
    case ORIENTATION_TOPRIGHT:
    case ORIENTATION_LEFTTOP:
    case ORIENTATION_RIGHTTOP: break;
    default: return height;
    }
    std::uint32_t unit = 0;
    if (TIFFIsTiled(reader.tiff()) != 0) {
        TIFFGetField(reader.tiff(), TIFFTAG_TILELENGTH, &unit);
    } else {
        TIFFGetFieldDefaulted(reader.tiff(), TIFFTAG_ROWSPERSTRIP, &unit);
    }
    if (unit == 0 || unit >= height) {
        return height;
    }
    const std::uint64_t wanted = std::max<std::uint64_t>(1, kBandPixels / std::max<std::uint32_t>(image.width, 1));
    const std::uint64_t rows = (wanted + unit - 1) / unit * unit;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, height));
}

/// The buffer libtiff's RGBA interface decodes into: one strip or tile, of every plane when the
/// samples are stored apart (at most four are read).
std::uint64_t rgbaBufferBytes(TIFF* tiff)
{
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    const std::uint64_t unit = TIFFIsTiled(tiff) != 0 ? TIFFTileSize64(tiff) : TIFFStripSize64(tiff);
    // A size past 2^60 passes any limit; kept there so that the sums of the count cannot wrap.
    const std::uint64_t bounded = std::min<std::uint64_t>(unit, std::uint64_t{1} << 60);
    return planar == PLANARCONFIG_SEPARATE ? 4 * bounded : bounded;
}

} // namespace

TBitmap readThroughRgba(TiffReader& reader, std::int32_t width32, std::int32_t height32, Progress* progress)
{
    reader.beginRgba();
    const TIFFRGBAImage& image = reader.image();
    const auto width = static_cast<std::uint32_t>(width32);
    const auto height = static_cast<std::uint32_t>(height32);
    // Alpha is what the first extra sample says it is. libtiff premultiplies unassociated alpha
    // itself, so every picture with alpha comes out premultiplied. An extra sample of unspecified
    // meaning is not alpha, although libtiff passes it on as alpha: its colours are left as they
    // are, and so the picture is read as plain colour.
    std::uint16_t extraSamples = 0;
    std::uint16_t* extraSampleKinds = nullptr;
    const bool alpha = (image.alpha == EXTRASAMPLE_ASSOCALPHA || image.alpha == EXTRASAMPLE_UNASSALPHA) &&
                       TIFFGetField(reader.tiff(), TIFFTAG_EXTRASAMPLES, &extraSamples, &extraSampleKinds) != 0 &&
                       extraSamples >= 1 && extraSampleKinds != nullptr &&
                       (extraSampleKinds[0] == EXTRASAMPLE_ASSOCALPHA || extraSampleKinds[0] == EXTRASAMPLE_UNASSALPHA);
    const std::uint32_t band = bandRows(reader);
    // The bitmap, libtiff's buffer and, without alpha, a band of packed words are counted
    // together against the limit before any of them is taken. (The beginning above has taken
    // only tables for the colour conversion.)
    reader.setPicture(width32, height32, alpha ? 32 : 24);
    const std::uint64_t bufferBytes = rgbaBufferBytes(reader.tiff());
    if (bufferBytes == 0) {
        reader.fail();
    }
    reader.requireMemory(bufferBytes + (alpha ? 0 : checkedImageBytes(width, band, 32)));
    TBitmap bitmap = TBitmap::CreateDib(width32, height32, alpha ? 32 : 24);

    if (alpha) {
        // A 32-bit row is exactly one raster row (no padding), so libtiff writes straight into
        // the bitmap; then each word becomes blue, green, red, alpha.
        for (std::uint32_t top = 0; top < height; top += band) {
            const std::uint32_t rows = std::min(band, height - top);
            std::uint8_t* first = bitmap.Bits() + static_cast<std::size_t>(top) * bitmap.StrideBytes();
            reader.readRgba(top, rows, reinterpret_cast<std::uint32_t*>(first));
            reportProgress(progress, top + rows, height);
            stopIfRequested(progress);
        }
        for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
            std::uint8_t* pixel = bitmap.Bits() + static_cast<std::size_t>(y) * bitmap.StrideBytes();
            for (std::uint32_t x = 0; x < width; ++x, pixel += 4) {
                std::uint32_t word = 0;
                std::memcpy(&word, pixel, 4);
                pixel[0] = static_cast<std::uint8_t>(TIFFGetB(word));
                pixel[1] = static_cast<std::uint8_t>(TIFFGetG(word));
                pixel[2] = static_cast<std::uint8_t>(TIFFGetR(word));
                pixel[3] = static_cast<std::uint8_t>(TIFFGetA(word));
            }
        }
        bitmap.SetAlphaPremultiplied(true);
        return bitmap;
    }

    std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * band);
    for (std::uint32_t top = 0; top < height; top += band) {
        const std::uint32_t rows = std::min(band, height - top);
        reader.readRgba(top, rows, raster.data());
        for (std::uint32_t y = 0; y < rows; ++y) {
            const std::uint32_t* word = raster.data() + static_cast<std::size_t>(y) * width;
            std::uint8_t* pixel = bitmap.Bits() + static_cast<std::size_t>(top + y) * bitmap.StrideBytes();
            for (std::uint32_t x = 0; x < width; ++x, ++word, pixel += 3) {
                pixel[0] = static_cast<std::uint8_t>(TIFFGetB(*word));
                pixel[1] = static_cast<std::uint8_t>(TIFFGetG(*word));
                pixel[2] = static_cast<std::uint8_t>(TIFFGetR(*word));
            }
        }
        reportProgress(progress, top + rows, height);
        stopIfRequested(progress);
    }
    return bitmap;
}

} // namespace veltrask::images::tiff_detail
