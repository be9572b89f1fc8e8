// SPDX-License-Identifier: MIT
// TIFF writing with libtiff: tiled, Deflate-compressed on several threads, at the picture's own depth, with GeoTIFF tags.
#pragma once

#include "images/affine.h"
#include "images/bitmap.h"
#include "images/byte_sink.h"
#include "images/codecs/geo_keys.h"
#include "images/progress.h"
#include "images/rows_ready.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace veltrask::images {

/// Where a TIFF result lies in the world, written as GeoTIFF tags.
struct GeoTiffTags {
    /// The position as a world file's affine (pixel centres); nothing: only the keys are written.
    std::optional<Affine> affine;
    /// The source's GeoKey directory as stored (its CRS and raster type); empty for a source
    /// that had none, which gets a directory saying only that its pixels are areas.
    GeoKeyDirectory keys;
};

/// Classic TIFF or BigTIFF.
enum class TiffHeader : std::uint8_t {
    Automatic, ///< BigTIFF only when the file could pass 4 GiB (needsBigTiff)
    BigTiff,   ///< BigTIFF whatever the size
};

struct TiffWriteOptions {
    /// Threads that compress the tiles; 0 means every core. The file never depends on it.
    int threads = 0;
    /// For a bitmap whose rows are still being made: each row is read only once it is final,
    /// and reported done once its band of tiles is written. Null when every row is final.
    const RowsReady* rows = nullptr;
    /// Told, from the calling thread, how many tiles are written; none when null.
    Progress* progress = nullptr;
    /// The GeoTIFF tags; none when null.
    const GeoTiffTags* geo = nullptr;
    TiffHeader header = TiffHeader::Automatic;
};

/// The side of the square tiles the writer cuts a picture into.
inline constexpr std::int32_t kTiffTileSide = 256;

/// The most bytes a TIFF of `width` x `height` pixels of `bitsPerSample` x `samplesPerPixel`
/// bits, cut into kTiffTileSide tiles each compressed to Deflate's worst case, can take with
/// its header, its tile offsets and byte counts in BigTIFF's 8 bytes, and `tagBytes` of
/// directory and tag values.
std::uint64_t tiffWorstCaseBytes(std::int64_t width, std::int64_t height, int bitsPerSample, int samplesPerPixel,
                                 std::uint64_t tagBytes);

/// Whether a file that may take `worstCaseBytes` needs BigTIFF: classic TIFF's offsets are 32
/// bits, so every byte of it must lie below 4 GiB.
constexpr bool needsBigTiff(std::uint64_t worstCaseBytes)
{
    return worstCaseBytes > 0xFFFF'FFFFull;
}

/// Writes `bitmap` to `sink` as one TIFF image in the machine's byte order, in tiles of
/// kTiffTileSide pixels (edge tiles padded with zeros), each compressed with Deflate (zlib
/// level 3) on `options.threads` threads and written in order, BigTIFF where needsBigTiff says
/// so. The pixels keep their depth:
/// - 1, 2, 4 and 8 bits: palette indices with their colour map (2^depth entries, missing ones
///   black); a palette of grey levels from black to white (greyPalette) is written as grey
///   (MinIsBlack), from white to black as MinIsWhite; no predictor, except 8-bit grey
///   (horizontal differencing);
/// - 24 bits: RGB; 32 bits without masks: RGB and a fourth sample, straight (unassociated)
///   alpha when the bitmap holds alpha (premultiplied colours divided back, or AlphaKept) and
///   unspecified otherwise; both with horizontal differencing;
/// - 48 and 64 bits (16 bits a channel): 16-bit RGB, and RGB with alpha, associated when the
///   colours are premultiplied and unassociated otherwise, every value kept (horizontal
///   differencing);
/// - 15- and 16-bit and other bit-field storage: RGB as toRgb24 widens them;
/// - measured values (Samples()): one band of 16-bit unsigned or signed integers (horizontal
///   differencing) or 32-bit floats (floating-point predictor), with SampleFormat.
/// A NoData() value (or, for a palette picture with a transparency mark, the index of the
/// mark's first entry, as PNG's tRNS would make it transparent) is written as GDAL's nodata tag (the shortest text that reads back to the
/// same double, "nan" for NaN); the resolution, when the bitmap has one, as X/YResolution with
/// its unit (metres as centimetres); `options.geo` as GeoTIFF tags (tiff_detail::writeGeoTiffTags).
/// libtiff's messages are captured, never printed. Throws EInvalidGraphicOperation for an empty
/// bitmap (before anything is written), whatever the sink throws, and EWriteError "TIFF write
/// error: <libtiff's reason>" when libtiff fails.
void writeTiff(const TBitmap& bitmap, RewritableSink& sink, const TiffWriteOptions& options = {});

/// A TIFF of several pages written one after another into one sink: each page is writeTiff's
/// image, with its own depth, palette, nodata value, resolution and GeoTIFF tags, its directory
/// linked to the one before, so that a page is written out whole before the next is given and
/// no two are ever held together.
class TiffPageWriter {
public:
    /// Starts the file in `sink`, BigTIFF when `bigTiff` (for every page: the header is one).
    TiffPageWriter(RewritableSink& sink, bool bigTiff);
    TiffPageWriter(const TiffPageWriter&) = delete;
    TiffPageWriter& operator=(const TiffPageWriter&) = delete;
    ~TiffPageWriter();

    /// Writes `bitmap` as the next page, with writeTiff's layout and errors (options.header is
    /// not looked at).
    void writePage(const TBitmap& bitmap, const TiffWriteOptions& options);

private:
    struct Open;
    std::unique_ptr<Open> m_open;
};

/// The same file collected in memory.
std::vector<std::uint8_t> encodeTiff(const TBitmap& bitmap, const TiffWriteOptions& options = {});

} // namespace veltrask::images
