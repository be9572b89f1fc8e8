// SPDX-License-Identifier: MIT
// Tests of the number writers and the reader: worked examples and edge cases as tables under ',' and '.'.
#include "numeric/number_text.h"
#include "test_text.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

namespace veltrask::numeric {
namespace {

using testing::ScopedSeparator;
using testing::Show;
using testing::WithSeparator;

// The two decimal separators that the separator-dependent tables run under; their expected texts
// are written for ',' and turned into the current separator by WithSeparator.
constexpr char16_t kSeparators[] = {u',', u'.'};

// 21 significant digits are enough for two different long doubles to print differently, so a
// failure message shows which neighbour was produced.
std::string ShowNumber(long double x)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.21Lg", x);
    return text;
}

std::u16string Spaces(size_t count)
{
    return std::u16string(count, u' ');
}

// The cases show two roundings in a row. The value is first rounded to 18 significant digits, with
// a tie at the 19th digit going to the even 18th. That result is then rounded half away from zero
// to d decimals. For example, 1.005L is stored just below 1.005, becomes exactly 1.005 at 18
// digits, and so gives 1.01.
TEST(FixedNotation, RoundsTo18DigitsThenHalfAwayFromZero)
{
    // w is the field width. A shorter text is padded with blanks on the left, as in "    3". A
    // longer one is kept whole ("12345.7" in width 3).
    struct Case {
        std::string_view name;
        long double x;
        int16_t w;
        int16_t d;
        std::u16string want;
    };
    // The largest finite value is written as 18 significant digits followed by 4915 zeros, 4933
    // digits in all.
    const Case kCases[] = {
        {"2.5 rounds away from zero", 2.5L, 5, 0, u"    3"},
        {"3.5 rounds away from zero", 3.5L, 5, 0, u"    4"},
        {"-2.5 rounds away from zero", -2.5L, 0, 0, u"-3"},
        {"pi padded to the field", 3.14159L, 8, 2, u"    3.14"},
        {"a negative number rounded to zero keeps its sign", -0.004L, 0, 2, u"-0.00"},
        {"an exact tie rounds away from zero", 0.125L, 0, 2, u"0.13"},
        {"1.005 is 1.00499... exactly but 1.005 at 18 digits", 1.005L, 0, 2, u"1.01"},
        {"0.12499... at 18 digits is 0.125", 0.12499999999999999999L, 0, 2, u"0.13"},
        {"a tie at the 19th digit stays on the even 18th", 1234567890123456785.0L, 0, 0, u"1234567890123456780"},
        {"a tie at the 19th digit goes up to the even 18th", 1234567890123456775.0L, 0, 0, u"1234567890123456780"},
        {"digits beyond the 18th are zeros", 123456789012345678901.0L, 0, 1, u"123456789012345679000.0"},
        {"a small number gets all its decimals", 1e-20L, 0, 22, u"0.0000000000000000000100"},
        {"a longer text is not cut", 12345.678L, 3, 1, u"12345.7"},
        {"zero with decimals", 0.0L, 5, 2, u" 0.00"},
        {"a carry adds a digit", 9.996L, 0, 2, u"10.00"},
        {"a large whole number is written in full", 1e30L, 0, 0, u"1000000000000000000000000000000"},
        {"the largest finite number in full", std::numeric_limits<long double>::max(), 0, 0,
         u"118973149535723177" + std::u16string(4915, u'0')},
        {"infinity", std::numeric_limits<long double>::infinity(), 5, 2, u"  INF"},
        {"negative infinity", -std::numeric_limits<long double>::infinity(), 0, 2, u"-INF"},
    };
    for (const Case& c : kCases) {
        const std::u16string have = FixedNotation(c.x, c.w, c.d);
        // The output is cut to 80 characters because the largest-number case is thousands of
        // characters long.
        EXPECT_EQ(have, c.want) << c.name << ": have " << Show(have).substr(0, 80) << ", want "
                                << Show(c.want).substr(0, 80);
    }
}

// The choice of form is made after rounding to 15 digits. 9999999999999995 rounds up to 10^16 and
// so comes out as "1E16". In the cases, fixed form covers magnitudes from 0.0001 up to below
// 10^15; other values use scientific form with no leading zeros in the exponent.
TEST(GeneralNumberText, FifteenDigitsWithTheSwitchToScientific)
{
    struct Case {
        std::string_view name;
        long double x;
        std::u16string want; // written for ','
    };
    const Case kCases[] = {
        {"a plain fraction", 12.5L, u"12,5"},
        {"one third has fifteen threes", 1.0L / 3, u"0,333333333333333"},
        {"two thirds round up", 2.0L / 3, u"0,666666666666667"},
        {"10^15 is scientific", 1e15L, u"1E15"},
        {"the largest fixed whole number", 999999999999999.0L, u"999999999999999"},
        {"rounding to 15 digits can reach 10^16", 9999999999999995.0L, u"1E16"},
        {"18 digits become 15 in scientific form", 123456789012345678.0L, u"1,23456789012346E17"},
        {"0.0001 is still fixed", 0.0001L, u"0,0001"},
        {"below 0.0001 is scientific", 0.000015L, u"1,5E-5"},
        {"a negative exponent without leading zeros", 1e-10L, u"1E-10"},
        {"a whole number has no separator", 100.0L, u"100"},
        {"zero", 0.0L, u"0"},
        {"negative zero", -0.0L, u"0"},
        {"a negative number", -2.5L, u"-2,5"},
        {"a huge negative number", -1e100L, u"-1E100"},
        {"the smallest subnormal", std::numeric_limits<long double>::denorm_min(), u"3,64519953188247E-4951"},
        {"infinity", std::numeric_limits<long double>::infinity(), u"INF"},
    };
    // Each table is run once under each separator, so one list of expected texts covers both.
    for (const char16_t separator : kSeparators) {
        const ScopedSeparator scoped(separator);
        for (const Case& c : kCases) {
            const std::u16string want = WithSeparator(c.want, separator);
            const std::u16string have = GeneralNumberText(c.x);
            EXPECT_EQ(have, want) << c.name << " under " << char(separator) << ": have " << Show(have)
                                  << ", want " << Show(want);
        }
    }
}

// The expected counts fit k minus log10|x| rounded to the nearest whole number, clamped at 0. For
// 12.5, log10 is 1.097, which rounds to 1, so 3 - 1 = 2. For 31.7, log10 is 1.501, which rounds to
// 2, giving 1. For 31.5, log10 is 1.498, giving 2. For 1e300 the result, 3 - 300, is negative and
// becomes 0.
TEST(AutoDecimals, ShowsSignificantDigits)
{
    struct Case {
        std::string_view name;
        int16_t k;
        long double x;
        int16_t want;
    };
    const Case kCases[] = {
        {"12.5 needs two decimals for three digits", 3, 12.5L, 2},
        {"0.05 needs four", 3, 0.05L, 4},
        {"1234.5 needs none", 3, 1234.5L, 0},
        {"the sign does not matter", 3, -12.5L, 2},
        {"31.7 lies nearer 100 on the log scale", 3, 31.7L, 1},
        {"31.5 lies nearer 10 on the log scale", 3, 31.5L, 2},
        {"a tiny number needs many", 6, 1e-10L, 16},
        {"a negative count becomes 0", 3, 1e300L, 0},
        {"zero needs none", 3, 0.0L, 0},
        {"infinity needs none", 3, std::numeric_limits<long double>::infinity(), 0},
    };
    for (const Case& c : kCases) {
        const int16_t have = AutoDecimals(c.k, c.x);
        EXPECT_EQ(have, c.want) << c.name << ": have " << have << ", want " << c.want;
    }
}

// Shared by the three column tests. A negative decimals or width selects one of the automatic
// modes shown in the cases.
struct ColumnCase {
    std::string_view name;
    int16_t width;
    int16_t decimals;
    long double x;
    std::u16string want;
};

// The integer part fills `width` columns, and the separator column follows. Trailing zeros of the
// fraction are blanked, and the point is blanked too when every decimal is zero ("   42   "). With
// decimals -1 the count matches AutoDecimals(3, x): 2 for 12.5 and 1 for 250.75. A small number
// gains decimals until it shows significant digits. The cases cap those decimals at width +
// decimals - 1, which is 6 for (5, 2) and 17 for (12, 6). Below the cap a value rounds to blanks.
TEST(FormatFixedDot, LinesNumbersUpOnThePoint)
{
    const ColumnCase kCases[] = {
        {"pi with two decimals", 5, 2, 3.14159L, u"    3.14"},
        {"one trailing zero blanked", 5, 2, 2.5L, u"    2.5 "},
        {"a whole number keeps blanks for point and fraction", 5, 2, 42.0L, u"   42   "},
        {"zero", 5, 2, 0.0L, u"    0   "},
        {"a small number gains decimals", 5, 2, 0.001234L, u"    0.00123"},
        {"gained decimals stop at the field", 5, 2, 0.0000001234L, u"    0" + Spaces(7)},
        {"no decimals rounds to a whole number", 5, 0, 2.5L, u"    3"},
        {"automatic decimals", 5, -1, 12.5L, u"   12.5 "},
        {"automatic decimals for hundreds", 3, -1, 250.75L, u"250.8"},
        {"automatic decimals for a whole number", 3, -1, -250.0L, u"-250  "},
        {"a negative fraction", 12, 6, -0.5L, Spaces(10) + u"-0.5" + Spaces(5)},
        {"a whole number is as long as a fraction", 4, 3, 7.0L, u"   7    "},
        {"the fraction it lines up with", 4, 3, 7.125L, u"   7.125"},
        {"the point goes with the last fraction digit", 2, 2, 1.5L, u" 1.5 "},
        {"a fraction rounded to zeros leaves the integer part", 5, 2, 3.001L, u"    3   "},
        {"the most decimals for width 12 and 6 decimals is 17", 12, 6, 1.23e-16L, Spaces(11) + u"0.00000000000000012"},
        {"a negative zero keeps its sign", 12, 6, -1e-30L, Spaces(10) + u"-0" + Spaces(18)},
        {"a huge whole number in full", 3, 2, 1e20L, u"100000000000000000000   "},
    };
    // Only the point is tested here; the tables below cover the separator.
    for (const ColumnCase& c : kCases) {
        const std::u16string have = FormatFixedDot(c.width, c.decimals, c.x);
        EXPECT_EQ(have, c.want) << c.name << ": have " << Show(have) << ", want " << Show(c.want);
    }
}

// In the cases, widths from -1 to 39 give a column. Widths 40 and -2 give the same text as the
// general format. Width -1 always uses three decimals, whatever decimals asks for: "42" keeps four
// blanks, for the point and three decimals.
TEST(FormatFixed, UsesTheSeparatorAndTheGeneralFormatOutsideTheColumnWidths)
{
    const ColumnCase kCases[] = {
        {"a small negative number", 8, 3, -0.0004L, Spaces(6) + u"-0,0004 "},
        {"a long number rounded to six decimals", 12, 6, 123456789.123456789L, u"   123456789,123457"},
        {"width -1 ignores the decimals", -1, 9, 42.0L, u"42    "},
        {"width -1 writes three decimals", -1, 9, 2.0L / 3, u"0,667"},
        {"width 39 is still a column", 39, 0, 1.5L, Spaces(38) + u"2"},
        {"width 40 is the general format", 40, 2, 1.5L, u"1,5"},
        {"width -2 is the general format", -2, 2, 1.5L, u"1,5"},
        // The field beside "0," is narrower than the decimals for widths -1 and 0; small numbers
        // must not lose the decimals they were asked for because of it.
        {"width -1 keeps three decimals for a small number", -1, 9, 0.0123L, u"0,012"},
        {"width 0 keeps its decimals for a small number", 0, 6, 0.0000123L, u"0,000012"},
    };
    // Expected texts carry ',' and are converted per separator, so "0,667" is checked as "0.667"
    // under '.'.
    for (const char16_t separator : kSeparators) {
        const ScopedSeparator scoped(separator);
        for (const ColumnCase& c : kCases) {
            const std::u16string want = WithSeparator(c.want, separator);
            const std::u16string have = FormatFixed(c.width, c.decimals, c.x);
            EXPECT_EQ(have, want) << c.name << " under " << char(separator) << ": have " << Show(have)
                                  << ", want " << Show(want);
        }
    }
}

// These are the column texts without their surrounding blanks. A negative value that rounds to
// zero still shows as "-0", as it does in the column.
TEST(FormatFixedTrimmed, DropsTheBlanksAround)
{
    const ColumnCase kCases[] = {
        {"one third", 12, 6, 1.0L / 3, u"0,333333"},
        {"a small number gains a decimal", 12, 6, 0.0000123L, u"0,0000123"},
        {"a tiny number is zero", 12, 6, 1e-20L, u"0"},
        {"a tiny negative number is minus zero", 12, 6, -1e-30L, u"-0"},
        {"a whole number", 12, 6, -90.0L, u"-90"},
        {"rounding up to a whole number", 12, 6, 359.9999999L, u"360"},
    };
    for (const char16_t separator : kSeparators) {
        const ScopedSeparator scoped(separator);
        for (const ColumnCase& c : kCases) {
            const std::u16string want = WithSeparator(c.want, separator);
            const std::u16string have = FormatFixedTrimmed(c.width, c.decimals, c.x);
            EXPECT_EQ(have, want) << c.name << " under " << char(separator) << ": have " << Show(have)
                                  << ", want " << Show(want);
        }
    }
}

// One reader case. The text is written for ','; callers convert it where the separator matters.
struct ReadCase {
    std::string_view name;
    std::u16string text;
    long double want;
};

// NaN never compares equal to itself, so two NaNs count as a match. separatorName is used only in
// the failure message.
void ExpectReads(const ReadCase& c, std::string_view separatorName)
{
    const long double have = TextToNumber(c.text);
    const bool same = have == c.want || (std::isnan(have) && std::isnan(c.want));
    EXPECT_TRUE(same) << c.name << " under " << separatorName << ": " << Show(c.text) << " have " << ShowNumber(have)
                      << ", want " << ShowNumber(c.want);
}

// The cases split out-of-range values by p, the exponent minus the number of fraction digits. With
// p from 5120 up, the result is infinite and keeps its sign. With p at -5120 or below, the result
// is zero. A value beyond the largest finite number whose p is below 5120, such as 1,2e4932 or
// 1e5119, reads as 0. Any text that is not wholly one number also reads as 0.
TEST(TextToNumber, ReadsUnderEitherSeparator)
{
    constexpr long double kInfinity = std::numeric_limits<long double>::infinity();
    // Texts are written for ','; under '.' every ',' becomes '.'.
    const ReadCase kCases[] = {
        {"blanks around", u" 12,5 ", 12.5L},
        {"tab and line feed around", u"\t3\n", 3.0L},
        {"exponent", u"-3e2", -300.0L},
        {"signed exponent", u"+1,5E+3", 1500.0L},
        {"no integer digits", u",5", 0.5L},
        {"no fraction digits", u"5,", 5.0L},
        {"correctly rounded", u"0,1", 0.1L},
        {"more digits than fit", u"123456789012345678901234567890", 123456789012345678901234567890.0L},
        {"the largest finite number", u"1,18973149535723176502e4932", std::numeric_limits<long double>::max()},
        {"the smallest subnormal", u"3,6451995318824746025e-4951", std::numeric_limits<long double>::denorm_min()},
        {"1e4932 is in range", u"1e4932", 1e4932L},
        {"beyond the largest number overflows to 0", u"1,2e4932", 0.0L},
        {"p of 5119 overflows to 0", u"1e5119", 0.0L},
        {"p of 5120 is infinite", u"1e5120", kInfinity},
        {"p of 5120 keeps the sign", u"-1e5120", -kInfinity},
        {"p of -5120 is zero", u"1e-5120", 0.0L},
        {"far below the smallest subnormal is zero", u"1e-4952", 0.0L},
        {"exponent digits beyond 32 bits", u"1e99999999999999999999", kInfinity},
        // Zero times any power of ten is zero, however large the power.
        {"a zero mantissa with a huge exponent is zero", u"0e9999", 0.0L},
        {"a lone point", u",", 0.0L},
        {"an exponent without mantissa", u"E5", 0.0L},
        {"an exponent without digits", u"1,5e", 0.0L},
        {"two points", u"1,5,3", 0.0L},
        {"a blank inside", u"1 000", 0.0L},
        {"the empty text", u"", 0.0L},
        {"only blanks", u"   ", 0.0L},
        {"a lone plus", u"+", 0.0L},
        {"a lone minus", u"-", 0.0L},
        {"a lone e", u"e", 0.0L},
        {"1e", u"1e", 0.0L},
        {"1e+", u"1e+", 0.0L},
        {"two signs", u"--5", 0.0L},
        {"hexadecimal", u"0x10", 0.0L},
        {"a sign after the digits", u"5-", 0.0L},
    };
    // WithSeparator is applied to the text, so "1,5,3" is tested as "1.5.3" under '.'.
    for (const char16_t separator : kSeparators) {
        const ScopedSeparator scoped(separator);
        for (const ReadCase& c : kCases) {
            ExpectReads({c.name, WithSeparator(c.text, separator), c.want}, separator == u',' ? "','" : "'.'");
        }
    }
}

// Under ',' both characters act as the separator, so "1,5.3" holds two of them and reads as 0.
// Under '.' only the point is accepted.
TEST(TextToNumber, ThePointAlwaysReadsTheOtherSeparatorOnlyWhenItIsTheUsers)
{
    struct Case {
        std::string_view name;
        char16_t separator;
        std::u16string text;
        long double want;
    };
    const Case kCases[] = {
        {"the point reads under ','", u',', u"2.5", 2.5L},
        {"the comma reads under ','", u',', u"2,5", 2.5L},
        {"point and comma are one separator under ','", u',', u"1,5.3", 0.0L},
        {"the comma is no number under '.'", u'.', u"2,5", 0.0L},
        {"the point reads under '.'", u'.', u"2.5", 2.5L},
    };
    for (const Case& c : kCases) {
        const ScopedSeparator scoped(c.separator);
        ExpectReads({c.name, c.text, c.want}, std::string(1, char(c.separator)));
    }
}

// No time is measured; only the values are checked. For example, the digits 25 after a million
// zeros stand for 25 × 10^-1000002. The exponent 1000001 brings that to 2.5. For "1" with 8999
// zeros then "1", the value is about 10^9000, and the exponent -5000 brings it to 10^4000; the
// final 1 lies far below half a unit in the last place and leaves the result unchanged.
TEST(TextToNumber, LongTextsReadQuickly)
{
    struct Case {
        std::string_view name;
        std::u16string text;
        long double want;
    };
    const Case kCases[] = {
        {"a million zeros before the point overflow", u"1" + std::u16string(1000000, u'0'), 0.0L},
        {"a million zeros after the point are zero", u"0." + std::u16string(1000000, u'0') + u"1", 0.0L},
        {"a million zeros then an exponent that makes up for them",
         u"0." + std::u16string(1000000, u'0') + u"25e1000001", 2.5L},
        {"a thousand digits after the point", u"1." + std::u16string(1000, u'0') + u"1", 1.0L},
        {"nine thousand digits brought down by the exponent",
         u"1" + std::u16string(8999, u'0') + u"1e-5000", 1e4000L},
    };
    const ScopedSeparator scoped(u'.');
    for (const Case& c : kCases) {
        ExpectReads({c.name, c.text, c.want}, "'.'");
    }
}

// The nextafter cases check that only an exact tie goes to the even neighbour. A value one unit
// away from 2.5 rounds toward the nearer whole number.
TEST(RoundHalfEven, TiesGoToTheEvenNeighbourWhateverTheRoundingMode)
{
    struct Case {
        long double x;
        long double want;
    };
    const Case kCases[] = {
        {0.5L, 0},   {1.5L, 2},   {2.5L, 2},    {-0.5L, 0},   {-1.5L, -2},  {-2.5L, -2},
        {std::nextafter(2.5L, 0.0L), 2}, {std::nextafter(2.5L, 3.0L), 3}, {-7.25L, -7}, {1e19L, 1e19L},
        {std::numeric_limits<long double>::infinity(), std::numeric_limits<long double>::infinity()},
    };
    // The caller's mode is saved so that every exit path of the loop can put it back.
    const int savedMode = std::fegetround();
    for (const int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        std::fesetround(mode);
        for (const Case& c : kCases) {
            const long double have = RoundHalfEven(c.x);
            // The saved mode is restored before the check, so that the assertion and its message
            // are computed in the caller's rounding mode. Mode is then set again for the next
            // case.
            std::fesetround(savedMode);
            EXPECT_EQ(have, c.want) << ShowNumber(c.x) << " in rounding mode " << mode << ": have " << ShowNumber(have);
            std::fesetround(mode);
        }
    }
    // The NaN case is checked after the mode is restored.
    std::fesetround(savedMode);
    EXPECT_TRUE(std::isnan(RoundHalfEven(std::numeric_limits<long double>::quiet_NaN())));
}

// The cases show that everything from NUL to U+0020 is removed, control characters included.
// U+0021 and U+00A0 are kept.
TEST(Trim, RemovesControlCharactersAndBlanks)
{
    struct Case {
        std::string_view name;
        std::u16string text;
        std::u16string both;
        std::u16string leading;
        std::u16string trailing;
    };
    // The texts that begin with NUL are built with an explicit length. A bare literal would stop
    // at that first NUL and make the string empty.
    const Case kCases[] = {
        {"blanks around", u"  a b  ", u"a b", u"a b  ", u"  a b"},
        {"control characters and NUL", std::u16string(u"\0\t\r\n x\x1f ", 8), u"x", u"x\x1f ",
         std::u16string(u"\0\t\r\n x", 6)},
        {"U+0021 and U+00A0 stay", u"!\u00a0", u"!\u00a0", u"!\u00a0", u"!\u00a0"},
        {"only blanks", u" \t ", u"", u"", u""},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(TrimBoth(c.text), c.both) << c.name << ": have " << Show(TrimBoth(c.text)) << ", want " << Show(c.both);
        EXPECT_EQ(TrimLeading(c.text), c.leading)
            << c.name << ": have " << Show(TrimLeading(c.text)) << ", want " << Show(c.leading);
        EXPECT_EQ(TrimTrailing(c.text), c.trailing)
            << c.name << ": have " << Show(TrimTrailing(c.text)) << ", want " << Show(c.trailing);
    }
}

// Under ',', each call swaps every occurrence. While point is alive under '.', both calls return
// the text unchanged, commas included.
TEST(Separator, SwapsEveryOccurrence)
{
    const ScopedSeparator scoped(u',');
    EXPECT_EQ(DotToSeparator(u"1.2.3"), u"1,2,3");
    EXPECT_EQ(SeparatorToDot(u"1,2,3"), u"1.2.3");
    const ScopedSeparator point(u'.');
    EXPECT_EQ(DotToSeparator(u"1.2,3"), u"1.2,3");
    EXPECT_EQ(SeparatorToDot(u"1.2,3"), u"1.2,3");
}

// The result is always exactly max(width, 0) characters long: short texts are padded with blanks
// on the right, long ones are cut, and a zero or negative width gives the empty text.
TEST(PadOrCut, PadsShortTextsAndCutsLongOnes)
{
    struct Case {
        std::string_view name;
        std::u16string text;
        int32_t width;
        std::u16string want;
    };
    const Case kCases[] = {
        {"padded", u"ab", 4, u"ab  "},
        {"exact", u"abcd", 4, u"abcd"},
        {"cut", u"abcdef", 4, u"abcd"},
        {"zero width", u"ab", 0, u""},
        {"negative width", u"ab", -3, u""},
    };
    for (const Case& c : kCases) {
        const std::u16string have = PadOrCut(c.text, c.width);
        EXPECT_EQ(have, c.want) << c.name << ": have " << Show(have) << ", want " << Show(c.want);
    }
    // A count of 255 is checked to give exactly 255 characters.
    EXPECT_EQ(RepeatChar(255, u'x').size(), 255u);
    EXPECT_EQ(Blanks(0), u"");
    EXPECT_EQ(Blanks(3), u"   ");
}

} // namespace
} // namespace veltrask::numeric
