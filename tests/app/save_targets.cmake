# SPDX-License-Identifier: MIT
# The window's save command onto links, protected files and folders and a full disk, offscreen.
add_executable(window_save_targets_test save_targets_test.cpp)
veltrask_qt_test_main(window_save_targets_test POLISH_TEXTS PRIVATE_MOUNTS)
target_link_libraries(window_save_targets_test PRIVATE veltrask_gui Qt6::Test GTest::gtest veltrask_warnings)
target_compile_definitions(window_save_targets_test PRIVATE QT_NO_CAST_FROM_ASCII)
gtest_discover_tests(window_save_targets_test DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0" TIMEOUT 300)
