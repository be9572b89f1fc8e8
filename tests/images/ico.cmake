# SPDX-License-Identifier: MIT
# Tests of the icon and cursor reader, on hand-made files and on the public corpus.
add_executable(ico_test ${CMAKE_CURRENT_LIST_DIR}/ico_test.cpp)
target_link_libraries(ico_test PRIVATE veltrask_images GTest::gtest_main veltrask_warnings)
set_target_properties(ico_test PROPERTIES AUTOMOC OFF)
gtest_discover_tests(ico_test DISCOVERY_TIMEOUT 60)
