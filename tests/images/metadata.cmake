# SPDX-License-Identifier: MIT
# Tests of the EXIF rewriting, the ICC profile reading, the metadata readers and writers, and the EXIF orientations.
add_executable(metadata_test metadata_test.cpp)
target_link_libraries(metadata_test PRIVATE veltrask_images ZLIB::ZLIB GTest::gtest_main veltrask_warnings)
gtest_discover_tests(metadata_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
