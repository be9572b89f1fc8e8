// SPDX-License-Identifier: MIT
// Strip counts and their sheared sums.
#include "images/skew/shear_projection.h"

#include <algorithm>
#include <cmath>

namespace veltrask::images::skew {

// Counts each strip's points once, along the lines: for horizontal lines a strip is a column band
// and its counts run down the rows, for vertical lines a strip is a band of rows and its counts
// run across the columns. Every later profile only shifts and adds these counts.
ShearProjection::ShearProjection(const std::vector<std::uint8_t>& points, std::int32_t width, std::int32_t height,
                                 LineDirection direction, std::int32_t stripWidth, double maxTangent)
{
    const bool horizontal = direction == LineDirection::Horizontal;
    const std::int32_t across = horizontal ? width : height;
    m_length = horizontal ? height : width;
    m_sign = horizontal ? -1.0 : 1.0;
    // A part strip at the far side still counts; for example, across 10 with stripWidth 4 gives 3
    // strips, covering 0–3, 4–7 and 8–9.
    m_strips = (across + stripWidth - 1) / stripWidth;
    m_counts.assign(static_cast<std::size_t>(m_strips) * static_cast<std::size_t>(m_length), 0);
    for (std::int32_t s = 0; s < m_strips; ++s) {
        const std::int32_t first = s * stripWidth;
        const std::int32_t last = std::min(across, first + stripWidth);
        // Offset of the strip's middle from the picture's middle; in the 10-wide example the three
        // centres are 2−5=−3, 6−5=1 and 9−5=4.
        m_stripCentres.push_back((first + last) / 2.0 - across / 2.0);
    }
    // Row by row, so that the points are read once and in order.
    const auto length = static_cast<std::size_t>(m_length);
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = points.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        if (horizontal) {
            for (std::int32_t s = 0; s < m_strips; ++s) {
                const std::int32_t last = std::min(width, (s + 1) * stripWidth);
                unsigned sum = 0;
                for (std::int32_t x = s * stripWidth; x < last; ++x) {
                    sum += row[x] != 0 ? 1u : 0u;
                }
                // A strip's count is at most stripWidth, so it fits in a byte only while
                // stripWidth stays within 255.
                m_counts[static_cast<std::size_t>(s) * length + static_cast<std::size_t>(y)] = static_cast<std::uint8_t>(sum);
            }
        } else {
            // Rows of one band add into the same counts, chosen by y / stripWidth.
            std::uint8_t* counts = m_counts.data() + static_cast<std::size_t>(y / stripWidth) * length;
            for (std::int32_t x = 0; x < width; ++x) {
                counts[x] = static_cast<std::uint8_t>(counts[x] + (row[x] != 0 ? 1 : 0));
            }
        }
    }
    // Room on each side for the largest shift: half the span times maxTangent, rounded up, plus 2
    // for rounding. For example, across 1000 with maxTangent 0.194 gives ceil(97) + 2 = 99.
    m_margin = static_cast<std::int32_t>(std::ceil(across / 2.0 * maxTangent)) + 2;
    m_profileLength = static_cast<std::size_t>(m_length) + 2 * static_cast<std::size_t>(m_margin);
}

ShearProjection ShearProjection::coarsened(std::int32_t factor) const
{
    // The length, margin and profile length are kept, so coarse and fine profiles have the same
    // length and their scores compare.
    ShearProjection coarse;
    coarse.m_length = m_length;
    coarse.m_sign = m_sign;
    coarse.m_margin = m_margin;
    coarse.m_profileLength = m_profileLength;
    coarse.m_strips = (m_strips + factor - 1) / factor;
    const auto length = static_cast<std::size_t>(m_length);
    coarse.m_counts.assign(static_cast<std::size_t>(coarse.m_strips) * length, 0);
    for (std::int32_t s = 0; s < m_strips; ++s) {
        const std::uint8_t* from = m_counts.data() + static_cast<std::size_t>(s) * length;
        std::uint8_t* to = coarse.m_counts.data() + static_cast<std::size_t>(s / factor) * length;
        for (std::size_t i = 0; i < length; ++i) {
            // The merged count adds up to factor × stripWidth points, which must also stay within
            // 255.
            to[i] = static_cast<std::uint8_t>(to[i] + from[i]);
        }
    }
    // A merged strip lies where the points of its parts lie on average: the mean of their
    // centres, weighted alike (the parts are of one width but the last).
    for (std::int32_t c = 0; c < coarse.m_strips; ++c) {
        const std::int32_t first = c * factor;
        const std::int32_t last = std::min(m_strips, first + factor);
        double sum = 0;
        for (std::int32_t s = first; s < last; ++s) {
            sum += m_stripCentres[static_cast<std::size_t>(s)];
        }
        // For example, centres −3, 1 and 4 merged by 2 become −1 and 4.
        coarse.m_stripCentres.push_back(sum / (last - first));
    }
    return coarse;
}

// Each strip's counts are added at margin + shift, where the shift is its centre times tangent,
// with the sign the direction needs. The precondition |tangent| ≤ maxTangent keeps every write
// inside the profile.
void ShearProjection::project(double tangent, std::vector<std::int32_t>& profile) const
{
    profile.assign(m_profileLength, 0);
    for (std::int32_t s = 0; s < m_strips; ++s) {
        // Rounded to the nearest whole pixel, halves away from zero as lround does, without its call.
        const double exact = m_sign * m_stripCentres[static_cast<std::size_t>(s)] * tangent;
        // A cast truncates toward zero, so ±0.5 first gives a rounding of halves away from zero:
        // −1.7 becomes −2.2, then −2.
        const auto shift = static_cast<std::int32_t>(exact < 0 ? exact - 0.5 : exact + 0.5);
        std::int32_t* target = profile.data() + (m_margin + shift);
        const std::uint8_t* counts = m_counts.data() + static_cast<std::size_t>(s) * static_cast<std::size_t>(m_length);
        for (std::int32_t i = 0; i < m_length; ++i) {
            target[i] += counts[i];
        }
    }
}

double differentialSquareSum(const std::vector<std::int32_t>& profile)
{
    double sum = 0;
    // The zero margins take part as well, so the rise into the first counted line and the fall
    // after the last one also score. For example, {0,2,4,0} scores 4+4+16=24.
    for (std::size_t i = 1; i < profile.size(); ++i) {
        const double difference = static_cast<double>(profile[i]) - static_cast<double>(profile[i - 1]);
        sum += difference * difference;
    }
    return sum;
}

double squareSum(const std::vector<std::int32_t>& profile)
{
    double sum = 0;
    // For {0,2,4,0} this gives 20; an empty profile gives 0.
    for (const std::int32_t value : profile) {
        sum += static_cast<double>(value) * static_cast<double>(value);
    }
    return sum;
}

} // namespace veltrask::images::skew
