// SPDX-License-Identifier: MIT
// The overviews of a Cloud Optimized GeoTIFF: their sizes, and their pixels taken or averaged from the level above.
#pragma once

#include "images/bitmap.h"
#include "images/codecs/tiff_tiles.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace veltrask::images {

/// How a Cloud Optimized GeoTIFF's overviews get their pixels.
enum class OverviewResampling : std::uint8_t {
    /// Each overview pixel is one pixel of the picture, the one nearest the centre of the block
    /// it stands for: exact colours, palette entries, classes and heights.
    Nearest,
    /// Each overview pixel is the mean of the 2 x 2 pixels of the level above, smoother for
    /// photographs and scans. Pixels equal to the nodata value (and NaN) are left out of the
    /// mean and colours are weighted by their straight alpha. Palette pictures, packed pixels
    /// and bit-field storage, whose values cannot be averaged, keep Nearest.
    Average,
};

namespace tiff_detail {

/// One level of a picture's pyramid: level 0 is the picture, level k is 2^k times smaller
/// each way (rounded up).
struct OverviewLevel {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t factor = 1; ///< 2^k
};

/// The picture and its overviews, each half the one before (rounded up), until one fits in a
/// single tile of `tileSide`.
std::vector<OverviewLevel> overviewLevels(std::int32_t width, std::int32_t height, std::int32_t tileSide);

/// The row or column of the picture that Nearest takes for row or column `index` of a level
/// `factor` times smaller: the one at the centre of the block, within the picture's `size`.
std::int32_t nearestSource(std::int32_t index, std::int32_t factor, std::int32_t size);

/// How the samples of a picture are averaged, or nothing when its overviews keep Nearest.
struct Averaging {
    enum class Samples : std::uint8_t { Bytes, StraightAlpha, UInt16, Int16, Float32 };
    Samples samples = Samples::Bytes;
    int channels = 1;
    /// The value left out of the means (GDAL's nodata).
    std::optional<double> noData;
};
std::optional<Averaging> averagingOf(const TBitmap& bitmap, const Layout& layout, OverviewResampling resampling,
                                     std::optional<double> noData);

/// A bitmap of `width` x `height` in the storage of `like` (depth, bit fields, palette, samples),
/// for the rows of an overview.
TBitmap overviewBitmap(const TBitmap& like, std::int32_t width, std::int32_t height);

/// For each column of a level `factor` times smaller than a picture `width` wide, the picture's
/// column Nearest takes (nearestSource).
std::vector<std::int32_t> nearestColumns(std::int32_t factor, std::int32_t width, std::int32_t levelWidth);

/// Sets pixels [first, last) of row `to` to the pixels of row `from` that `sources` names for
/// them, `bits` bits a pixel.
void takeNearest(const std::uint8_t* from, const std::vector<std::int32_t>& sources, std::int32_t first,
                 std::int32_t last, std::uint8_t* to, int bits);

/// Writes pixels [left, right) of one row of the level below from the rows `upper` and `lower`
/// (null for a level above of odd height whose last row has no partner) of the level above,
/// `aboveWidth` pixels wide: pixel x is the mean of pixels 2x and 2x + 1 (when inside) of both.
void averageRow(const Averaging& averaging, const std::uint8_t* upper, const std::uint8_t* lower,
                std::int32_t aboveWidth, std::int32_t left, std::int32_t right, std::uint8_t* to);

} // namespace tiff_detail
} // namespace veltrask::images
