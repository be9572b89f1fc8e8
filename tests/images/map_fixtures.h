// SPDX-License-Identifier: MIT
// Helpers of the map position tests: where a pixel of a placed picture lies in the world.
#pragma once

#include "images/affine.h"

#include <string>
#include <string_view>

namespace veltrask::images::testing {

/// The world position of a point given in pixels (column and row, a pixel's centre at whole numbers).
struct WorldPoint {
    double x = 0;
    double y = 0;
};

/// A projection file as ArcGIS writes it for Poland CS92 (EPSG:2180): ESRI's WKT, names and no codes.
constexpr std::string_view kPolandPrj =
    "PROJCS[\"ETRS_1989_Poland_CS92\",GEOGCS[\"GCS_ETRS_1989\",DATUM[\"D_ETRS_1989\",SPHEROID[\"GRS_1980\","
    "6378137.0,298.257222101]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],"
    "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",500000.0],PARAMETER[\"False_Northing\","
    "-5300000.0],PARAMETER[\"Central_Meridian\",19.0],PARAMETER[\"Scale_Factor\",0.9993],"
    "PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\",1.0]]";

inline WorldPoint mapPixel(const Affine& affine, double column, double row)
{
    return {affine.a * column + affine.b * row + affine.c, affine.d * column + affine.e * row + affine.f};
}

/// PROJJSON nested `depth` deep, as a hostile projection file holds it.
inline std::string nestedJson(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += "{\"a\":";
    }
    return text + "1" + std::string(static_cast<std::size_t>(depth), '}');
}

} // namespace veltrask::images::testing
