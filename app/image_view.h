// SPDX-License-Identifier: MIT
// TImage: the preview, which shows its own picture from the top-left corner and lets the user move over it.
#pragma once

#include "images/picture.h"

#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>

namespace veltrask::app {

/// A file name as the core opens it: the local 8-bit encoding of the name's characters.
std::filesystem::path toPath(const QString& fileName);

/// The preview. It owns a picture of its own and shows it at the picture's own size from its
/// top-left corner, neither stretched nor centred, clipped to the view. Only the part that is
/// visible is converted for the screen, so a picture far larger than the screen costs no
/// display copy of its full size.
///
/// The user can then look around: dragging with the left button moves the picture under the
/// view, the wheel scrolls up and down (with Shift left and right), and the arrow and Page keys
/// scroll while the view has the focus (a click gives it); the view never moves past the
/// picture's edges. A double click, or the key F, switches to an overview of the whole picture
/// scaled to fit the view with its proportions kept, and back to the own size centred on the
/// point clicked. Every new picture is shown at its own size from the top-left corner again.
///
/// Dragging with Shift held instead draws a line along something that should run straight
/// across or straight down (a frame, a line of text); while it is drawn the line, the axis it
/// is measured against and the turn that would straighten it are shown over the picture, and
/// on release OnLevelLine gets that turn. It is measured in picture pixels, at own size and in
/// the overview alike.
class TImage : public QWidget {
public:
    explicit TImage(QWidget* parent = nullptr);

    /// Runs when a Shift-drag ends with a line of some length: the turn in degrees, clockwise
    /// positive, that makes the line horizontal or vertical (see straighteningAngle).
    std::function<void(double angleDegrees)> OnLevelLine;

    const images::TPicture& Picture() const { return m_picture; }

    /// Loads the file into the picture by its extension. On failure throws the picture's error
    /// and keeps showing what it showed before.
    void LoadFromFile(const QString& fileName, images::Progress* progress = nullptr);
    /// Shows a copy of `bitmap` (sharing its pixels); with `showTransparentMark`, pixels of the
    /// colour its transparency mark names are shown transparent.
    void ShowBitmap(const images::TBitmap& bitmap, bool showTransparentMark = false);
    /// Empties the picture, so that the view shows nothing.
    void Clear();

    /// The picture's pixel at the view's top-left corner at own size.
    QPoint Offset() const { return m_offset; }
    /// Whether the view shows the overview.
    bool Overview() const { return m_overview; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void pictureChanged();
    /// The picture's size in pixels; empty when it holds nothing that can be shown.
    QSize pictureSize() const;
    /// Moves the own-size view so that `offset` is at its top-left corner, within the edges.
    void scrollTo(QPoint offset);
    void scrollBy(int dx, int dy) { scrollTo(m_offset + QPoint(dx, dy)); }
    /// The overview's place in the view.
    QRect overviewArea() const;
    /// Switches between own size and the overview; back at own size, `viewPoint` (a point of
    /// the overview) comes to the middle of the view.
    void toggleOverview(QPoint viewPoint);
    void paintOwnSize(QPainter& painter, const QRect& damaged);
    void paintOverview(QPainter& painter);
    void paintLevelLine(QPainter& painter);
    /// A point of the view in picture pixels (fractions kept), under the present scale and
    /// scroll, and back.
    QPointF toPicture(QPointF viewPoint) const;
    QPointF toView(QPointF picturePoint) const;

    images::TPicture m_picture;
    bool m_showTransparentMark = false;
    QPoint m_offset;
    bool m_overview = false;
    // Where a drag started, in the view and in the picture; none while no drag runs.
    bool m_dragging = false;
    QPoint m_dragStart;
    QPoint m_dragStartOffset;
    // The line of a Shift-drag, in picture pixels, while it is drawn.
    std::optional<QPointF> m_lineStart;
    QPointF m_lineEnd;
    // The converted part of the picture last painted at own size, and where it lies in the picture.
    QImage m_shown;
    QRect m_shownArea;
    // The overview last painted; null when it must be made again.
    QImage m_overviewImage;
    // The lowest and highest measured value of the picture, found once for every paint.
    images::SampleRange m_sampleRange;
};

} // namespace veltrask::app
