// SPDX-License-Identifier: MIT
// Windows icons: BMP-style entries with their AND mask, and PNG-compressed entries.
#pragma once

#include "images/bitmap.h"

#include <cstdint>
#include <span>

namespace veltrask::images {

/// Decodes one entry of an icon (type 1) or cursor (type 2) file into a pf32bit bitmap of the
/// entry's size, row 0 at the top, colours premultiplied by alpha (AlphaPremultiplied() set).
/// The entry taken is the one with the most pixels, of those the deepest, of those the first
/// in the directory, each measured by its own image header rather than the directory's bytes;
/// entries that point past the file or hold neither a PNG nor a DIB are passed over.
/// DIB entries (1 to 32 bits): alpha comes from a 32-bit entry's fourth bytes when any of them
/// is not 0, otherwise from the AND mask (1 = transparent); a 32-bit entry may lack its mask.
/// PNG entries are decoded by decodePng: with an alpha channel they are taken as decoded,
/// otherwise they are opaque except for the PNG's single transparent colour.
/// Throws EInvalidGraphic "Icon image is not valid" for a malformed directory or DIB entry,
/// decodePng's errors for a malformed PNG entry, EOutOfResources over the limit.
TBitmap decodeIcon(std::span<const std::uint8_t> data);

} // namespace veltrask::images
