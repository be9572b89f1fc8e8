// SPDX-License-Identifier: MIT
// The affine position of a picture in the world and its exact update by the turn of RotateBitmap.
#include "images/affine.h"

#include "images/rotate/internal.h"

namespace veltrask::images {

// How the turn moves the affine.
//
// RotateBitmap fills result pixel (c, r) of its NW x NH result from a W x H source as follows,
// with S and C its sine and cosine rounded to 32-bit floats:
//   tx = 2c - NW + 1,  ty = 2r - NH + 1               (twice the offset from the result's centre)
//   rx = round(tx C - ty S),  ry = round(tx S + ty C)  (turned back, twice the source offset)
//   sx = (rx - 1 + W) div 2,  sy = (ry - 1 + H) div 2  (the copied source column and row)
// Take the column (the row goes the same way) and let ux = tx C - ty S before the rounding.
// When rx >= 1 - W the truncating halving is a floor, so column sx receives exactly
// rx = 2 sx + 1 - W and rx = 2 sx + 2 - W; since |rx - ux| <= 1/2,
//   2 sx + 1/2 - W <= ux <= 2 sx + 5/2 - W,   that is   sx - 1/2 <= (ux + W)/2 - 3/4 <= sx + 1/2.
// So the point px = (ux + W)/2 - 3/4, in source pixels with pixel centres at whole numbers,
// lies within half a pixel of the centre of the pixel copied. (The plain back-mapped point
// (ux + W - 1)/2 lies from -1/4 to 3/4 of a pixel from it: the halving favours the lower pixel,
// and the quarter pixel takes that bias out.) The one exception is rx = -W, which the
// truncation folds onto column 0 with px between -1 and -1/2.
// Written out, with (c, r) the result pixel:
//   px = C c - S r + kx,   kx = ((1 - NW) C - (1 - NH) S + W) / 2 - 3/4
//   py = S c + C r + ky,   ky = ((1 - NW) S + (1 - NH) C + H) / 2 - 3/4
// and the result's affine is the source's affine applied to (px, py):
//   a' = a C + b S,   b' = b C - a S,   c' = a kx + b ky + c
//   d' = d C + e S,   e' = e C - d S,   f' = d kx + e ky + f.
// When the routine does not turn (its turn test fails), the result is a copy and the affine stays.
Affine turnedAffine(const Affine& source, std::int32_t width, std::int32_t height, double angleRadians)
{
    const rotate_detail::TurnGeometry geometry = rotate_detail::computeTurnGeometry(width, height, angleRadians);
    if (!geometry.turns) {
        return source;
    }
    const long double s = geometry.sine;
    const long double c = geometry.cosine;
    const long double nw = static_cast<long double>(geometry.turnedWidth);
    const long double nh = static_cast<long double>(geometry.turnedHeight);
    const long double kx = ((1 - nw) * c - (1 - nh) * s + width) / 2 - 0.75L;
    const long double ky = ((1 - nw) * s + (1 - nh) * c + height) / 2 - 0.75L;
    const long double a = source.a;
    const long double b = source.b;
    const long double d = source.d;
    const long double e = source.e;
    Affine turned;
    turned.a = static_cast<double>(a * c + b * s);
    turned.b = static_cast<double>(b * c - a * s);
    turned.c = static_cast<double>(a * kx + b * ky + source.c);
    turned.d = static_cast<double>(d * c + e * s);
    turned.e = static_cast<double>(e * c - d * s);
    turned.f = static_cast<double>(d * kx + e * ky + source.f);
    return turned;
}

} // namespace veltrask::images
