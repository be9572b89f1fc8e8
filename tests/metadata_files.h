// SPDX-License-Identifier: MIT
// Picture files carrying metadata, made in code: the blocks put into JPEG and PNG files by hand, as cameras and editors store them.
#pragma once

#include "tests/metadata_fixtures.h"

#include <zlib.h>

#include <algorithm>
#include <string_view>

namespace veltrask::testing {

/// A JPEG file with marker segments put right after its SOI: `marker` (0xE1 for APP1 ...) and data.
inline Bytes withJpegSegments(const Bytes& jpeg, const std::vector<std::pair<int, Bytes>>& segments)
{
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    for (const auto& [marker, data] : segments) {
        const std::size_t length = data.size() + 2;
        out.insert(out.end(), {0xFF, static_cast<std::uint8_t>(marker), static_cast<std::uint8_t>(length >> 8),
                               static_cast<std::uint8_t>(length & 0xFF)});
        out.insert(out.end(), data.begin(), data.end());
    }
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

inline Bytes prefixed(std::string_view identifier, const Bytes& data)
{
    Bytes out(identifier.begin(), identifier.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

/// The segments a camera or editor writes for `metadata`: APP1 EXIF and XMP, the profile in
/// APP2 chunks of at most 65519 bytes, APP13 with the IPTC resource.
inline std::vector<std::pair<int, Bytes>> jpegSegmentsOf(const images::EmbeddedMetadata& metadata)
{
    std::vector<std::pair<int, Bytes>> segments;
    if (!metadata.exif.empty()) {
        segments.emplace_back(0xE1, prefixed(std::string_view("Exif\0\0", 6), metadata.exif));
    }
    if (!metadata.xmp.empty()) {
        segments.emplace_back(0xE1, prefixed(std::string_view("http://ns.adobe.com/xap/1.0/\0", 29), metadata.xmp));
    }
    const std::size_t chunks = (metadata.iccProfile.size() + 65518) / 65519;
    for (std::size_t i = 0; i < chunks; ++i) {
        Bytes data = prefixed(std::string_view("ICC_PROFILE\0", 12), {});
        data.push_back(static_cast<std::uint8_t>(i + 1));
        data.push_back(static_cast<std::uint8_t>(chunks));
        const auto from = metadata.iccProfile.begin() + static_cast<std::ptrdiff_t>(i * 65519);
        const std::size_t left = metadata.iccProfile.size() - i * 65519;
        data.insert(data.end(), from, from + static_cast<std::ptrdiff_t>(std::min<std::size_t>(65519, left)));
        segments.emplace_back(0xE2, std::move(data));
    }
    if (!metadata.iptc.empty()) {
        Bytes resource = {'8', 'B', 'I', 'M', 4, 4, 0, 0, 0, 0, 0, 0};
        putBig32(resource, 8, static_cast<std::uint32_t>(metadata.iptc.size()));
        resource.insert(resource.end(), metadata.iptc.begin(), metadata.iptc.end());
        if (resource.size() % 2 != 0) {
            resource.push_back(0);
        }
        segments.emplace_back(0xED, prefixed(std::string_view("Photoshop 3.0\0", 14), resource));
    }
    return segments;
}

/// One PNG chunk: length, type, data, CRC.
inline Bytes pngChunk(std::string_view type, const Bytes& data, std::uint32_t declaredLength = 0xFFFFFFFF)
{
    Bytes out(4, 0);
    putBig32(out, 0, declaredLength != 0xFFFFFFFF ? declaredLength : static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0, out.data() + 4, static_cast<uInt>(out.size() - 4));
    out.resize(out.size() + 4);
    putBig32(out, out.size() - 4, static_cast<std::uint32_t>(crc));
    return out;
}

inline Bytes deflated(const Bytes& data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
}

/// A PNG file with `chunks` put right after its IHDR.
inline Bytes withPngChunks(const Bytes& png, const std::vector<Bytes>& chunks)
{
    const std::size_t afterHeader = 8 + 8 + 13 + 4;
    Bytes out(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(afterHeader));
    for (const Bytes& chunk : chunks) {
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(afterHeader), png.end());
    return out;
}

/// The chunks an editor writes for `metadata`: iCCP, eXIf, iTXt XMP.
inline std::vector<Bytes> pngChunksOf(const images::EmbeddedMetadata& metadata)
{
    std::vector<Bytes> chunks;
    if (!metadata.iccProfile.empty()) {
        Bytes data = prefixed(std::string_view("Veltrask RGB\0\0", 14), deflated(metadata.iccProfile));
        chunks.push_back(pngChunk("iCCP", data));
    }
    if (!metadata.exif.empty()) {
        chunks.push_back(pngChunk("eXIf", metadata.exif));
    }
    if (!metadata.xmp.empty()) {
        chunks.push_back(pngChunk("iTXt", prefixed(std::string_view("XML:com.adobe.xmp\0\0\0\0\0", 22), metadata.xmp)));
    }
    return chunks;
}

} // namespace veltrask::testing
