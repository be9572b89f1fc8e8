// SPDX-License-Identifier: MIT
// The eight EXIF orientations applied to a picture as exact copies of its pixels.
#pragma once

#include "images/affine.h"
#include "images/bitmap.h"

#include <cstdint>

namespace veltrask::images {

/// The EXIF orientation (1 to 8) of the metadata `bitmap` carries; 1 when it carries no EXIF
/// block or none that gives one.
int pictureOrientation(const TBitmap& bitmap);

/// What an orientation other than 1 asks viewers to do, in words ("turned by 90° clockwise");
/// empty for 1 and for values outside 1 to 8.
const char* orientationText(int orientation);

/// The picture as EXIF orientation `orientation` asks viewers to show it: 2 mirrored left to
/// right, 3 turned by 180°, 4 mirrored top to bottom, 5 mirrored along the diagonal from the
/// top-left corner (transposed), 6 turned by 90° clockwise, 7 mirrored along the other diagonal
/// (transversed), 8 turned by 90° anticlockwise; 5 to 8 swap width and height. Every pixel is
/// an exact copy of a source pixel, at any depth; the palette, transparency, alpha, samples,
/// nodata and metadata are kept, and the resolution's two numbers swapped with the sides. Any
/// other value gives the source as it is. Throws as TBitmap::CreateDib does.
TBitmap orientedBitmap(const TBitmap& source, int orientation);

/// The position of orientedBitmap's result for a `width` x `height` source at `source`: each
/// result pixel's centre where its source pixel's was.
Affine orientedAffine(const Affine& source, int orientation, std::int32_t width, std::int32_t height);

} // namespace veltrask::images
