// SPDX-License-Identifier: MIT
// runBeside: a worker thread for the work and a local event loop for the window until it ends.
#include "app/background_work.h"

#include "app/progress_display.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <exception>
#include <thread>

namespace veltrask::app {
namespace {

// How often the bar is brought up to date while the work runs.
constexpr int kRefreshEveryMs = 50;

} // namespace

void runBeside(ProgressDisplay& progress, const std::function<void()>& work)
{
    QEventLoop loop;
    QTimer refresh;
    QObject::connect(&refresh, &QTimer::timeout, &loop, [&progress] { progress.refresh(); });
    refresh.start(kRefreshEveryMs);
    std::exception_ptr failure;
    std::jthread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // Queued: it reaches the loop once it runs, however soon the work ends.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    refresh.stop();
    // What the work last told shows once more, so that a short piece of work shown at once
    // (a test's zero delay) shows its end.
    progress.refresh();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace veltrask::app
