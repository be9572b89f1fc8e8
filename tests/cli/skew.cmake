# SPDX-License-Identifier: MIT
# veltrask-cli skew through the real program, its list fed back to rotate --angles.
add_executable(skew_cli_test ${CMAKE_CURRENT_LIST_DIR}/skew_test.cpp)
target_link_libraries(skew_cli_test PRIVATE veltrask_images GTest::gtest_main veltrask_warnings)
target_compile_definitions(skew_cli_test PRIVATE VELTRASK_CLI="$<TARGET_FILE:veltrask-cli>")
set_target_properties(skew_cli_test PROPERTIES AUTOMOC OFF)
add_dependencies(skew_cli_test veltrask-cli)
gtest_discover_tests(skew_cli_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
