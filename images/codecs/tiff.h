// SPDX-License-Identifier: MIT
// TIFF reading with libtiff, from memory, at the picture's own depth where a bitmap has it.
#pragma once

#include "images/bitmap.h"

#include <cstdint>
#include <span>

namespace veltrask::images {

/// Decodes the first image of a whole TIFF file (`data` is only read, never kept), turned so
/// that row 0 is the top row. Pictures a bitmap holds at the file's own depth keep it: bilevel
/// as pf1bit, 4-bit grey or palette as pf4bit, 8-bit grey or palette as pf8bit (grey levels
/// white first when the file says 0 is white, otherwise its colour map), 8-bit RGB as pf24bit,
/// 8-bit RGB with alpha as pf32bit premultiplied. Everything else (YCbCr, CMYK, 2, 16 bits and
/// other depths, separate planes, old JPEG, turned orientations, grey with alpha) goes through
/// libtiff's RGBA interface into pf24bit (blue, green, red), or pf32bit premultiplied
/// (AlphaPremultiplied() set) when the first extra sample is marked as alpha. Strips or tiles,
/// with every compression libtiff has. libtiff's warnings and errors are captured, never
/// printed. Throws EInvalidGraphic "Invalid image: <libtiff's message>" for what libtiff
/// refuses or fails to read (floating-point and odd depths among them), and EOutOfResources
/// when the picture passes maxImageBytes(), before its pixels are allocated.
TBitmap decodeTiff(std::span<const std::uint8_t> data);

} // namespace veltrask::images
