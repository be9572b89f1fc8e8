// SPDX-License-Identifier: MIT
// ProgressDisplay: decides when to show the status bar's progress bar and repaints it at once.
#include "app/progress_display.h"

#include "app/status_bar.h"

#include <algorithm>
#include <utility>

namespace veltrask::app {
namespace {

constexpr std::chrono::milliseconds kShowAfter{500};
// The bar is repainted at most this often: often enough to move smoothly, seldom enough to
// cost the work nothing.
constexpr qint64 kRepaintEveryMs = 100;
constexpr qint64 kRefreshEveryMs = 200;

std::chrono::milliseconds g_showAfter = kShowAfter;

} // namespace

std::chrono::milliseconds ProgressDisplay::showAfter()
{
    return g_showAfter;
}

void ProgressDisplay::setShowAfter(std::chrono::milliseconds delay)
{
    g_showAfter = delay;
}

ProgressDisplay::ProgressDisplay(TStatusBar& statusBar, QString text) : m_statusBar(statusBar), m_text(std::move(text))
{
    m_started.start();
}

ProgressDisplay::~ProgressDisplay()
{
    if (m_showing) {
        m_statusBar.HideProgress();
    }
}

void ProgressDisplay::advance(std::uint64_t done, std::uint64_t total) noexcept
{
    if (total == 0 || m_started.elapsed() < g_showAfter.count()) {
        return;
    }
    const int percent = static_cast<int>(std::min<std::uint64_t>(100, done * 100 / total));
    if (m_showing) {
        // A changed percentage is shown after kRepaintEveryMs, an unchanged one is repainted
        // after kRefreshEveryMs, so that the bar shows the window still at work.
        const qint64 since = m_shown.elapsed();
        if (since < kRepaintEveryMs || (percent == m_percent && since < kRefreshEveryMs)) {
            return;
        }
    }
    m_showing = true;
    m_percent = percent;
    m_shown.start();
    m_statusBar.ShowProgress(m_text, percent);
}

} // namespace veltrask::app
