// SPDX-License-Identifier: MIT
// A PNG file's chunks found in place, and the check of what follows the image data, without inflating anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace veltrask::images::png_detail {

/// One chunk of the file: its type and data, found whole within the file.
struct Chunk {
    std::uint32_t type = 0;
    std::size_t dataAt = 0;
    std::size_t length = 0;
    std::size_t next = 0; ///< where the following chunk starts
};

constexpr std::uint32_t chunkType(const char (&name)[5])
{
    return (std::uint32_t{static_cast<std::uint8_t>(name[0])} << 24) | (std::uint32_t{static_cast<std::uint8_t>(name[1])} << 16) |
           (std::uint32_t{static_cast<std::uint8_t>(name[2])} << 8) | std::uint32_t{static_cast<std::uint8_t>(name[3])};
}

/// Reads the chunk whose length field is at `at`; false when it does not fit in the file.
/// `crcRight` tells whether its CRC matches its type and data.
bool findChunk(std::span<const std::uint8_t> file, std::size_t at, Chunk& chunk, bool& crcRight);

/// Reads the chunk at `at` and checks its CRC; false when it does not fit in the file or its
/// CRC is wrong.
bool readChunk(std::span<const std::uint8_t> file, std::size_t at, Chunk& chunk);

/// Once every row has been read, checks the rest of the file from the first IDAT chunk, whose
/// length field is at `firstIdat`, the way libpng would read it to its end, but without
/// inflating any of it: image data beyond the rows is skipped, however much it would inflate
/// to. The IDAT chunks must be whole with right CRCs, then chunks up to IEND: an ancillary one
/// may have a wrong CRC (it is ignored), IDAT may come again, any other critical chunk is out
/// of place. Returns an empty text for a whole file, else what is wrong, in libpng's words
/// where it has them.
std::string checkChunksAfterRows(std::span<const std::uint8_t> file, std::size_t firstIdat);

} // namespace veltrask::images::png_detail
