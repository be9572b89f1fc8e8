// SPDX-License-Identifier: MIT
// Placing a picture on the world from control points: a similarity (Helmert) or affine fit by least squares, with an honest report of its error.
#pragma once

#include "images/affine.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltrask::images {

/// One point known both in the picture and on the world. The picture position is GDAL's: in
/// pixels from the picture's top-left corner, so that pixel (0, 0) covers 0..1 both ways and
/// its centre is (0.5, 0.5).
struct ControlPoint {
    double column = 0;
    double row = 0;
    double x = 0; ///< map x (easting, longitude)
    double y = 0; ///< map y (northing, latitude)
    bool enabled = true; ///< false: kept in the list, left out of the fit
};

/// The models a picture can be placed by.
enum class FitModel {
    Auto,    ///< Helmert, unless an affine fit explains the points clearly better (fitControlPoints)
    Helmert, ///< a similarity: one scale, one rotation, a shift; from 2 points
    Affine,  ///< six terms, for paper that shrank unevenly; from 3 points
};

/// How far one point lies from where the fit puts it.
struct PointResidual {
    /// Where the fit puts the point's picture position, minus the map position given, in map units.
    double mapX = 0;
    double mapY = 0;
    /// The same in pixels, along the picture's columns and rows.
    double columns = 0;
    double rows = 0;
    /// The residual's length when the point is left out of the fit (the other points alone
    /// place it), in pixels and in map units; nothing where the other points cannot make a fit
    /// of the model.
    std::optional<double> leftOutPixels;
    std::optional<double> leftOutMap;
};

/// A fit of control points and its report.
struct ControlPointFit {
    FitModel model = FitModel::Helmert; ///< Helmert or Affine: the one used
    std::string choice;                 ///< why that model: how Auto chose, or that it was asked for
    Affine affine;                      ///< the picture's position, in world-file form (pixel centres)
    double pixelSize = 0;               ///< map units per pixel (an affine's: the root of its area)
    /// The clockwise turn, in degrees, that takes the picture's columns to east (what "Obróć"
    /// and `rotate --angle` take to make it north-up).
    double northUpDegrees = 0;
    /// For an affine fit, how far its two axes are from square, in degrees (0 for Helmert): a
    /// sheared picture cannot be turned exactly north-up.
    double shearDegrees = 0;
    std::size_t pointsUsed = 0;
    /// One per point given, in their order; nothing for a point left out (not enabled).
    std::vector<std::optional<PointResidual>> residuals;
    /// Whether the points check the fit: more of them than the model needs. At the minimum the
    /// residuals are 0 by construction and say nothing, so no figure below is given.
    bool checked = false;
    std::optional<double> rmsPixels; ///< root mean square of the residuals' lengths
    std::optional<double> rmsMap;
    /// The error to expect of a position anywhere on the sheet: the root mean square, over the
    /// whole picture, of the fitted position's standard error, propagated from the residuals'
    /// scatter through the fit.
    std::optional<double> expectedPixels;
    std::optional<double> expectedMap;
    /// Points (their index among those given) that stand far out when left out: the other
    /// points place them much further off than their scatter allows, as a mistyped
    /// coordinate does.
    std::vector<std::size_t> suspects;
};

/// Fits the enabled points of a `width` x `height` picture by least squares (on centred and
/// scaled coordinates: closed forms for Helmert, Householder QR for affine), and reports
/// residuals, left-out residuals, RMS, the expected error over the sheet and suspects. Auto
/// chooses affine only when an F test finds its two more terms explain the points better at a
/// 1% level, and the points are not a similarity to within numerical noise; fewer than four
/// points are Helmert. Throws EControlPointError, naming the points (numbered from 1 as given),
/// for fewer points than the model needs, two points on one spot (in the picture or on the map),
/// points on one line (affine), and positions that are not finite.
ControlPointFit fitControlPoints(const std::vector<ControlPoint>& points, FitModel model, std::int32_t width,
                                 std::int32_t height);

/// The position, exactly north-up, of a picture that `fit` places once turned by
/// fit.northUpDegrees (turnedAffine of fit.affine for that turn, whose terms hold the turn's
/// rounding): the scale is the fit's pixel size in both directions, the rotation terms are
/// exactly 0, and the origin is the turned picture's.
Affine northUpAffine(const Affine& turned, double pixelSize);

} // namespace veltrask::images
