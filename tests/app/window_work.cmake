# SPDX-License-Identifier: MIT
# Working in the window: zoom, the line on a turned result, stopping long work, and no configuration written.
add_executable(window_work_test window_work_test.cpp)
veltrask_qt_test_main(window_work_test POLISH_TEXTS)
target_link_libraries(window_work_test PRIVATE veltrask_gui Qt6::Test GTest::gtest veltrask_warnings)
target_compile_definitions(window_work_test PRIVATE QT_NO_CAST_FROM_ASCII)
# The test of the configuration folder runs only as the entry below, in scratch folders.
gtest_discover_tests(window_work_test DISCOVERY_TIMEOUT 60 TEST_FILTER -*NoConfigurationIsWritten
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0" TIMEOUT 600)
# The test of the configuration folder once more with the user's folders in scratch folders of
# the build, so that it sees every file the window would leave there; under a C locale, whose
# texts Qt's own dialogs would otherwise speak.
set(window_work_home ${CMAKE_CURRENT_BINARY_DIR}/window_work_home)
add_test(NAME WindowWorkTest.NoConfigurationInTheUsersFolders
    COMMAND window_work_test --gtest_filter=*NoConfigurationIsWritten)
set_tests_properties(WindowWorkTest.NoConfigurationInTheUsersFolders PROPERTIES TIMEOUT 600 ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0;LANG=C.UTF-8;HOME=${window_work_home};XDG_CONFIG_HOME=${window_work_home}/.config")
