// SPDX-License-Identifier: MIT
// Cloud Optimized GeoTIFF writing: the directories first, overviews made as the rows arrive, the full picture's tiles last.
#pragma once

#include "images/bitmap.h"
#include "images/byte_sink.h"
#include "images/codecs/cog_overviews.h"
#include "images/codecs/tiff_writer.h"
#include "images/files/spool.h"
#include "images/progress.h"
#include "images/rows_ready.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace veltrask::images {

/// The layout of a TIFF result.
enum class TiffLayout : std::uint8_t {
    Tiled,          ///< writeTiff: tiles in order, the directory last
    CloudOptimized, ///< writeCog: directories first, overviews, the picture's tiles last
};

struct CogWriteOptions {
    /// Threads that make and compress the tiles; 0 means every core. The file never depends on it.
    int threads = 0;
    /// For a bitmap whose rows are still being made, as TiffWriteOptions::rows: each row is read
    /// once it is final, and reported done once its band of tiles is compressed and its
    /// overview pixels are taken. Null when every row is final.
    const RowsReady* rows = nullptr;
    /// Told, from the calling thread, how many tiles are made; none when null.
    Progress* progress = nullptr;
    /// The GeoTIFF tags, on the full picture's directory; none when null.
    const GeoTiffTags* geo = nullptr;
    /// Automatic: BigTIFF only when the file, whose size is known before its first byte is
    /// written, passes 4 GiB.
    TiffHeader header = TiffHeader::Automatic;
    OverviewResampling overviews = OverviewResampling::Nearest;
    /// Where the compressed tiles wait for their place in the file once they pass
    /// `spoolMemoryBytes`: an unnamed temporary file in this folder (the target's, so that they
    /// take its disk rather than memory). Empty, or a folder that takes no such file: memory.
    std::filesystem::path spoolFolder = {};
    std::uint64_t spoolMemoryBytes = Spool::kDefaultMemoryBytes;
};

/// The side of a Cloud Optimized GeoTIFF's tiles.
inline constexpr std::int32_t kCogTileSide = 512;

/// GDAL's structural metadata, which its reader looks for right after the header: the
/// directories come before the data, each level's tiles lie in rows, and each tile is preceded
/// by its size (4 bytes, little-endian) and followed by a copy of its last 4 bytes.
inline constexpr std::string_view kCogGhost = "GDAL_STRUCTURAL_METADATA_SIZE=000140 bytes\n"
                                              "LAYOUT=IFDS_BEFORE_DATA\n"
                                              "BLOCK_ORDER=ROW_MAJOR\n"
                                              "BLOCK_LEADER=SIZE_AS_UINT4\n"
                                              "BLOCK_TRAILER=LAST_4_BYTES_REPEATED\n"
                                              "KNOWN_INCOMPATIBLE_EDITION=NO\n ";

/// Writes `bitmap` to `sink`, in order and once, as a Cloud Optimized GeoTIFF that GDAL's
/// validator accepts: the pixels, tags, GeoTIFF keys and nodata value of writeTiff, in tiles of
/// kCogTileSide pixels compressed as writeTiff compresses them, and overviews (tiled the same
/// way, made by `options.overviews`) each half the one before until one fits in a tile. The
/// file begins with the header, kCogGhost, the directory of the picture and those of its
/// overviews from the largest to the smallest, and the tile arrays; then come the tiles of the
/// smallest overview, and so on up to the picture's own, each level's row by row.
///
/// The tiles are made in one pass over the rows on `options.threads` threads: a band of the
/// picture's tiles is compressed as soon as its rows are final, and the overview pixels are
/// taken from those rows at the same time, into a band of each overview's rows that is
/// compressed as soon as it is complete; so besides the picture only a few bands of rows are
/// held, never a whole overview. The compressed tiles wait for their place in the file (the
/// picture's come last) in memory or in a temporary file (CogWriteOptions::spoolFolder), and go
/// to the sink once every size is known. Throws as writeTiff does (EInvalidGraphicOperation for
/// an empty bitmap or a storage TIFF cannot hold, before anything is written), EWriteError or
/// EReadError when the temporary file fails, and whatever the sink throws.
void writeCog(const TBitmap& bitmap, ByteSink& sink, const CogWriteOptions& options = {});

/// The same file collected in memory.
std::vector<std::uint8_t> encodeCog(const TBitmap& bitmap, const CogWriteOptions& options = {});

} // namespace veltrask::images
