# SPDX-License-Identifier: MIT
# End-to-end tests of veltrask-cli: the real program on real files, decoded back.
add_executable(cli_test ${CMAKE_CURRENT_LIST_DIR}/cli_test.cpp)
target_link_libraries(cli_test PRIVATE veltrask_images TIFF::TIFF GTest::gtest_main veltrask_warnings)
target_compile_definitions(cli_test PRIVATE VELTRASK_CLI="$<TARGET_FILE:veltrask-cli>"
                                            VELTRASK_SAMPLE="${PROJECT_SOURCE_DIR}/samples/sample-map.png"
                                            VELTRASK_VERSION="${PROJECT_VERSION}")
set_target_properties(cli_test PROPERTIES AUTOMOC OFF)
add_dependencies(cli_test veltrask-cli)
gtest_discover_tests(cli_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
