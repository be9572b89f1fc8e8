// SPDX-License-Identifier: MIT
// Tests of the report of unhandled errors: its box and choices, its report file and the mailed report.
#include "platform/qt/error_report.h"

#include "platform/core/errors.h"
#include "platform/qt/file_name_edit.h"
#include "tests/platform/qt/qt_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace veltrask::platform {
namespace {

using veltrask::testing::ModalWatcher;

// Looks a button up by its object name among all descendants of the box, so the tests do not
// depend on the labels' wording; it gives null when no such button exists.
QPushButton* buttonOf(QWidget* box, const char* name)
{
    return box->findChild<QPushButton*>(QString::fromUtf8(name));
}

// Gives the whole file, or an empty array when the file cannot be opened, so a missing report file
// reads as empty instead of stopping the test here.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each test gets its own temporary report folder, and quitting and process starting are replaced
// by recorders, so no test ends the test program or starts another one.
class ErrorReportTest : public ::testing::Test {
protected:
    // One recorded request to start a program, holding what the process starter was handed.
    struct Started {
        QString program;
        QStringList arguments;
    };

    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        // The report folder is a subfolder that does not exist yet inside the temporary folder;
        // the oversize test creates it itself with mkpath.
        setReportFolder(m_folder.filePath(QStringLiteral("raporty")));
        setSupportAddress(QStringLiteral("pomoc@example.org"));
        // Exit codes are recorded instead of quitting; an empty list afterwards means the program
        // would have run on.
        setQuitHandler([this](int exitCode) { m_exitCodes.push_back(exitCode); });
        // Each start request is recorded, and it succeeds or fails by what m_startSucceeds holds
        // at that moment, so a test sets it to false to act out a program that cannot start.
        setProcessStarter([this](const QString& program, const QStringList& arguments) {
            m_started.push_back({program, arguments});
            return m_startSucceeds;
        });
    }

    // Resets the folder and both handlers, so later tests do not call into the members of a
    // fixture that has already been destroyed.
    void TearDown() override
    {
        setReportFolder({});
        setQuitHandler({});
        setProcessStarter({});
    }

    // Throws an EInvalidGraphic inside guarded under the given handler name, which is how most
    // tests here produce one report and one error box.
    static void raise(const char* handler, const std::string& message)
    {
        guarded(handler, [&] { throw EInvalidGraphic(message); });
    }

    QTemporaryDir m_folder;
    std::vector<int> m_exitCodes;
    std::vector<Started> m_started;
    // True by default, so restarting and sending succeed unless a test sets otherwise.
    bool m_startSucceeds = true;
};

TEST_F(ErrorReportTest, BoxShowsTheErrorAndTheFiveChoices)
{
    QString headline;
    QStringList labels;
    // The answer runs while the box is up. It reads the headline and the five button labels, then
    // presses continue, so the modal box closes and raise returns.
    ModalWatcher watcher([&](QWidget* box) {
        headline = box->findChild<QLabel*>(QStringLiteral("headline"))->text();
        for (const char* name :
             {kSendButtonName, kShowButtonName, kContinueButtonName, kRestartButtonName, kCloseButtonName}) {
            labels.append(buttonOf(box, name)->text());
        }
        buttonOf(box, kContinueButtonName)->click();
    });
    raise("Timer1Timer", "Unknown picture file extension (.tifx)");

    // Exactly one modal box is expected, and its recorded text is the error's message, not the
    // headline.
    ASSERT_EQ(watcher.seen().size(), 1u);
    EXPECT_EQ(watcher.seen()[0].objectName, QString::fromUtf8(kErrorBoxName));
    EXPECT_EQ(watcher.seen()[0].text, QStringLiteral("Unknown picture file extension (.tifx)"));
    EXPECT_EQ(headline, QStringLiteral("Wystąpił błąd podczas pracy aplikacji."));
    const QStringList wantLabels{QStringLiteral("wyślij raport"), QStringLiteral("pokaż raport błędu"),
                                 QStringLiteral("kontynuuj aplikację"), QStringLiteral("restartuj aplikację"),
                                 QStringLiteral("zamknij aplikację")};
    EXPECT_EQ(labels, wantLabels) << "have " << labels.join(QLatin1Char('|')).toStdString();
    // Pressing continue must record no exit code at all.
    EXPECT_TRUE(m_exitCodes.empty()) << "continuing must not end the program";
}

TEST_F(ErrorReportTest, EachReportIsAppendedWithClassMessageAndHandler)
{
    struct Case {
        std::string_view name;
        const char* handler;
        std::function<void()> raise;
        QString wantClass;
        QString wantMessage;
    };
    const Case kCases[] = {
        {"our own error names its class", "Timer1Timer",
         [] { throw EInvalidGraphic("Unknown picture file extension (.tifx)"); }, QStringLiteral("EInvalidGraphic"),
         QStringLiteral("Unknown picture file extension (.tifx)")},
        {"the file-name box's refusal", "FormCreate", [] { throw EInvalidFileName("Invalid file name - a[1].png"); },
         QStringLiteral("EInvalidFileName"), QStringLiteral("Invalid file name - a[1].png")},
        {"a standard library error names its type", "fnButtonClick",
         [] { throw std::out_of_range("indeks poza zakresem"); }, QStringLiteral("std::out_of_range"),
         QStringLiteral("indeks poza zakresem")},
        {"something that is no exception class at all", "SaveBtnClick", [] { throw 42; },
         QStringLiteral("(nieznany typ)"), QStringLiteral("Nieznany błąd.")},
    };
    ModalWatcher watcher;
    for (const Case& c : kCases) {
        // guarded catches each throw, appends the report and shows the box; the watcher's default
        // answer closes the box, so the loop goes on to the next case.
        guarded(c.handler, c.raise);
    }
    ASSERT_EQ(watcher.seen().size(), std::size(kCases));

    // The reports follow one another in the order the errors came.
    const QString file = QString::fromUtf8(readAll(reportFilePath()));
    // The search start for the next expected line. Each line that is found moves it forward, so
    // the three lines of a case must come in order and after those of the case before. A missing
    // line gives -1 from indexOf, EXPECT_GE fails, and max keeps from where it was.
    qsizetype from = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.name));
        for (const QString& line : {QStringLiteral("Procedura: ") + QString::fromUtf8(c.handler),
                                    QStringLiteral("Klasa błędu: ") + c.wantClass,
                                    QStringLiteral("Komunikat: ") + c.wantMessage}) {
            const qsizetype at = file.indexOf(line, from);
            EXPECT_GE(at, from) << "have no line \"" << line.toStdString() << "\" after offset " << from;
            from = std::max(from, at);
        }
    }
    // Only the prefix of the program line is checked, since the text after it is not fixed by this
    // test.
    EXPECT_TRUE(file.contains(QStringLiteral("Program: Veltrask ")));
    EXPECT_TRUE(reportFilePath().endsWith(QStringLiteral("/raporty/raport_bledu.txt")));
}

TEST_F(ErrorReportTest, FileStaysBelowItsLimitByDroppingTheOldestWholeReports)
{
    ModalWatcher watcher;
    // 70 reports with 1900 padding characters each, about 133 000 bytes of messages in all; the
    // checks at the end fail unless the first report has been dropped by then.
    constexpr int kReports = 70;
    const QString padding(1900, QLatin1Char('.'));
    QByteArray firstLine;
    for (int n = 0; n < kReports; ++n) {
        // The number is padded to three digits, so 7 is written as "007" and the pattern below
        // reads every report number the same way.
        raise("Timer1Timer", QStringLiteral("błąd nr %1 %2").arg(n, 3, 10, QLatin1Char('0')).arg(padding).toStdString());
        const QByteArray file = readAll(reportFilePath());
        ASSERT_LT(file.size(), kReportFileLimitBytes) << "after report " << n;
        if (n == 0) {
            // The first line of report 0. Every report is expected to begin with this same line,
            // so a file that still starts with it after each write has lost only whole reports.
            firstLine = file.left(file.indexOf('\n'));
        }
        ASSERT_TRUE(file.startsWith(firstLine + '\n')) << "after report " << n << " the file begins mid-report";
    }

    const QString file = QString::fromUtf8(readAll(reportFilePath()));
    const QRegularExpression number(QStringLiteral("błąd nr (\\d{3})"));
    std::vector<int> kept;
    // Collects the numbers of the reports still in the file, in file order.
    for (auto it = number.globalMatch(file); it.hasNext();) {
        kept.push_back(it.next().captured(1).toInt());
    }
    ASSERT_FALSE(kept.empty());
    EXPECT_GT(kept.front(), 0) << "the oldest report should have been dropped";
    EXPECT_EQ(kept.back(), kReports - 1) << "the newest report must be kept";
    // Consecutive numbers ending at 69 mean that only the oldest reports were removed, and that
    // they were removed from the front.
    for (std::size_t i = 1; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i], kept[i - 1] + 1) << "reports must be dropped from the front only";
    }
}

TEST_F(ErrorReportTest, OversizedFileFromElsewhereIsCutBackBelowTheLimit)
{
    // Writes 300 000 bytes of 'x', with no report structure at all, at the report path before any
    // report is made.
    ASSERT_TRUE(QDir().mkpath(reportFolder()));
    QFile foreign(reportFilePath());
    ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
    foreign.write(QByteArray(300000, 'x'));
    foreign.close();

    ModalWatcher watcher;
    raise("Timer1Timer", "nowy błąd");
    const QByteArray file = readAll(reportFilePath());
    EXPECT_LT(file.size(), kReportFileLimitBytes);
    EXPECT_TRUE(file.contains("nowy błąd"));
    // Any run of four x's counts as foreign text left behind, so the old content must be dropped
    // entirely and not just trimmed.
    EXPECT_FALSE(file.contains("xxxx")) << "have foreign text left in the report file";
}

TEST_F(ErrorReportTest, ChoicesContinueRestartAndClose)
{
    struct Case {
        std::string_view name;
        const char* button;
        std::optional<int> wantExitCode;
        bool wantRestart;
    };
    const Case kCases[] = {
        {"continue closes the box and the program runs on", kContinueButtonName, std::nullopt, false},
        {"close ends the program with exit code 1", kCloseButtonName, kExitCodeClosedAfterError, false},
        {"restart starts the program again and ends this one", kRestartButtonName, 0, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.name));
        // The recorders are cleared for each case, because the fixture lives across every case of
        // this loop.
        m_exitCodes.clear();
        m_started.clear();
        ModalWatcher watcher([&](QWidget* box) { buttonOf(box, c.button)->click(); });
        raise("Timer1Timer", "błąd");
        ASSERT_EQ(watcher.seen().size(), 1u);
        // Turns the recorded exit codes into an optional: nothing recorded becomes nullopt, which
        // matches the continue case; otherwise the last code recorded is compared.
        EXPECT_EQ(m_exitCodes.empty() ? std::nullopt : std::optional<int>(m_exitCodes.back()), c.wantExitCode);
        ASSERT_EQ(m_started.size(), c.wantRestart ? 1u : 0u);
        if (c.wantRestart) {
            // A restart asks to start this same executable with the same arguments, without the
            // program name.
            EXPECT_EQ(m_started[0].program, QCoreApplication::applicationFilePath());
            EXPECT_EQ(m_started[0].arguments, QCoreApplication::arguments().mid(1));
        }
    }
}

TEST_F(ErrorReportTest, RestartThatCannotStartSaysSoAndKeepsTheProgram)
{
    m_startSucceeds = false;
    // Restart is pressed only the first time a box that has the button is seen, marked by a
    // dynamic property. The failed start brings a notice, and both the notice and the box shown
    // again get the default answer.
    ModalWatcher watcher([](QWidget* box) {
        if (QPushButton* restart = buttonOf(box, kRestartButtonName); restart && box->property("tried").isNull()) {
            box->setProperty("tried", true);
            restart->click();
        } else {
            ModalWatcher::answerByDefault(box);
        }
    });
    raise("Timer1Timer", "błąd");
    ASSERT_EQ(watcher.seen().size(), 3u) << "want the error box, the notice, and the error box again";
    EXPECT_EQ(watcher.seen()[1].text, QStringLiteral("Nie można ponownie uruchomić aplikacji."));
    // A failed restart records no exit code, so the program runs on.
    EXPECT_TRUE(m_exitCodes.empty());
}

TEST_F(ErrorReportTest, ShowReportShowsTheReportText)
{
    QString shown;
    // The error box, seen while shown is still empty, gets "show" pressed. The report text box
    // records its text and is closed. The error box, shown again, gets the default answer.
    ModalWatcher watcher([&](QWidget* box) {
        if (box->objectName() == QString::fromUtf8(kReportTextName)) {
            shown = box->findChild<QPlainTextEdit*>()->toPlainText();
            ModalWatcher::answerByDefault(box);
        } else if (shown.isEmpty()) {
            buttonOf(box, kShowButtonName)->click();
        } else {
            ModalWatcher::answerByDefault(box);
        }
    });
    raise("fnButtonClick", "Bitmap image is not valid");
    EXPECT_TRUE(shown.contains(QStringLiteral("Komunikat: Bitmap image is not valid"))) << "have " << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Procedura: fnButtonClick"))) << "have " << shown.toStdString();
}

// Presses "send" once, then continues.
ModalWatcher::Answer sendOnce()
{
    // The same one-press pattern as in the restart test, marked here by a "sent" property on the
    // box.
    return [](QWidget* box) {
        if (QPushButton* send = buttonOf(box, kSendButtonName); send && box->property("sent").isNull()) {
            box->setProperty("sent", true);
            send->click();
        } else {
            ModalWatcher::answerByDefault(box);
        }
    };
}

TEST_F(ErrorReportTest, SendingOpensTheMailClientWithReportAndScreenshot)
{
    ModalWatcher watcher(sendOnce());
    raise("Timer1Timer", "Bitmap image is not valid");

    // Sending makes exactly one start request. The recipient is the last argument, and each
    // --attach is followed by a path.
    ASSERT_EQ(m_started.size(), 1u);
    EXPECT_EQ(m_started[0].program, QStringLiteral("xdg-email"));
    const QStringList& arguments = m_started[0].arguments;
    EXPECT_EQ(arguments.value(arguments.size() - 1), QStringLiteral("pomoc@example.org"));
    QStringList attached;
    // The bound i + 1 < size keeps arguments[i + 1] in range when --attach is the last argument.
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QStringLiteral("--attach")) {
            attached.append(arguments[i + 1]);
        }
    }
    ASSERT_EQ(attached.size(), 2) << "have " << arguments.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(attached[0].endsWith(QStringLiteral("/bugreport.txt")));
    EXPECT_TRUE(readAll(attached[0]).contains("Komunikat: Bitmap image is not valid"));
    EXPECT_TRUE(attached[1].endsWith(QStringLiteral("/screenshot.png")));
    const QImage screenshot(attached[1]);
    // The screenshot file must load as an 8-bit indexed image.
    EXPECT_EQ(screenshot.format(), QImage::Format_Indexed8) << "have format " << screenshot.format();
    // Only two boxes are expected, the error box and its return after sending, because a
    // successful start shows no notice.
    ASSERT_EQ(watcher.seen().size(), 2u) << "want the box back after sending, and no notice";
    // Removes the folder that holds both attachments once they have been checked.
    QDir(QFileInfo(attached[0]).absolutePath()).removeRecursively();
}

TEST_F(ErrorReportTest, SendingWithoutMailClientSaysWhereTheReportIs)
{
    m_startSucceeds = false;
    ModalWatcher watcher(sendOnce());
    raise("Timer1Timer", "Bitmap image is not valid");

    ASSERT_EQ(watcher.seen().size(), 3u) << "want the error box, the notice, and the error box again";
    // The notice is the second box, and the text after its fixed prefix is the folder path, which
    // must hold bugreport.txt.
    const QString notice = watcher.seen()[1].text;
    const QString prefix = QStringLiteral("Nie można uruchomić programu pocztowego. Raport zapisano w: ");
    ASSERT_TRUE(notice.startsWith(prefix)) << "have " << notice.toStdString();
    const QString folder = notice.mid(prefix.size());
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/bugreport.txt"))) << "have no report in " << folder.toStdString();
    QDir(folder).removeRecursively();
}

// Throws from every event it receives, so errors that leave Qt's event delivery can be checked.
class ThrowingObject : public QObject {
public:
    bool event(QEvent* /*event*/) override { throw std::runtime_error("błąd w obsłudze zdarzenia"); }
};

TEST_F(ErrorReportTest, ErrorEscapingAnEventReachesTheReport)
{
    ModalWatcher watcher;
    ThrowingObject object;
    QEvent event(QEvent::User);
    // The test expects the error to be caught, reported and its box answered before sendEvent
    // returns.
    QCoreApplication::sendEvent(&object, &event);
    ASSERT_EQ(watcher.seen().size(), 1u);
    EXPECT_EQ(watcher.seen()[0].text, QStringLiteral("błąd w obsłudze zdarzenia"));
    EXPECT_TRUE(readAll(reportFilePath()).contains("Klasa błędu: std::runtime_error"));
}

} // namespace
} // namespace veltrask::platform
