# SPDX-License-Identifier: MIT
# veltrask-cli results read back with GDAL: the source's coordinate reference system beside PNG, JPEG and BMP.
add_executable(map_crs_test ${CMAKE_CURRENT_LIST_DIR}/map_crs_test.cpp)
target_link_libraries(map_crs_test PRIVATE veltrask_images TIFF::TIFF GTest::gtest_main veltrask_warnings)
target_compile_definitions(map_crs_test PRIVATE VELTRASK_CLI="$<TARGET_FILE:veltrask-cli>")
set_target_properties(map_crs_test PROPERTIES AUTOMOC OFF)
add_dependencies(map_crs_test veltrask-cli)
gtest_discover_tests(map_crs_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
