// SPDX-License-Identifier: MIT
// End-to-end tests of the rotate and save commands on the real window, with the Polish stock texts in place.
#include "app/status_bar.h"
#include "app/image_view.h"
#include "app/progress_display.h"
#include "app/veltrask_u.h"
#include "localisation/localise.h"

#include "images/codecs/bmp.h"
#include "images/codecs/jpeg.h"
#include "images/codecs/png.h"
#include "images/codecs/tiff.h"
#include "images/picture.h"
#include "images/rotate/rotate.h"
#include "images/map/world_file.h"
#include "numeric/qt/Floatedit.h"
#include "platform/core/format_settings.h"
#include "platform/qt/application.h"
#include "platform/qt/cursor.h"
#include "platform/qt/error_report.h"
#include "platform/qt/save_dialog.h"
#include "tests/app/window_hooks.h"
#include "tests/gdal_probe.h"
#include "tests/platform/qt/qt_test_support.h"

#include <QAction>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrask::app {
namespace {

using images::TBitmap;
using platform::SaveDialogRequest;
using platform::SaveDialogResult;
using platform::TCursor;
using veltrask::testing::ModalWatcher;
using veltrask::testing::SeenBox;

// Four ticks of the window's timer. After a name changes, the tests wait this long so that the
// preview has reacted before they look.
constexpr int kSettleMs = 4 * kTimerIntervalMs;
// The upper bound, in milliseconds, on every wait for the window.
constexpr int kWaitMs = 10000;

// The folder of the shared test pictures, set by the build.
const QString kCorpus = QStringLiteral(VELTRASK_TEST_DATA_DIR);
const QString kSampleMap = QStringLiteral(VELTRASK_SOURCE_DIR "/samples/sample-map.png");

std::string str(const QString& text)
{
    return text.toStdString();
}

// Panel 1's text after a turn. For example, resultText(300, 400) gives "Rozmiar wynikowy= 300 x
// 400 pikseli.".
QString resultText(int width, int height)
{
    return QStringLiteral("Rozmiar wynikowy= %1 x %2 pikseli.").arg(width).arg(height);
}

// Used only in failure messages, to show what a bitmap was compared against.
QString sizeOf(const TBitmap& bitmap)
{
    return QStringLiteral("%1x%2 at %3 bits").arg(bitmap.Width()).arg(bitmap.Height()).arg(bitmap.BitsPerPixel());
}

// A 24-bit picture whose red never reaches 255 except in a 4 x 4 block at the top-left corner,
// so that the block shows where that corner went.
TBitmap cornerMarked(int width, int height)
{
    // The channel bytes are written as blue, green, red. Red elsewhere is (x + 3y) % 200, so it
    // never reaches 255 and only the 4 x 4 corner block matches isMarker. For example, x = 10, y =
    // 2 gives red 16.
    TBitmap bitmap = TBitmap::CreateDib(width, height, 24);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const bool corner = x < 4 && y < 4;
            row[3 * x] = static_cast<std::uint8_t>(corner ? 0 : x * 7 + y);
            row[3 * x + 1] = static_cast<std::uint8_t>(corner ? 0 : y * 5 + x);
            row[3 * x + 2] = static_cast<std::uint8_t>(corner ? 255 : (x + 3 * y) % 200);
        }
    }
    return bitmap;
}

// Precondition: (x, y) lies inside a 24-bit bitmap. True only for pure red, which cornerMarked
// writes nowhere but the corner block.
bool isMarker(const TBitmap& bitmap, int x, int y)
{
    const std::uint8_t* pixel = bitmap.ScanLine(y) + 3 * x;
    return pixel[0] == 0 && pixel[1] == 0 && pixel[2] == 255;
}

// Everything a result is made of: size, storage, palette, marks and every pixel byte.
bool sameBitmap(const TBitmap& have, const TBitmap& want)
{
    // The byte compare runs only after the strides and heights have proved equal, so both buffers
    // have the same length. A bitmap with no bytes is never passed to memcmp.
    return have.Width() == want.Width() && have.Height() == want.Height() &&
           have.BitsPerPixel() == want.BitsPerPixel() && have.Masks() == want.Masks() &&
           have.Palette() == want.Palette() && have.Transparent() == want.Transparent() &&
           have.AlphaPremultiplied() == want.AlphaPremultiplied() && have.StrideBytes() == want.StrideBytes() &&
           (have.ImageBytes() == 0 || std::memcmp(have.Bits(), want.Bits(), have.ImageBytes()) == 0);
}

// The same colours at every pixel, whatever the storage (a file read back against the result).
bool sameColours(const TBitmap& have, const TBitmap& want)
{
    // Both pictures are brought to 24-bit first, so paletted, 32-bit and 24-bit storage can be
    // compared. Only 3 * width bytes of each row are compared, so row padding is ignored.
    if (have.Width() != want.Width() || have.Height() != want.Height()) {
        return false;
    }
    const TBitmap a = images::toRgb24(have);
    const TBitmap b = images::toRgb24(want);
    for (int y = 0; y < a.Height(); ++y) {
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), 3 * static_cast<std::size_t>(a.Width())) != 0) {
            return false;
        }
    }
    return true;
}

// The rotate command's result worked out by the reference routine from the same picture.
TBitmap referenceTurn(const TBitmap& picture, long double angleDegrees)
{
    // The routine receives a copy, so nothing it does to its source reaches the caller's picture.
    // The centre uses integer halves, so 400 x 300 turns about (200, 150). The turned centre it
    // reports is not used.
    TBitmap source = picture;
    TBitmap result;
    images::TPoint rotatedCentre;
    images::rotateBitmapReference(source, result, {source.Width() / 2, source.Height() / 2},
                                  images::rotationRadiansFromDegrees(angleDegrees), rotatedCentre);
    return result;
}

// Decodes with the program's own loader, so the reference input matches what the window reads from
// files the test did not write itself.
TBitmap loadedBitmap(const QString& path)
{
    images::TPicture picture;
    picture.LoadFromFile(toPath(path));
    TBitmap bitmap;
    picture.AssignTo(bitmap);
    return bitmap;
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty. Tests therefore treat a missing target and an
    // empty one alike when comparing before and after.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::span<const std::uint8_t> asBytes(const QByteArray& bytes)
{
    // A view over the array's bytes, with no copy; it is valid only while `bytes` lives and stays
    // unchanged.
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

QStringList filesIn(const QString& folder)
{
    // Hidden files too: a temporary file left beside the target would start with a dot.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// The angle as the user types it, with the user's decimal separator.
QString angleText(std::u16string_view text)
{
    QString typed = QString::fromStdU16String(std::u16string(text));
    // Only '.' is replaced. With a comma separator, "12.345678" becomes "12,345678", so the field
    // reads it as the same number.
    typed.replace(QLatin1Char('.'), QChar(platform::UserDecimalSeparator()));
    return typed;
}

/// Answers the save command's dialog: remembers each request and gives `answer` (nothing:
/// Cancel).
class AnsweringSaveDialog : public platform::SaveDialogProvider {
public:
    // The parent is ignored. Each call records the request and answers `answer` unchanged, so the
    // answer stays the same for every later call.
    std::optional<SaveDialogResult> run(const SaveDialogRequest& request, QWidget* /*parent*/) override
    {
        requests.push_back(request);
        return answer;
    }

    std::vector<SaveDialogRequest> requests;
    // Left empty, every run answers Cancel.
    std::optional<SaveDialogResult> answer;
};

/// Every change of the application-wide cursor while it lives, with what the window showed in
/// panel 1 at that moment.
class CursorLog {
public:
    struct Step {
        TCursor cursor;
        bool waitCursorShown;
        QString panel1;
    };

    // The lambda holds `form` by reference, so the form must outlive the log. The destructor
    // disconnects so the lambda never runs after the log is gone, and copying is deleted because a
    // copy would not own the connection.
    explicit CursorLog(const TForm1& form)
    {
        m_connection =
            QObject::connect(&platform::Screen(), &platform::TScreen::CursorChanged, [this, &form](TCursor cursor) {
                // Records whether Qt itself shows the wait cursor, apart from the cursor value the
                // screen object reports.
                const QCursor* shown = QGuiApplication::overrideCursor();
                // Panel 1 is captured at the moment of each change, so tests can tell whether the
                // cursor came back before or after panel 1 was updated.
                steps.push_back({cursor, shown && shown->shape() == Qt::WaitCursor, form.StatusBar1->PanelText(1)});
            });
    }
    ~CursorLog() { QObject::disconnect(m_connection); }
    CursorLog(const CursorLog&) = delete;
    CursorLog& operator=(const CursorLog&) = delete;

    std::vector<Step> steps;

private:
    QMetaObject::Connection m_connection;
};

/// What the window shows and holds, to tell whether a command changed any of it.
struct WindowState {
    TBitmap dest;
    TBitmap preview;
    bool previewEmpty = true;
    QSize obraz;
    QString panel0;
    QString panel1;

    static WindowState of(const TForm1& form)
    {
        // The bitmaps are copied, so later work in the window cannot alter the snapshot. The
        // preview is read only when it holds a picture.
        WindowState state;
        state.dest = *form.dest;
        state.previewEmpty = form.rys->Picture().Empty();
        if (!state.previewEmpty) {
            state.preview = form.rys->Picture().Graphic()->bitmap;
        }
        state.obraz = {form.obraz->Width(), form.obraz->Height()};
        state.panel0 = form.StatusBar1->PanelText(0);
        state.panel1 = form.StatusBar1->PanelText(1);
        return state;
    }

    // What differs from `before`, or empty.
    std::string changesSince(const WindowState& before) const
    {
        std::string changes;
        // Each differing part adds a phrase, so the empty string means nothing changed; the tests
        // compare against that.
        if (!sameBitmap(dest, before.dest)) {
            changes += " dest (have " + str(sizeOf(dest)) + ", want " + str(sizeOf(before.dest)) + ")";
        }
        // When both previews are empty they hold default bitmaps, which compare equal, so only a
        // change of emptiness or of pixels counts.
        if (previewEmpty != before.previewEmpty || !sameBitmap(preview, before.preview)) {
            changes += " preview";
        }
        if (obraz != before.obraz) {
            changes += " obraz";
        }
        if (panel0 != before.panel0) {
            changes += " panel 0 (have \"" + str(panel0) + "\")";
        }
        if (panel1 != before.panel1) {
            changes += " panel 1 (have \"" + str(panel1) + "\", want \"" + str(before.panel1) + "\")";
        }
        return changes;
    }
};

class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An ASSERT here stops the test before any file is written when the temporary folder could
        // not be made.
        ASSERT_TRUE(m_folder.isValid());
        // The hooks are made here rather than at construction because they take the reports
        // folder's path.
        m_hooks.emplace(m_reports.path());
    }

    void TearDown() override
    {
        // Every test must end with no exit recorded by the hooks, the logical cursor back at
        // default, and no override cursor left with Qt.
        EXPECT_TRUE(m_hooks->exitCodes().empty()) << "no box may end the program";
        EXPECT_EQ(platform::Screen().Cursor(), TCursor::crDefault) << "the cursor must be back at the end";
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        // The hooks are destroyed here, inside the test's run, rather than with the fixture.
        m_hooks.reset();
    }

    QString path(const QString& name) const { return m_folder.filePath(name); }

    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString target = path(name);
        // Opening for writing truncates an existing file, so writing a smaller picture over a
        // larger one leaves no old bytes. A failed open is only reported, and the path is still
        // returned.
        QFile file(target);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << "cannot write " << str(target);
        file.write(bytes);
        return target;
    }

    QString writePng(const QString& name, const TBitmap& bitmap)
    {
        // Encodes with the program's own PNG encoder, so the window reads back exactly the pixels
        // the test made.
        const std::vector<std::uint8_t> bytes = images::encodePng(bitmap);
        return writeFile(name,
                         QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    }

    // Opens the window on a picture file and waits until it shows.
    static std::unique_ptr<TForm1> openShowing(const QString& file)
    {
        // The form is given the file as its start-up argument list. Panel 0 gaining text is the
        // sign that the file is shown.
        auto form = std::make_unique<TForm1>(QStringList{file});
        form->show();
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !form->StatusBar1->PanelText(0).isEmpty(); }, kWaitMs))
            << "the file was not shown";
        return form;
    }

    // Types the text into the angle field key by key, over whatever it held.
    static void typeAngle(TForm1& form, const QString& text)
    {
        form.alfaEd->setFocus();
        // Selecting all and pressing Delete empties the field. keyClicks then types character by
        // character, so the field's checks see every keystroke.
        form.alfaEd->selectAll();
        QTest::keyClick(form.alfaEd, Qt::Key_Delete);
        QTest::keyClicks(form.alfaEd, text);
        // If the field refused a key, its text differs from what was typed, and the case would
        // test another angle.
        EXPECT_EQ(form.alfaEd->text(), text) << "the field took other keys than typed";
    }

    static void rotate(TForm1& form, const QString& angle)
    {
        typeAngle(form, angle);
        // The tests read the result right after the click, which relies on the command finishing
        // within the click.
        QTest::mouseClick(form.ObróćBtn, Qt::LeftButton);
    }

    static void save(TForm1& form, AnsweringSaveDialog& dialog, const QString& target, int filterIndex)
    {
        // The provider is set anew before each save, so a form always asks the dialog that the
        // calling test holds.
        dialog.answer = SaveDialogResult{target, filterIndex};
        form.SetSaveDialogProvider(&dialog);
        QTest::mouseClick(form.SaveBtn, Qt::LeftButton);
    }

    // The report of unhandled errors as text; empty when there is no report file.
    QString reportFile() const { return QString::fromUtf8(fileBytes(platform::reportFilePath())); }

    QTemporaryDir m_folder;
    QTemporaryDir m_reports;
    std::optional<veltrask::testing::WindowHooks> m_hooks;
};

TEST_F(CommandsTest, AngleFieldStandsBetweenTheBoxAndTheRotateButtonInTheTabOrder)
{
    const QString file = writePng(QStringLiteral("mapa.png"), cornerMarked(5, 4));
    auto form = openShowing(file);

    struct Case {
        std::string_view name;
        const QWidget* control;
        QRect want;
    };
    // The label's text may need more room than the design font gave it; it then grows to the
    // left, so its right edge is what the design fixes.
    const QRect label3 = form->Label3->geometry();
    // The field's rectangle is fixed. The label's right edge is 513, six pixels left of the field.
    // The degree sign starts at 582, which is 519 + 57 + 6, six pixels after the field.
    const Case kCases[] = {
        {"angle field", form->alfaEd, {519, 31, 57, 22}},
        {"label before it, right edge next to the field", form->Label3,
         {513 - label3.width(), 31, label3.width(), 14}},
        {"degree sign after it", form->Label4, {582, 31, form->Label4->width(), 14}},
    };
    for (const Case& c : kCases) {
        const QRect have = c.control->geometry();
        EXPECT_EQ(have, c.want) << c.name << ": have " << have.x() << "," << have.y() << " " << have.width() << "x"
                                << have.height();
    }
    EXPECT_GE(label3.width(), 59);
    EXPECT_GE(form->Label4->width(), 6);
    EXPECT_EQ(form->Label3->text(), QStringLiteral("Kąt obrotu"));
    EXPECT_TRUE(form->Label3->alignment() & Qt::AlignRight);
    EXPECT_EQ(form->Label4->text(), QStringLiteral("°"));
    EXPECT_EQ(form->alfaEd->text(), QStringLiteral("0"));
    EXPECT_TRUE(form->alfaEd->isEnabled());

    // Tab from the file-name box walks the field, then the three buttons.
    form->fn->Edit()->setFocus();
    QStringList walked;
    for (int i = 0; i < 4; ++i) {
        // Each Tab is sent to whatever widget has focus at that moment, so the walk follows the
        // real tab chain.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        walked << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(walked, (QStringList{QStringLiteral("alfaEd"), QStringLiteral("ObróćBtn"), QStringLiteral("SaveBtn"),
                                   QStringLiteral("CloseBtn")}))
        << "have " << str(walked.join(QLatin1Char(' ')));
}

TEST_F(CommandsTest, ZeroAngleDoesNothingEvenWhenTheFileIsGone)
{
    const QString file = writePng(QStringLiteral("mapa.png"), cornerMarked(6, 4));
    ModalWatcher watcher;
    auto form = openShowing(file);
    // A 90-degree turn first leaves a 4-wide result. The file is then deleted, so any attempt to
    // read it during the zero cases would show up as an error box.
    rotate(*form, QStringLiteral("90"));
    ASSERT_EQ(form->dest->Width(), 4);
    ASSERT_TRUE(QFile::remove(file));

    struct Case {
        std::string_view name;
        QString typed;
    };
    const Case kCases[] = {
        {"zero", QStringLiteral("0")},
        {"minus zero", QStringLiteral("-0")},
        {"plus zero with decimals", angleText(u"+0.000")},
        {"zero with an exponent", QStringLiteral("0e7")},
        {"an empty field reads as 0", QString()},
        {"a lone sign reads as 0", QStringLiteral("-")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.name));
        typeAngle(*form, c.typed);
        const WindowState before = WindowState::of(*form);
        CursorLog cursor(*form);
        QTest::mouseClick(form->ObróćBtn, Qt::LeftButton);
        // Processes pending events, so an effect deferred past the click would also be caught.
        QTest::qWait(0);
        EXPECT_EQ(WindowState::of(*form).changesSince(before), std::string()) << "nothing may change";
        EXPECT_TRUE(cursor.steps.empty()) << "the cursor must not change";
        EXPECT_TRUE(watcher.seen().empty()) << "no file may be read, so no error";
    }
}

TEST_F(CommandsTest, TurnsMatchTheReferenceInTheRightSense)
{
    // At 400 x 300, a quarter turn swaps the sides to 300 x 400. The corner block of columns and
    // rows 0 to 3 then lands at columns 296 to 299 for +90 and at rows 396 to 399 for -90.
    const TBitmap picture = cornerMarked(400, 300);
    const QString file = writePng(QStringLiteral("mapa 400x300.png"), picture);
    ModalWatcher watcher;
    auto form = openShowing(file);

    struct Case {
        std::string_view name;
        QString typed;
        long double angleDegrees;
        QSize wantSize;        // empty: whatever the reference gives
        QPoint markerAt;       // where the source's top-left corner lands; (-1, -1): not checked
        bool fieldRed;
    };
    // (298, 1) and (1, 398) lie inside those landing blocks. The check that (1, 1) is not marked
    // proves the corner moved.
    const Case kCases[] = {
        {"+90 turns clockwise: the top-left corner ends at the top right", QStringLiteral("90"), 90, {300, 400},
         {298, 1}, false},
        {"-90 turns counter-clockwise: the top-left corner ends at the bottom left", QStringLiteral("-90"), -90,
         {300, 400}, {1, 398}, false},
        {"a fraction of a degree", angleText(u"12.345678"), 12.345678L, {}, {-1, -1}, false},
        {"400 is used as it stands while the field shows it red", QStringLiteral("400"), 400, {}, {-1, -1}, true},
        {"-361 likewise", QStringLiteral("-361"), -361, {}, {-1, -1}, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.name));
        // Panel 1 is set to a known text, so cursor step 1 can show that panel 1 still held it
        // when the default cursor came back.
        const QString panel1Before = QStringLiteral("przed obrotem");
        form->StatusBar1->SetPanelText(1, panel1Before);
        typeAngle(*form, c.typed);
        // Only the red text colour is checked. The turn below is compared with the reference for
        // the angle as typed, so 400 must not turn like 40.
        EXPECT_EQ(form->alfaEd->palette().color(QPalette::Active, QPalette::Text) == Qt::red, c.fieldRed)
            << "the field's colour";
        CursorLog cursor(*form);
        QTest::mouseClick(form->ObróćBtn, Qt::LeftButton);

        const TBitmap want = referenceTurn(picture, c.angleDegrees);
        ASSERT_TRUE(sameBitmap(*form->dest, want))
            << "have " << str(sizeOf(*form->dest)) << ", want " << str(sizeOf(want));
        if (!c.wantSize.isEmpty()) {
            EXPECT_EQ(QSize(form->dest->Width(), form->dest->Height()), c.wantSize);
        }
        if (c.markerAt.x() >= 0) {
            EXPECT_TRUE(isMarker(*form->dest, c.markerAt.x(), c.markerAt.y()))
                << "the top-left corner is not at " << c.markerAt.x() << "," << c.markerAt.y();
            EXPECT_FALSE(isMarker(*form->dest, 1, 1)) << "the top-left corner stayed where it was";
        }
        ASSERT_FALSE(form->rys->Picture().Empty());
        EXPECT_TRUE(sameBitmap(form->rys->Picture().Graphic()->bitmap, *form->dest)) << "the preview shows dest";
        EXPECT_EQ(form->StatusBar1->PanelText(1), resultText(want.Width(), want.Height()));

        // The hourglass while the work runs; the default cursor comes back before panel 1 changes.
        ASSERT_EQ(cursor.steps.size(), 2u);
        EXPECT_EQ(cursor.steps[0].cursor, TCursor::crHourGlass);
        EXPECT_TRUE(cursor.steps[0].waitCursorShown);
        EXPECT_EQ(cursor.steps[1].cursor, TCursor::crDefault);
        EXPECT_FALSE(cursor.steps[1].waitCursorShown);
        EXPECT_EQ(cursor.steps[1].panel1, panel1Before);
    }
    EXPECT_TRUE(watcher.seen().empty());
}

TEST_F(CommandsTest, EveryTurnStartsFromTheFileOnDisk)
{
    const TBitmap first = cornerMarked(40, 30);
    const QString file = writePng(QStringLiteral("mapa.png"), first);
    ModalWatcher watcher;
    auto form = openShowing(file);

    rotate(*form, QStringLiteral("10"));
    const TBitmap once = *form->dest;
    EXPECT_TRUE(sameBitmap(once, referenceTurn(first, 10)));
    // A second click with 10 still in the field must give the same result as one turn. This shows
    // each turn starts from the file, not from the last result.
    QTest::mouseClick(form->ObróćBtn, Qt::LeftButton);
    EXPECT_TRUE(sameBitmap(*form->dest, once)) << "twice 10 degrees must equal once, have " << str(sizeOf(*form->dest));

    // The file changes on disk behind the window's back; the next turn reads it again.
    const TBitmap second = cornerMarked(23, 11);
    // The picture on disk is replaced with one of another size. obraz must then take the new size,
    // 23 x 11.
    writePng(QStringLiteral("mapa.png"), second);
    QTest::mouseClick(form->ObróćBtn, Qt::LeftButton);
    EXPECT_TRUE(sameBitmap(*form->dest, referenceTurn(second, 10))) << "have " << str(sizeOf(*form->dest));
    EXPECT_EQ(QSize(form->obraz->Width(), form->obraz->Height()), QSize(23, 11));
    EXPECT_TRUE(watcher.seen().empty());
}

TEST_F(CommandsTest, TurnsOfTheFileOnShowDecodeItNoSecondTime)
{
    // The preview read the file and it has not changed since: the turn takes the preview's
    // pixels, and later turns of the unchanged file take those of `obraz`, so that a large map
    // is held once. The pixels' address tells whether they were decoded again.
    const TBitmap picture = cornerMarked(40, 30);
    const QString file = writePng(QStringLiteral("mapa.png"), picture);
    auto form = openShowing(file);
    // The address of the preview's pixel buffer. Equal addresses later mean the same decoded
    // pixels were reused.
    const std::uint8_t* shown = form->rys->Picture().Graphic()->bitmap.Bits();

    struct Case {
        std::string_view name;
        const char16_t* angle;
        long double angleDegrees;
    };
    const Case kCases[] = {
        {"first turn, from the preview", u"10", 10},
        {"second turn, from obraz", u"-35", -35},
    };
    for (const Case& c : kCases) {
        rotate(*form, QString::fromUtf16(c.angle));
        EXPECT_EQ(form->obraz->Graphic()->bitmap.Bits(), shown) << c.name << ": have the file decoded again";
        EXPECT_TRUE(sameBitmap(*form->dest, referenceTurn(picture, c.angleDegrees)))
            << c.name << ": have " << str(sizeOf(*form->dest));
    }
}

TEST_F(CommandsTest, ATurnShowsTheResultAtOwnSizeFromTheTopLeftWhereverTheViewWas)
{
    const QString file = writePng(QStringLiteral("mapa.png"), cornerMarked(1200, 900));
    auto form = openShowing(file);

    struct Case {
        std::string_view name;
        std::function<void(TImage&)> move;
        const char16_t* angle;
    };
    const Case kCases[] = {
        {"after a drag", [](TImage& view) {
             // A drag moves the view's picture away from its top-left before the turn.
             QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, {700, 500});
             QTest::mouseMove(&view, {100, 100});
             QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, {100, 100});
         }, u"90"},
        {"in the overview", [](TImage& view) { QTest::mouseDClick(&view, Qt::LeftButton, Qt::NoModifier, {50, 50}); },
         u"-90"},
    };
    for (const Case& c : kCases) {
        c.move(*form->rys);
        rotate(*form, QString::fromUtf16(c.angle));
        // The window is grabbed as an image. The result's pixel (x, y) is expected at window point
        // (16 + x, 75 + y), which is the top-left where a turn shows it.
        const QImage shot = form->grab().toImage();
        const TBitmap& result = *form->dest;
        // The points cover both corners and the middle of the 900 x 1200 result, which a quarter
        // turn makes from 1200 x 900.
        for (const QPoint p : {QPoint(0, 0), QPoint(898, 1), QPoint(500, 300), QPoint(899, 664)}) {
            const std::uint8_t* pixel = result.ScanLine(p.y()) + 3 * p.x();
            // Result pixels are stored as blue, green, red, so the bytes are reordered for qRgb.
            const QRgb want = qRgb(pixel[2], pixel[1], pixel[0]);
            const QRgb have = shot.pixel(16 + p.x(), 75 + p.y());
            EXPECT_EQ(have, want) << c.name << ", view pixel " << p.x() << "," << p.y() << ": have " << std::hex
                                  << have << ", want " << want;
        }
        EXPECT_EQ(form->StatusBar1->PanelText(1), resultText(900, 1200)) << c.name;
    }
}

TEST_F(CommandsTest, LongWorkShowsWhatIsDoneAndHowFarInTheStatusBar)
{
    // The bar appears for work that runs longer than a moment; shown at once here, so that every
    // step of a small picture shows it. What it showed is logged as it changed.
    ProgressDisplay::setShowAfter(std::chrono::milliseconds(0));
    const QString file = writePng(QStringLiteral("mapa.png"), cornerMarked(900, 700));
    auto form = openShowing(file);
    const QProgressBar* bar = form->StatusBar1->ProgressBar();
    std::vector<QString> shown;
    // Each change of the bar's value logs the bar's text at that moment.
    QObject::connect(bar, &QProgressBar::valueChanged, [&] { shown.push_back(bar->text()); });
    AnsweringSaveDialog dialog;

    struct Case {
        std::string_view name;
        std::function<void()> command;
        QString doing;
        bool turned; // panel 1 reports the result's size, else it is empty
    };
    const Case kCases[] = {
        {"showing the file again", [&] { form->ShowChosenFile(); }, QStringLiteral("Wczytywanie…"), false},
        {"turning the file", [&] { rotate(*form, QStringLiteral("30")); }, QStringLiteral("Obracanie…"), true},
        {"saving the result", [&] { save(*form, dialog, path(QStringLiteral("wynik.bmp")), 1); },
         QStringLiteral("Zapisywanie…"), true},
    };
    for (const Case& c : kCases) {
        shown.clear();
        c.command();
        ASSERT_FALSE(shown.empty()) << c.name << ": have no progress shown";
        int last = 0;
        for (const QString& text : shown) {
            // The text must be the action, then a space, then a percentage. For example,
            // "Obracanie… 45%" splits into two parts because the action holds no space; chopped(1)
            // drops the '%' to give 45.
            const QStringList parts = text.split(QLatin1Char(' '));
            ASSERT_EQ(parts.size(), 2) << c.name << ": have \"" << str(text) << "\"";
            EXPECT_EQ(parts[0], c.doing) << c.name;
            const int percent = parts[1].chopped(1).toInt();
            // The percentages must never fall and never pass 100.
            EXPECT_TRUE(parts[1].endsWith(QLatin1Char('%')) && percent >= last && percent <= 100)
                << c.name << ": have \"" << str(text) << "\" after " << last << "%";
            last = percent;
        }
        EXPECT_TRUE(bar->isHidden()) << c.name << ": have the bar left on show";
        EXPECT_EQ(form->StatusBar1->PanelText(0), QStringLiteral("Plik: ") + file + QStringLiteral("  rozmiar: 900 x 700  pikseli."))
            << c.name;
        // Showing the file again empties panel 1. After a turn or a save, panel 1 holds the
        // result's size.
        EXPECT_EQ(form->StatusBar1->PanelText(1), c.turned ? resultText(form->dest->Width(), form->dest->Height()) : QString())
            << c.name;
    }
    // Sets the delay before the bar appears back to 500 ms, so later tests see the bar only for
    // long work.
    ProgressDisplay::setShowAfter(std::chrono::milliseconds(500));
}

TEST_F(CommandsTest, FileThatCannotBeLoadedIsReportedAndChangesNothing)
{
    const QString good = writePng(QStringLiteral("dobra.png"), cornerMarked(8, 6));
    ModalWatcher watcher;
    auto form = openShowing(good);
    // A first turn leaves a 6-wide result. Each failing case below must then leave it in place.
    rotate(*form, QStringLiteral("90"));
    ASSERT_EQ(form->dest->Width(), 6);

    struct Case {
        std::string_view name;
        QString fileName;
        std::optional<QByteArray> content;  // nothing: the file does not exist
        QString wantMessage;
    };
    // The cases cover a missing file, an extension the loader refuses, a file that is not the
    // format its extension claims, and an empty name, which reads as a name with no extension.
    const Case kCases[] = {
        {"a file deleted after it was shown: the file-open error", QStringLiteral("usunieta.png"), std::nullopt,
         QStringLiteral("Cannot open file \"%1\". No such file or directory")
             .arg(path(QStringLiteral("usunieta.png")))},
        {"a gif: the unknown-extension error names gif", QStringLiteral("obraz.gif"), QByteArray("GIF89a"),
         QStringLiteral("Unknown picture file extension (.gif)")},
        {"a bmp that is no BMP: the Polish stock text", QStringLiteral("zepsuta.bmp"), QByteArray("BM nie bitmapa"),
         QStringLiteral("Obraz bitmapy nie jest poprawny")},
        {"an empty box: a name without extension", QString(), std::nullopt,
         QStringLiteral("Unknown picture file extension (.)")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.name));
        // An empty case name stays empty rather than becoming the folder's path, so the box is
        // truly emptied.
        const QString file = c.fileName.isEmpty() ? QString() : path(c.fileName);
        if (c.content) {
            writeFile(c.fileName, *c.content);
        }
        form->fn->SetText(file);
        // Whatever the preview makes of the name (a box, an error) happens now, not in the command.
        QTest::qWait(kSettleMs);
        const std::size_t boxesBefore = watcher.seen().size();
        const WindowState before = WindowState::of(*form);
        CursorLog cursor(*form);

        QTest::mouseClick(form->ObróćBtn, Qt::LeftButton);
        ASSERT_EQ(watcher.seen().size(), boxesBefore + 1) << "the error must be reported once";
        const SeenBox& box = watcher.seen().back();
        EXPECT_EQ(box.objectName, QString::fromUtf8(platform::kErrorBoxName));
        EXPECT_EQ(box.text, c.wantMessage) << "have " << str(box.text);
        // No cursor change at all proves the load fails before the hourglass is set.
        EXPECT_TRUE(cursor.steps.empty()) << "the load comes before the hourglass";
        EXPECT_EQ(WindowState::of(*form).changesSince(before), std::string());
    }
    // The report names the rotate button's handler as the place of the error.
    EXPECT_TRUE(reportFile().contains(QStringLiteral("Procedura: ObróćBtnClick")));
}

TEST_F(CommandsTest, MetafileLoadsButCannotBeConvertedAndPanel1TellsThePreviousSize)
{
    const QString good = writePng(QStringLiteral("dobra.png"), cornerMarked(8, 6));
    std::unique_ptr<TForm1> form;
    std::optional<std::pair<QString, bool>> atTheBox;  // panel 1, and whether the wait cursor showed
    // Records panel 1 and whether the wait cursor is shown at the moment the error box opens.
    // `form` is captured by reference and is still null while the window opens, hence the check.
    ModalWatcher watcher([&](QWidget* box) {
        if (box->objectName() == QString::fromUtf8(platform::kErrorBoxName) && form) {
            const QCursor* shown = QGuiApplication::overrideCursor();
            atTheBox = {form->StatusBar1->PanelText(1), shown && shown->shape() == Qt::WaitCursor};
        }
        // After recording, the watcher answers the box as it does by default, so the test goes on.
        ModalWatcher::answerByDefault(box);
    });
    form = openShowing(good);
    rotate(*form, QStringLiteral("90"));
    ASSERT_EQ(QSize(form->dest->Width(), form->dest->Height()), QSize(6, 8));

    // A Windows metafile from the shared test pictures.
    const QString metafile = kCorpus + QStringLiteral("/libgdiplus-tests/test.wmf");
    ASSERT_TRUE(QFileInfo::exists(metafile)) << str(metafile);
    form->fn->SetText(metafile);
    QTest::qWait(kSettleMs);  // the preview rejects the extension with its box
    ASSERT_TRUE(form->StatusBar1->PanelText(1).isEmpty()) << "the change of the name empties panel 1";
    const std::size_t boxesBefore = watcher.seen().size();
    const WindowState before = WindowState::of(*form);
    CursorLog cursor(*form);

    QTest::mouseClick(form->ObróćBtn, Qt::LeftButton);
    ASSERT_EQ(watcher.seen().size(), boxesBefore + 1);
    EXPECT_EQ(watcher.seen().back().text, QStringLiteral("Cannot assign a TMetafile to a TBitmap"));
    // Here the hourglass does appear: the metafile loads, and only its conversion to a bitmap
    // fails, after the hourglass was set.
    ASSERT_EQ(cursor.steps.size(), 2u);
    EXPECT_EQ(cursor.steps[0].cursor, TCursor::crHourGlass);
    EXPECT_EQ(cursor.steps[1].cursor, TCursor::crDefault);
    ASSERT_TRUE(atTheBox.has_value());
    EXPECT_EQ(atTheBox->first, resultText(6, 8)) << "panel 1 reports the size dest kept, before the report";
    EXPECT_FALSE(atTheBox->second) << "the cursor is back before the report";

    WindowState after = WindowState::of(*form);
    EXPECT_NE(after.obraz, before.obraz) << "the metafile itself loaded";
    // obraz and panel 1 are expected to change, so the snapshot takes the old values for them.
    // changesSince then reports only changes to dest and the preview.
    after.obraz = before.obraz;
    after.panel1 = before.panel1;
    EXPECT_EQ(after.changesSince(before), std::string()) << "dest and the preview stay as they were";
}

TEST_F(CommandsTest, IconIsTurnedFromIts32BitRendering)
{
    const QString icon = kCorpus + QStringLiteral("/image-rs/ico/bmp-32bpp-alpha.ico");
    ASSERT_TRUE(QFileInfo::exists(icon)) << str(icon);
    // The loader renders the icon as 32-bit. That rendering is what the turn must start from.
    const TBitmap rendering = loadedBitmap(icon);
    ASSERT_EQ(rendering.BitsPerPixel(), 32);
    ModalWatcher watcher;
    auto form = std::make_unique<TForm1>(QStringList{icon});
    form->show();
    // The preview refuses the icon with a box. The wait ends once that box has been seen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watcher.seen().empty(); }, kWaitMs)) << "the preview rejects an icon";
    // The refused preview leaves the button disabled, so it is enabled by hand to run the command.
    form->ObróćBtn->setEnabled(true);  // as after an earlier file

    rotate(*form, QStringLiteral("90"));
    // Only the preview's box; the command adds none.
    EXPECT_EQ(watcher.seen().size(), 1u) << "the command reports nothing";
    const TBitmap want = referenceTurn(rendering, 90);
    EXPECT_TRUE(sameBitmap(*form->dest, want)) << "have " << str(sizeOf(*form->dest)) << ", want " << str(sizeOf(want));
    ASSERT_FALSE(form->rys->Picture().Empty());
    EXPECT_TRUE(sameBitmap(form->rys->Picture().Graphic()->bitmap, *form->dest));
    EXPECT_EQ(form->StatusBar1->PanelText(1), resultText(want.Width(), want.Height()));
}

TEST_F(CommandsTest, SampleMapTurnedBy30DegreesAndSavedAsPng)
{
    ModalWatcher watcher;
    auto form = openShowing(kSampleMap);
    // Panel 0 confirms the sample map was read at its full 2000 x 1500.
    ASSERT_EQ(form->StatusBar1->PanelText(0),
              QStringLiteral("Plik: %1  rozmiar: 2000 x 1500  pikseli.").arg(kSampleMap));
    rotate(*form, QStringLiteral("30"));
    const TBitmap want = referenceTurn(loadedBitmap(kSampleMap), 30);
    ASSERT_TRUE(sameBitmap(*form->dest, want)) << "have " << str(sizeOf(*form->dest)) << ", want " << str(sizeOf(want));
    EXPECT_EQ(form->StatusBar1->PanelText(1), resultText(want.Width(), want.Height()));

    AnsweringSaveDialog dialog;
    // The name has no extension, and type 2 is PNG, so the file is written as "mapa obrócona.PNG"
    // with an upper-case extension.
    save(*form, dialog, path(QStringLiteral("mapa obrócona")), 2);
    const QByteArray written = fileBytes(path(QStringLiteral("mapa obrócona.PNG")));
    ASSERT_FALSE(written.isEmpty());
    // PNG may store the pixels differently, so the check compares colours, not storage.
    EXPECT_TRUE(sameColours(images::decodePng(asBytes(written)), *form->dest)) << "the file holds the result";
    EXPECT_TRUE(watcher.seen().empty());
}

// The format a file's bytes are in, from their signature.
std::string formatOf(const QByteArray& bytes)
{
    // The leading bytes decide the format, whatever the file's name says.
    if (bytes.startsWith("\xFF\xD8\xFF")) {
        return "JPEG";
    }
    if (bytes.startsWith("\x89PNG\r\n\x1A\n")) {
        return "PNG";
    }
    if (bytes.startsWith("BM")) {
        return "BMP";
    }
    // Both TIFF byte orders are checked. The explicit length of 4 keeps the zero byte inside each
    // signature.
    if (bytes.startsWith(QByteArray("II*\0", 4)) || bytes.startsWith(QByteArray("MM\0*", 4))) {
        return "TIFF";
    }
    return bytes.isEmpty() ? "(empty)" : "(unknown)";
}

TEST_F(CommandsTest, SaveWritesTheTurnedPositionBesideTheMapAndNothingWithoutOne)
{
    ModalWatcher watcher;
    const TBitmap picture = cornerMarked(30, 20);
    const QString map = writePng(QStringLiteral("mapa.png"), picture);
    // A pixel size of 2 with rows going south, and the picture's corner at (500000, 300000).
    const images::Affine placement{.a = 2, .b = 0, .c = 500000, .d = 0, .e = -2, .f = 300000};
    writeFile(QStringLiteral("mapa.pgw"), QByteArray::fromStdString(images::formatWorldFile(placement)));
    const QString plain = writePng(QStringLiteral("plan.png"), picture);

    struct Case {
        std::string_view name;
        QString source;
        QString target;
        int filterIndex;
        QString worldFile;
        bool positioned;
    };
    // The world-file name is expected as written here, beside the saved file. Type 3 is BMP, 2
    // JPEG, 1 PNG and 4 TIFF, as in the dialog's filter list.
    const Case kCases[] = {
        {"map with a world file saved as BMP", map, path(QStringLiteral("wynik")), 3, path(QStringLiteral("wynik.bpw")), true},
        {"map with a world file saved as JPEG", map, path(QStringLiteral("wynik.jpg")), 2, path(QStringLiteral("wynik.jgw")), true},
        {"picture without one", plain, path(QStringLiteral("bez.png")), 1, path(QStringLiteral("bez.pgw")), false},
        // A TIFF carries the position in its own tags, checked below; nothing lies beside it.
        {"map with a world file saved as TIFF", map, path(QStringLiteral("wynik")), 4, path(QStringLiteral("wynik.tfw")),
         false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto form = openShowing(c.source);
        rotate(*form, QStringLiteral("90"));
        AnsweringSaveDialog dialog;
        save(*form, dialog, c.target, c.filterIndex);
        ASSERT_EQ(QFileInfo::exists(c.worldFile), c.positioned);
        if (c.positioned) {
            // The expected placement is the source's, turned for a 30 x 20 picture by 90 degrees.
            // The file must hold exactly its formatted text.
            const images::Affine turned =
                images::turnedAffine(placement, 30, 20, images::rotationRadiansFromDegrees(90));
            EXPECT_EQ(fileBytes(c.worldFile).toStdString(), images::formatWorldFile(turned));
        }
        // A TIFF saved from the name "wynik" gets ".TIF" appended, and its position must be read
        // back from the file's own tags.
        if (c.filterIndex == 4) {
            const QString saved = c.target + QStringLiteral(".TIF");
            images::GeoTiffPosition inside;
            images::decodeTiff(asBytes(fileBytes(saved)), nullptr, &inside);
            const images::Affine turned =
                images::turnedAffine(placement, 30, 20, images::rotationRadiansFromDegrees(90));
            ASSERT_TRUE(inside.affine.has_value()) << "have no GeoTIFF position in " << str(saved);
            EXPECT_EQ(*inside.affine, turned) << "have " << images::formatWorldFile(*inside.affine) << "want "
                                              << images::formatWorldFile(turned);
        }
    }
    EXPECT_TRUE(watcher.seen().empty());
}

TEST_F(CommandsTest, GeoTiffTurnedAndSavedAsTiffKeepsItsCrsAndLiesWhereTheWorldFileSays)
{
    // GDAL makes the source, as a GIS user's GeoTIFF would come.
    const QString png = writePng(QStringLiteral("zrodlo.png"), cornerMarked(30, 20));
    const QString source = path(QStringLiteral("mapa.tif"));
    // -a_ullr gives the corners (500000, 300040) and (500060, 300000) for a 30 x 20 picture. That
    // is 60 / 30 = 2 and 40 / 20 = 2 units per pixel.
    const veltrask::testing::ProgramRun made = veltrask::testing::runProgram(
        {"gdal_translate", "-q", "-a_srs", "EPSG:2180", "-a_ullr", "500000", "300040", "500060", "300000",
         png.toStdString(), source.toStdString()},
        m_folder.path().toStdString());
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ModalWatcher watcher;
    auto form = openShowing(source);
    rotate(*form, QStringLiteral("90"));
    AnsweringSaveDialog dialog;
    // The same result is saved twice, as TIFF and as BMP. The two files' positions are then
    // compared.
    save(*form, dialog, path(QStringLiteral("obrocona.tif")), 1);
    save(*form, dialog, path(QStringLiteral("obrocona.bmp")), 1);

    const std::filesystem::path scratch = m_folder.path().toStdString();
    const veltrask::testing::GdalProbe tiff = veltrask::testing::probeWithGdal(scratch / "obrocona.tif", scratch);
    const veltrask::testing::GdalProbe bmp = veltrask::testing::probeWithGdal(scratch / "obrocona.bmp", scratch);
    ASSERT_EQ(tiff.error, "");
    EXPECT_EQ(tiff["crs.epsg"], "2180");
    EXPECT_EQ(tiff["block"], "256x256");
    EXPECT_EQ(tiff["compression"], "DEFLATE");
    // The TIFF's tags and the BMP's world file must give the same geotransform.
    EXPECT_EQ(tiff["geotransform"], bmp["geotransform"]) << "the tags and the BMP's world file disagree";
    EXPECT_NE(bmp["geotransform"], "none");
    // A BMP has no place for the coordinate system, so GDAL must find it in the .aux.xml file
    // written beside it.
    EXPECT_EQ(bmp["crs.epsg"], "2180") << "the BMP's side-car does not carry the system";
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("obrocona.bmp.aux.xml"))));
    // A TIFF carries its position inside itself, so no world file is written beside it.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("obrocona.tfw"))));
    EXPECT_TRUE(watcher.seen().empty());
}

TEST_F(CommandsTest, SaveTakesTheFormatFromTheExtensionElseFromTheChosenType)
{
    const QString source = writePng(QStringLiteral("zrodlo.png"), cornerMarked(7, 5));
    ModalWatcher watcher;
    auto form = openShowing(source);
    rotate(*form, QStringLiteral("90"));
    ASSERT_EQ(QSize(form->dest->Width(), form->dest->Height()), QSize(5, 7));

    struct Case {
        std::string_view name;
        QString typed;
        int type;
        QString wantFile;
        std::string wantFormat;
        QByteArray existing;  // empty: no file of that name before
    };
    // The rules the cases trace: an extension the writer knows decides the format in any letter
    // case; a name with no extension gets the chosen type's extension in upper case; any other
    // extension is kept, with JPEG written under it.
    const Case kCases[] = {
        {"map.jpg: JPEG", QStringLiteral("map.jpg"), 1, QStringLiteral("map.jpg"), "JPEG", {}},
        {"map.JPG with the PNG type shown: JPEG", QStringLiteral("map.JPG"), 2, QStringLiteral("map.JPG"), "JPEG", {}},
        {"map.Jpg with the BMP type shown: JPEG", QStringLiteral("map.Jpg"), 3, QStringLiteral("map.Jpg"), "JPEG", {}},
        {"map.png: PNG", QStringLiteral("map.png"), 1, QStringLiteral("map.png"), "PNG", {}},
        {"map.png with the BMP type shown stays PNG", QStringLiteral("map.png"), 3, QStringLiteral("map.png"), "PNG",
         {}},
        {"map.bmp: BMP", QStringLiteral("map.bmp"), 2, QStringLiteral("map.bmp"), "BMP", {}},
        {"map with the first type: map.JPG in JPEG", QStringLiteral("map"), 1, QStringLiteral("map.JPG"), "JPEG", {}},
        {"map with the PNG type: map.PNG in PNG", QStringLiteral("map"), 2, QStringLiteral("map.PNG"), "PNG", {}},
        {"map with the BMP type: map.BMP in BMP", QStringLiteral("map"), 3, QStringLiteral("map.BMP"), "BMP", {}},
        {"map.jpeg: JPEG under that name", QStringLiteral("map.jpeg"), 2, QStringLiteral("map.jpeg"), "JPEG", {}},
        {"map.tif: TIFF", QStringLiteral("map.tif"), 2, QStringLiteral("map.tif"), "TIFF", {}},
        {"map.TIFF with the JPEG type shown: TIFF", QStringLiteral("map.TIFF"), 1, QStringLiteral("map.TIFF"), "TIFF",
         {}},
        {"map with the TIFF type: map.TIF in TIFF", QStringLiteral("map"), 4, QStringLiteral("map.TIF"), "TIFF", {}},
        {"map.gif: JPEG under that name", QStringLiteral("map.gif"), 3, QStringLiteral("map.gif"), "JPEG", {}},
        {"a lone dot: JPEG under that name", QStringLiteral("map."), 2, QStringLiteral("map."), "JPEG", {}},
        {"a non-ASCII letter is not upper-cased into .PNG", QStringLiteral("map.pńg"), 2, QStringLiteral("map.pńg"),
         "JPEG", {}},
        {"a dot in a folder name is no extension", QStringLiteral("kat.alog/map"), 3,
         QStringLiteral("kat.alog/map.BMP"), "BMP", {}},
        {"an existing file is replaced without a question", QStringLiteral("map.bmp"), 1, QStringLiteral("map.bmp"),
         "BMP", QByteArray("stara zawartość")},
    };
    const TBitmap destBefore = *form->dest;
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.name));
        // A fresh folder per case, so filesIn sees only what this case wrote.
        QTemporaryDir folder;
        // The "kat.alog" folder must exist for the case whose folder name holds a dot.
        ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("kat.alog")));
        if (!c.existing.isEmpty()) {
            QFile old(folder.filePath(c.wantFile));
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write(c.existing);
        }
        const WindowState before = WindowState::of(*form);
        CursorLog cursor(*form);
        AnsweringSaveDialog dialog;
        save(*form, dialog, folder.filePath(c.typed), c.type);

        const QString wantPath = folder.filePath(c.wantFile);
        const QByteArray written = fileBytes(wantPath);
        EXPECT_EQ(formatOf(written), c.wantFormat) << "in " << str(c.wantFile);
        const QString wantFolder = QFileInfo(wantPath).absolutePath();
        // Exactly one file, the target, is left. No temporary file may remain beside it.
        EXPECT_EQ(filesIn(wantFolder), QStringList{QFileInfo(wantPath).fileName()})
            << "have " << str(filesIn(wantFolder).join(QLatin1Char(' ')));
        if (c.wantFormat == "PNG") {
            EXPECT_TRUE(sameColours(images::decodePng(asBytes(written)), destBefore));
        } else if (c.wantFormat == "BMP") {
            // A BMP must read back with the same storage as dest. PNG and TIFF only need the same
            // colours. JPEG is lossy, so only its size is checked.
            EXPECT_TRUE(sameBitmap(images::decodeBmp(asBytes(written)), destBefore)) << "BMP keeps the storage";
        } else if (c.wantFormat == "TIFF") {
            EXPECT_TRUE(sameColours(images::decodeTiff(asBytes(written)), destBefore));
        } else if (c.wantFormat == "JPEG") {
            const TBitmap decoded = images::decodeJpeg(asBytes(written));
            EXPECT_EQ(QSize(decoded.Width(), decoded.Height()), QSize(5, 7));
        }
        EXPECT_EQ(WindowState::of(*form).changesSince(before), std::string()) << "saving changes nothing in the window";
        EXPECT_TRUE(cursor.steps.empty()) << "no cursor change accompanies the writing";
    }
    EXPECT_TRUE(watcher.seen().empty()) << "no question and no message: have " << watcher.seen().size() << " boxes";
}

TEST_F(CommandsTest, SaveDialogIsSetUpFromTheNameInTheBoxAndCancelWritesNothing)
{
    ModalWatcher watcher;
    auto form = std::make_unique<TForm1>(QStringList{});
    form->show();
    // The names below would each get the preview's treatment at the next tick; this test is
    // about the dialog only. A result to save, and the button enabled as after an earlier file.
    form->Timer1->stop();
    *form->dest = cornerMarked(3, 2);
    form->SaveBtn->setEnabled(true);
    AnsweringSaveDialog dialog;  // Cancel
    form->SetSaveDialogProvider(&dialog);

    struct Case {
        std::string_view name;
        QString boxText;
        QString wantFolder;
    };
    // The start folder is the box's name up to its last separator. A root or drive root keeps its
    // separator, a bare drive keeps its colon, and a name with no folder part gives an empty
    // folder, which leaves the choice to the dialog.
    const Case kCases[] = {
        {"the folder of an absolute name", QStringLiteral("/some/dir/plan.png"), QStringLiteral("/some/dir")},
        {"a quoted name holding a blank", QStringLiteral("\"/moje mapy/plan.png\""), QStringLiteral("/moje mapy")},
        {"a file in the root folder: the root stays whole", QStringLiteral("/plan.png"), QStringLiteral("/")},
        {"a Windows folder", QStringLiteral("C:\\mapy\\plan.png"), QStringLiteral("C:\\mapy")},
        {"a drive root stays whole", QStringLiteral("C:\\plan.png"), QStringLiteral("C:\\")},
        {"a drive without a folder", QStringLiteral("C:plan.png"), QStringLiteral("C:")},
        {"no folder part: the system chooses", QStringLiteral("plan.png"), QString()},
        {"an empty box: the system chooses", QString(), QString()},
    };
    const QStringList filesBefore = filesIn(m_folder.path());
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.name));
        form->fn->SetText(c.boxText);
        dialog.requests.clear();
        const std::size_t boxesBefore = watcher.seen().size();
        QTest::mouseClick(form->SaveBtn, Qt::LeftButton);

        ASSERT_EQ(dialog.requests.size(), 1u);
        const SaveDialogRequest& request = dialog.requests[0];
        EXPECT_EQ(request.startFolder, c.wantFolder) << "have " << str(request.startFolder);
        // The four types in this order are the ones the save command's 1-based type numbers refer
        // to.
        EXPECT_EQ(request.nameFilters, (QStringList{QStringLiteral("Pliki JPG (*.jpg)"),
                                                    QStringLiteral("Pliki PNG (*.png)"),
                                                    QStringLiteral("Pliki BMP (*.bmp)"),
                                                    QStringLiteral("Obraz TIFF (*.tif)")}));
        EXPECT_EQ(request.filterIndex, 1);
        EXPECT_TRUE(request.fileName.isEmpty());
        EXPECT_TRUE(request.defaultSuffix.isEmpty());
        EXPECT_FALSE(request.confirmOverwrite);
        EXPECT_TRUE(request.resizable);
        EXPECT_EQ(watcher.seen().size(), boxesBefore) << "cancel says nothing";
    }
    EXPECT_EQ(filesIn(m_folder.path()), filesBefore) << "cancel writes nothing";
}

TEST_F(CommandsTest, SavingBeforeAnyTurnWritesNothingAndSaysSoInPolish)
{
    const QString source = writePng(QStringLiteral("zrodlo.png"), cornerMarked(7, 5));
    const QString existing = writeFile(QStringLiteral("mapa.jpg"), QByteArray("poprzedni plik"));
    ModalWatcher watcher;
    auto form = openShowing(source);
    // The button is enabled, yet nothing has been turned, so dest is still empty.
    ASSERT_TRUE(form->SaveBtn->isEnabled());
    ASSERT_TRUE(form->dest->Empty());
    const QStringList filesBefore = filesIn(m_folder.path());

    AnsweringSaveDialog dialog;
    save(*form, dialog, existing, 1);
    ASSERT_EQ(watcher.seen().size(), 1u);
    const SeenBox& box = watcher.seen()[0];
    // The message is compared verbatim, including its quotation marks.
    EXPECT_EQ(box.text, QStringLiteral("Brak obrazu do zapisania: najpierw obróć obraz przyciskiem „Obróć”."));
    EXPECT_EQ(box.title, QStringLiteral("Informacja"));
    // '&' marks O as the OK button's accelerator.
    EXPECT_EQ(box.buttons, QStringList{QStringLiteral("&OK")});
    // The command checks for an empty result before asking for a name, so the dialog is never run.
    EXPECT_TRUE(dialog.requests.empty()) << "no name is asked for when there is nothing to save";
    EXPECT_EQ(fileBytes(existing), QByteArray("poprzedni plik"));
    EXPECT_EQ(filesIn(m_folder.path()), filesBefore);
}

TEST_F(CommandsTest, FailedWritesAreReportedAndLeaveTheTargetAsItWas)
{
    // 65501 x 1 turned by a millionth of a degree: a result wider than JPEG allows, made cheaply.
    const QString source = writePng(QStringLiteral("szeroka.png"), cornerMarked(65501, 1));
    ModalWatcher watcher;
    auto form = openShowing(source);
    rotate(*form, angleText(u"0.000001"));
    ASSERT_GT(form->dest->Width(), 65500);
    const TBitmap destBefore = *form->dest;

    struct Case {
        std::string_view name;
        QString target;
        QString wantMessage;
    };
    const QString missingFolder = path(QStringLiteral("brak/mapa.png"));
    // A folder named like the target, so creating that file must fail.
    ASSERT_TRUE(QDir(m_folder.path()).mkdir(QStringLiteral("katalog.png")));
    const Case kCases[] = {
        {"JPEG over 65500 pixels", path(QStringLiteral("szeroka.jpg")), QStringLiteral("JPEG error #41")},
        {"a missing folder: the creation error stays English", missingFolder,
         QStringLiteral("Cannot create file \"%1\". No such file or directory").arg(missingFolder)},
        {"a folder of the target's name", path(QStringLiteral("katalog.png")),
         QStringLiteral("Cannot create file \"%1\". Is a directory").arg(path(QStringLiteral("katalog.png")))},
    };
    // The JPEG target exists with known bytes, to show a failed write leaves the old content in
    // place.
    writeFile(QStringLiteral("szeroka.jpg"), QByteArray("poprzedni plik"));
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.name));
        const QStringList filesBefore = filesIn(m_folder.path());
        // Reads as empty when the target does not exist, so a missing target must stay missing.
        const QByteArray targetBefore = fileBytes(c.target);
        const std::size_t boxesBefore = watcher.seen().size();
        AnsweringSaveDialog dialog;
        save(*form, dialog, c.target, 1);
        ASSERT_EQ(watcher.seen().size(), boxesBefore + 1);
        EXPECT_EQ(watcher.seen().back().objectName, QString::fromUtf8(platform::kErrorBoxName));
        EXPECT_EQ(watcher.seen().back().text, c.wantMessage) << "have " << str(watcher.seen().back().text);
        EXPECT_EQ(fileBytes(c.target), targetBefore) << "the target stays as it was";
        // An unchanged folder listing proves that no temporary or partial file was left.
        EXPECT_EQ(filesIn(m_folder.path()), filesBefore) << "nothing is left behind";
        EXPECT_TRUE(sameBitmap(*form->dest, destBefore));
    }
    EXPECT_TRUE(reportFile().contains(QStringLiteral("Procedura: SaveBtnClick")));

    // The same result is written as PNG and BMP.
    struct Written {
        std::string_view name;
        QString target;
        // Both decoders share this signature; they are called with no progress object and 0.
        images::TBitmap (*decode)(std::span<const std::uint8_t>, images::Progress*, int);
    };
    const Written kWritten[] = {
        {"PNG", path(QStringLiteral("szeroka.png")), &images::decodePng},
        {"BMP", path(QStringLiteral("szeroka.bmp")), &images::decodeBmp},
    };
    for (const Written& w : kWritten) {
        SCOPED_TRACE(std::string(w.name));
        AnsweringSaveDialog dialog;
        save(*form, dialog, w.target, 1);
        EXPECT_TRUE(sameColours(w.decode(asBytes(fileBytes(w.target)), nullptr, 0), destBefore));
    }
}

TEST_F(CommandsTest, TransparentCornersShowAsTransparentSaveAsPngAndAreRefusedAsBmp)
{
    TBitmap paletted = TBitmap::CreateDib(40, 28, 8);
    // Three palette entries. Each pixel takes (x / 3 + y) % 3, so all three occur.
    paletted.SetPalette({{200, 10, 10, 0}, {10, 200, 10, 0}, {10, 10, 200, 0}});
    for (int y = 0; y < paletted.Height(); ++y) {
        for (int x = 0; x < paletted.Width(); ++x) {
            paletted.ScanLine(y)[x] = static_cast<std::uint8_t>((x / 3 + y) % 3);
        }
    }
    struct Case {
        std::string_view name;
        TBitmap picture;
        bool palette; ///< the result keeps a palette whose corner entry is marked transparent
    };
    const Case kCases[] = {
        {"24-bit colour: an alpha band", cornerMarked(40, 28), false},
        {"a palette: a transparent entry", paletted, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.name));
        const QString source = writePng(QStringLiteral("mapa.png"), c.picture);
        ModalWatcher watcher;
        auto form = openShowing(source);
        // The option is an entry of the preview's own action list. It starts unchecked, and
        // triggering it checks it for the turn below.
        QAction* item = form->PrzezroczysteNarożnikiItem;
        EXPECT_TRUE(form->rys->actions().contains(item));
        EXPECT_EQ(item->text(), QStringLiteral("Przezroczyste narożniki"));
        ASSERT_TRUE(item->isCheckable());
        EXPECT_FALSE(item->isChecked()) << "the specified fill stays unless asked";
        ASSERT_TRUE(item->isEnabled());
        item->trigger();
        ASSERT_TRUE(item->isChecked());
        rotate(*form, QStringLiteral("30"));
        // A 24-bit source gives a 32-bit result with alpha. A paletted one stays 8-bit, with one
        // entry marked transparent.
        ASSERT_EQ(form->dest->BitsPerPixel(), c.palette ? 8 : 32);

        // A corner of the turned picture shows what lies behind the preview, as the view beyond
        // the picture does; the middle shows the picture.
        const QImage shown = form->rys->grab().toImage();
        // Two opposite corners of the preview grab must match, since both show what lies behind
        // the picture.
        EXPECT_EQ(shown.pixel(0, 0), shown.pixel(shown.width() - 1, shown.height() - 1));
        const int cx = form->dest->Width() / 2;
        const int cy = form->dest->Height() / 2;
        const TBitmap middle = images::toRgb24(*form->dest);
        const std::uint8_t* bgr = middle.ScanLine(cy) + 3 * cx;
        // The middle pixel must show the picture's own colour, taken from dest brought to 24-bit.
        EXPECT_EQ(shown.pixel(cx, cy), qRgb(bgr[2], bgr[1], bgr[0]));

        AnsweringSaveDialog dialog;
        const QString png = path(QStringLiteral("obrócona.png"));
        save(*form, dialog, png, 1);
        const TBitmap written = images::decodePng(asBytes(fileBytes(png)));
        ASSERT_EQ(written.BitsPerPixel(), form->dest->BitsPerPixel());
        EXPECT_TRUE(sameColours(written, *form->dest));
        if (c.palette) {
            ASSERT_TRUE(written.Transparent());
            // The corner pixel's palette entry must be the one named as the transparent colour.
            const images::PaletteEntry corner = written.Palette().at(written.ScanLine(0)[0]);
            EXPECT_EQ((images::ColorRgb{corner.red, corner.green, corner.blue}), written.TransparentColor());
        } else {
            // In 32-bit rows byte 3 is alpha: 0 at the corner pixel and 255 at the middle one.
            EXPECT_EQ(written.ScanLine(0)[3], 0) << "the corner's alpha";
            EXPECT_EQ(written.ScanLine(cy)[4 * cx + 3], 255) << "the picture's alpha";
        }

        // Refused in the window's own words, naming the file, before anything is written.
        const QString bmp = path(QStringLiteral("obrócona.bmp"));
        save(*form, dialog, bmp, 1);
        ASSERT_FALSE(watcher.seen().empty());
        // This message is not the error report box. It must name both the option and the BMP's
        // path.
        EXPECT_NE(watcher.seen().back().objectName, QString::fromUtf8(platform::kErrorBoxName));
        EXPECT_TRUE(watcher.seen().back().text.contains(QStringLiteral("przezroczyste narożniki")) &&
                    watcher.seen().back().text.contains(bmp))
            << str(watcher.seen().back().text);
        // The refusal comes before any writing, so no BMP exists.
        EXPECT_FALSE(QFileInfo::exists(bmp));
    }
}

TEST_F(CommandsTest, SavingNeverChangesTheResult)
{
    // A PNG with an alpha channel gives a premultiplied 32-bit result.
    const QString source = kCorpus + QStringLiteral("/pngsuite/basn6a08.png");
    ASSERT_TRUE(QFileInfo::exists(source)) << str(source);
    ModalWatcher watcher;
    auto form = openShowing(source);
    rotate(*form, QStringLiteral("30"));
    // An alpha channel in the source makes the turned result premultiplied. That is the storage a
    // save could alter if it worked on dest in place.
    ASSERT_TRUE(form->dest->AlphaPremultiplied());
    const TBitmap destBefore = *form->dest;

    for (const QString& name : {QStringLiteral("mapa.bmp"), QStringLiteral("mapa.png"), QStringLiteral("mapa.jpg")}) {
        SCOPED_TRACE(str(name));
        AnsweringSaveDialog dialog;
        save(*form, dialog, path(name), 1);
        const QByteArray first = fileBytes(path(name));
        // Saving the same name again must give identical bytes, so the first save left dest
        // unaltered for the second.
        save(*form, dialog, path(name), 1);
        EXPECT_FALSE(first.isEmpty());
        EXPECT_EQ(fileBytes(path(name)), first) << "saving twice gives the same file";
        EXPECT_TRUE(sameBitmap(*form->dest, destBefore)) << "dest is as the turn left it";
    }
    EXPECT_TRUE(watcher.seen().empty());
}

TEST_F(CommandsTest, BoxesSpeakPolishAfterTheStartUp)
{
    const QString good = writePng(QStringLiteral("dobra.png"), cornerMarked(4, 4));
    QStringList errorBoxButtons;
    QString errorBoxHeadline;
    ModalWatcher watcher([&](QWidget* box) {
        if (box->objectName() == QString::fromUtf8(platform::kErrorBoxName)) {
            for (const char* name : {platform::kSendButtonName, platform::kShowButtonName,
                                     platform::kContinueButtonName, platform::kRestartButtonName,
                                     platform::kCloseButtonName}) {
                const auto* button = box->findChild<QPushButton*>(QString::fromUtf8(name));
                // A button that cannot be found is recorded as "(brak)", so the comparison shows
                // which one is missing.
                errorBoxButtons << (button ? button->text() : QStringLiteral("(brak)"));
            }
            const auto* headline = box->findChild<QLabel*>(QStringLiteral("headline"));
            errorBoxHeadline = headline ? headline->text() : QString();
        }
        ModalWatcher::answerByDefault(box);
    });
    auto form = openShowing(good);

    // The preview's rejection box: an OK button with O as its accelerator.
    form->fn->SetText(path(QStringLiteral("obraz.gif")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watcher.seen().empty(); }, kWaitMs));
    EXPECT_EQ(watcher.seen()[0].title, QStringLiteral("Niewłaściwy typ pliku"));
    EXPECT_EQ(watcher.seen()[0].buttons, QStringList{QStringLiteral("&OK")});

    // The report of unhandled errors has its own Polish texts.
    rotate(*form, QStringLiteral("45"));
    ASSERT_EQ(watcher.seen().size(), 2u);
    EXPECT_EQ(errorBoxHeadline, QStringLiteral("Wystąpił błąd podczas pracy aplikacji."));
    EXPECT_EQ(errorBoxButtons, (QStringList{QStringLiteral("wyślij raport"), QStringLiteral("pokaż raport błędu"),
                                            QStringLiteral("kontynuuj aplikację"),
                                            QStringLiteral("restartuj aplikację"), QStringLiteral("zamknij aplikację")}))
        << "have " << str(errorBoxButtons.join(QStringLiteral(", ")));
}

TEST_F(CommandsTest, QtSaveDialogIsSetUpAsAskedAndAnswersTheTypedName)
{
    const QString existing = writeFile(QStringLiteral("mapa.png"), QByteArray("stary"));
    // The request mirrors the window's: the first type preselected and no overwrite question.
    const SaveDialogRequest request{
        .nameFilters = {QStringLiteral("Pliki JPG (*.jpg)"), QStringLiteral("Pliki PNG (*.png)"),
                        QStringLiteral("Pliki BMP (*.bmp)")},
        .filterIndex = 1,
        .startFolder = m_folder.path(),
        .fileName = {},
        .defaultSuffix = {},
        .confirmOverwrite = false,
        .resizable = true,
    };
    struct Case {
        std::string_view name;
        QString typed;
        int chooseType;  // 0: keep the preselected one
        std::optional<SaveDialogResult> want;
    };
    const Case kCases[] = {
        {"a name without extension gets none", QStringLiteral("mapa"), 0,
         SaveDialogResult{path(QStringLiteral("mapa")), 1}},
        {"the chosen type comes back 1-based", QStringLiteral("mapa"), 3,
         SaveDialogResult{path(QStringLiteral("mapa")), 3}},
        {"an existing file without a question", QStringLiteral("mapa.png"), 0, SaveDialogResult{existing, 1}},
        {"a name in a missing folder without a test", QStringLiteral("brak/mapa.jpg"), 0,
         SaveDialogResult{path(QStringLiteral("brak/mapa.jpg")), 1}},
        {"cancel answers nothing", QString(), 0, std::nullopt},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.name));
        QString folder;
        QStringList filters;
        QString preselected;
        std::optional<bool> confirms;
        bool sizeGrip = false;
        int dialogs = 0;
        // Runs for each modal window that opens during run(). The QFileDialog is inspected, then
        // answered by typing a name and accepting, or by cancelling.
        ModalWatcher watcher([&](QWidget* box) {
            auto* dialog = qobject_cast<QFileDialog*>(box);
            if (!dialog) {
                ModalWatcher::answerByDefault(box);
                return;
            }
            QDialog* asDialog = dialog;
            // A second appearance of the dialog means it stayed open after its answer, so the name
            // was refused.
            if (++dialogs > 1) {
                // Still open after its answer: the name was refused. Cancel, so the test fails
                // instead of answering for ever.
                asDialog->reject();
                return;
            }
            folder = dialog->directory().absolutePath();
            filters = dialog->nameFilters();
            preselected = dialog->selectedNameFilter();
            confirms = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
            sizeGrip = dialog->isSizeGripEnabled();
            if (c.chooseType > 0) {
                // chooseType is 1-based, so type 3 selects the third filter, and the answer must
                // report 3.
                dialog->selectNameFilter(filters.value(c.chooseType - 1));
            }
            if (!c.want) {
                asDialog->reject();
                return;
            }
            // Typed into the name field, as the user does; selectFile() leaves a focused field alone.
            auto* nameField = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!nameField) {
                ADD_FAILURE() << "the dialog has no name field";
                asDialog->reject();
                return;
            }
            nameField->setText(c.typed);
            asDialog->accept();
        });
        // run blocks in the dialog's exec until the watcher answers it. It runs with no parent.
        const std::optional<SaveDialogResult> have = platform::QtSaveDialogProvider().run(request, nullptr);
        ASSERT_EQ(have.has_value(), c.want.has_value());
        if (have) {
            EXPECT_EQ(have->path, c.want->path) << "have " << str(have->path);
            EXPECT_EQ(have->filterIndex, c.want->filterIndex);
        }
        // Exactly one dialog and no other box, so the existing file was accepted without an
        // overwrite question.
        EXPECT_EQ(dialogs, 1) << "only the dialog itself, no question";
        EXPECT_EQ(watcher.seen().size(), 1u);
        EXPECT_EQ(folder, m_folder.path());
        EXPECT_EQ(filters, request.nameFilters);
        EXPECT_EQ(preselected, request.nameFilters[0]);
        EXPECT_EQ(confirms, false);
        EXPECT_TRUE(sizeGrip);
    }
    // The dialog only answers a name, so the existing file keeps its bytes even after being
    // chosen.
    EXPECT_EQ(fileBytes(existing), QByteArray("stary")) << "the dialog itself writes nothing";
}

} // namespace
} // namespace veltrask::app
