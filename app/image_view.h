// SPDX-License-Identifier: MIT
// TImage: the preview, which shows its own picture from the top-left corner and lets the user move over it and zoom.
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

class TMagnifier;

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
/// point clicked. Every new picture is shown from the top-left corner again, and out of the
/// overview.
///
/// The view zooms in steps of two from 1/16 to 16 times (kMinZoomStep to kMaxZoomStep): Ctrl
/// with the wheel about the pointer, the keys + and - about the pointer or the middle, 0 back
/// to the own size. Enlarged pixels are drawn as sharp squares, each the picture's own pixel;
/// shrunk views take the pixel nearest the middle of each block. A zoom stays while other
/// pictures of the same file (results) are shown; a new file (ShowPicture, LoadFromFile) is
/// shown at its own size.
///
/// Dragging with Shift held instead draws a line along something that should run straight
/// across or straight down (a frame, a line of text); while it is drawn the line, the axis it
/// is measured against and the turn the field will get are shown over the picture, with a
/// magnifier (TMagnifier) on the end being placed; holding Ctrl as well moves that end by a
/// tenth of the pointer's movement in picture pixels. On release OnLevelLine gets the turn
/// that straightens the line in the picture on show. It is measured in picture pixels at every
/// zoom and in the overview alike.
class TImage : public QWidget {
public:
    static constexpr int kMinZoomStep = -4;
    static constexpr int kMaxZoomStep = 4;

    explicit TImage(QWidget* parent = nullptr);

    /// Runs when a Shift-drag ends with a line of some length: the turn in degrees, clockwise
    /// positive, that makes the line horizontal or vertical (see straighteningAngle).
    std::function<void(double angleDegrees)> OnLevelLine;
    /// Runs whenever the zoom or the overview changes.
    std::function<void()> OnZoomChanged;

    const images::TPicture& Picture() const { return m_picture; }

    /// Loads the file into the picture by its extension. On failure throws the picture's error
    /// and keeps showing what it showed before.
    void LoadFromFile(const QString& fileName, images::Progress* progress = nullptr);
    /// Shows a file's picture, already loaded (sharing its pixels), at its own size.
    void ShowPicture(const images::TPicture& picture);
    /// Shows a copy of `bitmap` (sharing its pixels) at the present zoom; with
    /// `showTransparentMark`, pixels of the colour its transparency mark names are shown
    /// transparent. `turnDegrees` is the turn the bitmap already has against the file it was
    /// turned from (clockwise positive), which a line drawn on it adds to what it measures.
    void ShowBitmap(const images::TBitmap& bitmap, bool showTransparentMark = false, double turnDegrees = 0);
    /// The turn the picture on show already has: 0 for a file, the turn of a shown result.
    double ShownTurn() const { return m_shownTurn; }
    /// Empties the picture, so that the view shows nothing.
    void Clear();

    /// The picture's pixel at the view's top-left corner (outside the overview).
    QPoint Offset() const;
    /// Whether the view shows the overview.
    bool Overview() const { return m_overview; }
    /// Switches to the overview and back to the own size (the key F), about the view's middle.
    void ToggleOverview() { toggleOverview(rect().center()); }
    /// The zoom step: the view shows 2 to this power view pixels for each picture pixel.
    int ZoomStep() const { return m_zoomStep; }
    /// Zooms to `step` (clamped to the steps there are), leaving the overview, so that the
    /// picture point under `viewPoint` stays under it.
    void SetZoomStep(int step, QPointF viewPoint);
    /// Scrolls so that `picturePoint` comes to the middle of the view, as near as the edges
    /// allow, leaving the overview for the zoom chosen before it.
    void CentreOn(QPointF picturePoint);
    /// The zoom as the status bar shows it: "Powiększenie: 400%", "Cały obraz: 12%".
    QString ZoomText() const;

    /// Shows the magnifier on `picturePoint`, standing beside `viewPoint`; for placing a point.
    void ShowMagnifier(QPointF picturePoint, QPointF viewPoint);
    void HideMagnifier();
    const TMagnifier* Magnifier() const { return m_magnifier; }
    /// A point of the view in picture pixels (fractions kept), under the present zoom and
    /// scroll, and back.
    QPointF toPicture(QPointF viewPoint) const;
    QPointF toView(QPointF picturePoint) const;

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
    /// A new picture: `newFile` also brings the zoom back to the own size.
    void pictureChanged(bool newFile);
    /// The picture's size in pixels; empty when it holds nothing that can be shown.
    QSize pictureSize() const;
    double zoom() const;
    /// The picture's size at the present zoom, in view pixels.
    QSize zoomedSize() const;
    /// Moves the zoomed view so that `scroll` (view pixels of the zoomed picture) is at its
    /// top-left corner, within the edges.
    void scrollTo(QPoint scroll);
    void scrollBy(int dx, int dy) { scrollTo(m_scroll + QPoint(dx, dy)); }
    /// The overview's scale: view pixels for one picture pixel.
    double overviewScale() const;
    /// Where the zoom keys act: the pointer when it is over the view, else the middle.
    QPointF zoomAnchor() const;
    /// The overview's place in the view.
    QRect overviewArea() const;
    /// Switches between own size and the overview; back at own size, `viewPoint` (a point of
    /// the overview) comes to the middle of the view.
    void toggleOverview(QPoint viewPoint);
    void paintOwnSize(QPainter& painter, const QRect& damaged);
    void paintEnlarged(QPainter& painter, const QRect& damaged);
    void paintShrunk(QPainter& painter);
    void paintOverview(QPainter& painter);
    void paintLevelLine(QPainter& painter);
    /// Converts the picture's pixels in `needed` and a margin, unless they are converted already.
    bool convertShown(const QRect& needed, int margin);
    /// The end of the line being drawn follows the pointer at `viewPoint`, by a tenth of its
    /// movement while `fine`.
    void moveLineEnd(QPointF viewPoint, bool fine);

    images::TPicture m_picture;
    bool m_showTransparentMark = false;
    double m_shownTurn = 0;
    // The zoomed picture's view pixel at the view's top-left corner.
    QPoint m_scroll;
    int m_zoomStep = 0;
    bool m_overview = false;
    TMagnifier* m_magnifier = nullptr;
    // While Ctrl is held during a line, where the pointer and the end were when it was pressed.
    std::optional<QPointF> m_fineFrom;
    QPointF m_fineEndFrom;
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
    // The shrunk view last painted, and the scroll, step and size it was made for.
    QImage m_shrunkImage;
    QRect m_shrunkFor;
    int m_shrunkStep = 0;
    // The lowest and highest measured value of the picture, found once for every paint.
    images::SampleRange m_sampleRange;
};

} // namespace veltrask::app
