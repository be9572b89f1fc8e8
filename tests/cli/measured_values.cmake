# SPDX-License-Identifier: MIT
# Heights and other measured values through veltrask-cli, read back with GDAL (gdal-bin, python3-gdal).
add_executable(measured_values_test ${CMAKE_CURRENT_LIST_DIR}/measured_values_test.cpp)
target_link_libraries(measured_values_test PRIVATE veltrask_images TIFF::TIFF GTest::gtest_main veltrask_warnings)
target_compile_definitions(measured_values_test PRIVATE VELTRASK_CLI="$<TARGET_FILE:veltrask-cli>")
set_target_properties(measured_values_test PROPERTIES AUTOMOC OFF)
add_dependencies(measured_values_test veltrask-cli)
gtest_discover_tests(measured_values_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
