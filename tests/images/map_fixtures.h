// SPDX-License-Identifier: MIT
// Helpers of the map position tests: where a pixel of a placed picture lies in the world.
#pragma once

#include "images/affine.h"

namespace veltrask::images::testing {

/// The world position of a point given in pixels (column and row, a pixel's centre at whole numbers).
struct WorldPoint {
    double x = 0;
    double y = 0;
};

inline WorldPoint mapPixel(const Affine& affine, double column, double row)
{
    return {affine.a * column + affine.b * row + affine.c, affine.d * column + affine.e * row + affine.f};
}

} // namespace veltrask::images::testing
