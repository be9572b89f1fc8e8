// SPDX-License-Identifier: MIT
// The program's hooks set for a window test: reports into the test's folder, no exit, no mail program.
#pragma once

#include "platform/qt/error_report.h"

#include <QApplication>
#include <QString>
#include <QStringList>

#include <vector>

namespace veltrask::testing {

/// While it lives, closing the last window ends no test run, the report of unhandled errors
/// writes into `reportFolder`, a box that would end the program records its exit code instead,
/// and no mail program starts. Puts the hooks back when it goes.
class WindowHooks {
public:
    explicit WindowHooks(const QString& reportFolder)
    {
        QApplication::setQuitOnLastWindowClosed(false);
        platform::setReportFolder(reportFolder);
        platform::setQuitHandler([this](int exitCode) { m_exitCodes.push_back(exitCode); });
        platform::setProcessStarter([](const QString&, const QStringList&) { return false; });
    }
    WindowHooks(const WindowHooks&) = delete;
    WindowHooks& operator=(const WindowHooks&) = delete;
    ~WindowHooks()
    {
        platform::setReportFolder({});
        platform::setQuitHandler({});
        platform::setProcessStarter({});
    }

    /// The exit codes of the boxes that would have ended the program, in order.
    const std::vector<int>& exitCodes() const { return m_exitCodes; }

private:
    std::vector<int> m_exitCodes;
};

} // namespace veltrask::testing
