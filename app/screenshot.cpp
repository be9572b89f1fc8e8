// SPDX-License-Identifier: MIT
// veltrask-screenshot: opens the window on an image file, optionally turns it or straightens it, and writes a PNG of the window.
#include "app/image_view.h"
#include "app/point_entry_dialog.h"
#include "app/progress_display.h"
#include "app/status_bar.h"
#include "app/veltrask_u.h"
#include "localisation/localise.h"
#include "numeric/qt/Floatedit.h"
#include "platform/qt/application.h"
#include "platform/qt/file_name_edit.h"

#include <QAbstractButton>
#include <QAction>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <optional>

namespace {

// Long enough for a large picture to load and turn in a sanitised debug build.
constexpr qint64 kGiveUpMs = 60000;
constexpr int kPollMs = 50;

constexpr char kUsage[] =
    "usage: veltrask-screenshot [--angle DEGREES | --overview] [--shift-drag X0,Y0,X1,Y1 | --detect-skew] IMAGE OUTPUT.png\n"
    "  --angle        types the angle and turns the picture\n"
    "  --overview     shows the whole picture scaled to fit first\n"
    "  --shift-drag   draws a line with Shift between two points of the preview; the shot shows it still held\n"
    "  --detect-skew  runs \"Wykryj kąt pochylenia\"; the shot shows the angle it found\n"
    "  --zoom STEP    zooms the preview to 2 to the power STEP (-4 to 4) about its top-left corner\n"
    "  --browse       opens the browse dialog; the shot shows it over the window\n"
    "  --stop         with --angle: the shot shows the turn's progress and \"Przerwij\", which is then pressed\n"
    "  --fit-screen   places the window as the program does; the shot is the whole screen\n"
    "  --points C,R,X,Y[;C,R,X,Y...]  in the point mode, clicks each picture position C,R and types X and Y\n"
    "                 (the system: --crs, EPSG:2180 unless given); the shot is the whole screen, the list beside\n"
    "  --crs CODE     the EPSG code the first point's dialog gets\n"
    "  --aim C,R      with --points: then presses the button on C,R and holds it; the shot shows the magnifier\n";

// Sends a mouse event with the left button to the preview, as the pointer at `at` gives it.
void sendMouse(QWidget* view, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, view->mapToGlobal(at), Qt::LeftButton, buttons, Qt::ShiftModifier);
    QCoreApplication::sendEvent(view, &event);
}

// Sends a plain left-button event to the preview, as the pointer at `at` gives it.
void sendPlainMouse(QWidget* view, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, view->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &event);
}

// The view pixel whose centre lies nearest the picture position.
QPoint viewPixel(const veltrask::app::TImage& view, QPointF picturePoint)
{
    const QPointF at = view.toView(picturePoint);
    return {static_cast<int>(std::floor(at.x())), static_cast<int>(std::floor(at.y()))};
}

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
    bool overview = false;
    bool detectSkew = false;
    bool browse = false;
    bool stop = false;
    bool fitScreen = false;
    std::optional<int> zoomStep;
    QList<QPoint> line;
    // Each point: column, row, x, y.
    QList<QList<double>> points;
    QString crs = QStringLiteral("2180");
    std::optional<QPointF> aim;
    while (arguments.size() > 2 && arguments[0].startsWith(QStringLiteral("--"))) {
        const QString option = arguments.takeFirst();
        if (option == QStringLiteral("--angle") && arguments.size() > 2) {
            angle = arguments.takeFirst();
        } else if (option == QStringLiteral("--overview")) {
            overview = true;
        } else if (option == QStringLiteral("--detect-skew")) {
            detectSkew = true;
        } else if (option == QStringLiteral("--browse")) {
            browse = true;
        } else if (option == QStringLiteral("--stop")) {
            stop = true;
        } else if (option == QStringLiteral("--fit-screen")) {
            fitScreen = true;
        } else if (option == QStringLiteral("--points") && arguments.size() > 2) {
            for (const QString& point : arguments.takeFirst().split(QLatin1Char(';'))) {
                QList<double> numbers;
                for (const QString& number : point.split(QLatin1Char(','))) {
                    numbers.append(number.toDouble());
                }
                if (numbers.size() != 4) {
                    std::fputs(kUsage, stderr);
                    return 2;
                }
                points.append(numbers);
            }
        } else if (option == QStringLiteral("--crs") && arguments.size() > 2) {
            crs = arguments.takeFirst();
        } else if (option == QStringLiteral("--aim") && arguments.size() > 2) {
            const QStringList numbers = arguments.takeFirst().split(QLatin1Char(','));
            if (numbers.size() != 2) {
                std::fputs(kUsage, stderr);
                return 2;
            }
            aim = QPointF(numbers[0].toDouble(), numbers[1].toDouble());
        } else if (option == QStringLiteral("--zoom") && arguments.size() > 2) {
            zoomStep = arguments.takeFirst().toInt();
        } else if (option == QStringLiteral("--shift-drag") && arguments.size() > 2) {
            const QStringList numbers = arguments.takeFirst().split(QLatin1Char(','));
            for (qsizetype i = 0; numbers.size() == 4 && i < 4; i += 2) {
                line.append(QPoint(numbers[i].toInt(), numbers[i + 1].toInt()));
            }
            if (line.size() != 2) {
                std::fputs(kUsage, stderr);
                return 2;
            }
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (arguments.size() != 2 || (!angle.isEmpty() && overview) || (detectSkew && !line.isEmpty())) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    veltrask::app::TForm1 form(QStringList{arguments[0]});
    if (fitScreen) {
        form.FitToScreen();
    }
    if (stop) {
        // The bar at once, so that even a quick turn is caught at work.
        veltrask::app::ProgressDisplay::setShowAfter(std::chrono::milliseconds(0));
    }
    form.show();
    QPixmap stopShot;
    QElapsedTimer boxSeen;
    QElapsedTimer listPainted;

    // The shot is taken once the status bar names the file (and, with --angle, once the turned
    // picture shows), or when a box has opened over the window (then the screen is grabbed so
    // that the box shows too), or at the latest after kGiveUpMs.
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    int exitCode = 1;
    bool turnAsked = false;
    bool straightened = !overview && line.isEmpty() && !detectSkew && !zoomStep && !browse && points.isEmpty();
    // The point dialogs get the points' coordinates, one after another, from a timer of their
    // own: each runs its loop inside the click that places the point.
    qsizetype answered = 0;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, &application, [&] {
        auto* dialog = dynamic_cast<veltrask::app::TPointEntryDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || answered >= points.size()) {
            return;
        }
        const QList<double>& point = points[answered++];
        dialog->XEd->setText(QString::number(point[2], 'f', 3));
        dialog->YEd->setText(QString::number(point[3], 'f', 3));
        if (dialog->UkładEd != nullptr) {
            dialog->UkładEd->setText(crs);
        }
        dialog->accept();
    });
    answer.start(kPollMs);
    const QString angleBefore = form.alfaEd->text();
    QObject::connect(&poll, &QTimer::timeout, &application, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (dynamic_cast<veltrask::app::TPointEntryDialog*>(box) != nullptr) {
            return;
        }
        if (stop && stopShot.isNull() && form.StatusBar1->ProgressBar()->isVisible()) {
            stopShot = form.grab();
            form.StatusBar1->StopButton()->click();
        }
        const bool fileShown = !form.StatusBar1->PanelText(0).isEmpty();
        if (fileShown && !angle.isEmpty() && !turnAsked && !box) {
            turnAsked = true;
            typeInto(form.alfaEd, angle);
            // The rotation runs inside the click; the status bar reports the result's size after it.
            form.ObróćBtn->click();
        }
        if (fileShown && !straightened && !box) {
            straightened = true;
            if (overview) {
                QKeyEvent key(QEvent::KeyPress, Qt::Key_F, Qt::NoModifier);
                QCoreApplication::sendEvent(form.rys, &key);
            }
            if (zoomStep) {
                form.rys->SetZoomStep(*zoomStep, QPointF(0, 0));
            }
            if (browse) {
                // The dialog runs its own loop, inside which this poll sees it and takes the shot.
                QTimer::singleShot(0, &form, [&form] { form.fn->findChild<QAbstractButton*>()->click(); });
            }
            if (!points.isEmpty()) {
                form.PunktyKontrolneItem->trigger();
                for (const QList<double>& point : points) {
                    const QPoint at = viewPixel(*form.rys, QPointF(point[0], point[1]));
                    sendPlainMouse(form.rys, QEvent::MouseButtonPress, at, Qt::LeftButton);
                    sendPlainMouse(form.rys, QEvent::MouseButtonRelease, at, Qt::NoButton);
                }
                if (aim) {
                    sendPlainMouse(form.rys, QEvent::MouseButtonPress, viewPixel(*form.rys, *aim), Qt::LeftButton);
                }
            }
            if (detectSkew) {
                form.WykryjKątItem->trigger();
            } else if (!line.isEmpty()) {
                // The button stays down: the shot shows the line and its angle being drawn.
                sendMouse(form.rys, QEvent::MouseButtonPress, line[0], Qt::LeftButton);
                sendMouse(form.rys, QEvent::MouseMove, (line[0] + line[1]) / 2, Qt::LeftButton);
                sendMouse(form.rys, QEvent::MouseMove, line[1], Qt::LeftButton);
            }
        }
        const bool shown = fileShown &&
                           (angle.isEmpty() || !form.StatusBar1->PanelText(1).isEmpty() || (stop && !stopShot.isNull())) &&
                           straightened && form.Points().size() == static_cast<std::size_t>(points.size()) &&
                           (!detectSkew || form.alfaEd->text() != angleBefore) && (!browse || box);
        if (!shown && !box && clock.elapsed() < kGiveUpMs) {
            return;
        }
        // A dialog is given a moment to be painted before the screen is grabbed.
        if (browse && box && boxSeen.isValid() == false) {
            boxSeen.start();
        }
        if (browse && box && boxSeen.elapsed() < kPollMs * 10) {
            return;
        }
        // The list beside the window is a window of its own, painted after the last point: the
        // screen is grabbed once it has had a moment.
        if (!points.isEmpty() && shown && !listPainted.isValid()) {
            listPainted.start();
        }
        if (!points.isEmpty() && shown && listPainted.elapsed() < kPollMs * 10) {
            return;
        }
        poll.stop();
        QPixmap shot = stop && !stopShot.isNull() ? stopShot : form.grab();
        if ((fitScreen || !points.isEmpty()) && form.screen()) {
            shot = form.screen()->grabWindow(0);
        } else if (box && form.screen()) {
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
