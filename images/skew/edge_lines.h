// SPDX-License-Identifier: MIT
// The second skew estimate: where the edges of the ink line up, across and along the page.
#pragma once

#include "images/skew/angle_search.h"
#include "images/skew/ink_image.h"

namespace veltrask::images::skew {

/// Takes the lower edges of the ink (ink above paper: the baselines of text, the lower sides
/// of lines) and its right edges (ink left of paper: the sides of frames, grid lines and
/// upright strokes), and finds the slope at which both gather most on single lines: the sum of
/// squares of a Radon projection of the lower edges along rows and of the right edges along
/// columns turned by the same angle. It uses other pixels, also the vertical structure, and
/// another score than the row sweep, so the two agree only when the picture truly has that skew.
Peak sweepEdgeLines(const InkImage& image, double rangeDegrees, int threads);

/// The third estimate, asked only when the first two are near but apart: the lower edges alone
/// gathered on rows, the baselines of text and the lower sides of lines. It says which of the
/// two the lines across the page side with when the upright structure (stems, column edges,
/// a scanner's slight shear) pulls the edge estimate away from the rows.
Peak sweepBaselines(const InkImage& image, double rangeDegrees, int threads);

} // namespace veltrask::images::skew
