# SPDX-License-Identifier: MIT
# Tests of the TIFF reader.
add_executable(images_tiff_test tiff_test.cpp)
target_link_libraries(images_tiff_test PRIVATE veltrask_images TIFF::TIFF GTest::gtest_main veltrask_warnings)
target_compile_definitions(images_tiff_test PRIVATE VELTRASK_CORPUS_DIR="${VELTRASK_CORPUS_DIR}")
gtest_discover_tests(images_tiff_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
