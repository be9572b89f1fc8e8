# SPDX-License-Identifier: MIT
# The window keeping a picture's colour profile and EXIF through a turn and a save, and naming its orientation, offscreen.
add_executable(metadata_window_test metadata_window_test.cpp)
veltrask_qt_test_main(metadata_window_test)
target_link_libraries(metadata_window_test PRIVATE veltrask_gui Qt6::Test GTest::gtest ZLIB::ZLIB veltrask_warnings)
target_compile_definitions(metadata_window_test PRIVATE QT_NO_CAST_FROM_ASCII)
gtest_discover_tests(metadata_window_test DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0" TIMEOUT 300)
