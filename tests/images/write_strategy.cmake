# SPDX-License-Identifier: MIT
# Tests of how a save chooses to put its bytes in place of a file.
add_executable(write_strategy_test ${CMAKE_CURRENT_LIST_DIR}/write_strategy_test.cpp)
target_link_libraries(write_strategy_test PRIVATE veltrask_images GTest::gtest_main veltrask_warnings)
set_target_properties(write_strategy_test PROPERTIES AUTOMOC OFF)
gtest_discover_tests(write_strategy_test DISCOVERY_TIMEOUT 60)
