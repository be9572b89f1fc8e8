# SPDX-License-Identifier: MIT
# Heights saved as TIFF through veltrask-cli, read back with GDAL (gdal-bin, python3-gdal).
add_executable(measured_tiff_output_test ${CMAKE_CURRENT_LIST_DIR}/measured_tiff_output_test.cpp)
target_link_libraries(measured_tiff_output_test PRIVATE veltrask_images TIFF::TIFF GTest::gtest_main veltrask_warnings)
target_compile_definitions(measured_tiff_output_test PRIVATE VELTRASK_CLI="$<TARGET_FILE:veltrask-cli>")
set_target_properties(measured_tiff_output_test PROPERTIES AUTOMOC OFF)
add_dependencies(measured_tiff_output_test veltrask-cli)
gtest_discover_tests(measured_tiff_output_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
