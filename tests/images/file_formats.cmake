# SPDX-License-Identifier: MIT
# Tests of the extension table shared by the picture loader, the window and the command line.
add_executable(file_formats_test ${CMAKE_CURRENT_LIST_DIR}/file_formats_test.cpp)
target_link_libraries(file_formats_test PRIVATE veltrask_images GTest::gtest_main veltrask_warnings)
set_target_properties(file_formats_test PROPERTIES AUTOMOC OFF)
gtest_discover_tests(file_formats_test DISCOVERY_TIMEOUT 60)
