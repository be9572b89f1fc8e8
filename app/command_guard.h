// SPDX-License-Identifier: MIT
// CommandGuard: while a long command runs, the commands that cannot run beside it are off and it can be stopped.
#pragma once

#include <QPointer>

#include <atomic>
#include <functional>
#include <utility>
#include <vector>

class QAction;
class QWidget;

namespace veltrask::app {

/// Held by a command for as long as it runs. It disables the given controls and menu entries,
/// so that a click on them is not kept to run after the command but dropped, and enables
/// `stopAction` (Escape); when it goes, everything is put back as it was and `whenDone` runs
/// (the owner's own bookkeeping). The command's work
/// asks stopFlag() (through its ProgressDisplay) whether the user wants it stopped.
class CommandGuard {
public:
    CommandGuard(const std::vector<QWidget*>& controls, const std::vector<QAction*>& entries, QAction* stopAction,
                 std::function<void()> whenDone = {});
    CommandGuard(const CommandGuard&) = delete;
    CommandGuard& operator=(const CommandGuard&) = delete;
    ~CommandGuard();

    void requestStop() { m_stop.store(true, std::memory_order_relaxed); }
    bool stopRequested() const { return m_stop.load(std::memory_order_relaxed); }
    const std::atomic<bool>& stopFlag() const { return m_stop; }

private:
    std::vector<std::pair<QPointer<QWidget>, bool>> m_controls;
    std::vector<std::pair<QPointer<QAction>, bool>> m_entries;
    QPointer<QAction> m_stopAction;
    std::function<void()> m_whenDone;
    std::atomic<bool> m_stop{false};
};

} // namespace veltrask::app
