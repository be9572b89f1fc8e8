// SPDX-License-Identifier: MIT
// The one adapter from the core's TBitmap to Qt's QImage, for painting part of a picture.
#pragma once

#include "images/bitmap.h"

#include <QImage>
#include <QRect>

namespace veltrask::app {

/// A QImage of the pixels of `bitmap` that lie in `area` (bitmap coordinates, row 0 at the top),
/// so that only what is on show is ever converted, however large the picture. The image has the
/// size of `area` clipped to the bitmap; it is null when that is empty, when the bitmap's depth
/// cannot be shown, or when memory runs out. Colours are those of toRgb24 (palette lookup,
/// widened bit fields); 32-bit pixels flagged premultiplied or whose alpha is kept keep their
/// alpha, other 32-bit pixels are opaque whatever their fourth byte holds. With
/// `showTransparentMark`, pixels of the colour the bitmap's transparency mark names are
/// transparent. Measured values show as grey stretched over `range` (the range of the whole
/// bitmap, which the caller finds once with sampleRange; when null, it is found here, at the
/// cost of reading every pixel). The image owns its pixels.
QImage bitmapToQImage(const images::TBitmap& bitmap, const QRect& area, bool showTransparentMark = false,
                      const images::SampleRange* range = nullptr);

/// The whole of `bitmap` shrunk or enlarged to `size` by taking, for each pixel of the image,
/// the bitmap's pixel nearest to its centre; only those pixels are read and converted, so an
/// overview of a huge picture costs no more than its own size. Colours as bitmapToQImage gives
/// them, measured values stretched over `range` as there; null when the bitmap or `size` is
/// empty or the depth cannot be shown.
QImage sampledQImage(const images::TBitmap& bitmap, const QSize& size, bool showTransparentMark = false,
                     const images::SampleRange* range = nullptr);

/// A view of `bitmap` shrunk by the whole factor `step`: pixel (x, y) of the image of `size`
/// takes the bitmap's pixel (origin.x + x) * step + step / 2, (origin.y + y) * step + step / 2,
/// the one nearest the middle of the block it stands for. The image ends where the blocks
/// leave the bitmap, so it may be smaller than `size`. Colours and range as sampledQImage;
/// null as there, when `step` is below 1 or when no block lies on the bitmap.
QImage sampledPart(const images::TBitmap& bitmap, QPoint origin, int step, const QSize& size,
                   bool showTransparentMark = false, const images::SampleRange* range = nullptr);

} // namespace veltrask::app
