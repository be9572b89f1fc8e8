// SPDX-License-Identifier: MIT
// straighteningAngle: the turn that makes a line drawn over the picture horizontal or vertical.
#pragma once

#include <QPointF>
#include <QString>

#include <optional>

namespace veltrask::app {

/// The turn, in degrees clockwise on screen (what "Kąt obrotu" takes), that makes the line
/// from `from` to `to` (picture pixels, y growing downwards) run along the nearer axis:
/// horizontal when it runs more across than down (a tie counts as across), else vertical.
/// A line going down to the right at a degrees below the horizontal thus needs -a, and one
/// leaning with its foot b degrees to the right of the vertical needs +b. Nothing for a line
/// of no length.
std::optional<double> straighteningAngle(QPointF from, QPointF to);

/// The angle rounded to hundredths of a degree, as the field receives it (halves away from
/// zero; a result of minus zero is plain zero).
double toHundredths(double angleDegrees);

/// The rounded angle as the field writes it: up to two decimals, the user's decimal separator.
QString angleText(double angleDegrees);

} // namespace veltrask::app
