// SPDX-License-Identifier: MIT
// Lower and right ink edges, projected along both axes at one slope.
#include "images/skew/edge_lines.h"

#include "images/skew/shear_projection.h"

#include <cmath>
#include <numbers>

namespace veltrask::images::skew {
namespace {

/// The edge pixels of the ink: those whose neighbour `step` further on (one row down or one
/// column right) is paper.
std::vector<std::uint8_t> edges(const InkImage& image, LineDirection direction)
{
    // Starts all zero, so the last row (horizontal) or last column (vertical), which the loop
    // skips, holds no edges.
    std::vector<std::uint8_t> points(image.ink.size(), 0);
    const auto width = static_cast<std::size_t>(image.width);
    // For horizontal lines the neighbour further on is one whole row down, `width` bytes ahead;
    // for vertical lines it is the next byte.
    const std::size_t step = direction == LineDirection::Horizontal ? width : 1;
    // The last row or column has no neighbour further on and gives no edge.
    const std::int32_t rows = direction == LineDirection::Horizontal ? image.height - 1 : image.height;
    const std::size_t columns = direction == LineDirection::Horizontal ? width : width - 1;
    for (std::int32_t y = 0; y < rows; ++y) {
        const std::uint8_t* ink = image.ink.data() + static_cast<std::size_t>(y) * width;
        std::uint8_t* out = points.data() + static_cast<std::size_t>(y) * width;
        for (std::size_t x = 0; x < columns; ++x) {
            // With ink held as 0 or 1, this is 1 only when this pixel is ink and its neighbour is
            // paper.
            out[x] = static_cast<std::uint8_t>(ink[x] & (ink[x + step] ^ 1u));
        }
    }
    return points;
}

} // namespace

Peak sweepEdgeLines(const InkImage& image, double rangeDegrees, int threads)
{
    // The slopes reach a degree past the range, as searchPeak needs for its away-from-peak scores.
    const double maxTangent = std::tan((rangeDegrees + 1.0) * std::numbers::pi / 180.0);
    const std::vector<std::uint8_t> lower = edges(image, LineDirection::Horizontal);
    const std::vector<std::uint8_t> right = edges(image, LineDirection::Vertical);
    // Lower edges mark horizontal lines and right edges mark vertical ones; both are projected at
    // the same tangent so that their square sums add into one score.
    const ShearProjection rowsFine(lower, image.width, image.height, LineDirection::Horizontal, 4, maxTangent);
    const ShearProjection columnsFine(right, image.width, image.height, LineDirection::Vertical, 4, maxTangent);
    const ShearProjection rowsCoarse = rowsFine.coarsened(4);
    const ShearProjection columnsCoarse = columnsFine.coarsened(4);
    const auto scoreOf = [](const ShearProjection& rows, const ShearProjection& columns) {
        // The lambda holds the projections by reference; they are locals that outlive the
        // searchPeak call below. The row score is summed before the column projection reuses the
        // same scratch profile.
        return [&rows, &columns](double tangent, std::vector<std::int32_t>& profile) {
            rows.project(tangent, profile);
            double score = squareSum(profile);
            columns.project(tangent, profile);
            return score + squareSum(profile);
        };
    };
    // Coarse sweep in 0.2-degree steps on the coarsened projections, then the fine sweep on the
    // full ones.
    return searchPeak(rangeDegrees, 0.2, scoreOf(rowsCoarse, columnsCoarse), scoreOf(rowsFine, columnsFine), threads);
}

Peak sweepBaselines(const InkImage& image, double rangeDegrees, int threads)
{
    const double maxTangent = std::tan((rangeDegrees + 1.0) * std::numbers::pi / 180.0);
    // Only the lower ink edges along rows are scored here, so vertical strokes play no part.
    const ShearProjection fine(edges(image, LineDirection::Horizontal), image.width, image.height, LineDirection::Horizontal, 4,
                               maxTangent);
    const ShearProjection coarse = fine.coarsened(4);
    const auto scoreOf = [](const ShearProjection& rows) {
        return [&rows](double tangent, std::vector<std::int32_t>& profile) {
            rows.project(tangent, profile);
            return squareSum(profile);
        };
    };
    return searchPeak(rangeDegrees, 0.2, scoreOf(coarse), scoreOf(fine), threads);
}

} // namespace veltrask::images::skew
