// SPDX-License-Identifier: MIT
// BMP reading (every header version, RLE, bit fields) and writing in the bitmap's own format.
#pragma once

#include "images/bitmap.h"
#include "images/byte_sink.h"

#include <cstdint>
#include <span>
#include <vector>

namespace veltrask::images {

/// Decodes a BMP file (14-byte file header first). The bitmap keeps the file's storage: its
/// bits per pixel, masks and colour table; RLE pictures come out as plain 4- or 8-bit rows.
/// A 12-byte core header sets CoreHeader(). Throws EInvalidGraphic "Bitmap image is not valid"
/// for anything malformed, EOutOfResources for a size over the limit.
TBitmap decodeBmp(std::span<const std::uint8_t> data);

/// Writes `bitmap` as a BMP file in its own pixel format: file header, 40-byte information
/// header (or the 12-byte core header for a picture read with one), masks for bit-field
/// storage, the colour table at 1, 4 and 8 bits, then the rows bottom first. An empty bitmap
/// writes nothing. Rows are streamed, so no second copy of the pixels is made.
void writeBmp(const TBitmap& bitmap, ByteSink& sink);
std::vector<std::uint8_t> encodeBmp(const TBitmap& bitmap);

} // namespace veltrask::images
