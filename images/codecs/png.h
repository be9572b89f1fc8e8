// SPDX-License-Identifier: MIT
// PNG reading with libpng and our own PNG writer on zlib.
#pragma once

#include "images/bitmap.h"
#include "images/byte_sink.h"

#include <cstdint>
#include <span>
#include <vector>

namespace veltrask::images {

/// Decodes a PNG file of any colour type, depth and interlacing into the bitmap the window
/// works on: palette images pf1bit/pf4bit/pf8bit with their table (2-bit images as pf4bit),
/// grey pf8bit with a grey table, RGB pf24bit, any alpha channel pf32bit premultiplied (flag
/// set), 16-bit samples reduced to 8, a single transparent colour (tRNS) as the transparency
/// mark. Throws EInvalidGraphic naming libpng's complaint, EOutOfResources over the limit.
TBitmap decodePng(std::span<const std::uint8_t> data);

/// Writes the chunks IHDR, PLTE (palette images), tRNS (transparency mark), IDAT (65535 data
/// bytes each, the last shorter), IEND; Sub filter, zlib level 7. An empty bitmap throws
/// EInvalidGraphicOperation.
void writePng(const TBitmap& bitmap, ByteSink& sink);
std::vector<std::uint8_t> encodePng(const TBitmap& bitmap);

} // namespace veltrask::images
