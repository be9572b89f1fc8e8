// SPDX-License-Identifier: MIT
// veltrask-screenshot: opens the window on an image file and writes a PNG of it once the file shows.
#include "app/start_up.h"
#include "app/status_bar.h"
#include "app/veltrask_u.h"
#include "platform/application.h"

#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdio>

namespace {

// Long enough for a large picture to load in a sanitised debug build.
constexpr qint64 kGiveUpMs = 30000;
constexpr int kPollMs = 50;

} // namespace

int main(int argc, char* argv[])
{
    veltrask::platform::StartPlatform();
    veltrask::app::LocaliseAtStart();
    veltrask::platform::TApplication application(argc, argv);

    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() != 2) {
        std::fputs("usage: veltrask-screenshot IMAGE OUTPUT.png\n", stderr);
        return 2;
    }
    veltrask::app::TForm1 form(QStringList{arguments[0]});
    form.show();

    // The shot is taken once the status bar names the file, or when a box has opened over the
    // window (then the screen is grabbed so that the box shows too), or at the latest after
    // kGiveUpMs.
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    int exitCode = 1;
    QObject::connect(&poll, &QTimer::timeout, &application, [&] {
        QWidget* box = QApplication::activeModalWidget();
        const bool shown = !form.StatusBar1->PanelText(0).isEmpty();
        if (!shown && !box && clock.elapsed() < kGiveUpMs) {
            return;
        }
        poll.stop();
        QPixmap shot = form.grab();
        if (box && form.screen()) {
            shot = form.screen()->grabWindow(0, form.x(), form.y(), form.frameGeometry().width(),
                                             form.frameGeometry().height());
        }
        exitCode = shot.save(arguments[1], "PNG") && shown ? 0 : 1;
        if (!shown) {
            std::fputs("veltrask-screenshot: the file was not shown; the picture shows why\n", stderr);
        }
        QCoreApplication::exit(exitCode);
    });
    poll.start(kPollMs);
    application.exec();
    return exitCode;
}
