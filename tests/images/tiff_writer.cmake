# SPDX-License-Identifier: MIT
# Tests of the TIFF writer, reading its files back with GDAL and with our own reader.
add_executable(tiff_writer_test ${CMAKE_CURRENT_LIST_DIR}/tiff_writer_test.cpp)
target_link_libraries(tiff_writer_test PRIVATE veltrask_images GTest::gtest_main veltrask_warnings)
set_target_properties(tiff_writer_test PROPERTIES AUTOMOC OFF)
gtest_discover_tests(tiff_writer_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
