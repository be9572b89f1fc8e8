# SPDX-License-Identifier: MIT
# veltrask-cli writing TIFF and GeoTIFF, the results read back with GDAL.
add_executable(tiff_output_test ${CMAKE_CURRENT_LIST_DIR}/tiff_output_test.cpp)
target_link_libraries(tiff_output_test PRIVATE veltrask_images GTest::gtest_main veltrask_warnings)
target_compile_definitions(tiff_output_test PRIVATE VELTRASK_CLI="$<TARGET_FILE:veltrask-cli>")
set_target_properties(tiff_output_test PROPERTIES AUTOMOC OFF)
add_dependencies(tiff_output_test veltrask-cli)
gtest_discover_tests(tiff_output_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
