// SPDX-License-Identifier: MIT
// searchPeak: the angle at which a score over slopes peaks, with how clearly it does.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace veltrask::images::skew {

/// A score of one slope (the tangent of the angle), computed with the caller's scratch profile.
using SlopeScore = std::function<double(double tangent, std::vector<std::int32_t>& scratch)>;

/// Where a score peaks. Angles are those of the lines, clockwise on screen.
struct Peak {
    double angleDegrees = 0;
    /// How far the peak rises above the typical score of the sweep, in units of that score.
    double confidence = 0;
    /// The height of the best other peak at least a degree away, as a share of this one's
    /// (both above the typical score): near 1 when the picture holds two skews.
    double rival = 0;
    /// How precisely the sweep places the peak, in degrees each way: half the width of the top
    /// of the fine score within kIntervalDrop of its rise above the typical fine score, at
    /// least one fine step. A sharp peak (long lines, thin strokes) gives hundredths; a broad
    /// one (small type at low resolution, short lines) tenths.
    double intervalDegrees = 0;
};

/// The share of a peak's rise by which the score falls at the ends of its interval.
inline constexpr double kIntervalDrop = 0.04;

/// Sweeps `coarse` over angles from -rangeDegrees to rangeDegrees in steps of `coarseStepDegrees`,
/// then `fine` in small steps about the best, and places the peak between the steps by a
/// parabola through the best fine score and its neighbours. The scores must reach a degree past
/// the range each way. They are computed on `threads` threads.
Peak searchPeak(double rangeDegrees, double coarseStepDegrees, const SlopeScore& coarse, const SlopeScore& fine,
                int threads);

} // namespace veltrask::images::skew
