# SPDX-License-Identifier: MIT
# The window on an elevation model, offscreen, its results read back with GDAL.
add_executable(measured_window_test measured_window_test.cpp)
veltrask_qt_test_main(measured_window_test)
target_link_libraries(measured_window_test PRIVATE veltrask_gui TIFF::TIFF Qt6::Test GTest::gtest veltrask_warnings)
target_compile_definitions(measured_window_test PRIVATE QT_NO_CAST_FROM_ASCII)
gtest_discover_tests(measured_window_test DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0" TIMEOUT 300)
