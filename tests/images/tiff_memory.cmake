# SPDX-License-Identifier: MIT
# Tests of the TIFF reader's memory, every buffer of a read counted against the limit.
add_executable(tiff_memory_test tiff_memory_test.cpp)
target_link_libraries(tiff_memory_test PRIVATE veltrask_images TIFF::TIFF GTest::gtest_main veltrask_warnings)
gtest_discover_tests(tiff_memory_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
