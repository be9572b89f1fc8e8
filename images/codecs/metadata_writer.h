// SPDX-License-Identifier: MIT
// A result's colour profile, EXIF, XMP and IPTC blocks in the form each writer stores them.
#pragma once

#include "images/bitmap.h"
#include "images/codecs/exif.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace veltrask::images {

/// One marker segment of a JPEG file or one chunk of a PNG file: its marker (JPEG_APP0 + n) or
/// four-letter type, and its data.
struct MetadataSegment {
    int marker = 0;
    char type[5] = {};
    std::vector<std::uint8_t> data;
};

/// The EXIF block `bitmap` carries, rewritten for its size (exifForResult); nothing when it
/// carries none or the block cannot be rewritten.
std::optional<std::vector<std::uint8_t>> resultExif(const TBitmap& bitmap);

/// The marker segments a JPEG result carries, in order: APP1 "Exif\0\0", APP1 XMP, APP2
/// "ICC_PROFILE" chunks of at most 65519 bytes of the profile each with their sequence number
/// and count, APP13 "Photoshop 3.0" with the IPTC resource. A block too large for its segment
/// is left out (metadataNotKept names it). Empty for a bitmap without metadata.
std::vector<MetadataSegment> jpegMetadataSegments(const TBitmap& bitmap);

/// The chunks a PNG result carries after its IHDR: iCCP (the profile's name, or "ICC Profile",
/// and the profile deflated), eXIf, iTXt "XML:com.adobe.xmp" uncompressed. Empty for a bitmap
/// without metadata.
std::vector<MetadataSegment> pngMetadataChunks(const TBitmap& bitmap);

/// What a TIFF result carries: the profile (tag 34675), XMP (700), IPTC (33723), and the EXIF
/// block's fields for the result's own directory and its EXIF directory.
struct TiffMetadata {
    std::vector<std::uint8_t> iccProfile;
    std::vector<std::uint8_t> xmp;
    std::vector<std::uint8_t> iptc;
    ExifTiffFields exif;
};
/// Nothing for a bitmap without metadata.
std::optional<TiffMetadata> tiffMetadata(const TBitmap& bitmap);

} // namespace veltrask::images
