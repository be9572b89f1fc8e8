// SPDX-License-Identifier: MIT
// Straightening in the window, offscreen with the Polish stock texts: a line drawn with Shift over
// the preview and the search for the skew both fill "Kąt obrotu", and "Obróć" then straightens.
#include "app/image_view.h"
#include "app/progress_display.h"
#include "app/status_bar.h"
#include "app/veltrask_u.h"

#include "images/codecs/bmp.h"
#include "images/codecs/png.h"
#include "numeric/qt/Floatedit.h"
#include "platform/core/format_settings.h"
#include "platform/qt/application.h"
#include "platform/qt/cursor.h"
#include "platform/qt/error_report.h"
#include "tests/app/window_hooks.h"
#include "tests/app/window_fixtures.h"
#include "tests/images/skew_fixtures.h"
#include "tests/platform/qt/qt_test_support.h"

#include <QAction>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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

constexpr int kWaitMs = 20000;
constexpr double kDegree = std::numbers::pi / 180;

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

class SkewWindowTest : public ::testing::Test {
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
        m_hooks.reset();
    }

    QString writePng(const QString& name, const TBitmap& bitmap)
    {
        return veltrask::testing::writeBytes(m_folder.filePath(name), images::encodePng(bitmap));
    }

    static std::unique_ptr<TForm1> open(const QStringList& arguments)
    {
        return veltrask::testing::showWindow(arguments, kWaitMs);
    }

    static void shiftDrag(TForm1& form, QPointF from, QPointF to) { veltrask::testing::shiftDrag(form, from, to); }

    QString reportFile() const
    {
        QFile file(platform::reportFilePath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir m_folder;
    std::optional<veltrask::testing::WindowHooks> m_hooks;
    char16_t m_separator = u'.';
};

TEST_F(SkewWindowTest, ShiftDragMeasuresAgainstTheNearerAxisInPicturePixelsAndPlainDragStillPans)
{
    auto form = open({});
    form->rys->ShowBitmap(toBitmap(Canvas(3000, 2000), Depth::Colour));

    struct Case {
        std::string_view name;
        QPoint from, to;
        QString want;
    };
    const Case kCases[] = {
        // Straightening a line that runs down to the right is an anticlockwise turn: negative.
        {"across, down to the right", {100, 100}, {600, 126}, QStringLiteral("-2,98")},
        {"across, the same line drawn right to left", {600, 126}, {100, 100}, QStringLiteral("-2,98")},
        {"across, up to the right", {100, 300}, {500, 280}, QStringLiteral("2,86")},
        // A line whose foot leans to the right needs a clockwise turn: positive.
        {"down, foot to the right", {200, 100}, {230, 500}, QStringLiteral("4,29")},
        {"down, the same line drawn upwards", {230, 500}, {200, 100}, QStringLiteral("4,29")},
        {"down, foot to the left", {230, 100}, {200, 500}, QStringLiteral("-4,29")},
        {"a tie counts as across", {100, 100}, {200, 200}, QStringLiteral("-45")},
        {"exactly level", {100, 100}, {700, 100}, QStringLiteral("0")},
    };
    for (const Case& c : kCases) {
        form->alfaEd->setText(QStringLiteral("7"));
        shiftDrag(*form, c.from, c.to);
        ASSERT_EQ(form->alfaEd->text(), c.want) << c.name << ": have \"" << str(form->alfaEd->text()) << "\"";
        EXPECT_EQ(form->rys->Offset(), QPoint(0, 0)) << c.name << ": a Shift-drag must not move the picture";
        EXPECT_FALSE(form->rys->testAttribute(Qt::WA_SetCursor)) << c.name << ": have a cursor after the drag";
    }

    form->alfaEd->setText(QStringLiteral("7"));
    shiftDrag(*form, {300, 300}, {300, 300});
    EXPECT_EQ(form->alfaEd->text(), QStringLiteral("7")) << "a Shift-click draws no line and leaves the field";

    // While the line is drawn it shows over the picture, with the turn it gives.
    QTest::mousePress(form->rys, Qt::LeftButton, Qt::ShiftModifier, {100, 400});
    QTest::mouseMove(form->rys, {500, 420});
    const QImage drawing = form->rys->grab().toImage();
    const QRgb onLine = drawing.pixel(300, 410);
    EXPECT_GT(qRed(onLine), 150) << "the line must show in red while drawn";
    EXPECT_LT(qGreen(onLine), 100) << "the line must show in red while drawn";
    QTest::mouseRelease(form->rys, Qt::LeftButton, Qt::ShiftModifier, {500, 420});
    EXPECT_EQ(form->rys->grab().toImage().pixel(300, 410), qRgb(255, 255, 255)) << "the line goes on release";

    // The plain drag still moves the picture and leaves the field alone.
    QTest::mousePress(form->rys, Qt::LeftButton, Qt::NoModifier, {600, 400});
    QTest::mouseMove(form->rys, {450, 300});
    QTest::mouseMove(form->rys, {300, 200});
    QTest::mouseRelease(form->rys, Qt::LeftButton, Qt::NoModifier, {300, 200});
    EXPECT_EQ(form->rys->Offset(), QPoint(300, 200));
    EXPECT_EQ(form->alfaEd->text(), QStringLiteral("-2,86"));

    // Scrolled and in the overview alike, the line is measured in the picture's own pixels. The
    // overview shows 3000 x 2000 in 998 x 665: the two axes' scales differ by rounding.
    shiftDrag(*form, {100, 100}, {600, 126});
    EXPECT_EQ(form->alfaEd->text(), QStringLiteral("-2,98")) << "scrolled";
    QTest::mouseDClick(form->rys, Qt::LeftButton, Qt::NoModifier, {100, 100});
    ASSERT_TRUE(form->rys->Overview());
    shiftDrag(*form, {100, 100}, {400, 160});
    const double want = -std::atan2(60.0 * 2000 / 665, 300.0 * 3000 / 998) / kDegree;
    EXPECT_NEAR(static_cast<double>(form->alfaEd->value()), want, 0.005) << "in the overview: have " << str(form->alfaEd->text());
    EXPECT_TRUE(form->rys->Overview()) << "a Shift-drag must not leave the overview";
}

// The sign is checked against the turn itself: "Obróć" by the angle a drawn line gave makes the
// line level (or upright) in the result.
TEST_F(SkewWindowTest, TurningByTheDrawnLinesAngleStraightensIt)
{
    struct Case {
        std::string_view name;
        QPointF from, to;  // the line's ends in the picture, also where it is traced
        QString want;
        bool across;
    };
    // Ends on whole pixels, as a pointer gives them: 42 down over 600 across is 4.00 degrees,
    // 44 across over 500 down 5.03 degrees.
    const Case kCases[] = {
        {"across, 4 degrees down to the right", {100, 150}, {700, 192}, QStringLiteral("-4"), true},
        {"down, foot 5 degrees to the right", {300, 50}, {344, 550}, QStringLiteral("5,03"), false},
        {"down, foot 5 degrees to the left", {500, 50}, {456, 550}, QStringLiteral("-5,03"), false},
    };
    ModalWatcher watcher;
    for (const Case& c : kCases) {
        Canvas canvas(800, 600);
        canvas.line(c.from.x(), c.from.y(), c.to.x(), c.to.y(), 3, kBlack);
        const QString file = writePng(QString::fromUtf8(c.name.data(), static_cast<qsizetype>(c.name.size())) +
                                          QStringLiteral(".png"),
                                      toBitmap(canvas, Depth::Colour));
        auto form = open({file});
        // The preview shows the picture at its own size from its top-left corner; the view's
        // point and the picture's pixel centre are half a pixel apart, the same at both ends.
        shiftDrag(*form, c.from, c.to);
        ASSERT_EQ(form->alfaEd->text(), c.want) << c.name << ": have \"" << str(form->alfaEd->text()) << "\"";

        QTest::mouseClick(form->ObróćBtn, Qt::LeftButton);
        const TBitmap& turned = *form->dest;
        ASSERT_FALSE(turned.Empty()) << c.name;
        // The line's two halves, away from the fill in the result's corners.
        const QPoint middle(turned.Width() / 2, turned.Height() / 2);
        const QRect first = c.across ? QRect(middle.x() - 260, 70, 120, turned.Height() - 140)
                                     : QRect(70, middle.y() - 230, turned.Width() - 140, 120);
        const QRect second = c.across ? first.translated(400, 0) : first.translated(0, 340);
        const QPointF a = darkCentre(turned, first);
        const QPointF b = darkCentre(turned, second);
        ASSERT_GE(a.x(), 0) << c.name << ": no line in the first half";
        ASSERT_GE(b.x(), 0) << c.name << ": no line in the second half";
        const double off = (c.across ? std::atan2(b.y() - a.y(), b.x() - a.x()) : std::atan2(b.x() - a.x(), b.y() - a.y())) / kDegree;
        EXPECT_LT(std::abs(off), 0.1) << c.name << ": after the turn the line is still " << off << " degrees off";
    }
    EXPECT_TRUE(watcher.seen().empty()) << "no box may open";
}

TEST_F(SkewWindowTest, DetectingFillsTheAngleFromTheFilesPictureByTheMenuAndCtrlK)
{
    ModalWatcher watcher;
    const Canvas sheet = mapSheet(1000, 760, 7);
    const QString file = writePng(QStringLiteral("mapa.png"), toBitmap(turnBicubic(sheet, 3.5, 1000, 760), Depth::Colour));
    auto form = open({file});

    ASSERT_EQ(form->rys->contextMenuPolicy(), Qt::ActionsContextMenu);
    ASSERT_TRUE(form->rys->actions().contains(form->WykryjKątItem)) << "the entry must be in the preview's menu";
    EXPECT_EQ(form->WykryjKątItem->text(), QStringLiteral("Wykryj kąt pochylenia"));
    EXPECT_EQ(form->WykryjKątItem->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_K));

    form->WykryjKątItem->trigger();
    const QString found = form->alfaEd->text();
    EXPECT_NEAR(static_cast<double>(form->alfaEd->value()), -3.5, 0.1) << "have \"" << str(found) << "\"";
    EXPECT_FALSE(found.contains(QLatin1Char('.'))) << "the user's separator is a comma";
    EXPECT_LE(found.size() - found.indexOf(QLatin1Char(',')), 3) << "at most hundredths: \"" << str(found) << "\"";

    // "Obróć" turns by it as by a typed angle; the search then still looks at the file, not at
    // the straightened result on show, so it gives the same answer again.
    QTest::mouseClick(form->ObróćBtn, Qt::LeftButton);
    ASSERT_FALSE(form->dest->Empty());
    form->alfaEd->setText(QStringLiteral("0"));
    form->rys->setFocus();
    QTest::keyClick(form->rys, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(form->alfaEd->text(), found) << "Ctrl+K";
    EXPECT_FALSE(form->StatusBar1->ProgressBar()->isVisible()) << "the bar must go when done";
    EXPECT_TRUE(watcher.seen().empty()) << "no box may open";
}

TEST_F(SkewWindowTest, PictureWithoutSkewGetsThePolishBoxAndAnUnreadableFileTheReport)
{
    ModalWatcher watcher;
    const QString file = writePng(QStringLiteral("pusta.png"), toBitmap(blankPage(900, 700, 3), Depth::Grey));
    auto form = open({file});
    form->alfaEd->setText(QStringLiteral("1,5"));
    form->WykryjKątItem->trigger();
    ASSERT_EQ(watcher.seen().size(), 1u);
    EXPECT_EQ(watcher.seen().back().text, QStringLiteral("Nie znaleziono kąta pochylenia."));
    EXPECT_EQ(form->alfaEd->text(), QStringLiteral("1,5")) << "the field keeps what it had";

    // The file gone since it was shown: the error goes to the report like any handler's.
    ASSERT_TRUE(QFile::remove(file));
    form->WykryjKątItem->trigger();
    ASSERT_EQ(watcher.seen().size(), 2u);
    EXPECT_EQ(watcher.seen().back().objectName, QString::fromUtf8(platform::kErrorBoxName));
    EXPECT_TRUE(reportFile().contains(QStringLiteral("Procedura: WykryjKątItemClick")));
    EXPECT_EQ(form->alfaEd->text(), QStringLiteral("1,5"));
}

// The search shows how far it has come in the bar and ends with the angle or the reason in
// the status panel; Escape stops it.
TEST_F(SkewWindowTest, TheSearchShowsItsProgressAndItsAnswerOrReasonAndCanBeStopped)
{
    ProgressDisplay::setShowAfter(std::chrono::milliseconds(0));
    ModalWatcher watcher;
    const QString map = writePng(QStringLiteral("mapa.png"), toBitmap(turnBicubic(mapSheet(1600, 1200, 9), 2.5, 1600, 1200), Depth::Grey));
    const QString blank = writePng(QStringLiteral("pusta.png"), toBitmap(blankPage(900, 700, 3), Depth::Grey));
    auto form = open({map});
    const QProgressBar* bar = form->StatusBar1->ProgressBar();
    std::vector<int> shown;
    QObject::connect(bar, &QProgressBar::valueChanged, [&] {
        EXPECT_TRUE(bar->text().startsWith(QStringLiteral("Wykrywanie kąta…"))) << "have \"" << str(bar->text()) << "\"";
        shown.push_back(bar->value());
    });
    form->WykryjKątItem->trigger();
    ASSERT_FALSE(shown.empty()) << "the bar must show";
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_GE(shown.back(), 50) << "the bar must move during the search";
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(form->StatusBar1->PanelText(2).contains(QStringLiteral("Znaleziony kąt: −2,50°"))) << str(form->StatusBar1->PanelText(2));

    QObject::disconnect(bar, nullptr, nullptr, nullptr);
    auto declined = open({blank});
    declined->WykryjKątItem->trigger();
    EXPECT_TRUE(declined->StatusBar1->PanelText(2).contains(
        QStringLiteral("Nie znaleziono kąta w pliku pusta.png: obraz ma za mały kontrast.")))
        << str(declined->StatusBar1->PanelText(2));
    declined.reset();

    // Escape once the bar shows: the search of a large scan ends early and the field keeps its
    // text. Stripes of lines, drawn straight into the bitmap: a canvas this large is slow.
    TBitmap large = TBitmap::CreateDib(7000, 5000, 8);
    large.SetPalette(images::greyPalette());
    for (int y = 0; y < large.Height(); ++y) {
        std::fill_n(large.ScanLine(y), large.Width(), static_cast<std::uint8_t>(y % 40 < 4 ? 20 : 235));
    }
    form = open({veltrask::testing::writeBytes(m_folder.filePath(QStringLiteral("duza.bmp")), images::encodeBmp(large))});
    bar = form->StatusBar1->ProgressBar();
    form->alfaEd->setText(QStringLiteral("1,5"));
    bool stopped = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!stopped && bar->isVisible()) {
            stopped = true;
            QTest::keyClick(form.get(), Qt::Key_Escape);
        }
    });
    poll.start(1);
    form->WykryjKątItem->trigger();
    poll.stop();
    ASSERT_TRUE(stopped) << "the search ended before it could be stopped";
    EXPECT_EQ(form->alfaEd->text(), QStringLiteral("1,5"));
    EXPECT_TRUE(form->StatusBar1->PanelText(2).contains(QStringLiteral("Przerwano wykrywanie kąta."))) << str(form->StatusBar1->PanelText(2));
    ProgressDisplay::setShowAfter(std::chrono::milliseconds(500));
    // The boxes of the declined file only.
    EXPECT_EQ(watcher.seen().size(), 1u);
}

TEST_F(SkewWindowTest, DetectingIsOffUntilAFileShows)
{
    auto form = open({});
    EXPECT_FALSE(form->WykryjKątItem->isEnabled());
}

} // namespace
} // namespace veltrask::app
