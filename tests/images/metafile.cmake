# SPDX-License-Identifier: MIT
# Tests of the metafile header reader, on hand-made headers and on the public corpus.
add_executable(metafile_test ${CMAKE_CURRENT_LIST_DIR}/metafile_test.cpp)
target_link_libraries(metafile_test PRIVATE veltrask_images GTest::gtest_main veltrask_warnings)
set_target_properties(metafile_test PROPERTIES AUTOMOC OFF)
gtest_discover_tests(metafile_test DISCOVERY_TIMEOUT 60)
