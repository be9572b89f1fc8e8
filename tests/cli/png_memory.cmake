# SPDX-License-Identifier: MIT
# veltrask-cli on PNG files shaped to take memory outside the picture.
add_executable(png_memory_test ${CMAKE_CURRENT_LIST_DIR}/png_memory_test.cpp)
target_link_libraries(png_memory_test PRIVATE ZLIB::ZLIB GTest::gtest_main veltrask_warnings)
target_include_directories(png_memory_test PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(png_memory_test PRIVATE VELTRASK_CLI="$<TARGET_FILE:veltrask-cli>")
set_target_properties(png_memory_test PROPERTIES AUTOMOC OFF)
add_dependencies(png_memory_test veltrask-cli)
gtest_discover_tests(png_memory_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
