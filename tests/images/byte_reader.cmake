# SPDX-License-Identifier: MIT
# Tests of the bounds-checked byte reader shared by the BMP, icon and metafile readers.
add_executable(byte_reader_test ${CMAKE_CURRENT_LIST_DIR}/byte_reader_test.cpp)
target_link_libraries(byte_reader_test PRIVATE veltrask_images GTest::gtest_main veltrask_warnings)
set_target_properties(byte_reader_test PROPERTIES AUTOMOC OFF)
gtest_discover_tests(byte_reader_test DISCOVERY_TIMEOUT 60)
