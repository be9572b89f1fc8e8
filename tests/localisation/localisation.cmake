# SPDX-License-Identifier: MIT
# Tests of the Polish stock texts (their own process: the replacement lasts for the process).
add_executable(localisation_test ${CMAKE_CURRENT_LIST_DIR}/localisation_test.cpp)
target_link_libraries(localisation_test PRIVATE veltrask_localisation veltrask_images GTest::gtest_main veltrask_warnings)
set_target_properties(localisation_test PROPERTIES AUTOMOC OFF)
gtest_discover_tests(localisation_test DISCOVERY_TIMEOUT 60)
