# SPDX-License-Identifier: MIT
# Tests of the bitmap model, the picture and safe file writing.
add_executable(bitmap_test
    ${CMAKE_CURRENT_LIST_DIR}/bitmap_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/picture_test.cpp)
target_link_libraries(bitmap_test PRIVATE veltrask_images GTest::gtest_main veltrask_warnings)
set_target_properties(bitmap_test PROPERTIES AUTOMOC OFF)
gtest_discover_tests(bitmap_test DISCOVERY_TIMEOUT 60)
