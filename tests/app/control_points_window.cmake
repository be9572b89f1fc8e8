# SPDX-License-Identifier: MIT
# The point mode of the window: control points clicked on a sheet, their list, the position written and the north-up turn.
add_executable(control_points_window_test control_points_window_test.cpp)
veltrask_qt_test_main(control_points_window_test POLISH_TEXTS)
target_link_libraries(control_points_window_test PRIVATE veltrask_gui Qt6::Test GTest::gtest veltrask_warnings)
target_compile_definitions(control_points_window_test PRIVATE QT_NO_CAST_FROM_ASCII)
gtest_discover_tests(control_points_window_test DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0" TIMEOUT 600)
