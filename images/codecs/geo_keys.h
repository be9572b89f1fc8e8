// SPDX-License-Identifier: MIT
// GeoKeyDirectory: a GeoTIFF's keys (its CRS and raster type) exactly as the file stores them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veltrask::images {

/// The three GeoTIFF key tags of a file, kept as stored so that they can be written again
/// unchanged: the key directory (GeoKeyDirectoryTag, a header of four shorts and four shorts a
/// key), the double parameters (GeoDoubleParamsTag) and the ASCII parameters (GeoAsciiParamsTag,
/// '|'-separated texts). Empty when the file has no key directory.
struct GeoKeyDirectory {
    std::vector<std::uint16_t> directory;
    std::vector<double> doubleParams;
    std::string asciiParams;
    bool empty() const { return directory.empty(); }
    friend bool operator==(const GeoKeyDirectory&, const GeoKeyDirectory&) = default;
};

/// Why GIS programs, which read keys through libgeotiff, would refuse the directory as stored:
/// a header other than version 1, revision 1.0 or 1.1; more keys counted than stored; a key whose
/// value lies in no parameter tag or outside its tag's values. Empty when the directory holds.
std::string geoKeyDirectoryProblem(const GeoKeyDirectory& keys);

} // namespace veltrask::images
