// SPDX-License-Identifier: MIT
// PNG reading with libpng and our own PNG writer on zlib.
#pragma once

#include "images/bitmap.h"
#include "images/progress.h"
#include "images/byte_sink.h"
#include "images/rows_ready.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace veltrask::images {

/// The eight bytes every PNG file starts with.
inline constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

/// Whether `data` starts with the PNG signature.
inline bool startsWithPngSignature(std::span<const std::uint8_t> data)
{
    return data.size() >= kPngSignature.size() && std::equal(kPngSignature.begin(), kPngSignature.end(), data.begin());
}

/// Decodes a whole PNG file (`data` is only read, never kept) of any colour type, depth and
/// interlacing into a bitmap, top row first:
/// - palette images pf1bit, pf4bit or pf8bit with the PLTE as colour table (as many entries as
///   the PLTE has); 2-bit images become pf4bit keeping their index values;
/// - grey of 1 to 8 bits pf8bit with a 256-entry grey table, samples scaled to 8 bits;
/// - 16-bit grey whole, as unsigned measured values (SampleFormat::UInt16), its tRNS grey as
///   their nodata value rather than a transparent colour;
/// - RGB pf24bit (blue, green, red in memory);
/// - 16-bit RGB and RGBA whole, at 48 and 64 bits a pixel (blue, green, red and straight alpha,
///   16-bit samples in the machine's order); a 16-bit RGB tRNS colour becomes alpha 0 (64 bits);
/// - grey + alpha, RGBA, and palettes whose tRNS gives partial alpha or several transparent
///   entries: pf32bit (blue, green, red, alpha) premultiplied, AlphaPremultiplied() set;
/// - a tRNS naming one fully transparent colour (grey or RGB tRNS, or a palette tRNS with one
///   entry 0 and the others 255) sets the transparency mark to that colour;
/// - other 16-bit samples (grey + alpha) are scaled to 8 bits, rounded; gamma and colour profiles are not applied.
/// Ancillary chunks other than tRNS are skipped unread. Throws EOutOfResources when the picture
/// passes maxImageBytes(), EInvalidGraphic "PNG image is not valid: <libpng's reason>" for
/// anything malformed, including a file too short for the size its header claims.
/// The file's bytes read are reported to `progress` as they go, from the calling thread.
/// Non-interlaced files of 8-bit samples (grey, RGB, RGBA, palettes read as palettes) are
/// inflated at once by libdeflate where their rows are at most 64 MiB and fit under the limit
/// beside the picture, else on up to two of `threads` threads (0: every core), inflating beside
/// unfiltering.
TBitmap decodePng(std::span<const std::uint8_t> data, Progress* progress = nullptr, int threads = 0);

namespace png_detail {
/// How decodePngTuned reads the image data of a plain picture.
enum class PlainReading : std::uint8_t {
    Libpng,   ///< by libpng alone, as every other file: the reference the others are tested against
    AtOnce,   ///< inflated at once where the rows are few enough, else streamed (decodePng)
    Streamed, ///< inflated a block at a time beside the unfiltering
};

/// decodePng, reading plain pictures as `reading` says.
TBitmap decodePngTuned(std::span<const std::uint8_t> data, Progress* progress, int threads, PlainReading reading);
} // namespace png_detail

struct PngWriteOptions {
    /// Threads that compress the image data; 0 means every core. The file never depends on it.
    int threads = 0;
    /// For a bitmap whose rows are still being made: each row is read only once it is final.
    /// Null when every row is final.
    const RowsReady* rows = nullptr;
    /// Told, from the calling thread, how much of the image data is compressed; none when null.
    Progress* progress = nullptr;
};

/// Writes `bitmap` to `sink` as PNG: signature, IHDR, PLTE (2^depth entries, missing ones black)
/// for 1, 2, 4 and 8 bits per pixel, which are written as palette indices at that depth; 16,
/// 24 and 32 bits (and other storages toRgb24 converts) as 8-bit RGB, converted a piece of a
/// row at a time, except 32 bits whose alpha is kept (TBitmap::AlphaKept), written as 8-bit RGBA
/// with premultiplied colours divided by their alpha; unsigned 16-bit measured values as 16-bit
/// grey, every bit kept; 48- and 64-bit colours (16 bits a channel) as 16-bit RGB and RGBA, every
/// bit kept (premultiplied colours divided by their alpha); tRNS only for a transparency mark (RGB: the colour as three 16-bit
/// samples; palette: opaque entries up to the first entry of the mark's colour, which is
/// transparent; nothing when no entry has that colour) or, for 16-bit grey, a nodata value that
/// is a whole number from 0 to 65535 (the grey that GDAL reads as nodata); the rows from the top,
/// each Sub-filtered, in one
/// zlib stream at level 7 (default window and memory level) cut into IDAT chunks of 65535
/// bytes, the last one shorter; IEND.
/// Filtered data of more than 1 MiB is compressed in slices of 1 MiB on `options.threads`
/// threads: each slice is primed with the 32 KiB before it and ends with a sync flush, and the
/// slices form one stream under one zlib header with the Adler-32 of the whole. Data of 1 MiB
/// or less is exactly zlib's serial stream.
/// Throws EInvalidGraphicOperation for an empty bitmap, a storage toRgb24 refuses, or measured
/// values other than unsigned 16-bit ones (before anything is written), and whatever the sink
/// throws.
void writePng(const TBitmap& bitmap, ByteSink& sink, const PngWriteOptions& options = {});
/// The same file collected in memory.
std::vector<std::uint8_t> encodePng(const TBitmap& bitmap, const PngWriteOptions& options = {});

} // namespace veltrask::images
