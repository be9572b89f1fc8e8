# SPDX-License-Identifier: MIT
# The main window driven through its real widgets and timer on the offscreen platform.
add_executable(window_test window_test.cpp)
veltrask_qt_test_main(window_test)
target_link_libraries(window_test PRIVATE veltrask_gui Qt6::Test GTest::gtest veltrask_warnings)
target_compile_definitions(window_test PRIVATE QT_NO_CAST_FROM_ASCII)
gtest_discover_tests(window_test DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0")
