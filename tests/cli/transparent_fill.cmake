# SPDX-License-Identifier: MIT
# rotate --fill=transparent through the real program, its results read back with GDAL.
add_executable(transparent_fill_cli_test ${CMAKE_CURRENT_LIST_DIR}/transparent_fill_test.cpp)
target_link_libraries(transparent_fill_cli_test PRIVATE veltrask_images GTest::gtest_main veltrask_warnings)
target_compile_definitions(transparent_fill_cli_test PRIVATE VELTRASK_CLI="$<TARGET_FILE:veltrask-cli>")
set_target_properties(transparent_fill_cli_test PROPERTIES AUTOMOC OFF)
add_dependencies(transparent_fill_cli_test veltrask-cli)
gtest_discover_tests(transparent_fill_cli_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
