// SPDX-License-Identifier: MIT
// A result's metadata blocks laid out for the JPEG, PNG and TIFF writers.
#include "images/codecs/metadata_writer.h"

#include "images/codecs/byte_reader.h"
#include "images/embedded_metadata.h"
#include "platform/core/errors.h"

#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace veltrask::images {
namespace {

// The largest ICC payload an APP2 segment can hold: 65535 minus 2 length bytes, 12 identifier
// bytes and 2 sequence bytes leaves 65519.
constexpr std::size_t kIccChunkBytes = 65519;

// The data is the identifier followed by the payload. The segment length is not part of it.
MetadataSegment segment(int marker, std::string_view identifier, std::span<const std::uint8_t> data)
{
    MetadataSegment made;
    made.marker = marker;
    made.data.assign(identifier.begin(), identifier.end());
    made.data.insert(made.data.end(), data.begin(), data.end());
    return made;
}

MetadataSegment chunk(const char (&type)[5], std::vector<std::uint8_t> data)
{
    MetadataSegment made;
    // Copies the four letters and their terminating NUL, so type must hold 5 bytes.
    std::memcpy(made.type, type, 5);
    made.data = std::move(data);
    return made;
}

/// A name PNG accepts for a profile: 1 to 79 printable Latin-1 bytes, no leading, trailing or
/// double spaces.
bool isPngKeyword(const std::string& name)
{
    if (name.empty() || name.size() > 79 || name.front() == ' ' || name.back() == ' ' || name.find("  ") != std::string::npos) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // Allowed bytes are 32 to 126 and 161 to 255, which leaves out control bytes, 127 to 159,
        // and 160.
        return (byte >= 32 && byte <= 126) || byte >= 161;
    });
}

} // namespace

// The EXIF block is rewritten for the bitmap's size. A block exifForResult rejects gives nullopt,
// and the writers then leave EXIF out without an error.
std::optional<std::vector<std::uint8_t>> resultExif(const TBitmap& bitmap)
{
    const auto& metadata = bitmap.Metadata();
    if (!metadata || metadata->exif.empty()) {
        return std::nullopt;
    }
    try {
        return exifForResult(metadata->exif, static_cast<std::uint32_t>(bitmap.Width()),
                             static_cast<std::uint32_t>(bitmap.Height()));
    } catch (const EInvalidGraphic&) {
        return std::nullopt;
    }
}

std::vector<MetadataSegment> jpegMetadataSegments(const TBitmap& bitmap)
{
    std::vector<MetadataSegment> segments;
    const auto& metadata = bitmap.Metadata();
    if (!metadata) {
        return segments;
    }
    if (const auto exif = resultExif(bitmap); exif && exif->size() <= kJpegMaxExifBytes) {
        segments.push_back(segment(JPEG_APP0 + 1, std::string_view("Exif\0\0", 6), *exif));
    }
    if (!metadata->xmp.empty() && metadata->xmp.size() <= kJpegMaxXmpBytes) {
        segments.push_back(segment(JPEG_APP0 + 1, std::string_view("http://ns.adobe.com/xap/1.0/\0", 29), metadata->xmp));
    }
    const std::vector<std::uint8_t>& profile = metadata->iccProfile;
    // This is ceiling division: a 140000-byte profile gives 3 chunks of 65519, 65519 and 8962
    // bytes. An empty profile gives none. More than 255 chunks would not fit the one-byte count,
    // so the whole profile is left out.
    const std::size_t chunks = (profile.size() + kIccChunkBytes - 1) / kIccChunkBytes;
    if (chunks <= 255) {
        for (std::size_t i = 0; i < chunks; ++i) {
            const std::size_t from = i * kIccChunkBytes;
            const std::span<const std::uint8_t> part(profile.data() + from, std::min(kIccChunkBytes, profile.size() - from));
            MetadataSegment made = segment(JPEG_APP0 + 2, std::string_view("ICC_PROFILE\0", 12), {});
            // Sequence numbers are 1-based and followed by the count, which is the layout readJpeg
            // checks.
            made.data.push_back(static_cast<std::uint8_t>(i + 1));
            made.data.push_back(static_cast<std::uint8_t>(chunks));
            made.data.insert(made.data.end(), part.begin(), part.end());
            segments.push_back(std::move(made));
        }
    }
    if (!metadata->iptc.empty() && metadata->iptc.size() <= kJpegMaxIptcBytes) {
        // One Photoshop resource, 0x0404, with an empty name, its data padded to an even length.
        std::vector<std::uint8_t> resource = {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0, 0, 0, 0, 0};
        storeBigEndian32(resource.data() + 8, static_cast<std::uint32_t>(metadata->iptc.size()));
        resource.insert(resource.end(), metadata->iptc.begin(), metadata->iptc.end());
        // The size field keeps the unpadded length, and the pad byte is skipped by readers such as
        // iptcOfPhotoshop.
        if (resource.size() % 2 != 0) {
            resource.push_back(0);
        }
        segments.push_back(segment(JPEG_APP0 + 13, std::string_view("Photoshop 3.0\0", 14), resource));
    }
    return segments;
}

std::vector<MetadataSegment> pngMetadataChunks(const TBitmap& bitmap)
{
    std::vector<MetadataSegment> chunks;
    const auto& metadata = bitmap.Metadata();
    if (!metadata) {
        return chunks;
    }
    if (!metadata->iccProfile.empty()) {
        // Any name PNG would not accept is replaced with a fixed one.
        const std::string name = isPngKeyword(metadata->iccName) ? metadata->iccName : "ICC Profile";
        std::vector<std::uint8_t> data(name.begin(), name.end());
        data.push_back(0);
        data.push_back(0); // compression method: deflate
        // The buffer is grown by zlib's worst-case bound, then cut back to the size compress2
        // reports.
        uLongf packed = compressBound(static_cast<uLong>(metadata->iccProfile.size()));
        const std::size_t start = data.size();
        data.resize(start + packed);
        if (compress2(data.data() + start, &packed, metadata->iccProfile.data(),
                      static_cast<uLong>(metadata->iccProfile.size()), Z_BEST_COMPRESSION) != Z_OK) {
            throw EOutOfResources("zlib could not compress the colour profile");
        }
        data.resize(start + packed);
        chunks.push_back(chunk("iCCP", std::move(data)));
    }
    if (const auto exif = resultExif(bitmap)) {
        chunks.push_back(chunk("eXIf", *exif));
    }
    if (!metadata->xmp.empty()) {
        // Built as 17 keyword bytes, a NUL, compression flag 0, method 0, an empty language tag's
        // NUL and an empty translated keyword's NUL, which makes 22 bytes.
        constexpr std::string_view head("XML:com.adobe.xmp\0\0\0\0\0", 22);
        std::vector<std::uint8_t> data(head.begin(), head.end());
        data.insert(data.end(), metadata->xmp.begin(), metadata->xmp.end());
        chunks.push_back(chunk("iTXt", std::move(data)));
    }
    return chunks;
}

std::optional<TiffMetadata> tiffMetadata(const TBitmap& bitmap)
{
    const auto& metadata = bitmap.Metadata();
    if (!metadata) {
        return std::nullopt;
    }
    // Profile, XMP and IPTC are passed on as stored. EXIF fields are filled only when resultExif
    // gives a block.
    TiffMetadata tiff{metadata->iccProfile, metadata->xmp, metadata->iptc, {}};
    if (const auto exif = resultExif(bitmap)) {
        tiff.exif = exifTiffFields(*exif);
    }
    return tiff;
}

} // namespace veltrask::images
