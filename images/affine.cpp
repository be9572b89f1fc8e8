// SPDX-License-Identifier: MIT
// The affine position of a picture in the world and its exact update by the turn of RotateBitmap.
#include "images/affine.h"

#include "images/rotate/internal.h"

#include <cmath>
#include <cstdlib>
#include <optional>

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
//
// Exact turns. Near a quarter turn (0, 90, 180 or 270 degrees) let (C0, S0) be the nearest of
// (1, 0), (0, 1), (-1, 0), (0, -1). Then tx C - ty S = (tx C0 - ty S0) + err with
//   err = tx (C - C0) - ty (S - S0),   |err| <= E = (NW - 1) |C - C0| + (NH - 1) |S - S0|,
// as |tx| <= NW - 1 and |ty| <= NH - 1 (and likewise for the row with the roles of the two
// deviations swapped). The first part is a whole number; when E < 1/2 the rounding removes err
// and rx = tx C0 - ty S0 exactly. If the turned size is also the quarter turn's own (NW, NH
// are W, H or H, W), then tx and NW have opposite parities, so rx - 1 + W is even and at least 0
// for every result pixel: the halving is exact, no pixel is folded and none is filled:
//   sx = (C0 tx - S0 ty + W - 1) / 2,   that is   px = C0 c - S0 r + kx0,
//   kx0 = ((1 - NW) C0 - (1 - NH) S0 + W - 1) / 2,   ky0 = ((1 - NW) S0 + (1 - NH) C0 + H - 1) / 2,
// both whole numbers. The turn is then a permutation of the pixels and each result pixel's
// centre is the centre of the pixel it holds: no rounding error is left to centre, so the
// quarter pixel of the general form must not be taken off (it would move the whole map by a
// quarter pixel), and C0, S0 replace C, S (whose 1e-16 remnants would otherwise make the
// terms that are zero, b and d of a north-up map turned by 180 degrees, come out as 1e-14).
// With whole C0 and S0 every product with them is exact, so the terms are exactly the source's
// own terms, negated or swapped. A real E stays far below 1/2 at the angles 90-degree steps give
// (some 1e-16 times the side). E is held below 1/2 with a margin of 2^-20: each doubled
// coordinate is itself summed in 80 bits, whose rounding (below 2^-30 at these sizes) must not
// meet the halfway point. The test is sufficient, not necessary: the few exact turns it misses
// (a picture one pixel wide or tall, whose one column the halving reaches from three doubled
// coordinates, or an E within a hair of 1/2 that the fold happens to absorb) keep the general
// form, which holds for them too.
namespace {

/// The quarter turn that the routine's turn of `geometry` makes exactly, as the whole-number
/// cosine and sine (C0, S0); nothing when the turn is not an exact permutation of pixels.
struct QuarterTurn {
    int cosine = 1;
    int sine = 0;
};

std::optional<QuarterTurn> exactQuarterTurn(const rotate_detail::TurnGeometry& geometry, std::int32_t width,
                                            std::int32_t height)
{
    const long double s = geometry.sine;
    const long double c = geometry.cosine;
    const QuarterTurn turn{.cosine = static_cast<int>(std::lround(c)), .sine = static_cast<int>(std::lround(s))};
    if (std::abs(turn.cosine) + std::abs(turn.sine) != 1) {
        return std::nullopt;
    }
    const bool upright = turn.cosine != 0;
    if (geometry.turnedWidth != (upright ? width : height) || geometry.turnedHeight != (upright ? height : width)) {
        return std::nullopt;
    }
    const long double cosineError = std::fabs(c - turn.cosine);
    const long double sineError = std::fabs(s - turn.sine);
    const long double columns = static_cast<long double>(geometry.turnedWidth - 1);
    const long double rows = static_cast<long double>(geometry.turnedHeight - 1);
    constexpr long double kLimit = 0.5L - 0x1p-20L;
    if (columns * cosineError + rows * sineError >= kLimit || columns * sineError + rows * cosineError >= kLimit) {
        return std::nullopt;
    }
    return turn;
}

/// A term of an exact turn: a zero written as "0", never "-0" (a negative term times a zero
/// cosine or sine gives -0).
double exactTerm(long double value)
{
    return static_cast<double>(value) + 0.0;
}

} // namespace

Affine turnedAffine(const Affine& source, std::int32_t width, std::int32_t height, double angleRadians)
{
    const rotate_detail::TurnGeometry geometry = rotate_detail::computeTurnGeometry(width, height, angleRadians);
    if (!geometry.turns) {
        return source;
    }
    const long double a = source.a;
    const long double b = source.b;
    const long double d = source.d;
    const long double e = source.e;
    if (const std::optional<QuarterTurn> quarter = exactQuarterTurn(geometry, width, height)) {
        const long double s0 = quarter->sine;
        const long double c0 = quarter->cosine;
        const long double nw = static_cast<long double>(geometry.turnedWidth);
        const long double nh = static_cast<long double>(geometry.turnedHeight);
        const long double kx = ((1 - nw) * c0 - (1 - nh) * s0 + width - 1) / 2;
        const long double ky = ((1 - nw) * s0 + (1 - nh) * c0 + height - 1) / 2;
        Affine turned;
        turned.a = exactTerm(a * c0 + b * s0);
        turned.b = exactTerm(b * c0 - a * s0);
        turned.c = exactTerm(a * kx + b * ky + source.c);
        turned.d = exactTerm(d * c0 + e * s0);
        turned.e = exactTerm(e * c0 - d * s0);
        turned.f = exactTerm(d * kx + e * ky + source.f);
        return turned;
    }
    const long double s = geometry.sine;
    const long double c = geometry.cosine;
    const long double nw = static_cast<long double>(geometry.turnedWidth);
    const long double nh = static_cast<long double>(geometry.turnedHeight);
    const long double kx = ((1 - nw) * c - (1 - nh) * s + width) / 2 - 0.75L;
    const long double ky = ((1 - nw) * s + (1 - nh) * c + height) / 2 - 0.75L;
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
