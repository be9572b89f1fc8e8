# SPDX-License-Identifier: MIT
# Tests of the Cloud Optimized GeoTIFF writer, its files checked by GDAL's validator and read back by GDAL.
add_executable(cog_writer_test ${CMAKE_CURRENT_LIST_DIR}/cog_writer_test.cpp)
target_link_libraries(cog_writer_test PRIVATE veltrask_images GTest::gtest_main veltrask_warnings)
set_target_properties(cog_writer_test PROPERTIES AUTOMOC OFF)
gtest_discover_tests(cog_writer_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
