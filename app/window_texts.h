// SPDX-License-Identifier: MIT
// The window's Polish wording of what the core reports in its own words, and the help of the gestures and commands.
#pragma once

#include <QString>
#include <QStringList>

#include <string>

namespace veltrask::app {

/// An angle as the status panel writes it: to hundredths, with the user's decimal separator and
/// a true minus sign, and the degree sign: "−4,30°".
QString degreesText(long double angleDegrees);

/// Why the skew finder found no angle (SkewResult::reason), as the window says it.
QString skewReasonText(const std::string& reason);

/// A warning of a load or a save (MapFile::warning, saveMap's result: lines joined by "; ",
/// each "<file>: <what was left out>: <why>"), one Polish line for each, naming the file. The
/// core's detail of why stays in the command line's output.
QStringList warningTexts(const std::string& warning);

/// Why control points cannot place the picture (EControlPointError's text from the fit or the
/// check of a coordinate reference system), as the window says it, the points numbered from 1.
QString controlPointErrorText(const std::string& problem);

/// A length in pixels or map units as the list of control points writes it: `decimals`
/// places, the user's decimal separator, a true minus sign.
QString pointNumberText(double value, int decimals);

/// What the status panel says of a file whose EXIF orientation (2 to 8) asks viewers to turn or
/// mirror it, which the window does not do; empty for 1 and other values.
QString orientationStatusText(int orientation);

/// The short help F1 shows: the gestures over the preview and the commands, with their keys.
QString helpText();

} // namespace veltrask::app
