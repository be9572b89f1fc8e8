// SPDX-License-Identifier: MIT
// TImage: paints the visible part of its picture, converting only what is shown, and moves over it.
#include "app/image_view.h"

#include "app/image_adapter.h"
#include "app/level_line.h"

#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QFontMetrics>
#include <QPen>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace veltrask::app {
namespace {

// Scrolling steps: an arrow key, and one notch of the wheel (120 units of its angle).
constexpr int kArrowStep = 20;
constexpr int kWheelNotchStep = 60;
constexpr int kWheelNotch = 120;
// What is converted beyond the visible part at own size on each side, so that small moves
// reuse the conversion.
constexpr int kShownMargin = 128;

} // namespace

std::filesystem::path toPath(const QString& fileName)
{
    return std::filesystem::path(QFile::encodeName(fileName).toStdString());
}

TImage::TImage(QWidget* parent) : QWidget(parent)
{
    // The view takes the focus when clicked, and only then, so that the keys scroll it without
    // it joining the window's tab order.
    setFocusPolicy(Qt::ClickFocus);
    // The view has no background of its own: where no picture lies, the window shows through.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void TImage::LoadFromFile(const QString& fileName, images::Progress* progress)
{
    m_picture.LoadFromFile(toPath(fileName), progress);
    m_showTransparentMark = false;
    pictureChanged();
}

void TImage::ShowBitmap(const images::TBitmap& bitmap, bool showTransparentMark)
{
    m_picture.AssignBitmap(bitmap);
    m_showTransparentMark = showTransparentMark;
    pictureChanged();
}

void TImage::Clear()
{
    m_picture.Clear();
    m_showTransparentMark = false;
    pictureChanged();
}

void TImage::pictureChanged()
{
    m_lineStart.reset();
    m_offset = QPoint();
    m_overview = false;
    m_shown = QImage();
    m_shownArea = QRect();
    m_overviewImage = QImage();
    const images::TGraphic* graphic = m_picture.Graphic();
    m_sampleRange = graphic != nullptr ? images::sampleRange(graphic->bitmap) : images::SampleRange{};
    update();
}

QSize TImage::pictureSize() const
{
    const images::TGraphic* graphic = m_picture.Graphic();
    if (!graphic || graphic->kind == images::GraphicKind::Metafile) {
        return {};
    }
    return {graphic->bitmap.Width(), graphic->bitmap.Height()};
}

void TImage::scrollTo(QPoint offset)
{
    const QSize picture = pictureSize();
    const QPoint limit(std::max(0, picture.width() - width()), std::max(0, picture.height() - height()));
    const QPoint clamped(std::clamp(offset.x(), 0, limit.x()), std::clamp(offset.y(), 0, limit.y()));
    if (clamped != m_offset) {
        m_offset = clamped;
        update();
    }
}

QRect TImage::overviewArea() const
{
    const QSize picture = pictureSize();
    if (picture.isEmpty() || width() <= 0 || height() <= 0) {
        return {};
    }
    // The whole picture fits, proportions kept; at least one pixel each way.
    const double scale = std::min(static_cast<double>(width()) / picture.width(),
                                  static_cast<double>(height()) / picture.height());
    const int shownWidth = std::clamp(static_cast<int>(std::lround(picture.width() * scale)), 1, width());
    const int shownHeight = std::clamp(static_cast<int>(std::lround(picture.height() * scale)), 1, height());
    return {0, 0, shownWidth, shownHeight};
}

void TImage::toggleOverview(QPoint viewPoint)
{
    const QSize picture = pictureSize();
    if (picture.isEmpty()) {
        return;
    }
    if (!m_overview) {
        m_overview = true;
        update();
        return;
    }
    const QRect area = overviewArea();
    m_overview = false;
    // The overview pixel's centre, back in picture pixels, comes to the middle of the view.
    const QPoint inArea(std::clamp(viewPoint.x(), 0, area.width() - 1), std::clamp(viewPoint.y(), 0, area.height() - 1));
    const QPoint centre(static_cast<int>((2 * static_cast<qint64>(inArea.x()) + 1) * picture.width() / (2 * area.width())),
                        static_cast<int>((2 * static_cast<qint64>(inArea.y()) + 1) * picture.height() / (2 * area.height())));
    scrollTo(centre - QPoint(width() / 2, height() / 2));
    update();
}

void TImage::resizeEvent(QResizeEvent* /*event*/)
{
    m_overviewImage = QImage();
    scrollTo(m_offset);
}

QPointF TImage::toPicture(QPointF viewPoint) const
{
    if (!m_overview) {
        return viewPoint + m_offset;
    }
    // The overview's scale differs a little between the axes, as each side is rounded to whole
    // pixels on its own.
    const QSize picture = pictureSize();
    const QRect area = overviewArea();
    return {viewPoint.x() * picture.width() / area.width(), viewPoint.y() * picture.height() / area.height()};
}

QPointF TImage::toView(QPointF picturePoint) const
{
    if (!m_overview) {
        return picturePoint - m_offset;
    }
    const QSize picture = pictureSize();
    const QRect area = overviewArea();
    return {picturePoint.x() * area.width() / picture.width(), picturePoint.y() * area.height() / picture.height()};
}

void TImage::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && event->modifiers().testFlag(Qt::ShiftModifier) &&
        !pictureSize().isEmpty() && !m_dragging) {
        m_lineStart = toPicture(event->position());
        m_lineEnd = *m_lineStart;
        setCursor(Qt::CrossCursor);
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton && !m_overview && !pictureSize().isEmpty() && !m_lineStart) {
        m_dragging = true;
        m_dragStart = event->position().toPoint();
        m_dragStartOffset = m_offset;
        setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void TImage::mouseMoveEvent(QMouseEvent* event)
{
    if (m_lineStart) {
        m_lineEnd = toPicture(event->position());
        update();
    } else if (m_dragging) {
        // The picture follows the pointer: moving the pointer left shows more of the right.
        scrollTo(m_dragStartOffset - (event->position().toPoint() - m_dragStart));
    }
}

void TImage::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_lineStart) {
        const QPointF start = *m_lineStart;
        m_lineStart.reset();
        unsetCursor();
        update();
        if (const std::optional<double> angle = straighteningAngle(start, toPicture(event->position()))) {
            if (OnLevelLine) {
                OnLevelLine(*angle);
            }
        }
        return;
    }
    if (event->button() == Qt::LeftButton && m_dragging) {
        m_dragging = false;
        unsetCursor();
    }
}

void TImage::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        toggleOverview(event->position().toPoint());
    }
}

void TImage::wheelEvent(QWheelEvent* event)
{
    if (m_overview) {
        return;
    }
    QPoint angle = event->angleDelta();
    // Shift turns the wheel's up and down into left and right; some systems already deliver
    // it that way, as a horizontal angle.
    if (event->modifiers().testFlag(Qt::ShiftModifier) && angle.x() == 0) {
        angle = QPoint(angle.y(), 0);
    }
    scrollBy(-angle.x() * kWheelNotchStep / kWheelNotch, -angle.y() * kWheelNotchStep / kWheelNotch);
    event->accept();
}

void TImage::keyPressEvent(QKeyEvent* event)
{
    const int page = std::max(kArrowStep, height() - kArrowStep);
    switch (event->key()) {
    case Qt::Key_Left: scrollBy(-kArrowStep, 0); break;
    case Qt::Key_Right: scrollBy(kArrowStep, 0); break;
    case Qt::Key_Up: scrollBy(0, -kArrowStep); break;
    case Qt::Key_Down: scrollBy(0, kArrowStep); break;
    case Qt::Key_PageUp: scrollBy(0, -page); break;
    case Qt::Key_PageDown: scrollBy(0, page); break;
    case Qt::Key_F: {
        const QPoint pointer = mapFromGlobal(QCursor::pos());
        toggleOverview(rect().contains(pointer) ? pointer : overviewArea().center());
        break;
    }
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

void TImage::paintEvent(QPaintEvent* event)
{
    if (pictureSize().isEmpty()) {
        return;
    }
    QPainter painter(this);
    if (m_overview) {
        paintOverview(painter);
    } else {
        paintOwnSize(painter, event->rect());
    }
    if (m_lineStart) {
        paintLevelLine(painter);
    }
}

void TImage::paintLevelLine(QPainter& painter)
{
    const QPointF start = toView(*m_lineStart);
    const QPointF end = toView(m_lineEnd);
    painter.setRenderHint(QPainter::Antialiasing);
    // The axis the line is measured against, dashed, from where the drag began.
    const QPointF delta = end - start;
    const double length = std::hypot(delta.x(), delta.y());
    const QPointF axisEnd = std::abs(delta.x()) >= std::abs(delta.y())
                                ? start + QPointF(delta.x() < 0 ? -length : length, 0)
                                : start + QPointF(0, delta.y() < 0 ? -length : length);
    // Each stroke twice, wide and light under narrow and dark, so that it shows on any picture.
    for (const bool under : {true, false}) {
        const QColor colour = under ? QColor(255, 255, 255, 200) : QColor(220, 0, 0);
        painter.setPen(QPen(colour, under ? 4 : 2, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(start, end);
        painter.setPen(QPen(colour, under ? 3 : 1, Qt::DashLine));
        painter.drawLine(start, axisEnd);
    }
    const std::optional<double> angle = straighteningAngle(*m_lineStart, m_lineEnd);
    if (!angle) {
        return;
    }
    // The turn the field will get, beside the pointer, on a light plate.
    const QString text = angleText(*angle) + QStringLiteral("°");
    const QFontMetrics metrics(painter.font());
    QRectF plate = metrics.boundingRect(text).adjusted(-4, -2, 4, 2);
    plate.moveTopLeft(end + QPointF(12, 12));
    if (plate.right() > width()) {
        plate.moveRight(end.x() - 12);
    }
    if (plate.bottom() > height()) {
        plate.moveBottom(end.y() - 12);
    }
    painter.setPen(QColor(220, 0, 0));
    painter.setBrush(QColor(255, 255, 255, 230));
    painter.drawRect(plate);
    painter.drawText(plate, Qt::AlignCenter, text);
}

void TImage::paintOwnSize(QPainter& painter, const QRect& damaged)
{
    const images::TBitmap& bitmap = m_picture.Graphic()->bitmap;
    const QRect picture(0, 0, bitmap.Width(), bitmap.Height());
    const QRect needed = damaged.translated(m_offset) & picture;
    if (needed.isEmpty()) {
        return;
    }
    if (!m_shownArea.contains(needed)) {
        // Convert everything now visible and a margin around it, not just the damaged part, so
        // that later partial repaints (a box closing over the view) and small moves reuse it.
        m_shownArea = rect().translated(m_offset).adjusted(-kShownMargin, -kShownMargin, kShownMargin, kShownMargin) & picture;
        m_shown = bitmapToQImage(bitmap, m_shownArea, m_showTransparentMark, &m_sampleRange);
        if (m_shown.isNull()) {
            m_shownArea = QRect();
            return;
        }
    }
    painter.drawImage(needed.topLeft() - m_offset, m_shown, needed.translated(-m_shownArea.topLeft()));
}

void TImage::paintOverview(QPainter& painter)
{
    const QRect area = overviewArea();
    if (m_overviewImage.isNull() || m_overviewImage.size() != area.size()) {
        m_overviewImage = sampledQImage(m_picture.Graphic()->bitmap, area.size(), m_showTransparentMark, &m_sampleRange);
    }
    if (!m_overviewImage.isNull()) {
        painter.drawImage(area.topLeft(), m_overviewImage);
    }
}

} // namespace veltrask::app
