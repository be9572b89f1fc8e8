// SPDX-License-Identifier: MIT
// Exact conversions between extended-precision numbers and decimal digit strings, free of any locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veltrask::numeric {

/// A positive decimal number written as 0.digits × 10^pointPosition: `digits` holds ASCII
/// digits, the first of them nonzero; an empty `digits` stands for zero.
struct DecimalDigits {
    std::string digits;
    int32_t pointPosition = 0;
};

/// The first `count` (1 to 21) significant digits of |x|, rounded to nearest with ties to
/// even, computed from the exact binary value. x must be finite and nonzero. Never throws
/// except std::bad_alloc.
DecimalDigits significantDigits(long double x, int count);

/// Rounds `number` half away from zero so that it keeps only its first `keep` digits; a keep
/// of 0 or less leaves zero or a single 1 one place further left. A carry may add a digit.
void roundHalfAwayFromZero(DecimalDigits& number, int32_t keep);

/// The outcome of reading a decimal number: `overflow` is set when the correctly rounded value
/// lies beyond the largest finite long double, and `value` is then 0.
struct ReadOutcome {
    long double value = 0;
    bool overflow = false;
};

/// The nonnegative value digits × 10^exponent10, correctly rounded (to nearest, ties to even)
/// to long double. `digits` holds only ASCII digits and may be empty or very long; the work is
/// bounded whatever its length and whatever the exponent. Values below half the smallest
/// subnormal become 0. Never throws except std::bad_alloc.
ReadOutcome decimalToLongDouble(std::string_view digits, int64_t exponent10);

} // namespace veltrask::numeric
