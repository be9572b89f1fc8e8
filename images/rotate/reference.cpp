// SPDX-License-Identifier: MIT
// The plain rotation: every destination pixel mapped back one by one in 80-bit arithmetic.
#include "images/rotate/internal.h"

#include <cstring>
#include <utility>

namespace veltrask::images {

using rotate_detail::PixelClass;
using rotate_detail::TurnGeometry;

void rotateBitmapReference(TBitmap& source, TBitmap& destination, const TPoint& centre, double angleRadians,
                           TPoint& rotatedCentre)
{
    rotate_detail::requireDistinctBitmaps(source, destination);
    const PixelClass pixelClass = rotate_detail::classifySource(source);
    if (pixelClass.refused) {
        return;
    }
    rotate_detail::requireFiniteAngle(angleRadians);
    if (pixelClass.convertTo8Bits) {
        source.SetPixelFormat(PixelFormat::pf8bit);
    }
    destination = source;

    const std::int32_t width = source.Width();
    const std::int32_t height = source.Height();
    const TurnGeometry geometry = rotate_detail::computeTurnGeometry(width, height, angleRadians);
    if (geometry.turns) {
        const int k = pixelClass.bytesPerPixel;
        rotate_detail::requireTurnedSizeFits(geometry, destination.BitsPerPixel());
        const auto turnedWidth = static_cast<std::int32_t>(geometry.turnedWidth);
        const auto turnedHeight = static_cast<std::int32_t>(geometry.turnedHeight);
        destination.SetSize(turnedWidth, turnedHeight);

        // The fill: the first byte of the last row for one-byte pixels, white otherwise (only
        // the low byte of a 16-bit pixel; every byte of wider pixels).
        std::uint8_t fill[8] = {255, 255, 255, 255, 255, 255, 255, 255};
        if (k == 1) {
            fill[0] = std::as_const(source).ScanLine(height - 1)[0];
        } else if (k == 2) {
            fill[1] = 0;
        }

        const long double s = geometry.sine;
        const long double c = geometry.cosine;
        for (std::int32_t row = turnedHeight - 1; row >= 0; --row) {
            std::uint8_t* target = destination.ScanLine(row);
            const std::int64_t ty = 2 * static_cast<std::int64_t>(row) - turnedHeight + 1;
            for (std::int32_t column = turnedWidth - 1; column >= 0; --column) {
                const std::int64_t tx = 2 * static_cast<std::int64_t>(column) - turnedWidth + 1;
                const long double x = static_cast<long double>(tx);
                const long double y = static_cast<long double>(ty);
                const std::int64_t rx = std::llrint(x * c - y * s);
                const std::int64_t ry = std::llrint(x * s + y * c);
                // C++ integer division truncates toward zero, as the halving must. The bounds
                // are tested on the 64-bit values: narrowing first could wrap a far-away pixel
                // into the picture.
                const std::int64_t sx = (rx - 1 + width) / 2;
                const std::int64_t sy = (ry - 1 + height) / 2;
                std::uint8_t* pixel = target + static_cast<std::size_t>(column) * static_cast<std::size_t>(k);
                if (sx >= 0 && sx <= width - 1 && sy >= 0 && sy <= height - 1) {
                    const std::uint8_t* from = std::as_const(source).ScanLine(static_cast<std::int32_t>(sy));
                    std::memcpy(pixel, from + static_cast<std::size_t>(sx) * static_cast<std::size_t>(k),
                                static_cast<std::size_t>(k));
                } else {
                    std::memcpy(pixel, fill, static_cast<std::size_t>(k));
                }
            }
        }
    }
    rotatedCentre = rotate_detail::turnedCentre(centre, width, height, geometry);
}

} // namespace veltrask::images
