// SPDX-License-Identifier: MIT
// The GeoTIFF tags of an open TIFF file, and GDAL's nodata tag: read, and written for a map's position.
#pragma once

#include "images/affine.h"
#include "images/codecs/geo_keys.h"

#include <tiffio.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veltrask::images::tiff_detail {

/// The position the GeoTIFF tags of the open file's first image give, as a world file's affine
/// (pixel centres): ModelTransformation, or else ModelPixelScale with the first ModelTiepoint;
/// the raster type of the GeoKey directory says whether the model space point (0, 0) is the
/// corner of the first pixel (raster is area, the default) or its centre (raster is point).
/// Nothing when the file has no position tags; nothing with the reason in `problem` when they
/// cannot be used (too few values, not finite, no area).
std::optional<Affine> geoTiffAffine(TIFF* tiff, std::string& problem);

/// The GeoTIFF tags of the open file's first image as stored; empty when it has no key
/// directory (or one too short to hold its header).
GeoKeyDirectory geoKeyDirectory(TIFF* tiff);

/// The position tags that place a raster as a world file's `affine` (pixel centres) places it:
/// ModelPixelScale and one ModelTiepoint (raster point 0, 0) for a north-up grid (no rotation
/// terms, a positive, e negative), the 4 x 4 ModelTransformation otherwise. The tie point is the
/// first pixel's corner for areas and its centre for points. Exactly one form is filled.
struct GeoTiffPositionTags {
    std::vector<double> pixelScale;     ///< 3 values, or empty
    std::vector<double> tiepoint;       ///< 6 values, or empty
    std::vector<double> transformation; ///< 16 values, row by row, or empty
};
GeoTiffPositionTags positionTagsFor(const Affine& affine, bool pixelIsPoint);

/// The key tags a GeoTIFF result gets: `keys` as stored, so that the CRS is exactly the
/// source's; when there are none, a directory with the one key that says the pixels are areas.
GeoKeyDirectory keysToWrite(const GeoKeyDirectory& keys);

/// Everything the GeoTIFF tags of a result hold: the keys of keysToWrite(keys) and, for
/// `affine` (none when nothing), the position tags, corner or centre as the written keys say.
struct GeoTiffTagValues {
    GeoKeyDirectory keys;
    GeoTiffPositionTags position;
};
GeoTiffTagValues geoTiffTagValues(const std::optional<Affine>& affine, const GeoKeyDirectory& keys);

/// Registers the GeoTIFF tags with the open file (being written) and sets the position and key
/// tags of geoTiffTagValues(affine, keys). False when libtiff refused one; its handler has the
/// reason.
bool writeGeoTiffTags(TIFF* tiff, const std::optional<Affine>& affine, const GeoKeyDirectory& keys);

/// GDAL's nodata value (its private ASCII tag), read as GDAL reads it: a number in C syntax,
/// "nan" among them, whatever the locale. Nothing when the file has none or it does not read
/// as a number.
std::optional<double> gdalNoData(TIFF* tiff);

} // namespace veltrask::images::tiff_detail
