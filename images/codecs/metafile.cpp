// SPDX-License-Identifier: MIT
// Windows metafile headers: placeable and standard WMF, and EMF, checked and sized, never drawn.
#include "images/codecs/metafile.h"

#include "images/codecs/byte_reader.h"
#include "platform/core/errors.h"
#include "platform/core/stock_texts.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace veltrask::images {
namespace {

constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr std::size_t kPlaceableHeaderBytes = 22;
constexpr std::size_t kStandardHeaderBytes = 18;
constexpr std::uint32_t kEmrHeader = 1;
constexpr std::uint32_t kEmfSignature = 0x464D4520; // " EMF" as a little-endian number
constexpr std::size_t kEmfHeaderMinimumBytes = 88;  // up to and including szlMillimeters
constexpr std::int64_t kPixelsPerInch = 96;
constexpr std::int64_t kHundredthsOfMillimetrePerInch = 2540;

[[noreturn]] void fail()
{
    throw EInvalidGraphic(platform::LoadResString(platform::SInvalidMetafile));
}

/// `value * numerator / denominator` rounded to the nearest integer, halves away from zero, in
/// 64 bits so that no 32-bit extent can overflow; the result is clamped to the 32-bit range.
std::int32_t scaled(std::int64_t value, std::int64_t numerator, std::int64_t denominator)
{
    const std::int64_t product = value * numerator;
    const std::int64_t magnitude = (std::llabs(product) + denominator / 2) / denominator;
    const std::int64_t result = product < 0 ? -magnitude : magnitude;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(result, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

/// The 18-byte header every WMF starts with (after the placeable header, if any): file type 1
/// (memory) or 2 (disk), a header size of 9 words, and version 0x100 or 0x300.
void checkStandardHeader(const ByteReader& bytes, std::size_t at)
{
    bytes.require(at, kStandardHeaderBytes);
    const std::uint16_t type = bytes.u16(at);
    const std::uint16_t headerWords = bytes.u16(at + 2);
    const std::uint16_t version = bytes.u16(at + 4);
    if ((type != 1 && type != 2) || headerWords != kStandardHeaderBytes / 2 || (version != 0x100 && version != 0x300)) {
        fail();
    }
}

MetafileInfo readPlaceable(const ByteReader& bytes)
{
    bytes.require(0, kPlaceableHeaderBytes);
    // The checksum is the exclusive or of the ten 16-bit words before it.
    std::uint16_t checksum = 0;
    for (std::size_t word = 0; word < 10; ++word) {
        checksum = static_cast<std::uint16_t>(checksum ^ bytes.u16(2 * word));
    }
    const std::uint16_t unitsPerInch = bytes.u16(14);
    if (checksum != bytes.u16(20) || unitsPerInch == 0) {
        fail();
    }
    checkStandardHeader(bytes, kPlaceableHeaderBytes);
    // The bounding box is in metafile units, `unitsPerInch` of them to the inch.
    const std::int64_t width = std::abs(std::int64_t{bytes.i16(10)} - bytes.i16(6));
    const std::int64_t height = std::abs(std::int64_t{bytes.i16(12)} - bytes.i16(8));
    MetafileInfo info;
    info.placeable = true;
    info.width = scaled(width, kPixelsPerInch, unitsPerInch);
    info.height = scaled(height, kPixelsPerInch, unitsPerInch);
    return info;
}

MetafileInfo readEnhanced(const ByteReader& bytes)
{
    bytes.require(0, kEmfHeaderMinimumBytes);
    const std::uint32_t headerBytes = bytes.u32(4);
    const std::uint32_t fileBytes = bytes.u32(48);
    // The header record must be whole and the file at least as long as the header says it is.
    if (headerBytes < kEmfHeaderMinimumBytes || headerBytes % 4 != 0 || headerBytes > bytes.size() ||
        fileBytes < headerBytes || fileBytes > bytes.size()) {
        fail();
    }
    MetafileInfo info;
    info.enhanced = true;
    // The frame is the picture's extent in hundredths of a millimetre; the bounds, in device
    // pixels with both edges inclusive, stand in when a writer left the frame empty.
    const std::int64_t frameWidth = std::int64_t{bytes.i32(32)} - bytes.i32(24);
    const std::int64_t frameHeight = std::int64_t{bytes.i32(36)} - bytes.i32(28);
    if (frameWidth > 0 && frameHeight > 0) {
        info.width = scaled(frameWidth, kPixelsPerInch, kHundredthsOfMillimetrePerInch);
        info.height = scaled(frameHeight, kPixelsPerInch, kHundredthsOfMillimetrePerInch);
    } else {
        const std::int64_t boundsWidth = std::int64_t{bytes.i32(16)} - bytes.i32(8) + 1;
        const std::int64_t boundsHeight = std::int64_t{bytes.i32(20)} - bytes.i32(12) + 1;
        info.width = scaled(std::max<std::int64_t>(boundsWidth, 0), 1, 1);
        info.height = scaled(std::max<std::int64_t>(boundsHeight, 0), 1, 1);
    }
    return info;
}

} // namespace

MetafileInfo readMetafileHeader(std::span<const std::uint8_t> data)
{
    const ByteReader bytes(data, platform::SInvalidMetafile);
    bytes.require(0, 4);
    if (bytes.u32(0) == kPlaceableKey) {
        return readPlaceable(bytes);
    }
    if (bytes.u32(0) == kEmrHeader) {
        bytes.require(0, 44);
        if (bytes.u32(40) == kEmfSignature) {
            return readEnhanced(bytes);
        }
    }
    // A standard WMF says nothing about its size in its header.
    checkStandardHeader(bytes, 0);
    return {};
}

} // namespace veltrask::images
