// SPDX-License-Identifier: MIT
// Tests of the file-name box: setting and reading the name, its change event and its browse button.
#include "platform/qt/file_name_edit.h"

#include "platform/qt/error_report.h"
#include "tests/platform/qt/qt_test_support.h"

#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace veltrask::platform {
namespace {

using veltrask::testing::ModalWatcher;

// Shorthand for the text in gtest failure messages.
std::string str(const QString& text)
{
    return text.toStdString();
}

// Joins the words with '|' inside brackets so that empty words stay visible; {"", "b"} shows as
// "[|b]".
std::string show(const QStringList& words)
{
    return "[" + words.join(QStringLiteral("|")).toStdString() + "]";
}

TEST(SplitCommandLine, QuotesGroupAndBlanksSeparate)
{
    struct Case {
        std::string_view name;
        QString text;
        QStringList want;
    };
    // A quote switches the quoted state without ending the word, so C:\"Moje mapy"\a.png is one
    // word, C:\Moje mapy\a.png. A backslash never escapes a quote: it stays as it is.
    const Case kCases[] = {
        {"blanks separate words", QStringLiteral("a.png b.png"), {QStringLiteral("a.png"), QStringLiteral("b.png")}},
        {"runs of blanks and tabs count once", QStringLiteral(" \ta.png \t b.png  "),
         {QStringLiteral("a.png"), QStringLiteral("b.png")}},
        {"quotes group a name with blanks and are dropped", QStringLiteral("\"moja mapa.png\" x"),
         {QStringLiteral("moja mapa.png"), QStringLiteral("x")}},
        {"quotes inside a word join its parts", QStringLiteral("C:\\\"Moje mapy\"\\a.png"),
         {QStringLiteral("C:\\Moje mapy\\a.png")}},
        {"an unclosed quote runs to the end", QStringLiteral("\"moja mapa.png"), {QStringLiteral("moja mapa.png")}},
        {"a pair of quotes is an empty word", QStringLiteral("\"\" b"), {QString(), QStringLiteral("b")}},
        {"backslashes are kept as they are", QStringLiteral("C:\\mapy\\\" x\""), {QStringLiteral("C:\\mapy\\ x")}},
        {"blank text has no words", QStringLiteral("   "), {}},
    };
    for (const Case& c : kCases) {
        const QStringList have = splitCommandLine(c.text);
        EXPECT_EQ(have, c.want) << c.name << ": have " << show(have) << ", want " << show(c.want);
    }
}

TEST(NameFiltersFromFilter, EachDescriptionGetsItsPatternsInParentheses)
{
    // Description and pattern list take turns between the '|' marks. Each list has its ';' turned
    // into blanks and goes after its description in parentheses, so five pairs give five name
    // filters.
    const QStringList have = nameFiltersFromFilter(QStringLiteral(
        "Pliki graficzne  bmp,png,jpg,tif|*.bmp;*.jpg*;*.jpeg;*.png;*.tif*|Pliki JPEG|*.jpg|Pliki PNG|*.png|"
        "Pliki TIFF|*.tif*|Plik BMP|*.bmp"));
    const QStringList want{QStringLiteral("Pliki graficzne  bmp,png,jpg,tif (*.bmp *.jpg* *.jpeg *.png *.tif*)"),
                           QStringLiteral("Pliki JPEG (*.jpg)"), QStringLiteral("Pliki PNG (*.png)"),
                           QStringLiteral("Pliki TIFF (*.tif*)"), QStringLiteral("Plik BMP (*.bmp)")};
    EXPECT_EQ(have, want) << "have " << show(have) << ", want " << show(want);
}

// A temporary folder for the files the tests create, plus a report folder and a quit handler that
// does nothing, so an error the box reports neither writes files elsewhere nor ends the program.
class FileNameEditTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        setReportFolder(m_folder.filePath(QStringLiteral("raporty")));
        setQuitHandler([](int) {});
    }
    void TearDown() override
    {
        setReportFolder({});
        setQuitHandler({});
    }

    // Creates an empty file of that name in the temporary folder and returns its full path. A
    // failed create fails the test, but the path is still returned.
    QString makeFile(const QString& name) const
    {
        const QString path = m_folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << "cannot create " << path.toStdString();
        return path;
    }

    QTemporaryDir m_folder;
};

TEST_F(FileNameEditTest, SettingTheNameQuotesOrRefusesIt)
{
    struct Case {
        std::string_view name;
        QString fileName;  // created in the test folder, and then named by its full path, when existing
        bool existing;
        bool refused;
        QString wantText;  // %1 stands for the name as it was set
    };
    // A missing name is checked only up to its first blank, while an existing file is checked
    // whole. So "brak [1].png" is accepted and "jest [1].png" is refused. Names with a blank get
    // quotes unless they already begin with a quote.
    const Case kCases[] = {
        {"an empty name is always taken", QString(), false, false, QString()},
        {"a plain name becomes the text", QStringLiteral("mapa.png"), false, false, QStringLiteral("%1")},
        {"a name with a blank is put in quotes", QStringLiteral("moja mapa.png"), false, false,
         QStringLiteral("\"%1\"")},
        {"a name that begins with a quote is kept as it is", QStringLiteral("\"moja mapa.png\""), false, false,
         QStringLiteral("%1")},
        {"a missing name is checked by its first word only", QStringLiteral("brak [1].png"), false, false,
         QStringLiteral("\"%1\"")},
        {"an existing file with a blank is quoted", QStringLiteral("jest tu.png"), true, false,
         QStringLiteral("\"%1\"")},
        {"an existing file is checked whole", QStringLiteral("jest [1].png"), true, true, {}},
        {"< is refused", QStringLiteral("a<b.png"), false, true, {}},
        {"> is refused", QStringLiteral("a>b.png"), false, true, {}},
        {"[ is refused", QStringLiteral("mapa[1.png"), false, true, {}},
        {"] is refused", QStringLiteral("mapa]1.png"), false, true, {}},
        {"| is refused", QStringLiteral("a|b.png"), false, true, {}},
        {"a quote in an existing file's name is refused", QStringLiteral("cudzy\"slowo.png"), true, true, {}},
        {"an empty first word is refused", QStringLiteral("\"\" mapa.png"), false, true, {}},
        {"blanks alone are refused", QStringLiteral("   "), false, true, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.name));
        // Existing cases use the full path from makeFile, so %1 and the refusal message both carry
        // that path.
        const QString name = c.existing ? makeFile(c.fileName) : c.fileName;
        TFilenameEdit box;
        // A prior text, so the refusal cases can check that the box keeps it and fires no Change.
        box.SetText(QStringLiteral("poprzedni.png"));
        QSignalSpy changes(&box, &TFilenameEdit::Change);
        if (!c.refused) {
            // An empty wantText means the box must end up empty; arg is used only when there is a
            // %1 to fill.
            const QString want = c.wantText.isEmpty() ? QString() : c.wantText.arg(name);
            EXPECT_NO_THROW(box.SetFileName(name));
            EXPECT_EQ(box.Text(), want) << "have " << box.Text().toStdString() << ", want " << want.toStdString();
            continue;
        }
        // A refusal must throw EInvalidFileName with the fixed prefix followed by the name as
        // passed. Reaching ADD_FAILURE means SetFileName returned normally.
        try {
            box.SetFileName(name);
            ADD_FAILURE() << "have the text " << box.Text().toStdString() << ", want a refusal";
        } catch (const EInvalidFileName& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid file name - " + name.toStdString());
        }
        EXPECT_EQ(box.Text(), QStringLiteral("poprzedni.png")) << "a refusal must leave the box as it was";
        EXPECT_EQ(changes.count(), 0);
    }
}

TEST_F(FileNameEditTest, ReadingTheNameTakesAnExistingFileWholeElseTheFirstWord)
{
    const QString existing = makeFile(QStringLiteral("moja mapa.png"));
    struct Case {
        std::string_view name;
        QString text;
        QString want;
    };
    // An existing file is taken whole, even without quotes. Otherwise the name is the first word
    // after splitting: "brak tu.png" gives "brak", and a quoted missing name gives what is inside
    // its quotes.
    const Case kCases[] = {
        {"an existing file's name with a blank, unquoted", existing, existing},
        {"the same name in quotes", QLatin1Char('"') + existing + QLatin1Char('"'), existing},
        {"a missing name with a blank gives its first word", QStringLiteral("brak tu.png"), QStringLiteral("brak")},
        {"a quoted missing name loses its quotes", QStringLiteral("\"brak tu.png\" reszta"),
         QStringLiteral("brak tu.png")},
        {"an empty text gives an empty name", QString(), QString()},
    };
    for (const Case& c : kCases) {
        TFilenameEdit box;
        box.SetText(c.text);
        EXPECT_EQ(box.FileName(), c.want) << c.name << ": have " << box.FileName().toStdString() << ", want "
                                          << c.want.toStdString();
    }
}

TEST_F(FileNameEditTest, ChangeFiresForEveryNewTextButNotForTheSameText)
{
    TFilenameEdit box;
    QSignalSpy changes(&box, &TFilenameEdit::Change);
    // The repeated SetText and the SetFileName all lead to the same text "a.png", which has no
    // blank and so no quotes; only the first call fires.
    box.SetText(QStringLiteral("a.png"));
    box.SetText(QStringLiteral("a.png"));
    box.SetFileName(QStringLiteral("a.png"));
    EXPECT_EQ(changes.count(), 1) << "setting the text it already holds must fire nothing";

    // Typing "xy" fires once for each key, two more changes.
    QTest::keyClicks(box.Edit(), QStringLiteral("xy"));
    EXPECT_EQ(changes.count(), 3) << "each typed key is a change";
    // Clearing to an empty text is a change too, which brings the count to 4.
    box.SetFileName(QString());
    EXPECT_EQ(changes.count(), 4);
}

using FakeDialog = veltrask::testing::AnsweringOpenDialog;

// The button event runs first and still sees the old text. Then the dialog runs, its answer
// replaces the text, and the box takes the focus.
TEST_F(FileNameEditTest, BrowseRunsTheButtonEventFirstThenTheDialog)
{
    const QString chosen = makeFile(QStringLiteral("wybrana mapa.png"));
    QWidget window;
    // The window owns the box through its parent. Another line edit holds the focus before the
    // click, so the final focus check shows that the box took it.
    auto* box = new TFilenameEdit(&window);
    box->setObjectName(QStringLiteral("fn"));
    auto* elsewhere = new QLineEdit(&window);
    elsewhere->move(0, 40);
    box->SetFilter(QStringLiteral("Pliki PNG|*.png|Plik BMP|*.bmp"));
    FakeDialog dialog;
    dialog.answer = chosen;
    // The box asks this provider instead of a real file dialog, and the provider records each
    // request.
    box->SetOpenDialogProvider(&dialog);
    std::vector<std::string> order;
    box->OnButtonClick = [&] { order.push_back("button event, text " + box->Text().toStdString()); };
    dialog.onRun = [&] { order.push_back("dialog"); };
    box->SetText(QStringLiteral("stara.png"));
    window.show();
    window.activateWindow();
    // The focus checks need an active window, so the test stops here if the window system never
    // activates it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    elsewhere->setFocus();

    box->Button()->click();
    const std::vector<std::string> wantOrder{"button event, text stara.png", "dialog"};
    EXPECT_EQ(order, wantOrder);
    ASSERT_EQ(dialog.requests.size(), 1u);
    const OpenDialogRequest& request = dialog.requests[0];
    EXPECT_EQ(request.nameFilters, (QStringList{QStringLiteral("Pliki PNG (*.png)"), QStringLiteral("Plik BMP (*.bmp)")}));
    // Index 0 selects the first filter. The start folder is the current folder because "stara.png"
    // names no folder.
    EXPECT_EQ(request.selectedFilter, 0);
    EXPECT_TRUE(request.existingFilesOnly);
    EXPECT_TRUE(request.hideReadOnly);
    EXPECT_EQ(request.startFolder, QDir::currentPath()) << "a relative name lies in the current folder";
    EXPECT_EQ(request.presetName, QStringLiteral("stara.png"));
    // The chosen name contains a blank, so the box quotes it by the same rule SetFileName uses.
    EXPECT_EQ(box->Text(), QLatin1Char('"') + chosen + QLatin1Char('"')) << "the chosen name is quoted by the box's rule";
    EXPECT_TRUE(box->Edit()->hasFocus()) << "the box takes the focus after the dialog";
}

TEST_F(FileNameEditTest, DialogStartsInTheCurrentNamesFolderElseWhereTheLastChoiceWas)
{
    const QString first = makeFile(QStringLiteral("pierwsza.png"));
    QDir(m_folder.path()).mkdir(QStringLiteral("inny"));
    const QString other = makeFile(QStringLiteral("inny/druga.png"));
    TFilenameEdit box;
    FakeDialog dialog;
    box.SetOpenDialogProvider(&dialog);

    struct Step {
        std::string_view name;
        QString text;
        std::optional<QString> answer;
        QString wantStartFolder;
        QString wantPreset;
        QString wantTextAfter;
    };
    // The steps run in order on one box. The first step's answer sets "inny" as the last choice's
    // folder, and step two falls back to it because its own folder does not exist. Cancelled steps
    // leave the text as it was set.
    const Step kSteps[] = {
        {"an existing file's folder, its name preset", first, other, m_folder.path(), QStringLiteral("pierwsza.png"),
         other},
        {"a missing folder falls back to the last choice's folder",
         QStringLiteral("/nie/ma/takiego/katalogu/x.png"), std::nullopt, m_folder.filePath(QStringLiteral("inny")),
         QStringLiteral("x.png"), QStringLiteral("/nie/ma/takiego/katalogu/x.png")},
        {"cancel changes nothing", other, std::nullopt, m_folder.filePath(QStringLiteral("inny")),
         QStringLiteral("druga.png"), other},
    };
    for (const Step& step : kSteps) {
        SCOPED_TRACE(std::string(step.name));
        box.SetText(step.text);
        dialog.answer = step.answer;
        dialog.requests.clear();
        box.Button()->click();
        ASSERT_EQ(dialog.requests.size(), 1u);
        EXPECT_EQ(dialog.requests[0].startFolder, step.wantStartFolder);
        EXPECT_EQ(dialog.requests[0].presetName, step.wantPreset);
        EXPECT_EQ(box.Text(), step.wantTextAfter);
    }
}

TEST_F(FileNameEditTest, FailingButtonEventIsReportedAndTheDialogIsNotRun)
{
    TFilenameEdit box;
    box.setObjectName(QStringLiteral("fn"));
    FakeDialog dialog;
    box.SetOpenDialogProvider(&dialog);
    // The error is expected in the report under the object name "fn" followed by "ButtonClick".
    box.OnButtonClick = [] { throw std::runtime_error("Bitmap image is not valid"); };
    ModalWatcher watcher;

    box.Button()->click();
    EXPECT_TRUE(dialog.requests.empty()) << "the dialog must not run after a failing button event";
    ASSERT_EQ(watcher.seen().size(), 1u);
    EXPECT_EQ(watcher.seen()[0].text, QStringLiteral("Bitmap image is not valid"));
    QFile report(reportFilePath());
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    EXPECT_TRUE(report.readAll().contains("Procedura: fnButtonClick"));

    // With the event cleared, the next press must reach the dialog, so the failure does not block
    // later browsing.
    box.OnButtonClick = nullptr;
    box.Button()->click();
    EXPECT_EQ(dialog.requests.size(), 1u) << "the next press runs the dialog again";
}

TEST_F(FileNameEditTest, QtDialogOpensAsAskedAndReturnsTheChosenFile)
{
    const QString file = makeFile(QStringLiteral("mapa.png"));
    // selectedFilter is an index into nameFilters; 1 selects the BMP filter, as the check of
    // selectedNameFilter below expects.
    const OpenDialogRequest request{
        .nameFilters = {QStringLiteral("Pliki PNG (*.png)"), QStringLiteral("Plik BMP (*.bmp)")},
        .selectedFilter = 1,
        .startFolder = m_folder.path(),
        .presetName = QStringLiteral("mapa.png"),
    };
    struct Case {
        std::string_view name;
        bool accept;
        std::optional<QString> want;
    };
    const Case kCases[] = {
        {"OK gives the preset file's full name", true, file},
        {"Cancel gives nothing", false, std::nullopt},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.name));
        QStringList filters;
        QString selectedFilter;
        QString folder;
        std::optional<QFileDialog::FileMode> mode;
        // Boxes that are not file dialogs get the default answer. For the file dialog, the
        // filters, the selected filter, the folder and the mode are recorded before it is accepted
        // or rejected.
        ModalWatcher watcher([&](QWidget* box) {
            auto* dialog = qobject_cast<QFileDialog*>(box);
            if (!dialog) {
                ModalWatcher::answerByDefault(box);
                return;
            }
            filters = dialog->nameFilters();
            selectedFilter = dialog->selectedNameFilter();
            folder = dialog->directory().absolutePath();
            mode = dialog->fileMode();
            // Through QDialog, where accept() is public; the file dialog's own override still runs.
            QDialog* asDialog = dialog;
            c.accept ? asDialog->accept() : asDialog->reject();
        });
        // Accepting with the preset name gives the full path of mapa.png in the start folder, and
        // rejecting gives nullopt.
        const std::optional<QString> have = QtOpenDialogProvider().run(request, nullptr);
        EXPECT_EQ(have, c.want) << "have " << str(have.value_or(QStringLiteral("(nothing)")));
        EXPECT_EQ(filters, request.nameFilters);
        EXPECT_EQ(selectedFilter, request.nameFilters[1]);
        EXPECT_EQ(folder, m_folder.path());
        // ExistingFile mode lets the user pick a single file that must already exist.
        EXPECT_EQ(mode, QFileDialog::ExistingFile);
    }
}

} // namespace
} // namespace veltrask::platform
