// SPDX-License-Identifier: MIT
// The GeoTIFF tags of an open TIFF file read as a world file's affine.
#pragma once

#include "images/affine.h"
#include "images/codecs/geo_keys.h"

#include <tiffio.h>

#include <optional>
#include <string>

namespace veltrask::images::tiff_detail {

/// The position the GeoTIFF tags of the open file's first image give, as a world file's affine
/// (pixel centres): ModelTransformation, or else ModelPixelScale with the first ModelTiepoint;
/// the raster type of the GeoKey directory says whether the model space point (0, 0) is the
/// corner of the first pixel (raster is area, the default) or its centre (raster is point).
/// Nothing when the file has no position tags; nothing with the reason in `problem` when they
/// cannot be used (too few values, not finite, no area).
std::optional<Affine> geoTiffAffine(TIFF* tiff, std::string& problem);

/// The GeoTIFF key tags of the open file's first image as stored; empty when it has no key
/// directory (or one too short to hold its header).
GeoKeyDirectory geoKeyDirectory(TIFF* tiff);

} // namespace veltrask::images::tiff_detail
