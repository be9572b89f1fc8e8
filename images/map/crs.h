// SPDX-License-Identifier: MIT
// A map's coordinate reference system between its forms: GeoTIFF keys, projection-file text, WKT for GDAL.
#pragma once

#include "images/codecs/geo_keys.h"

#include <optional>
#include <string>
#include <string_view>

namespace veltrask::images {

/// A coordinate reference system in the texts the files beside a picture hold.
struct CrsTexts {
    std::string name;    ///< the system's own name ("ETRS89 / Poland CS92"), for messages
    std::string gdalWkt; ///< for GDAL's side-car (.aux.xml): WKT 1 as GDAL writes it, WKT 2 where WKT 1 cannot say it
    std::string esriWkt; ///< for a projection file (.prj): ESRI's WKT, which QGIS, ArcGIS and GDAL read
};

/// The system that GeoTIFF keys (as stored) define, read the way GIS programs read them
/// (libgeotiff): an EPSG-coded projected or geographic system gives PROJ's own definition of
/// that code; a user-defined one gives what its parameters define. Nothing, with the reason in
/// `problem`, for a damaged directory (geoKeyDirectoryProblem), keys that define no system, a
/// code of another kind than its key says (a vertical system as the projected one) or a system
/// that neither library can express. Never throws for the keys' content, and prints nothing.
std::optional<CrsTexts> crsOfGeoKeys(const GeoKeyDirectory& keys, std::string& problem);

/// The system that the text of a projection file defines (ESRI WKT, OGC WKT 1 or 2, PROJJSON,
/// a PROJ string or an authority code), once the text has passed screenCrsText; a system that
/// PROJ identifies as an EPSG code is given as that code's definition. Nothing, with the reason
/// in `problem`, for a text that fails the checks or PROJ cannot read as a system. Never throws
/// for the text, and prints nothing. PROJ reaches no network and reads no file but its own
/// data, and the last few texts' results are kept, so that a job's several questions about one
/// projection file (and a batch's about the one its maps share) cost PROJ's work once.
std::optional<CrsTexts> crsOfText(std::string_view text, std::string& problem);

/// GeoTIFF keys for the system that the text of a projection file defines: the model type
/// (projected or geographic), the raster type (pixel is area, as a world file's picture is),
/// the EPSG code and the system's name as citation. Nothing, with the reason in `problem`, for a
/// text PROJ cannot read or a system without an EPSG code (keys can name only those). Never
/// throws for the text, and prints nothing.
std::optional<GeoKeyDirectory> geoKeysOfText(std::string_view text, std::string& problem);

/// Whether the keys say anything of a system: a model type or a projected or geographic
/// system key (keys that hold only the raster type do not).
bool geoKeysDefineASystem(const GeoKeyDirectory& keys);

/// What the keys call their system, for messages, read from the keys alone: their citation,
/// else their EPSG code ("EPSG:2180"), else "a user-defined system".
std::string geoKeysCitation(const GeoKeyDirectory& keys);

} // namespace veltrask::images
