// SPDX-License-Identifier: MIT
// The point mode, offscreen with the Polish stock texts: points clicked at 4x on a turned sheet whose place is known,
// their list, the world file written beside it, the north-up turn, moving and deleting points, and refusals.
#include "app/control_points_panel.h"
#include "app/image_view.h"
#include "app/point_entry_dialog.h"
#include "app/magnifier.h"
#include "app/point_markers.h"
#include "app/status_bar.h"
#include "app/veltrask_u.h"

#include "images/codecs/png.h"
#include "images/map/map_file.h"
#include "numeric/qt/Floatedit.h"
#include "platform/core/format_settings.h"
#include "platform/qt/save_dialog.h"
#include "tests/app/window_hooks.h"
#include "tests/app/window_fixtures.h"
#include "tests/platform/qt/qt_test_support.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace veltrask::app {
namespace {

using images::Affine;
using images::TBitmap;
using veltrask::testing::ModalWatcher;

constexpr int kWaitMs = 60000;
constexpr double kPixelSize = 0.5;
// The sheet as it was scanned: a north-up map turned by this much, clockwise.
constexpr long double kScanTurnDegrees = 7.5L;

std::string str(const QString& text)
{
    return text.toStdString();
}

// A 24-bit picture with a grid, so that the screenshots show where the points lie.
TBitmap gridPicture(int width, int height)
{
    TBitmap bitmap = TBitmap::CreateDib(width, height, 24, {});
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const bool line = x % 50 == 0 || y % 50 == 0;
            row[3 * x] = static_cast<std::uint8_t>(line ? 40 : 200 + x % 50);
            row[3 * x + 1] = static_cast<std::uint8_t>(line ? 40 : 210 + y % 40);
            row[3 * x + 2] = line ? 120 : 230;
        }
    }
    return bitmap;
}

// Where `affine` puts GDAL's picture position (pixel (0, 0) covering 0..1).
QPointF mapOf(const Affine& affine, QPointF at)
{
    const double column = at.x() - 0.5;
    const double row = at.y() - 0.5;
    return {affine.a * column + affine.b * row + affine.c, affine.d * column + affine.e * row + affine.f};
}

std::optional<Affine> worldFileAt(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    std::string problem;
    return images::parseWorldFile(file.readAll().toStdString(), problem);
}

// A coordinate as the user types it, with the decimal comma.
QString typed(double value)
{
    return QString::number(value, 'f', 4).replace(QLatin1Char('.'), QLatin1Char(','));
}

using veltrask::testing::ChosenName;

class ControlPointsWindowTest : public ::testing::Test {
protected:
    struct Entry {
        QString x;
        QString y;
        QString system;
    };

    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_hooks.emplace(m_folder.filePath(QStringLiteral("raporty")));
        m_separator = platform::UserDecimalSeparator();
        platform::setUserDecimalSeparator(u',');
        // The scan: a north-up sheet with its world file, turned by the core; the turned
        // position is the truth the points must find, and the scan is written without it.
        TBitmap sheet = gridPicture(400, 300);
        images::MapPosition northUp;
        northUp.affine = Affine{.a = kPixelSize, .b = 0, .c = 500000.25, .d = 0, .e = -kPixelSize, .f = 300000.25};
        images::TurnedMap turned = images::turnMap(sheet, northUp, kScanTurnDegrees);
        ASSERT_TRUE(turned.position.affine);
        m_truth = *turned.position.affine;
        m_scan = veltrask::testing::writeBytes(m_folder.filePath(QStringLiteral("skan.png")), images::encodePng(turned.bitmap));
    }

    void TearDown() override
    {
        EXPECT_TRUE(m_hooks->exitCodes().empty()) << "no box may end the program";
        platform::setUserDecimalSeparator(m_separator);
        m_hooks.reset();
    }

    std::unique_ptr<TForm1> open()
    {
        auto form = veltrask::testing::showWindow(QStringList{m_scan}, kWaitMs);
        EXPECT_TRUE(form->rys->actions().contains(form->PunktyKontrolneItem))
            << "the entry must be in the preview's menu";
        EXPECT_EQ(form->PunktyKontrolneItem->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_G));
        form->PunktyKontrolneItem->trigger();
        EXPECT_TRUE(form->PunktyRys->Active());
        // At 4x a click lands within an eighth of a picture pixel of what it aims at.
        form->rys->SetZoomStep(2, QPointF(0, 0));
        return form;
    }

    // Answers the point dialogs with the entries queued, in turn; any other box, or a dialog
    // asked again once the queue is empty, gets its default answer.
    ModalWatcher watcher()
    {
        return ModalWatcher([this](QWidget* box) {
            auto* dialog = dynamic_cast<TPointEntryDialog*>(box);
            if (dialog == nullptr || m_entries.empty()) {
                ModalWatcher::answerByDefault(box);
                return;
            }
            const Entry entry = m_entries.front();
            m_entries.pop_front();
            dialog->XEd->setText(entry.x);
            dialog->YEd->setText(entry.y);
            if (dialog->UkładEd != nullptr) {
                dialog->UkładEd->setText(entry.system);
            }
            dialog->accept();
        });
    }

    // Clicks the picture position `at` and types the map position `map` for it.
    void place(TForm1& form, QPointF at, QPointF map, const QString& system = QStringLiteral("2180"))
    {
        m_entries.push_back({typed(map.x()), typed(map.y()), system});
        form.rys->CentreOn(at);
        const QPointF view = form.rys->toView(at);
        QTest::mouseClick(form.rys, Qt::LeftButton, Qt::NoModifier,
                          QPoint(static_cast<int>(std::floor(view.x())), static_cast<int>(std::floor(view.y()))));
    }

    void place(TForm1& form, QPointF at) { place(form, at, mapOf(m_truth, at)); }

    QString cellText(TForm1& form, int row, int column) const
    {
        const QTableWidgetItem* item = form.PunktyPanel->PunktyTabela->item(row, column);
        return item != nullptr ? item->text() : QString();
    }

    static double number(const QString& text)
    {
        QString plain = text;
        return plain.replace(QLatin1Char(','), QLatin1Char('.')).replace(QChar(0x2212), QLatin1Char('-')).toDouble();
    }

    QTemporaryDir m_folder;
    std::optional<veltrask::testing::WindowHooks> m_hooks;
    char16_t m_separator = u'.';
    Affine m_truth;
    QString m_scan;
    std::deque<Entry> m_entries;
};

// Spread over the turned sheet, away from its empty corners.
const QPointF kSpots[] = {{90.3, 80.7}, {380.2, 70.4}, {360.6, 300.1}, {110.9, 290.5}, {230.4, 180.8}};
constexpr int kOdchyłka = 5;
constexpr int kBezPunktu = 6;

TEST_F(ControlPointsWindowTest, ClickedPointsPlaceTheScanAndTurnItExactlyNorthUp)
{
    auto form = open();
    const ModalWatcher boxes = watcher();
    TControlPointsPanel& panel = *form->PunktyPanel;

    place(*form, kSpots[0]);
    place(*form, kSpots[1]);
    ASSERT_EQ(form->Points().size(), 2u);
    EXPECT_TRUE(panel.OpisLbl->text().contains(QStringLiteral("brak kontroli"))) << str(panel.OpisLbl->text());
    for (std::size_t i = 2; i < std::size(kSpots); ++i) {
        place(*form, kSpots[i]);
    }
    ASSERT_EQ(panel.PunktyTabela->rowCount(), 5);
    EXPECT_TRUE(panel.OpisLbl->text().contains(QStringLiteral("Błąd średni"))) << str(panel.OpisLbl->text());
    EXPECT_TRUE(panel.OpisLbl->text().contains(QStringLiteral("Oczekiwany błąd na arkuszu")))
        << str(panel.OpisLbl->text());
    for (int row = 0; row < 5; ++row) {
        const QPointF clicked(form->Points()[static_cast<std::size_t>(row)].column,
                              form->Points()[static_cast<std::size_t>(row)].row);
        const QPointF off = clicked - kSpots[row];
        EXPECT_LE(std::max(std::abs(off.x()), std::abs(off.y())), 0.125 + 1e-9) << "point " << row + 1 << " landed off";
        EXPECT_LT(number(cellText(*form, row, kOdchyłka)), 0.3)
            << "point " << row + 1 << ": have " << str(cellText(*form, row, kOdchyłka));
    }

    // Choosing a row brings its point to the middle of the preview.
    panel.PunktyTabela->selectRow(4);
    const QPointF shown = form->rys->toView(kSpots[4]);
    EXPECT_LT(std::abs(shown.x() - form->rys->width() / 2.0) + std::abs(shown.y() - form->rys->height() / 2.0), 2.0);

    // A sixth point with its X mistyped by 60 m stands out; Delete on the list takes it away.
    place(*form, {200.5, 100.5}, mapOf(m_truth, {200.5, 100.5}) + QPointF(60, 0));
    ASSERT_EQ(panel.PunktyTabela->rowCount(), 6);
    EXPECT_TRUE(cellText(*form, 5, 0).contains(QLatin1Char('!'))) << str(cellText(*form, 5, 0));
    EXPECT_TRUE(panel.OpisLbl->text().contains(QStringLiteral("Punkt 6 odstaje"))) << str(panel.OpisLbl->text());
    EXPECT_GT(number(cellText(*form, 5, kBezPunktu)), 50);
    panel.PunktyTabela->selectRow(5);
    QTest::keyClick(panel.PunktyTabela, Qt::Key_Delete);
    ASSERT_EQ(panel.PunktyTabela->rowCount(), 5);

    // Dragging point 1 ten pixels off spoils its residual; dragging it back mends it.
    struct Drag {
        std::string_view name;
        QPointF by;
        bool wantLarge;
    };
    const Drag kDrags[] = {{"ten pixels to the right", {10, 0}, true}, {"back again", {-10, 0}, false}};
    for (const Drag& drag : kDrags) {
        const images::ControlPoint before = form->Points()[0];
        form->rys->CentreOn({before.column, before.row});
        const QPointF from = form->rys->toView({before.column, before.row});
        const QPointF to = from + drag.by * 4;
        QTest::mousePress(form->rys, Qt::LeftButton, Qt::NoModifier, from.toPoint());
        QTest::mouseMove(form->rys, ((from + to) / 2).toPoint());
        EXPECT_TRUE(form->rys->Magnifier()->isVisible()) << drag.name << ": the magnifier shows while a point moves";
        QTest::mouseMove(form->rys, to.toPoint());
        QTest::mouseRelease(form->rys, Qt::LeftButton, Qt::NoModifier, to.toPoint());
        EXPECT_NEAR(form->Points()[0].column, before.column + drag.by.x(), 0.01) << drag.name;
        EXPECT_EQ(number(cellText(*form, 0, kOdchyłka)) > 2, drag.wantLarge)
            << drag.name << ": have " << str(cellText(*form, 0, kOdchyłka));
    }

    // "Zapisz położenie" writes the world file and the system beside the scan.
    panel.ZapiszPołożenieBtn->click();
    const std::optional<Affine> placed = worldFileAt(m_folder.filePath(QStringLiteral("skan.pgw")));
    ASSERT_TRUE(placed) << "no world file beside the scan";
    EXPECT_TRUE(QFile::exists(m_folder.filePath(QStringLiteral("skan.prj"))));
    EXPECT_TRUE(form->StatusBar1->PanelText(2).contains(QStringLiteral("Zapisano położenie: skan.pgw")))
        << str(form->StatusBar1->PanelText(2));
    const double width = form->rys->Picture().Width();
    const double height = form->rys->Picture().Height();
    for (const QPointF corner : {QPointF(0, 0), QPointF(width, 0), QPointF(0, height), QPointF(width, height)}) {
        const QPointF delta = mapOf(*placed, corner) - mapOf(m_truth, corner);
        EXPECT_LT(std::hypot(delta.x(), delta.y()), kPixelSize) << "corner " << corner.x() << "," << corner.y();
    }

    // "Obróć na północ", "Obróć", "Zapisz": the result's position is exactly north-up.
    panel.ObróćNaPółnocBtn->click();
    EXPECT_NEAR(static_cast<double>(form->alfaEd->value()), -static_cast<double>(kScanTurnDegrees), 0.05)
        << str(form->alfaEd->text());
    form->ObróćBtn->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Busy() && !form->dest->Empty(); }, kWaitMs));
    ChosenName target(m_folder.filePath(QStringLiteral("polnoc.png")));
    form->SetSaveDialogProvider(&target);
    form->SaveBtn->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Busy(); }, kWaitMs));
    const std::optional<Affine> northUp = worldFileAt(m_folder.filePath(QStringLiteral("polnoc.pgw")));
    ASSERT_TRUE(northUp) << "no world file beside the result";
    EXPECT_EQ(northUp->b, 0);
    EXPECT_EQ(northUp->d, 0);
    EXPECT_EQ(northUp->a, -northUp->e);
    EXPECT_NEAR(northUp->a, kPixelSize, 1e-3);
    EXPECT_TRUE(QFile::exists(m_folder.filePath(QStringLiteral("polnoc.prj"))));
}

TEST_F(ControlPointsWindowTest, PointsThatPlaceNothingAreToldInPolishAndWriteNothing)
{
    struct Case {
        std::string_view name;
        std::vector<Entry> entries;
        QString wantText; // in a box, or else in the list's line
        std::size_t wantPoints;
    };
    const QPointF first = mapOf(m_truth, kSpots[0]);
    const Case kCases[] = {
        {"an EPSG code PROJ does not know",
         {{typed(first.x()), typed(first.y()), QStringLiteral("999999")}},
         QStringLiteral("Nie można użyć układu współrzędnych „EPSG:999999”"),
         0},
        {"a coordinate that is not a number",
         {{QStringLiteral("12a"), typed(first.y()), QStringLiteral("2180")}},
         QStringLiteral("Współrzędna „12a” nie jest liczbą."),
         0},
        {"two points typed with one map position",
         {{typed(first.x()), typed(first.y()), QStringLiteral("2180")}, {typed(first.x()), typed(first.y()), {}}},
         QStringLiteral("Punkty 1 i 2 mają te same współrzędne."),
         2},
    };
    for (const Case& c : kCases) {
        auto form = open();
        const ModalWatcher boxes = watcher();
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            m_entries.push_back(c.entries[i]);
            form->rys->CentreOn(kSpots[i]);
            const QPointF view = form->rys->toView(kSpots[i]);
            QTest::mouseClick(form->rys, Qt::LeftButton, Qt::NoModifier, view.toPoint());
        }
        m_entries.clear();
        EXPECT_EQ(form->Points().size(), c.wantPoints) << c.name;
        bool told = form->PunktyPanel->OpisLbl->text().contains(c.wantText);
        for (const veltrask::testing::SeenBox& box : boxes.seen()) {
            told = told || box.text.contains(c.wantText);
        }
        EXPECT_TRUE(told) << c.name << ": want \"" << str(c.wantText) << "\", the list says \""
                          << str(form->PunktyPanel->OpisLbl->text()) << "\"";
        EXPECT_FALSE(form->PunktyPanel->ZapiszPołożenieBtn->isEnabled()) << c.name;
        form->PunktyPanel->ZapiszPołożenieBtn->click();
        EXPECT_FALSE(QFile::exists(m_folder.filePath(QStringLiteral("skan.pgw")))) << c.name;
        EXPECT_FALSE(QFile::exists(m_folder.filePath(QStringLiteral("skan.prj")))) << c.name;
    }
}

} // namespace
} // namespace veltrask::app
