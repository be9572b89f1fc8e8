// SPDX-License-Identifier: MIT
// Tests of the control-point fit: exact placement, refusals, and the report's figures against the true error in many noisy trials.
#include "images/map/control_point_fit.h"

#include "images/rotate/internal.h"
#include "images/rotate/rotate.h"
#include "platform/core/errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace veltrask::images {
namespace {

/// A sheet as a GIS program placed it before it was turned: its size and world file.
struct Sheet {
    std::string_view name;
    std::int32_t width;
    std::int32_t height;
    Affine affine;
};

/// Sheets of the sizes and positions scans come in: a 2 m Polish sheet in EPSG:2180, a 0.5 m
/// town plan, a small sheet in degrees.
const Sheet kSheets[] = {
    {"8000 x 6000, 2 m", 8000, 6000, {.a = 2, .b = 0, .c = 636001, .d = 0, .e = -2, .f = 495999}},
    {"3000 x 2200, 0.5 m", 3000, 2200, {.a = 0.5, .b = 0, .c = 7500000.25, .d = 0, .e = -0.5, .f = 5790000.75}},
    {"1200 x 900, 1/1200 degree", 1200, 900, {.a = 1.0 / 1200, .b = 0, .c = 19.0004, .d = 0, .e = -1.0 / 1200, .f = 52.4996}},
};

/// A sheet turned by our own turn: the picture's size and the world file of the result, which
/// is the truth the fit is held against, and the control points a user would click.
struct Placed {
    std::int32_t width = 0;
    std::int32_t height = 0;
    Affine truth;
    std::vector<ControlPoint> points;
};

/// The picture position (GDAL's, corner at 0) of map point (x, y) under `affine`.
std::array<double, 2> pixelOf(const Affine& affine, double x, double y)
{
    const double det = affine.a * affine.e - affine.b * affine.d;
    const double dx = x - affine.c;
    const double dy = y - affine.f;
    return {(affine.e * dx - affine.b * dy) / det + 0.5, (affine.a * dy - affine.d * dx) / det + 0.5};
}

/// `sheet` turned by `degrees`, with `count` (4 or 6) points near its neatline corners and edge
/// midpoints, their clicks off by Gaussian noise of `noise` pixels; `across` and `along`
/// stretch the map positions of the paper (1: none) as uneven shrinking does.
Placed placeSheet(const Sheet& sheet, double degrees, int count, double noise, std::mt19937& random,
                  double across = 1, double along = 1)
{
    Placed placed;
    const double radians = rotationRadiansFromDegrees(degrees);
    placed.truth = turnedAffine(sheet.affine, sheet.width, sheet.height, radians);
    const rotate_detail::TurnGeometry geometry = rotate_detail::computeTurnGeometry(sheet.width, sheet.height, radians);
    placed.width = geometry.turns ? static_cast<std::int32_t>(geometry.turnedWidth) : sheet.width;
    placed.height = geometry.turns ? static_cast<std::int32_t>(geometry.turnedHeight) : sheet.height;
    // The neatline lies 3% in from the sheet's edges.
    const double w = sheet.width;
    const double h = sheet.height;
    std::vector<std::array<double, 2>> corners = {{0.03 * w, 0.03 * h}, {0.97 * w, 0.03 * h}, {0.97 * w, 0.97 * h},
                                                  {0.03 * w, 0.97 * h}, {0.5 * w, 0.03 * h},  {0.5 * w, 0.97 * h}};
    corners.resize(static_cast<std::size_t>(count));
    std::normal_distribution<double> click(0, noise);
    for (const auto& [column, row] : corners) {
        // The map position of the sheet's point, as the paper had it before it shrank.
        const double u = column - 0.5;
        const double v = row - 0.5;
        const double x = sheet.affine.a * u + sheet.affine.b * v + sheet.affine.c;
        const double y = sheet.affine.d * u + sheet.affine.e * v + sheet.affine.f;
        // A shrunk sheet: the printed map's positions, about the sheet's centre, are stretched.
        const double cx = sheet.affine.a * (w / 2) + sheet.affine.c;
        const double cy = sheet.affine.e * (h / 2) + sheet.affine.f;
        const auto [turnedColumn, turnedRow] = pixelOf(placed.truth, x, y);
        placed.points.push_back({.column = turnedColumn + (noise > 0 ? click(random) : 0),
                                 .row = turnedRow + (noise > 0 ? click(random) : 0),
                                 .x = cx + (x - cx) / across,
                                 .y = cy + (y - cy) / along});
    }
    return placed;
}

/// The root mean square, over the picture, of how far the fit puts a pixel from the truth, in
/// pixels.
double trueErrorPixels(const Affine& fitted, const Placed& placed)
{
    const double pixel = std::sqrt(std::fabs(placed.truth.a * placed.truth.e - placed.truth.b * placed.truth.d));
    double sum = 0;
    constexpr int kSteps = 16;
    for (int i = 0; i <= kSteps; ++i) {
        for (int j = 0; j <= kSteps; ++j) {
            const double u = (placed.width - 1) * i / double{kSteps};
            const double v = (placed.height - 1) * j / double{kSteps};
            const double dx = (fitted.a - placed.truth.a) * u + (fitted.b - placed.truth.b) * v + (fitted.c - placed.truth.c);
            const double dy = (fitted.d - placed.truth.d) * u + (fitted.e - placed.truth.e) * v + (fitted.f - placed.truth.f);
            sum += dx * dx + dy * dy;
        }
    }
    return std::sqrt(sum / ((kSteps + 1) * (kSteps + 1))) / pixel;
}

TEST(FitControlPoints, ExactPointsGiveTheTruthAndNoFigureAtTheMinimum)
{
    std::mt19937 random(7);
    for (const Sheet& sheet : kSheets) {
        for (const double degrees : {0.0, 3.7, -12.25, 90.0}) {
            SCOPED_TRACE(std::string(sheet.name) + ", " + std::to_string(degrees) + " degrees");
            const Placed placed = placeSheet(sheet, degrees, 6, 0, random);
            for (const FitModel model : {FitModel::Auto, FitModel::Helmert, FitModel::Affine}) {
                const ControlPointFit fit = fitControlPoints(placed.points, model, placed.width, placed.height);
                EXPECT_LT(trueErrorPixels(fit.affine, placed), 1e-6);
                EXPECT_TRUE(fit.checked);
                EXPECT_LT(*fit.rmsPixels, 1e-6);
                EXPECT_TRUE(fit.suspects.empty());
            }
            EXPECT_EQ(fitControlPoints(placed.points, FitModel::Auto, placed.width, placed.height).model, FitModel::Helmert);
            // The turn that makes the picture north-up undoes the one it had.
            EXPECT_NEAR(fitControlPoints(placed.points, FitModel::Helmert, placed.width, placed.height).northUpDegrees,
                        std::remainder(-degrees, 360), 1e-6);
            // Two points for Helmert, three for affine: the residuals are 0 by construction.
            for (const auto& [model, fewest] : {std::pair{FitModel::Helmert, 2}, std::pair{FitModel::Affine, 3}}) {
                const std::vector<ControlPoint> few(placed.points.begin(), placed.points.begin() + fewest);
                const ControlPointFit fit = fitControlPoints(few, model, placed.width, placed.height);
                EXPECT_LT(trueErrorPixels(fit.affine, placed), 1e-6);
                EXPECT_FALSE(fit.checked);
                EXPECT_FALSE(fit.rmsPixels);
                EXPECT_FALSE(fit.expectedPixels);
                EXPECT_FALSE(fit.residuals[0]->leftOutPixels) << "the other points make no fit";
            }
        }
    }
}

TEST(FitControlPoints, PointsThatCannotPlaceThePictureAreRefused)
{
    const ControlPoint p1{.column = 10, .row = 10, .x = 1000, .y = 2000};
    const ControlPoint p2{.column = 110, .row = 10, .x = 1200, .y = 2000};
    const ControlPoint p3{.column = 210, .row = 10, .x = 1400, .y = 2000};
    const ControlPoint p4{.column = 10, .row = 110, .x = 1000, .y = 1800};
    struct Case {
        std::string_view name;
        std::vector<ControlPoint> points;
        FitModel model;
        std::string_view wantProblem;
    };
    const Case kCases[] = {
        {"one point", {p1}, FitModel::Auto, "a Helmert fit needs at least 2 points, and 1 is given"},
        {"two points for affine", {p1, p2}, FitModel::Affine, "an affine fit needs at least 3 points, and 2 are given"},
        {"a point left out", {p1, {.column = 1, .row = 1, .x = 0, .y = 0, .enabled = false}}, FitModel::Helmert,
         "a Helmert fit needs at least 2 points, and 1 is given"},
        {"two points on one pixel", {p1, p2, {.column = 10, .row = 10, .x = 5, .y = 5}}, FitModel::Auto,
         "point 1 and point 3 lie on one spot in the picture"},
        {"two points on one map place", {p1, p2, {.column = 50, .row = 50, .x = 1200, .y = 2000}}, FitModel::Auto,
         "point 2 and point 3 lie on one spot on the map"},
        {"points on one line for affine", {p1, p2, p3}, FitModel::Affine,
         "the points 1, 2, 3 lie on one line in the picture: an affine fit needs three that do not"},
        {"a position that is no number", {p1, p4, {.column = NAN, .row = 5, .x = 0, .y = 0}}, FitModel::Auto,
         "point 3 has a position that is not a finite number"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        try {
            fitControlPoints(c.points, c.model, 300, 200);
            ADD_FAILURE() << "no refusal";
        } catch (const EControlPointError& error) {
            EXPECT_EQ(std::string(error.what()), c.wantProblem);
        }
    }
    // On one line is no problem for Helmert, whose two points always are.
    EXPECT_NO_THROW(fitControlPoints({p1, p2, p3}, FitModel::Auto, 300, 200));
}

TEST(FitControlPoints, AMistypedCoordinateIsNamed)
{
    std::mt19937 random(11);
    Placed placed = placeSheet(kSheets[0], 4.5, 6, 1, random);
    placed.points[3].x += 200; // digits typed in the wrong order: 100 pixels off
    const ControlPointFit fit = fitControlPoints(placed.points, FitModel::Auto, placed.width, placed.height);
    EXPECT_EQ(fit.suspects, std::vector<std::size_t>{3});
    EXPECT_GT(*fit.residuals[3]->leftOutPixels, 90);
}

TEST(FitControlPoints, TheReportMeansWhatItSaysOverManyNoisyTrials)
{
    // Points clicked with a Gaussian error of 1 pixel, near the neatline's corners and midpoints.
    std::mt19937 random(2026);
    std::uniform_real_distribution<double> angle(-13, 13);
    for (const Sheet& sheet : kSheets) {
        {
            SCOPED_TRACE(sheet.name);
            constexpr int kTrials = 600;
            std::vector<double> errors;
            int calibrated = 0;
            int helmertChosen = 0;
            for (int trial = 0; trial < kTrials; ++trial) {
                // Four, five or six points: with four, the error of the shift alone is half a
                // pixel squared and the scatter is judged on four degrees of freedom.
                const Placed placed = placeSheet(sheet, angle(random), 4 + trial % 3, 1, random);
                const ControlPointFit fit = fitControlPoints(placed.points, FitModel::Auto, placed.width, placed.height);
                const double error = trueErrorPixels(fit.affine, placed);
                errors.push_back(error);
                calibrated += *fit.expectedPixels >= 0.5 * error && *fit.expectedPixels <= 2 * error ? 1 : 0;
                helmertChosen += fit.model == FitModel::Helmert ? 1 : 0;
            }
            std::nth_element(errors.begin(), errors.begin() + kTrials / 2, errors.end());
            EXPECT_LE(errors[kTrials / 2], 0.8) << "median true error in pixels";
            EXPECT_GE(calibrated, kTrials * 80 / 100) << "expected error within 0.5x to 2x of the truth";
            EXPECT_GE(helmertChosen, kTrials * 95 / 100) << "Helmert for an undistorted sheet";
        }
    }
}

TEST(FitControlPoints, AutoChoosesAffineForPaperThatShrankUnevenly)
{
    std::mt19937 random(4);
    std::uniform_real_distribution<double> angle(-13, 13);
    constexpr int kTrials = 400;
    int affineChosen = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        // Shrunk by 0.4% across and 0.1% along.
        const Placed placed = placeSheet(kSheets[0], angle(random), 6, 1, random, 0.996, 0.999);
        const ControlPointFit fit = fitControlPoints(placed.points, FitModel::Auto, placed.width, placed.height);
        affineChosen += fit.model == FitModel::Affine ? 1 : 0;
    }
    EXPECT_GE(affineChosen, kTrials * 95 / 100);
}

} // namespace
} // namespace veltrask::images
