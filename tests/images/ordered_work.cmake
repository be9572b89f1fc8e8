# SPDX-License-Identifier: MIT
# Tests of the ordered-work helper: hand-out in order, the bound ahead of the consumer, the first error.
add_executable(ordered_work_test ${CMAKE_CURRENT_LIST_DIR}/ordered_work_test.cpp)
target_link_libraries(ordered_work_test PRIVATE veltrask_images GTest::gtest_main veltrask_warnings)
set_target_properties(ordered_work_test PROPERTIES AUTOMOC OFF)
gtest_discover_tests(ordered_work_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 60)
