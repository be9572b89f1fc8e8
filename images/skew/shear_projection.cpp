// SPDX-License-Identifier: MIT
// Strip counts and their sheared sums.
#include "images/skew/shear_projection.h"

#include <algorithm>
#include <cmath>

namespace veltrask::images::skew {

ShearProjection::ShearProjection(const std::vector<std::uint8_t>& points, std::int32_t width, std::int32_t height,
                                 LineDirection direction, std::int32_t stripWidth, double maxTangent)
{
    const bool horizontal = direction == LineDirection::Horizontal;
    const std::int32_t across = horizontal ? width : height;
    m_length = horizontal ? height : width;
    m_sign = horizontal ? -1.0 : 1.0;
    m_strips = (across + stripWidth - 1) / stripWidth;
    m_counts.assign(static_cast<std::size_t>(m_strips) * static_cast<std::size_t>(m_length), 0.0f);
    for (std::int32_t s = 0; s < m_strips; ++s) {
        const std::int32_t first = s * stripWidth;
        const std::int32_t last = std::min(across, first + stripWidth);
        m_stripCentres.push_back((first + last) / 2.0 - across / 2.0);
    }
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = points.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        for (std::int32_t x = 0; x < width; ++x) {
            if (row[x] != 0) {
                const std::int32_t strip = (horizontal ? x : y) / stripWidth;
                const std::int32_t along = horizontal ? y : x;
                m_counts[static_cast<std::size_t>(strip) * static_cast<std::size_t>(m_length) +
                         static_cast<std::size_t>(along)] += 1.0f;
            }
        }
    }
    m_margin = static_cast<std::int32_t>(std::ceil(across / 2.0 * maxTangent)) + 2;
    m_profileLength = static_cast<std::size_t>(m_length) + 2 * static_cast<std::size_t>(m_margin);
}

void ShearProjection::project(double tangent, std::vector<float>& profile) const
{
    profile.assign(m_profileLength, 0.0f);
    for (std::int32_t s = 0; s < m_strips; ++s) {
        const auto shift = static_cast<std::int32_t>(std::lround(m_sign * m_stripCentres[static_cast<std::size_t>(s)] * tangent));
        float* target = profile.data() + (m_margin + shift);
        const float* counts = m_counts.data() + static_cast<std::size_t>(s) * static_cast<std::size_t>(m_length);
        for (std::int32_t i = 0; i < m_length; ++i) {
            target[i] += counts[i];
        }
    }
}

double differentialSquareSum(const std::vector<float>& profile)
{
    double sum = 0;
    for (std::size_t i = 1; i < profile.size(); ++i) {
        const double difference = static_cast<double>(profile[i]) - static_cast<double>(profile[i - 1]);
        sum += difference * difference;
    }
    return sum;
}

double squareSum(const std::vector<float>& profile)
{
    double sum = 0;
    for (const float value : profile) {
        sum += static_cast<double>(value) * static_cast<double>(value);
    }
    return sum;
}

} // namespace veltrask::images::skew
