# SPDX-License-Identifier: MIT
# Batches through the real veltrask-cli: what a batch never overwrites, and how it reads its list.
add_executable(batch_test ${CMAKE_CURRENT_LIST_DIR}/batch_test.cpp)
target_link_libraries(batch_test PRIVATE veltrask_images GTest::gtest_main veltrask_warnings)
target_compile_definitions(batch_test PRIVATE VELTRASK_CLI="$<TARGET_FILE:veltrask-cli>")
set_target_properties(batch_test PROPERTIES AUTOMOC OFF)
add_dependencies(batch_test veltrask-cli)
gtest_discover_tests(batch_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
