// SPDX-License-Identifier: MIT
// TIFF reading with libtiff from memory: which way a picture is read, at its own depth or through
// libtiff's RGBA interface, and what a bitmap cannot hold without losing values.
#include "images/codecs/tiff.h"

#include "images/codecs/tiff_geo.h"
#include "images/codecs/tiff_read.h"

#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veltrask::images {
namespace {

using tiff_detail::NativeLayout;
using tiff_detail::SampleOrder;
using tiff_detail::throwInvalidImage;
using tiff_detail::TiffReader;

/// The picture's width and height, refused when libtiff gives none or more than a bitmap holds.
std::pair<std::int32_t, std::int32_t> pictureSize(TiffReader& reader)
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TIFFGetField(reader.tiff(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(reader.tiff(), TIFFTAG_IMAGELENGTH, &height);
    constexpr auto kMax = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    if (width == 0 || height == 0 || width > kMax || height > kMax) {
        throwInvalidImage(nullptr);
    }
    return {static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

// --- Pictures kept at their own depth ----------------------------------------------------------

/// The colour map as a palette of 2^bits entries. Like libtiff's own conversion, a map whose
/// entries all lie below 256 is taken as written with 8-bit values (some writers do that),
/// otherwise the top 8 bits of each 16-bit value are used.
std::optional<std::vector<PaletteEntry>> colourMapPalette(TIFF* tiff, unsigned bits)
{
    std::uint16_t* red = nullptr;
    std::uint16_t* green = nullptr;
    std::uint16_t* blue = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) == 0 || red == nullptr || green == nullptr ||
        blue == nullptr) {
        return std::nullopt;
    }
    const std::size_t count = std::size_t{1} << bits;
    bool wide = false;
    for (std::size_t i = 0; i < count; ++i) {
        wide = wide || red[i] >= 256 || green[i] >= 256 || blue[i] >= 256;
    }
    const int shift = wide ? 8 : 0;
    std::vector<PaletteEntry> palette(count);
    for (std::size_t i = 0; i < count; ++i) {
        palette[i] = {static_cast<std::uint8_t>(blue[i] >> shift), static_cast<std::uint8_t>(green[i] >> shift),
                      static_cast<std::uint8_t>(red[i] >> shift), 0};
    }
    return palette;
}

/// The tags of the first image that say how its samples are laid out, read once.
struct SampleTags {
    std::uint16_t bits = 0;
    std::uint16_t samples = 0;
    std::uint16_t sampleFormat = 0;
    std::uint16_t orientation = 0;
    std::uint16_t planar = 0;
    std::uint16_t compression = 0;
    std::optional<std::uint16_t> photometric; ///< nothing when the file states none
};

SampleTags sampleTagsOf(TIFF* tiff)
{
    SampleTags tags;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &tags.bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &tags.samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &tags.sampleFormat);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &tags.orientation);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &tags.planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &tags.compression);
    if (std::uint16_t photometric = 0; TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 0) {
        tags.photometric = photometric;
    }
    return tags;
}

/// The layout when the picture is one that a bitmap holds at the file's own depth: bilevel, 4-
/// and 8-bit grey and palette, 8-bit RGB with or without alpha, interleaved or in planes apart,
/// and YCbCr in JPEG, which libjpeg turns into RGB row by row; unsigned samples, top or bottom
/// row first. Anything else (other YCbCr, CMYK, 16 bits, 2 bits, old JPEG, other orientations,
/// grey with alpha) is left to the RGBA interface. Read at their own depth, pictures of one
/// strip or of planes apart take no more memory than their bitmap and a row: the RGBA interface
/// would decode the whole strip, of every plane, beside them.
std::optional<NativeLayout> nativeLayout(TIFF* tiff, const SampleTags& tags)
{
    const auto [bits, samples, sampleFormat, orientation, planar, compression, stated] = tags;
    // Samples of no stated type (older SGI files) are read as unsigned, as the RGBA interface does.
    const bool unsignedSamples = sampleFormat == SAMPLEFORMAT_UINT || sampleFormat == SAMPLEFORMAT_VOID;
    if (!stated || !unsignedSamples || compression == COMPRESSION_OJPEG ||
        (orientation != ORIENTATION_TOPLEFT && orientation != ORIENTATION_BOTLEFT)) {
        return std::nullopt;
    }
    std::uint16_t photometric = *stated;
    if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG && samples == 3 && bits == 8 &&
        planar == PLANARCONFIG_CONTIG) {
        // libtiff's JPEG codec then hands out RGB rows, upsampled by libjpeg, as its RGBA
        // interface asks for the same files.
        if (TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) == 0) {
            return std::nullopt;
        }
        photometric = PHOTOMETRIC_RGB;
    }
    std::uint16_t extraCount = 0;
    std::uint16_t* extraKinds = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);

    NativeLayout layout;
    layout.bottomUp = orientation == ORIENTATION_BOTLEFT;
    if (samples == 1 && (bits == 1 || bits == 4 || bits == 8)) {
        switch (photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE: layout.palette = greyPalette(bits, photometric == PHOTOMETRIC_MINISWHITE); break;
        case PHOTOMETRIC_PALETTE: {
            auto palette = colourMapPalette(tiff, bits);
            if (!palette) {
                return std::nullopt;
            }
            layout.palette = std::move(*palette);
            break;
        }
        default: return std::nullopt;
        }
        layout.bitsPerPixel = bits;
        layout.sampleBits = bits;
        layout.order = SampleOrder::Packed;
        return layout;
    }
    if (photometric == PHOTOMETRIC_RGB && bits == 16) {
        // 16 bits a channel: every value kept, alpha as the file stores it.
        layout.planes = planar == PLANARCONFIG_SEPARATE;
        layout.channelBits = 16;
        if (samples == 3) {
            layout.bitsPerPixel = 48;
            layout.sampleBits = 48;
            layout.order = SampleOrder::Rgb16;
            return layout;
        }
        const bool alpha = extraCount == 1 && extraKinds != nullptr &&
                           (extraKinds[0] == EXTRASAMPLE_ASSOCALPHA || extraKinds[0] == EXTRASAMPLE_UNASSALPHA);
        if (samples != 4 || !alpha) {
            return std::nullopt;
        }
        layout.bitsPerPixel = 64;
        layout.sampleBits = 64;
        layout.order = SampleOrder::Rgba16;
        layout.associatedAlpha = extraKinds[0] == EXTRASAMPLE_ASSOCALPHA;
        return layout;
    }
    if (photometric != PHOTOMETRIC_RGB || bits != 8) {
        return std::nullopt;
    }
    layout.planes = planar == PLANARCONFIG_SEPARATE;
    if (samples == 3) {
        layout.bitsPerPixel = 24;
        layout.sampleBits = 24;
        layout.order = SampleOrder::Rgb;
        return layout;
    }
    if (samples != 4 || extraCount != 1 || extraKinds == nullptr) {
        return std::nullopt;
    }
    layout.sampleBits = 32;
    switch (extraKinds[0]) {
    case EXTRASAMPLE_ASSOCALPHA: layout.order = SampleOrder::RgbAssociatedAlpha; break;
    case EXTRASAMPLE_UNASSALPHA: layout.order = SampleOrder::RgbUnassociatedAlpha; break;
    default: layout.order = SampleOrder::RgbDropExtra; break;
    }
    layout.bitsPerPixel = layout.order == SampleOrder::RgbDropExtra ? 24 : 32;
    return layout;
}

// --- Measured values and what a bitmap cannot hold ----------------------------------------------

/// What the samples of a file are, in words for a refusal: "64-bit floating-point".
std::string sampleKind(std::uint16_t bits, std::uint16_t sampleFormat)
{
    std::string kind = std::to_string(bits) + "-bit ";
    switch (sampleFormat) {
    case SAMPLEFORMAT_INT: return kind + "signed integer";
    case SAMPLEFORMAT_IEEEFP: return kind + "floating-point";
    case SAMPLEFORMAT_COMPLEXINT: return kind + "complex integer";
    case SAMPLEFORMAT_COMPLEXIEEEFP: return kind + "complex floating-point";
    default: return kind + "unsigned integer";
    }
}

/// Refuses, before any pixel is read, a raster that a bitmap cannot hold without losing values:
/// more than four samples a pixel, samples of 64 bits, 32-bit integers, complex numbers, and
/// floats other than a single band of 32-bit ones. libtiff's RGBA interface would cut such samples to 8 bits
/// (or turn some of them away with a message about its own limits); the user is told instead
/// what the file holds.
void refuseUnholdable(const SampleTags& tags)
{
    const std::uint16_t bits = tags.bits;
    const std::uint16_t samples = tags.samples;
    const std::uint16_t sampleFormat = tags.sampleFormat;
    std::string problem;
    if (samples > 4) {
        problem = "the file holds " + std::to_string(samples) + " bands of " + sampleKind(bits, sampleFormat) +
                  " samples; at most four bands can be read";
    } else {
        const bool complex = sampleFormat == SAMPLEFORMAT_COMPLEXINT || sampleFormat == SAMPLEFORMAT_COMPLEXIEEEFP;
        const bool integer = sampleFormat == SAMPLEFORMAT_UINT || sampleFormat == SAMPLEFORMAT_INT ||
                             sampleFormat == SAMPLEFORMAT_VOID;
        const bool floats = sampleFormat == SAMPLEFORMAT_IEEEFP;
        if (bits > 32 || complex || (floats && (bits != 32 || samples != 1)) || (integer && bits == 32)) {
            problem = "the file holds " + sampleKind(bits, sampleFormat) + " samples (" + std::to_string(samples) +
                      (samples == 1 ? " band" : " bands") +
                      "), which cannot be read without losing values: measured values are read as one band of "
                      "16-bit integers or 32-bit floats";
        }
    }
    if (!problem.empty()) {
        throwInvalidImage(problem.c_str());
    }
}

/// Refuses, before any pixel is read, a layout that no way of reading here keeps whole and that
/// libtiff's RGBA interface would read as something else: signed 8-bit samples (read as
/// unsigned), grey or values with bands beside the first that are not its alpha, and RGB with a
/// fourth band that is not alpha at 16 bits (both cut to the first bands), and 16-bit colour
/// that cannot be read at its own depth (cut to 8 bits).
void refuseChangedLayout(TIFF* tiff, const SampleTags& tags)
{
    const std::uint16_t bits = tags.bits;
    const std::uint16_t samples = tags.samples;
    const std::uint16_t photometric = tags.photometric.value_or(PHOTOMETRIC_MINISBLACK);
    std::uint16_t extraCount = 0;
    std::uint16_t* extraKinds = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);
    const bool alphaBeside = extraCount == 1 && extraKinds != nullptr && extraKinds[0] != EXTRASAMPLE_UNSPECIFIED;
    const std::string held = std::to_string(samples) + (samples == 1 ? " band of " : " bands of ") +
                             sampleKind(bits, tags.sampleFormat) + " samples";
    std::string problem;
    if (tags.sampleFormat == SAMPLEFORMAT_INT && bits == 8) {
        problem = "the file holds " + held +
                  ", which no picture shows without changing them: signed values are read as one band of 16-bit "
                  "integers";
    } else if ((photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) && samples > 1 &&
               !(samples == 2 && alphaBeside && bits == 8)) {
        problem = "the file holds " + held +
                  ", which cannot be read without losing bands: a picture is read as one band of values, grey with "
                  "alpha, RGB or RGB with alpha";
    } else if (photometric == PHOTOMETRIC_RGB && bits == 16) {
        problem = samples == 4 && !alphaBeside
                      ? "the file holds " + held +
                            ", which cannot be read without losing bands: the fourth band is not alpha"
                      : "the file holds " + held + " stored in a way that cannot be read at 16 bits a channel";
    }
    if (!problem.empty()) {
        throwInvalidImage(problem.c_str());
    }
}

/// The layout of a single band of measured values: 16-bit signed or unsigned integers or
/// 32-bit floats, as a grey picture (no colour map), top or bottom row first. Nothing for
/// everything else (refuseUnholdable has turned away the kinds the RGBA path would cut). A band
/// stored in a turned orientation is refused rather than read wrong.
std::optional<NativeLayout> measuredLayout(const SampleTags& tags, SampleFormat& format)
{
    const auto [bits, samples, sampleFormat, orientation, planar, compression, stated] = tags;
    const std::uint16_t photometric = stated.value_or(PHOTOMETRIC_MINISBLACK);
    if (samples != 1 || (photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_MINISWHITE)) {
        return std::nullopt;
    }
    if (bits == 16 && (sampleFormat == SAMPLEFORMAT_UINT || sampleFormat == SAMPLEFORMAT_VOID)) {
        format = SampleFormat::UInt16;
    } else if (bits == 16 && sampleFormat == SAMPLEFORMAT_INT) {
        format = SampleFormat::Int16;
    } else if (bits == 32 && sampleFormat == SAMPLEFORMAT_IEEEFP) {
        format = SampleFormat::Float32;
    } else {
        return std::nullopt;
    }
    if (orientation != ORIENTATION_TOPLEFT && orientation != ORIENTATION_BOTLEFT) {
        throwInvalidImage("measured values stored in a turned orientation cannot be read");
    }
    NativeLayout layout;
    layout.bitsPerPixel = bits;
    layout.sampleBits = bits;
    layout.order = SampleOrder::Packed;
    layout.bottomUp = orientation == ORIENTATION_BOTLEFT;
    return layout;
}

/// X and Y resolution in the file's unit (inches when it names none); nothing when they are
/// missing, not positive or stated without a unit of length.
Resolution tiffResolution(TIFF* tiff)
{
    float x = 0;
    float y = 0;
    std::uint16_t unit = RESUNIT_INCH;
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) == 0 || TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y) == 0 ||
        !std::isfinite(x) || !std::isfinite(y) || x <= 0 || y <= 0) {
        return {};
    }
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (unit != RESUNIT_INCH && unit != RESUNIT_CENTIMETER) {
        return {};
    }
    return {x, y, unit == RESUNIT_INCH ? ResolutionUnit::Inch : ResolutionUnit::Centimetre};
}

} // namespace

TBitmap decodeTiff(std::span<const std::uint8_t> data, Progress* progress, GeoTiffPosition* position)
{
    return decodeTiffPage(data, 0, progress, position);
}

TBitmap decodeTiffPage(std::span<const std::uint8_t> data, std::uint64_t directoryOffset, Progress* progress,
                       GeoTiffPosition* position)
{
    tiff_detail::silenceGlobalHandlers();
    tiff_detail::TiffSource source;
    source.data = data;
    TiffReader reader(source);
    if (directoryOffset != 0 && TIFFSetSubDirectory(reader.tiff(), directoryOffset) == 0) {
        reader.fail();
    }
    const auto [width, height] = pictureSize(reader);
    const SampleTags tags = sampleTagsOf(reader.tiff());
    // Until the way of reading is chosen, a refusal names the file's own depth.
    reader.setPicture(width, height, tags.bits * tags.samples);
    refuseUnholdable(tags);
    SampleFormat samples = SampleFormat::Colour;
    std::optional<NativeLayout> layout = measuredLayout(tags, samples);
    if (!layout) {
        layout = nativeLayout(reader.tiff(), tags);
    }
    if (!layout) {
        refuseChangedLayout(reader.tiff(), tags);
    }
    TBitmap bitmap = layout ? tiff_detail::readNative(reader, *layout, width, height, progress)
                            : tiff_detail::readThroughRgba(reader, width, height, progress);
    bitmap.SetSamples(samples);
    bitmap.SetNoData(tiff_detail::gdalNoData(reader.tiff()));
    bitmap.SetPixelResolution(tiffResolution(reader.tiff()));
    if (position != nullptr) {
        *position = {};
        position->affine = tiff_detail::geoTiffAffine(reader.tiff(), position->problem);
        position->keys = tiff_detail::geoKeyDirectory(reader.tiff());
    }
    return bitmap;
}

} // namespace veltrask::images
