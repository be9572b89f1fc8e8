// SPDX-License-Identifier: MIT
// Our platform's start-up and the application object that reports errors escaping an event.
#pragma once

#include <QApplication>
#include <QString>

namespace veltrask::platform {

/// The name the program shows and reports.
inline constexpr char kProgramName[] = "Veltrask";

/// The program's version, "major.minor.patch".
QString programVersion();

/// The platform's start-up, run first in main before the application object exists: installs
/// the report of unhandled errors, names the application (which fixes the per-user data folder
/// that holds the report file) and reads the number format settings once.
void startPlatform();

/// Makes QSettings, which Qt's own dialogs use, keep nothing: they read no settings and write
/// no file. The program keeps no settings of its own.
void keepNoSettings();

/// Installs Qt's Polish translations (qtbase_pl from Qt's translations folder) into
/// `application`, so that Qt's own dialogs and menus speak Polish whatever the locale. Nothing
/// happens when they are not installed.
void installPolishQtTexts(QCoreApplication& application);

/// The application object. Its constructor keeps Qt's settings from being written
/// (keepNoSettings) and installs Qt's Polish texts (installPolishQtTexts), before any window. Every handler of ours already catches its own errors; notify() is
/// the last line of defence for an error that escapes any other event, so that it reaches the
/// report of unhandled errors instead of unwinding through the toolkit's event loop.
class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace veltrask::platform
