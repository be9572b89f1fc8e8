# SPDX-License-Identifier: MIT
# The report of unhandled errors, driven through its real box on the offscreen platform.
add_executable(error_report_test error_report_test.cpp)
veltrask_qt_test_main(error_report_test)
target_link_libraries(error_report_test PRIVATE veltrask_platform Qt6::Test GTest::gtest veltrask_warnings)
target_compile_definitions(error_report_test PRIVATE QT_NO_CAST_FROM_ASCII)
gtest_discover_tests(error_report_test DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0")
