# SPDX-License-Identifier: MIT
# Tests of the BMP reader and writer, on hand-made files and on the public corpus.
add_executable(bmp_test ${CMAKE_CURRENT_LIST_DIR}/bmp_test.cpp)
target_link_libraries(bmp_test PRIVATE veltrask_images GTest::gtest_main veltrask_warnings)
set_target_properties(bmp_test PROPERTIES AUTOMOC OFF)
gtest_discover_tests(bmp_test DISCOVERY_TIMEOUT 60)
