// SPDX-License-Identifier: MIT
// The program's start: the platform, the start-up localisation, the application, the window, the loop.
#include "app/veltrask_u.h"
#include "localisation/localise.h"
#include "platform/qt/application.h"

int main(int argc, char* argv[])
{
    // The report of unhandled errors and the number format settings come first, before any
    // window exists, then the Polish stock texts.
    veltrask::platform::startPlatform();
    veltrask::localisation::LocaliseStockTexts();

    veltrask::platform::TApplication application(argc, argv);
    // The first argument names the file to show; further arguments are ignored.
    veltrask::app::TForm1 Form1(QCoreApplication::arguments().mid(1));
    Form1.FitToScreen();
    Form1.show();
    return application.exec();
}
