// SPDX-License-Identifier: MIT
// TIFF reading with libtiff, from memory.
#pragma once

#include "images/bitmap.h"

#include <cstdint>
#include <span>

namespace veltrask::images {

/// Decodes the first image of a whole TIFF file (`data` is only read, never kept) through
/// libtiff's RGBA interface: strips or tiles, the compressions libtiff has (LZW, Deflate,
/// PackBits, JPEG and old JPEG, CCITT, ...), grey, palette, RGB, YCbCr and 8-bit CMYK at 1 to 16
/// bits a sample, any orientation, turned so that row 0 is the top row. The result is pf24bit
/// (blue, green, red), or pf32bit premultiplied (AlphaPremultiplied() set) when the first extra
/// sample is marked as associated or unassociated alpha. libtiff's warnings and errors are
/// captured, never printed. Throws EInvalidGraphic "Invalid image: <libtiff's message>" for
/// what libtiff refuses or fails to read (floating-point and odd depths among them), and
/// EOutOfResources when the picture passes maxImageBytes().
TBitmap decodeTiff(std::span<const std::uint8_t> data);

} // namespace veltrask::images
