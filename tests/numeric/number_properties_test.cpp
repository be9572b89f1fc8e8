// SPDX-License-Identifier: MIT
// Properties of the number writers and reader over many random inputs, with the C library as the oracle.
//
// The C library's printf and strtold are exact in the "C" locale, which this test process never
// leaves; the program itself cannot use them because Qt sets the process locale.
#include "numeric/exact_decimal.h"
#include "numeric/number_text.h"
#include "test_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <regex>
#include <string>

namespace veltrask::numeric {
namespace {

using testing::ScopedSeparator;
using testing::Show;

std::string Printf(const char* format, int precision, long double x)
{
    const int size = std::snprintf(nullptr, 0, format, precision, x);
    std::string text(static_cast<size_t>(size) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, precision, x);
    text.resize(static_cast<size_t>(size));
    return text;
}

std::string ShowNumber(long double x)
{
    return Printf("%.*Lg", 21, x);
}

std::u16string Utf16(const std::string& ascii)
{
    return {ascii.begin(), ascii.end()};
}

/// A long double from its sign, biased exponent and 64-bit significand, subnormals included.
long double FromBits(bool negative, uint16_t biasedExponent, uint64_t significand)
{
    unsigned char bytes[sizeof(long double)] = {};
    const uint16_t signAndExponent = static_cast<uint16_t>(biasedExponent | (negative ? 0x8000u : 0u));
    std::memcpy(bytes, &significand, 8);
    std::memcpy(bytes + 8, &signAndExponent, 2);
    long double x = 0;
    std::memcpy(&x, bytes, sizeof x);
    return x;
}

/// A random finite nonzero long double anywhere in the range: one in sixteen is subnormal.
long double RandomLongDouble(std::mt19937_64& random)
{
    const uint64_t significand = random();
    const bool negative = (random() & 1) != 0;
    if (random() % 16 == 0) {
        const uint64_t subnormal = (significand & ~(uint64_t{1} << 63)) | 1;
        return FromBits(negative, 0, subnormal);
    }
    const auto biasedExponent = static_cast<uint16_t>(1 + random() % 32766);
    return FromBits(negative, biasedExponent, significand | (uint64_t{1} << 63));
}

/// A random long double of everyday size, 1e-12 to 1e12.
long double RandomModerate(std::mt19937_64& random)
{
    std::uniform_real_distribution<double> decade(-12, 12);
    std::uniform_real_distribution<double> sign(-1, 1);
    return std::pow(10.0L, static_cast<long double>(decade(random))) * (sign(random) < 0 ? -1 : 1);
}

TEST(SignificantDigits, MatchTheCLibraryAcrossTheWholeRange)
{
    std::mt19937_64 random(20240501);
    for (int i = 0; i < 3000; ++i) {
        const long double x = RandomLongDouble(random);
        for (const int count : {18, 21}) {
            // "%.*Le" gives d.ddd...e±n with count digits, correctly rounded to nearest-even.
            const std::string printed = Printf("%.*Le", count - 1, std::fabs(x));
            const size_t e = printed.find('e');
            const std::string want = printed.substr(0, 1) + printed.substr(2, e - 2);
            const int wantPoint = std::atoi(printed.c_str() + e + 1) + 1;
            const DecimalDigits have = significantDigits(x, count);
            ASSERT_TRUE(have.digits == want && have.pointPosition == wantPoint)
                << ShowNumber(x) << " with " << count << " digits: have 0." << have.digits << "e" << have.pointPosition
                << ", want 0." << want << "e" << wantPoint;
        }
    }
}

TEST(TextToNumber, ReadsBackEveryNumberWrittenWith21Digits)
{
    const ScopedSeparator scoped(u'.');
    std::mt19937_64 random(7);
    for (int i = 0; i < 3000; ++i) {
        const long double x = RandomLongDouble(random);
        const std::string text = Printf("%.*Le", 20, x);
        const long double have = TextToNumber(Utf16(text));
        ASSERT_EQ(have, x) << text << ": have " << ShowNumber(have) << ", want " << ShowNumber(x);
    }
}

/// The decimal text of a nonnegative x exactly, with `fraction` digits after the point.
std::string ExactFixed(long double x, int fraction)
{
    return Printf("%.*Lf", fraction, x);
}

/// (a + b) / 2 of two nonnegative decimal texts with the same number of fraction digits; the
/// result has one fraction digit more.
std::string DecimalMidpoint(const std::string& a, const std::string& b)
{
    std::string left = a;
    std::string right = b;
    const size_t width = std::max(left.size(), right.size());
    left.insert(0, width - left.size(), '0');
    right.insert(0, width - right.size(), '0');
    std::string sum(width + 1, '0');
    int carry = 0;
    for (size_t i = width; i-- > 0;) {
        if (left[i] == '.') {
            sum[i + 1] = '.';
            continue;
        }
        const int digit = (left[i] - '0') + (right[i] - '0') + carry;
        sum[i + 1] = static_cast<char>('0' + digit % 10);
        carry = digit / 10;
    }
    sum[0] = static_cast<char>('0' + carry);
    sum += '0';
    std::string half(sum.size(), '0');
    int rest = 0;
    for (size_t i = 0; i < sum.size(); ++i) {
        if (sum[i] == '.') {
            half[i] = '.';
            continue;
        }
        const int value = rest * 10 + (sum[i] - '0');
        half[i] = static_cast<char>('0' + value / 2);
        rest = value % 2;
    }
    return half;
}

/// digits × 10^exponent of a decimal text with a point.
ReadOutcome ReadFixedText(const std::string& text)
{
    const size_t point = text.find('.');
    const std::string digits = text.substr(0, point) + text.substr(point + 1);
    return decimalToLongDouble(digits, -static_cast<int64_t>(text.size() - point - 1));
}

TEST(DecimalToLongDouble, RoundsHalfwayPointsToEvenAndTheirNeighboursAway)
{
    // Halfway points between neighbouring long doubles need up to 11515 significant digits and
    // 16446 decimals; these are the texts where a reader that cuts digits goes wrong.
    constexpr int kFraction = 16450;
    std::mt19937_64 random(99);
    for (int i = 0; i < 24; ++i) {
        const long double x = std::fabs(RandomLongDouble(random));
        const long double next = std::nextafter(x, std::numeric_limits<long double>::infinity());
        if (!std::isfinite(next)) {
            continue;
        }
        const std::string halfway = DecimalMidpoint(ExactFixed(x, kFraction), ExactFixed(next, kFraction));
        // halfway - 10^-(kFraction + 1) and halfway + 10^-(kFraction + 2).
        std::string below = halfway;
        for (size_t j = below.size(); j-- > 0;) {
            if (below[j] == '.') {
                continue;
            }
            if (below[j] > '0') {
                --below[j];
                break;
            }
            below[j] = '9';
        }
        const std::string above = halfway + "1";
        // The stored significand's last bit tells which neighbour is even.
        uint64_t significand = 0;
        std::memcpy(&significand, &x, sizeof significand);
        const long double even = (significand & 1) == 0 ? x : next;
        ASSERT_EQ(std::strtold(halfway.c_str(), nullptr), even) << "the C library disagrees on " << ShowNumber(x);
        struct Case {
            std::string_view name;
            const std::string& text;
            long double want;
        };
        const Case kCases[] = {
            {"the halfway point", halfway, even},
            {"just below the halfway point", below, x},
            {"just above the halfway point", above, next},
        };
        for (const Case& c : kCases) {
            const ReadOutcome have = ReadFixedText(c.text);
            ASSERT_FALSE(have.overflow) << c.name << " of " << ShowNumber(x);
            ASSERT_EQ(have.value, c.want) << c.name << " between " << ShowNumber(x) << " and " << ShowNumber(next)
                                          << ": have " << ShowNumber(have.value) << ", want " << ShowNumber(c.want);
        }
    }
}

/// p = exponent - digits after the point, of a text that has the form of a number.
int64_t PowerOfTen(const std::string& text)
{
    const size_t e = text.find_first_of("eE");
    const std::string mantissa = text.substr(0, e);
    const size_t point = mantissa.find('.');
    const int64_t fraction = point == std::string::npos ? 0 : static_cast<int64_t>(mantissa.size() - point - 1);
    const int64_t exponent = e == std::string::npos ? 0 : std::strtoll(text.c_str() + e + 1, nullptr, 10);
    return exponent - fraction;
}

TEST(TextToNumber, AgreesWithTheCLibraryOnEveryTextOfNumberCharacters)
{
    // Texts from the characters of numbers and a few others: the reader must agree with strtold
    // on those that have the form of a number and give 0 for all others, and never raise.
    const std::regex numberForm("[+-]?[0-9]*\\.?[0-9]*([eE][+-]?[0-9]+)?");
    const std::string alphabet = "0123456789012345678901234567890123456789+-.eE ,x";
    const ScopedSeparator scoped(u'.');
    std::mt19937_64 random(3);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        const size_t length = random() % 12;
        for (size_t j = 0; j < length; ++j) {
            text += alphabet[random() % alphabet.size()];
        }
        const std::string trimmed = platform::toUtf8(TrimBoth(Utf16(text)));
        const bool hasForm = std::regex_match(trimmed, numberForm) && trimmed != "+" && trimmed != "-" && !trimmed.empty();
        long double want = hasForm ? std::strtold(trimmed.c_str(), nullptr) : 0.0L;
        if (std::isinf(want) && PowerOfTen(trimmed) < 5120) {
            want = 0; // beyond the range but below the power limit: an overflow reads as 0
        }
        long double have = 0;
        ASSERT_NO_THROW(have = TextToNumber(Utf16(text))) << Show(Utf16(text));
        ASSERT_EQ(have, want) << Show(Utf16(text)) << ": have " << ShowNumber(have) << ", want " << ShowNumber(want);
    }
}

TEST(TextToNumber, AgreesWithTheCLibraryOnLongAndExtremeNumbers)
{
    const ScopedSeparator scoped(u'.');
    std::mt19937_64 random(11);
    for (int i = 0; i < 400; ++i) {
        const size_t digitCount = i % 10 == 0 ? 1 + random() % 3000 : 1 + random() % 40;
        std::string digits;
        for (size_t j = 0; j < digitCount; ++j) {
            digits += static_cast<char>('0' + random() % 10);
        }
        const size_t point = random() % (digitCount + 1);
        const auto exponent = static_cast<int64_t>(random() % 10200) - 5100;
        const std::string text = digits.substr(0, point) + "." + digits.substr(point) + "e" + std::to_string(exponent);
        const int64_t power = exponent - static_cast<int64_t>(digitCount - point);
        if (power <= -5120 || power >= 5120) {
            continue; // those are decided by the power alone
        }
        errno = 0;
        long double want = std::strtold(text.c_str(), nullptr);
        if (std::isinf(want)) {
            want = 0; // an overflow reads as 0
        }
        const long double have = TextToNumber(Utf16(text));
        ASSERT_EQ(have, want) << text.substr(0, 60) << "...: have " << ShowNumber(have) << ", want "
                              << ShowNumber(want);
    }
}

TEST(FormatFixed, NeverRaisesAndNeverWritesAPointUnderAComma)
{
    const ScopedSeparator scoped(u',');
    std::mt19937_64 random(5);
    const long double kSpecial[] = {0.0L, -0.0L, std::numeric_limits<long double>::infinity(),
                                    -std::numeric_limits<long double>::infinity(),
                                    std::numeric_limits<long double>::quiet_NaN(), std::numeric_limits<long double>::max(),
                                    std::numeric_limits<long double>::denorm_min()};
    for (int i = 0; i < 4000; ++i) {
        const long double x = i < 7 * 20 ? kSpecial[i % 7] : (i % 2 == 0 ? RandomLongDouble(random) : RandomModerate(random));
        const auto width = static_cast<int16_t>(static_cast<int>(random() % 46) - 3);
        const auto decimals = static_cast<int16_t>(static_cast<int>(random() % 131) - 2);
        std::u16string have;
        ASSERT_NO_THROW(have = FormatFixed(width, decimals, x)) << ShowNumber(x) << " " << width << " " << decimals;
        ASSERT_EQ(have.find(u'.'), std::u16string::npos)
            << ShowNumber(x) << " in (" << width << ", " << decimals << "): have " << Show(have).substr(0, 80);
    }
}

TEST(FormatFixed, LinesUpOnTheSeparatorAndReadsBackWithinHalfTheLastDecimal)
{
    const ScopedSeparator scoped(u',');
    std::mt19937_64 random(8);
    for (int i = 0; i < 4000; ++i) {
        const auto width = static_cast<int16_t>(14 + random() % 20);
        const auto decimals = static_cast<int16_t>(1 + random() % 9);
        const long double x = i % 5 == 0 ? std::round(RandomModerate(random)) : RandomModerate(random);
        const std::u16string have = FormatFixed(width, decimals, x);
        const size_t column = static_cast<size_t>(width);
        // The integer part ends just before the column of the separator, which holds the
        // separator or, where the fraction was all zeros, a blank.
        ASSERT_TRUE(have.size() > column && (have[column] == u',' || have[column] == u' ') &&
                    have[column - 1] >= u'0' && have[column - 1] <= u'9')
            << ShowNumber(x) << " in (" << width << ", " << decimals << "): have " << Show(have);
        const long double read = TextToNumber(have);
        const long double tolerance = 0.5L * std::pow(10.0L, -decimals) + std::fabs(x) * 1e-17L;
        ASSERT_LE(std::fabs(read - x), tolerance)
            << ShowNumber(x) << " in (" << width << ", " << decimals << "): " << Show(have) << " reads "
            << ShowNumber(read);
    }
}

} // namespace
} // namespace veltrask::numeric
