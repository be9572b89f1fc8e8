// SPDX-License-Identifier: MIT
// The values a TIFF result's tags hold beside its pixels, as every TIFF writer here writes them.
#pragma once

#include "images/bitmap.h"
#include "images/codecs/tiff_tiles.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace veltrask::images::tiff_detail {

/// GDAL's private tag for the nodata value, an ASCII number.
inline constexpr std::uint16_t kGdalNoDataTag = 42113;

/// The value GDAL is told marks no data: the bitmap's own; else, for a palette picture whose
/// transparency mark names an entry, the index of the first entry of that colour, as PNG's tRNS
/// would make it transparent (TIFF has no such chunk, and GDAL shows nodata as transparent).
std::optional<double> noDataToWrite(const TBitmap& bitmap);

/// A TIFF colour map: 2^bitsPerSample entries each of red, green and blue, 16 bits a value
/// (255 becomes 65535), the entries the palette lacks black.
struct ColourMap {
    std::vector<std::uint16_t> red;
    std::vector<std::uint16_t> green;
    std::vector<std::uint16_t> blue;
};
ColourMap colourMapOf(const TBitmap& bitmap, const Layout& layout);

/// X/YResolution and ResolutionUnit: TIFF knows inches and centimetres, so pixels per metre
/// are written per centimetre.
struct TiffResolution {
    double x = 0;
    double y = 0;
    std::uint16_t unit = 0;
};
/// Nothing for a bitmap without a resolution.
std::optional<TiffResolution> resolutionToWrite(const TBitmap& bitmap);

} // namespace veltrask::images::tiff_detail
