// SPDX-License-Identifier: MIT
// The parts of the rotation computed once per call: pixel class, turned size, turn test, centre, angle.
#include "images/rotate/internal.h"

#include "platform/core/errors.h"
#include "platform/core/stock_texts.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace veltrask::images {

double rotationRadiansFromDegrees(long double degrees)
{
    // pi/180 rounded to 80 bits; the product is rounded to 80 bits, then the negated value to 64.
    const long double radiansPerDegree = 0.017453292519943295769L;
    const long double radians = -(degrees * radiansPerDegree);
    return static_cast<double>(radians);
}

namespace rotate_detail {
namespace {

int classOfDepth(int bitsPerPixel)
{
    return bitsPerPixel / 8;
}

} // namespace

PixelClass classifySource(const TBitmap& source)
{
    PixelClass result;
    int bitsPerPixel = source.BitsPerPixel();
    switch (source.GetPixelFormat()) {
    case PixelFormat::pf1bit:
    case PixelFormat::pf4bit:
        result.convertTo8Bits = true;
        result.bytesPerPixel = 1;
        return result;
    case PixelFormat::pf8bit: result.bytesPerPixel = 1; return result;
    case PixelFormat::pf15bit:
    case PixelFormat::pf16bit: result.bytesPerPixel = 2; return result;
    case PixelFormat::pf24bit: result.bytesPerPixel = 3; return result;
    case PixelFormat::pf32bit: result.bytesPerPixel = 4; return result;
    case PixelFormat::pfDevice:
        // A device-dependent bitmap is stored at the display depth it was made at (a 15-bit
        // display in 16-bit words). Depths of 1 and 4 bits convert like pf1bit and pf4bit, whole
        // bytes up to 4 move as they are; any other depth is left alone.
        if (bitsPerPixel == 1 || bitsPerPixel == 4) {
            result.convertTo8Bits = true;
            result.bytesPerPixel = 1;
        } else if (bitsPerPixel % 8 == 0 && bitsPerPixel >= 8 && bitsPerPixel <= 32) {
            result.bytesPerPixel = classOfDepth(bitsPerPixel);
        } else {
            result.refused = true;
        }
        return result;
    case PixelFormat::pfCustom:
        break;
    }
    // pfCustom: the class is the storage's whole bytes; a depth below 8 bits converts to 8
    // bits, a larger depth that is not whole bytes is refused. Classes above 4 (48 and 64 bits)
    // move their 6 or 8 bytes like any other.
    const int pixelClass = classOfDepth(bitsPerPixel);
    if (pixelClass > 0 && bitsPerPixel % 8 != 0) {
        result.refused = true;
    } else if (pixelClass == 0) {
        result.convertTo8Bits = true;
        result.bytesPerPixel = 1;
    } else {
        result.bytesPerPixel = pixelClass;
    }
    return result;
}

TurnGeometry computeTurnGeometry(std::int32_t width, std::int32_t height, double angleRadians)
{
    TurnGeometry geometry;
    // sin and cos in 80 bits, each rounded once to a 32-bit float.
    const long double angle = angleRadians;
    geometry.sine = static_cast<float>(std::sin(angle));
    geometry.cosine = static_cast<float>(std::cos(angle));
    // An integer below 2^31 times a 24-bit significand is exact in 80 bits, so each product is
    // exact and llrint rounds it once, ties to even.
    const long double w = width;
    const long double h = height;
    const long double s = geometry.sine;
    const long double c = geometry.cosine;
    geometry.turnedWidth = std::llabs(std::llrint(h * s)) + std::llabs(std::llrint(w * c));
    geometry.turnedHeight = std::llabs(std::llrint(w * s)) + std::llabs(std::llrint(h * c));
    // The turn test is strict: a product of exactly 1 copies. The product of a 53-bit angle and
    // a 31-bit side is rounded to 80 bits before the comparison, as the steps form it.
    const long double larger = std::max(width, height);
    const long double product = std::fabs(angle) * larger;
    geometry.turns = product > 1.0L && width > 0 && height > 0;
    return geometry;
}

void requireDistinctBitmaps(const TBitmap& source, const TBitmap& destination)
{
    if (&source == &destination) {
        throw EArgumentError("RotateBitmap: the source and the destination are the same bitmap; "
                             "the result needs a bitmap of its own");
    }
}

void requireFiniteAngle(double angleRadians)
{
    if (!std::isfinite(angleRadians)) {
        throw EArgumentError("RotateBitmap: the angle is not a finite number");
    }
}

void requireTurnedSizeFits(const TurnGeometry& geometry, int bitsPerPixel)
{
    constexpr std::int64_t kLargestSide = std::numeric_limits<std::int32_t>::max();
    if (geometry.turnedWidth > kLargestSide || geometry.turnedHeight > kLargestSide) {
        throw EOutOfResources(platform::formatStockText(
            platform::LoadResString(platform::SImageTooLarge),
            {std::to_string(geometry.turnedWidth), std::to_string(geometry.turnedHeight),
             std::to_string(bitsPerPixel), std::to_string(maxImageBytes())}));
    }
    checkedImageBytes(geometry.turnedWidth, geometry.turnedHeight, bitsPerPixel);
}

TPoint turnedCentre(const TPoint& centre, std::int32_t width, std::int32_t height, const TurnGeometry& geometry)
{
    // The offset from the source centre, taken as 32-bit floats, in polar form with 64-bit
    // floats. The vertical offset counts upward here, the opposite of the pixel mapping; for the
    // source centre itself the offset is zero and the result is the turned picture's centre.
    const float dx = static_cast<float>(static_cast<std::int64_t>(centre.x) - width / 2);
    const float dy = static_cast<float>(static_cast<std::int64_t>(centre.y) - height / 2);
    const double length = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
    double u = 1.0;
    double v = 0.0;
    if (length >= 1.0) {
        u = dx / length;
        v = dy / length;
    }
    const double s = geometry.sine;
    const double c = geometry.cosine;
    const std::int64_t x = geometry.turnedWidth / 2 + std::llrint((c * u - s * v) * length);
    const std::int64_t y = geometry.turnedHeight / 2 - std::llrint((s * u + c * v) * length);
    // Results past the 32-bit range wrap, as the 32-bit arithmetic of the point would.
    return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
}

} // namespace rotate_detail
} // namespace veltrask::images
