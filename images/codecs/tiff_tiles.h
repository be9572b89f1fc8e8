// SPDX-License-Identifier: MIT
// TIFF tiles: how a picture's pixels are laid out, cut into tiles, predicted and compressed for the file.
#pragma once

#include "images/bitmap.h"
#include "images/codecs/tiff_writer.h"

#include <libdeflate.h>
#include <tiffio.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace veltrask::images::tiff_detail {

/// How a tile's bytes are taken from the bitmap's rows.
enum class Fetch : std::uint8_t {
    Bytes,      ///< the stored bytes as they are (indices, grey levels, measured values)
    BgrToRgb,   ///< 24 bits: blue, green, red to red, green, blue
    BgraToRgba, ///< 32 bits: the three colours reordered, the fourth byte kept
    Straightened, ///< premultiplied 32 bits: reordered, the colours divided by their alpha
    Widened,    ///< bit-field and other storage: through toRgb24, then reordered
    Bgr16ToRgb16,   ///< 48 bits: 16-bit blue, green, red to red, green, blue, every value kept
    Bgra16ToRgba16, ///< 64 bits: the three 16-bit colours reordered, the alpha kept
};

/// How a picture is written: its photometric interpretation, samples and predictor.
struct Layout {
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    std::uint16_t samplesPerPixel = 3;
    std::uint16_t bitsPerSample = 8;
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    std::uint16_t predictor = PREDICTOR_NONE;
    std::uint16_t extraSample = EXTRASAMPLE_UNSPECIFIED;
    bool hasExtraSample = false;
    bool colourMap = false;
    Fetch fetch = Fetch::Bytes;
    int bitsPerPixel() const { return samplesPerPixel * bitsPerSample; }
};

/// The layout a bitmap is written in, at its own depth (see writeTiff). Throws
/// EInvalidGraphicOperation for a storage no TIFF layout here holds.
Layout layoutOf(const TBitmap& bitmap);

/// The geometry of the tiles of one picture: squares of `side` pixels (a multiple of 8, so
/// that every tile starts on a whole byte at every depth).
struct Tiles {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t side = kTiffTileSide;
    std::int64_t across = 0;
    std::int64_t down = 0;
    std::size_t rowBytes = 0; ///< one row of a tile
    std::size_t bytes = 0;    ///< one tile, uncompressed

    Tiles(std::int32_t pictureWidth, std::int32_t pictureHeight, int bitsPerPixel, std::int32_t tileSide = kTiffTileSide)
        : width(pictureWidth), height(pictureHeight), side(tileSide), across((pictureWidth + tileSide - 1) / tileSide),
          down((pictureHeight + tileSide - 1) / tileSide),
          rowBytes((static_cast<std::size_t>(tileSide) * static_cast<std::size_t>(bitsPerPixel) + 7) / 8),
          bytes(rowBytes * static_cast<std::size_t>(tileSide))
    {
    }
    std::int64_t count() const { return across * down; }
    std::int32_t top(std::int64_t tile) const { return static_cast<std::int32_t>(tile / across) * side; }
    std::int32_t left(std::int64_t tile) const { return static_cast<std::int32_t>(tile % across) * side; }
    std::int32_t rowsOf(std::int64_t tile) const { return std::min(side, height - top(tile)); }
    std::int32_t columnsOf(std::int64_t tile) const { return std::min(side, width - left(tile)); }
};

/// Copies the pixels of `tile` into `out` (Tiles::bytes, zeros where the tile passes the
/// picture's edge) in the file's sample order.
void fetchTile(const TBitmap& bitmap, const Layout& layout, const Tiles& tiles, std::int64_t tile,
               std::vector<std::uint8_t>& out);

/// libtiff's predictors, applied to each row of a tile as its encoder would before compressing
/// (the decoder undoes them): horizontal differencing of each sample from the one a pixel to
/// its left, in the sample's own width; and the floating-point predictor, which first lays out
/// a row's bytes by significance (all most significant bytes first) and then differences bytes.
void applyPredictor(const Layout& layout, const Tiles& tiles, std::vector<std::uint8_t>& tile,
                    std::vector<std::uint8_t>& spare);

/// One compressed tile: the first `size` bytes of `bytes`.
struct CompressedTile {
    std::vector<std::uint8_t> bytes;
    std::size_t size = 0;
};

/// A thread's Deflate compressor, kept from tile to tile.
class TileCompressor {
public:
    TileCompressor();
    TileCompressor(const TileCompressor&) = delete;
    TileCompressor& operator=(const TileCompressor&) = delete;
    ~TileCompressor();

    /// Compresses `data` as one zlib stream into `out`.
    void compress(const std::vector<std::uint8_t>& data, CompressedTile& out);

    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> spare;

private:
    libdeflate_compressor* m_compressor;
};

} // namespace veltrask::images::tiff_detail
