// SPDX-License-Identifier: MIT
// Windows metafiles (placeable and standard WMF, EMF): their headers are checked and sized.
#pragma once

#include <cstdint>
#include <span>

namespace veltrask::images {

struct MetafileInfo {
    bool enhanced = false;  ///< EMF rather than WMF
    bool placeable = false; ///< WMF with the Aldus placeable header
    std::int32_t width = 0; ///< in pixels at 96 dpi (0 when the file does not say)
    std::int32_t height = 0;
};

/// Checks the header of a WMF or EMF file and reads its size. Nothing is rendered.
/// - Placeable WMF (key 0x9AC6CDD7): the checksum of its first ten words must match, its units
///   per inch must not be 0, and the standard header must follow; the size is the bounding box
///   scaled to 96 dpi, rounded to the nearest pixel.
/// - Standard WMF: file type 1 or 2, a header of 9 words, version 0x100 or 0x300; size 0.
/// - EMF (record type 1 with " EMF" at offset 40): the header record must be whole and the file
///   as long as the header says; the size is the frame (hundredths of a millimetre) at 96 dpi,
///   or the bounds in pixels when the frame is empty.
/// Throws EInvalidGraphic "Metafile is not valid" for anything else.
MetafileInfo readMetafileHeader(std::span<const std::uint8_t> data);

} // namespace veltrask::images
