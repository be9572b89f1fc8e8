# SPDX-License-Identifier: MIT
# Tests of the PNG reader and writer.
add_executable(png_test png_test.cpp)
target_link_libraries(png_test PRIVATE veltrask_images PNG::PNG ZLIB::ZLIB GTest::gtest_main veltrask_warnings)
target_compile_definitions(png_test PRIVATE VELTRASK_SAMPLE_MAP="${PROJECT_SOURCE_DIR}/samples/sample-map.png")
gtest_discover_tests(png_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
