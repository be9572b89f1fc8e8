// SPDX-License-Identifier: MIT
// EXIF orientations: each result pixel copied from the source pixel an affine map of whole numbers names.
#include "images/rotate/orientation.h"

#include "images/codecs/exif.h"
#include "images/embedded_metadata.h"
#include "platform/core/errors.h"

#include <cstring>
#include <utility>

namespace veltrask::images {
namespace {

/// The source pixel of result pixel (x', y'): x = p x' + q y' + r, y = s x' + t y' + u, with r
/// and u in whole widths and heights less one (rw, rh and uw, uh say how many of each).
struct PixelMap {
    // The coefficients of the two lines; rw and uh multiply width - 1 and height - 1. For
    // orientation 6, {0, 1, 0, -1, 0, 1} gives x = y' and y = (h - 1) - x', so result pixel (0, 0)
    // takes the source's bottom-left pixel.
    int p, q, rw, s, t, uh;
};

PixelMap pixelMapOf(int orientation)
{
    switch (orientation) {
    case 2: return {-1, 0, 1, 0, 1, 0};
    case 3: return {-1, 0, 1, 0, -1, 1};
    case 4: return {1, 0, 0, 0, -1, 1};
    case 5: return {0, 1, 0, 1, 0, 0};
    case 6: return {0, 1, 0, -1, 0, 1};
    case 7: return {0, -1, 1, -1, 0, 1};
    case 8: return {0, -1, 1, 1, 0, 0};
    // Orientation 1 and every value outside 2 to 8 map each pixel to itself.
    default: return {1, 0, 0, 0, 1, 0};
    }
}

// Orientations 5 to 8 exchange x and y, so the result's width is the source's height.
bool swapsSides(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

// Pixels are packed from the high bits of each byte down; with 4 bits, pixel 3 starts at bit 12,
// in byte 1 with shift 8 - 4 - 4 = 0, the low nibble.
std::uint32_t packedPixel(const std::uint8_t* row, std::int32_t x, int bits)
{
    const auto bit = static_cast<std::uint32_t>(x) * static_cast<std::uint32_t>(bits);
    const unsigned shift = 8u - static_cast<unsigned>(bits) - bit % 8;
    return (row[bit / 8] >> shift) & ((1u << bits) - 1u);
}

void setPackedPixel(std::uint8_t* row, std::int32_t x, int bits, std::uint32_t value)
{
    const auto bit = static_cast<std::uint32_t>(x) * static_cast<std::uint32_t>(bits);
    const unsigned shift = 8u - static_cast<unsigned>(bits) - bit % 8;
    const auto mask = static_cast<std::uint8_t>(((1u << bits) - 1u) << shift);
    // Clears only this pixel's bits; the mask also drops any bits of value above the depth.
    row[bit / 8] = static_cast<std::uint8_t>((row[bit / 8] & ~mask) | (value << shift & mask));
}

} // namespace

// Falls back to 1 when there is no metadata, no EXIF block, or parsing throws EInvalidGraphic;
// other exceptions pass through.
int pictureOrientation(const TBitmap& bitmap)
{
    const auto& metadata = bitmap.Metadata();
    if (!metadata || metadata->exif.empty()) {
        return 1;
    }
    try {
        return exifOrientation(metadata->exif);
    } catch (const EInvalidGraphic&) {
        return 1;
    }
}

const char* orientationText(int orientation)
{
    switch (orientation) {
    case 2: return "mirrored left to right";
    case 3: return "turned by 180°";
    case 4: return "mirrored top to bottom";
    case 5: return "mirrored along the diagonal from the top-left corner";
    case 6: return "turned by 90° clockwise";
    case 7: return "mirrored along the diagonal from the top-right corner";
    case 8: return "turned by 90° anticlockwise";
    default: return "";
    }
}

TBitmap orientedBitmap(const TBitmap& source, int orientation)
{
    if (orientation < 2 || orientation > 8) {
        // Returns a copy for the identity and for unknown orientations, before anything is
        // allocated.
        return source;
    }
    const std::int32_t width = source.Width();
    const std::int32_t height = source.Height();
    const bool swapped = swapsSides(orientation);
    TBitmap result = TBitmap::CreateDib(swapped ? height : width, swapped ? width : height, source.BitsPerPixel(), source.Masks());
    result.SetPalette(source.Palette());
    if (source.Transparent()) {
        result.SetTransparentColor(source.TransparentColor());
    }
    result.SetAlphaPremultiplied(source.AlphaPremultiplied());
    result.SetAlphaKept(source.AlphaKept());
    result.SetCoreHeader(source.CoreHeader());
    result.SetSamples(source.Samples());
    result.SetNoData(source.NoData());
    result.SetMetadata(source.Metadata());
    // Resolution is per axis, so it follows the sides when they swap.
    Resolution resolution = source.PixelResolution();
    if (swapped) {
        std::swap(resolution.x, resolution.y);
    }
    result.SetPixelResolution(resolution);

    const PixelMap map = pixelMapOf(orientation);
    const int bits = source.BitsPerPixel();
    // Whole bytes per pixel; it stays unused for depths below 8, which take the packed path.
    const std::size_t bytes = static_cast<std::size_t>(bits / 8);
    const TBitmap& from = source;
    for (std::int32_t y = 0; y < result.Height(); ++y) {
        std::uint8_t* to = result.ScanLine(y);
        for (std::int32_t x = 0; x < result.Width(); ++x) {
            // Orientation 3 gives sx = (w - 1) - x and sy = (h - 1) - y, which turns the picture
            // by 180°.
            const std::int32_t sx = map.p * x + map.q * y + map.rw * (width - 1);
            const std::int32_t sy = map.s * x + map.t * y + map.uh * (height - 1);
            const std::uint8_t* row = from.ScanLine(sy);
            if (bits % 8 == 0) {
                std::memcpy(to + static_cast<std::size_t>(x) * bytes, row + static_cast<std::size_t>(sx) * bytes, bytes);
            } else {
                setPackedPixel(to, x, bits, packedPixel(row, sx, bits));
            }
        }
    }
    return result;
}

// Composes the source placement with the pixel map, so each result pixel lands where its source
// pixel was. For orientation 2, width 10 and an identity source, this gives a = -1 and c = 9.
Affine orientedAffine(const Affine& source, int orientation, std::int32_t width, std::int32_t height)
{
    const PixelMap map = pixelMapOf(orientation);
    // The map's whole-width and whole-height offsets, turned into pixel distances.
    const double r = map.rw * static_cast<double>(width - 1);
    const double u = map.uh * static_cast<double>(height - 1);
    Affine result;
    result.a = source.a * map.p + source.b * map.s;
    result.b = source.a * map.q + source.b * map.t;
    result.c = source.a * r + source.b * u + source.c;
    result.d = source.d * map.p + source.e * map.s;
    result.e = source.d * map.q + source.e * map.t;
    result.f = source.d * r + source.e * u + source.f;
    return result;
}

} // namespace veltrask::images
