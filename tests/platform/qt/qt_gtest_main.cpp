// SPDX-License-Identifier: MIT
// The main of the widget tests: GoogleTest inside our application object, on the offscreen platform.
#include "platform/qt/application.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // CTest sets the offscreen platform; this covers running the executable by hand and the
    // listing of its tests at build time, where no display may exist.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ::testing::InitGoogleTest(&argc, argv);
    veltrask::platform::TApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
