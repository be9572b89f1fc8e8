// SPDX-License-Identifier: MIT
// InkImage: the reduced bilevel copy of a picture that the skew estimates look at.
#pragma once

#include "images/bitmap.h"
#include "images/progress.h"

#include <cstdint>
#include <vector>

namespace veltrask::images::skew {

/// A small bilevel copy of a picture: each pixel stands for a square of `reduction` x
/// `reduction` source pixels and is ink (1) where their mean grey is darker than the threshold
/// that best splits the picture's greys into two classes (Otsu's), paper (0) elsewhere. A light
/// surround of the sheet (lightSurround) is paper and plays no part in the threshold.
struct InkImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t reduction = 1;
    std::vector<std::uint8_t> ink; ///< row by row, top row first
    /// The block means of grey before the threshold, row by row: where within a pixel an edge
    /// of the ink lies.
    std::vector<std::uint8_t> grey;
    std::uint64_t inkPixels = 0;
    /// The distance between the mean greys of the two classes (0 to 255): how clearly the
    /// picture has anything drawn on a background at all.
    int contrast = 0;
    /// Pixels of the light surround left out.
    std::uint64_t surroundPixels = 0;
    /// Pixels of a dark bed or margin cleared (clearScannerBed).
    std::uint64_t bedPixels = 0;
    /// The even fill of an earlier turn (evenFill), one flag a pixel; empty when there is none.
    std::vector<std::uint8_t> fill;

    std::uint8_t at(std::int32_t x, std::int32_t y) const
    {
        return ink[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    }
};

/// The reduction for a picture of this size: the smallest whole factor that brings its longer
/// side to at most `longestSide`.
std::int32_t reductionFor(std::int32_t width, std::int32_t height, std::int32_t longestSide);

/// Makes the bilevel copy of `bitmap` (any pixel format) reduced by `reduction`, reading the
/// source a band of rows at a time on `threads` threads, so that no full-size copy is ever made.
/// A source remainder smaller than one square is left out. Tells `progress` (when not null)
/// how many bands of rows are done, and stops (WorkStopped) when it asks.
InkImage makeInkImage(const TBitmap& bitmap, std::int32_t reduction, int threads, Progress* progress = nullptr);

} // namespace veltrask::images::skew
