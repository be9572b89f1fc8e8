// SPDX-License-Identifier: MIT
// The crop rectangles of the canvases, and the crop of a picture and of its position.
#include "images/map/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace veltrask::images {

// Only these three exact lowercase names are known; any other spelling, including another case,
// gives nothing.
std::optional<Canvas> canvasByName(std::string_view name)
{
    if (name == "fit") {
        return Canvas::Fit;
    }
    if (name == "same") {
        return Canvas::Same;
    }
    if (name == "inscribed") {
        return Canvas::Inscribed;
    }
    return std::nullopt;
}

namespace {

/// The largest axis-aligned rectangle inside a width x height rectangle turned by `angle`
/// about its centre (both sides in pixels, not rounded).
std::pair<double, double> largestInscribed(double width, double height, double angle)
{
    const double sine = std::abs(std::sin(angle));
    const double cosine = std::abs(std::cos(angle));
    const bool wide = width >= height;
    const double longer = wide ? width : height;
    const double shorter = wide ? height : width;
    // When the shorter side is at most sin(2·angle) times the longer one, the fit is limited by
    // the shorter side alone. At 45 degrees cos2 below would be zero, so that case is also taken
    // here. Example: 100 x 100 at 45 degrees gives 50 / 0.7071, about 70.7 on each side.
    if (shorter <= 2 * sine * cosine * longer || std::abs(sine - cosine) < 1e-10) {
        // Two corners of the rectangle touch the longer sides: a half-constrained case.
        const double half = 0.5 * shorter;
        return wide ? std::pair{half / sine, half / cosine} : std::pair{half / cosine, half / sine};
    }
    // All four corners touch the sides.
    const double cos2 = cosine * cosine - sine * sine;
    return {(width * cosine - height * sine) / cos2, (height * cosine - width * sine) / cos2};
}

} // namespace

CropRect canvasCrop(Canvas canvas, std::int32_t sourceWidth, std::int32_t sourceHeight, std::int32_t turnedWidth,
                    std::int32_t turnedHeight, double angleRadians)
{
    double width = turnedWidth;
    double height = turnedHeight;
    if (canvas == Canvas::Same) {
        width = sourceWidth;
        height = sourceHeight;
    } else if (canvas == Canvas::Inscribed) {
        const auto [exactWidth, exactHeight] = largestInscribed(sourceWidth, sourceHeight, angleRadians);
        // Rounding down and taking two more pixels off leaves, once centred, a one-pixel margin on
        // each side inside the exact rectangle.
        width = std::floor(exactWidth) - 2;
        height = std::floor(exactHeight) - 2;
    }
    CropRect crop;
    // Fit keeps the turned size. Every canvas is clamped to between 1 pixel and the turned size,
    // so a tiny or negative inscribed result still gives a 1 x 1 crop.
    crop.width = static_cast<std::int32_t>(std::clamp(width, 1.0, static_cast<double>(turnedWidth)));
    crop.height = static_cast<std::int32_t>(std::clamp(height, 1.0, static_cast<double>(turnedHeight)));
    // An odd leftover rounds down: turned width 101 and crop 50 give left 25, which leaves 26
    // columns on the right.
    crop.left = (turnedWidth - crop.width) / 2;
    crop.top = (turnedHeight - crop.height) / 2;
    return crop;
}

TBitmap cropped(const TBitmap& bitmap, const CropRect& crop)
{
    TBitmap part = TBitmap::CreateDib(crop.width, crop.height, bitmap.BitsPerPixel(), bitmap.Masks());
    part.SetPalette(bitmap.Palette());
    part.SetPixelResolution(bitmap.PixelResolution());
    part.SetSamples(bitmap.Samples());
    part.SetNoData(bitmap.NoData());
    part.SetMetadata(bitmap.Metadata());
    part.SetAlphaPremultiplied(bitmap.AlphaPremultiplied());
    part.SetAlphaKept(bitmap.AlphaKept());
    part.SetCoreHeader(bitmap.CoreHeader());
    if (bitmap.Transparent()) {
        part.SetTransparentColor(bitmap.TransparentColor());
    }
    const int bits = bitmap.BitsPerPixel();
    for (std::int32_t y = 0; y < crop.height; ++y) {
        const std::uint8_t* from = bitmap.ScanLine(crop.top + y);
        std::uint8_t* to = part.ScanLine(y);
        // Whole-byte pixels are copied as one run, starting crop.left · bytes into the row.
        if (bits % 8 == 0) {
            const std::size_t bytes = static_cast<std::size_t>(bits / 8);
            std::memcpy(to, from + static_cast<std::size_t>(crop.left) * bytes, static_cast<std::size_t>(crop.width) * bytes);
            continue;
        }
        // Pixels of 1, 2 or 4 bits, moved one at a time.
        const unsigned mask = (1u << bits) - 1u;
        for (std::int32_t x = 0; x < crop.width; ++x) {
            const std::int64_t fromBit = static_cast<std::int64_t>(crop.left + x) * bits;
            const std::int64_t toBit = static_cast<std::int64_t>(x) * bits;
            // Sub-byte pixels are packed from the high bit down. Example: with 4 bits and fromBit
            // 12, byte 1 is shifted by 0, which picks its low nibble.
            const unsigned value = (static_cast<unsigned>(from[fromBit / 8]) >> (8 - bits - fromBit % 8)) & mask;
            std::uint8_t& target = to[toBit / 8];
            target = static_cast<std::uint8_t>(target | (value << (8 - bits - toBit % 8)));
        }
    }
    return part;
}

MapPosition croppedPosition(const MapPosition& position, const CropRect& crop)
{
    MapPosition moved = position;
    if (moved.affine) {
        Affine& affine = *moved.affine;
        const double left = crop.left;
        const double top = crop.top;
        // The new origin is pixel (left, top) of the old grid. With a = 10, b = 0 and left = 25, c
        // grows by 250.
        affine.c += affine.a * left + affine.b * top;
        affine.f += affine.d * left + affine.e * top;
    }
    return moved;
}

} // namespace veltrask::images
