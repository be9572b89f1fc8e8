# SPDX-License-Identifier: MIT
# Tests of the skew finder: drawn pages and map sheets turned by known angles, and pictures with no skew.
add_executable(skew_test ${CMAKE_CURRENT_LIST_DIR}/skew_test.cpp)
target_link_libraries(skew_test PRIVATE veltrask_images GTest::gtest_main veltrask_warnings)
set_target_properties(skew_test PROPERTIES AUTOMOC OFF)
gtest_discover_tests(skew_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
