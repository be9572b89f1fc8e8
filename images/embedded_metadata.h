// SPDX-License-Identifier: MIT
// EmbeddedMetadata: the colour profile, EXIF, XMP and IPTC blocks a picture file carried, kept for its results.
#pragma once

#include "images/file_formats.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltrask::images {

/// The most bytes one block (a profile, an EXIF block, an XMP packet, an IPTC block) may take,
/// as stored or once inflated: a block that claims more is left out with a warning, so that a
/// file cannot make the reader take memory its picture does not need.
inline constexpr std::size_t kMaxMetadataBlockBytes = std::size_t{16} << 20;

/// The blocks a picture file carried beside its pixels, byte for byte as the file held them;
/// an empty block is one the file did not carry.
struct EmbeddedMetadata {
    /// The ICC colour profile (PNG iCCP inflated, JPEG APP2 chunks joined, TIFF tag 34675).
    std::vector<std::uint8_t> iccProfile;
    /// The name a PNG's iCCP gave the profile; empty for the other formats.
    std::string iccName;
    /// The EXIF block as a TIFF structure, from its byte-order mark on (a JPEG's APP1 without
    /// "Exif\0\0", a PNG's eXIf, or built from a TIFF's own directory and EXIF directory).
    std::vector<std::uint8_t> exif;
    /// The XMP packet (JPEG APP1, PNG iTXt "XML:com.adobe.xmp", TIFF tag 700).
    std::vector<std::uint8_t> xmp;
    /// The IPTC-IIM data sets (JPEG's Photoshop resource 0x0404, TIFF tag 33723).
    std::vector<std::uint8_t> iptc;

    bool empty() const { return iccProfile.empty() && exif.empty() && xmp.empty() && iptc.empty(); }
};

/// What a result of `type` cannot keep of `metadata` (null: nothing to keep), as one warning
/// line per block, joined by "; " (empty when everything is kept): BMP keeps no profile and no
/// metadata, PNG no IPTC, and JPEG no EXIF block, XMP packet or IPTC block too large for one
/// marker segment. The writers leave out exactly what this names.
std::string metadataNotKept(const EmbeddedMetadata* metadata, ImageFileType type);

/// The warning texts metadataNotKept and the readers give, for the window to word in Polish.
inline constexpr std::string_view kBmpDropsProfile = "BMP cannot hold the colour profile: it is not kept";
inline constexpr std::string_view kBmpDropsMetadata = "BMP cannot hold EXIF, XMP or IPTC metadata: they are not kept";
inline constexpr std::string_view kPngDropsIptc = "PNG cannot hold the IPTC block: it is not kept";
inline constexpr std::string_view kJpegDropsLarge = "too large for a JPEG marker segment: it is not kept";
inline constexpr std::string_view kMetadataLeftOut = "is damaged or too large: it is left out";

/// The largest blocks one JPEG marker segment can hold after its identifier.
inline constexpr std::size_t kJpegMaxExifBytes = 65533 - 6;
inline constexpr std::size_t kJpegMaxXmpBytes = 65533 - 29;
inline constexpr std::size_t kJpegMaxIptcBytes = 65533 - 14 - 12;

} // namespace veltrask::images
