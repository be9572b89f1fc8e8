// SPDX-License-Identifier: MIT
// Least-squares fits of control points and the figures that say how well they place the picture.
#include "images/map/control_point_fit.h"

#include "numeric/shortest_text.h"
#include "platform/core/errors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace veltrask::images {
namespace {

constexpr int kHelmertTerms = 4;
constexpr int kAffineTerms = 6;
/// The level of the F tests: Auto takes the affine fit, and a point is a suspect, only where
/// chance would give as large a difference once in a hundred fits.
constexpr double kTestLevel = 0.01;
/// Residuals below this many pixels are the arithmetic's, not the points'.
constexpr double kNumericalPixels = 1e-6;
/// A left-out residual below this many pixels is a click's inaccuracy, not a mistyped coordinate.
constexpr double kSmallestSuspectPixels = 2;

/// The chance that an F-distributed figure with 2 and `m` degrees of freedom is at least `f`;
/// with 2 in the numerator the distribution has a closed form.
double fTail(double f, double m)
{
    return std::pow(1 + 2 * f / m, -m / 2);
}

/// A fit of some of the points: the linear terms about their centroid, and what the report
/// needs of it.
struct Solution {
    double uMean = 0; ///< centroid of the points' pixel centres (column and row indices)
    double vMean = 0;
    double xMean = 0; ///< centroid of their map positions
    double yMean = 0;
    double a = 0, b = 0, d = 0, e = 0; ///< x = a u + b v, y = d u + e v about the centroids
    /// The inverse of the centred pixel positions' Gram matrix: the leverage of a position g
    /// (about the centroid) is g' G g, its fitted position's variance sigma^2 (1/n + g' G g).
    std::array<double, 3> gramInverse{}; ///< [0][0], [0][1] = [1][0], [1][1]
    double residualSquares = 0;
    int points = 0;
    int terms = 0;

    int freedom() const { return 2 * points - terms; }

    double leverage(double u, double v) const
    {
        const double du = u - uMean;
        const double dv = v - vMean;
        return du * du * gramInverse[0] + 2 * du * dv * gramInverse[1] + dv * dv * gramInverse[2];
    }

    /// Where the fit puts pixel centre (u, v), about the map centroid.
    std::array<double, 2> centredFit(double u, double v) const
    {
        const double du = u - uMean;
        const double dv = v - vMean;
        return {a * du + b * dv, d * du + e * dv};
    }

    Affine affine() const
    {
        return {.a = a, .b = b, .c = xMean - a * uMean - b * vMean, .d = d, .e = e, .f = yMean - d * uMean - e * vMean};
    }
};

/// A point as the fit takes it: its pixel centre in column and row indices, its map position.
struct Observation {
    double u = 0;
    double v = 0;
    double x = 0;
    double y = 0;
    std::size_t given = 0; ///< its index among the points given
};

std::string pointName(std::size_t given)
{
    return "point " + std::to_string(given + 1);
}

/// Least squares of y ~ [u v] for two right-hand sides by Householder QR on the centred and
/// scaled pixel positions, the well-conditioned way: the normal equations are never formed.
/// Throws when the positions lie on one line.
void solveAffine(const std::vector<Observation>& points, Solution& solution)
{
    const std::size_t n = points.size();
    double scale = 0;
    for (const Observation& p : points) {
        scale += (p.u - solution.uMean) * (p.u - solution.uMean) + (p.v - solution.vMean) * (p.v - solution.vMean);
    }
    scale = std::sqrt(scale / static_cast<double>(n));
    // Columns: scaled u and v; right-hand sides: centred x and y.
    std::vector<std::array<double, 4>> m(n);
    for (std::size_t i = 0; i < n; ++i) {
        m[i] = {(points[i].u - solution.uMean) / scale, (points[i].v - solution.vMean) / scale,
                points[i].x - solution.xMean, points[i].y - solution.yMean};
    }
    std::array<double, 2> diagonal{};
    for (std::size_t k = 0; k < 2; ++k) {
        double norm = 0;
        for (std::size_t i = k; i < n; ++i) {
            norm += m[i][k] * m[i][k];
        }
        norm = std::sqrt(norm);
        const double alpha = m[k][k] > 0 ? -norm : norm;
        std::vector<double> h(n, 0);
        for (std::size_t i = k; i < n; ++i) {
            h[i] = m[i][k];
        }
        h[k] -= alpha;
        double hh = 0;
        for (std::size_t i = k; i < n; ++i) {
            hh += h[i] * h[i];
        }
        if (hh > 0) {
            for (std::size_t column = k; column < 4; ++column) {
                double dot = 0;
                for (std::size_t i = k; i < n; ++i) {
                    dot += h[i] * m[i][column];
                }
                for (std::size_t i = k; i < n; ++i) {
                    m[i][column] -= 2 * dot / hh * h[i];
                }
            }
        }
        diagonal[k] = m[k][k];
    }
    // The scaled positions have unit spread; a second direction far below it is no direction.
    if (std::fabs(diagonal[1]) < 1e-9 * std::fabs(diagonal[0]) || diagonal[0] == 0) {
        std::string names;
        for (const Observation& p : points) {
            names += (names.empty() ? "" : ", ") + std::to_string(p.given + 1);
        }
        throw EControlPointError("the points " + names + " lie on one line in the picture: an affine fit needs "
                                 "three that do not");
    }
    const double r00 = m[0][0];
    const double r01 = m[0][1];
    const double r11 = m[1][1];
    for (int axis = 0; axis < 2; ++axis) {
        const std::size_t column = 2 + static_cast<std::size_t>(axis);
        const double second = m[1][column] / r11;
        const double first = (m[0][column] - r01 * second) / r00;
        (axis == 0 ? solution.a : solution.d) = first / scale;
        (axis == 0 ? solution.b : solution.e) = second / scale;
    }
    // (R'R)^-1 in scaled units, then in pixels.
    const double i00 = 1 / r00;
    const double i01 = -r01 / (r00 * r11);
    const double i11 = 1 / r11;
    solution.gramInverse = {(i00 * i00 + i01 * i01) / (scale * scale), (i01 * i11) / (scale * scale),
                            (i11 * i11) / (scale * scale)};
}

/// The fit of `points` by `model` (Helmert or Affine).
Solution solve(const std::vector<Observation>& points, FitModel model)
{
    Solution solution;
    solution.points = static_cast<int>(points.size());
    solution.terms = model == FitModel::Affine ? kAffineTerms : kHelmertTerms;
    const auto count = static_cast<double>(points.size());
    for (const Observation& p : points) {
        solution.uMean += p.u / count;
        solution.vMean += p.v / count;
        solution.xMean += p.x / count;
        solution.yMean += p.y / count;
    }
    if (model == FitModel::Affine) {
        solveAffine(points, solution);
    } else {
        // x = p u + q v, y = q u - p v about the centroids (rows run down while north runs up);
        // the two columns of the design are orthogonal, so the least squares are closed forms.
        double spread = 0;
        double sumP = 0;
        double sumQ = 0;
        for (const Observation& o : points) {
            const double u = o.u - solution.uMean;
            const double v = o.v - solution.vMean;
            const double x = o.x - solution.xMean;
            const double y = o.y - solution.yMean;
            spread += u * u + v * v;
            sumP += x * u - y * v;
            sumQ += x * v + y * u;
        }
        const double p = sumP / spread;
        const double q = sumQ / spread;
        solution.a = p;
        solution.b = q;
        solution.d = q;
        solution.e = -p;
        solution.gramInverse = {1 / spread, 0, 1 / spread};
    }
    if (solution.a * solution.e - solution.b * solution.d == 0) {
        throw EControlPointError("the points' map positions lie on one line: they cannot place the picture");
    }
    for (const Observation& o : points) {
        const auto [x, y] = solution.centredFit(o.u, o.v);
        const double dx = x - (o.x - solution.xMean);
        const double dy = y - (o.y - solution.yMean);
        solution.residualSquares += dx * dx + dy * dy;
    }
    return solution;
}

/// The points given as the fit takes them, checked: finite, and no two on one spot.
std::vector<Observation> observationsOf(const std::vector<ControlPoint>& points)
{
    std::vector<Observation> observations;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const ControlPoint& p = points[i];
        if (!p.enabled) {
            continue;
        }
        if (!std::isfinite(p.column) || !std::isfinite(p.row) || !std::isfinite(p.x) || !std::isfinite(p.y)) {
            throw EControlPointError(pointName(i) + " has a position that is not a finite number");
        }
        for (const Observation& earlier : observations) {
            const ControlPoint& q = points[earlier.given];
            const bool samePixel = std::fabs(p.column - q.column) < 1e-6 && std::fabs(p.row - q.row) < 1e-6;
            const bool samePlace = std::fabs(p.x - q.x) <= 1e-9 * (1 + std::fabs(p.x)) &&
                                   std::fabs(p.y - q.y) <= 1e-9 * (1 + std::fabs(p.y));
            if (samePixel || samePlace) {
                throw EControlPointError(pointName(earlier.given) + " and " + pointName(i) + " lie on one spot " +
                                         (samePixel ? "in the picture" : "on the map"));
            }
        }
        // GDAL's pixel position (0 at the picture's edge) as a pixel centre's indices.
        observations.push_back({.u = p.column - 0.5, .v = p.row - 0.5, .x = p.x, .y = p.y, .given = i});
    }
    return observations;
}

int fewestPoints(FitModel model)
{
    return model == FitModel::Affine ? 3 : 2;
}

const char* modelName(FitModel model)
{
    return model == FitModel::Affine ? "affine" : "Helmert";
}

/// The mean, over the pixel centres of a `width` x `height` picture, of the leverage of a
/// position: the squared offsets from the centroid averaged over the sheet.
double sheetLeverage(const Solution& solution, std::int32_t width, std::int32_t height)
{
    const double w = width;
    const double h = height;
    const double du = (w - 1) / 2 - solution.uMean;
    const double dv = (h - 1) / 2 - solution.vMean;
    const double uu = w * w / 12 + du * du;
    const double vv = h * h / 12 + dv * dv;
    const double uv = du * dv;
    return uu * solution.gramInverse[0] + 2 * uv * solution.gramInverse[1] + vv * solution.gramInverse[2];
}

/// Lengths in map units as pixels, through the fit's own scale.
double inPixels(double mapLength, double pixelSize)
{
    return mapLength / pixelSize;
}

} // namespace

Affine northUpAffine(const Affine& turned, double pixelSize)
{
    return {.a = pixelSize, .b = 0, .c = turned.c, .d = 0, .e = -pixelSize, .f = turned.f};
}

ControlPointFit fitControlPoints(const std::vector<ControlPoint>& points, FitModel model, std::int32_t width,
                                 std::int32_t height)
{
    const std::vector<Observation> observations = observationsOf(points);
    const int count = static_cast<int>(observations.size());
    const FitModel least = model == FitModel::Affine ? FitModel::Affine : FitModel::Helmert;
    if (count < fewestPoints(least)) {
        throw EControlPointError(std::string(least == FitModel::Affine ? "an " : "a ") + modelName(least) + " fit needs at least " +
                                 std::to_string(fewestPoints(least)) + " points, and " + std::to_string(count) +
                                 (count == 1 ? " is" : " are") + " given");
    }
    ControlPointFit fit;
    Solution solution = solve(observations, least);
    fit.model = least;
    fit.choice = model == FitModel::Auto ? "Helmert, the fewest terms" : std::string(modelName(least)) + ", as asked";
    if (model == FitModel::Auto && count >= 4) {
        // Whether the two more terms of an affine fit explain the points better than chance:
        // F = ((RSS_H - RSS_A) / 2) / (RSS_A / (2n - 6)).
        const double pixelSize = std::sqrt(std::fabs(solution.a * solution.e - solution.b * solution.d));
        const double helmertRms = inPixels(std::sqrt(solution.residualSquares / count), pixelSize);
        try {
            const Solution affine = solve(observations, FitModel::Affine);
            const double m = affine.freedom();
            const double f = affine.residualSquares > 0
                                 ? (solution.residualSquares - affine.residualSquares) / 2 / (affine.residualSquares / m)
                                 : INFINITY;
            const double chance = std::isinf(f) ? 0 : fTail(std::max(f, 0.0), m);
            if (helmertRms > kNumericalPixels && chance < kTestLevel) {
                fit.model = FitModel::Affine;
                solution = affine;
                fit.choice = "affine: it explains the points better than Helmert (F = " +
                             numeric::ShortestText(std::round(f * 100) / 100) + ", chance " +
                             (chance < 1e-4 ? std::string("below 0.0001") : numeric::ShortestText(std::round(chance * 1e4) / 1e4)) +
                             ")";
            } else {
                fit.choice = "Helmert: an affine fit explains the points no better than chance (F = " +
                             numeric::ShortestText(std::round(std::max(f, 0.0) * 100) / 100) + ")";
            }
        } catch (const EControlPointError&) {
            fit.choice = "Helmert: the points lie on one line, so an affine fit cannot be tested";
        }
    }
    fit.affine = solution.affine();
    fit.pointsUsed = observations.size();
    const double a = solution.a;
    const double b = solution.b;
    const double d = solution.d;
    const double e = solution.e;
    const double determinant = a * e - b * d;
    fit.pixelSize = std::sqrt(std::fabs(determinant));
    // The column axis points at angle atan2(d, a) from east, counter-clockwise; the row axis,
    // turned a quarter back, at atan2(b, -e). Turning the picture clockwise by their mean brings
    // both to east.
    const double columnAngle = std::atan2(d, a);
    const double rowAngle = std::atan2(b, -e);
    fit.northUpDegrees = -std::atan2(std::sin(columnAngle) + std::sin(rowAngle), std::cos(columnAngle) + std::cos(rowAngle)) *
                         180 / std::numbers::pi;
    fit.shearDegrees = std::atan2(d * e + a * b, d * b - a * e) * 180 / std::numbers::pi;

    fit.residuals.resize(points.size());
    const auto pixelsOf = [&](double dx, double dy) {
        // The map residual through the inverse of the fit's linear terms.
        return std::array<double, 2>{(e * dx - b * dy) / determinant, (a * dy - d * dx) / determinant};
    };
    for (const Observation& o : observations) {
        const auto [x, y] = solution.centredFit(o.u, o.v);
        PointResidual residual;
        residual.mapX = x - (o.x - solution.xMean);
        residual.mapY = y - (o.y - solution.yMean);
        const auto [columns, rows] = pixelsOf(residual.mapX, residual.mapY);
        residual.columns = columns;
        residual.rows = rows;
        fit.residuals[o.given] = residual;
    }
    fit.checked = solution.freedom() > 0;
    if (fit.checked) {
        const double sigmaSquared = solution.residualSquares / solution.freedom();
        fit.rmsMap = std::sqrt(solution.residualSquares / count);
        fit.rmsPixels = inPixels(*fit.rmsMap, fit.pixelSize);
        fit.expectedMap = std::sqrt(2 * sigmaSquared * (1.0 / count + sheetLeverage(solution, width, height)));
        fit.expectedPixels = inPixels(*fit.expectedMap, fit.pixelSize);
    }
    // Each point left out: where the others put it, and whether that is further than their
    // scatter allows (F with 2 and the remaining fit's degrees of freedom).
    if (count - 1 >= fewestPoints(fit.model)) {
        for (std::size_t i = 0; i < observations.size(); ++i) {
            std::vector<Observation> others = observations;
            others.erase(others.begin() + static_cast<std::ptrdiff_t>(i));
            Solution without;
            try {
                without = solve(others, fit.model);
            } catch (const EControlPointError&) {
                continue;
            }
            const Observation& o = observations[i];
            const auto [x, y] = without.centredFit(o.u, o.v);
            const double dx = x + without.xMean - o.x;
            const double dy = y + without.yMean - o.y;
            const auto [columns, rows] = pixelsOf(dx, dy);
            PointResidual& residual = *fit.residuals[o.given];
            residual.leftOutMap = std::hypot(dx, dy);
            residual.leftOutPixels = std::hypot(columns, rows);
            if (without.freedom() <= 0 || *residual.leftOutPixels <= kSmallestSuspectPixels) {
                continue;
            }
            // Others that agree to the arithmetic's precision leave no scatter to allow for.
            const double othersRms = inPixels(std::sqrt(without.residualSquares / (count - 1)), fit.pixelSize);
            const double sigmaSquared = without.residualSquares / without.freedom();
            const double spread = sigmaSquared * (1 + 1.0 / (count - 1) + without.leverage(o.u, o.v));
            if (othersRms < kNumericalPixels || fTail((dx * dx + dy * dy) / (2 * spread), without.freedom()) < kTestLevel / count) {
                fit.suspects.push_back(o.given);
            }
        }
    }
    return fit;
}

} // namespace veltrask::images
