// SPDX-License-Identifier: MIT
// TImage: paints the visible part of its picture, converting only what is shown, and moves over it and zooms.
#include "app/image_view.h"

#include "app/image_adapter.h"
#include "app/level_line.h"
#include "app/magnifier.h"
#include "numeric/number_text.h"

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
// A pointer's movement counts this much less while Ctrl places the end of a line finely.
constexpr double kFineDivisor = 10;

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
    m_magnifier = new TMagnifier(this);
}

void TImage::LoadFromFile(const QString& fileName, images::Progress* progress)
{
    m_picture.LoadFromFile(toPath(fileName), progress);
    m_showTransparentMark = false;
    m_shownTurn = 0;
    pictureChanged(true);
}

void TImage::ShowPicture(const images::TPicture& picture)
{
    m_picture.Assign(picture);
    m_showTransparentMark = false;
    m_shownTurn = 0;
    pictureChanged(true);
}

void TImage::ShowBitmap(const images::TBitmap& bitmap, bool showTransparentMark, double turnDegrees)
{
    m_picture.AssignBitmap(bitmap);
    m_showTransparentMark = showTransparentMark;
    m_shownTurn = turnDegrees;
    pictureChanged(false);
}

void TImage::Clear()
{
    m_picture.Clear();
    m_showTransparentMark = false;
    m_shownTurn = 0;
    pictureChanged(true);
}

void TImage::pictureChanged(bool newFile)
{
    m_lineStart.reset();
    m_fineFrom.reset();
    m_magnifier->hide();
    m_scroll = QPoint();
    m_overview = false;
    if (newFile) {
        m_zoomStep = 0;
    }
    m_shown = QImage();
    m_shownArea = QRect();
    m_overviewImage = QImage();
    m_shrunkImage = QImage();
    const images::TGraphic* graphic = m_picture.Graphic();
    m_sampleRange = graphic != nullptr ? images::sampleRange(graphic->bitmap) : images::SampleRange{};
    if (OnZoomChanged) {
        OnZoomChanged();
    }
    update();
}

QPoint TImage::Offset() const
{
    // Exact for the powers of two the zoom takes.
    return {static_cast<int>(std::floor(m_scroll.x() / zoom())), static_cast<int>(std::floor(m_scroll.y() / zoom()))};
}

double TImage::zoom() const
{
    return std::ldexp(1.0, m_zoomStep);
}

QSize TImage::zoomedSize() const
{
    const QSize picture = pictureSize();
    return {static_cast<int>(std::ceil(picture.width() * zoom())), static_cast<int>(std::ceil(picture.height() * zoom()))};
}

double TImage::overviewScale() const
{
    const QSize picture = pictureSize();
    const QRect area = overviewArea();
    return picture.isEmpty() ? 1.0 : static_cast<double>(area.width()) / picture.width();
}

void TImage::SetZoomStep(int step, QPointF viewPoint)
{
    const QSize picture = pictureSize();
    if (picture.isEmpty()) {
        return;
    }
    step = std::clamp(step, kMinZoomStep, kMaxZoomStep);
    if (step == m_zoomStep && !m_overview) {
        return;
    }
    // The picture point under the anchor stays under it.
    const QPointF anchor = toPicture(viewPoint);
    m_overview = false;
    m_zoomStep = step;
    m_shown = QImage();
    m_shownArea = QRect();
    m_shrunkImage = QImage();
    m_scroll = QPoint(-1, -1); // forces the repaint below, wherever the clamp lands
    scrollTo((anchor * zoom() - viewPoint).toPoint());
    if (OnZoomChanged) {
        OnZoomChanged();
    }
    update();
}

void TImage::CentreOn(QPointF picturePoint)
{
    if (pictureSize().isEmpty()) {
        return;
    }
    if (m_overview) {
        m_overview = false;
        m_shown = QImage();
        m_shownArea = QRect();
        if (OnZoomChanged) {
            OnZoomChanged();
        }
        update();
    }
    scrollTo((picturePoint * zoom() - QPointF(width() / 2.0, height() / 2.0)).toPoint());
}

QString TImage::ZoomText() const
{
    const double percent = (m_overview ? overviewScale() : zoom()) * 100;
    // 6,25% for a sixteenth; whole percents otherwise.
    const auto decimals = static_cast<std::int16_t>(percent == std::floor(percent) || m_overview ? 0 : 2);
    const QString number = QString::fromStdU16String(numeric::FormatFixedTrimmed(0, decimals, percent));
    return (m_overview ? QStringLiteral("Cały obraz: ") : QStringLiteral("Powiększenie: ")) + number + QLatin1Char('%');
}

QPointF TImage::zoomAnchor() const
{
    const QPoint pointer = mapFromGlobal(QCursor::pos());
    return rect().contains(pointer) ? QPointF(pointer) : QPointF(width() / 2.0, height() / 2.0);
}

void TImage::ShowMagnifier(QPointF picturePoint, QPointF viewPoint)
{
    if (const images::TGraphic* graphic = m_picture.Graphic(); graphic != nullptr && !pictureSize().isEmpty()) {
        m_magnifier->ShowAt(graphic->bitmap, picturePoint, viewPoint, m_showTransparentMark, &m_sampleRange);
    }
}

void TImage::HideMagnifier()
{
    m_magnifier->hide();
}

QSize TImage::pictureSize() const
{
    const images::TGraphic* graphic = m_picture.Graphic();
    if (!graphic || graphic->kind == images::GraphicKind::Metafile) {
        return {};
    }
    return {graphic->bitmap.Width(), graphic->bitmap.Height()};
}

void TImage::scrollTo(QPoint scroll)
{
    const QSize picture = zoomedSize();
    const QPoint limit(std::max(0, picture.width() - width()), std::max(0, picture.height() - height()));
    const QPoint clamped(std::clamp(scroll.x(), 0, limit.x()), std::clamp(scroll.y(), 0, limit.y()));
    if (clamped != m_scroll) {
        m_scroll = clamped;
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
        if (OnZoomChanged) {
            OnZoomChanged();
        }
        update();
        return;
    }
    const QRect area = overviewArea();
    m_overview = false;
    // Back at the own size, whatever zoom was chosen before.
    m_zoomStep = 0;
    m_shown = QImage();
    m_shownArea = QRect();
    if (OnZoomChanged) {
        OnZoomChanged();
    }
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
    m_shrunkImage = QImage();
    scrollTo(m_scroll);
}

QPointF TImage::toPicture(QPointF viewPoint) const
{
    if (!m_overview) {
        return (viewPoint + m_scroll) / zoom();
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
        return picturePoint * zoom() - m_scroll;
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
        m_fineFrom.reset();
        setCursor(Qt::CrossCursor);
        ShowMagnifier(m_lineEnd, event->position());
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton && !m_overview && !pictureSize().isEmpty() && !m_lineStart) {
        m_dragging = true;
        m_dragStart = event->position().toPoint();
        m_dragStartOffset = m_scroll;
        setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void TImage::mouseMoveEvent(QMouseEvent* event)
{
    if (m_lineStart) {
        moveLineEnd(event->position(), event->modifiers().testFlag(Qt::ControlModifier));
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
        moveLineEnd(event->position(), event->modifiers().testFlag(Qt::ControlModifier));
        const QPointF end = m_lineEnd;
        m_lineStart.reset();
        m_fineFrom.reset();
        HideMagnifier();
        unsetCursor();
        update();
        if (const std::optional<double> angle = straighteningAngle(start, end)) {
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

void TImage::moveLineEnd(QPointF viewPoint, bool fine)
{
    if (!fine) {
        m_fineFrom.reset();
        m_lineEnd = toPicture(viewPoint);
    } else {
        if (!m_fineFrom) {
            m_fineFrom = viewPoint;
            m_fineEndFrom = m_lineEnd;
        }
        // A pointer's pixel moves the end a tenth of what it would; the scale of the view
        // still counts, so that it is a tenth at every zoom.
        const QPointF moved = toPicture(viewPoint) - toPicture(*m_fineFrom);
        m_lineEnd = m_fineEndFrom + moved / kFineDivisor;
    }
    ShowMagnifier(m_lineEnd, viewPoint);
}

void TImage::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        toggleOverview(event->position().toPoint());
    }
}

void TImage::wheelEvent(QWheelEvent* event)
{
    QPoint angle = event->angleDelta();
    if (event->modifiers().testFlag(Qt::ControlModifier)) {
        // One step a notch, about the picture point under the pointer; from the overview, the
        // steps count from the step nearest its scale.
        const int notches = angle.y() / kWheelNotch;
        if (notches != 0) {
            const int from = m_overview ? static_cast<int>(std::floor(std::log2(overviewScale()))) + (notches < 0 ? 1 : 0)
                                        : m_zoomStep;
            SetZoomStep(from + notches, event->position());
        }
        event->accept();
        return;
    }
    if (m_overview) {
        return;
    }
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
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        SetZoomStep(m_overview ? static_cast<int>(std::floor(std::log2(overviewScale()))) + 1 : m_zoomStep + 1,
                    zoomAnchor());
        break;
    case Qt::Key_Minus:
        SetZoomStep(m_overview ? static_cast<int>(std::floor(std::log2(overviewScale()))) : m_zoomStep - 1,
                    zoomAnchor());
        break;
    case Qt::Key_0: SetZoomStep(0, zoomAnchor()); break;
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
    } else if (m_zoomStep == 0) {
        paintOwnSize(painter, event->rect());
    } else if (m_zoomStep > 0) {
        paintEnlarged(painter, event->rect());
    } else {
        paintShrunk(painter);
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
    // The turn the field will get, beside the pointer, on a light plate: on a result, with the
    // turn it already has.
    const QString text = angleText(*angle + m_shownTurn) + QStringLiteral("°");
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

bool TImage::convertShown(const QRect& needed, int margin)
{
    if (m_shownArea.contains(needed)) {
        return true;
    }
    // Convert everything now visible and a margin around it, not just the damaged part, so
    // that later partial repaints (a box closing over the view) and small moves reuse it.
    const images::TBitmap& bitmap = m_picture.Graphic()->bitmap;
    const QRect visible(Offset(), QSize(static_cast<int>(std::ceil(width() / zoom())) + 1,
                                       static_cast<int>(std::ceil(height() / zoom())) + 1));
    m_shownArea = visible.adjusted(-margin, -margin, margin, margin) & QRect(0, 0, bitmap.Width(), bitmap.Height());
    m_shown = bitmapToQImage(bitmap, m_shownArea, m_showTransparentMark, &m_sampleRange);
    if (m_shown.isNull()) {
        m_shownArea = QRect();
        return false;
    }
    return true;
}

void TImage::paintOwnSize(QPainter& painter, const QRect& damaged)
{
    const images::TBitmap& bitmap = m_picture.Graphic()->bitmap;
    const QRect needed = damaged.translated(m_scroll) & QRect(0, 0, bitmap.Width(), bitmap.Height());
    if (needed.isEmpty() || !convertShown(needed, kShownMargin)) {
        return;
    }
    painter.drawImage(needed.topLeft() - m_scroll, m_shown, needed.translated(-m_shownArea.topLeft()));
}

void TImage::paintEnlarged(QPainter& painter, const QRect& damaged)
{
    // Each picture pixel is a square of zoom() view pixels: drawn scaled without smoothing,
    // which takes the nearest pixel.
    const images::TBitmap& bitmap = m_picture.Graphic()->bitmap;
    const int scale = 1 << m_zoomStep;
    const QRect view = damaged.translated(m_scroll);
    const QRect needed = QRect(QPoint(view.left() / scale, view.top() / scale),
                               QPoint(view.right() / scale, view.bottom() / scale)) &
                         QRect(0, 0, bitmap.Width(), bitmap.Height());
    if (needed.isEmpty() || !convertShown(needed, kShownMargin / scale)) {
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const QRect target(needed.topLeft() * scale - m_scroll, needed.size() * scale);
    painter.drawImage(target, m_shown, needed.translated(-m_shownArea.topLeft()));
}

void TImage::paintShrunk(QPainter& painter)
{
    // Each view pixel stands for a block of picture pixels and shows the one nearest its middle;
    // the view is sampled afresh whenever it moves, at the cost of its own size.
    const int step = 1 << -m_zoomStep;
    const QRect wanted(m_scroll, size());
    if (m_shrunkImage.isNull() || m_shrunkFor != wanted || m_shrunkStep != step) {
        m_shrunkImage = sampledPart(m_picture.Graphic()->bitmap, m_scroll, step, size(), m_showTransparentMark,
                                    &m_sampleRange);
        m_shrunkFor = wanted;
        m_shrunkStep = step;
    }
    if (!m_shrunkImage.isNull()) {
        painter.drawImage(QPoint(0, 0), m_shrunkImage);
    }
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
