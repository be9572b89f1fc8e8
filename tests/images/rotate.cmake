# SPDX-License-Identifier: MIT
# Tests of the bitmap rotation: worked examples, fills, refusals, exact arithmetic, fast against plain.
add_executable(rotate_test ${CMAKE_CURRENT_LIST_DIR}/rotate_test.cpp)
target_link_libraries(rotate_test PRIVATE veltrask_images GTest::gtest_main veltrask_warnings)
set_target_properties(rotate_test PROPERTIES AUTOMOC OFF)
gtest_discover_tests(rotate_test DISCOVERY_TIMEOUT 60)
