// SPDX-License-Identifier: MIT
// Tests of the main window on the offscreen platform: choosing, checking and previewing a file.
#include "app/veltrask_u.h"

#include "app/image_view.h"
#include "app/status_bar.h"
#include "images/codecs/bmp.h"
#include "images/codecs/png.h"
#include "images/codecs/tiff_writer.h"
#include "platform/qt/error_report.h"
#include "platform/qt/file_name_edit.h"
#include "tests/app/window_hooks.h"
#include "tests/platform/qt/qt_test_support.h"

#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace veltrask::app {
namespace {

using images::TBitmap;
using veltrask::testing::AnsweringOpenDialog;
using veltrask::testing::ModalWatcher;

// Several timer ticks: long enough for any pending change to have been dealt with.
constexpr int kSettleMs = 4 * kTimerIntervalMs;
// Five seconds for a load, a box or a panel change; qWaitFor returns as soon as its condition
// holds, so it only costs time on failure.
constexpr int kWaitMs = 5000;

// Which encoder pictureBytes uses.
enum class FileType { Png, Bmp };

std::string str(const QString& text)
{
    return text.toStdString();
}

// The exact text of panel 0 for a shown file; the waits compare it whole, so the two spaces
// between the parts count.
QString shownText(const QString& name, int width, int height)
{
    return QStringLiteral("Plik: %1  rozmiar: %2 x %3  pikseli.").arg(name).arg(width).arg(height);
}

// The rejection box text, with the extension as typed inside the parentheses; an empty extension
// leaves them empty.
QString rejectionText(const QString& extension)
{
    return QStringLiteral("Plik ma rozszerzenie (%1) nie obsługiwane przez aplikację").arg(extension);
}

// A picture of the given size in one colour that differs from the window's background.
QByteArray pictureBytes(int width, int height, FileType type = FileType::Png)
{
    // The bytes of each pixel are blue, green, red (see PreviewTest), so every pixel is blue 200,
    // green 40, red 10. x steps by 3 over the 3 x width bytes of a row.
    TBitmap bitmap = TBitmap::CreateDib(width, height, 24);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < 3 * width; x += 3) {
            row[x] = 200;
            row[x + 1] = 40;
            row[x + 2] = 10;
        }
    }
    // The picture is encoded in memory and copied into a QByteArray, ready for writeBytes.
    const std::vector<std::uint8_t> bytes = type == FileType::Png ? images::encodePng(bitmap) : images::encodeBmp(bitmap);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        // The hooks exist before any window opens. The forms are locals of the test bodies and are
        // destroyed before TearDown removes the hooks.
        m_hooks.emplace(m_folder.filePath(QStringLiteral("raporty")));
    }

    void TearDown() override { m_hooks.reset(); }

    QString writePicture(const QString& name, int width, int height, FileType type = FileType::Png)
    {
        return writeBytes(name, pictureBytes(width, height, type));
    }

    QString writeBytes(const QString& name, const QByteArray& bytes)
    {
        // Names are relative to the temporary folder, which is deleted with the fixture.
        const QString path = m_folder.filePath(name);
        QFile file(path);
        // EXPECT, not ASSERT: the path is returned even if the write failed, and the test then
        // fails at whatever the window shows.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << "cannot write " << str(path);
        file.write(bytes);
        // `file` is closed as the function returns, before the caller hands the path to the
        // window.
        return path;
    }

    static std::unique_ptr<TForm1> open(const QStringList& arguments)
    {
        auto form = std::make_unique<TForm1>(arguments);
        form->show();
        form->activateWindow();
        // open does not wait for any file; callers that pass one wait on the status bar
        // themselves.
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        return form;
    }

    // Opens the window on a picture and waits until it shows.
    std::unique_ptr<TForm1> openShowing(const QString& path, int width, int height)
    {
        auto form = open({path});
        // The wait compares panel 0 with the exact text, so a wrong name or size shows up as a
        // timeout, with the panel's actual text in the message.
        EXPECT_TRUE(QTest::qWaitFor([&] { return panel(*form, 0) == shownText(path, width, height); }, kWaitMs))
            << "have panel 0 \"" << str(panel(*form, 0)) << "\"";
        return form;
    }

    static QString panel(const TForm1& form, int index) { return form.StatusBar1->PanelText(index); }
    static QSize shownSize(const TForm1& form) { return {form.rys->Picture().Width(), form.rys->Picture().Height()}; }

    QString reportFile() const
    {
        QFile file(platform::reportFilePath());
        // The text is empty when no report has been written, so a contains() check on it then
        // fails.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir m_folder;
    std::optional<veltrask::testing::WindowHooks> m_hooks;
};

TEST_F(WindowTest, StartWithoutArgumentsShowsAnEmptyWindowAndTicksDoNothing)
{
    ModalWatcher watcher;
    auto form = open({});
    // Waiting through several timer ticks shows that ticks with nothing changed open no box.
    QTest::qWait(kSettleMs);

    EXPECT_EQ(form->windowTitle(), QStringLiteral("Veltrask"));
    EXPECT_TRUE(form->fn->Text().isEmpty());
    EXPECT_TRUE(form->rys->Picture().Empty());
    EXPECT_TRUE(panel(*form, 0).isEmpty());
    EXPECT_TRUE(panel(*form, 1).isEmpty());
    EXPECT_FALSE(form->ObróćBtn->isEnabled());
    EXPECT_FALSE(form->SaveBtn->isEnabled());
    EXPECT_TRUE(form->CloseBtn->isEnabled());
    // obraz and dest are created even without a file; dest is then 0 x 0.
    ASSERT_TRUE(form->obraz && form->dest);
    EXPECT_TRUE(form->obraz->Empty());
    EXPECT_EQ(QSize(form->dest->Width(), form->dest->Height()), QSize(0, 0));
    EXPECT_TRUE(watcher.seen().empty()) << "a tick without a change must show nothing";
}

TEST_F(WindowTest, ControlsFollowTheDesignAndTheWindowsSize)
{
    auto form = open({});
    struct Case {
        std::string_view name;
        QSize client;
        const char* control;
        QRect want;
    };
    const Case kCases[] = {
        {"file-name box", {1055, 762}, "fn", {16, 31, 409, 22}},
        {"rotate button", {1055, 762}, "ObróćBtn", {632, 31, 89, 25}},
        {"save button", {1055, 762}, "SaveBtn", {783, 31, 89, 25}},
        {"close button", {1055, 762}, "CloseBtn", {935, 31, 89, 25}},
        {"preview at the design size", {1055, 762}, "rys", {16, 75, 1023, 665}},
        {"status bar at the design size", {1055, 762}, "StatusBar1", {0, 743, 1055, 19}},
        {"preview of a larger window", {1200, 900}, "rys", {16, 75, 1168, 803}},
        {"status bar of a larger window", {1200, 900}, "StatusBar1", {0, 881, 1200, 19}},
        {"buttons stay at the top left", {1200, 900}, "CloseBtn", {935, 31, 89, 25}},
    };
    for (const Case& c : kCases) {
        // Only the preview and the status bar follow the size: 145 more pixels of width give a
        // preview 1023 + 145 = 1168 wide, and 138 more of height give 665 + 138 = 803. The status
        // bar sits at 900 - 19 = 881.
        form->resize(c.client);
        // qWait(0) processes the pending events, so the new geometry has been applied before it is
        // read.
        QTest::qWait(0);
        const auto* control = form->findChild<QWidget*>(QString::fromUtf8(c.control));
        ASSERT_NE(control, nullptr) << c.name << ": no control named " << c.control;
        const QRect have = control->geometry();
        EXPECT_EQ(have, c.want) << c.name << ": have " << have.x() << "," << have.y() << " " << have.width() << "x"
                                << have.height();
    }
    EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("Label1"))->text(), QStringLiteral("Nazwa pliku"));
    EXPECT_EQ(form->Timer1->interval(), 200);
    EXPECT_TRUE(form->Timer1->isActive());
}

TEST_F(WindowTest, StartWithAQuotedNameHoldingABlankShowsTheFile)
{
    const QString path = writePicture(QStringLiteral("moja mapa.png"), 5, 4);
    ModalWatcher watcher;
    auto form = open({path});
    // A path with a blank goes into the box in double quotes; panel 0 shows it without them.
    EXPECT_EQ(form->fn->Text(), QLatin1Char('"') + path + QLatin1Char('"'));

    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel(*form, 0).isEmpty(); }, kWaitMs));
    EXPECT_EQ(panel(*form, 0), shownText(path, 5, 4)) << "the name stands without quotes";
    EXPECT_EQ(shownSize(*form), QSize(5, 4));
    EXPECT_TRUE(form->ObróćBtn->isEnabled());
    EXPECT_TRUE(form->SaveBtn->isEnabled());
    EXPECT_TRUE(watcher.seen().empty());
}

TEST_F(WindowTest, ATiffOfSeveralPagesShowsItsFirstPageAndSaysHowManyThereAre)
{
    // Three pages of different sizes, written one after another into one TIFF.
    images::MemorySink sink;
    {
        // The inner block ends the writer's life before sink.bytes() is read.
        images::TiffPageWriter pages(sink, false);
        for (const QSize size : {QSize(7, 5), QSize(3, 9), QSize(4, 4)}) {
            const QByteArray png = pictureBytes(size.width(), size.height());
            pages.writePage(images::decodePng({reinterpret_cast<const std::uint8_t*>(png.data()),
                                               static_cast<std::size_t>(png.size())}),
                            {});
        }
    }
    const QString book = writeBytes(QStringLiteral("atlas.tif"),
                                    QByteArray(reinterpret_cast<const char*>(sink.bytes().data()),
                                               static_cast<qsizetype>(sink.bytes().size())));
    const QString single = writePicture(QStringLiteral("one.png"), 6, 2);
    ModalWatcher watcher;
    auto form = open({book});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel(*form, 0).isEmpty(); }, kWaitMs));
    // Panel 0 gives the first page's size followed by the page count; panel 2 ends with the load
    // message.
    EXPECT_EQ(panel(*form, 0), shownText(book, 7, 5) + QStringLiteral("  strona 1 z 3"));
    EXPECT_EQ(shownSize(*form), QSize(7, 5)) << "the first page is shown";
    EXPECT_TRUE(panel(*form, 2).endsWith(QStringLiteral("Wczytano: atlas.tif, strona 1 z 3")))
        << str(panel(*form, 2));
    // A file of one page says nothing of pages.
    form->fn->SetFileName(single);
    // The exact match with no page suffix shows that a one-page file adds nothing about pages.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel(*form, 0) == shownText(single, 6, 2); }, kWaitMs))
        << str(panel(*form, 0));
    EXPECT_TRUE(watcher.seen().empty());
}

TEST_F(WindowTest, StartWithABracketIsReportedAndTheWindowStillWorks)
{
    const QString refused = m_folder.filePath(QStringLiteral("mapa[1].png"));
    const QString good = writePicture(QStringLiteral("mapa.png"), 6, 3);
    ModalWatcher watcher;
    auto form = open({refused});

    // The refusal happens while the window is being built: exactly one error box, recorded in the
    // report under FormCreate, and no exit code.
    ASSERT_EQ(watcher.seen().size(), 1u);
    EXPECT_EQ(watcher.seen()[0].objectName, QString::fromUtf8(platform::kErrorBoxName));
    EXPECT_EQ(watcher.seen()[0].text, QStringLiteral("Invalid file name - ") + refused);
    EXPECT_TRUE(reportFile().contains(QStringLiteral("Procedura: FormCreate")));
    EXPECT_TRUE(form->fn->Text().isEmpty());
    ASSERT_TRUE(form->obraz && form->dest) << "the window's objects exist also after a refusal";
    EXPECT_TRUE(m_hooks->exitCodes().empty());

    form->fn->SetFileName(good);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel(*form, 0) == shownText(good, 6, 3); }, kWaitMs));
    EXPECT_TRUE(form->ObróćBtn->isEnabled());
    EXPECT_TRUE(form->SaveBtn->isEnabled());
    // Loading a good file afterwards adds no second box.
    EXPECT_EQ(watcher.seen().size(), 1u);
}

TEST(IsAcceptedExtension, AcceptsBmpJpgJpegPngAndAnythingBeginningWithTif)
{
    struct Case {
        std::string_view name;
        QString fileName;
        bool want;
    };
    // The cases pin down the rule: only the last dot of the last path part counts, whether the
    // separator is / or \, and not when that dot starts the name. bmp, jpg, jpeg and png must
    // match exactly; any extension starting with tif is accepted. Letters are compared without
    // regard to ASCII case, ń is not upper-cased into n, and anything after a colon rejects the
    // name.
    const Case kCases[] = {
        {"mixed-case JPEG", QStringLiteral("mapa.JpEg"), true},
        {"upper-case TIFF", QStringLiteral("mapa.TIFF"), true},
        {"tif", QStringLiteral("mapa.tif"), true},
        {"anything beginning with tif", QStringLiteral("mapa.tifx"), true},
        {"bmp", QStringLiteral("/dane/mapa.bmp"), true},
        {"jpg", QStringLiteral("mapa.jpg"), true},
        {"png after a dotted folder", QStringLiteral("/dane.v2/mapa.png"), true},
        {"a hidden file in a folder", QStringLiteral("/dane/.png"), false},
        {"gif", QStringLiteral("mapa.gif"), false},
        {"no extension", QStringLiteral("mapa"), false},
        {"the empty name", QString(), false},
        {"a dot that is the name's first character", QStringLiteral(".png"), false},
        {"a dot in a folder name, Unix separator", QStringLiteral("katalog.png/mapa"), false},
        {"a dot in a folder name, Windows separator", QStringLiteral("katalog.png\\mapa"), false},
        {"a drive or stream colon after the dot", QStringLiteral("mapa.png:strumien"), false},
        {"jpeg with something after it", QStringLiteral("mapa.jpeg2"), false},
        {"png with something after it", QStringLiteral("mapa.pngx"), false},
        {"only the beginning of tif", QStringLiteral("mapa.ti"), false},
        {"a non-ASCII letter is not upper-cased into a match", QStringLiteral("mapa.pńg"), false},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(TForm1::IsAcceptedExtension(c.fileName), c.want)
            << c.name << ": " << str(c.fileName) << " want " << (c.want ? "accepted" : "rejected");
    }
}

TEST_F(WindowTest, RejectedNamesGetTheBoxAndChangeNothingElse)
{
    struct Case {
        std::string_view name;
        QString fileName;  // in the test folder
        bool existing;
        QString wantExtension;
    };
    // The second case writes a real gif, to show that the name alone decides.
    const Case kCases[] = {
        {"gif named between the parentheses", QStringLiteral("brak.gif"), false, QStringLiteral(".gif")},
        {"an existing gif gets the box too", QStringLiteral("obraz.gif"), true, QStringLiteral(".gif")},
        {"letter case as it stands", QStringLiteral("brak.GiF"), false, QStringLiteral(".GiF")},
        {"no extension leaves the parentheses empty", QStringLiteral("brak"), false, QString()},
        {"a dotted folder gives no extension", QStringLiteral("katalog.png/plik"), false, QString()},
    };
    const QString good = writePicture(QStringLiteral("dobra.png"), 5, 4);
    ModalWatcher watcher;
    auto form = openShowing(good, 5, 4);

    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.name));
        const QString path = c.existing ? writePicture(c.fileName, 2, 2) : m_folder.filePath(c.fileName);
        const std::size_t before = watcher.seen().size();
        // Panel 1 is filled before each change, so it can be seen that the change empties it at
        // once.
        form->StatusBar1->SetPanelText(1, QStringLiteral("wynik obrotu"));
        form->fn->SetText(path);
        EXPECT_TRUE(panel(*form, 1).isEmpty()) << "a change empties panel 1 at once";
        // The box comes from a timer tick. The extra settle afterwards lets later ticks run, so a
        // repeated box would be counted.
        ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.seen().size() > before; }, kWaitMs));
        QTest::qWait(kSettleMs);
        ASSERT_EQ(watcher.seen().size(), before + 1) << "the box must come once";

        const auto& box = watcher.seen().back();
        EXPECT_EQ(box.title, QStringLiteral("Niewłaściwy typ pliku"));
        EXPECT_EQ(box.text, rejectionText(c.wantExtension)) << "have " << str(box.text);
        EXPECT_EQ(box.buttons, QStringList{QStringLiteral("OK")});
        EXPECT_FALSE(box.hasIcon);
        // A rejected name leaves the preview, panel 0 and both buttons as they were.
        EXPECT_EQ(shownSize(*form), QSize(5, 4)) << "the preview keeps what it showed";
        EXPECT_EQ(panel(*form, 0), shownText(good, 5, 4));
        EXPECT_TRUE(form->ObróćBtn->isEnabled() && form->SaveBtn->isEnabled()) << "the buttons stay enabled";
    }

    const std::size_t before = watcher.seen().size();
    // An emptied box has no extension and gets the same box with empty parentheses.
    form->fn->SetText(QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.seen().size() > before; }, kWaitMs));
    EXPECT_EQ(watcher.seen().back().text, rejectionText(QString())) << "an emptied box is rejected too";
}

TEST_F(WindowTest, AcceptedNameOfAMissingFileClearsThePreviewOnly)
{
    const QString good = writePicture(QStringLiteral("dobra.png"), 5, 4);
    ModalWatcher watcher;
    auto form = openShowing(good, 5, 4);
    for (const QString& name :
         {QStringLiteral("brak.JpEg"), QStringLiteral("brak.TIFF"), QStringLiteral("brak.tif"), QStringLiteral("brak.png")}) {
        SCOPED_TRACE(str(name));
        // A 7 x 7 bitmap is shown before each name, so clearing the preview can be seen every time
        // and not only the first.
        form->rys->ShowBitmap(TBitmap::CreateDib(7, 7, 24));
        form->StatusBar1->SetPanelText(1, QStringLiteral("wynik obrotu"));
        form->fn->SetText(m_folder.filePath(name));
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->rys->Picture().Empty(); }, kWaitMs));
        QTest::qWait(kSettleMs);
        EXPECT_TRUE(watcher.seen().empty()) << "no message for a missing file";
        // Only the preview is cleared; panel 0 still names the previous file.
        EXPECT_EQ(panel(*form, 0), shownText(good, 5, 4));
        EXPECT_TRUE(panel(*form, 1).isEmpty());
        EXPECT_TRUE(form->ObróćBtn->isEnabled() && form->SaveBtn->isEnabled());
    }
}

TEST_F(WindowTest, TypingKeyByKeyIsCheckedAtTheFirstTickButAPastedNameOnce)
{
    const QString good = writePicture(QStringLiteral("wklejona.png"), 4, 4);
    ModalWatcher watcher;
    auto form = open({});
    form->fn->Edit()->setFocus();

    // A single key is a change of its own. The partial name "m" is checked at the next tick and
    // rejected for having no extension.
    QTest::keyClick(form->fn->Edit(), Qt::Key_M);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watcher.seen().empty(); }, kWaitMs));
    EXPECT_EQ(watcher.seen()[0].text, rejectionText(QString())) << "the partial name \"m\" has no extension";

    QApplication::clipboard()->setText(good);
    form->fn->Edit()->setFocus();
    // Ctrl+A then Ctrl+V replaces the whole text in one change, so only the complete name is
    // checked. The box count stays at the one from "m".
    QTest::keyClick(form->fn->Edit(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(form->fn->Edit(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(form->fn->Text(), good);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel(*form, 0) == shownText(good, 4, 4); }, kWaitMs));
    QTest::qWait(kSettleMs);
    EXPECT_EQ(watcher.seen().size(), 1u) << "the pasted name is checked once, and accepted";
}

TEST_F(WindowTest, BrowseReShowsTheCurrentFileBeforeTheDialogAndShowsThePickAtTheNextTick)
{
    const QString first = writePicture(QStringLiteral("pierwsza.png"), 5, 4);
    const QString second = writePicture(QStringLiteral("druga mapa.png"), 6, 3);
    ModalWatcher watcher;
    auto form = openShowing(first, 5, 4);
    AnsweringOpenDialog dialog;
    form->fn->SetOpenDialogProvider(&dialog);

    // Something else on show, as after a rotation; the press shows the box's file again first.
    form->rys->ShowBitmap(TBitmap::CreateDib(7, 7, 24));
    QSize shownWhileOpen;
    bool flagWhileOpen = true;
    // onRun records the state while the dialog is open: the 7 x 7 bitmap replaced by the 5 x 4
    // file, and zmiana false.
    dialog.onRun = [&] {
        shownWhileOpen = shownSize(*form);
        flagWhileOpen = form->zmiana;
    };
    dialog.answer = second;
    form->fn->Button()->click();
    EXPECT_EQ(shownWhileOpen, QSize(5, 4)) << "the current file is shown again before the dialog";
    EXPECT_FALSE(flagWhileOpen);
    ASSERT_EQ(dialog.requests.size(), 1u);
    EXPECT_EQ(dialog.requests[0].startFolder, m_folder.path());
    // The dialog starts in the file's folder with its bare name preset.
    EXPECT_EQ(dialog.requests[0].presetName, QStringLiteral("pierwsza.png"));
    EXPECT_EQ(dialog.requests[0].nameFilters.value(0),
              QStringLiteral("Pliki graficzne  bmp,png,jpg,tif (*.bmp *.jpg* *.jpeg *.png *.tif*)"));
    // The picked name has a blank, so it comes back in quotes. It is loaded only at a later tick,
    // hence the wait.
    EXPECT_EQ(form->fn->Text(), QLatin1Char('"') + second + QLatin1Char('"'));
    EXPECT_TRUE(form->fn->Edit()->hasFocus()) << "the box takes the focus after the dialog";
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel(*form, 0) == shownText(second, 6, 3); }, kWaitMs));

    // Picking the same file again, or cancelling, loads nothing after the dialog: the file is
    // replaced on disk while the dialog is open, and the preview must not pick that up.
    struct Step {
        std::string_view name;
        std::optional<QString> answer;
    };
    const Step kSteps[] = {{"the same file picked again", second}, {"cancel", std::nullopt}};
    for (const Step& step : kSteps) {
        SCOPED_TRACE(std::string(step.name));
        dialog.answer = step.answer;
        // The file is rewritten as 9 x 9 while the dialog is open. Loading after the dialog would
        // show that size.
        dialog.onRun = [&] { writePicture(QStringLiteral("druga mapa.png"), 9, 9); };
        form->fn->Button()->click();
        const QSize before = shownSize(*form);
        QTest::qWait(kSettleMs);
        EXPECT_EQ(shownSize(*form), before) << "nothing may be loaded after the dialog";
        EXPECT_NE(shownSize(*form), QSize(9, 9));
        // The 6 x 3 file is restored, so the next step starts from the same state.
        writePicture(QStringLiteral("druga mapa.png"), 6, 3);
    }
    EXPECT_TRUE(watcher.seen().empty());
}

TEST_F(WindowTest, BrowseWhileTheBoxNamesNoFileJustOpensTheDialog)
{
    const QString good = writePicture(QStringLiteral("dobra.png"), 5, 4);
    ModalWatcher watcher;
    auto form = openShowing(good, 5, 4);
    const QString missing = m_folder.filePath(QStringLiteral("brak.png"));
    form->fn->SetText(missing);
    // The preview is empty once the missing name has been taken.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->rys->Picture().Empty(); }, kWaitMs));
    AnsweringOpenDialog dialog;
    form->fn->SetOpenDialogProvider(&dialog);
    // Whatever is on show stays, since the missing file cannot be shown again before the dialog.
    form->rys->ShowBitmap(TBitmap::CreateDib(7, 7, 24));

    form->fn->Button()->click();
    QTest::qWait(kSettleMs);
    ASSERT_EQ(dialog.requests.size(), 1u);
    // The dialog still gets the missing file's bare name as its preset.
    EXPECT_EQ(dialog.requests[0].presetName, QStringLiteral("brak.png"));
    EXPECT_EQ(shownSize(*form), QSize(7, 7)) << "nothing is shown for a missing file, before or after";
    EXPECT_EQ(form->fn->Text(), missing);
    EXPECT_TRUE(watcher.seen().empty());
}

TEST_F(WindowTest, FailingReShowInTheButtonEventIsReportedAndSkipsTheDialog)
{
    const QString broken = writeBytes(QStringLiteral("zepsuta.png"), QByteArray("to nie jest obraz PNG"));
    ModalWatcher watcher;
    auto form = open({broken});
    // The first box is the load failure at startup.
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.seen().size() == 1; }, kWaitMs));
    AnsweringOpenDialog dialog;
    form->fn->SetOpenDialogProvider(&dialog);

    form->fn->Button()->click();
    // The failure comes inside the click itself, so the second box is already there without
    // waiting.
    ASSERT_EQ(watcher.seen().size(), 2u);
    EXPECT_EQ(watcher.seen()[1].objectName, QString::fromUtf8(platform::kErrorBoxName));
    EXPECT_TRUE(dialog.requests.empty()) << "the dialog must not open after a failing button event";
    EXPECT_TRUE(reportFile().contains(QStringLiteral("Procedura: fnButtonClick")));
}

TEST_F(WindowTest, FileThatCannotBeLoadedIsReportedOnce)
{
    struct Case {
        std::string_view name;
        QString fileName;
        QByteArray content;
        QString wantMessage;  // empty: any message
    };
    const Case kCases[] = {
        {"an extension beginning with tif that no image class reads", QStringLiteral("mapa.tifx"), pictureBytes(2, 2),
         QStringLiteral("Unknown picture file extension (.tifx)")},
        {"damaged content", QStringLiteral("zepsuta.png"), QByteArray("\x89PNG\r\n\x1a\n", 8), QString()},
        {"content that does not match the extension", QStringLiteral("przebrana.bmp"), pictureBytes(2, 2),
         QStringLiteral("Bitmap image is not valid")},
    };
    const QString good = writePicture(QStringLiteral("dobra.png"), 5, 4);
    ModalWatcher watcher;
    auto form = openShowing(good, 5, 4);
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.name));
        const QString path = writeBytes(c.fileName, c.content);
        const std::size_t before = watcher.seen().size();
        form->fn->SetText(path);
        ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.seen().size() > before; }, kWaitMs));
        QTest::qWait(kSettleMs);
        ASSERT_EQ(watcher.seen().size(), before + 1) << "the failure must be reported once";
        EXPECT_EQ(watcher.seen().back().objectName, QString::fromUtf8(platform::kErrorBoxName));
        // An empty wantMessage accepts any text, as long as the box is the error box.
        if (!c.wantMessage.isEmpty()) {
            EXPECT_EQ(watcher.seen().back().text, c.wantMessage);
        }
        EXPECT_EQ(shownSize(*form), QSize(5, 4)) << "the preview keeps what it showed";
        EXPECT_EQ(panel(*form, 0), shownText(good, 5, 4));
        EXPECT_TRUE(form->ObróćBtn->isEnabled() && form->SaveBtn->isEnabled());
    }
    // These failures happen in the timer handler, which the report names.
    EXPECT_TRUE(reportFile().contains(QStringLiteral("Procedura: Timer1Timer")));
    EXPECT_TRUE(m_hooks->exitCodes().empty());
}

TEST_F(WindowTest, ChoosingAnotherFileAfterARotationEmptiesPanel1AndKeepsTheResult)
{
    const QString first = writePicture(QStringLiteral("pierwsza.bmp"), 5, 4, FileType::Bmp);
    const QString second = writePicture(QStringLiteral("druga.png"), 6, 3);
    auto form = openShowing(first, 5, 4);
    *form->dest = TBitmap::CreateDib(7, 7, 24);
    form->rys->ShowBitmap(*form->dest);
    form->StatusBar1->SetPanelText(1, QStringLiteral("wynik obrotu"));

    form->fn->SetFileName(second);
    // Panel 1 empties as soon as the name changes, before any tick.
    EXPECT_TRUE(panel(*form, 1).isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel(*form, 0) == shownText(second, 6, 3); }, kWaitMs));
    EXPECT_EQ(shownSize(*form), QSize(6, 3));
    // Loading the new file replaces the preview but leaves dest alone.
    EXPECT_EQ(QSize(form->dest->Width(), form->dest->Height()), QSize(7, 7)) << "the rotation result stays";
}

TEST_F(WindowTest, CloseButtonClosesTheWindow)
{
    auto form = open({});
    QTest::mouseClick(form->CloseBtn, Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
}

// The preview, painted as part of the window: form pixel (16 + x, 75 + y) is picture pixel (x, y).
class PreviewTest : public WindowTest {
protected:
    // The view's client area starts at form pixel (16, 75), as in the geometry test.
    static QRgb formPixel(const QImage& form, int x, int y) { return form.pixel(16 + x, 75 + y); }
};

TEST_F(PreviewTest, PictureStandsAtItsOwnSizeFromTheTopLeftCorner)
{
    auto form = open({});
    TBitmap bitmap = TBitmap::CreateDib(3, 2, 24);
    // Three bytes a pixel in blue, green, red order. Only the first 9 bytes of each row are
    // copied: 3 pixels x 3.
    const std::uint8_t rows[2][12] = {{255, 0, 0, 0, 255, 0, 0, 0, 255}, {0, 0, 0, 255, 255, 255, 0, 255, 255}};
    std::memcpy(bitmap.ScanLine(0), rows[0], 9);
    std::memcpy(bitmap.ScanLine(1), rows[1], 9);
    form->rys->ShowBitmap(bitmap);
    const QImage shot = form->grab().toImage();
    // (8, 200) lies left of the view, which starts at x = 16, so it shows the window's own
    // background.
    const QRgb background = shot.pixel(8, 200);

    struct Case {
        std::string_view name;
        int x, y;
        QRgb want;
    };
    const Case kCases[] = {
        {"top-left pixel at the corner", 0, 0, qRgb(0, 0, 255)},
        {"second pixel next to it", 1, 0, qRgb(0, 255, 0)},
        {"last pixel of the top row", 2, 0, qRgb(255, 0, 0)},
        {"first pixel of the second row", 0, 1, qRgb(0, 0, 0)},
        {"bottom-right pixel", 2, 1, qRgb(255, 255, 0)},
        {"right of the picture: not stretched", 3, 0, background},
        {"below the picture: not stretched", 0, 2, background},
        {"far inside the view: nothing", 500, 300, background},
    };
    for (const Case& c : kCases) {
        const QRgb have = formPixel(shot, c.x, c.y);
        EXPECT_EQ(have, c.want) << c.name << ": have " << std::hex << have << ", want " << c.want;
    }

    form->rys->Clear();
    // After Clear, the view's corner matches the background.
    EXPECT_EQ(formPixel(form->grab().toImage(), 0, 0), background) << "a cleared preview shows nothing";
}

TEST_F(PreviewTest, LargerPictureIsClippedToTheView)
{
    auto form = open({});
    TBitmap bitmap = TBitmap::CreateDib(2000, 1500, 24);
    for (int y = 0; y < bitmap.Height(); ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
            row[3 * x] = static_cast<std::uint8_t>(x);
            row[3 * x + 1] = static_cast<std::uint8_t>(y);
            // Red holds the 256-pixel block: (1022, 664) gives 3 + 16 x 2 = 35, green 664 & 255 =
            // 152, blue 1022 & 255 = 254.
            row[3 * x + 2] = static_cast<std::uint8_t>(x / 256 + 16 * (y / 256));
        }
    }
    form->rys->ShowBitmap(bitmap);
    const QImage shot = form->grab().toImage();
    const auto want = [](int x, int y) { return qRgb(x / 256 + 16 * (y / 256), y & 255, x & 255); };
    // The points span the view's 1023 x 665 pixels from corner to corner; the rest of the picture
    // is clipped.
    for (const QPoint p : {QPoint(0, 0), QPoint(300, 200), QPoint(1022, 0), QPoint(0, 664), QPoint(1022, 664)}) {
        EXPECT_EQ(formPixel(shot, p.x(), p.y()), want(p.x(), p.y())) << "at " << p.x() << "," << p.y();
    }
    // The view ends at form x 1038, so 1045 lies between it and the window's right edge.
    EXPECT_EQ(shot.pixel(1045, 200), shot.pixel(8, 200)) << "nothing of the picture right of the view";
}

// A picture whose every pixel tells where it lies: blue and green hold the low bytes of x and y,
// red their high parts (x below 4096, y below 4096).
TBitmap coordinatePicture(int width, int height)
{
    TBitmap bitmap = TBitmap::CreateDib(width, height, 24);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = static_cast<std::uint8_t>(x & 255);
            row[3 * x + 1] = static_cast<std::uint8_t>(y & 255);
            // Red packs the high parts: x's in the low four bits, y's in the high four. (1977,
            // 1335) gives red 7 | 5 << 4 = 87, blue 185, green 55. Both coordinates must stay
            // below 4096 to fit.
            row[3 * x + 2] = static_cast<std::uint8_t>((x >> 8) | ((y >> 8) << 4));
        }
    }
    return bitmap;
}

// Moving over a picture of 3000 x 2000 pixels in the view of 1023 x 665 at the design size.
class NavigationTest : public PreviewTest {
protected:
    static constexpr int kWidth = 3000;
    static constexpr int kHeight = 2000;
    // The largest scroll offset, (1977, 1335), puts the last pixel at the view's bottom-right
    // corner.
    static constexpr QPoint kLastOffset{kWidth - 1023, kHeight - 665};

    void SetUp() override
    {
        PreviewTest::SetUp();
        m_form = open({});
        m_form->rys->ShowBitmap(coordinatePicture(kWidth, kHeight));
    }

    // The picture pixel the view shows at `viewPoint`, read back from the window's image.
    QPoint shownAt(QPoint viewPoint) const
    {
        const QRgb colour = formPixel(m_form->grab().toImage(), viewPoint.x(), viewPoint.y());
        // This inverts coordinatePicture: red 87 and blue 185 give x = 7 x 256 + 185 = 1977; red
        // 87 and green 55 give y = 5 x 256 + 55 = 1335.
        return {(qRed(colour) & 15) * 256 + qBlue(colour), (qRed(colour) >> 4) * 256 + qGreen(colour)};
    }

    void wheel(QPoint angle, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        const QPointF at(500, 300);
        // The event sets only angleDelta; pixelDelta is empty. It is sent straight to the view at
        // (500, 300).
        QWheelEvent event(at, m_form->rys->mapToGlobal(at), QPoint(), angle, Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(m_form->rys, &event);
    }

    std::unique_ptr<TForm1> m_form;
};

TEST_F(NavigationTest, DraggingMovesThePictureWithAHandAndStopsAtTheEdges)
{
    struct Case {
        std::string_view name;
        QPoint from, to;
        QPoint wantOffset;
    };
    // The cases run in order, and each starts from the offset the previous one left. Dragging
    // up-left by (300, 200) moves the offset by the same amount, so the picture follows the hand.
    const Case kCases[] = {
        {"left and up by 300 and 200", {600, 400}, {300, 200}, {300, 200}},
        {"right by 100 moves back", {500, 300}, {600, 300}, {200, 200}},
        {"far past the bottom-right stops at the last pixels", {1000, 600}, {-6000, -6000}, kLastOffset},
        {"far past the top-left stops at the first pixel", {10, 10}, {6000, 6000}, {0, 0}},
    };
    for (const Case& c : kCases) {
        QTest::mousePress(m_form->rys, Qt::LeftButton, Qt::NoModifier, c.from);
        QTest::mouseMove(m_form->rys, (c.from + c.to) / 2);
        QTest::mouseMove(m_form->rys, c.to);
        EXPECT_EQ(m_form->rys->cursor().shape(), Qt::ClosedHandCursor) << c.name << ": have no hand while dragging";
        QTest::mouseRelease(m_form->rys, Qt::LeftButton, Qt::NoModifier, c.to);
        // Once the drag is released the view has no cursor set of its own, so the hand is gone.
        EXPECT_FALSE(m_form->rys->testAttribute(Qt::WA_SetCursor)) << c.name << ": have the hand after the drag";
        const QPoint have = shownAt({0, 0});
        EXPECT_EQ(have, c.wantOffset) << c.name << ": have " << have.x() << "," << have.y() << " at the top-left, want "
                                      << c.wantOffset.x() << "," << c.wantOffset.y();
    }
    // The bottom-right view pixel is picture pixel (1022, 664), so the view shows one picture
    // pixel per view pixel.
    EXPECT_EQ(shownAt({1022, 664}), QPoint(1022, 664)) << "the picture keeps its own size";
}

TEST_F(NavigationTest, WheelScrollsUpAndDownAndWithShiftSidewaysWithinTheEdges)
{
    struct Case {
        std::string_view name;
        QPoint angle;
        Qt::KeyboardModifiers modifiers;
        QPoint wantOffset;
    };
    // Each notch of 120 scrolls 60 pixels, and the cases build on each other. Shift turns the
    // vertical wheel sideways: (0, 60) becomes (60, 60). A positive sideways angle scrolls left
    // back to 0, and large angles stop at 0 or at kLastOffset.
    const Case kCases[] = {
        {"one notch towards the user scrolls down", {0, -120}, Qt::NoModifier, {0, 60}},
        {"Shift with a notch scrolls right", {0, -120}, Qt::ShiftModifier, {60, 60}},
        {"a sideways wheel scrolls left", {120, 0}, Qt::NoModifier, {0, 60}},
        {"many notches away stop at the top", {0, 12000}, Qt::NoModifier, {0, 0}},
        {"many notches towards stop at the bottom", {0, -120000}, Qt::NoModifier, {0, kLastOffset.y()}},
        {"Shift with many notches stops at the right edge", {0, -120000}, Qt::ShiftModifier, kLastOffset},
    };
    for (const Case& c : kCases) {
        wheel(c.angle, c.modifiers);
        const QPoint have = shownAt({0, 0});
        EXPECT_EQ(have, c.wantOffset) << c.name << ": have " << have.x() << "," << have.y() << ", want "
                                      << c.wantOffset.x() << "," << c.wantOffset.y();
    }
}

TEST_F(NavigationTest, KeysScrollOnceTheViewHasTheFocus)
{
    ASSERT_NE(QApplication::focusWidget(), m_form->rys);
    // Before any click the focus is elsewhere, so Down goes to that widget.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(shownAt({0, 0}), QPoint(0, 0)) << "a key before the view has the focus must not scroll it";
    QTest::mouseClick(m_form->rys, Qt::LeftButton, Qt::NoModifier, {400, 300});
    ASSERT_TRUE(m_form->rys->hasFocus()) << "a click must give the view the focus";

    struct Case {
        std::string_view name;
        Qt::Key key;
        int presses;
        QPoint wantOffset;
    };
    // An arrow moves 20 pixels and a page moves the view's height less one step, 665 - 20 = 645:
    // from y 20, Page Down gives 665. Three Left presses from 20 stop at 0, and 150 Right presses,
    // 3000 pixels, stop at 1977.
    const Case kCases[] = {
        {"right arrow", Qt::Key_Right, 1, {20, 0}},
        {"down arrow", Qt::Key_Down, 1, {20, 20}},
        {"page down: the view's height less one step", Qt::Key_PageDown, 1, {20, 665}},
        {"left arrows stop at the left edge", Qt::Key_Left, 3, {0, 665}},
        {"pages down stop at the bottom edge", Qt::Key_PageDown, 5, {0, kLastOffset.y()}},
        {"page up", Qt::Key_PageUp, 1, {0, kLastOffset.y() - 645}},
        {"up arrows stop at the top edge", Qt::Key_Up, 100, {0, 0}},
        {"right arrows stop at the right edge", Qt::Key_Right, 150, {kLastOffset.x(), 0}},
    };
    for (const Case& c : kCases) {
        for (int i = 0; i < c.presses; ++i) {
            QTest::keyClick(m_form->rys, c.key);
        }
        const QPoint have = shownAt({0, 0});
        EXPECT_EQ(have, c.wantOffset) << c.name << ": have " << have.x() << "," << have.y() << ", want "
                                      << c.wantOffset.x() << "," << c.wantOffset.y();
    }
}

TEST_F(NavigationTest, DoubleClickShowsTheWholePictureAndReturnsCentredOnThePoint)
{
    const QRgb background = m_form->grab().toImage().pixel(8, 200);
    // Page Down first, so the overview starts from a scrolled view.
    QTest::keyClick(m_form->rys, Qt::Key_PageDown);
    QTest::mouseDClick(m_form->rys, Qt::LeftButton, Qt::NoModifier, {100, 100});

    // 3000 x 2000 fits 1023 x 665 at a scale of 665/2000: 998 x 665 pixels, each standing for
    // about three of the picture's.
    struct Corner {
        std::string_view name;
        QPoint view;
        QPoint want;
    };
    const Corner kCorners[] = {
        {"top-left", {0, 0}, {0, 0}},
        {"top-right", {997, 0}, {kWidth - 1, 0}},
        {"bottom-left", {0, 664}, {0, kHeight - 1}},
        {"bottom-right", {997, 664}, {kWidth - 1, kHeight - 1}},
    };
    for (const Corner& c : kCorners) {
        const QPoint have = shownAt(c.view);
        // Sampling about three picture pixels per view pixel leaves the corners a few pixels off,
        // hence the tolerance of 4.
        EXPECT_LE((have - c.want).manhattanLength(), 4)
            << c.name << " corner: have " << have.x() << "," << have.y() << ", want about " << c.want.x() << ","
            << c.want.y();
    }
    const QImage overview = m_form->grab().toImage();
    // Form pixel 1000 lies right of the 998 overview columns, so it must be background.
    EXPECT_EQ(formPixel(overview, 1000, 300), background) << "the overview must keep the picture's proportions";

    // Back at own size, the point clicked in the overview stands in the middle of the view.
    const QPoint clicked(300, 500);
    // In the overview, (300, 500) shows about picture pixel (902, 1504); after the double click
    // that pixel must sit at the view's middle, (511, 332).
    const QPoint wantCentre = shownAt(clicked);
    QTest::mouseDClick(m_form->rys, Qt::LeftButton, Qt::NoModifier, clicked);
    const QPoint centre = shownAt({1023 / 2, 665 / 2});
    EXPECT_LE((centre - wantCentre).manhattanLength(), 2)
        << "have " << centre.x() << "," << centre.y() << " in the middle, want " << wantCentre.x() << ","
        << wantCentre.y();
    // Neighbouring view pixels one apart show neighbouring picture pixels, so the scale is 1
    // again.
    EXPECT_EQ(shownAt({1023 / 2 + 1, 665 / 2}) - centre, QPoint(1, 0)) << "own size again";

    // The key F switches the same way.
    QTest::mouseClick(m_form->rys, Qt::LeftButton, Qt::NoModifier, {400, 300});
    QTest::keyClick(m_form->rys, Qt::Key_F);
    EXPECT_LE((shownAt({997, 664}) - QPoint(kWidth - 1, kHeight - 1)).manhattanLength(), 4) << "F shows the overview";
    QTest::keyClick(m_form->rys, Qt::Key_F);
    EXPECT_EQ(shownAt({1, 1}) - shownAt({0, 0}), QPoint(1, 1)) << "F returns to own size";
}

TEST_F(PreviewTest, HugePictureShowsWithoutAFullSizeDisplayCopy)
{
    auto form = open({});
    // 40000 x 30000 pixels: a display copy of it all would take 4.8 GB.
    TBitmap bitmap = TBitmap::CreateDib(40000, 30000, 1);
    bitmap.SetPalette({{0, 0, 0, 0}, {255, 255, 255, 0}});
    bitmap.ScanLine(0)[0] = 0xA0;  // pixels 0 and 2 white, 1 and 3 black
    form->rys->ShowBitmap(bitmap);
    const QImage shot = form->grab().toImage();
    EXPECT_EQ(formPixel(shot, 0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(formPixel(shot, 1, 0), qRgb(0, 0, 0));
    EXPECT_EQ(formPixel(shot, 2, 0), qRgb(255, 255, 255));
    EXPECT_EQ(formPixel(shot, 1022, 664), qRgb(0, 0, 0));

    // Its overview samples only the pixels it shows: white blocks in the four corners stand at
    // the four corners of the overview, 887 x 665 pixels.
    for (const int top : {0, 30000 - 200}) {
        for (int y = top; y < top + 200; ++y) {
            // One bit a pixel gives 5000 bytes a row, so 25 bytes set to 0xFF are 200 white pixels
            // at the start and at the end of each row. This makes 200 x 200 white blocks in the
            // four corners.
            std::memset(bitmap.ScanLine(y), 0xFF, 25);
            std::memset(bitmap.ScanLine(y) + 5000 - 25, 0xFF, 25);
        }
    }
    // The edited bitmap is shown again before the overview is taken.
    form->rys->ShowBitmap(bitmap);
    QTest::mouseDClick(form->rys, Qt::LeftButton, Qt::NoModifier, {500, 300});
    const QImage overview = form->grab().toImage();
    // 40000 x 665 / 30000 gives 886.7, so the overview is 887 columns wide. One overview pixel
    // covers about 45 picture pixels, and each 200-pixel block still reaches the corner pixel.
    for (const QPoint corner : {QPoint(0, 0), QPoint(886, 0), QPoint(0, 664), QPoint(886, 664)}) {
        EXPECT_EQ(formPixel(overview, corner.x(), corner.y()), qRgb(255, 255, 255))
            << "corner " << corner.x() << "," << corner.y();
    }
    // Everything outside the corner blocks is black, so the overview's middle must be too.
    EXPECT_EQ(formPixel(overview, 443, 332), qRgb(0, 0, 0)) << "the middle of the overview";
}

} // namespace
} // namespace veltrask::app
