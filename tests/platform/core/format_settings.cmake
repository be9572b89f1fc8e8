# SPDX-License-Identifier: MIT
# Tests of the format settings, also run under the C and the Polish locale of the system.
add_executable(format_settings_test ${CMAKE_CURRENT_LIST_DIR}/format_settings_test.cpp)
target_link_libraries(format_settings_test PRIVATE veltrask_platform_core GTest::gtest_main veltrask_warnings)
set_target_properties(format_settings_test PROPERTIES AUTOMOC OFF)
# FromEnvironment runs only below, with a locale in the environment.
gtest_discover_tests(format_settings_test DISCOVERY_TIMEOUT 60 TEST_FILTER "-FromEnvironment.*")

# The locales are the system's: C.UTF-8 comes with the C library, and scripts/install-deps
# generates the Polish one. A locale that is missing fails the test, which says so.
set(locale_cases "PointLocale|C.UTF-8|." "CommaLocale|pl_PL.UTF-8|,")
foreach(locale_case IN LISTS locale_cases)
    string(REPLACE "|" ";" locale_case "${locale_case}")
    list(GET locale_case 0 name)
    list(GET locale_case 1 locale)
    list(GET locale_case 2 separator)
    add_test(NAME FromEnvironment.${name} COMMAND format_settings_test --gtest_filter=FromEnvironment.*)
    set_tests_properties(FromEnvironment.${name} PROPERTIES
        ENVIRONMENT "LC_ALL=${locale};VELTRASK_TEST_WANT_SEPARATOR=${separator}")
endforeach()
