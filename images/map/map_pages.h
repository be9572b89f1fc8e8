// SPDX-License-Identifier: MIT
// The pages of a map file (a TIFF of several: an atlas, a book): counted, read one at a time, turned
// and written as the pages of one TIFF.
#pragma once

#include "images/bitmap.h"
#include "images/map/map_file.h"
#include "images/progress.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace veltrask::images {

/// The pages of the picture at `path`: a TIFF's (tiffPageOffsets, with its refusals of a loop
/// and of too many pages), 1 for a file of any other kind, or a TIFF whose pages cannot be
/// found (its decoder then refuses it in its own words). Reads only the directories' links.
std::int32_t pageCountOf(const std::filesystem::path& path);

/// One page of a map, read with its position.
struct MapPage {
    TBitmap bitmap;
    MapPosition position;
    /// As MapFile's warning.
    std::string warning;
};

/// Page `page` (from 1) of the picture at `path`: page 1 as loadMap reads a picture (its own
/// position tags, else the world file and projection file beside it); a later page of a TIFF
/// with its own depth, palette, nodata value, resolution and position tags only, as the files
/// beside a picture describe its first page. Throws loadMap's errors, and
/// EInvalidGraphicOperation "the file has N pages; there is no page K" past the last page.
MapPage loadMapPage(const std::filesystem::path& path, std::int32_t page, Progress* progress = nullptr,
                    int threads = 0);

/// Reads the pages of the picture at `path` one at a time, in order, each as loadMapPage gives
/// it, and hands each to `use` with its number (from 1) before the next is read, so that one
/// page is held at a time. Throws what the reading and `use` throw; the pages after stay unread.
void readEachPage(const std::filesystem::path& path, const std::function<void(std::int32_t page, MapPage& read)>& use);

/// What is done to a page of a file of several: the angle it is turned by, or nothing to keep
/// it as it is. Given each page's number (from 1) and picture as it is read.
using PageAngle = std::function<std::optional<long double>(std::int32_t page, const TBitmap& bitmap)>;

/// Every page of the picture at `input`, in order, read one at a time (loadMapPage), turned by
/// the angle `angleOf` gives it (turnAndWriteMap's turn, canvas and corners, writing as it
/// turns) or kept as it is, written as the pages of one tiled TIFF at `output` (TiffPageWriter
/// through one AtomicFileWriter: the target is replaced only once every page is written). Each
/// page keeps its depth, palette, nodata value and resolution, and its position goes into its
/// own GeoTIFF tags; the files beside the result are the first page's. Only one page is held at
/// a time. The file is BigTIFF when its pages, each at the most its turn could make of it, could
/// pass 4 GiB together. `options.writingBegins` is asked for each page. Throws what the reading,
/// the turn and the writing throw, before the target is touched. Returns the warnings of the
/// pages joined, each after "page K: " but for the first page's.
std::string turnAndSavePages(const std::filesystem::path& input, const std::filesystem::path& output,
                             const PageAngle& angleOf, const TurnAndSaveOptions& options = {});

} // namespace veltrask::images
