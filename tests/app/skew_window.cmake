# SPDX-License-Identifier: MIT
# Straightening in the window: the Shift-drawn line and the skew search, offscreen, with the Polish stock texts.
add_executable(skew_window_test skew_window_test.cpp)
veltrask_qt_test_main(skew_window_test POLISH_TEXTS)
target_link_libraries(skew_window_test PRIVATE veltrask_gui Qt6::Test GTest::gtest veltrask_warnings)
target_compile_definitions(skew_window_test PRIVATE QT_NO_CAST_FROM_ASCII)
gtest_discover_tests(skew_window_test DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0" TIMEOUT 300)
