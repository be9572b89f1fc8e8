// SPDX-License-Identifier: MIT
// ShearProjection: the profile of a set of points along lines of a given slope.
#pragma once

#include <cstdint>
#include <vector>

namespace veltrask::images::skew {

/// Which lines a projection collapses: rows (y' = y - x tan a) or columns (x' = x + y tan a),
/// both for a picture whose horizontal lines were turned clockwise on screen by a.
enum class LineDirection { Horizontal, Vertical };

/// A set of points of a width x height grid, counted once in strips across the lines (columns
/// of `stripWidth` pixels for horizontal lines, bands of rows for vertical ones), so that the
/// profile at any slope is one shifted sum of strip counts: a shear by whole pixels per strip,
/// as a vertical shear of the picture would give. Cheaper than shearing the points themselves
/// by the strip width.
class ShearProjection {
public:
    /// `points` holds width x height flags row by row (non-zero: a point). Slopes up to
    /// `maxTangent` fit the profile.
    ShearProjection(const std::vector<std::uint8_t>& points, std::int32_t width, std::int32_t height,
                    LineDirection direction, std::int32_t stripWidth, double maxTangent);

    /// The same points in strips `factor` times as wide, for a coarser sweep.
    ShearProjection coarsened(std::int32_t factor) const;

    /// The length of every profile this projection gives.
    std::size_t profileLength() const { return m_profileLength; }

    /// The counts of points along each line of slope `tangent` (|tangent| <= maxTangent), into
    /// `profile` (resized to profileLength()).
    void project(double tangent, std::vector<std::int32_t>& profile) const;

private:
    ShearProjection() = default;

    std::int32_t m_strips = 0;
    std::int32_t m_length = 0;           // positions along a strip
    std::vector<double> m_stripCentres;  // across the lines, from the picture's centre
    std::vector<std::uint8_t> m_counts;  // m_strips x m_length; a strip is at most 255 wide
    std::int32_t m_margin = 0;
    std::size_t m_profileLength = 0;
    double m_sign = 1;
};

/// The sum of squared differences of neighbouring profile values: large when the points gather
/// on few lines with sharp edges.
double differentialSquareSum(const std::vector<std::int32_t>& profile);

/// The sum of squared profile values: large when the points gather on few lines.
double squareSum(const std::vector<std::int32_t>& profile);

} // namespace veltrask::images::skew
