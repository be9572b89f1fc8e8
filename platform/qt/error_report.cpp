// SPDX-License-Identifier: MIT
// The report of unhandled errors: writes each report to the report file and shows the Polish error box.
#include "platform/qt/error_report.h"

#include "platform/core/errors.h"
#include "platform/qt/application.h"
#include "platform/qt/message_box.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QStandardPaths>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace veltrask::platform {
namespace {

// The one place that names where reports are mailed. The program has no support desk yet, so
// the address lies in a reserved domain; a distributor sets the real one here.
constexpr char16_t kDefaultSupportAddress[] = u"raporty@veltrask.example";

constexpr char16_t kReportFileName[] = u"raport_bledu.txt";
constexpr char16_t kMailedReportName[] = u"bugreport.txt";
constexpr char16_t kMailedScreenshotName[] = u"screenshot.png";
// Each report begins with this line; the file is trimmed at these lines only, so that a
// report is always dropped whole.
constexpr char kReportMarker[] = "=== Veltrask: raport błędu ===";
// An error's message is cut here, so that one report always fits in the file's limit.
constexpr qsizetype kMessageLimitChars = 8000;

struct Settings {
    QString folder;
    QString supportAddress = QString::fromUtf16(kDefaultSupportAddress);
    ProcessStarter startDetached;
    QuitHandler quit;
};

Settings& settings()
{
    static Settings instance;
    return instance;
}

bool defaultStartDetached(const QString& program, const QStringList& arguments)
{
    return QProcess::startDetached(program, arguments);
}

void defaultQuit(int exitCode)
{
    // A zero-time timer fires once control is back in an event loop: at once inside the main
    // loop or a modal box, and at the first turn of the main loop when the error came from the
    // window's creation, before the loop ran.
    QTimer::singleShot(0, QCoreApplication::instance(), [exitCode] { QCoreApplication::exit(exitCode); });
}

bool startDetached(const QString& program, const QStringList& arguments)
{
    const ProcessStarter& starter = settings().startDetached;
    return starter ? starter(program, arguments) : defaultStartDetached(program, arguments);
}

void quitApplication(int exitCode)
{
    if (settings().quit) {
        settings().quit(exitCode);
    } else {
        defaultQuit(exitCode);
    }
}

QString demangled(const char* name)
{
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                          &std::free);
    return QString::fromUtf8(status == 0 && readable ? readable.get() : name);
}

struct ErrorDetails {
    QString className;
    QString message;
    QString handler;
    QDateTime time;
};

ErrorDetails describe(std::exception_ptr error, const QString& handlerName)
{
    ErrorDetails details;
    details.handler = handlerName;
    details.time = QDateTime::currentDateTime();
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        details.className = QString::fromUtf8(e.className());
        details.message = QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        details.className = demangled(typeid(e).name());
        details.message = QString::fromUtf8(e.what());
    } catch (...) {
        details.className = QStringLiteral("(nieznany typ)");
        details.message = QStringLiteral("Nieznany błąd.");
    }
    if (details.message.size() > kMessageLimitChars) {
        details.message.truncate(kMessageLimitChars);
        details.message += QStringLiteral(" …");
    }
    return details;
}

// The report holds the error and the program's own state only: nothing from the environment
// and nothing of the user's files beyond what the error's message names.
QString formatReport(const ErrorDetails& details)
{
    QString message = details.message;
    message.replace(QLatin1Char('\n'), QStringLiteral("\n  "));
    const QDateTime local = details.time.toOffsetFromUtc(details.time.offsetFromUtc());
    QString report = QString::fromUtf8(kReportMarker) + QLatin1Char('\n');
    report += QStringLiteral("Czas: ") + local.toString(Qt::ISODate) + QLatin1Char('\n');
    report += QStringLiteral("Program: ") + QString::fromUtf8(kProgramName) + QLatin1Char(' ') + programVersion() +
              QStringLiteral(" (Qt ") + QString::fromUtf8(qVersion()) + QStringLiteral(")\n");
    report += QStringLiteral("Procedura: ") + details.handler + QLatin1Char('\n');
    report += QStringLiteral("Klasa błędu: ") + details.className + QLatin1Char('\n');
    report += QStringLiteral("Komunikat: ") + message + QLatin1Char('\n');
    report += QLatin1Char('\n');
    return report;
}

// Drops whole reports from the front of `kept` until it and `added` together stay below the
// file's limit.
void dropOldestReports(QByteArray& kept, qsizetype addedBytes)
{
    const QByteArray marker = QByteArray("\n") + kReportMarker;
    while (!kept.isEmpty() && kept.size() + addedBytes >= kReportFileLimitBytes) {
        const qsizetype next = kept.indexOf(marker, 0);
        if (next < 0) {
            kept.clear();
        } else {
            kept.remove(0, next + 1);
        }
    }
}

bool appendReport(const QString& report)
{
    const QString folder = reportFolder();
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        return false;
    }
    const QString path = reportFilePath();
    const QByteArray added = report.toUtf8();

    // Only the file's last kReportFileLimitBytes can survive, so nothing more is read, however
    // large someone else made the file; a cut-off report at the front is dropped whole.
    QByteArray kept;
    QFile old(path);
    if (old.open(QIODevice::ReadOnly)) {
        const qint64 size = old.size();
        if (size > kReportFileLimitBytes) {
            old.seek(size - kReportFileLimitBytes);
            kept = old.read(kReportFileLimitBytes);
            const qsizetype first = kept.indexOf(QByteArray("\n") + kReportMarker);
            kept = first < 0 ? QByteArray() : kept.mid(first + 1);
        } else {
            kept = old.readAll();
        }
    }
    dropOldestReports(kept, added.size());

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(kept);
    file.write(added);
    return file.commit();
}

QImage screenAt8BitsPerPixel()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        return {};
    }
    const QImage shot = screen->grabWindow(0).toImage();
    return shot.isNull() ? QImage() : shot.convertToFormat(QImage::Format_Indexed8);
}

class ReportTextDialog final : public QDialog {
public:
    ReportTextDialog(const QString& report, QWidget* parent) : QDialog(parent)
    {
        setObjectName(QString::fromUtf8(kReportTextName));
        setWindowTitle(QStringLiteral("Raport błędu"));
        setModal(true);
        auto* text = new QPlainTextEdit(report, this);
        text->setObjectName(QStringLiteral("reportText"));
        text->setReadOnly(true);
        text->setLineWrapMode(QPlainTextEdit::NoWrap);
        auto* buttons = new QDialogButtonBox(this);
        QPushButton* close = buttons->addButton(QStringLiteral("Zamknij"), QDialogButtonBox::RejectRole);
        close->setDefault(true);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(text);
        layout->addWidget(buttons);
        resize(560, 260);
    }
};

// The error box. The user's choice is returned by exec(); sending and showing the report keep
// the box open, so that the user still decides how the program goes on.
class ErrorReportBox final : public QDialog {
public:
    enum Choice { Continue = QDialog::Rejected, Restart = 2, Close = 3 };

    ErrorReportBox(const ErrorDetails& details, QString report, QWidget* parent)
        : QDialog(parent), m_report(std::move(report))
    {
        setObjectName(QString::fromUtf8(kErrorBoxName));
        setWindowTitle(QString::fromUtf8(kProgramName) + QStringLiteral(" – błąd aplikacji"));
        setWindowModality(Qt::ApplicationModal);

        auto* icon = new QLabel(this);
        icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
        icon->setAlignment(Qt::AlignTop);

        auto* headline = new QLabel(QStringLiteral("Wystąpił błąd podczas pracy aplikacji."), this);
        headline->setObjectName(QStringLiteral("headline"));
        QFont bold = headline->font();
        bold.setBold(true);
        headline->setFont(bold);

        auto* message = new QLabel(details.message, this);
        message->setObjectName(QStringLiteral("message"));
        message->setTextFormat(Qt::PlainText);
        message->setWordWrap(true);
        message->setTextInteractionFlags(Qt::TextSelectableByMouse);
        message->setMinimumWidth(320);

        auto* texts = new QVBoxLayout;
        texts->addWidget(headline);
        texts->addWidget(message);
        texts->addStretch();

        auto* buttons = new QVBoxLayout;
        addButton(buttons, kSendButtonName, QStringLiteral("wyślij raport"), &ErrorReportBox::sendReport);
        addButton(buttons, kShowButtonName, QStringLiteral("pokaż raport błędu"), &ErrorReportBox::showReport);
        QPushButton* proceed =
            addButton(buttons, kContinueButtonName, QStringLiteral("kontynuuj aplikację"), &ErrorReportBox::reject);
        addButton(buttons, kRestartButtonName, QStringLiteral("restartuj aplikację"), &ErrorReportBox::restart);
        addButton(buttons, kCloseButtonName, QStringLiteral("zamknij aplikację"), &ErrorReportBox::closeApplication);
        buttons->addStretch();
        proceed->setDefault(true);
        proceed->setFocus();

        auto* layout = new QHBoxLayout(this);
        layout->addWidget(icon);
        layout->addLayout(texts, 1);
        layout->addLayout(buttons);
    }

private:
    QPushButton* addButton(QVBoxLayout* column, const char* name, const QString& text, void (ErrorReportBox::*action)())
    {
        auto* button = new QPushButton(text, this);
        button->setObjectName(QString::fromUtf8(name));
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, action);
        column->addWidget(button);
        return button;
    }

    void sendReport()
    {
        QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/veltrask-raport-XXXXXX"));
        // The mail client reads the attachments after we return, so the folder must stay.
        folder.setAutoRemove(false);
        bool started = false;
        if (folder.isValid()) {
            const QString reportPath = folder.filePath(QString::fromUtf16(kMailedReportName));
            QSaveFile reportFile(reportPath);
            const bool reportWritten = reportFile.open(QIODevice::WriteOnly) &&
                                       reportFile.write(m_report.toUtf8()) >= 0 && reportFile.commit();
            const QString shotPath = folder.filePath(QString::fromUtf16(kMailedScreenshotName));
            const QImage shot = screenAt8BitsPerPixel();
            const bool shotWritten = !shot.isNull() && shot.save(shotPath, "PNG");

            QStringList arguments{QStringLiteral("--subject"),
                                  QStringLiteral("Raport błędu programu ") + QString::fromUtf8(kProgramName) +
                                      QLatin1Char(' ') + programVersion()};
            if (reportWritten) {
                arguments << QStringLiteral("--attach") << reportPath;
            }
            if (shotWritten) {
                arguments << QStringLiteral("--attach") << shotPath;
            }
            arguments << supportAddress();
            if (reportWritten) {
                started = startDetached(QStringLiteral("xdg-email"), arguments);
            }
        }
        if (!started) {
            MessageDlg(QStringLiteral("Nie można uruchomić programu pocztowego. Raport zapisano w: ") +
                           QDir::toNativeSeparators(folder.isValid() ? folder.path() : reportFilePath()),
                       MsgDlgType::Warning, mbOK, {}, this);
        }
    }

    void showReport()
    {
        ReportTextDialog dialog(m_report, this);
        dialog.exec();
    }

    void restart()
    {
        if (startDetached(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1))) {
            done(Restart);
        } else {
            MessageDlg(QStringLiteral("Nie można ponownie uruchomić aplikacji."), MsgDlgType::Warning, mbOK, {},
                       this);
        }
    }

    void closeApplication() { done(Close); }

    QString m_report;
};

// Reports of errors that reach std::terminate: there is no event loop left to show a box in,
// so the report is only written before the process aborts.
[[noreturn]] void terminateWithReport()
{
    if (const std::exception_ptr error = std::current_exception()) {
        appendReport(formatReport(describe(error, QStringLiteral("std::terminate"))));
    }
    std::abort();
}

} // namespace

void installErrorReport()
{
    std::set_terminate(terminateWithReport);
}

QString reportFolder()
{
    if (!settings().folder.isEmpty()) {
        return settings().folder;
    }
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

void setReportFolder(const QString& folder)
{
    settings().folder = folder;
}

QString reportFilePath()
{
    return QDir(reportFolder()).filePath(QString::fromUtf16(kReportFileName));
}

QString supportAddress()
{
    return settings().supportAddress;
}

void setSupportAddress(const QString& address)
{
    settings().supportAddress = address;
}

void setProcessStarter(ProcessStarter starter)
{
    settings().startDetached = std::move(starter);
}

void setQuitHandler(QuitHandler quit)
{
    settings().quit = std::move(quit);
}

void reportException(std::exception_ptr error, const QString& handlerName) noexcept
{
    try {
        const ErrorDetails details = describe(error, handlerName);
        const QString report = formatReport(details);
        appendReport(report);
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
            return;
        }
        ErrorReportBox box(details, report, QApplication::activeWindow());
        const int choice = box.exec();
        if (choice == ErrorReportBox::Restart) {
            quitApplication(0);
        } else if (choice == ErrorReportBox::Close) {
            quitApplication(kExitCodeClosedAfterError);
        }
    } catch (...) {
        // Nothing sensible is left to do with an error inside the report itself.
    }
}

} // namespace veltrask::platform
