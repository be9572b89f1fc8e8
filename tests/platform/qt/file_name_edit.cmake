# SPDX-License-Identifier: MIT
# The file-name box: its name rules, change event and browse button, on the offscreen platform.
add_executable(file_name_edit_test file_name_edit_test.cpp)
veltrask_qt_test_main(file_name_edit_test)
target_link_libraries(file_name_edit_test PRIVATE veltrask_platform Qt6::Test GTest::gtest veltrask_warnings)
target_compile_definitions(file_name_edit_test PRIVATE QT_NO_CAST_FROM_ASCII)
gtest_discover_tests(file_name_edit_test DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0")
