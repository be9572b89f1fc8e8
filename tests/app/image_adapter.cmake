# SPDX-License-Identifier: MIT
# The adapter from TBitmap to QImage, checked against the core's own colour conversion.
add_executable(image_adapter_test image_adapter_test.cpp)
target_link_libraries(image_adapter_test PRIVATE veltrask_gui GTest::gtest_main veltrask_warnings)
target_compile_definitions(image_adapter_test PRIVATE QT_NO_CAST_FROM_ASCII)
gtest_discover_tests(image_adapter_test DISCOVERY_TIMEOUT 60)
