// SPDX-License-Identifier: MIT
// The pages of a TIFF file: the chain of directories followed link by link, with its length bounded
// and a link back to a directory already seen refused.
#include "images/codecs/tiff_pages.h"

#include "images/codecs/tiff_read.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>

namespace veltrask::images {
namespace {

/// The file's numbers in its own byte order.
struct TiffBytes {
    std::span<const std::uint8_t> data;
    bool bigEndian = false;

    /// The `bytes`-byte number at `offset`; the caller has checked that it lies in the file.
    std::uint64_t number(std::uint64_t offset, int bytes) const
    {
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            const std::uint8_t byte = data[static_cast<std::size_t>(offset) + static_cast<std::size_t>(i)];
            value = bigEndian ? (value << 8) | byte : value | (std::uint64_t{byte} << (8 * i));
        }
        return value;
    }

    bool holds(std::uint64_t offset, std::uint64_t bytes) const
    {
        return offset <= data.size() && bytes <= data.size() - offset;
    }
};

/// How a file's directories are laid out: classic TIFF has a 2-byte count of 12-byte entries
/// and a 4-byte link, BigTIFF 8, 20 and 8.
struct DirectoryLayout {
    TiffBytes file;
    bool big = false;
    int countBytes = 2;
    std::uint64_t entryBytes = 12;
    int linkBytes = 4;
    std::uint64_t first = 0; ///< the first directory's offset
};

/// The layout from the file's header; nothing for data that is no TIFF.
std::optional<DirectoryLayout> directoryLayout(std::span<const std::uint8_t> data)
{
    if (data.size() < 8 || !((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M'))) {
        return std::nullopt;
    }
    DirectoryLayout layout;
    layout.file = {data, data[0] == 'M'};
    const std::uint64_t version = layout.file.number(2, 2);
    layout.big = version == 43;
    if (version != 42 && !layout.big) {
        return std::nullopt;
    }
    if (layout.big) {
        if (!layout.file.holds(8, 8) || layout.file.number(4, 2) != 8) {
            return std::nullopt;
        }
        layout.countBytes = 8;
        layout.entryBytes = 20;
        layout.linkBytes = 8;
        layout.first = layout.file.number(8, 8);
    } else {
        layout.first = layout.file.number(4, 4);
    }
    return layout;
}

/// The number of entries of the directory at `offset`, when the whole directory and its link
/// lie in the file.
std::optional<std::uint64_t> entriesAt(const DirectoryLayout& layout, std::uint64_t offset)
{
    const TiffBytes& file = layout.file;
    if (!file.holds(offset, static_cast<std::uint64_t>(layout.countBytes))) {
        return std::nullopt;
    }
    const std::uint64_t entries = file.number(offset, layout.countBytes);
    const std::uint64_t afterCount = offset + static_cast<std::uint64_t>(layout.countBytes);
    if (entries > (file.data.size() - afterCount) / layout.entryBytes ||
        !file.holds(afterCount + entries * layout.entryBytes, static_cast<std::uint64_t>(layout.linkBytes))) {
        return std::nullopt;
    }
    return entries;
}

} // namespace

std::vector<std::uint64_t> tiffPageOffsets(std::span<const std::uint8_t> data)
{
    std::vector<std::uint64_t> offsets;
    const std::optional<DirectoryLayout> layout = directoryLayout(data);
    if (!layout) {
        return offsets;
    }
    std::unordered_set<std::uint64_t> seen;
    std::uint64_t offset = layout->first;
    while (offset != 0) {
        const std::optional<std::uint64_t> entries = entriesAt(*layout, offset);
        if (!entries) {
            break;
        }
        if (!seen.insert(offset).second) {
            tiff_detail::throwInvalidImage("the pages' directories form a loop");
        }
        if (offsets.size() == kMaxTiffPages) {
            tiff_detail::throwInvalidImage(
                std::string("the file holds more than ").append(std::to_string(kMaxTiffPages)).append(" pages").c_str());
        }
        offsets.push_back(offset);
        offset = layout->file.number(offset + static_cast<std::uint64_t>(layout->countBytes) +
                                         *entries * layout->entryBytes,
                                     layout->linkBytes);
    }
    return offsets;
}

TiffPageSize tiffPageSize(std::span<const std::uint8_t> data, std::uint64_t directoryOffset)
{
    TiffPageSize size;
    const std::optional<DirectoryLayout> layout = directoryLayout(data);
    const std::optional<std::uint64_t> entries = layout ? entriesAt(*layout, directoryOffset) : std::nullopt;
    if (!entries) {
        return size;
    }
    // Entries are sorted by tag, and the width (256) and the height (257) come first in every
    // file seen; a few entries are looked at, never a long directory.
    constexpr std::uint64_t kEntriesLooked = 16;
    const TiffBytes& file = layout->file;
    for (std::uint64_t i = 0; i < std::min(*entries, kEntriesLooked); ++i) {
        const std::uint64_t entry = directoryOffset + static_cast<std::uint64_t>(layout->countBytes) + i * layout->entryBytes;
        const std::uint64_t tag = file.number(entry, 2);
        const std::uint64_t type = file.number(entry + 2, 2);
        // The value sits in the entry itself: a SHORT or a LONG (or a LONG8 in BigTIFF).
        const std::uint64_t at = entry + (layout->big ? 12 : 8);
        std::uint64_t value = 0;
        if (type == 3) {
            value = file.number(at, 2);
        } else if (type == 4) {
            value = file.number(at, 4);
        } else if (type == 16 && layout->big) {
            value = file.number(at, 8);
        }
        if (tag == 256) {
            size.width = value;
        } else if (tag == 257) {
            size.height = value;
        }
    }
    return size;
}

} // namespace veltrask::images
