// SPDX-License-Identifier: MIT
// A PNG file's chunks found in place, and the check of what follows the image data, without inflating anything.
#include "images/codecs/png_chunks.h"

#include "images/codecs/byte_reader.h"

#include <zlib.h>

namespace veltrask::images::png_detail {
namespace {

// A type's first letter is its top byte, and a lowercase letter has bit 0x20 set, so a clear bit
// there means an uppercase first letter, which marks a critical chunk.
bool isCritical(std::uint32_t type)
{
    return (type & 0x20000000u) == 0;
}

bool isValidType(std::uint32_t type)
{
    // Each of the four bytes must be an ASCII letter; a digit or any other byte rejects the type.
    for (int shift = 0; shift < 32; shift += 8) {
        const auto letter = static_cast<std::uint8_t>(type >> shift);
        if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) {
            return false;
        }
    }
    return true;
}

std::string typeName(std::uint32_t type)
{
    return {static_cast<char>(type >> 24), static_cast<char>(type >> 16), static_cast<char>(type >> 8),
            static_cast<char>(type)};
}

} // namespace

bool findChunk(std::span<const std::uint8_t> file, std::size_t at, Chunk& chunk, bool& crcRight)
{
    // Twelve bytes are the least a chunk takes: length, type and CRC. Testing `at` first keeps the
    // subtraction from wrapping.
    if (at > file.size() || file.size() - at < 12) {
        return false;
    }
    const std::uint32_t length = loadBigEndian32(file.data() + at);
    // Lengths above 2^31 - 1 are refused. The room check subtracts instead of adding, so `at + 12
    // + length` cannot overflow.
    if (length > 0x7FFFFFFFu || file.size() - at - 12 < length) {
        return false;
    }
    chunk.type = loadBigEndian32(file.data() + at + 4);
    chunk.dataAt = at + 8;
    chunk.length = length;
    chunk.next = at + 12 + length;
    // The CRC covers the type and data (length + 4 bytes), not the length field.
    const uLong crc = crc32_z(crc32_z(0L, Z_NULL, 0), file.data() + at + 4, length + std::size_t{4});
    crcRight = crc == loadBigEndian32(file.data() + chunk.dataAt + length);
    return true;
}

bool readChunk(std::span<const std::uint8_t> file, std::size_t at, Chunk& chunk)
{
    bool crcRight = false;
    return findChunk(file, at, chunk, crcRight) && crcRight;
}

std::string checkChunksAfterRows(std::span<const std::uint8_t> file, std::size_t firstIdat)
{
    Chunk chunk;
    // The loop ends only by returning. Each chunk's `next` lies past `at`, so the scan reaches the
    // file's end and findChunk fails.
    for (std::size_t at = firstIdat;; at = chunk.next) {
        bool crcRight = false;
        if (!findChunk(file, at, chunk, crcRight)) {
            return "unexpected end of file";
        }
        const std::string name = typeName(chunk.type);
        if (!isValidType(chunk.type)) {
            return "invalid chunk type";
        }
        // This is tested before the IEND match, so an IEND with a wrong CRC is reported.
        if (!crcRight && isCritical(chunk.type)) {
            return name + ": CRC error";
        }
        if (chunk.type == chunkType("IEND")) {
            return {};
        }
        if (chunk.type == chunkType("IDAT")) {
            continue; // more image data: skipped, never inflated
        }
        // Ancillary chunks reach no return and are skipped, whatever their CRC.
        if (isCritical(chunk.type)) {
            return name + (chunk.type == chunkType("IHDR") || chunk.type == chunkType("PLTE") ? ": out of place"
                                                                                          : ": unknown critical chunk");
        }
    }
}

} // namespace veltrask::images::png_detail
