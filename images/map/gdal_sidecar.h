// SPDX-License-Identifier: MIT
// GDAL's side-car of a picture (<name>.aux.xml): the coordinate reference system and nodata value GDAL reads beside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace veltrask::images {

/// Where GDAL looks for the side-car of the picture at `picture`: its whole name with ".aux.xml"
/// ("map.png.aux.xml").
std::filesystem::path gdalSidecarOf(const std::filesystem::path& picture);

/// Removes the side-car beside the picture at `picture`, if there is one: one left by an
/// earlier file of that name would tell GDAL its system or no-data value for the new pixels,
/// and GDAL takes a side-car's system before a GeoTIFF's own keys. Throws EFCreateError when it
/// exists and cannot be removed.
void removeGdalSidecar(const std::filesystem::path& picture);

/// The text of a side-car that tells GDAL a picture's coordinate reference system (`wkt`, WKT 1
/// or 2; none when empty) and, when there is one, the value that marks no data in its first
/// `bands` bands. GDAL reads it with the picture's own axis order taken as east, then north.
std::string gdalSidecarText(const std::string& wkt, std::optional<double> noData, int bands);

} // namespace veltrask::images
