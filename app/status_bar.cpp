// SPDX-License-Identifier: MIT
// TStatusBar: paints its panels as sunken frames with their texts.
#include "app/status_bar.h"

#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSizeGrip>
#include <qdrawutil.h>

#include <algorithm>

namespace veltrask::app {
namespace {

// Room between a panel's frame and its text, and between two panels.
constexpr int kTextIndent = 4;
constexpr int kPanelGap = 2;
constexpr int kStopButtonWidth = 64;

} // namespace

TStatusBar::TStatusBar(std::vector<int> panelWidths, QWidget* parent) : QWidget(parent), m_widths(std::move(panelWidths))
{
    for (std::size_t i = 0; i < m_widths.size(); ++i) {
        m_texts.append(QString());
    }
    setFocusPolicy(Qt::NoFocus);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    m_grip = new QSizeGrip(this);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setRange(0, 100);
    m_progress->setTextVisible(true);
    m_progress->setAlignment(Qt::AlignCenter);
    m_progress->hide();
    m_stop = new QPushButton(QStringLiteral("Przerwij"), this);
    m_stop->setObjectName(QStringLiteral("PrzerwijBtn"));
    m_stop->setFocusPolicy(Qt::NoFocus);
    m_stop->hide();
}

void TStatusBar::ShowProgress(const QString& text, int percent)
{
    m_progress->setFormat(text + QStringLiteral(" %p%"));
    m_progress->setValue(percent);
    if (m_progress->isHidden()) {
        m_progress->show();
        m_stop->show();
    }
    // The work runs on the GUI thread and the event loop waits for it, so the bar is painted
    // and put on screen here and now.
    m_progress->repaint();
}

void TStatusBar::HideProgress()
{
    m_progress->hide();
    m_stop->hide();
    m_progress->reset();
}

void TStatusBar::SetPanelText(int panel, const QString& text)
{
    if (panel < 0 || panel >= m_texts.size() || m_texts[panel] == text) {
        return;
    }
    m_texts[panel] = text;
    // The last panel's text may be cut; the whole of it is at hand under the pointer.
    if (panel + 1 == m_texts.size()) {
        setToolTip(text);
    }
    update();
}

int TStatusBar::lastPanelWidth(int left) const
{
    if (m_widths.empty()) {
        return 0;
    }
    return std::max(m_widths.back(), width() - left - m_grip->sizeHint().width());
}

void TStatusBar::resizeEvent(QResizeEvent* /*event*/)
{
    const QSize grip = m_grip->sizeHint();
    m_grip->setGeometry(width() - grip.width(), height() - grip.height(), grip.width(), grip.height());
    // Over the last panel.
    int left = 0;
    for (std::size_t i = 0; i + 1 < m_widths.size(); ++i) {
        left += m_widths[i];
    }
    const int last = lastPanelWidth(left);
    m_progress->setGeometry(left, 2, std::max(0, last - kPanelGap - kStopButtonWidth), height() - 2);
    m_stop->setGeometry(left + std::max(0, last - kStopButtonWidth), 1, kStopButtonWidth - kPanelGap, height() - 1);
}

void TStatusBar::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    int left = 0;
    for (std::size_t i = 0; i < m_widths.size(); ++i) {
        // The last panel, the program's own, takes whatever room the window gives beyond the
        // others', up to the size grip.
        const int panelWidth = i + 1 == m_widths.size() ? lastPanelWidth(left) : m_widths[i];
        const QRect frame(left, 2, panelWidth - kPanelGap, height() - 2);
        qDrawShadePanel(&painter, frame, palette(), true, 1);
        const QRect textArea = frame.adjusted(kTextIndent, 1, -kTextIndent, -1);
        const QString text = fontMetrics().elidedText(m_texts[static_cast<qsizetype>(i)], Qt::ElideRight, textArea.width());
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        left += m_widths[i];
    }
}

} // namespace veltrask::app
