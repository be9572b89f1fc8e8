// SPDX-License-Identifier: MIT
// TPointMarkers: the control points over the preview, numbered, and the placing and moving of them with the mouse.
#pragma once

#include <QPointF>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace veltrask::app {

class TImage;

/// One control point as the preview shows it.
struct PointMarker {
    /// GDAL's picture position: pixels from the top-left corner, pixel (0, 0) covering 0..1.
    QPointF at;
    /// Where the fit puts the point minus where it is, in pixels along the columns and rows;
    /// nothing while the points cannot check the fit.
    std::optional<QPointF> residual;
    /// The other points place it far beyond their scatter: probably a mistyped coordinate.
    bool suspect = false;
};

/// A layer over a TImage that draws the control points, numbered from 1, each with its residual
/// drawn kResidualScale times longer toward where the coordinates typed put it. While it is
/// active it takes the left button from the view (Shift still draws the view's line): a press
/// on a free spot aims, with the view's magnifier following the pointer, and the release places
/// a point there (OnPlace); a press on a marker takes it, and dragging moves it (OnMove) — a
/// press that does not move only selects it (OnSelect). It takes no input itself: it watches
/// the view's events.
class TPointMarkers : public QWidget {
public:
    static constexpr double kResidualScale = 20;
    /// How near the pointer must come to a marker to take it, in view pixels.
    static constexpr double kHitRadius = 8;

    explicit TPointMarkers(TImage* view);

    void SetActive(bool active);
    bool Active() const { return m_active; }
    void SetMarkers(std::vector<PointMarker> markers);
    /// The marker drawn as chosen (from 0); -1 for none.
    void SetSelected(int index);
    int Selected() const { return m_selected; }

    /// A point placed at a picture position.
    std::function<void(QPointF picturePoint)> OnPlace;
    /// Marker `index` moved to a picture position.
    std::function<void(int index, QPointF picturePoint)> OnMove;
    std::function<void(int index)> OnSelect;
    /// Whether the view shows the picture the points belong to; while it does not, a press
    /// places nothing and runs OnNotFile.
    std::function<bool()> ShowsFile;
    std::function<void()> OnNotFile;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int markerAt(QPointF viewPoint) const;
    bool press(QPointF viewPoint);
    void follow(QPointF viewPoint);
    void release(QPointF viewPoint);

    TImage* m_view;
    bool m_active = false;
    std::vector<PointMarker> m_markers;
    int m_selected = -1;
    // While the left button is held: aiming at a new point, or moving marker m_moving by the
    // pointer with the offset it was taken at.
    bool m_aiming = false;
    std::optional<int> m_moving;
    QPointF m_grabOffset;
    QPointF m_pressAt;
    QPointF m_aim;
};

} // namespace veltrask::app
