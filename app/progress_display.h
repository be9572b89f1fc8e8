// SPDX-License-Identifier: MIT
// ProgressDisplay: shows how far a long command has come in the status bar and carries the user's wish to stop it.
#pragma once

#include "images/progress.h"

#include <QElapsedTimer>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace veltrask::app {

class TStatusBar;

/// The progress of one piece of work (reading, turning or writing a picture, or the search for
/// the skew) that runs beside the GUI thread (runBeside). The work tells advance() from its own
/// thread; the GUI thread calls refresh() while it waits, and once the work has taken longer
/// than `showAfter` the status bar shows a bar with `text` and the percentage, and the
/// "Przerwij" button. The bar goes when the object does. Short work shows nothing.
///
/// A stop asked for through `stop` (the running command's flag, set by Escape or "Przerwij")
/// is what stopRequested() answers, so the work ends at its next checkpoint.
class ProgressDisplay final : public images::Progress {
public:
    /// How long work runs before the bar appears, unless a test sets another time.
    static std::chrono::milliseconds showAfter();
    static void setShowAfter(std::chrono::milliseconds delay);

    ProgressDisplay(TStatusBar& statusBar, QString text, const std::atomic<bool>* stop = nullptr);
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;
    ~ProgressDisplay() override;

    /// Any thread; cheap: only keeps the figures for refresh().
    void advance(std::uint64_t done, std::uint64_t total) noexcept override;
    bool stopRequested() const noexcept override;

    /// GUI thread: shows the figures last told, when the time has come to show anything.
    void refresh();

private:
    TStatusBar& m_statusBar;
    QString m_text;
    const std::atomic<bool>* m_stop;
    std::atomic<std::uint64_t> m_done{0};
    std::atomic<std::uint64_t> m_total{0};
    QElapsedTimer m_started;
    bool m_showing = false;
    int m_percent = -1;
};

} // namespace veltrask::app
