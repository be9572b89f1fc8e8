# SPDX-License-Identifier: MIT
# The rotate and save commands end to end on the real window, offscreen, with the Polish stock texts.
add_executable(commands_test commands_test.cpp)
veltrask_qt_test_main(commands_test POLISH_TEXTS)
target_link_libraries(commands_test PRIVATE veltrask_gui Qt6::Test GTest::gtest veltrask_warnings)
target_compile_definitions(commands_test PRIVATE QT_NO_CAST_FROM_ASCII
    VELTRASK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
gtest_discover_tests(commands_test DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0" TIMEOUT 300)
