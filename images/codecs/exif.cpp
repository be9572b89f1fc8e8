// SPDX-License-Identifier: MIT
// EXIF blocks and TIFF directories read with every offset and count checked against the bytes that hold them.
#include "images/codecs/exif.h"

#include "platform/core/errors.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <set>

namespace veltrask::images {
namespace {

// Tags whose value is the offset of another directory, and the field types that hold such an
// offset: 13 is a 32-bit directory offset and 18 a 64-bit one.
constexpr std::uint16_t kGpsIfdTag = 34853;
constexpr std::uint16_t kInteropIfdTag = 40965;
constexpr std::uint16_t kSubIfdsTag = 330;
constexpr std::uint16_t kShortType = 3;
constexpr std::uint16_t kLongType = 4;
constexpr std::uint16_t kIfdType = 13;
constexpr std::uint16_t kIfd8Type = 18;
/// Directories an EXIF block may chain or point to before it counts as a loop.
constexpr int kMaxDirectories = 16;
/// Entries one directory may hold: classic TIFF's count has 16 bits, and BigTIFF's is held to
/// the same, so that a count read from a file never sizes a huge table.
constexpr std::uint64_t kMaxEntries = 0xFFFF;

// Every check on input bytes ends here, so a caller gets either a full result or this exception.
[[noreturn]] void damaged()
{
    throw EInvalidGraphic("EXIF block is damaged");
}

/// Bytes of one value of a field type; 0 for a type this reader does not know.
std::uint64_t typeBytes(std::uint16_t type)
{
    // Type codes follow TIFF and BigTIFF, for example 3 (SHORT) is 2 bytes, 5 (RATIONAL) is 8 and
    // 16 (LONG8) is 8. A 0 makes readDirectory skip the entry's bounds check, and every caller
    // then skips that entry.
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;
    default: return 0;
    }
}

/// Bytes of the numbers a value is made of, for swapping: a rational is two 32-bit numbers.
std::uint64_t numberBytes(std::uint16_t type)
{
    // Types 5 and 10 are swapped as two 4-bit... rather, as two 4-byte halves, so an 8-byte
    // rational keeps its numerator first and its denominator second instead of being reversed as
    // one number.
    return type == 5 || type == 10 ? 4 : typeBytes(type);
}

/// A TIFF structure's bytes with its byte order and header form.
struct TiffBytes {
    std::span<const std::uint8_t> data;
    bool little = true;
    bool big = false;

    // Testing `at > size` first keeps `size - at` from wrapping, and comparing count with what is
    // left avoids `at + count`, which a huge offset read from a file could overflow.
    void need(std::uint64_t at, std::uint64_t count) const
    {
        if (at > data.size() || count > data.size() - at) {
            damaged();
        }
    }
    // Builds the value most significant byte first; for little-endian data it walks the bytes
    // backwards. For example, 0x34 0x12 little-endian reads 0x12, then 0x34, giving 0x1234.
    std::uint64_t number(std::uint64_t at, int bytes) const
    {
        need(at, static_cast<std::uint64_t>(bytes));
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            const std::uint64_t byte = data[static_cast<std::size_t>(at) + static_cast<std::size_t>(little ? bytes - 1 - i : i)];
            value = value << 8 | byte;
        }
        return value;
    }
    std::uint16_t u16(std::uint64_t at) const { return static_cast<std::uint16_t>(number(at, 2)); }
    std::uint32_t u32(std::uint64_t at) const { return static_cast<std::uint32_t>(number(at, 4)); }
    std::uint64_t u64(std::uint64_t at) const { return number(at, 8); }
};

/// Reads the header: byte order, classic or BigTIFF; returns the first directory's offset.
std::uint64_t readHeader(TiffBytes& tiff, bool bigAllowed)
{
    // Eight bytes hold the byte order, version and a classic first offset; the longer BigTIFF
    // header is checked by u16 and u64 below.
    tiff.need(0, 8);
    const auto& d = tiff.data;
    if (d[0] == 'I' && d[1] == 'I') {
        tiff.little = true;
    } else if (d[0] == 'M' && d[1] == 'M') {
        tiff.little = false;
    } else {
        damaged();
    }
    const std::uint16_t version = tiff.u16(2);
    if (version == 42) {
        tiff.big = false;
        return tiff.u32(4);
    }
    // BigTIFF needs version 43, an offset size of 8 and a zero 16-bit word; EXIF callers pass
    // bigAllowed false, so their blocks are always classic.
    if (version == 43 && bigAllowed && tiff.u16(4) == 8 && tiff.u16(6) == 0) {
        tiff.big = true;
        return tiff.u64(8);
    }
    damaged();
}

/// One directory entry as it lies in the bytes.
struct RawEntry {
    std::uint64_t entryAt = 0;
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint64_t count = 0;
    std::uint64_t valueAt = 0; ///< where the values lie (in the entry when they fit)
    std::uint64_t bytes = 0;   ///< 0 for a type this reader does not know
};

struct RawDirectory {
    std::vector<RawEntry> entries;
    std::uint64_t next = 0;
};

RawDirectory readDirectory(const TiffBytes& tiff, std::uint64_t offset)
{
    // A classic entry is tag 2, type 2, count 4 and value 4 bytes; a BigTIFF one is tag 2, type 2,
    // count 8 and value 8.
    const std::uint64_t entryBytes = tiff.big ? 20 : 12;
    const std::uint64_t inlineBytes = tiff.big ? 8 : 4;
    const std::uint64_t count = tiff.big ? tiff.u64(offset) : tiff.u16(offset);
    const std::uint64_t first = offset + (tiff.big ? 8 : 2);
    // Bounding the count before multiplying keeps `count * entryBytes` from overflowing, and keeps
    // `reserve` no larger than the bytes could really hold.
    if (count > kMaxEntries || count > tiff.data.size() / entryBytes) {
        damaged();
    }
    // One check covers the whole entry table, so the reads in the loop can't fail on bounds.
    tiff.need(first, count * entryBytes);
    RawDirectory directory;
    directory.entries.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        RawEntry entry;
        entry.entryAt = first + i * entryBytes;
        entry.tag = tiff.u16(entry.entryAt);
        entry.type = tiff.u16(entry.entryAt + 2);
        entry.count = tiff.big ? tiff.u64(entry.entryAt + 4) : tiff.u32(entry.entryAt + 4);
        const std::uint64_t valueField = entry.entryAt + (tiff.big ? 12 : 8);
        const std::uint64_t size = typeBytes(entry.type);
        if (size != 0) {
            // No value is smaller than a byte, so a count above the data size can't fit. Keeping
            // it small also means that `count * size`, with size at most 8, can't overflow.
            if (entry.count > tiff.data.size()) {
                damaged();
            }
            entry.bytes = entry.count * size;
            // Values that fit in the value field lie in it. For example, in classic TIFF two
            // SHORTs (4 bytes) are inline, while three (6 bytes) are found at the offset the field
            // holds.
            entry.valueAt = entry.bytes <= inlineBytes ? valueField : (tiff.big ? tiff.u64(valueField) : tiff.u32(valueField));
            tiff.need(entry.valueAt, entry.bytes);
        }
        directory.entries.push_back(entry);
    }
    // The last directory of some blocks ends without its pointer to the next.
    const std::uint64_t nextAt = first + count * entryBytes;
    // When the four or eight bytes after the table are missing, `next` stays 0, which ends the
    // chain.
    if (nextAt <= tiff.data.size() && inlineBytes <= tiff.data.size() - nextAt) {
        directory.next = tiff.big ? tiff.u64(nextAt) : tiff.u32(nextAt);
    }
    return directory;
}

// Returns the first entry with the tag, in file order; later duplicates are never seen.
const RawEntry* findEntry(const RawDirectory& directory, std::uint16_t tag)
{
    for (const RawEntry& entry : directory.entries) {
        if (entry.tag == tag) {
            return &entry;
        }
    }
    return nullptr;
}

/// The directory a pointer entry names, or 0 when the entry is missing.
std::uint64_t pointerOf(const TiffBytes& tiff, const RawDirectory& directory, std::uint16_t tag)
{
    // A missing entry, or an empty directory, gives 0; callers treat 0 as no directory.
    const RawEntry* entry = findEntry(directory, tag);
    if (entry == nullptr) {
        return 0;
    }
    // Accepted types are LONG, IFD, LONG8 (16) and IFD8; any other type or count is damage, not
    // absence.
    if (entry->count != 1 || (entry->type != kLongType && entry->type != kIfdType && entry->type != 16 && entry->type != kIfd8Type)) {
        damaged();
    }
    return entry->bytes == 8 ? tiff.u64(entry->valueAt) : tiff.u32(entry->valueAt);
}

/// The directories of an EXIF block, each read once: the first (IFD0), the EXIF directory, and
/// the others it chains or points to are only checked.
struct ExifDirectories {
    TiffBytes tiff;
    RawDirectory image;
    RawDirectory exif; ///< empty when there is none
};

ExifDirectories readExifBlock(std::span<const std::uint8_t> block)
{
    ExifDirectories read;
    read.tiff.data = block;
    const std::uint64_t first = readHeader(read.tiff, false);
    std::set<std::uint64_t> seen;
    // The set rejects a directory reached twice by any route. The size cap limits the total to
    // kMaxDirectories even when there is no loop.
    const auto visit = [&](std::uint64_t offset) {
        if (!seen.insert(offset).second || static_cast<int>(seen.size()) > kMaxDirectories) {
            damaged(); // a directory met twice: the block loops
        }
        return readDirectory(read.tiff, offset);
    };
    read.image = visit(first);
    // Only IFD0 and the EXIF directory are kept. The interop, GPS and chained directories are read
    // only so that their bounds and loops are checked.
    if (const std::uint64_t exifAt = pointerOf(read.tiff, read.image, kExifIfdTag); exifAt != 0) {
        read.exif = visit(exifAt);
        if (const std::uint64_t interop = pointerOf(read.tiff, read.exif, kInteropIfdTag); interop != 0) {
            visit(interop);
        }
    }
    if (const std::uint64_t gps = pointerOf(read.tiff, read.image, kGpsIfdTag); gps != 0) {
        visit(gps);
    }
    // Follows IFD0's chain of next directories until a pointer of 0.
    for (std::uint64_t next = read.image.next; next != 0;) {
        next = visit(next).next;
    }
    return read;
}

// Writes the low `bytes` bytes of value in the file's order; it is the inverse of
// TiffBytes::number.
void store(std::vector<std::uint8_t>& out, std::uint64_t at, std::uint64_t value, int bytes, bool little)
{
    for (int i = 0; i < bytes; ++i) {
        const int shift = 8 * (little ? i : bytes - 1 - i);
        out[static_cast<std::size_t>(at) + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> shift);
    }
}

/// Sets a one-value SHORT or LONG entry to `value`, making a SHORT a LONG when it must.
void setNumber(std::vector<std::uint8_t>& out, const TiffBytes& tiff, const RawEntry* entry, std::uint32_t value)
{
    // Entries that are absent, hold more than one value, or are neither SHORT nor LONG are left as
    // they are.
    if (entry == nullptr || entry->count != 1 || (entry->type != kShortType && entry->type != kLongType)) {
        return;
    }
    const std::uint64_t valueField = entry->entryAt + 8;
    // A SHORT whose value fits is rewritten in place. Otherwise the entry becomes a LONG, which in
    // a classic entry always fits in the 4-byte field at entryAt + 8. For example, a width of
    // 70000 in a SHORT entry turns it into a LONG.
    if (entry->type == kShortType && value <= 0xFFFF) {
        store(out, entry->valueAt, value, 2, tiff.little);
        return;
    }
    store(out, entry->entryAt + 2, kLongType, 2, tiff.little);
    store(out, valueField, value, 4, tiff.little);
}

/// The entry's values in the machine's byte order.
ExifField fieldOf(const TiffBytes& tiff, const RawEntry& entry)
{
    // Copies the raw value bytes, then reverses each number when the file's order differs from the
    // machine's; 1-byte types are never touched.
    ExifField field{entry.tag, entry.type, entry.count, {}};
    const auto begin = tiff.data.begin() + static_cast<std::ptrdiff_t>(entry.valueAt);
    field.value.assign(begin, begin + static_cast<std::ptrdiff_t>(entry.bytes));
    const bool nativeLittle = std::endian::native == std::endian::little;
    const std::uint64_t step = numberBytes(entry.type);
    if (tiff.little != nativeLittle && step > 1) {
        for (std::uint64_t at = 0; at + step <= field.value.size(); at += step) {
            std::reverse(field.value.begin() + static_cast<std::ptrdiff_t>(at),
                         field.value.begin() + static_cast<std::ptrdiff_t>(at + step));
        }
    }
    return field;
}

// These entries hold offsets into their source block, which would point at the wrong bytes in any
// block built elsewhere, so exifTiffFields leaves them out.
bool isPointer(const RawEntry& entry)
{
    return entry.tag == kExifIfdTag || entry.tag == kGpsIfdTag || entry.tag == kInteropIfdTag ||
           entry.tag == kSubIfdsTag || entry.type == kIfdType || entry.type == kIfd8Type;
}

// Rounds up to an even offset, because TIFF values start on a word boundary: 13 becomes 14, 14
// stays 14.
constexpr std::uint64_t even(std::uint64_t offset)
{
    return offset + (offset & 1);
}

// Writes in the machine's byte order; the blocks assembled here declare that order in their
// header, so the two agree. The caller must leave room for sizeof value bytes at `at`.
template <typename Number>
void put(std::vector<std::uint8_t>& out, std::uint64_t at, Number value)
{
    std::memcpy(out.data() + at, &value, sizeof value);
}

// TIFF wants a directory's entries in ascending tag order; the stable sort keeps entries with the
// same tag in their input order.
std::vector<ExifField> sortedByTag(std::span<const ExifField> fields)
{
    std::vector<ExifField> sorted(fields.begin(), fields.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const ExifField& a, const ExifField& b) { return a.tag < b.tag; });
    return sorted;
}

} // namespace

void checkExif(std::span<const std::uint8_t> exif)
{
    // The read either throws on a damaged block or is thrown away.
    readExifBlock(exif);
}

std::vector<std::uint8_t> exifForResult(std::span<const std::uint8_t> sourceExif, std::uint32_t width,
                                        std::uint32_t height)
{
    // The copy is patched in place, so every byte outside the touched values stays as it was in
    // the source.
    const ExifDirectories read = readExifBlock(sourceExif);
    std::vector<std::uint8_t> out(sourceExif.begin(), sourceExif.end());
    setNumber(out, read.tiff, findEntry(read.image, kExifImageWidthTag), width);
    setNumber(out, read.tiff, findEntry(read.image, kExifImageLengthTag), height);
    if (const RawEntry* orientation = findEntry(read.image, kExifOrientationTag);
        orientation != nullptr && orientation->type == kShortType && orientation->count == 1) {
        // Orientation is set to 1 only when it is a single SHORT, which always lies inline.
        store(out, orientation->valueAt, 1, 2, read.tiff.little);
    }
    setNumber(out, read.tiff, findEntry(read.exif, kExifPixelXDimensionTag), width);
    setNumber(out, read.tiff, findEntry(read.exif, kExifPixelYDimensionTag), height);
    // Directories that overlap can make one change undo another: such a block is no block to keep.
    if (exifOrientation(out) != 1) {
        damaged();
    }
    return out;
}

int exifOrientation(std::span<const std::uint8_t> exif)
{
    const ExifDirectories read = readExifBlock(exif);
    const RawEntry* entry = findEntry(read.image, kExifOrientationTag);
    if (entry == nullptr || entry->type != kShortType || entry->count != 1) {
        return 1;
    }
    const std::uint16_t value = read.tiff.u16(entry->valueAt);
    // Values outside 1 to 8 count as 1, as does a missing or malformed entry.
    return value >= 1 && value <= 8 ? value : 1;
}

ExifTiffFields exifTiffFields(std::span<const std::uint8_t> exif)
{
    // Only IFD0 entries whose tag is in this list, and whose type is known, are kept.
    static constexpr std::uint16_t kImageTags[] = {270, 271, 272, kExifOrientationTag, 305, 306, 315, 33432};
    const ExifDirectories read = readExifBlock(exif);
    ExifTiffFields fields;
    for (const RawEntry& entry : read.image.entries) {
        if (entry.bytes != 0 && std::find(std::begin(kImageTags), std::end(kImageTags), entry.tag) != std::end(kImageTags)) {
            fields.image.push_back(fieldOf(read.tiff, entry));
        }
    }
    for (const RawEntry& entry : read.exif.entries) {
        // EXIF-directory entries keep every known type, except those that point to another
        // directory.
        if (entry.bytes != 0 && !isPointer(entry)) {
            fields.exif.push_back(fieldOf(read.tiff, entry));
        }
    }
    return fields;
}

std::uint64_t exifDirectoryBytes(std::span<const ExifField> fields, bool bigTiff)
{
    const std::uint64_t inlineBytes = bigTiff ? 8 : 4;
    // Count field, entries and next-directory pointer, plus each value too large for its field,
    // padded to even. Classic example with two fields, one holding 10 bytes: 2 + 24 + 4 = 30, then
    // 30 + 10 = 40.
    std::uint64_t size = (bigTiff ? 8 : 2) + fields.size() * (bigTiff ? 20 : 12) + (bigTiff ? 8 : 4);
    for (const ExifField& field : fields) {
        if (field.value.size() > inlineBytes) {
            size = even(size + field.value.size());
        }
    }
    return even(size);
}

std::vector<std::uint8_t> placedExifDirectory(std::span<const ExifField> fields, std::uint64_t at, bool bigTiff)
{
    const std::vector<ExifField> sorted = sortedByTag(fields);
    // Sorting changes no size, so the buffer fits the sorted fields. It is zero-filled, which
    // leaves short inline values padded with zeros and the next pointer at 0.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(exifDirectoryBytes(sorted, bigTiff)), 0);
    const std::uint64_t inlineBytes = bigTiff ? 8 : 4;
    std::uint64_t entry = 0;
    if (bigTiff) {
        put(out, entry, static_cast<std::uint64_t>(sorted.size()));
        entry += 8;
    } else {
        put(out, entry, static_cast<std::uint16_t>(sorted.size()));
        entry += 2;
    }
    // Out-of-line values start right after the next-directory pointer; `at` is this directory's
    // offset in the final block, so written offsets are `at + values`.
    std::uint64_t values = entry + sorted.size() * (bigTiff ? 20 : 12) + (bigTiff ? 8 : 4);
    for (const ExifField& field : sorted) {
        put(out, entry, field.tag);
        put(out, entry + 2, field.type);
        const std::uint64_t valueField = entry + (bigTiff ? 12 : 8);
        if (bigTiff) {
            put(out, entry + 4, field.count);
        } else {
            put(out, entry + 4, static_cast<std::uint32_t>(field.count));
        }
        if (field.value.size() <= inlineBytes) {
            std::copy(field.value.begin(), field.value.end(), out.begin() + static_cast<std::ptrdiff_t>(valueField));
        } else {
            if (bigTiff) {
                put(out, valueField, at + values);
            } else {
                put(out, valueField, static_cast<std::uint32_t>(at + values));
            }
            std::copy(field.value.begin(), field.value.end(), out.begin() + static_cast<std::ptrdiff_t>(values));
            // Keeps each following value on an even offset, matching exifDirectoryBytes.
            values = even(values + field.value.size());
        }
        entry += bigTiff ? 20 : 12;
    }
    return out; // the pointer to a next directory stays 0
}

std::uint64_t firstTiffDirectory(std::span<const std::uint8_t> file)
{
    // Aggregate initialisation leaves the byte order to readHeader, which also accepts BigTIFF
    // here.
    TiffBytes tiff{file};
    return readHeader(tiff, true);
}

std::vector<ExifField> readTiffDirectory(std::span<const std::uint8_t> file, std::uint64_t offset, std::uint64_t maxBytes,
                                         std::span<const std::uint16_t> only)
{
    TiffBytes tiff{file};
    // The header is read again only for its byte order and form; its offset is unused because the
    // caller gives `offset`.
    readHeader(tiff, true);
    const RawDirectory directory = readDirectory(tiff, offset);
    std::vector<ExifField> fields;
    std::uint64_t total = 0;
    for (RawEntry entry : directory.entries) {
        // An empty `only` keeps every tag; entries of unknown type are always skipped.
        if (entry.bytes == 0 || (!only.empty() && std::find(only.begin(), only.end(), entry.tag) == only.end())) {
            continue;
        }
        if (entry.tag == kTiffIptcTag) {
            entry.type = 7; // read as bytes, never swapped
        }
        total += entry.bytes;
        // Bounds the total of value bytes copied; the first entry that goes past maxBytes throws.
        if (total > maxBytes) {
            damaged();
        }
        fields.push_back(fieldOf(tiff, entry));
    }
    return fields;
}

std::vector<std::uint8_t> exifBlockOf(std::span<const ExifField> image, std::span<const ExifField> exif)
{
    // The block is built in the machine's byte order: fields from fieldOf are already native, and
    // put and memcpy write native numbers.
    const bool little = std::endian::native == std::endian::little;
    std::vector<ExifField> first(image.begin(), image.end());
    // Types above 12 are BigTIFF or directory types that the classic block doesn't carry. A
    // pointer already present is removed so that the new one below is the only one.
    std::erase_if(first, [](const ExifField& field) { return field.tag == kExifIfdTag || field.type > 12; });
    std::vector<ExifField> rest;
    for (const ExifField& field : exif) {
        if (field.type <= 12 && field.tag != kInteropIfdTag && field.tag != kExifIfdTag && field.tag != kGpsIfdTag) {
            rest.push_back(field);
        }
    }
    if (!rest.empty()) {
        // The pointer's 4 bytes are a placeholder. The directory's size doesn't depend on them, so
        // exifAt can be computed first and patched in afterwards.
        first.push_back({kExifIfdTag, kLongType, 1, std::vector<std::uint8_t>(4, 0)});
    }
    // The EXIF directory follows the 8-byte header and IFD0. For example, IFD0 with three inline
    // entries is 2 + 36 + 4 = 42 bytes, so exifAt is 50.
    const std::uint64_t exifAt = 8 + exifDirectoryBytes(first, false);
    if (!rest.empty()) {
        const auto offset = static_cast<std::uint32_t>(exifAt);
        std::memcpy(first.back().value.data(), &offset, 4);
    }
    std::vector<std::uint8_t> block(8, 0);
    // 'II' marks little-endian and 'MM' big-endian, matching the machine's order used for every
    // number in the block.
    block[0] = block[1] = little ? 'I' : 'M';
    const std::uint16_t version = 42;
    const std::uint32_t firstAt = 8;
    std::memcpy(block.data() + 2, &version, 2);
    std::memcpy(block.data() + 4, &firstAt, 4);
    const std::vector<std::uint8_t> imageBytes = placedExifDirectory(first, 8, false);
    block.insert(block.end(), imageBytes.begin(), imageBytes.end());
    if (!rest.empty()) {
        const std::vector<std::uint8_t> exifBytes = placedExifDirectory(rest, exifAt, false);
        block.insert(block.end(), exifBytes.begin(), exifBytes.end());
    }
    return block;
}

} // namespace veltrask::images
