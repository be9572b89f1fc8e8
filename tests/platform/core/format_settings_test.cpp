// SPDX-License-Identifier: MIT
// Tests of the decimal separator read once from the environment's locale and held for the whole run.
#include "platform/core/format_settings.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace veltrask::platform {
namespace {

TEST(ReadDecimalSeparator, FallsBackToThePointAndLeavesTheProcessLocaleAlone)
{
    struct Case {
        std::string_view name;
        const char* locale;
        char16_t want;
    };
    const Case kCases[] = {
        {"the C locale", "C", u'.'},
        {"an unknown locale", "xx_NOWHERE.UTF-8", u'.'},
    };
    const std::string before = std::setlocale(LC_ALL, nullptr);
    for (const Case& c : kCases) {
        const char16_t have = readDecimalSeparator(c.locale);
        EXPECT_EQ(have, c.want) << c.name << ": have " << char(have) << ", want " << char(c.want);
    }
    readDecimalSeparator("");
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before) << "the process locale changed";
}

TEST(UserDecimalSeparator, TheSetterWinsOverLoading)
{
    const char16_t previous = UserDecimalSeparator();
    setUserDecimalSeparator(u',');
    loadFormatSettings();
    EXPECT_EQ(UserDecimalSeparator(), u',') << "loading again replaced the separator that was set";
    setUserDecimalSeparator(previous);
}

// Run by CTest with a locale in the environment and the separator it must give in
// VELTRASK_TEST_WANT_SEPARATOR; skipped when started by hand without them.
TEST(FromEnvironment, IsReadOnceAndNeverReloaded)
{
    const char* want = std::getenv("VELTRASK_TEST_WANT_SEPARATOR");
    if (want == nullptr) {
        GTEST_SKIP() << "no locale given";
    }
    // A missing locale would quietly give the C library's point: that is a failure of the
    // set-up, not a reason to pass over the test.
    locale_t environment = newlocale(LC_ALL_MASK, "", nullptr);
    const char* name = std::getenv("LC_ALL");
    ASSERT_NE(environment, nullptr) << "the locale " << (name != nullptr ? name : "(none)")
                                    << " is not installed; scripts/install-deps generates it";
    freelocale(environment);

    loadFormatSettings();
    EXPECT_EQ(UserDecimalSeparator(), char16_t(want[0])) << "have " << char(UserDecimalSeparator()) << ", want " << want;

    // What Qt does at start, and a change of the user's settings while the program runs.
    std::setlocale(LC_ALL, "");
    setenv("LC_ALL", "C", 1);
    std::setlocale(LC_ALL, "C");
    loadFormatSettings();
    EXPECT_EQ(UserDecimalSeparator(), char16_t(want[0])) << "the separator was read again";
}

} // namespace
} // namespace veltrask::platform
