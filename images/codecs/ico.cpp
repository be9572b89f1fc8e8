// SPDX-License-Identifier: MIT
// Icon and cursor files: the directory, the entry taken, and its rendering as premultiplied pixels.
#include "images/codecs/ico.h"

#include "images/codecs/bmp.h"
#include "images/codecs/byte_reader.h"
#include "images/codecs/png.h"
#include "images/pixel_maths.h"
#include "platform/core/errors.h"
#include "platform/core/stock_texts.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace veltrask::images {
namespace {

constexpr std::size_t kDirectoryBytes = 6;
constexpr std::size_t kEntryBytes = 16;
constexpr std::size_t kPngIhdrEndBytes = 8 + 8 + 13; // signature, chunk length and type, IHDR data

[[noreturn]] void fail()
{
    throw EInvalidGraphic(platform::LoadResString(platform::SInvalidIcon));
}

/// One directory entry, measured by its own image header.
struct Entry {
    std::span<const std::uint8_t> data;
    bool png = false;
    std::uint64_t pixels = 0;
    unsigned bitsPerPixel = 0;
};

/// Size and depth from the entry's own header. The directory's numbers are not used: they are
/// bytes (0 standing for 256), cursors keep their hot spot where icons keep depth, and some
/// writers leave them wrong. Entries whose data is no PNG and no DIB header are skipped.
std::optional<Entry> measure(std::span<const std::uint8_t> data)
{
    const ByteReader reader(data, platform::SInvalidIcon);
    Entry entry;
    entry.data = data;
    if (startsWithPngSignature(data)) {
        if (data.size() < kPngIhdrEndBytes) {
            return std::nullopt;
        }
        entry.png = true;
        const std::uint8_t depth = reader.u8(24);
        const std::uint8_t colourType = reader.u8(25);
        const unsigned channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
        entry.pixels = std::uint64_t{reader.u32BigEndian(16)} * reader.u32BigEndian(20);
        entry.bitsPerPixel = depth * channels;
        return entry;
    }
    // A DIB: one of the information headers of 40 bytes or more, a positive width, and a
    // height that counts the image and its AND mask.
    if (data.size() < 16) {
        return std::nullopt;
    }
    const std::uint32_t headerBytes = reader.u32(0);
    const auto width = static_cast<std::int32_t>(reader.u32(4));
    const auto height = static_cast<std::int32_t>(reader.u32(8));
    const bool knownHeader = headerBytes == 40 || headerBytes == 52 || headerBytes == 56 || headerBytes == 64 ||
                             headerBytes == 108 || headerBytes == 124;
    if (!knownHeader || width <= 0 || height <= 0) {
        return std::nullopt;
    }
    entry.pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height / 2);
    entry.bitsPerPixel = reader.u16(14);
    return entry;
}

/// The entry taken: the one with the most pixels, of those the deepest, of those the first.
Entry chooseEntry(std::span<const std::uint8_t> data)
{
    const ByteReader reader(data, platform::SInvalidIcon);
    if (data.size() < kDirectoryBytes) {
        fail();
    }
    const std::uint16_t reserved = reader.u16(0);
    const std::uint16_t type = reader.u16(2); // 1 icon, 2 cursor
    const std::uint16_t count = reader.u16(4);
    if (reserved != 0 || (type != 1 && type != 2) || count == 0 || data.size() < kDirectoryBytes + count * kEntryBytes) {
        fail();
    }
    std::optional<Entry> best;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = kDirectoryBytes + i * kEntryBytes;
        const std::uint32_t bytes = reader.u32(at + 8);
        const std::uint32_t offset = reader.u32(at + 12);
        if (offset >= data.size()) {
            continue;
        }
        // An entry that claims to run past the file's end gets what there is; its decoder then
        // finds out whether that is enough.
        const std::size_t available = std::min<std::size_t>(bytes, data.size() - offset);
        const std::optional<Entry> entry = measure(data.subspan(offset, available));
        if (entry && (!best || entry->pixels > best->pixels ||
                      (entry->pixels == best->pixels && entry->bitsPerPixel > best->bitsPerPixel))) {
            best = entry;
        }
    }
    if (!best) {
        fail();
    }
    return *best;
}

/// A PNG entry: an image with an alpha channel already is the rendering; anything else is made
/// opaque, except for the pixels of a single transparent colour.
TBitmap renderPng(const TBitmap& image)
{
    if (image.GetPixelFormat() == PixelFormat::pf32bit && image.AlphaPremultiplied()) {
        return image;
    }
    const TBitmap colours = toRgb24(image);
    TBitmap result = TBitmap::CreateDib(image.Width(), image.Height(), 32);
    const ColorRgb transparent = image.TransparentColor();
    for (std::int32_t y = 0; y < image.Height(); ++y) {
        const std::uint8_t* from = colours.ScanLine(y);
        std::uint8_t* to = result.ScanLine(y);
        for (std::int32_t x = 0; x < image.Width(); ++x, from += 3, to += 4) {
            const bool clear =
                image.Transparent() && ColorRgb{from[2], from[1], from[0]} == transparent;
            if (!clear) {
                std::memcpy(to, from, 3);
                to[3] = 255;
            }
        }
    }
    result.SetAlphaPremultiplied(true);
    return result;
}

/// A DIB entry: the colours of its XOR image, and as alpha either the image's own fourth bytes
/// (32-bit entries where any of them is not 0) or the AND mask (1 = transparent).
TBitmap renderDib(std::span<const std::uint8_t> data)
{
    const DibPart part = decodeDib(data, DibHeight::ImageAndMask, platform::SInvalidIcon);
    const TBitmap& image = part.bitmap;
    const std::int32_t width = image.Width();
    const std::int32_t height = image.Height();
    const bool plain32 = image.GetPixelFormat() == PixelFormat::pf32bit;

    bool ownAlpha = false;
    if (plain32) {
        for (std::int32_t y = 0; y < height && !ownAlpha; ++y) {
            const std::uint8_t* pixel = image.ScanLine(y);
            for (std::int32_t x = 0; x < width && !ownAlpha; ++x, pixel += 4) {
                ownAlpha = pixel[3] != 0;
            }
        }
    }

    // The AND mask: 1 bit a pixel, rows bottom first, each padded to 4 bytes. Entries with an
    // alpha channel do not need it, and 32-bit entries are read without it when it is cut off
    // (they are opaque then); for every other depth it must be there whole.
    const std::size_t maskStride = (static_cast<std::size_t>(width) + 31) / 32 * 4;
    const bool maskWhole = part.pixelsEndBytes <= data.size() &&
                           static_cast<std::uint64_t>(maskStride) * static_cast<std::uint64_t>(height) <=
                               data.size() - part.pixelsEndBytes;
    if (!maskWhole && image.BitsPerPixel() != 32) {
        fail();
    }
    const bool useMask = !ownAlpha && maskWhole;

    const TBitmap colours = plain32 ? TBitmap() : toRgb24(image);
    TBitmap result = TBitmap::CreateDib(width, height, 32);
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* from = plain32 ? image.ScanLine(y) : colours.ScanLine(y);
        const std::size_t step = plain32 ? 4 : 3;
        const std::uint8_t* mask =
            useMask ? data.data() + part.pixelsEndBytes + static_cast<std::size_t>(height - 1 - y) * maskStride : nullptr;
        std::uint8_t* to = result.ScanLine(y);
        for (std::int32_t x = 0; x < width; ++x, from += step, to += 4) {
            const auto ux = static_cast<std::size_t>(x);
            std::uint8_t alpha = 255;
            if (ownAlpha) {
                alpha = from[3];
            } else if (mask != nullptr && (mask[ux / 8] >> (7 - ux % 8) & 1) != 0) {
                alpha = 0;
            }
            to[0] = premultiplyColour(from[0], alpha);
            to[1] = premultiplyColour(from[1], alpha);
            to[2] = premultiplyColour(from[2], alpha);
            to[3] = alpha;
        }
    }
    result.SetAlphaPremultiplied(true);
    return result;
}

} // namespace

TBitmap decodeIcon(std::span<const std::uint8_t> data)
{
    const Entry entry = chooseEntry(data);
    return entry.png ? renderPng(decodePng(entry.data)) : renderDib(entry.data);
}

} // namespace veltrask::images
