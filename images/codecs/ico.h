// SPDX-License-Identifier: MIT
// Windows icons: BMP-style entries with their AND mask, and PNG-compressed entries.
#pragma once

#include "images/bitmap.h"

#include <cstdint>
#include <span>

namespace veltrask::images {

/// Decodes one entry of an icon (or cursor) file into a pf32bit bitmap, premultiplied, with the
/// AND mask applied as alpha. Throws EInvalidGraphic "Icon image is not valid".
TBitmap decodeIcon(std::span<const std::uint8_t> data);

} // namespace veltrask::images
