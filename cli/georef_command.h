// SPDX-License-Identifier: MIT
// veltrask-cli georef: a scan placed on the world by control points, with the report of how well.
#pragma once

#include "cli/options.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace veltrask::cli {

/// Places INPUT (files[0]) by the control points of options.pointsFile, fitted by
/// options.model, in the system of --crs or of the points' file, and prints the report on
/// `out`. Without OUTPUT (files[1]) the position goes beside INPUT (writeMapPositionBeside);
/// with one, a copy carries it (saveMap), or, with --north-up, the scan turned exactly north-up
/// (turnAndSaveMap). --save-points writes the points with their residuals for QGIS. Nothing is
/// written when the points, the system or the picture cannot be used. Returns 0, or 1 when
/// anything failed (one line on `err`).
int runGeoref(const Options& options, const std::vector<std::string>& files, std::ostream& out, std::ostream& err);

} // namespace veltrask::cli
