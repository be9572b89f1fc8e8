// SPDX-License-Identifier: MIT
// TIFF directories laid out by hand, all of them before the data they describe.
#include "images/codecs/tiff_directory.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace veltrask::images::tiff_detail {
namespace {

// TileOffsets and TileByteCounts are handled apart from every other tag: they always come from
// tileArrays, and when too large to sit inside their entry, their values are placed after all
// directories rather than beside their own.
constexpr std::uint16_t kTileOffsetsTag = 324;
constexpr std::uint16_t kTileByteCountsTag = 325;

// Builds a field whose count is the number of values and whose bytes are those values copied in
// the machine's byte order, so the file's byte-order mark must match the native order.
template <typename Value>
TiffField fieldOf(std::uint16_t tag, FieldType type, std::span<const Value> values)
{
    TiffField field{.tag = tag, .type = type, .count = values.size(), .bytes = std::vector<std::uint8_t>(values.size_bytes())};
    // An empty span gives an empty byte vector, and memcpy is skipped because data() may then be
    // null.
    if (!values.empty()) {
        std::memcpy(field.bytes.data(), values.data(), values.size_bytes());
    }
    return field;
}

/// The sizes of one header form: classic TIFF or BigTIFF.
struct Form {
    bool big = false;
    std::uint64_t header() const { return big ? 16 : 8; }
    std::uint64_t inlineBytes() const { return big ? 8 : 4; }
    std::uint64_t entryBytes() const { return big ? 20 : 12; }
    // Bytes of one directory: the entry count (2 or 8), the entries, then the next-directory
    // offset (4 or 8). Classic TIFF with 10 entries takes 2 + 120 + 4 = 126 bytes.
    std::uint64_t directoryBytes(std::size_t entries) const
    {
        return (big ? 8 : 2) + entries * entryBytes() + (big ? 8 : 4);
    }
};

// Rounds up to an even offset so that every directory and value starts on a word boundary: 13
// becomes 14, 14 stays 14.
constexpr std::uint64_t even(std::uint64_t offset)
{
    return offset + (offset & 1);
}

/// A directory's fields in tag order with its two tile arrays, and where each value lies
/// (0 for values inside their entry).
struct PlacedDirectory {
    // Pointers into the caller's directories and into the tile-array vector, so both must outlive
    // this record.
    std::vector<const TiffField*> fields;
    std::vector<std::uint64_t> valueAt;
    std::uint64_t offset = 0;
};

/// Places every directory and value as directoriesFirst describes; returns the size of the whole.
std::uint64_t place(const Form& form, std::string_view ghost, std::span<const TiledDirectory> directories,
                    std::span<const TiffField> arrays, std::vector<PlacedDirectory>& placed)
{
    // The first directory follows the header and the ghost bytes. Classic TIFF with a 5-byte ghost
    // gives 8 + 5 = 13, rounded to 14.
    std::uint64_t position = even(form.header() + ghost.size());
    placed.assign(directories.size(), {});
    for (std::size_t d = 0; d < directories.size(); ++d) {
        PlacedDirectory& directory = placed[d];
        for (const TiffField& field : directories[d].fields) {
            directory.fields.push_back(&field);
        }
        // tileArrays lays out two fields per directory, offsets first, so directory d's arrays are
        // at 2d and 2d + 1.
        directory.fields.push_back(&arrays[2 * d]);
        directory.fields.push_back(&arrays[2 * d + 1]);
        // Entries must be in ascending tag order; the stable sort keeps fields that share a tag in
        // the order given.
        std::stable_sort(directory.fields.begin(), directory.fields.end(),
                         [](const TiffField* a, const TiffField* b) { return a->tag < b->tag; });
        directory.valueAt.assign(directory.fields.size(), 0);
        directory.offset = position;
        // Each directory's out-of-line values are packed directly after its entries, before the
        // next directory begins.
        position += form.directoryBytes(directory.fields.size());
        for (std::size_t f = 0; f < directory.fields.size(); ++f) {
            const TiffField& field = *directory.fields[f];
            // A subdirectory always gets its reserved subDirectoryBytes out of line, however
            // small.
            if (field.subDirectory) {
                directory.valueAt[f] = position;
                position = even(position + field.subDirectoryBytes);
            } else if (field.tag != kTileOffsetsTag && field.tag != kTileByteCountsTag && field.bytes.size() > form.inlineBytes()) {
                directory.valueAt[f] = position;
                position = even(position + field.bytes.size());
            }
        }
    }
    // The tile arrays of every directory follow them all, so that the directories themselves
    // stay together at the front, where a reader's first request finds them.
    for (PlacedDirectory& directory : placed) {
        for (std::size_t f = 0; f < directory.fields.size(); ++f) {
            const TiffField& field = *directory.fields[f];
            if ((field.tag == kTileOffsetsTag || field.tag == kTileByteCountsTag) &&
                field.bytes.size() > form.inlineBytes()) {
                directory.valueAt[f] = position;
                position = even(position + field.bytes.size());
            }
        }
    }
    // The end of the last placed value, which is the size of the whole front block.
    return position;
}

// Writes in native byte order with no bounds check; offset plus the value's size must lie within
// out.
template <typename Number>
void put(std::vector<std::uint8_t>& out, std::uint64_t offset, Number value)
{
    std::memcpy(out.data() + offset, &value, sizeof value);
}

/// The two tile arrays of each directory, from the offsets and byte counts (zeros when none).
std::vector<TiffField> tileArrays(const Form& form, std::span<const TiledDirectory> directories,
                                  std::span<const std::vector<std::uint64_t>> offsets,
                                  std::span<const std::vector<std::uint64_t>> byteCounts)
{
    std::vector<TiffField> arrays;
    for (std::size_t d = 0; d < directories.size(); ++d) {
        for (const std::uint16_t tag : {kTileOffsetsTag, kTileByteCountsTag}) {
            const auto& values = tag == kTileOffsetsTag ? offsets : byteCounts;
            const std::uint64_t count = directories[d].tiles;
            TiffField field{.tag = tag, .type = form.big ? FieldType::Long8 : FieldType::Long, .count = count,
                            .bytes = std::vector<std::uint8_t>(count * (form.big ? 8 : 4), 0)};
            if (d < values.size()) {
                for (std::uint64_t t = 0; t < std::min<std::uint64_t>(count, values[d].size()); ++t) {
                    if (form.big) {
                        put(field.bytes, t * 8, values[d][t]);
                    } else {
                        put(field.bytes, t * 4, static_cast<std::uint32_t>(values[d][t]));
                    }
                }
            }
            arrays.push_back(std::move(field));
        }
    }
    return arrays;
}

} // namespace

TiffField shortField(std::uint16_t tag, std::span<const std::uint16_t> values)
{
    return fieldOf(tag, FieldType::Short, values);
}

TiffField longField(std::uint16_t tag, std::uint32_t value)
{
    return fieldOf(tag, FieldType::Long, std::span<const std::uint32_t>(&value, 1));
}

TiffField doubleField(std::uint16_t tag, std::span<const double> values)
{
    return fieldOf(tag, FieldType::Double, values);
}

TiffField asciiField(std::uint16_t tag, std::string_view text)
{
    // The count includes the terminating NUL that is appended below.
    TiffField field{.tag = tag, .type = FieldType::Ascii, .count = text.size() + 1,
                    .bytes = std::vector<std::uint8_t>(text.begin(), text.end())};
    field.bytes.push_back(0);
    return field;
}

TiffField rationalField(std::uint16_t tag, double value)
{
    // The best approximation by continued fractions whose terms keep both parts within 32 bits.
    constexpr double kLargest = std::numeric_limits<std::uint32_t>::max();
    // Non-finite, non-positive values, or values above 2^32 − 1, are written as 0/1.
    std::uint64_t numerator = 0;
    std::uint64_t denominator = 1;
    if (std::isfinite(value) && value > 0 && value <= kLargest) {
        // Convergents follow h = a·h₁ + h₂, starting from 1/0 and 0/1. Tracing 0.75: the terms 0,
        // 1, 3 give 0/1, 1/1, then 3/4, which equals the value and stops the loop.
        std::uint64_t previousNumerator = 0;
        std::uint64_t previousDenominator = 1;
        numerator = 1;
        denominator = 0;
        double rest = value;
        for (int term = 0; term < 64; ++term) {
            const double whole = std::floor(rest);
            if (whole > kLargest) {
                break;
            }
            const auto a = static_cast<std::uint64_t>(whole);
            const std::uint64_t nextNumerator = a * numerator + previousNumerator;
            const std::uint64_t nextDenominator = a * denominator + previousDenominator;
            // Stops before the first convergent that overflows, keeping the last one that fits in
            // 32 bits.
            if (nextNumerator > std::numeric_limits<std::uint32_t>::max() ||
                nextDenominator > std::numeric_limits<std::uint32_t>::max()) {
                break;
            }
            previousNumerator = numerator;
            previousDenominator = denominator;
            numerator = nextNumerator;
            denominator = nextDenominator;
            const double fraction = rest - whole;
            if (fraction < 1e-12 || static_cast<double>(static_cast<std::uint32_t>(numerator)) / static_cast<double>(static_cast<std::uint32_t>(denominator)) == value) {
                break;
            }
            rest = 1 / fraction;
        }
        // If no term was taken, the state is still 1/0; it is replaced by 0/1.
        if (denominator == 0) {
            numerator = 0;
            denominator = 1;
        }
    }
    const std::uint32_t parts[] = {static_cast<std::uint32_t>(numerator), static_cast<std::uint32_t>(denominator)};
    TiffField field = fieldOf(tag, FieldType::Rational, std::span<const std::uint32_t>(parts));
    // One rational is stored as two Longs, but its count is one value.
    field.count = 1;
    return field;
}

// The tile arrays are sized only by tile count and form, so zero-filled ones give the same layout
// as directoriesFirst will. This lets a caller learn where tile data can begin before knowing the
// tile offsets.
std::uint64_t frontBytes(bool bigTiff, std::string_view ghost, std::span<const TiledDirectory> directories)
{
    const Form form{bigTiff};
    const std::vector<TiffField> arrays = tileArrays(form, directories, {}, {});
    std::vector<PlacedDirectory> placed;
    return place(form, ghost, directories, arrays, placed);
}

std::vector<std::uint8_t> directoriesFirst(bool bigTiff, std::string_view ghost,
                                           std::span<const TiledDirectory> directories,
                                           std::span<const std::vector<std::uint64_t>> tileOffsets,
                                           std::span<const std::vector<std::uint64_t>> tileByteCounts)
{
    const Form form{bigTiff};
    const std::vector<TiffField> arrays = tileArrays(form, directories, tileOffsets, tileByteCounts);
    std::vector<PlacedDirectory> placed;
    // The buffer starts zeroed, so inline values shorter than their slot, and gaps left for even
    // alignment, read as zero.
    std::vector<std::uint8_t> out(place(form, ghost, directories, arrays, placed), 0);

    const bool little = std::endian::native == std::endian::little;
    // The byte-order mark names the native order, matching every value put writes.
    out[0] = out[1] = little ? 'I' : 'M';
    const std::uint64_t first = placed.empty() ? 0 : placed.front().offset;
    if (form.big) {
        // BigTIFF header: version 43, offset size 8, a zero word, then the 8-byte offset of the
        // first directory at byte 8.
        put(out, 2, std::uint16_t{43});
        put(out, 4, std::uint16_t{8});
        put(out, 6, std::uint16_t{0});
        put(out, 8, first);
    } else {
        // Classic header: version 42, then a 4-byte first-directory offset. With no directories,
        // this offset is 0.
        put(out, 2, std::uint16_t{42});
        put(out, 4, static_cast<std::uint32_t>(first));
    }
    // The ghost bytes sit between the header and the first directory, where place reserved room
    // for them.
    std::copy(ghost.begin(), ghost.end(), out.begin() + static_cast<std::ptrdiff_t>(form.header()));

    for (std::size_t d = 0; d < placed.size(); ++d) {
        const PlacedDirectory& directory = placed[d];
        std::uint64_t at = directory.offset;
        if (form.big) {
            put(out, at, static_cast<std::uint64_t>(directory.fields.size()));
            at += 8;
        } else {
            put(out, at, static_cast<std::uint16_t>(directory.fields.size()));
            at += 2;
        }
        for (std::size_t f = 0; f < directory.fields.size(); ++f) {
            const TiffField& field = *directory.fields[f];
            put(out, at, field.tag);
            put(out, at + 2, static_cast<std::uint16_t>(field.type));
            // Entry layout: tag (2 bytes), type (2), count (4 or 8), then the value or offset slot
            // at byte 8 or 12.
            const std::uint64_t valueField = at + (form.big ? 12 : 8);
            if (form.big) {
                put(out, at + 4, field.count);
            } else {
                put(out, at + 4, static_cast<std::uint32_t>(field.count));
            }
            if (field.subDirectory) {
                if (form.big) {
                    put(out, valueField, directory.valueAt[f]);
                } else {
                    put(out, valueField, static_cast<std::uint32_t>(directory.valueAt[f]));
                }
                // The callback receives its absolute offset so it can write offsets of its own.
                // Its bytes must fit within the subDirectoryBytes that place reserved.
                const std::vector<std::uint8_t> below = field.subDirectory(directory.valueAt[f]);
                std::copy(below.begin(), below.end(), out.begin() + static_cast<std::ptrdiff_t>(directory.valueAt[f]));
            } else if (directory.valueAt[f] == 0) {
                std::copy(field.bytes.begin(), field.bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(valueField));
            } else {
                if (form.big) {
                    put(out, valueField, directory.valueAt[f]);
                } else {
                    put(out, valueField, static_cast<std::uint32_t>(directory.valueAt[f]));
                }
                std::copy(field.bytes.begin(), field.bytes.end(),
                          out.begin() + static_cast<std::ptrdiff_t>(directory.valueAt[f]));
            }
            at += form.entryBytes();
        }
        // Each directory points to the next one placed; the last gets 0, which ends the chain.
        const std::uint64_t next = d + 1 < placed.size() ? placed[d + 1].offset : 0;
        if (form.big) {
            put(out, at, next);
        } else {
            put(out, at, static_cast<std::uint32_t>(next));
        }
    }
    return out;
}

} // namespace veltrask::images::tiff_detail
