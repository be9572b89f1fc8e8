// SPDX-License-Identifier: MIT
// TImage: paints the visible part of its picture, converting it once per change of picture or size.
#include "app/image_view.h"

#include "app/image_adapter.h"

#include <QFile>
#include <QPaintEvent>
#include <QPainter>

namespace veltrask::app {

std::filesystem::path ToPath(const QString& fileName)
{
    return std::filesystem::path(QFile::encodeName(fileName).toStdString());
}

TImage::TImage(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    // The view has no background of its own: where no picture lies, the window shows through.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void TImage::LoadFromFile(const QString& fileName)
{
    m_picture.LoadFromFile(ToPath(fileName));
    pictureChanged();
}

void TImage::ShowBitmap(const images::TBitmap& bitmap)
{
    m_picture.AssignBitmap(bitmap);
    pictureChanged();
}

void TImage::Clear()
{
    m_picture.Clear();
    pictureChanged();
}

void TImage::pictureChanged()
{
    m_shown = QImage();
    m_shownArea = QRect();
    update();
}

void TImage::paintEvent(QPaintEvent* event)
{
    const images::TGraphic* graphic = m_picture.Graphic();
    if (!graphic || graphic->kind == images::GraphicKind::Metafile) {
        return;
    }
    const images::TBitmap& bitmap = graphic->bitmap;
    const QRect picture(0, 0, bitmap.Width(), bitmap.Height());
    const QRect needed = event->rect() & picture;
    if (needed.isEmpty()) {
        return;
    }
    if (!m_shownArea.contains(needed)) {
        // Convert everything now visible, not just the damaged part, so that later partial
        // repaints (a box closing over the view) reuse it.
        m_shownArea = rect() & picture;
        m_shown = BitmapToQImage(bitmap, m_shownArea);
        if (m_shown.isNull()) {
            m_shownArea = QRect();
            return;
        }
    }
    QPainter painter(this);
    painter.drawImage(needed.topLeft(), m_shown, needed.translated(-m_shownArea.topLeft()));
}

} // namespace veltrask::app
