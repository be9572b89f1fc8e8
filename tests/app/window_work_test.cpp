// SPDX-License-Identifier: MIT
// Working in the window, offscreen with the Polish stock texts: zoom, a line drawn on a turned
// result, stopping long work with nothing left behind, and no configuration file written.
#include "app/image_view.h"
#include "app/level_line.h"
#include "app/magnifier.h"
#include "app/progress_display.h"
#include "app/status_bar.h"
#include "app/veltrask_u.h"

#include "images/codecs/bmp.h"
#include "images/codecs/png.h"
#include "numeric/qt/Floatedit.h"
#include "platform/core/format_settings.h"
#include "platform/qt/cursor.h"
#include "platform/qt/file_name_edit.h"
#include "platform/qt/save_dialog.h"
#include "tests/app/window_hooks.h"
#include "tests/app/window_fixtures.h"
#include "tests/images/skew_fixtures.h"
#include "tests/platform/qt/qt_test_support.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>

namespace veltrask::app {
namespace {

using images::TBitmap;
using namespace images::skewfixtures;
using veltrask::testing::ModalWatcher;

constexpr int kWaitMs = 60000;
constexpr double kDegree = std::numbers::pi / 180;
// The half second, with room for a busy test machine under the sanitizers.
constexpr qint64 kStopWithinMs = 2000;

std::string str(const QString& text)
{
    return text.toStdString();
}

// The mean place of the dark pixels of `bitmap` inside `area`; (-1, -1) when there are none.
QPointF darkCentre(const TBitmap& bitmap, const QRect& area)
{
    const TBitmap rgb = images::toRgb24(bitmap);
    double sumX = 0, sumY = 0, count = 0;
    for (int y = std::max(0, area.top()); y <= std::min(rgb.Height() - 1, area.bottom()); ++y) {
        const std::uint8_t* row = rgb.ScanLine(y);
        for (int x = std::max(0, area.left()); x <= std::min(rgb.Width() - 1, area.right()); ++x) {
            if (row[3 * x] + row[3 * x + 1] + row[3 * x + 2] < 3 * 128) {
                sumX += x;
                sumY += y;
                ++count;
            }
        }
    }
    return count == 0 ? QPointF(-1, -1) : QPointF(sumX / count, sumY / count);
}

// A 24-bit picture whose pixel (x, y) has a colour of its own, so that a view shows which
// picture pixel lies where.
TBitmap numbered(int width, int height)
{
    TBitmap bitmap = TBitmap::CreateDib(width, height, 24, {});
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = static_cast<std::uint8_t>(x * 7);
            row[3 * x + 1] = static_cast<std::uint8_t>(y * 5);
            row[3 * x + 2] = static_cast<std::uint8_t>((x + y) * 3);
        }
    }
    return bitmap;
}

// A 24-bit picture of noise, which no compressor makes much smaller or writes quickly.
TBitmap noise(int width, int height)
{
    TBitmap bitmap = TBitmap::CreateDib(width, height, 24, {});
    std::uint32_t state = 12345;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int i = 0; i < 3 * width; ++i) {
            state = state * 1664525u + 1013904223u;
            row[i] = static_cast<std::uint8_t>(state >> 24);
        }
    }
    return bitmap;
}

QRgb pictureColour(const TBitmap& bitmap, int x, int y)
{
    const std::uint8_t* pixel = bitmap.ScanLine(y) + 3 * x;
    return qRgb(pixel[2], pixel[1], pixel[0]);
}

using veltrask::testing::ChosenName;

class WindowWorkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_hooks.emplace(m_folder.filePath(QStringLiteral("raporty")));
        m_separator = platform::UserDecimalSeparator();
        platform::setUserDecimalSeparator(u',');
    }

    void TearDown() override
    {
        EXPECT_TRUE(m_hooks->exitCodes().empty()) << "no box may end the program";
        EXPECT_EQ(platform::Screen().Cursor(), platform::TCursor::crDefault) << "the cursor must be back at the end";
        platform::setUserDecimalSeparator(m_separator);
        ProgressDisplay::setShowAfter(std::chrono::milliseconds(500));
        m_hooks.reset();
    }

    QString writeFile(const QString& name, const std::vector<std::uint8_t>& bytes)
    {
        return veltrask::testing::writeBytes(m_folder.filePath(name), bytes);
    }

    static std::unique_ptr<TForm1> open(const QStringList& arguments)
    {
        return veltrask::testing::showWindow(arguments, kWaitMs);
    }

    static void shiftDrag(TForm1& form, QPointF from, QPointF to) { veltrask::testing::shiftDrag(form, from, to); }

    static void wheel(QWidget* widget, QPoint at, int notches, Qt::KeyboardModifiers modifiers)
    {
        QWheelEvent event(QPointF(at), QPointF(widget->mapToGlobal(at)), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(widget, &event);
    }

    // The files in the test's folder, reports left out.
    QStringList files() const
    {
        QDir folder(m_folder.path());
        return folder.entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    QTemporaryDir m_folder;
    std::optional<veltrask::testing::WindowHooks> m_hooks;
    char16_t m_separator = u'.';
};

TEST_F(WindowWorkTest, ZoomStepsAboutThePointerDrawSharpPixelsAndStayAcrossTurns)
{
    const TBitmap picture = numbered(2000, 1500);
    const QString file = writeFile(QStringLiteral("siatka.png"), images::encodePng(picture));
    auto form = open({file});
    TImage& view = *form->rys;
    ASSERT_EQ(view.ZoomStep(), 0);
    EXPECT_TRUE(form->StatusBar1->PanelText(2).startsWith(QStringLiteral("Powiększenie: 100%")))
        << str(form->StatusBar1->PanelText(2));

    struct Case {
        std::string_view name;
        std::function<void()> act;
        int wantStep;
        QString wantText;
    };
    const QPoint pointer(200, 100);
    const Case kCases[] = {
        {"Ctrl and the wheel up, one notch", [&] { wheel(&view, pointer, 1, Qt::ControlModifier); }, 1,
         QStringLiteral("Powiększenie: 200%")},
        {"Ctrl and the wheel up, two notches", [&] { wheel(&view, pointer, 2, Qt::ControlModifier); }, 3,
         QStringLiteral("Powiększenie: 800%")},
        {"the key +", [&] { QTest::keyClick(&view, Qt::Key_Plus); }, 4, QStringLiteral("Powiększenie: 1600%")},
        {"no step beyond 16 times", [&] { QTest::keyClick(&view, Qt::Key_Plus); }, 4, QStringLiteral("Powiększenie: 1600%")},
        {"the key 0", [&] { QTest::keyClick(&view, Qt::Key_0); }, 0, QStringLiteral("Powiększenie: 100%")},
        {"the key -, then the wheel down", [&] {
             QTest::keyClick(&view, Qt::Key_Minus);
             wheel(&view, pointer, -3, Qt::ControlModifier);
         }, -4, QStringLiteral("Powiększenie: 6,25%")},
        {"no step below a sixteenth", [&] { wheel(&view, pointer, -1, Qt::ControlModifier); }, -4,
         QStringLiteral("Powiększenie: 6,25%")},
    };
    view.setFocus();
    for (const Case& c : kCases) {
        const QPointF before = view.toPicture(QPointF(pointer));
        c.act();
        ASSERT_EQ(view.ZoomStep(), c.wantStep) << c.name;
        EXPECT_TRUE(form->StatusBar1->PanelText(2).startsWith(c.wantText))
            << c.name << ": have \"" << str(form->StatusBar1->PanelText(2)) << "\"";
        if (c.wantStep > 0 && c.name.find("wheel") != std::string_view::npos) {
            // The point under the pointer stays there, as far as the picture's edge allows.
            const QPointF after = view.toPicture(QPointF(pointer));
            EXPECT_LT(std::abs(after.x() - before.x()) + std::abs(after.y() - before.y()), 1.0)
                << c.name << ": the picture point under the pointer moved";
        }
    }

    // At 4 times each picture pixel is a sharp 4 x 4 square of its own colour.
    QTest::keyClick(&view, Qt::Key_0);
    view.SetZoomStep(2, QPointF(0, 0));
    const QImage shot = view.grab().toImage();
    const QPoint origin = view.Offset();
    for (const QPoint p : {QPoint(0, 0), QPoint(3, 3), QPoint(4, 0), QPoint(37, 21), QPoint(38, 22), QPoint(250, 150)}) {
        const QPoint source = origin + QPoint(p.x() / 4, p.y() / 4);
        EXPECT_EQ(shot.pixel(p) & 0xffffff, pictureColour(picture, source.x(), source.y()) & 0xffffff)
            << "view pixel " << p.x() << "," << p.y();
    }
    // Shrunk to a quarter, each view pixel shows the pixel nearest the middle of its block.
    view.SetZoomStep(-2, QPointF(0, 0));
    const QImage small = view.grab().toImage();
    const QPoint corner = view.Offset();
    EXPECT_EQ(small.pixel(10, 20) & 0xffffff, pictureColour(picture, corner.x() + 42, corner.y() + 82) & 0xffffff);

    // The chosen zoom stays across a turn; a newly chosen file is shown at its own size again.
    view.SetZoomStep(1, QPointF(0, 0));
    form->alfaEd->setText(QStringLiteral("90"));
    QTest::mouseClick(form->ObróćBtn, Qt::LeftButton);
    ASSERT_EQ(form->dest->Width(), 1500);
    EXPECT_EQ(view.ZoomStep(), 1) << "a turn must keep the zoom";
    const QString other = writeFile(QStringLiteral("inny.png"), images::encodePng(numbered(50, 40)));
    form->fn->SetText(other);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.Picture().Width() == 50; }, kWaitMs));
    EXPECT_EQ(view.ZoomStep(), 0) << "a new file is shown at its own size";
    EXPECT_EQ(view.Offset(), QPoint(0, 0)) << "from its top-left corner";
}

// A line drawn on a result already turned measures what is left; the field gets it with the
// turn the result has, and "Obróć", which starts from the file, then levels the line.
TEST_F(WindowWorkTest, LineDrawnOnATurnedResultGivesTheWholeTurnFromTheFile)
{
    // A grid line falling 4.3 degrees to the right: the file needs -4.3.
    Canvas canvas(1000, 560);
    const double fall = std::tan(4.3 * kDegree) * 900;
    canvas.line(50, 230, 950, 230 + fall, 3, kBlack);
    const QString file = writeFile(QStringLiteral("siatka.png"), images::encodePng(toBitmap(canvas, Depth::Colour)));
    auto form = open({file});
    form->alfaEd->setText(QStringLiteral("-2"));
    QTest::mouseClick(form->ObróćBtn, Qt::LeftButton);
    ASSERT_FALSE(form->dest->Empty());
    EXPECT_DOUBLE_EQ(form->rys->ShownTurn(), -2);

    // The result on show, at its own size from its top-left corner: the line is found in it and
    // traced from end to end with the magnifier on the end being placed.
    const TBitmap& result = *form->dest;
    const QPointF a = darkCentre(result, QRect(170, 0, 20, result.Height()));
    const QPointF b = darkCentre(result, QRect(850, 0, 20, result.Height()));
    ASSERT_GE(a.x(), 0);
    ASSERT_GE(b.x(), 0);
    QTest::mousePress(form->rys, Qt::LeftButton, Qt::ShiftModifier, a.toPoint());
    QTest::mouseMove(form->rys, b.toPoint());
    EXPECT_TRUE(form->rys->Magnifier()->isVisible()) << "the magnifier shows while the line is drawn";
    EXPECT_EQ(form->rys->Magnifier()->Point(), QPointF(b.toPoint()));
    QTest::mouseRelease(form->rys, Qt::LeftButton, Qt::ShiftModifier, b.toPoint());
    EXPECT_FALSE(form->rys->Magnifier()->isVisible()) << "the magnifier goes with the line";

    EXPECT_NEAR(static_cast<double>(form->alfaEd->value()), -4.3, 0.05) << "have " << str(form->alfaEd->text());
    EXPECT_TRUE(form->StatusBar1->PanelText(2).contains(
        QStringLiteral("Zmierzono na wyniku obrotu o −2,00°: razem ") + QChar(0x2212) + QStringLiteral("4,")))
        << str(form->StatusBar1->PanelText(2));

    QTest::mouseClick(form->ObróćBtn, Qt::LeftButton);
    const TBitmap& levelled = *form->dest;
    const int middle = levelled.Width() / 2;
    const QPointF left = darkCentre(levelled, QRect(middle - 400, 60, 40, levelled.Height() - 120));
    const QPointF right = darkCentre(levelled, QRect(middle + 360, 60, 40, levelled.Height() - 120));
    ASSERT_GE(left.x(), 0);
    ASSERT_GE(right.x(), 0);
    const double off = std::atan2(right.y() - left.y(), right.x() - left.x()) / kDegree;
    EXPECT_LT(std::abs(off), 0.1) << "after the turn the grid line is still " << off << " degrees off";
}

TEST_F(WindowWorkTest, CtrlHeldPlacesTheEndOfALineByATenthOfThePointersMovement)
{
    auto form = open({});
    form->rys->ShowBitmap(numbered(800, 600));
    QTest::mousePress(form->rys, Qt::LeftButton, Qt::ShiftModifier, {100, 100});
    QTest::mouseMove(form->rys, {500, 100});
    // Ctrl is pressed with the pointer where the end is; from there the pointer counts a tenth.
    QMouseEvent fine(QEvent::MouseMove, QPointF(500, 100), form->rys->mapToGlobal(QPointF(500, 100)), Qt::NoButton,
                     Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier);
    QApplication::sendEvent(form->rys, &fine);
    QMouseEvent finer(QEvent::MouseMove, QPointF(500, 110), form->rys->mapToGlobal(QPointF(500, 110)), Qt::NoButton,
                      Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier);
    QApplication::sendEvent(form->rys, &finer);
    const QPointF end = form->rys->Magnifier()->Point();
    EXPECT_NEAR(end.y(), 101.0, 1e-9) << "ten pointer pixels with Ctrl move the end one picture pixel";
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(500, 110), form->rys->mapToGlobal(QPointF(500, 110)),
                        Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier | Qt::ControlModifier);
    QApplication::sendEvent(form->rys, &release);
    EXPECT_NEAR(static_cast<double>(form->alfaEd->value()), toHundredths(-std::atan2(1.0, 400.0) / kDegree), 1e-9);
}

// Escape during a long turn, and "Przerwij" during a long save, stop the work promptly; the
// window is as it was and nothing is left on disk.
TEST_F(WindowWorkTest, StoppingALongTurnOrSaveLeavesTheWindowAsItWasAndNoFile)
{
    ProgressDisplay::setShowAfter(std::chrono::milliseconds(0));
    const QString file = writeFile(QStringLiteral("duza.bmp"), images::encodeBmp(noise(7000, 5000)));
    auto form = open({file});
    const QString panel0 = form->StatusBar1->PanelText(0);

    // Stops the work once the bar shows `doing`, by `stop`; the time the window took to return.
    const auto stopWhenShown = [&](const QString& doing, std::function<void()> stop, const std::function<void()>& command) {
        QElapsedTimer sinceStop;
        bool stopped = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!stopped && form->StatusBar1->ProgressBar()->isVisible() &&
                form->StatusBar1->ProgressBar()->text().startsWith(doing)) {
                EXPECT_FALSE(form->ObróćBtn->isEnabled()) << "commands are off while one runs";
                EXPECT_FALSE(form->SaveBtn->isEnabled());
                stopped = true;
                sinceStop.start();
                stop();
            }
        });
        poll.start(5);
        command();
        poll.stop();
        EXPECT_TRUE(stopped) << str(doing) << ": the work ended before it could be stopped";
        return stopped ? sinceStop.elapsed() : qint64{0};
    };

    form->alfaEd->setText(QStringLiteral("30"));
    const qint64 turnStop = stopWhenShown(QStringLiteral("Obracanie"), [&] { QTest::keyClick(form.get(), Qt::Key_Escape); },
                                          [&] { QTest::mouseClick(form->ObróćBtn, Qt::LeftButton); });
    EXPECT_LT(turnStop, kStopWithinMs) << "the turn must stop promptly";
    EXPECT_TRUE(form->dest->Empty()) << "no result of a stopped turn";
    EXPECT_EQ(form->rys->Picture().Width(), 7000) << "the preview still shows the file";
    EXPECT_EQ(form->StatusBar1->PanelText(0), panel0);
    EXPECT_TRUE(form->StatusBar1->PanelText(1).isEmpty());
    EXPECT_TRUE(form->ObróćBtn->isEnabled() && form->SaveBtn->isEnabled()) << "the commands are back";
    EXPECT_FALSE(form->StatusBar1->ProgressBar()->isVisible());

    // A whole turn, then a save stopped by the button: neither the file nor a temporary file.
    form->alfaEd->setText(QStringLiteral("90"));
    QTest::mouseClick(form->ObróćBtn, Qt::LeftButton);
    ASSERT_EQ(form->dest->Width(), 5000);
    const QStringList before = files();
    ChosenName target(m_folder.filePath(QStringLiteral("wynik.png")));
    form->SetSaveDialogProvider(&target);
    const qint64 saveStop = stopWhenShown(QStringLiteral("Zapisywanie"), [&] { form->StatusBar1->StopButton()->click(); },
                                          [&] { QTest::mouseClick(form->SaveBtn, Qt::LeftButton); });
    form->SetSaveDialogProvider(nullptr);
    EXPECT_LT(saveStop, kStopWithinMs) << "the save must stop promptly";
    EXPECT_EQ(files(), before) << "a stopped save leaves no file behind";
    EXPECT_EQ(form->dest->Width(), 5000) << "the result stays";
    EXPECT_TRUE(form->StatusBar1->PanelText(2).contains(QStringLiteral("Przerwano zapisywanie")))
        << str(form->StatusBar1->PanelText(2));
}

// Qt's own dialogs speak Polish, and neither they nor the window leave a file in the user's
// configuration folder (the test runs with HOME and XDG_CONFIG_HOME in scratch folders).
TEST_F(WindowWorkTest, FileDialogsArePolishAndNoConfigurationIsWritten)
{
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !config.startsWith(qEnvironmentVariable("HOME"))) {
        GTEST_SKIP() << "runs with HOME and XDG_CONFIG_HOME in scratch folders (WindowWorkTest.NoConfigurationInTheUsersFolders)";
    }
    QDir(config).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(config));

    QStringList seenTexts;
    ModalWatcher watcher([&](QWidget* box) {
        if (auto* dialog = qobject_cast<QFileDialog*>(box)) {
            for (const QLabel* label : dialog->findChildren<QLabel*>()) {
                seenTexts.append(label->text());
            }
            for (const QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
                seenTexts.append(button->text());
            }
            seenTexts.append(dialog->windowTitle());
            dialog->reject();
        } else {
            ModalWatcher::answerByDefault(box);
        }
    });
    const QString file = writeFile(QStringLiteral("mapa.png"), images::encodePng(numbered(40, 30)));
    auto form = open({file});
    form->alfaEd->setText(QStringLiteral("10"));
    QTest::mouseClick(form->ObróćBtn, Qt::LeftButton);
    form->fn->findChild<QAbstractButton*>()->click();
    QTest::mouseClick(form->SaveBtn, Qt::LeftButton);
    form->close();
    form.reset();

    ASSERT_GE(watcher.seen().size(), 2u) << "both file dialogs must have opened";
    for (const QString& english : {QStringLiteral("Look in:"), QStringLiteral("File name:"), QStringLiteral("Files of type:"),
                                   QStringLiteral("&Open"), QStringLiteral("&Save"), QStringLiteral("Cancel"),
                                   QStringLiteral("Open"), QStringLiteral("Save As")}) {
        EXPECT_FALSE(seenTexts.contains(english)) << "English in a file dialog: " << str(english);
    }
    EXPECT_TRUE(seenTexts.contains(QStringLiteral("Anuluj"))) << str(seenTexts.join(QLatin1Char('|')));
    QStringList left;
    QDirIterator it(config, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        left.append(it.next());
    }
    EXPECT_TRUE(left.isEmpty()) << "left in the configuration folder: " << str(left.join(QLatin1Char(' ')));
}

} // namespace
} // namespace veltrask::app
