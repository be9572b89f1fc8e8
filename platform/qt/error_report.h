// SPDX-License-Identifier: MIT
// The report of unhandled errors: the Polish error box, the report file and the mailed report.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>
#include <utility>

namespace veltrask::platform {

/// The report file keeps below this many bytes; the oldest whole reports are dropped first.
inline constexpr std::int64_t kReportFileLimitBytes = 100000;

/// Object names of the error box and its buttons, so that tests and tools can find them.
inline constexpr char kErrorBoxName[] = "ErrorReportBox";
inline constexpr char kReportTextName[] = "ErrorReportText";
inline constexpr char kSendButtonName[] = "sendButton";
inline constexpr char kShowButtonName[] = "showButton";
inline constexpr char kContinueButtonName[] = "continueButton";
inline constexpr char kRestartButtonName[] = "restartButton";
inline constexpr char kCloseButtonName[] = "closeButton";

/// The exit code of the process when the user closes it from the error box.
inline constexpr int kExitCodeClosedAfterError = 1;

/// Installs the report as the last resort of the process: an exception that reaches
/// std::terminate is still written to the report file before the process aborts. Call once,
/// first thing in main.
void installErrorReport();

/// The folder that holds the report file: the per-user application data folder
/// (~/.local/share/veltrask on Linux) unless setReportFolder chose another one.
QString reportFolder();
void setReportFolder(const QString& folder);
/// The full name of "raport_bledu.txt" in reportFolder().
QString reportFilePath();

/// The address the report is mailed to.
QString supportAddress();
void setSupportAddress(const QString& address);

/// Starts a program detached from ours; returns false when it cannot be started. The default is
/// QProcess::startDetached. The box starts the mail client and the restarted program through it.
using ProcessStarter = std::function<bool(const QString& program, const QStringList& arguments)>;
void setProcessStarter(ProcessStarter starter);

/// Ends the application with an exit code. The default leaves every event loop as soon as
/// control is back in one, so it also works for an error raised before the main loop runs.
using QuitHandler = std::function<void(int exitCode)>;
void setQuitHandler(QuitHandler quit);

/// Writes the report of `error`, raised in the handler `handlerName`, to the report file and
/// shows the error box until the user chooses what to do. Never throws; an error inside the
/// report itself is swallowed, because there is nobody left to tell.
void reportException(std::exception_ptr error, const QString& handlerName) noexcept;

/// Runs one handler and hands any error that leaves it to reportException. Every slot, timer
/// tick and start-up step of the window runs through here, because no exception may leave a
/// Qt slot.
template <typename Body>
void guarded(const char* handlerName, Body&& body) noexcept
{
    try {
        std::forward<Body>(body)();
    } catch (...) {
        reportException(std::current_exception(), QString::fromUtf8(handlerName));
    }
}

} // namespace veltrask::platform
