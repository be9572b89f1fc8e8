// SPDX-License-Identifier: MIT
// Files of control points: CSV "col,row,x,y" and QGIS Georeferencer's .points, read to the same points and written for QGIS.
#pragma once

#include "images/map/control_point_fit.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace veltrask::images {

/// What a file of control points holds.
struct ControlPointsFile {
    std::vector<ControlPoint> points;
    /// The coordinate reference system a QGIS file names on its first line ("#CRS: ..."), as
    /// it stands; empty when it names none.
    std::string crs;
};

/// Reads the text of a file of control points, in either of two forms:
/// - CSV "col,row,x,y": picture column and row as GDAL's (pixels from the top-left corner),
///   then map x and y; read as the angles list is (RFC 4180, a header line, '#' comments);
/// - QGIS Georeferencer's .points: an optional first line "#CRS: <system>", a header naming
///   mapX, mapY, sourceX (or pixelX), sourceY (or pixelY) and optionally enable (other columns,
///   dX, dY, residual, are ignored); the source y counts up, so the row is its negative, and a
///   point with enable 0 is kept but left out of the fit.
/// Numbers are decimal with '.', an optional sign and exponent. Throws EControlPointError
/// "<name>:<line>: <what is wrong>" for a line that is not numbers or has too few fields,
/// and for a file without points.
ControlPointsFile parseControlPoints(std::string_view text, const std::string& name);

/// Reads the file at `path` (a regular file, at most 16 MiB) with parseControlPoints. Throws
/// EFOpenError when it cannot be opened, and parseControlPoints's errors.
ControlPointsFile readControlPoints(const std::filesystem::path& path);

/// The points and their residuals as QGIS Georeferencer writes a .points file: "#CRS: <crsWkt>"
/// (when given), the header "mapX,mapY,sourceX,sourceY,enable,dX,dY,residual", and a line a
/// point, its residual in pixels (dX along the columns, dY up), numbers in their shortest exact
/// form.
std::string formatQgisPoints(const std::vector<ControlPoint>& points, const ControlPointFit& fit,
                             const std::string& crsWkt);

} // namespace veltrask::images
