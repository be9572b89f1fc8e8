// SPDX-License-Identifier: MIT
// The affine position of a picture in the world (world-file form) and how a turn moves it.
#pragma once

#include <cstdint>

namespace veltrask::images {

/// Where the pixels of a picture lie in the world, in the form of a world file: the centre of
/// the pixel in column `column` and row `row` (both from 0, row 0 at the top) lies at
///   x = a * column + b * row + c,   y = d * column + e * row + f.
/// A world file holds the six numbers in the order a, d, b, e, c, f. A north-up map has b = d = 0
/// and a negative e.
struct Affine {
    double a = 1;
    double b = 0;
    double c = 0;
    double d = 0;
    double e = 1;
    double f = 0;
    friend bool operator==(const Affine&, const Affine&) = default;
};

/// Whether the affine's pixels cover no area (a e - b d = 0): such a position maps the whole
/// picture onto a line or a point, and no sidecar or tag that gives one is used.
inline bool hasNoArea(const Affine& affine)
{
    return affine.a * affine.e - affine.b * affine.d == 0;
}

/// The affine of the picture that RotateBitmap makes of a `width` x `height` source placed by
/// `source` when turned by `angleRadians` (the routine's own sense and arithmetic: its 32-bit
/// sine and cosine, its turned size and its turn test, so that a turn it does not make leaves
/// the affine as it is). Every result pixel that holds a source pixel then lies within half a
/// pixel of that source pixel, along each of the source's axes, except the edge case the README
/// states for source column and row 0 (up to a whole pixel). Where the turn is an exact
/// permutation of pixels (quarter and half turns, and a turn that copies), each result pixel's
/// centre is exactly its source pixel's, and the terms are the source's own, negated or swapped,
/// with no remnant of the rounded sine and cosine. `width` and `height` are at least 1.
Affine turnedAffine(const Affine& source, std::int32_t width, std::int32_t height, double angleRadians);

} // namespace veltrask::images
