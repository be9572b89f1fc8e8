// SPDX-License-Identifier: MIT
// TMagnifier: an inset near the pointer that shows the picture around one point eight times enlarged, with a cross-hair.
#pragma once

#include "images/bitmap.h"

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QWidget>

namespace veltrask::app {

/// A square inset over a picture view that shows the pixels around one point of the picture
/// enlarged kFactor times, each pixel a sharp square, with a cross-hair whose crossing is the
/// point itself, fractions of a pixel included. It is for placing something on the picture
/// more finely than the view shows it: the ends of a drawn line, a control point. The view
/// that owns it tells it what to show and where; it takes no input of its own, so the pointer
/// acts on the view through it.
class TMagnifier : public QWidget {
public:
    static constexpr int kFactor = 8;
    static constexpr int kSide = 161;

    explicit TMagnifier(QWidget* view);

    /// Shows the pixels of `bitmap` around `picturePoint` (picture pixels, fractions kept),
    /// the inset standing beside `viewPoint` (the pointer, in the view), on the side where it
    /// fits in the view. `range` and `showTransparentMark` as bitmapToQImage takes them. The
    /// bitmap must stay alive and unchanged while the inset shows.
    void ShowAt(const images::TBitmap& bitmap, QPointF picturePoint, QPointF viewPoint, bool showTransparentMark,
                const images::SampleRange* range);

    /// The picture point the cross-hair marks.
    QPointF Point() const { return m_point; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointF m_point;
    // The picture's pixels around the point, and where they lie in the picture.
    QImage m_pixels;
    QRect m_area;
};

} // namespace veltrask::app
