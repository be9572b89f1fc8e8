// SPDX-License-Identifier: MIT
// TIFF directories laid out by hand, all of them before the data they describe.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltrask::images::tiff_detail {

/// The field types the writers here use, by their numbers in the file.
enum class FieldType : std::uint16_t {
    Ascii = 2,
    Short = 3,
    Long = 4,
    Rational = 5,
    Double = 12,
    Long8 = 16,
};

/// One field of a directory: its tag, type, count and values in the machine's byte order.
struct TiffField {
    std::uint16_t tag = 0;
    FieldType type = FieldType::Short;
    std::uint64_t count = 0;
    std::vector<std::uint8_t> bytes;
    /// For a pointer to a directory of its own (an EXIF directory): its bytes once placed at the
    /// offset given, `subDirectoryBytes` of them whatever the offset. The field's one value is
    /// that offset; its `bytes` are not written.
    std::function<std::vector<std::uint8_t>(std::uint64_t at)> subDirectory = nullptr;
    std::uint64_t subDirectoryBytes = 0;
};

TiffField shortField(std::uint16_t tag, std::span<const std::uint16_t> values);
TiffField longField(std::uint16_t tag, std::uint32_t value);
TiffField doubleField(std::uint16_t tag, std::span<const double> values);
/// The text and its terminating NUL.
TiffField asciiField(std::uint16_t tag, std::string_view text);
/// The closest fraction of two 32-bit numbers to `value` (0 for a negative or unusable one).
TiffField rationalField(std::uint16_t tag, double value);

/// One image of a file whose directories come first: its fields (any order; written sorted by
/// tag) and how many tiles it has. The tile offsets and byte counts are added by the layout.
struct TiledDirectory {
    std::vector<TiffField> fields;
    std::uint64_t tiles = 0;
};

/// The beginning of a TIFF file in the machine's byte order, everything before the first tile:
/// the header; `ghost` right after it (text that readers may look for there, such as GDAL's
/// structural metadata); the directories in the order given, chained, each followed by the
/// values that do not fit in its entries; and then the tile offsets and byte counts of every
/// directory in the same order (LONG in classic TIFF, LONG8 in BigTIFF). Everything starts on
/// an even offset. Its size depends only on the directories and tile counts, never on the
/// offsets, so a writer can ask for frontBytes first and place its tiles after it.
std::vector<std::uint8_t> directoriesFirst(bool bigTiff, std::string_view ghost,
                                           std::span<const TiledDirectory> directories,
                                           std::span<const std::vector<std::uint64_t>> tileOffsets,
                                           std::span<const std::vector<std::uint64_t>> tileByteCounts);

/// The size of directoriesFirst's bytes for these directories.
std::uint64_t frontBytes(bool bigTiff, std::string_view ghost, std::span<const TiledDirectory> directories);

} // namespace veltrask::images::tiff_detail
