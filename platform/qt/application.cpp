// SPDX-License-Identifier: MIT
// Our platform's start-up and the application object whose notify() hands escaping errors to the report.
#include "platform/qt/application.h"

#include "platform/core/format_settings.h"
#include "platform/qt/error_report.h"

#include <QEvent>
#include <QGuiApplication>
#include <QIODevice>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

namespace veltrask::platform {

namespace {

// Settings of this format are read as empty and never written: no file is made for them.
bool readNoSettings(QIODevice& /*device*/, QSettings::SettingsMap& /*settings*/)
{
    return true;
}

bool writeNoSettings(QIODevice& /*device*/, const QSettings::SettingsMap& /*settings*/)
{
    return false;
}

} // namespace

void keepNoSettings()
{
    // Qt's own file dialog keeps its history and state through QSettings in the native format
    // under the user's configuration folder (QtProject.conf). The user's settings of that
    // format are put where no file can be made, so the dialog reads none and writes none; the
    // default format, for any other user of QSettings, writes nothing at all.
    static const QSettings::Format none =
        QSettings::registerFormat(QStringLiteral("veltrask-none"), readNoSettings, writeNoSettings);
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat, none}) {
        QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
    }
    QSettings::setDefaultFormat(none);
}

void installPolishQtTexts(QCoreApplication& application)
{
    // The window speaks Polish whatever the user's locale, so Qt's own texts (the file dialogs,
    // standard buttons, the context menus of text fields) are Polish too: Debian's translations
    // of qtbase, where Qt keeps them.
    auto* translator = new QTranslator(&application);
    if (translator->load(QStringLiteral("qtbase_pl"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
    } else {
        delete translator;
    }
}

QString programVersion()
{
    return QStringLiteral(VELTRASK_VERSION);
}

void startPlatform()
{
    installErrorReport();
    // The application's name decides the per-user data folder of the report file
    // (~/.local/share/veltrask); without an organisation name no further folder level is added.
    QCoreApplication::setApplicationName(QStringLiteral("veltrask"));
    QCoreApplication::setApplicationVersion(programVersion());
    // Read before the application object exists: it sets the process locale from the
    // environment, and the settings must not change while the program runs.
    loadFormatSettings();
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    QGuiApplication::setApplicationDisplayName(QString::fromUtf8(kProgramName));
    // The installed desktop entry's name: desktops match the window to it, for its icon and name.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.veltrask.veltrask"));
    keepNoSettings();
    installPolishQtTexts(*this);
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        const QString where = receiver ? QString::fromUtf8(receiver->metaObject()->className()) + QLatin1Char(' ') +
                                             receiver->objectName()
                                       : QString();
        reportException(std::current_exception(),
                        QStringLiteral("notify(%1, zdarzenie %2)").arg(where.trimmed()).arg(static_cast<int>(event->type())));
        return false;
    }
}

} // namespace veltrask::platform
