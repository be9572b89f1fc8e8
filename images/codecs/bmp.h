// SPDX-License-Identifier: MIT
// BMP reading (every header version, RLE, bit fields) and writing in the bitmap's own format.
#pragma once

#include "images/bitmap.h"
#include "images/byte_sink.h"
#include "images/rows_ready.h"
#include "images/progress.h"
#include "platform/core/stock_texts.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace veltrask::images {

/// Decodes a BMP file (14-byte file header first). The bitmap keeps the file's storage: its
/// bits per pixel (1, 2, 4, 8, 16, 24 or 32), masks and colour table, so the pixel format
/// follows from it; RLE pictures come out as plain 4- or 8-bit rows, top-down files as usual
/// rows (row 0 at the top). A 12-byte core header sets CoreHeader(). The colour table holds the
/// entries the file gives: its count of used colours (at most 2^bitsPerPixel are kept), or, when
/// the count is implicit (core header, or 0), the full table cut to the entries that fit before
/// the pixel offset. bfOffBits always says where the pixels start.
/// Uncompressed pixel data must be complete (only the last row's padding may be missing); RLE
/// runs and deltas that pass a row's end or the image's end are clipped, pixels the stream
/// never sets are index 0, and a stream that ends before its end-of-bitmap mark and before its
/// last row is truncated. Embedded JPEG or PNG data, OS/2 Huffman and RLE24 compression, and
/// 64-bit pixels are refused.
/// Throws EInvalidGraphic "Bitmap image is not valid" for anything malformed or refused, and
/// EOutOfResources when the pixels pass maxImageBytes(); in both cases before the pixels are
/// allocated, except that RLE pictures are allocated before their stream is read.
/// Rows read are reported to `progress` as they go, from the calling thread. Large uncompressed
/// pictures are copied by up to `threads` threads (0: every core).
TBitmap decodeBmp(std::span<const std::uint8_t> data, Progress* progress = nullptr, int threads = 0);

/// Writes `bitmap` as a BMP file in its own pixel format: the 14-byte file header "BM", the
/// 40-byte information header (BI_RGB, or BI_BITFIELDS followed by the three 32-bit masks when
/// the storage has masks), at up to 8 bits a colour table of 4-byte entries (as many as the
/// bitmap's table holds; an empty table is written as 2^bitsPerPixel black entries, the colour
/// every index past the table shows), then the rows bottom first, padded to 4 bytes.
/// A picture read with the 12-byte core header is written with it (16-bit width and height,
/// 3-byte table entries) as long as that header can describe it: at most 65535 pixels a side
/// and 1, 4, 8 or 24 bits plain; otherwise the 40-byte header is used.
/// A premultiplied 32-bit bitmap is written with its colours divided by alpha exactly as
/// unpremultiplied() does; `bitmap` itself is never changed. An empty bitmap writes nothing.
/// Rows are streamed to `sink` in chunks of about 1 MiB, so no second copy of the pixels is
/// made. The file header's size and the header's image size are 32-bit fields: when a value
/// does not fit (a file over 4 GiB) the field is written as 0, which readers take as "not
/// given" and compute from the dimensions. With `rows`, a bitmap whose rows are still being
/// made, each row is read only once `rows` says it is final (the last row first). Throws what
/// `sink` throws (EWriteError).
/// Rows written are reported to `progress`.
void writeBmp(const TBitmap& bitmap, ByteSink& sink, const RowsReady* rows = nullptr, Progress* progress = nullptr);

/// The file writeBmp writes, in memory (empty for an empty bitmap).
std::vector<std::uint8_t> encodeBmp(const TBitmap& bitmap);

/// How the height field of a DIB's information header counts rows.
enum class DibHeight : std::uint8_t {
    Image,        ///< the rows of the image
    ImageAndMask, ///< the image and an AND mask of the same height below it (icon resources)
};

/// A device-independent bitmap found inside another file.
struct DibPart {
    TBitmap bitmap;
    /// Bytes from the start of the DIB to just past its last pixel row.
    std::size_t pixelsEndBytes = 0;
};

/// Decodes a DIB that has no file header, as icon resources hold it: the information header
/// (any size decodeBmp accepts), masks, the colour table (its count of used colours, or
/// 2^bitsPerPixel entries), and the pixel rows directly after the table, bottom row first
/// unless the height is negative; the bitmap has row 0 at the top, as always. With
/// DibHeight::ImageAndMask the bitmap gets half the rows the header gives. Throws
/// EInvalidGraphic with `invalidText` for anything malformed, EOutOfResources over the limit.
DibPart decodeDib(std::span<const std::uint8_t> data, DibHeight height, const platform::TResStringRec& invalidText);

} // namespace veltrask::images
