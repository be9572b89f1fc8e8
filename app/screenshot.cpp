// SPDX-License-Identifier: MIT
// veltrask-screenshot: opens the window on an image file, optionally turns it, and writes a PNG of the window.
#include "app/status_bar.h"
#include "app/veltrask_u.h"
#include "localisation/localise.h"
#include "numeric/qt/Floatedit.h"
#include "platform/qt/application.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <cstdio>

namespace {

// Long enough for a large picture to load and turn in a sanitised debug build.
constexpr qint64 kGiveUpMs = 60000;
constexpr int kPollMs = 50;

constexpr char kUsage[] = "usage: veltrask-screenshot [--angle DEGREES] IMAGE OUTPUT.png\n";

// Types the text into the field key by key, as a user would, over whatever it holds.
void typeInto(QWidget* field, const QString& text)
{
    field->setFocus(Qt::OtherFocusReason);
    QKeyEvent selectAll(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
    QCoreApplication::sendEvent(field, &selectAll);
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(field, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(field, &release);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    veltrask::platform::startPlatform();
    veltrask::localisation::LocaliseStockTexts();
    veltrask::platform::TApplication application(argc, argv);

    QStringList arguments = QCoreApplication::arguments().mid(1);
    QString angle;
    if (arguments.size() == 4 && arguments[0] == QStringLiteral("--angle")) {
        angle = arguments[1];
        arguments = arguments.mid(2);
    }
    if (arguments.size() != 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    veltrask::app::TForm1 form(QStringList{arguments[0]});
    form.show();

    // The shot is taken once the status bar names the file (and, with --angle, once the turned
    // picture shows), or when a box has opened over the window (then the screen is grabbed so
    // that the box shows too), or at the latest after kGiveUpMs.
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    int exitCode = 1;
    bool turnAsked = false;
    QObject::connect(&poll, &QTimer::timeout, &application, [&] {
        QWidget* box = QApplication::activeModalWidget();
        const bool fileShown = !form.StatusBar1->PanelText(0).isEmpty();
        if (fileShown && !angle.isEmpty() && !turnAsked && !box) {
            turnAsked = true;
            typeInto(form.alfaEd, angle);
            // The rotation runs inside the click; the status bar reports the result's size after it.
            form.ObróćBtn->click();
        }
        const bool shown = fileShown && (angle.isEmpty() || !form.StatusBar1->PanelText(1).isEmpty());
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
            std::fputs("veltrask-screenshot: the picture was not shown; the shot shows why\n", stderr);
        }
        QCoreApplication::exit(exitCode);
    });
    poll.start(kPollMs);
    application.exec();
    return exitCode;
}
