# SPDX-License-Identifier: MIT
# Tests of the number writers and reader, the exact decimal conversions and the format settings.
add_executable(number_text_test
    ${CMAKE_CURRENT_LIST_DIR}/number_text_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/number_properties_test.cpp)
target_link_libraries(number_text_test PRIVATE veltrask_numeric GTest::gtest_main veltrask_warnings)
set_target_properties(number_text_test PROPERTIES AUTOMOC OFF)
gtest_discover_tests(number_text_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
