// SPDX-License-Identifier: MIT
// TIFF reading with libtiff, from memory.
#pragma once

#include "images/bitmap.h"

#include <cstdint>
#include <span>

namespace veltrask::images {

/// Decodes the first image of a TIFF file (strips or tiles, the common compressions, palette,
/// 16-bit, CMYK) to pf24bit, or pf32bit premultiplied when it has an alpha channel. libtiff's
/// warnings and errors are captured, never printed. Throws EInvalidGraphic "Invalid image"
/// (followed by libtiff's message), EOutOfResources over the limit.
TBitmap decodeTiff(std::span<const std::uint8_t> data);

} // namespace veltrask::images
