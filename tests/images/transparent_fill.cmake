# SPDX-License-Identifier: MIT
# Tests of transparent corners on what the command line cannot yet read: measured values, marked palettes.
add_executable(transparent_fill_test ${CMAKE_CURRENT_LIST_DIR}/transparent_fill_test.cpp)
target_link_libraries(transparent_fill_test PRIVATE veltrask_images GTest::gtest_main veltrask_warnings)
set_target_properties(transparent_fill_test PROPERTIES AUTOMOC OFF)
gtest_discover_tests(transparent_fill_test DISCOVERY_TIMEOUT 60)
