// SPDX-License-Identifier: MIT
// A coarse sweep, a fine sweep about its best, a parabola through the top.
#include "images/skew/angle_search.h"

#include "images/skew/parallel_indices.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace veltrask::images::skew {
namespace {

constexpr double kFineStepDegrees = 0.02;
constexpr int kFineSteps = 15; // each side of the coarse best, half again the coarse step

double tangentOf(double degrees)
{
    return std::tan(degrees * std::numbers::pi / 180.0);
}

std::vector<double> scoresAt(const std::vector<double>& angles, const SlopeScore& score, int threads)
{
    std::vector<double> scores(angles.size());
    std::vector<std::vector<std::int32_t>> scratch(workersFor(angles.size(), threads));
    forEachIndex(angles.size(), threads, [&](std::size_t i, std::size_t worker) {
        scores[i] = score(tangentOf(angles[i]), scratch[worker]);
    });
    return scores;
}

} // namespace

Peak searchPeak(double rangeDegrees, double coarseStepDegrees, const SlopeScore& coarse, const SlopeScore& fine,
                int threads)
{
    const double lowest = -rangeDegrees;
    const double highest = rangeDegrees;
    const int steps = static_cast<int>(std::ceil(rangeDegrees / coarseStepDegrees));
    std::vector<double> angles;
    for (int i = -steps; i <= steps; ++i) {
        angles.push_back(std::clamp(i * coarseStepDegrees, lowest, highest));
    }
    const std::vector<double> scores = scoresAt(angles, coarse, threads);
    const std::size_t best = static_cast<std::size_t>(std::max_element(scores.begin(), scores.end()) - scores.begin());
    std::vector<double> sorted = scores;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const double typical = std::max(sorted[sorted.size() / 2], 1e-9);

    Peak peak;
    peak.confidence = (scores[best] - typical) / typical;
    // The best other local maximum a degree or more away.
    double rivalScore = typical;
    for (std::size_t i = 1; i + 1 < scores.size(); ++i) {
        if (std::abs(angles[i] - angles[best]) >= 1.0 && scores[i] >= scores[i - 1] && scores[i] >= scores[i + 1]) {
            rivalScore = std::max(rivalScore, scores[i]);
        }
    }
    peak.rival = scores[best] > typical ? (rivalScore - typical) / (scores[best] - typical) : 0.0;

    std::vector<double> fineAngles;
    for (int i = -kFineSteps; i <= kFineSteps; ++i) {
        fineAngles.push_back(angles[best] + i * kFineStepDegrees);
    }
    const std::vector<double> fineScores = scoresAt(fineAngles, fine, threads);
    const std::size_t first =
        static_cast<std::size_t>(std::max_element(fineScores.begin(), fineScores.end()) - fineScores.begin());
    // Near 0 the shifts of all strips round to the same whole pixels over a span of slopes, and
    // the score is flat there: the peak is the middle of the flat top.
    std::size_t last = first;
    while (last + 1 < fineScores.size() && fineScores[last + 1] == fineScores[first]) {
        ++last;
    }
    const std::size_t top = (first + last) / 2;
    double offset = 0;
    if (last != first) {
        offset = (first + last) % 2 == 0 ? 0.0 : 0.5 * kFineStepDegrees;
    } else if (top > 0 && top + 1 < fineScores.size()) {
        const double left = fineScores[top - 1];
        const double middle = fineScores[top];
        const double right = fineScores[top + 1];
        const double curvature = left - 2 * middle + right;
        if (curvature < 0) {
            offset = std::clamp(0.5 * (left - right) / curvature, -0.5, 0.5) * kFineStepDegrees;
        }
    }
    peak.angleDegrees = std::clamp(fineAngles[top] + offset, lowest, highest);

    // The interval: where the fine score falls by kIntervalDrop of its rise above its typical
    // value, which is taken a degree or more away from the peak (the median of six slopes, each
    // on the other side when past the range and the degree the scores reach beyond it).
    std::vector<double> awayAngles;
    const double reachable = std::max(std::abs(lowest), std::abs(highest)) + 1.0;
    for (const double away : {1.0, 2.0, 3.0}) {
        for (const double sign : {-1.0, 1.0}) {
            double angle = peak.angleDegrees + sign * away;
            if (std::abs(angle) > reachable) {
                angle = peak.angleDegrees - sign * away;
            }
            awayAngles.push_back(std::clamp(angle, -reachable, reachable));
        }
    }
    std::vector<double> awayScores = scoresAt(awayAngles, fine, threads);
    std::nth_element(awayScores.begin(), awayScores.begin() + 3, awayScores.end());
    const double fineTypical = awayScores[3];
    const double topScore = fineScores[first];
    const double level = topScore - kIntervalDrop * std::max(0.0, topScore - fineTypical);
    // The distance from the flat top's end to where the score crosses the level, between
    // steps; the sweep's end when it never does.
    const auto reach = [&](std::size_t from, int step) {
        std::size_t at = from;
        while (true) {
            const std::size_t next = at + static_cast<std::size_t>(step);
            if ((step < 0 && at == 0) || (step > 0 && next >= fineScores.size())) {
                return std::abs(fineAngles[at] - fineAngles[from]);
            }
            if (fineScores[next] < level) {
                const double share = (fineScores[at] - level) / std::max(1e-12, fineScores[at] - fineScores[next]);
                return std::abs(fineAngles[at] - fineAngles[from]) + share * kFineStepDegrees;
            }
            at = next;
        }
    };
    const double width = reach(first, -1) + reach(last, 1) + std::abs(fineAngles[last] - fineAngles[first]);
    peak.intervalDegrees = std::max(kFineStepDegrees, width / 2);
    return peak;
}

} // namespace veltrask::images::skew
