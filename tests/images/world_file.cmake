# SPDX-License-Identifier: MIT
# Tests of map positions: the turned affine, world files and projection files, GeoTIFF tags.
add_executable(world_file_test ${CMAKE_CURRENT_LIST_DIR}/world_file_test.cpp)
target_link_libraries(world_file_test PRIVATE veltrask_images TIFF::TIFF GTest::gtest_main veltrask_warnings)
set_target_properties(world_file_test PROPERTIES AUTOMOC OFF)
gtest_discover_tests(world_file_test DISCOVERY_TIMEOUT 60)
