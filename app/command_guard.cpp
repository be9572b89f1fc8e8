// SPDX-License-Identifier: MIT
// CommandGuard: turns the window's commands off for the time of one command and back on as they were.
#include "app/command_guard.h"

#include <QAction>
#include <QWidget>

namespace veltrask::app {

// Each control and entry stores its enabled state before it is turned off, so the destructor
// restores exactly that state. One that was already off stays off afterwards. The stop action is
// switched on only for the guard's lifetime.
CommandGuard::CommandGuard(const std::vector<QWidget*>& controls, const std::vector<QAction*>& entries,
                           QAction* stopAction, std::function<void()> whenDone)
    : m_stopAction(stopAction), m_whenDone(std::move(whenDone))
{
    for (QWidget* control : controls) {
        m_controls.emplace_back(control, control->isEnabled());
        control->setEnabled(false);
    }
    for (QAction* entry : entries) {
        m_entries.emplace_back(entry, entry->isEnabled());
        entry->setEnabled(false);
    }
    if (m_stopAction) {
        m_stopAction->setEnabled(true);
    }
}

CommandGuard::~CommandGuard()
{
    // The stop action goes off first, then each control and entry is restored. A QPointer whose
    // object was destroyed in the meantime reads null and is skipped. whenDone runs last, once
    // everything is back.
    if (m_stopAction) {
        m_stopAction->setEnabled(false);
    }
    for (const auto& [control, enabled] : m_controls) {
        if (control) {
            control->setEnabled(enabled);
        }
    }
    for (const auto& [entry, enabled] : m_entries) {
        if (entry) {
            entry->setEnabled(enabled);
        }
    }
    if (m_whenDone) {
        m_whenDone();
    }
}

} // namespace veltrask::app
