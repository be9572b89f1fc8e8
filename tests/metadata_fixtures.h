// SPDX-License-Identifier: MIT
// Metadata blocks made in code for the tests: an ICC profile, EXIF blocks of either byte order, an XMP packet, IPTC data sets.
#pragma once

#include "images/bitmap.h"
#include "images/embedded_metadata.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace veltrask::testing {

using Bytes = std::vector<std::uint8_t>;

inline void putBig32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
}

/// A sound ICC profile: its header, a 'desc' tag of type `mluc` (UTF-16) or 'desc' (ASCII)
/// holding `description`, and `padding` bytes of a private tag, so that a large profile can be
/// made (more than 65519 bytes fill several JPEG chunks).
inline Bytes iccProfile(std::string_view description, bool mluc, std::size_t padding = 0)
{
    Bytes desc;
    if (mluc) {
        desc = {'m', 'l', 'u', 'c', 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 12, 'e', 'n', 'U', 'S', 0, 0, 0, 0, 0, 0, 0, 28};
        putBig32(desc, 20, static_cast<std::uint32_t>(2 * description.size()));
        for (const char c : description) {
            desc.push_back(0);
            desc.push_back(static_cast<std::uint8_t>(c));
        }
    } else {
        desc = {'d', 'e', 's', 'c', 0, 0, 0, 0, 0, 0, 0, 0};
        putBig32(desc, 8, static_cast<std::uint32_t>(description.size() + 1));
        desc.insert(desc.end(), description.begin(), description.end());
        desc.push_back(0);
        desc.resize(desc.size() + 4 + 67 + 4 + 4, 0); // the empty Unicode and ScriptCode parts
    }
    desc.resize((desc.size() + 3) / 4 * 4, 0);
    Bytes profile(128 + 4 + 2 * 12, 0);
    putBig32(profile, 8, 0x04300000);          // version 4.3
    std::copy_n("mntrRGB XYZ ", 12, profile.begin() + 12);
    std::copy_n("acsp", 4, profile.begin() + 36);
    putBig32(profile, 128, 2);
    const std::size_t descAt = profile.size();
    profile.insert(profile.end(), desc.begin(), desc.end());
    const std::size_t padAt = profile.size();
    Bytes pad(8 + padding, 0);
    std::copy_n("zzzz", 4, pad.begin());
    for (std::size_t i = 8; i < pad.size(); ++i) {
        pad[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    profile.insert(profile.end(), pad.begin(), pad.end());
    std::copy_n("desc", 4, profile.begin() + 132);
    putBig32(profile, 136, static_cast<std::uint32_t>(descAt));
    putBig32(profile, 140, static_cast<std::uint32_t>(desc.size()));
    std::copy_n("zzzz", 4, profile.begin() + 144);
    putBig32(profile, 148, static_cast<std::uint32_t>(padAt));
    putBig32(profile, 152, static_cast<std::uint32_t>(pad.size()));
    putBig32(profile, 0, static_cast<std::uint32_t>(profile.size()));
    return profile;
}

/// Writes TIFF-structured bytes in one byte order.
class TiffBytesWriter {
public:
    explicit TiffBytesWriter(bool bigEndian) : m_big(bigEndian) {}
    void number(Bytes& out, std::size_t at, std::uint64_t value, int size) const
    {
        for (int i = 0; i < size; ++i) {
            out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * (m_big ? size - 1 - i : i)));
        }
    }

private:
    bool m_big;
};

/// One entry of a hand-made directory: tag, type, count and the values' bytes in the block's order.
struct HandEntry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    Bytes value;
};

/// An EXIF block made entry by entry: its first directory, then its EXIF directory, the
/// values after each. `exifAt` of the first directory's EXIF pointer is filled in.
inline Bytes exifBlock(bool bigEndian, std::vector<HandEntry> image, const std::vector<HandEntry>& exif)
{
    const TiffBytesWriter w(bigEndian);
    const auto directoryBytes = [](const std::vector<HandEntry>& entries) {
        std::size_t size = 2 + 12 * entries.size() + 4;
        for (const HandEntry& entry : entries) {
            if (entry.value.size() > 4) {
                size += (entry.value.size() + 1) / 2 * 2;
            }
        }
        return size;
    };
    image.push_back({34665, 4, 1, Bytes(4, 0)});
    const std::size_t exifAt = 8 + directoryBytes(image);
    w.number(image.back().value, 0, exifAt, 4);
    Bytes out(8, 0);
    out[0] = out[1] = bigEndian ? 'M' : 'I';
    w.number(out, 2, 42, 2);
    w.number(out, 4, 8, 4);
    const auto place = [&](const std::vector<HandEntry>& entries) {
        const std::size_t at = out.size();
        out.resize(at + 2 + 12 * entries.size() + 4, 0);
        w.number(out, at, entries.size(), 2);
        std::size_t values = out.size();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const HandEntry& entry = entries[i];
            const std::size_t e = at + 2 + 12 * i;
            w.number(out, e, entry.tag, 2);
            w.number(out, e + 2, entry.type, 2);
            w.number(out, e + 4, entry.count, 4);
            if (entry.value.size() <= 4) {
                std::copy(entry.value.begin(), entry.value.end(), out.begin() + static_cast<std::ptrdiff_t>(e + 8));
            } else {
                w.number(out, e + 8, values, 4);
                out.insert(out.end(), entry.value.begin(), entry.value.end());
                if (out.size() % 2 != 0) {
                    out.push_back(0);
                }
                values = out.size();
            }
        }
    };
    place(image);
    place(exif);
    return out;
}

/// A SHORT, LONG, RATIONAL or ASCII value's bytes in one byte order.
inline Bytes shortValue(bool big, std::uint16_t value)
{
    Bytes out(4, 0);
    TiffBytesWriter(big).number(out, 0, value, 2);
    return out;
}
inline Bytes longValue(bool big, std::uint32_t value)
{
    Bytes out(4, 0);
    TiffBytesWriter(big).number(out, 0, value, 4);
    return out;
}
inline Bytes rationalValue(bool big, std::uint32_t numerator, std::uint32_t denominator)
{
    Bytes out(8, 0);
    TiffBytesWriter(big).number(out, 0, numerator, 4);
    TiffBytesWriter(big).number(out, 4, denominator, 4);
    return out;
}
inline Bytes asciiValue(std::string_view text)
{
    Bytes out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

/// A camera's EXIF block for a picture of `width` x `height`: Make, Model, Software, Orientation
/// and ImageWidth/ImageLength in the first directory; ExposureTime, DateTimeOriginal,
/// UserComment and PixelXDimension (SHORT) / PixelYDimension (LONG) in the EXIF directory.
inline Bytes cameraExif(bool bigEndian, std::uint16_t orientation, std::uint32_t width, std::uint32_t height)
{
    const bool b = bigEndian;
    return exifBlock(b,
                     {{256, 3, 1, shortValue(b, static_cast<std::uint16_t>(width))},
                      {257, 4, 1, longValue(b, height)},
                      {271, 2, 12, asciiValue("VeltraskCam")},
                      {272, 2, 3, asciiValue("M1")},
                      {274, 3, 1, shortValue(b, orientation)},
                      {305, 2, 9, asciiValue("Veltrask")}},
                     {{33434, 5, 1, rationalValue(b, 1, 250)},
                      {36867, 2, 20, asciiValue("2024:01:02 03:04:05")},
                      {37510, 7, 16, {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'm', 'a', 'p', ' ', 's', 'c', 'a', 'n'}},
                      {40962, 3, 1, shortValue(b, static_cast<std::uint16_t>(width))},
                      {40963, 4, 1, longValue(b, height)}});
}

inline Bytes xmpPacket()
{
    const std::string_view text =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Mapa</dc:title>"
        "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
    return Bytes(text.begin(), text.end());
}

/// IPTC-IIM data sets: the record version, a title and two keywords.
inline Bytes iptcDataSets()
{
    Bytes out;
    const auto dataSet = [&](std::uint8_t number, std::string_view value) {
        out.insert(out.end(), {0x1C, 2, number, static_cast<std::uint8_t>(value.size() >> 8), static_cast<std::uint8_t>(value.size())});
        out.insert(out.end(), value.begin(), value.end());
    };
    dataSet(0, std::string_view("\x00\x04", 2));
    dataSet(5, "Mapa Krakowa");
    dataSet(25, "map");
    dataSet(25, "scan");
    return out;
}

/// Everything at once, for a picture of `width` x `height`.
inline std::shared_ptr<const images::EmbeddedMetadata> fullMetadata(std::uint32_t width, std::uint32_t height,
                                                                    std::uint16_t orientation = 6, bool bigEndian = true)
{
    auto metadata = std::make_shared<images::EmbeddedMetadata>();
    metadata->iccProfile = iccProfile("Veltrask test RGB", true);
    metadata->iccName = "Veltrask RGB";
    metadata->exif = cameraExif(bigEndian, orientation, width, height);
    metadata->xmp = xmpPacket();
    metadata->iptc = iptcDataSets();
    return metadata;
}

/// A 24-bit picture whose every pixel has a colour of its own.
inline images::TBitmap numberedPicture(int width, int height)
{
    images::TBitmap bitmap = images::TBitmap::CreateDib(width, height, 24);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = static_cast<std::uint8_t>(x * 9);
            row[3 * x + 1] = static_cast<std::uint8_t>(y * 13);
            row[3 * x + 2] = static_cast<std::uint8_t>(x * y);
        }
    }
    return bitmap;
}

} // namespace veltrask::testing
