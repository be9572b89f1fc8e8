# SPDX-License-Identifier: MIT
# Tests of the TIFF reader.
add_executable(tiff_test tiff_test.cpp)
target_link_libraries(tiff_test PRIVATE veltrask_images TIFF::TIFF GTest::gtest_main veltrask_warnings)
gtest_discover_tests(tiff_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
