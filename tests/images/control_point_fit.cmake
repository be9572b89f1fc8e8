# SPDX-License-Identifier: MIT
# Tests of the control-point fit: exact placement, refusals, and the report against the truth in noisy trials.
add_executable(control_point_fit_test ${CMAKE_CURRENT_LIST_DIR}/control_point_fit_test.cpp)
target_link_libraries(control_point_fit_test PRIVATE veltrask_images GTest::gtest_main veltrask_warnings)
set_target_properties(control_point_fit_test PROPERTIES AUTOMOC OFF)
gtest_discover_tests(control_point_fit_test DISCOVERY_TIMEOUT 60)
