// SPDX-License-Identifier: MIT
// Exact decimal writing and reading of long double by big-integer arithmetic, with no printf or strtod.
#include "numeric/exact_decimal.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <vector>

namespace veltrask::numeric {
namespace {

__extension__ typedef unsigned __int128 Uint128;

// x87 extended precision: 64 mantissa bits with an explicit leading bit, the smallest
// subnormal is 2^-16445 and the largest finite value is just below 2^16384.
constexpr int32_t kMantissaBits = 64;
constexpr int32_t kMinQuantumExponent = -16445;
constexpr int32_t kMaxQuantumExponent = 16384 - kMantissaBits;

// A halfway point between two neighbouring long doubles has at most about 11515 significant
// decimal digits (the worst is an odd multiple of 2^-16446). Digits beyond the first
// kMaxSignificantDigits can therefore only tell whether the value lies above the digits kept,
// which one extra nonzero digit records just as well.
constexpr size_t kMaxSignificantDigits = 11700;

// Every long double lies below 10^4933 and every value below 10^-4951 rounds to zero.
constexpr int64_t kOverflowDecade = 4933;
constexpr int64_t kUnderflowDecade = -4951;

constexpr double kLog10Of2 = 0.30102999566398119521;

/// A nonnegative integer of any size, as little-endian 32-bit limbs without leading zero limbs.
class BigUnsigned {
public:
    explicit BigUnsigned(uint64_t value = 0)
    {
        while (value != 0) {
            m_limbs.push_back(static_cast<uint32_t>(value));
            value >>= 32;
        }
    }

    /// Reads a string of ASCII digits.
    static BigUnsigned FromDecimal(std::string_view digits)
    {
        static constexpr std::array<uint32_t, 10> kPowersOf10{1,      10,      100,      1000,      10000,
                                                              100000, 1000000, 10000000, 100000000, 1000000000};
        BigUnsigned result;
        size_t chunk = digits.size() % 9;
        if (chunk == 0) {
            chunk = 9;
        }
        for (size_t start = 0; start < digits.size(); start += chunk, chunk = 9) {
            uint32_t chunkValue = 0;
            for (const char digit : digits.substr(start, chunk)) {
                chunkValue = chunkValue * 10 + static_cast<uint32_t>(digit - '0');
            }
            result.MultiplySmall(kPowersOf10[chunk]);
            result.AddSmall(chunkValue);
        }
        return result;
    }

    bool IsZero() const { return m_limbs.empty(); }

    uint32_t BitLength() const
    {
        if (m_limbs.empty()) {
            return 0;
        }
        return static_cast<uint32_t>(m_limbs.size() - 1) * 32 + 32 - static_cast<uint32_t>(std::countl_zero(m_limbs.back()));
    }

    void MultiplySmall(uint32_t factor)
    {
        uint64_t carry = 0;
        for (uint32_t& limb : m_limbs) {
            const uint64_t product = uint64_t{limb} * factor + carry;
            limb = static_cast<uint32_t>(product);
            carry = product >> 32;
        }
        if (carry != 0) {
            m_limbs.push_back(static_cast<uint32_t>(carry));
        }
        Trim();
    }

    void AddSmall(uint32_t addend)
    {
        uint64_t carry = addend;
        for (size_t i = 0; carry != 0 && i < m_limbs.size(); ++i) {
            const uint64_t sum = uint64_t{m_limbs[i]} + carry;
            m_limbs[i] = static_cast<uint32_t>(sum);
            carry = sum >> 32;
        }
        if (carry != 0) {
            m_limbs.push_back(static_cast<uint32_t>(carry));
        }
    }

    void MultiplyPow5(uint32_t exponent)
    {
        static constexpr std::array<uint32_t, 14> kPowersOf5{1,       5,        25,        125,        625,
                                                             3125,    15625,    78125,     390625,     1953125,
                                                             9765625, 48828125, 244140625, 1220703125};
        for (; exponent >= 13; exponent -= 13) {
            MultiplySmall(kPowersOf5[13]);
        }
        MultiplySmall(kPowersOf5[exponent]);
    }

    void ShiftLeft(uint32_t bits)
    {
        if (IsZero()) {
            return;
        }
        const uint32_t rest = bits % 32;
        if (rest != 0) {
            uint32_t carry = 0;
            for (uint32_t& limb : m_limbs) {
                const uint32_t next = limb >> (32 - rest);
                limb = (limb << rest) | carry;
                carry = next;
            }
            if (carry != 0) {
                m_limbs.push_back(carry);
            }
        }
        m_limbs.insert(m_limbs.begin(), bits / 32, 0u);
    }

    void ShiftRightOne()
    {
        for (size_t i = 0; i < m_limbs.size(); ++i) {
            const uint32_t high = i + 1 < m_limbs.size() ? m_limbs[i + 1] << 31 : 0u;
            m_limbs[i] = (m_limbs[i] >> 1) | high;
        }
        Trim();
    }

    /// *this -= other; requires *this >= other.
    void Subtract(const BigUnsigned& other)
    {
        uint64_t borrow = 0;
        for (size_t i = 0; i < m_limbs.size(); ++i) {
            const uint64_t subtrahend = (i < other.m_limbs.size() ? uint64_t{other.m_limbs[i]} : 0u) + borrow;
            borrow = uint64_t{m_limbs[i]} < subtrahend ? 1u : 0u;
            m_limbs[i] = static_cast<uint32_t>((uint64_t{m_limbs[i]} | (borrow << 32)) - subtrahend);
        }
        assert(borrow == 0);
        Trim();
    }

    friend int Compare(const BigUnsigned& a, const BigUnsigned& b)
    {
        if (a.m_limbs.size() != b.m_limbs.size()) {
            return a.m_limbs.size() < b.m_limbs.size() ? -1 : 1;
        }
        for (size_t i = a.m_limbs.size(); i-- > 0;) {
            if (a.m_limbs[i] != b.m_limbs[i]) {
                return a.m_limbs[i] < b.m_limbs[i] ? -1 : 1;
            }
        }
        return 0;
    }

private:
    void Trim()
    {
        while (!m_limbs.empty() && m_limbs.back() == 0) {
            m_limbs.pop_back();
        }
    }

    std::vector<uint32_t> m_limbs;
};

/// floor(dividend / divisor) for a quotient below 2^128; dividend becomes the remainder.
/// Plain binary long division: the quotients here have fewer than 80 bits, so a few dozen
/// compare-and-subtract steps beat a general division algorithm in both size and clarity.
Uint128 DivideSmallQuotient(BigUnsigned& dividend, const BigUnsigned& divisor)
{
    assert(!divisor.IsZero());
    if (Compare(dividend, divisor) < 0) {
        return 0;
    }
    const uint32_t quotientBits = dividend.BitLength() - divisor.BitLength() + 1;
    assert(quotientBits <= 128);
    BigUnsigned shifted = divisor;
    shifted.ShiftLeft(quotientBits - 1);
    Uint128 quotient = 0;
    for (uint32_t bit = quotientBits; bit-- > 0;) {
        if (Compare(dividend, shifted) >= 0) {
            dividend.Subtract(shifted);
            quotient |= Uint128{1} << bit;
        }
        if (bit != 0) {
            shifted.ShiftRightOne();
        }
    }
    return quotient;
}

Uint128 PowerOf10(int exponent)
{
    Uint128 result = 1;
    for (int i = 0; i < exponent; ++i) {
        result *= 10;
    }
    return result;
}

uint32_t BitLength(Uint128 value)
{
    uint32_t bits = 0;
    for (; value != 0; value >>= 1) {
        ++bits;
    }
    return bits;
}

/// numerator / denominator = magnitude × 10^powerOf10 × 2^powerOf2, built exactly by moving
/// each power to the side of the fraction where its exponent is positive.
void ApplyPowers(BigUnsigned& numerator, BigUnsigned& denominator, int64_t powerOf10, int64_t powerOf2)
{
    // 10^n = 5^n × 2^n: the fives go one way, and the twos join the binary power.
    const int64_t twos = powerOf10 + powerOf2;
    if (powerOf10 >= 0) {
        numerator.MultiplyPow5(static_cast<uint32_t>(powerOf10));
    } else {
        denominator.MultiplyPow5(static_cast<uint32_t>(-powerOf10));
    }
    if (twos >= 0) {
        numerator.ShiftLeft(static_cast<uint32_t>(twos));
    } else {
        denominator.ShiftLeft(static_cast<uint32_t>(-twos));
    }
}

} // namespace

DecimalDigits significantDigits(long double x, int count)
{
    assert(std::isfinite(x) && x != 0 && count >= 1 && count <= 21);
    int binaryExponent = 0;
    const long double fraction = std::frexp(std::fabs(x), &binaryExponent);
    // |x| = mantissa × 2^quantumExponent with 2^63 <= mantissa < 2^64, subnormals included.
    const auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, kMantissaBits));
    const int32_t quantumExponent = binaryExponent - kMantissaBits;

    const Uint128 lowest = PowerOf10(count - 1);
    const Uint128 beyond = PowerOf10(count);
    // floor(log10 |x|) is this estimate or next to it; the loop settles which.
    auto decade = static_cast<int32_t>(std::floor((quantumExponent + kMantissaBits - 1) * kLog10Of2));
    for (;;) {
        BigUnsigned numerator(mantissa);
        BigUnsigned denominator(1);
        ApplyPowers(numerator, denominator, count - 1 - decade, quantumExponent);
        Uint128 scaled = DivideSmallQuotient(numerator, denominator);
        if (scaled >= beyond) {
            ++decade;
            continue;
        }
        if (scaled < lowest) {
            --decade;
            continue;
        }
        // numerator now holds the remainder: compare it with half the denominator.
        numerator.ShiftLeft(1);
        const int half = Compare(numerator, denominator);
        if (half > 0 || (half == 0 && (scaled & 1) != 0)) {
            ++scaled;
        }
        if (scaled == beyond) {
            scaled = lowest;
            ++decade;
        }
        DecimalDigits result;
        result.digits.assign(static_cast<size_t>(count), '0');
        for (size_t i = result.digits.size(); i-- > 0; scaled /= 10) {
            result.digits[i] = static_cast<char>('0' + static_cast<int>(scaled % 10));
        }
        result.pointPosition = decade + 1;
        return result;
    }
}

void roundHalfAwayFromZero(DecimalDigits& number, int32_t keep)
{
    if (keep >= static_cast<int32_t>(number.digits.size())) {
        return;
    }
    if (keep < 0) {
        number.digits.clear();
        return;
    }
    const bool up = number.digits[static_cast<size_t>(keep)] >= '5';
    number.digits.resize(static_cast<size_t>(keep));
    if (!up) {
        // Dropping digits can leave nothing, or leading digits that were all of the value.
        return;
    }
    size_t i = number.digits.size();
    while (i > 0 && number.digits[i - 1] == '9') {
        number.digits[--i] = '0';
    }
    if (i > 0) {
        ++number.digits[i - 1];
    } else {
        number.digits.insert(number.digits.begin(), '1');
        ++number.pointPosition;
    }
}

ReadOutcome decimalToLongDouble(std::string_view digits, int64_t exponent10)
{
    const size_t first = digits.find_first_not_of('0');
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = digits.find_last_not_of('0');
    exponent10 += static_cast<int64_t>(digits.size() - 1 - last);
    digits = digits.substr(first, last - first + 1);

    // The value lies in [10^(decade - 1), 10^decade).
    const int64_t decade = static_cast<int64_t>(digits.size()) + exponent10;
    if (decade - 1 >= kOverflowDecade) {
        return {0, true};
    }
    if (decade <= kUnderflowDecade) {
        return {};
    }

    std::string kept(digits.substr(0, std::min(digits.size(), kMaxSignificantDigits)));
    if (kept.size() < digits.size()) {
        // The dropped tail is nonzero (trailing zeros are gone); a final 1 stands for it.
        exponent10 += static_cast<int64_t>(digits.size() - kept.size()) - 1;
        kept.push_back('1');
    }

    // value = numerator / denominator × 2^exponent10 once the fives of 10^exponent10 are in
    // place, so floor(log2 value) is the estimate below or one less.
    BigUnsigned numerator = BigUnsigned::FromDecimal(kept);
    BigUnsigned denominator(1);
    ApplyPowers(numerator, denominator, exponent10, -exponent10);
    const int64_t estimate = int64_t{numerator.BitLength()} - int64_t{denominator.BitLength()} + exponent10;

    // Scale so that the integer part keeps at least 65 bits (two beyond the mantissa for the
    // rounding bit), or down to a quarter of the smallest subnormal quantum.
    const int64_t scaleExponent = std::max<int64_t>(estimate - kMantissaBits - 2, kMinQuantumExponent - 2);
    ApplyPowers(numerator, denominator, 0, exponent10 - scaleExponent);
    const Uint128 scaled = DivideSmallQuotient(numerator, denominator);
    bool sticky = !numerator.IsZero();
    if (scaled == 0) {
        return {};
    }

    const int64_t floorLog2 = scaleExponent + int64_t{BitLength(scaled)} - 1;
    int64_t quantumExponent = std::max<int64_t>(floorLog2 - (kMantissaBits - 1), kMinQuantumExponent);
    const auto dropped = static_cast<uint32_t>(quantumExponent - scaleExponent);
    assert(dropped >= 1 && dropped < 128);
    uint64_t mantissa = static_cast<uint64_t>(scaled >> dropped);
    const bool roundBit = ((scaled >> (dropped - 1)) & 1) != 0;
    sticky = sticky || (scaled & ((Uint128{1} << (dropped - 1)) - 1)) != 0;
    if (roundBit && (sticky || (mantissa & 1) != 0)) {
        ++mantissa;
        if (mantissa == 0) {
            // The carry left the 64 bits: 2^64 × 2^q is 2^63 × 2^(q + 1).
            mantissa = uint64_t{1} << 63;
            ++quantumExponent;
        }
    }
    if (quantumExponent > kMaxQuantumExponent) {
        return {0, true};
    }
    // Both factors are exact and so is their product, subnormals included.
    return {std::ldexp(static_cast<long double>(mantissa), static_cast<int>(quantumExponent)), false};
}

} // namespace veltrask::numeric
