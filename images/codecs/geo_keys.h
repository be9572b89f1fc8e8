// SPDX-License-Identifier: MIT
// GeoKeyDirectory: a GeoTIFF's keys (its CRS and raster type) exactly as the file stores them, the
// numbers of the GeoTIFF tags and the one walk through a key directory.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veltrask::images {

// The GeoTIFF tags (GeoTIFF 1.0, section 2.4 and 2.6): the position tags, then the three key tags.
inline constexpr std::uint16_t kModelPixelScaleTag = 33550;
inline constexpr std::uint16_t kModelTiepointTag = 33922;
inline constexpr std::uint16_t kModelTransformationTag = 34264;
inline constexpr std::uint16_t kGeoKeyDirectoryTag = 34735;
inline constexpr std::uint16_t kGeoDoubleParamsTag = 34736;
inline constexpr std::uint16_t kGeoAsciiParamsTag = 34737;

// The raster type key and its values (GeoTIFF 1.0, section 6.3.1.2).
inline constexpr std::uint16_t kRasterTypeGeoKey = 1025;
inline constexpr std::uint16_t kRasterPixelIsArea = 1;
inline constexpr std::uint16_t kRasterPixelIsPoint = 2;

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

/// One key of a stored directory.
struct GeoKeyEntry {
    std::uint16_t id = 0;
    std::uint16_t location = 0; ///< the tag its values lie in; 0: the value is the entry's own
    std::uint16_t count = 0;    ///< how many values
    std::uint16_t value = 0;    ///< the value itself (location 0), else the index of the first in its tag
};

/// The keys a directory (as stored: header and keys) holds: as many as its header counts and
/// its length has room for; none when it is shorter than its header.
std::vector<GeoKeyEntry> geoKeyEntries(std::span<const std::uint16_t> directory);

/// The first key `id` of a directory, or nothing.
std::optional<GeoKeyEntry> findGeoKey(std::span<const std::uint16_t> directory, std::uint16_t id);

/// Whether a directory says that the raster's pixels are points (GTRasterTypeGeoKey is
/// RasterPixelIsPoint); areas otherwise, the default.
bool keysSayPixelIsPoint(std::span<const std::uint16_t> directory);

/// A directory (version 1.1.0) with the one key that says whether the pixels are points or areas.
GeoKeyDirectory rasterTypeKeys(bool pixelIsPoint);

/// Why GIS programs, which read keys through libgeotiff, would refuse the directory as stored:
/// a header other than version 1, revision 1.0 or 1.1; more keys counted than stored; a key whose
/// value lies in no parameter tag or outside its tag's values. Empty when the directory holds.
std::string geoKeyDirectoryProblem(const GeoKeyDirectory& keys);

} // namespace veltrask::images
