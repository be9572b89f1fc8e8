# SPDX-License-Identifier: MIT
# Tests of the format settings, also run under a comma locale compiled into the build folder.
add_executable(format_settings_test ${CMAKE_CURRENT_LIST_DIR}/format_settings_test.cpp)
target_link_libraries(format_settings_test PRIVATE veltrask_platform_core GTest::gtest_main veltrask_warnings)
set_target_properties(format_settings_test PROPERTIES AUTOMOC OFF)
# FromEnvironment runs only below, with a locale in the environment.
gtest_discover_tests(format_settings_test DISCOVERY_TIMEOUT 60 TEST_FILTER "-FromEnvironment.*")

add_test(NAME FromEnvironment.PointLocale COMMAND format_settings_test --gtest_filter=FromEnvironment.*)
set_tests_properties(FromEnvironment.PointLocale PROPERTIES
    ENVIRONMENT "LC_ALL=C.UTF-8;VELTRASK_TEST_WANT_SEPARATOR=."
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")

# Debian ships the locale sources but few compiled locales; localedef builds Polish into the
# build folder, and LOCPATH points the C library at it. Without localedef the test skips.
find_program(VELTRASK_LOCALEDEF localedef)
if(VELTRASK_LOCALEDEF)
    set(locale_dir "${CMAKE_CURRENT_BINARY_DIR}/locales")
    add_test(NAME FromEnvironment.BuildPolishLocale
        COMMAND sh -c "mkdir -p '${locale_dir}' && '${VELTRASK_LOCALEDEF}' -i pl_PL -f UTF-8 '${locale_dir}/pl_PL.UTF-8' || true")
    set_tests_properties(FromEnvironment.BuildPolishLocale PROPERTIES FIXTURES_SETUP polish_locale)
    add_test(NAME FromEnvironment.CommaLocale COMMAND format_settings_test --gtest_filter=FromEnvironment.*)
    set_tests_properties(FromEnvironment.CommaLocale PROPERTIES
        FIXTURES_REQUIRED polish_locale
        ENVIRONMENT "LOCPATH=${locale_dir};LC_ALL=pl_PL.UTF-8;VELTRASK_TEST_WANT_SEPARATOR=,"
        SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endif()
