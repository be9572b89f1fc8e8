// SPDX-License-Identifier: MIT
// ProgressDisplay: keeps the figures the work tells and decides when the status bar shows them.
#include "app/progress_display.h"

#include "app/status_bar.h"

#include <algorithm>
#include <utility>

namespace veltrask::app {
namespace {

constexpr std::chrono::milliseconds kShowAfter{500};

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

ProgressDisplay::ProgressDisplay(TStatusBar& statusBar, QString text, const std::atomic<bool>* stop)
    : m_statusBar(statusBar), m_text(std::move(text)), m_stop(stop)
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
    // Total first: refresh() reads done after total, so it never sees a share above the whole.
    m_total.store(total, std::memory_order_relaxed);
    m_done.store(done, std::memory_order_release);
}

bool ProgressDisplay::stopRequested() const noexcept
{
    return m_stop != nullptr && m_stop->load(std::memory_order_relaxed);
}

void ProgressDisplay::refresh()
{
    const std::uint64_t done = m_done.load(std::memory_order_acquire);
    const std::uint64_t total = m_total.load(std::memory_order_relaxed);
    if (total == 0 || m_started.elapsed() < g_showAfter.count()) {
        return;
    }
    const int percent = static_cast<int>(std::min<std::uint64_t>(100, done * 100 / total));
    if (m_showing && percent == m_percent) {
        return;
    }
    m_showing = true;
    m_percent = percent;
    m_statusBar.ShowProgress(m_text, percent);
}

} // namespace veltrask::app
