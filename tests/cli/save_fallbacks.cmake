# SPDX-License-Identifier: MIT
# Saving through veltrask-cli under strace, playing file systems without space reservation or unnamed files.
add_executable(save_fallbacks_test ${CMAKE_CURRENT_LIST_DIR}/save_fallbacks_test.cpp)
target_link_libraries(save_fallbacks_test PRIVATE veltrask_images GTest::gtest_main veltrask_warnings)
target_compile_definitions(save_fallbacks_test PRIVATE VELTRASK_CLI="$<TARGET_FILE:veltrask-cli>")
set_target_properties(save_fallbacks_test PROPERTIES AUTOMOC OFF)
add_dependencies(save_fallbacks_test veltrask-cli)
gtest_discover_tests(save_fallbacks_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
