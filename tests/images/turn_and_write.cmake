# SPDX-License-Identifier: MIT
# Tests of turning and writing at once: rows handed over final, files equal to the serial ones.
add_executable(turn_and_write_test ${CMAKE_CURRENT_LIST_DIR}/turn_and_write_test.cpp)
target_link_libraries(turn_and_write_test PRIVATE veltrask_images GTest::gtest_main veltrask_warnings)
set_target_properties(turn_and_write_test PROPERTIES AUTOMOC OFF)
gtest_discover_tests(turn_and_write_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
