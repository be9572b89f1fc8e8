# SPDX-License-Identifier: MIT
# Tests of the JPEG reader and writer.
add_executable(jpeg_test jpeg_test.cpp)
target_link_libraries(jpeg_test PRIVATE veltrask_images JPEG::JPEG GTest::gtest_main veltrask_warnings)
gtest_discover_tests(jpeg_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
