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

/// Checks the header of a WMF or EMF file and reads its size. Nothing is rendered. Throws
/// EInvalidGraphic "Metafile is not valid".
MetafileInfo readMetafileHeader(std::span<const std::uint8_t> data);

} // namespace veltrask::images
