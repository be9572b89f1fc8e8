// SPDX-License-Identifier: MIT
// straighteningAngle: measures a drawn line against the nearer axis and rounds the turn for the field.
#include "app/level_line.h"

#include "numeric/number_text.h"

#include <cmath>
#include <numbers>

namespace veltrask::app {

std::optional<double> straighteningAngle(QPointF from, QPointF to)
{
    double dx = to.x() - from.x();
    double dy = to.y() - from.y();
    if (dx == 0 && dy == 0) {
        return std::nullopt;
    }
    constexpr double kDegreesPerRadian = 180 / std::numbers::pi;
    if (std::abs(dx) >= std::abs(dy)) {
        // Taken left to right, the line's slope is clockwise from the x axis (y grows downwards);
        // turning it back is the same angle the other way.
        if (dx < 0) {
            dx = -dx;
            dy = -dy;
        }
        return -std::atan2(dy, dx) * kDegreesPerRadian + 0.0;
    }
    // Taken top to bottom, a line leaning with its foot to the right has been turned
    // anticlockwise from the vertical; a clockwise turn brings its foot back under its head.
    if (dy < 0) {
        dx = -dx;
        dy = -dy;
    }
    return std::atan2(dx, dy) * kDegreesPerRadian + 0.0;
}

double toHundredths(double angleDegrees)
{
    return std::round(angleDegrees * 100) / 100 + 0.0;
}

QString angleText(double angleDegrees)
{
    return QString::fromStdU16String(numeric::FormatFixedTrimmed(0, 2, toHundredths(angleDegrees)));
}

} // namespace veltrask::app
