# SPDX-License-Identifier: MIT
# Tests of the numeric edit TVEdit through real key events on the offscreen platform.
add_executable(floatedit_test ${CMAKE_CURRENT_LIST_DIR}/floatedit_test.cpp)
veltrask_qt_test_main(floatedit_test)
target_link_libraries(floatedit_test PRIVATE veltrask_numeric_widgets Qt6::Test veltrask_warnings)
target_compile_definitions(floatedit_test PRIVATE QT_NO_CAST_FROM_ASCII)
set_target_properties(floatedit_test PROPERTIES AUTOMOC OFF)
gtest_discover_tests(floatedit_test DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
