// SPDX-License-Identifier: MIT
// The pages of a TIFF file: where each page's directory lies, found without reading any picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace veltrask::images {

/// The most pages a TIFF file is read with. A bound atlas or book has hundreds; a file that
/// says it has more is refused rather than walked, listed or written page by page for ever.
inline constexpr std::size_t kMaxTiffPages = 10000;

/// Where the directory of each page of a whole TIFF file (classic or BigTIFF) begins, in the
/// order the file links them, the first page first. Only the directories' entry counts and
/// links are read, never a tag's values or a picture, so the walk takes time and memory in
/// proportion to the pages found, at most kMaxTiffPages. The walk ends at a link of 0 or at a
/// directory that lies (in part) outside the file, which is not counted, as libtiff would not
/// read it. Empty for data that is no TIFF or whose first directory cannot be read, which the
/// decoder refuses in its own words. Throws EInvalidGraphic "Invalid image: the pages'
/// directories form a loop" when a link
/// leads back to a directory already seen, and "Invalid image: the file holds more than 10000
/// pages" past kMaxTiffPages.
std::vector<std::uint64_t> tiffPageOffsets(std::span<const std::uint8_t> data);

/// The width and height a page's directory at `directoryOffset` states (0 for one it does not
/// state), read from its first entries without libtiff: enough to size a file of several
/// pages before any of them is read.
struct TiffPageSize {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};
TiffPageSize tiffPageSize(std::span<const std::uint8_t> data, std::uint64_t directoryOffset);

} // namespace veltrask::images
