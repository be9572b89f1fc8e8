// SPDX-License-Identifier: MIT
// JPEG reading and writing with libjpeg (interface 62).
#pragma once

#include "images/bitmap.h"
#include "images/byte_sink.h"
#include "images/rows_ready.h"
#include "images/progress.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace veltrask::images {

struct JpegOptions {
    int quality = 90;
    /// For a bitmap whose rows are still being made: each row is read only once it is final.
    /// Null when every row is final.
    const RowsReady* rows = nullptr;
    /// Told how many rows are compressed; none when null.
    Progress* progress = nullptr;
};

/// Decodes a whole baseline, progressive or arithmetic-coded 8-bit JPEG file (`data` is only
/// read, never kept), top row first: colour pf24bit (blue, green, red in memory), grayscale
/// pf8bit with a 256-entry grey table, CMYK and YCCK converted to RGB (Adobe's inverted samples
/// recognised by its APP14 marker). libjpeg's warnings (corrupt or missing data, which it fills
/// in) are not reported. Throws EJPEG "JPEG error #n" with libjpeg's message code, also for a
/// Huffman-coded file far too short for the size its frame claims (n = JERR_INPUT_EOF), and
/// EOutOfResources when the picture passes maxImageBytes().
/// Rows decoded are reported to `progress` as they go.
TBitmap decodeJpeg(std::span<const std::uint8_t> data, Progress* progress = nullptr);

/// The frame of a JPEG file as decodeJpeg would decode it.
struct JpegFrame {
    std::int32_t width = 0;
    std::int32_t height = 0;
    /// Decoded as grey (pf8bit); otherwise as colour (pf24bit).
    bool grey = false;
    /// Coded in several scans of increasing detail.
    bool progressive = false;
};

/// The frame of `data` when decodeJpeg would take it as far as its header tells: libjpeg reads
/// the markers up to the first scan, the components are grey, YCbCr, RGB, CMYK or YCCK in their
/// usual counts, the picture fits maxImageBytes() and the file is not far too short for its
/// size. Nothing when decodeJpeg would refuse it there, or when it is a file of another kind;
/// never throws for the file. The scans themselves are not read.
std::optional<JpegFrame> decodableJpegFrame(std::span<const std::uint8_t> data);

/// Compresses the colours of `bitmap` as toRgb24 gives them (converted a band of rows at a time,
/// 24-bit bitmaps read directly) as 3-component input with libjpeg's defaults, then
/// `options.quality` (1 to 100) with baseline tables forced, sequential, and hands the stream to
/// `sink` a megabyte at a time as it is made. A side over 65500 pixels throws EJPEG "JPEG error
/// #41" before anything is written; an error of the sink comes through as it was thrown. An
/// empty bitmap writes nothing.
void writeJpeg(const TBitmap& bitmap, ByteSink& sink, const JpegOptions& options = {});

/// writeJpeg into memory: the whole stream.
std::vector<std::uint8_t> encodeJpeg(const TBitmap& bitmap, const JpegOptions& options = {});

} // namespace veltrask::images
