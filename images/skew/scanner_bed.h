// SPDX-License-Identifier: MIT
// clearScannerBed: takes the dark scanner bed around a sheet out of the ink.
#pragma once

#include "images/skew/ink_image.h"

namespace veltrask::images::skew {

/// When most of the picture's border is ink, the sheet lies on a dark scanner bed: the ink
/// reached from the border is the bed, and it is made paper. So is any single piece of ink that
/// holds a stretch of the border and is solid rather than a line: the bed on one or two sides,
/// a photocopy's dark margin, the dark fill of an earlier turn in a corner. Otherwise the bed's
/// straight outer edge, the picture's own border, would be taken for a line at exactly no skew,
/// and its inner edge for the sheet's rather than its content's. Returns whether any was cleared.
bool clearScannerBed(InkImage& image);

} // namespace veltrask::images::skew
