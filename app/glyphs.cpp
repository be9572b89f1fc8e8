// SPDX-License-Identifier: MIT
// The window's button glyphs, drawn with QPainter on a 20 x 20 grid.
#include "app/glyphs.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

namespace veltrask::app {
namespace {

constexpr int kGlyphSize = 20;

// Paints the glyph once per pixel scale, so that it is drawn afresh rather than enlarged on a
// screen with more pixels per point. The painter's coordinates are always 0..20.
QIcon paintedGlyph(const std::function<void(QPainter&)>& paint)
{
    QIcon icon;
    for (const int scale : {1, 2}) {
        QPixmap pixmap(kGlyphSize * scale, kGlyphSize * scale);
        pixmap.fill(Qt::transparent);
        {
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.scale(scale, scale);
            paint(painter);
        }
        icon.addPixmap(pixmap);
    }
    return icon;
}

const QColor kOutline(0x2b, 0x3a, 0x4f);

} // namespace

QIcon rotateGlyph()
{
    return paintedGlyph([](QPainter& p) {
        // A tilted sheet in the middle, the thing being turned.
        p.save();
        p.translate(10, 10.5);
        p.rotate(-20);
        p.setPen(QPen(QColor(0x5a, 0x6b, 0x80), 1));
        p.setBrush(QColor(0xe8, 0xf1, 0xfb));
        p.drawRect(QRectF(-3.5, -3.5, 7, 7));
        p.restore();

        // Three quarters of a circle, ending in an arrowhead that points clockwise.
        const QColor arrow(0x1f, 0x6f, 0xc5);
        QPen pen(arrow, 2.2, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const QRectF circle(2.5, 3, 15, 15);
        p.drawArc(circle, 200 * 16, -270 * 16);
        QPainterPath head;
        head.moveTo(10.5, 0.2);
        head.lineTo(15.2, 3.4);
        head.lineTo(10.2, 6.2);
        head.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(arrow);
        p.drawPath(head);
    });
}

QIcon saveGlyph()
{
    return paintedGlyph([](QPainter& p) {
        QPainterPath body;
        body.moveTo(2.5, 3.5);
        body.lineTo(15, 3.5);
        body.lineTo(17.5, 6);
        body.lineTo(17.5, 17.5);
        body.lineTo(2.5, 17.5);
        body.closeSubpath();
        QLinearGradient fill(0, 3, 0, 18);
        fill.setColorAt(0, QColor(0x3d, 0x7b, 0xd0));
        fill.setColorAt(1, QColor(0x23, 0x57, 0xa3));
        p.setPen(QPen(kOutline, 1));
        p.setBrush(fill);
        p.drawPath(body);

        // The label.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xf7, 0xf9, 0xfc));
        p.drawRect(QRectF(5, 4.5, 9, 5.5));
        p.setPen(QPen(QColor(0x9a, 0xaa, 0xbe), 0.8));
        p.drawLine(QPointF(6, 6.3), QPointF(13, 6.3));
        p.drawLine(QPointF(6, 8.2), QPointF(13, 8.2));

        // The metal shutter.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xc9, 0xd1, 0xdb));
        p.drawRect(QRectF(6, 12.5, 8, 5));
        p.setBrush(QColor(0x2b, 0x3a, 0x4f));
        p.drawRect(QRectF(11, 13.5, 1.8, 3));
    });
}

QIcon closeGlyph()
{
    return paintedGlyph([](QPainter& p) {
        QLinearGradient fill(0, 2, 0, 18);
        fill.setColorAt(0, QColor(0xe8, 0x5a, 0x4f));
        fill.setColorAt(1, QColor(0xb8, 0x2e, 0x24));
        p.setPen(QPen(QColor(0x8c, 0x1f, 0x18), 1));
        p.setBrush(fill);
        p.drawEllipse(QRectF(2.5, 2.5, 15, 15));
        p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(7, 7), QPointF(13, 13));
        p.drawLine(QPointF(13, 7), QPointF(7, 13));
    });
}

QIcon browseGlyph()
{
    return paintedGlyph([](QPainter& p) {
        const QColor edge(0x9a, 0x6b, 0x12);
        // The back of the folder with its tab.
        QPainterPath back;
        back.moveTo(2, 16);
        back.lineTo(2, 4.5);
        back.lineTo(7, 4.5);
        back.lineTo(8.5, 6);
        back.lineTo(15.5, 6);
        back.lineTo(15.5, 16);
        back.closeSubpath();
        p.setPen(QPen(edge, 1));
        p.setBrush(QColor(0xe9, 0xb9, 0x4a));
        p.drawPath(back);
        // The opened front flap, leaning to the right.
        QPainterPath front;
        front.moveTo(2, 16);
        front.lineTo(4.5, 9);
        front.lineTo(18.5, 9);
        front.lineTo(15.5, 16);
        front.closeSubpath();
        QLinearGradient fill(0, 9, 0, 16);
        fill.setColorAt(0, QColor(0xff, 0xde, 0x7a));
        fill.setColorAt(1, QColor(0xf2, 0xbf, 0x45));
        p.setBrush(fill);
        p.drawPath(front);
    });
}

} // namespace veltrask::app
