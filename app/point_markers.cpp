// SPDX-License-Identifier: MIT
// TPointMarkers: paints the numbered control points and turns the left button into placing and moving them.
#include "app/point_markers.h"

#include "app/image_view.h"

#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>

#include <cmath>
#include <utility>

namespace veltrask::app {
namespace {

// In view pixels, at every zoom; it also sets the cross arms, which reach radius+4, and where the
// number plate sits.
constexpr double kMarkerRadius = 6;

// A pointer's position names a view pixel; the point taken is that pixel's centre, so that at
// 4x a click lands within an eighth of a picture pixel of what it aims at.
QPointF pixelCentre(QPointF viewPoint)
{
    // For example, a pointer at (10.3, 7.9) gives (10.5, 7.5).
    return {std::floor(viewPoint.x()) + 0.5, std::floor(viewPoint.y()) + 0.5};
}

} // namespace

// The overlay covers the whole view but lets the mouse through, so it sees the view's input only
// by the event filter installed below.
TPointMarkers::TPointMarkers(TImage* view) : QWidget(view), m_view(view)
{
    setObjectName(QStringLiteral("punkty"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(view->rect());
    // Under the magnifier, which the view made first.
    lower();
    view->installEventFilter(this);
    // It stays hidden until SetActive(true).
    hide();
}

void TPointMarkers::SetActive(bool active)
{
    m_active = active;
    // Any aim or move in progress is dropped, so that a later release does not place or move a
    // point.
    m_aiming = false;
    m_moving.reset();
    setVisible(active);
    update();
}

void TPointMarkers::SetMarkers(std::vector<PointMarker> markers)
{
    m_markers = std::move(markers);
    // An index still in range is kept, even when it now names another point.
    if (m_selected >= static_cast<int>(m_markers.size())) {
        m_selected = -1;
    }
    update();
}

void TPointMarkers::SetSelected(int index)
{
    m_selected = index;
    update();
}

// Distances are in view pixels, and the search starts at kHitRadius, so only markers that close
// count. Because of "<=", a tie goes to the later marker. The result is -1 when no marker is near.
int TPointMarkers::markerAt(QPointF viewPoint) const
{
    int nearest = -1;
    double nearestDistance = kHitRadius;
    for (int i = 0; i < static_cast<int>(m_markers.size()); ++i) {
        const QPointF delta = m_view->toView(m_markers[static_cast<std::size_t>(i)].at) - viewPoint;
        const double distance = std::hypot(delta.x(), delta.y());
        if (distance <= nearestDistance) {
            nearest = i;
            nearestDistance = distance;
        }
    }
    return nearest;
}

bool TPointMarkers::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_view) {
        return false;
    }
    // The resize is followed even while the overlay is inactive, so it fits the view whenever it
    // is switched on; returning false lets the view resize too.
    if (event->type() == QEvent::Resize) {
        setGeometry(m_view->rect());
        return false;
    }
    // While inactive, every mouse event goes on to the view for dragging and zooming.
    if (!m_active) {
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Other buttons, and a Shift-drag (the level line), go on to the view. A double click is
        // consumed like a press, so it does not switch to the overview here.
        if (mouse->button() != Qt::LeftButton || mouse->modifiers().testFlag(Qt::ShiftModifier)) {
            return false;
        }
        return press(mouse->position());
    }
    case QEvent::MouseMove:
        // Hovering with no aim or move running passes through to the view.
        if (!m_aiming && !m_moving) {
            return false;
        }
        follow(static_cast<QMouseEvent*>(event)->position());
        return true;
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || (!m_aiming && !m_moving)) {
            return false;
        }
        release(mouse->position());
        return true;
    }
    default: return false;
    }
}

bool TPointMarkers::press(QPointF viewPoint)
{
    // ShowsFile is optional; when it is set and says no, the click is consumed and reported, and
    // nothing is aimed.
    if (ShowsFile && !ShowsFile()) {
        if (OnNotFile) {
            OnNotFile();
        }
        return true;
    }
    // Release compares against this position to tell a click from a drag.
    m_pressAt = viewPoint;
    if (const int hit = markerAt(viewPoint); hit >= 0) {
        m_moving = hit;
        // The offset keeps the marker from jumping to the pointer: for a marker at (100.2, 50.0)
        // and a click mapping to (100.5, 50.5), the offset is (-0.3, -0.5).
        m_grabOffset = m_markers[static_cast<std::size_t>(hit)].at - m_view->toPicture(pixelCentre(viewPoint));
        SetSelected(hit);
        if (OnSelect) {
            OnSelect(hit);
        }
    } else {
        m_aiming = true;
    }
    m_view->setCursor(Qt::CrossCursor);
    // Following at once shows the magnifier from the moment of the press.
    follow(viewPoint);
    return true;
}

void TPointMarkers::follow(QPointF viewPoint)
{
    m_aim = m_view->toPicture(pixelCentre(viewPoint));
    if (m_moving) {
        m_aim += m_grabOffset;
        // The marker follows at once; the fit follows on release.
        m_markers[static_cast<std::size_t>(*m_moving)].at = m_aim;
    }
    m_view->ShowMagnifier(m_aim, viewPoint);
    update();
}

void TPointMarkers::release(QPointF viewPoint)
{
    // An exact comparison: any movement at all counts as moved.
    const bool moved = viewPoint != m_pressAt;
    if (moved || m_aiming) {
        follow(viewPoint);
    }
    const QPointF at = m_aim;
    // Both states are cleared before the callbacks run, so a callback that calls SetMarkers or
    // SetActive finds no drag in progress.
    const std::optional<int> moving = std::exchange(m_moving, std::nullopt);
    const bool aiming = std::exchange(m_aiming, false);
    m_view->HideMagnifier();
    m_view->unsetCursor();
    update();
    // A click on a marker with no movement only selects it; OnMove is not called.
    if (aiming && OnPlace) {
        OnPlace(at);
    } else if (moving && moved && OnMove) {
        OnMove(*moving, at);
    }
}

void TPointMarkers::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // On a picture that is not the file, no marker is drawn.
    if (ShowsFile && !ShowsFile()) {
        return;
    }
    const QFontMetrics metrics(painter.font());
    for (std::size_t i = 0; i < m_markers.size(); ++i) {
        const PointMarker& marker = m_markers[i];
        const QPointF at = m_view->toView(marker.at);
        const bool selected = static_cast<int>(i) == m_selected;
        const QColor colour = marker.suspect ? QColor(230, 120, 0) : QColor(220, 0, 0);
        // Each stroke twice, wide and light under narrow and dark, so that it shows on any picture.
        for (const bool under : {true, false}) {
            const QColor pen = under ? QColor(255, 255, 255, 200) : colour;
            const double widthPixels = under ? 3.5 : 1.5;
            painter.setPen(QPen(pen, widthPixels));
            // Only the selected marker, and only on the dark pass, gets a translucent yellow fill.
            painter.setBrush(selected && !under ? QColor(255, 230, 0, 120) : QColor(Qt::transparent));
            painter.drawEllipse(at, kMarkerRadius, kMarkerRadius);
            // The arms stop 2 pixels short of the centre, so the pixel marked stays visible.
            painter.drawLine(at - QPointF(kMarkerRadius + 4, 0), at - QPointF(2, 0));
            painter.drawLine(at + QPointF(2, 0), at + QPointF(kMarkerRadius + 4, 0));
            painter.drawLine(at - QPointF(0, kMarkerRadius + 4), at - QPointF(0, 2));
            painter.drawLine(at + QPointF(0, 2), at + QPointF(0, kMarkerRadius + 4));
            if (marker.residual) {
                // Toward where the typed coordinates put the point, enlarged to be seen.
                painter.drawLine(at, at - *marker.residual * kResidualScale);
            }
        }
        // The numbers shown start at 1, while the indices start at 0.
        const QString number = QString::number(i + 1);
        QRectF plate = metrics.boundingRect(number).adjusted(-3, -1, 3, 1);
        // The plate sits up and to the right, clear of the circle by 2 pixels.
        plate.moveBottomLeft(at + QPointF(kMarkerRadius + 2, -kMarkerRadius - 2));
        painter.setPen(colour);
        painter.setBrush(QColor(255, 255, 255, 220));
        painter.drawRect(plate);
        painter.drawText(plate, Qt::AlignCenter, number);
    }
}

} // namespace veltrask::app
