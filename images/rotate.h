// SPDX-License-Identifier: MIT
// RotateBitmap: turns a bitmap by any angle into an enlarged bitmap by nearest-pixel inverse mapping.
#pragma once

#include "images/bitmap.h"

#include <cstdint>

namespace veltrask::images {

struct TPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const TPoint&, const TPoint&) = default;
};

struct RotateOptions {
    /// Threads that share the destination; 0 means every core. Never changes the result.
    int threads = 0;
};

/// Turns `source` by `angleRadians` (positive: counter-clockwise on screen) about its centre
/// into `destination`, enlarged so that the whole turned picture fits; every destination pixel
/// is a raw copy of the nearest source pixel or the fill value of the pixel class. Pictures
/// below 8 bits per pixel are converted to 8 bits in place first. `rotatedCentre` receives
/// where `centre` lies in the result. A source format that cannot be turned returns at once
/// with nothing changed. Throws EArgumentError when source and destination are one object,
/// EOutOfResources (before allocating) when the result would pass the bitmap limit.
void RotateBitmap(TBitmap& source, TBitmap& destination, const TPoint& centre, double angleRadians,
                  TPoint& rotatedCentre, const RotateOptions& options = {});

/// The same result computed literally, pixel by pixel in 80-bit arithmetic; the reference the
/// fast routine is tested against.
void RotateBitmapReference(TBitmap& source, TBitmap& destination, const TPoint& centre, double angleRadians,
                           TPoint& rotatedCentre);

/// The rotate command's angle: -(degrees * pi/180), the product formed in 80 bits with pi/180
/// rounded to 80 bits, negated, then rounded to 64 bits. A positive angle in degrees turns the
/// picture clockwise on screen.
double RotationRadiansFromDegrees(long double degrees);

} // namespace veltrask::images
