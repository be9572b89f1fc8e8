# SPDX-License-Identifier: MIT
# veltrask-cli on a PNG whose image data goes on long after its rows. Inflating that data would
# take minutes; the time limit, ample for reading a 96 MB file, ends a reader that inflates it.
add_executable(png_trailing_data_test ${CMAKE_CURRENT_LIST_DIR}/png_trailing_data_test.cpp)
target_link_libraries(png_trailing_data_test PRIVATE ZLIB::ZLIB GTest::gtest_main veltrask_warnings)
target_include_directories(png_trailing_data_test PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(png_trailing_data_test PRIVATE VELTRASK_CLI="$<TARGET_FILE:veltrask-cli>")
set_target_properties(png_trailing_data_test PROPERTIES AUTOMOC OFF)
add_dependencies(png_trailing_data_test veltrask-cli)
gtest_discover_tests(png_trailing_data_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 60)
