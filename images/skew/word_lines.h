// SPDX-License-Identifier: MIT
// The words estimate: the lines of single words, each measured on its own, then their consensus.
#pragma once

#include "images/skew/ink_image.h"

#include <cstddef>

namespace veltrask::images::skew {

/// What the words of a picture say about its skew.
struct WordLines {
    /// The slope of the lines the words agree on, in degrees clockwise on screen (as Peak).
    double angleDegrees = 0;
    /// How precisely they place it, in degrees each way.
    double intervalDegrees = 0;
    /// Words measured, and how many of them agree with the answer.
    std::size_t words = 0;
    std::size_t agreeing = 0;
    /// Whether enough words agree for the answer to stand.
    bool clear = false;
    /// The typical height of a letter in pixels (0 when there are none).
    double letterHeight = 0;
};

/// Letters lower than this many pixels place a word's slope too roughly: a finer copy is
/// better, when there is one.
inline constexpr double kMinWordLetterHeight = 12;

/// Finds the words of `image`: small pieces of ink of about one height that follow each other
/// closely along a row, as the letters of a name on a map or of a word on a page do. Curved
/// long lines (contours, rivers, roads) are single large pieces and play no part. Each word's
/// slope is where the row profile of its darkness (the grey of its pixels and those just
/// around them, so that the slope is placed to fractions of a pixel) is sharpest. The words of
/// a sheet run every way, but most along its rows: the answer is the median of the words that
/// lie within half a degree of the median of all, each word weighted by its length, and it is
/// clear when at least eight words and half of all the length do. The words lie apart, so
/// unlike a projection of the whole picture no words
/// that happen to line up across the sheet pull the answer. Looks at most at the longest
/// couple of hundred words, on `threads` threads.
WordLines measureWordLines(const InkImage& image, double rangeDegrees, int threads);

} // namespace veltrask::images::skew
