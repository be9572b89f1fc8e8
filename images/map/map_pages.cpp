// SPDX-License-Identifier: MIT
// The pages of a map file: each read on its own from the mapped file, turned or kept, and written as the
// next page of one TIFF, so that only one page is held at a time.
#include "images/map/map_pages.h"

#include "images/codecs/tiff.h"
#include "images/codecs/tiff_pages.h"
#include "images/codecs/tiff_writer.h"
#include "images/files/file_writer.h"
#include "images/files/mapped_file.h"
#include "images/picture.h"
#include "images/sample_saving.h"
#include "platform/core/errors.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace veltrask::images {
namespace {

/// The position a later page's own tags give it; the files beside a picture are its first page's.
MapPosition ownPosition(const std::filesystem::path& path, const GeoTiffPosition& inside, std::string& warning)
{
    MapPosition position;
    position.geoKeys = inside.keys;
    if (inside.affine) {
        position.affine = inside.affine;
        position.affineFile = path;
    } else if (!inside.problem.empty()) {
        warning = path.string() + ": the GeoTIFF position is ignored: " + inside.problem;
    }
    return position;
}

/// Page `page` (from 1) of the TIFF mapped as `file`, whose directories begin at `offsets`. The
/// memory of the file's bytes read for the page is given back once it is decoded, so that a
/// file of many pages does not stay in memory beside the page.
MapPage readPage(const std::filesystem::path& path, const MappedFile& file, const std::vector<std::uint64_t>& offsets,
                 std::int32_t page, Progress* progress)
{
    MapPage read;
    GeoTiffPosition inside;
    read.bitmap = decodeTiffPage(file.bytes(), offsets[static_cast<std::size_t>(page - 1)], progress, &inside);
    file.releaseBefore(file.bytes().size());
    read.position = page == 1 ? readMapPosition(path, inside, read.warning) : ownPosition(path, inside, read.warning);
    return read;
}

[[noreturn]] void throwNoSuchPage(std::int32_t pages, std::int32_t page)
{
    throw EInvalidGraphicOperation(std::string("the file has ")
                                       .append(std::to_string(pages))
                                       .append(pages == 1 ? " page" : " pages")
                                       .append("; there is no page ")
                                       .append(std::to_string(page)));
}

/// Whether the pages, each at the most a turn could make of it (a square of its width and
/// height together, 64 bits a pixel), could pass classic TIFF's 4 GiB together.
bool pagesNeedBigTiff(std::span<const std::uint8_t> data, const std::vector<std::uint64_t>& offsets)
{
    constexpr std::uint64_t kLargestSide = std::uint64_t{1} << 24;
    constexpr std::uint64_t kTagBytes = 128 * 1024;
    std::uint64_t total = 0;
    for (const std::uint64_t offset : offsets) {
        const TiffPageSize size = tiffPageSize(data, offset);
        const std::uint64_t side = std::min(size.width, kLargestSide) + std::min(size.height, kLargestSide);
        if (side >= kLargestSide) {
            return true;
        }
        const auto square = static_cast<std::int64_t>(side);
        total += tiffWorstCaseBytes(square, square, 16, 4, kTagBytes);
        if (needsBigTiff(total)) {
            return true;
        }
    }
    return false;
}

/// A warning that may already hold one line, with the next.
void addWarning(std::string& warnings, std::int32_t page, const std::string& warning)
{
    if (warning.empty()) {
        return;
    }
    if (!warnings.empty()) {
        warnings += "; ";
    }
    if (page > 1) {
        warnings += "page " + std::to_string(page) + ": ";
    }
    warnings += warning;
}

} // namespace

std::int32_t pageCountOf(const std::filesystem::path& path)
{
    const std::string extension = fileExtension(path.string());
    if (extension.empty() || graphicKindForExtension(std::string_view(extension).substr(1)) != GraphicKind::Tiff) {
        return 1;
    }
    const MappedFile file(path);
    return static_cast<std::int32_t>(std::max<std::size_t>(1, tiffPageOffsets(file.bytes()).size()));
}

MapPage loadMapPage(const std::filesystem::path& path, std::int32_t page, Progress* progress, int threads)
{
    const std::int32_t pages = pageCountOf(path);
    if (page < 1 || page > pages) {
        throwNoSuchPage(pages, page);
    }
    if (page == 1) {
        MapFile map = loadMap(path, progress, threads);
        return {std::move(map.picture.Bitmap()), std::move(map.position), std::move(map.warning)};
    }
    const MappedFile file(path);
    return readPage(path, file, tiffPageOffsets(file.bytes()), page, progress);
}

void readEachPage(const std::filesystem::path& path, const std::function<void(std::int32_t page, MapPage& read)>& use)
{
    if (pageCountOf(path) == 1) {
        MapPage page = loadMapPage(path, 1);
        use(1, page);
        return;
    }
    const MappedFile file(path);
    const std::vector<std::uint64_t> offsets = tiffPageOffsets(file.bytes());
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const auto number = static_cast<std::int32_t>(i + 1);
        MapPage page = readPage(path, file, offsets, number, nullptr);
        use(number, page);
    }
}

std::string turnAndSavePages(const std::filesystem::path& input, const std::filesystem::path& output,
                             const PageAngle& angleOf, const TurnAndSaveOptions& options)
{
    const MappedFile source(input);
    const std::vector<std::uint64_t> offsets = tiffPageOffsets(source.bytes());
    if (offsets.empty()) {
        decodeTiff(source.bytes()); // refuses the file in libtiff's words
        throw EInvalidGraphic("Invalid image");
    }
    constexpr ImageFileType kTiff = ImageFileType::Tiff;
    AtomicFileWriter file(output);
    std::string warnings;
    PreparedPosition firstSideFiles;
    {
        TiffPageWriter writer(file, pagesNeedBigTiff(source.bytes(), offsets));
        const PictureWriter writePage = [&](const TBitmap& bitmap, const SaveOptions& save) {
            writer.writePage(bitmap, {.threads = save.threads, .rows = save.rows, .progress = save.progress,
                                      .geo = save.geo});
        };
        const auto count = static_cast<std::int32_t>(offsets.size());
        for (std::int32_t number = 1; number <= count; ++number) {
            MapPage page = readPage(input, source, offsets, number, nullptr);
            addWarning(warnings, number, page.warning);
            const std::optional<long double> angle = angleOf(number, page.bitmap);
            TurnedAndWritten written;
            if (angle) {
                written = turnAndWriteMap(std::move(page.bitmap), page.position, *angle, output, kTiff, options,
                                          writePage);
            } else {
                // Kept as it is, as saveMap writes a picture: the alpha of a translucent page kept.
                TBitmap& bitmap = page.bitmap;
                if (hasTranslucentPixels(bitmap)) {
                    bitmap.SetAlphaKept(true);
                }
                const MapPosition saved = positionForTiffTags(page.position, output, written.warning);
                if (number == 1) {
                    written.sideFiles = prepareMapPosition(saved, output, kTiff, noDataMarkOf(bitmap));
                    addWarning(written.warning, 1, written.sideFiles.warning);
                }
                const std::optional<GeoTiffTags> geo = geoTiffTagsOf(saved);
                Progress* progress = options.writingBegins ? options.writingBegins() : nullptr;
                writePage(bitmap, {.threads = options.threads, .progress = progress, .geo = geo ? &*geo : nullptr});
            }
            addWarning(warnings, number, written.warning);
            if (number == 1) {
                firstSideFiles = std::move(written.sideFiles);
            }
        }
    }
    file.commit();
    firstSideFiles.files.commit();
    return warnings;
}

} // namespace veltrask::images
