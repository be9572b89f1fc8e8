# SPDX-License-Identifier: MIT
# The window on a scan of 16 bits a channel, offscreen, its results read back with GDAL.
add_executable(wide_window_test wide_window_test.cpp)
veltrask_qt_test_main(wide_window_test)
target_link_libraries(wide_window_test PRIVATE veltrask_gui TIFF::TIFF Qt6::Test GTest::gtest veltrask_warnings)
target_compile_definitions(wide_window_test PRIVATE QT_NO_CAST_FROM_ASCII)
gtest_discover_tests(wide_window_test DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0" TIMEOUT 300)
