# SPDX-License-Identifier: MIT
# Tests of the lossless JPEG turn's parts: quarter turns of an angle, the marker segments, the turn's refusals.
add_executable(jpeg_transform_test ${CMAKE_CURRENT_LIST_DIR}/jpeg_transform_test.cpp)
target_link_libraries(jpeg_transform_test PRIVATE veltrask_images GTest::gtest_main veltrask_warnings)
set_target_properties(jpeg_transform_test PROPERTIES AUTOMOC OFF)
gtest_discover_tests(jpeg_transform_test DISCOVERY_TIMEOUT 60)
