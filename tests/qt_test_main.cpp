// SPDX-License-Identifier: MIT
// The one main of the Qt tests: GoogleTest inside our application object, on the offscreen platform.
#include "platform/qt/application.h"

#ifdef VELTRASK_TEST_POLISH_TEXTS
#include "localisation/localise.h"
#endif
#ifdef VELTRASK_TEST_PRIVATE_MOUNTS
#include "tests/images/save_targets.h"
#endif

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
#ifdef VELTRASK_TEST_PRIVATE_MOUNTS
    // Before any thread exists: the small file systems stay inside this process.
    veltrask::testing::privateMountsReady();
#endif
    // CTest sets the offscreen platform; this covers running the executable by hand and the
    // listing of its tests at build time, where no display may exist.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ::testing::InitGoogleTest(&argc, argv);
#ifdef VELTRASK_TEST_POLISH_TEXTS
    // As the program starts: the Polish stock texts are in place before any window exists.
    veltrask::localisation::LocaliseStockTexts();
#endif
    veltrask::platform::TApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
