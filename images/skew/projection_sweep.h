// SPDX-License-Identifier: MIT
// The first skew estimate: the differential square sum of row projections.
#pragma once

#include "images/skew/angle_search.h"
#include "images/skew/ink_image.h"

namespace veltrask::images::skew {

/// Shears the ink through the slopes within ±rangeDegrees and finds the one whose row profile
/// changes most sharply from row to row (the sum of squared differences of neighbouring row
/// sums): lines of text, frames and grid lines then fall into few rows with clean edges. The
/// published sweep-and-search method of page skew finders, on all threads.
Peak sweepRowProjections(const InkImage& image, double rangeDegrees, int threads);

} // namespace veltrask::images::skew
