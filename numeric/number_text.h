// SPDX-License-Identifier: MIT
// Writing extended-precision numbers as text in columns and reading texts back, under the user's decimal separator.
#pragma once

#include "platform/core/format_settings.h"

#include <cstdint>
#include <limits>
#include <string>

// Numbers typed or shown are x87 extended precision from the moment they are read; the
// digit counts below (18 significant digits, exact rounding) depend on its 64-bit mantissa.
static_assert(std::numeric_limits<long double>::digits == 64, "long double must be x87 extended precision");

namespace veltrask::numeric {

// The separator lives in the process-wide format settings; this module keeps no copy and asks
// for it on every call.
using platform::setUserDecimalSeparator;
using platform::UserDecimalSeparator;

/// The text with every '.' replaced by the user's decimal separator.
std::u16string DotToSeparator(const std::u16string& text);

/// The text with every user's decimal separator replaced by '.'.
std::u16string SeparatorToDot(const std::u16string& text);

/// The text without the characters U+0000 to U+0020 at both ends, at the start, at the end.
std::u16string TrimBoth(const std::u16string& text);
std::u16string TrimLeading(const std::u16string& text);
std::u16string TrimTrailing(const std::u16string& text);

/// x rounded to the nearest integer, ties to the even one, whatever the FPU rounding mode; NaN
/// and infinities stay as they are.
long double RoundHalfEven(long double x);

/// x in fixed-point notation with '.' and exactly d decimals (none and no point for d = 0),
/// left-padded with blanks to w characters and never cut. The magnitude is first rounded to
/// 18 significant digits (to nearest, from the exact binary value), then half away from zero
/// to d decimals; digits beyond the 18th are '0'. A negative x keeps its '-' even when it
/// rounds to zero. A negative d counts as 0. Infinities and NaN are written "INF", "-INF"
/// and "NAN". Never throws except std::bad_alloc.
std::u16string FixedNotation(long double x, int16_t w, int16_t d);

/// x with at most 15 significant digits (rounded half away from zero from its 18-digit form),
/// without trailing zeros or grouping, with the user's separator: fixed notation for
/// 0.0001 <= |x| < 10^15, otherwise d[,ddd]E[-]n ("1E15", "1,5E-5"). Zero is "0"; infinities
/// and NaN are "INF", "-INF" and "NAN". Never throws except std::bad_alloc.
std::u16string GeneralNumberText(long double x);

/// The number of decimals that shows k significant digits of x: k - round(log10 |x|), the
/// rounding to nearest with ties to even, and 0 when that is negative, when x = 0 or when x
/// is not finite.
int16_t AutoDecimals(int16_t k, long double x);

/// x in a column with '.' as the point: `width` characters before the point, `decimals`
/// decimals (-1: AutoDecimals(3, x); below -1: none), more decimals for small numbers so that
/// three significant digits stay visible, trailing fraction zeros replaced by blanks, and
/// whole numbers padded with blanks where the point and fraction would stand. Never throws
/// except std::bad_alloc.
std::u16string FormatFixedDot(int16_t width, int16_t decimals, long double x);

/// FormatFixedDot with the user's separator. A width from -1 to 39 selects the column (-1: no
/// minimum width and three decimals whatever `decimals` says); any other width selects
/// GeneralNumberText. Never throws: a failure gives the empty text.
std::u16string FormatFixed(int16_t width, int16_t decimals, long double x);

/// TrimBoth of FormatFixed.
std::u16string FormatFixedTrimmed(int16_t width, int16_t decimals, long double x);

/// The number in the text, read after trimming and after turning the user's separator into
/// '.': [+|-] digits with at most one '.' [(E|e) [+|-] digits], nothing else. The value is
/// correctly rounded to long double. With p = exponent - digits after the point, p >= 5120
/// gives an infinity with the text's sign and p <= -5120 gives zero; a mantissa whose digits
/// are all zero (or that has none) gives zero whatever the exponent. Never throws: a text of
/// any other form, an empty text and a value beyond the long double range give 0.
long double TextToNumber(const std::u16string& text);

/// n copies of c; the empty text for n = 0.
std::u16string RepeatChar(uint8_t n, char16_t c);

/// n blanks.
std::u16string Blanks(uint8_t n);

/// The text padded with blanks to `width` characters, or cut to its first `width` characters;
/// the empty text for width <= 0.
std::u16string PadOrCut(const std::u16string& text, int32_t width);

} // namespace veltrask::numeric

// The number functions the program's design names are the vocabulary of the whole program and
// of its checks, so they are reachable without qualification, as the platform's own routines
// are. Everything else (the separator's setter among it) stays in the namespace.
using veltrask::numeric::AutoDecimals;
using veltrask::numeric::Blanks;
using veltrask::numeric::DotToSeparator;
using veltrask::numeric::FixedNotation;
using veltrask::numeric::FormatFixed;
using veltrask::numeric::FormatFixedDot;
using veltrask::numeric::FormatFixedTrimmed;
using veltrask::numeric::GeneralNumberText;
using veltrask::numeric::PadOrCut;
using veltrask::numeric::RepeatChar;
using veltrask::numeric::SeparatorToDot;
using veltrask::numeric::TextToNumber;
using veltrask::numeric::TrimBoth;
using veltrask::numeric::TrimLeading;
using veltrask::numeric::TrimTrailing;
using veltrask::numeric::UserDecimalSeparator;
