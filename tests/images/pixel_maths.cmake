# SPDX-License-Identifier: MIT
# Tests of the pixel rules the codecs share: indexed depths and premultiplied alpha.
add_executable(pixel_maths_test ${CMAKE_CURRENT_LIST_DIR}/pixel_maths_test.cpp)
target_link_libraries(pixel_maths_test PRIVATE veltrask_images GTest::gtest_main veltrask_warnings)
set_target_properties(pixel_maths_test PROPERTIES AUTOMOC OFF)
gtest_discover_tests(pixel_maths_test DISCOVERY_TIMEOUT 60)
