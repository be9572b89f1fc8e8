// SPDX-License-Identifier: MIT
// The image data of plain PNG files, inflated at once or beside the unfiltering.
#pragma once

#include "images/bitmap.h"
#include "images/progress.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace veltrask::images::png_detail {

/// How the samples of a row become the bitmap's bytes.
enum class SampleOrder : std::uint8_t {
    AsIs,       ///< grey or palette indices, one byte a pixel
    Bgr,        ///< RGB samples written blue, green, red
    Bgra,       ///< RGBA samples written blue, green, red, alpha
};

/// A non-interlaced picture of 8-bit samples whose image data starts at `firstChunk`, the
/// offset of the first IDAT chunk's length field in `file`.
struct PlainImageData {
    std::span<const std::uint8_t> file;
    std::size_t firstChunk = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    SampleOrder order = SampleOrder::AsIs;
    /// Bytes the reading may take beside the bitmap; when every filtered row fits in them, the
    /// data is inflated at once, else a block at a time.
    std::uint64_t roomBytes = 0;
};

/// Whether rows of this picture are small enough for readPlainImageData.
bool plainRowsFit(const PlainImageData& data);

/// Fills the rows of `bitmap` (of the picture's size, rows at least as wide as the samples)
/// from the image data: inflated at once where the rows are at most 64 MiB and fit in
/// `roomBytes`, else inflated on a second thread while the calling thread unfilters when
/// `threads` is not 1 (0: every core). Reports the file's bytes passed to `progress` from the
/// calling thread. Returns true only for data that is whole and regular to the end of the
/// file: IDAT chunks with their CRCs right, one zlib stream that ends exactly with the last row,
/// known filter types, then only ancillary chunks with right CRCs up to IEND. Anything else
/// returns false with the rows partly written, and the caller reads the file the careful way.
bool readPlainImageData(const PlainImageData& data, TBitmap& bitmap, int threads, Progress* progress);

} // namespace veltrask::images::png_detail
