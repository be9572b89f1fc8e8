// SPDX-License-Identifier: MIT
// Row projections of the sheared ink, scored by their differential square sum.
#include "images/skew/projection_sweep.h"

#include "images/skew/shear_projection.h"

#include <cmath>
#include <numbers>

namespace veltrask::images::skew {

Peak sweepRowProjections(const InkImage& image, double rangeDegrees, int threads)
{
    // The fine search may step a little past the range.
    const double maxTangent = std::tan((rangeDegrees + 1.0) * std::numbers::pi / 180.0);
    // Coarse steps need only whole-strip shifts of a wide strip; the fine search shears by
    // narrow strips so that a slope's small change still moves some of them.
    const ShearProjection fine(image.ink, image.width, image.height, LineDirection::Horizontal, 4, maxTangent);
    const ShearProjection coarse = fine.coarsened(4);
    const auto scoreOf = [](const ShearProjection& projection) {
        return [&projection](double tangent, std::vector<std::int32_t>& profile) {
            projection.project(tangent, profile);
            return differentialSquareSum(profile);
        };
    };
    return searchPeak(rangeDegrees, 0.2, scoreOf(coarse), scoreOf(fine), threads);
}

} // namespace veltrask::images::skew
