# SPDX-License-Identifier: MIT
# Tests of the map job: a map loaded, turned and saved with its position, whole or while turning.
add_executable(map_file_test ${CMAKE_CURRENT_LIST_DIR}/map_file_test.cpp)
target_link_libraries(map_file_test PRIVATE veltrask_images GTest::gtest_main veltrask_warnings)
set_target_properties(map_file_test PROPERTIES AUTOMOC OFF)
gtest_discover_tests(map_file_test DISCOVERY_TIMEOUT 60)
