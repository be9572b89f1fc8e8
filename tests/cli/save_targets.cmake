# SPDX-License-Identifier: MIT
# veltrask-cli saving onto links, protected files, small file systems, with kills and races.
add_executable(save_targets_test ${CMAKE_CURRENT_LIST_DIR}/save_targets_test.cpp)
target_link_libraries(save_targets_test PRIVATE veltrask_images GTest::gtest veltrask_warnings)
target_compile_definitions(save_targets_test PRIVATE VELTRASK_CLI="$<TARGET_FILE:veltrask-cli>")
set_target_properties(save_targets_test PROPERTIES AUTOMOC OFF)
add_dependencies(save_targets_test veltrask-cli)
gtest_discover_tests(save_targets_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
