// SPDX-License-Identifier: MIT
// The position control points give a scan: the fit's affine with the system the points are in.
#pragma once

#include "images/map/control_point_fit.h"
#include "images/map/crs.h"
#include "images/map/world_file.h"

#include <filesystem>
#include <optional>
#include <string>

namespace veltrask::images {

/// The coordinate reference system control points are given in: a projection file, or a text
/// (an authority code such as "EPSG:2180", WKT, PROJJSON, a PROJ string); neither for none.
struct PointsSystem {
    std::filesystem::path file;
    std::string text;
    bool empty() const { return file.empty() && text.empty(); }
};

/// Checks the system before anything is placed: throws EControlPointError "the coordinate
/// reference system <name> cannot be used: <reason>" for a file that cannot be read or a text
/// that crsOfText refuses or PROJ does not know. Returns its texts (nothing for no system).
std::optional<CrsTexts> checkedPointsSystem(const PointsSystem& system);

/// The position `fit` gives the picture, in `system`: the fit's affine; the projection file
/// (copied beside results as it is) or the text; and the GeoTIFF keys that name the system by
/// its EPSG code where one does, so that TIFF results carry it in their tags.
MapPosition positionOfFit(const ControlPointFit& fit, const PointsSystem& system);

} // namespace veltrask::images
