# SPDX-License-Identifier: MIT
# Tests of coordinate reference systems: GeoTIFF keys and projection-file texts through libgeotiff and PROJ.
add_executable(crs_test ${CMAKE_CURRENT_LIST_DIR}/crs_test.cpp)
target_link_libraries(crs_test PRIVATE veltrask_images GTest::gtest_main veltrask_warnings)
set_target_properties(crs_test PROPERTIES AUTOMOC OFF)
gtest_discover_tests(crs_test DISCOVERY_TIMEOUT 60)
