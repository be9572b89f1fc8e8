// SPDX-License-Identifier: MIT
// TMagnifier: converts the few pixels around the point and paints them enlarged under a cross-hair.
#include "app/magnifier.h"

#include "app/image_adapter.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPen>

#include <cmath>

namespace veltrask::app {
namespace {

// How far the inset stands from the pointer, so that it never hides what the pointer is on.
constexpr int kGap = 24;

} // namespace

TMagnifier::TMagnifier(QWidget* view) : QWidget(view)
{
    setObjectName(QStringLiteral("lupa"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    resize(kSide, kSide);
    hide();
}

void TMagnifier::ShowAt(const images::TBitmap& bitmap, QPointF picturePoint, QPointF viewPoint, bool showTransparentMark,
                        const images::SampleRange* range)
{
    m_point = picturePoint;
    // One pixel more than the inset holds on each side, so that a point between pixels still
    // has pixels up to the inset's edges.
    const int half = kSide / (2 * kFactor) + 2;
    m_area = QRect(static_cast<int>(std::floor(picturePoint.x())) - half, static_cast<int>(std::floor(picturePoint.y())) - half,
                   2 * half + 1, 2 * half + 1) &
             QRect(0, 0, bitmap.Width(), bitmap.Height());
    m_pixels = bitmapToQImage(bitmap, m_area, showTransparentMark, range);

    const QWidget* view = parentWidget();
    QPoint place = viewPoint.toPoint() + QPoint(kGap, kGap);
    if (place.x() + kSide > view->width()) {
        place.setX(static_cast<int>(viewPoint.x()) - kGap - kSide);
    }
    if (place.y() + kSide > view->height()) {
        place.setY(static_cast<int>(viewPoint.y()) - kGap - kSide);
    }
    move(place);
    if (isHidden()) {
        show();
        raise();
    }
    update();
}

void TMagnifier::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Mid));
    const QPointF middle(kSide / 2.0, kSide / 2.0);
    if (!m_pixels.isNull()) {
        // The picture point lies in the middle of the inset; its pixels are squares of kFactor,
        // drawn without smoothing.
        const QPointF topLeft = middle + (QPointF(m_area.topLeft()) - m_point) * kFactor;
        painter.drawImage(QRectF(topLeft, QSizeF(m_pixels.size()) * kFactor), m_pixels);
    }
    // The cross-hair, light under dark so that it shows on any picture, with a gap at the
    // crossing so that the pixel under it stays in sight.
    constexpr double kOpening = 3;
    for (const bool under : {true, false}) {
        painter.setPen(QPen(under ? QColor(255, 255, 255, 220) : QColor(220, 0, 0), under ? 3 : 1));
        painter.drawLine(QPointF(0, middle.y()), middle - QPointF(kOpening, 0));
        painter.drawLine(middle + QPointF(kOpening, 0), QPointF(kSide, middle.y()));
        painter.drawLine(QPointF(middle.x(), 0), middle - QPointF(0, kOpening));
        painter.drawLine(middle + QPointF(0, kOpening), QPointF(middle.x(), kSide));
    }
    painter.setPen(QPen(palette().color(QPalette::Shadow), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace veltrask::app
