// SPDX-License-Identifier: MIT
// The column writer, the general format and the reader of numbers, all exact and independent of the C locale.
#include "numeric/number_text.h"

#include "numeric/exact_decimal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <exception>
#include <optional>

namespace veltrask::numeric {
namespace {

// FixedNotation carries this many significant digits before it rounds to the decimals asked
// for, as the platform's fixed writer does; the general format keeps fewer.
constexpr int kFixedSignificantDigits = 18;
constexpr int kGeneralSignificantDigits = 15;

// The general format writes |x| in fixed notation while x = 0.d1d2... × 10^e has e in this range.
constexpr int32_t kGeneralFixedLowestPoint = -3;
constexpr int32_t kGeneralFixedHighestPoint = 15;

// Widths of FormatFixed from -1 up to this limit (exclusive) select the column.
constexpr int16_t kColumnWidthLimit = 40;

// |p| from this value on gives an infinity or zero without reading the digits.
constexpr int64_t kPowerLimit = 5120;
// Exponent digits saturate here, far beyond kPowerLimit and beyond any text's length.
constexpr int64_t kExponentCap = 1'000'000'000'000;

bool IsBlankOrControl(char16_t c)
{
    return c <= u' ';
}

std::u16string Spaces(int64_t count)
{
    return count > 0 ? std::u16string(static_cast<size_t>(count), u' ') : std::u16string();
}

std::u16string Ascii(std::string_view text)
{
    return {text.begin(), text.end()};
}

/// round(log10 |x|) with ties to even; nothing when the logarithm fails (x zero or not finite).
std::optional<int32_t> RoundedLog10(long double x)
{
    const long double logarithm = std::log10(std::fabs(x));
    if (!std::isfinite(logarithm)) {
        return std::nullopt;
    }
    return static_cast<int32_t>(RoundHalfEven(logarithm));
}

bool IsWholeNumber(long double x)
{
    return std::isfinite(x) && x == std::trunc(x);
}

char16_t DigitAt(const DecimalDigits& number, int64_t index)
{
    if (index < 0 || index >= static_cast<int64_t>(number.digits.size())) {
        return u'0';
    }
    return static_cast<char16_t>(number.digits[static_cast<size_t>(index)]);
}

/// FixedNotation with field sizes that cannot overflow.
std::u16string FixedText(long double x, int64_t width, int64_t decimals)
{
    decimals = std::max<int64_t>(decimals, 0);
    std::u16string text;
    if (std::isnan(x)) {
        text = u"NAN";
    } else if (std::isinf(x)) {
        text = x < 0 ? u"-INF" : u"INF";
    } else {
        DecimalDigits number;
        if (x != 0) {
            number = significantDigits(x, kFixedSignificantDigits);
            roundHalfAwayFromZero(number, static_cast<int32_t>(number.pointPosition + decimals));
        }
        if (x < 0) {
            text += u'-';
        }
        // Digit i of number.digits stands at the place 10^(pointPosition - 1 - i).
        const int64_t point = number.digits.empty() ? 0 : number.pointPosition;
        if (point <= 0) {
            text += u'0';
        }
        for (int64_t i = 0; i < point; ++i) {
            text += DigitAt(number, i);
        }
        if (decimals > 0) {
            text += u'.';
            for (int64_t j = 0; j < decimals; ++j) {
                text += DigitAt(number, number.pointPosition + j);
            }
        }
    }
    return Spaces(width - static_cast<int64_t>(text.size())) + text;
}

/// Replaces up to `zeros` trailing '0' of the fraction by blanks; the point goes too, together
/// with the last fraction digit, so that the text keeps its length and its column.
void BlankTrailingZeros(std::u16string& text, int64_t zeros)
{
    int64_t replaced = 0;
    for (size_t i = text.size(); i > 0 && replaced < zeros; --i) {
        if (text[i - 1] != u'0') {
            break;
        }
        text[i - 1] = u' ';
        ++replaced;
        if (i >= 2 && text[i - 2] == u'.') {
            text[i - 2] = u' ';
            break;
        }
    }
}

std::u16string ReplaceAll(const std::u16string& text, char16_t from, char16_t to)
{
    std::u16string result = text;
    if (from != to) {
        std::replace(result.begin(), result.end(), from, to);
    }
    return result;
}

/// The parts of a text that has the form of a number.
struct NumberParts {
    bool negative = false;
    std::string mantissaDigits;   // every digit of the mantissa, the point left out
    int64_t fractionDigits = 0;   // how many of them stood after the point
    int64_t exponent = 0;         // saturated at ±kExponentCap
};

bool IsDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

std::optional<NumberParts> ParseNumber(const std::u16string& text)
{
    NumberParts parts;
    size_t i = 0;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        parts.negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size()) {
        return std::nullopt;
    }
    bool point = false;
    for (; i < text.size(); ++i) {
        if (IsDigit(text[i])) {
            parts.mantissaDigits.push_back(static_cast<char>(text[i]));
            if (point) {
                ++parts.fractionDigits;
            }
        } else if (text[i] == u'.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (i == text.size()) {
        return parts;
    }
    if (text[i] != u'E' && text[i] != u'e') {
        return std::nullopt;
    }
    ++i;
    bool negativeExponent = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negativeExponent = text[i] == u'-';
        ++i;
    }
    if (i == text.size()) {
        return std::nullopt;
    }
    for (; i < text.size(); ++i) {
        if (!IsDigit(text[i])) {
            return std::nullopt;
        }
        parts.exponent = std::min(parts.exponent * 10 + (text[i] - u'0'), kExponentCap);
    }
    if (negativeExponent) {
        parts.exponent = -parts.exponent;
    }
    return parts;
}

long double ReadNumber(const std::u16string& text)
{
    const std::optional<NumberParts> parts = ParseNumber(SeparatorToDot(TrimBoth(text)));
    if (!parts) {
        return 0;
    }
    const long double sign = parts->negative ? -1.0L : 1.0L;
    // Zero stays zero: the power limits below only decide what a nonzero mantissa becomes.
    if (parts->mantissaDigits.find_first_not_of('0') == std::string::npos) {
        return sign * 0.0L;
    }
    const int64_t power = parts->exponent - parts->fractionDigits;
    if (power >= kPowerLimit) {
        return sign * std::numeric_limits<long double>::infinity();
    }
    if (power <= -kPowerLimit) {
        return sign * 0.0L;
    }
    const ReadOutcome outcome = decimalToLongDouble(parts->mantissaDigits, power);
    if (outcome.overflow) {
        return 0;
    }
    return sign * outcome.value;
}

} // namespace

std::u16string DotToSeparator(const std::u16string& text)
{
    return ReplaceAll(text, u'.', UserDecimalSeparator());
}

std::u16string SeparatorToDot(const std::u16string& text)
{
    return ReplaceAll(text, UserDecimalSeparator(), u'.');
}

std::u16string TrimBoth(const std::u16string& text)
{
    return TrimTrailing(TrimLeading(text));
}

std::u16string TrimLeading(const std::u16string& text)
{
    const auto first = std::find_if_not(text.begin(), text.end(), IsBlankOrControl);
    return {first, text.end()};
}

std::u16string TrimTrailing(const std::u16string& text)
{
    const auto last = std::find_if_not(text.rbegin(), text.rend(), IsBlankOrControl);
    return {text.begin(), last.base()};
}

std::u16string FixedNotation(long double x, int16_t w, int16_t d)
{
    return FixedText(x, w, d);
}

std::u16string GeneralNumberText(long double x)
{
    if (std::isnan(x)) {
        return u"NAN";
    }
    if (std::isinf(x)) {
        return x < 0 ? u"-INF" : u"INF";
    }
    if (x == 0) {
        return u"0";
    }
    DecimalDigits number = significantDigits(x, kFixedSignificantDigits);
    roundHalfAwayFromZero(number, kGeneralSignificantDigits);
    number.digits.erase(number.digits.find_last_not_of('0') + 1);

    const char16_t separator = UserDecimalSeparator();
    const std::u16string digits = Ascii(number.digits);
    const int32_t point = number.pointPosition;
    std::u16string text = x < 0 ? u"-" : u"";
    if (point >= kGeneralFixedLowestPoint && point <= kGeneralFixedHighestPoint) {
        if (point > 0) {
            const auto whole = static_cast<size_t>(point);
            text += digits.substr(0, whole);
            text.append(whole > digits.size() ? whole - digits.size() : 0, u'0');
            if (digits.size() > whole) {
                text += separator;
                text += digits.substr(whole);
            }
        } else {
            text += u'0';
            text += separator;
            text.append(static_cast<size_t>(-point), u'0');
            text += digits;
        }
        return text;
    }
    text += digits[0];
    if (digits.size() > 1) {
        text += separator;
        text += digits.substr(1);
    }
    text += u'E';
    std::array<char, 16> exponent{};
    const auto written = std::to_chars(exponent.data(), exponent.data() + exponent.size(), point - 1);
    text += Ascii(std::string_view(exponent.data(), static_cast<size_t>(written.ptr - exponent.data())));
    return text;
}

int16_t AutoDecimals(int16_t k, long double x)
{
    const std::optional<int32_t> magnitude = RoundedLog10(x);
    if (!magnitude) {
        return 0;
    }
    return static_cast<int16_t>(std::clamp<int32_t>(k - *magnitude, 0, std::numeric_limits<int16_t>::max()));
}

std::u16string FormatFixedDot(int16_t width, int16_t decimals, long double x)
{
    int64_t fractionDigits = decimals == -1 ? AutoDecimals(3, x) : std::max<int16_t>(decimals, 0);
    // The characters that the point and the fraction occupy.
    const int64_t tail = fractionDigits > 0 ? fractionDigits + 1 : 0;

    if (x == 0) {
        return Spaces(width - 1) + u"0" + Spaces(tail);
    }
    if (IsWholeNumber(x)) {
        // Blanks stand where the point and the fraction would, so that the column holds.
        return FixedText(x, width, 0) + Spaces(tail);
    }

    int64_t fieldWidth = width + fractionDigits + (fractionDigits > 0 ? 1 : 0);
    int64_t shown = fractionDigits;
    // The decimals that show three significant digits; a small number gains them, but never
    // more than the field leaves room for beside "0." and never fewer than were asked for:
    // where the field is narrower than the decimals (widths -1 and 0) that room would
    // otherwise take decimals away from exactly the small numbers that need them.
    const std::optional<int32_t> magnitude = RoundedLog10(x);
    const int64_t threeDigits = magnitude ? 2 - int64_t{*magnitude} : fractionDigits;
    if (threeDigits > fractionDigits) {
        shown = std::max(std::min(threeDigits, fieldWidth - 2), fractionDigits);
    }
    if (fractionDigits == 0) {
        shown = 0;
    }
    if (shown > fractionDigits) {
        fieldWidth += shown - fractionDigits;
    }
    std::u16string text = FixedText(x, fieldWidth, shown);
    if (shown > 0) {
        BlankTrailingZeros(text, shown);
    }
    return text;
}

std::u16string FormatFixed(int16_t width, int16_t decimals, long double x)
{
    if (width < -1 || width >= kColumnWidthLimit) {
        return GeneralNumberText(x);
    }
    try {
        if (width == -1) {
            return DotToSeparator(FormatFixedDot(-1, 3, x));
        }
        return DotToSeparator(FormatFixedDot(width, decimals, x));
    } catch (const std::exception&) {
        // Only memory can run out here; the column then stays empty rather than stop the caller.
        return {};
    }
}

std::u16string FormatFixedTrimmed(int16_t width, int16_t decimals, long double x)
{
    return TrimBoth(FormatFixed(width, decimals, x));
}

long double TextToNumber(const std::u16string& text)
{
    try {
        return ReadNumber(text);
    } catch (const std::exception&) {
        // Only memory can run out here; an unreadable number reads as 0 like any other.
        return 0;
    }
}

std::u16string RepeatChar(uint8_t n, char16_t c)
{
    return std::u16string(n, c);
}

std::u16string Blanks(uint8_t n)
{
    return RepeatChar(n, u' ');
}

std::u16string PadOrCut(const std::u16string& text, int32_t width)
{
    if (width <= 0) {
        return {};
    }
    const auto size = static_cast<size_t>(width);
    if (text.size() >= size) {
        return text.substr(0, size);
    }
    return text + Spaces(static_cast<int64_t>(size - text.size()));
}

long double RoundHalfEven(long double x)
{
    const long double below = std::floor(x);
    const long double rest = x - below; // exact: the fraction bits of x
    if (rest > 0.5L || (rest == 0.5L && std::fmod(below, 2.0L) != 0)) {
        return below + 1;
    }
    return below;
}

} // namespace veltrask::numeric
