// SPDX-License-Identifier: MIT
// The colour profile, EXIF, XMP and IPTC blocks of a JPEG, PNG or TIFF file, found without decoding its pixels.
#pragma once

#include "images/embedded_metadata.h"
#include "images/file_formats.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace veltrask::images {

/// The blocks a file of `kind` carries (JPEG: APP2 "ICC_PROFILE" chunks joined in their order,
/// APP1 "Exif\0\0" and XMP, APP13 Photoshop's IPTC resource; PNG: iCCP inflated with its name,
/// eXIf, iTXt "XML:com.adobe.xmp", before the image data; TIFF: the first directory's tags 34675, 700 and 33723, and
/// its descriptive tags with its EXIF directory as an EXIF block). Null when it carries none,
/// and for the other kinds. Never throws for a damaged file: the decoder judges the file. A
/// block that is damaged (a profile that is no sound ICC profile, an EXIF block that loops or
/// points outside itself, chunks missing) or larger than kMaxMetadataBlockBytes, stored or
/// inflated, is left out, and `warning` gets a line naming it ("the colour profile is damaged
/// or too large: it is left out"), joined to what it held by "; ".
std::shared_ptr<const EmbeddedMetadata> readEmbeddedMetadata(GraphicKind kind, std::span<const std::uint8_t> file,
                                                             std::string& warning);

} // namespace veltrask::images
