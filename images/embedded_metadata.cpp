// SPDX-License-Identifier: MIT
// What each result type can keep of a picture's metadata.
#include "images/embedded_metadata.h"

#include "images/codecs/exif.h"
#include "platform/core/errors.h"

namespace veltrask::images {
namespace {

// Appends one warning line, putting "; " before it only when the warning already holds text, so
// two lines come out as "a; b" with no separator at either end.
void add(std::string& warning, std::string_view line)
{
    if (!warning.empty()) {
        warning += "; ";
    }
    warning += line;
}

} // namespace

std::string metadataNotKept(const EmbeddedMetadata* metadata, ImageFileType type)
{
    std::string warning;
    // A null pointer means the picture carried nothing to keep, so the warning stays empty.
    if (metadata == nullptr) {
        return warning;
    }
    switch (type) {
    case ImageFileType::Bmp:
        if (!metadata->iccProfile.empty()) {
            add(warning, kBmpDropsProfile);
        }
        // BMP gives at most two lines: one for the profile and one shared by EXIF, XMP and IPTC.
        if (!metadata->exif.empty() || !metadata->xmp.empty() || !metadata->iptc.empty()) {
            add(warning, kBmpDropsMetadata);
        }
        break;
    case ImageFileType::Png:
        if (!metadata->iptc.empty()) {
            add(warning, kPngDropsIptc);
        }
        break;
    case ImageFileType::Jpeg:
        if (metadata->exif.size() > kJpegMaxExifBytes) {
            add(warning, std::string("the EXIF block is ").append(kJpegDropsLarge));
        }
        if (metadata->xmp.size() > kJpegMaxXmpBytes) {
            add(warning, std::string("the XMP packet is ").append(kJpegDropsLarge));
        }
        // A JPEG profile may be split over up to 255 APP2 segments of 65519 bytes each, so only a
        // profile larger than their sum is left out, while the other blocks must each fit one
        // segment.
        if (metadata->iccProfile.size() > 255 * std::size_t{65519}) {
            add(warning, std::string("the colour profile is ").append(kJpegDropsLarge));
        }
        if (metadata->iptc.size() > kJpegMaxIptcBytes) {
            add(warning, std::string("the IPTC block is ").append(kJpegDropsLarge));
        }
        break;
    // TIFF keeps every block, so nothing is reported for it.
    case ImageFileType::Tiff: break;
    }
    return warning;
}

} // namespace veltrask::images
