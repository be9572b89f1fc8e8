// SPDX-License-Identifier: MIT
// ProgressDisplay: shows how far a long command has come in the status bar while it runs on the GUI thread.
#pragma once

#include "images/progress.h"

#include <QElapsedTimer>
#include <QString>

#include <chrono>

namespace veltrask::app {

class TStatusBar;

/// Shows the progress of one piece of work (reading, turning or writing a picture) that runs
/// on the GUI thread: once the work has taken longer than `showAfter`, the status bar shows a
/// bar with `text` and the percentage, repainted at once (the event loop does not run while
/// the work does, so no other handler can run inside the command). The bar goes when the
/// object does. Short work shows nothing.
class ProgressDisplay final : public images::Progress {
public:
    /// How long work runs before the bar appears, unless a test sets another time.
    static std::chrono::milliseconds showAfter();
    static void setShowAfter(std::chrono::milliseconds delay);

    ProgressDisplay(TStatusBar& statusBar, QString text);
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;
    ~ProgressDisplay() override;

    void advance(std::uint64_t done, std::uint64_t total) noexcept override;

private:
    TStatusBar& m_statusBar;
    QString m_text;
    QElapsedTimer m_started;
    QElapsedTimer m_shown;
    bool m_showing = false;
    int m_percent = -1;
};

} // namespace veltrask::app
