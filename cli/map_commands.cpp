// SPDX-License-Identifier: MIT
// The map commands of veltrask-cli: info, convert and rotate, with a progress line and batches.
#include "cli/map_commands.h"

#include "cli/angles_list.h"
#include "cli/batch_part.h"
#include "cli/batch_plan.h"
#include "cli/for_file.h"
#include "cli/standard_output.h"

#include "images/bitmap.h"
#include "images/codecs/icc_profile.h"
#include "images/embedded_metadata.h"
#include "images/file_formats.h"
#include "images/image_file.h"
#include "images/map/lossless_jpeg.h"
#include "images/map/map_file.h"
#include "images/map/map_pages.h"
#include "images/map/transparent_fill.h"
#include "images/picture.h"
#include "images/progress.h"
#include "images/rotate/orientation.h"
#include "images/skew/find_skew.h"
#include "images/wide_samples.h"
#include "numeric/shortest_text.h"
#include "platform/core/errors.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace veltrask::cli {

using images::ImageFileType;
using images::TBitmap;

namespace {

/// The types that --cog may write.
std::vector<ImageFileType> cloudOptimizedTypes()
{
    return images::outputTypesWhere([](const images::OutputType& row) { return row.cloudOptimizedLayout; });
}

} // namespace

ImageFileType outputType(const std::string& path)
{
    const std::optional<ImageFileType> type = images::outputTypeForName(path);
    if (!type) {
        throw UsageError{"cannot write '" + path + "': the extension must be " +
                         images::outputExtensionList(images::everyOutputType(), " or ")};
    }
    return *type;
}

void requireCogTiff(const Options& options, ImageFileType type)
{
    if (options.cog && !images::outputTypeOf(type).cloudOptimizedLayout) {
        throw UsageError{std::string("--cog writes Cloud Optimized GeoTIFF: the output must end in ")
                             .append(images::outputExtensionList(cloudOptimizedTypes(), " or "))};
    }
}

namespace {

/// The layout and overviews of a TIFF result that the options ask for.
images::TiffLayout tiffLayoutOf(const Options& options)
{
    return options.cog ? images::TiffLayout::CloudOptimized : images::TiffLayout::Tiled;
}

images::OverviewResampling overviewsOf(const Options& options)
{
    return options.overviews.value_or(images::OverviewResampling::Nearest);
}

/// The progress line on a terminal: which file, what is being done to it and how far it has
/// come ("[2/5] map.tif: reading 42%"), rewritten in place. Without a terminal it writes nothing.
class ProgressLine final : public images::Progress {
public:
    ProgressLine(std::ostream& err, bool errIsTerminal, std::string prefix)
        : m_err(errIsTerminal ? &err : nullptr), m_prefix(std::move(prefix))
    {
    }

    /// Starts the next step ("reading", "writing") at 0%.
    ProgressLine& step(const char* name)
    {
        m_step = name;
        m_percent = -1;
        advance(0, 1);
        return *this;
    }

    void advance(std::uint64_t done, std::uint64_t total) noexcept override
    {
        const int percent = total == 0 ? 0 : static_cast<int>(std::min<std::uint64_t>(100, done * 100 / total));
        if (m_err == nullptr || percent == m_percent) {
            return;
        }
        m_percent = percent;
        *m_err << '\r' << m_prefix << m_step << ' ' << percent << "%\x1b[K" << std::flush;
    }

    /// Empties the line.
    void clear()
    {
        if (m_err != nullptr) {
            *m_err << "\r\x1b[K" << std::flush;
        }
    }

private:
    std::ostream* m_err;
    std::string m_prefix;
    const char* m_step = "";
    int m_percent = -1;
};

/// A picture loaded for a job as a bitmap, with the position the files beside it give.
struct LoadedMap {
    TBitmap bitmap;
    images::MapPosition position;
};

/// Names on `err` what a map job could not use or write, when there was anything.
void printWarning(std::ostream& err, const std::string& warning)
{
    if (!warning.empty()) {
        err << "veltrask-cli: warning: " << warning << '\n';
    }
}

/// Loads a map as a bitmap; a sidecar that cannot be used is named on `err` as a warning, in
/// place of the progress line when there is one, and left out.
LoadedMap loadMap(const std::string& path, std::ostream& err, int threads, ProgressLine* line = nullptr)
{
    images::MapFile map = images::loadMap(path, line != nullptr ? &line->step("reading") : nullptr, threads);
    LoadedMap loaded{std::move(map.picture.Bitmap()), std::move(map.position)};
    if (!map.warning.empty()) {
        if (line != nullptr) {
            line->clear();
        }
        printWarning(err, map.warning);
    }
    return loaded;
}

/// Loads page `page` (from 1) of a map as loadMap does the picture: page 1 exactly as loadMap,
/// a later page of a TIFF with its own position tags.
LoadedMap loadPage(const std::string& path, std::int32_t page, std::ostream& err, int threads,
                   ProgressLine* line = nullptr)
{
    if (page == 1) {
        return loadMap(path, err, threads, line);
    }
    images::MapPage read = images::loadMapPage(path, page, line != nullptr ? &line->step("reading") : nullptr, threads);
    if (!read.warning.empty()) {
        if (line != nullptr) {
            line->clear();
        }
        printWarning(err, read.warning);
    }
    return {std::move(read.bitmap), std::move(read.position)};
}

/// "1 page", "12 pages".
std::string pagesText(std::int32_t pages)
{
    return std::to_string(pages) + (pages == 1 ? " page" : " pages");
}

/// Refuses, before anything is read, a page past the file's last (--page, or a list's page
/// column) and a file of several pages for a result of one page (JPEG, PNG, BMP, a Cloud
/// Optimized GeoTIFF) unless --page picks one.
void requirePages(std::int32_t pages, ImageFileType type, const Options& options,
                  const std::vector<ListedPage>& listed)
{
    const auto requireExists = [&](std::int32_t page) {
        if (page > pages) {
            throw std::runtime_error("the file has " + pagesText(pages) + "; there is no page " + std::to_string(page));
        }
    };
    if (options.page) {
        requireExists(*options.page);
    }
    for (const ListedPage& page : listed) {
        requireExists(page.page);
    }
    if (pages == 1 || options.page || (images::outputTypeOf(type).pages && !options.cog)) {
        return;
    }
    const std::string result =
        options.cog ? std::string("a Cloud Optimized GeoTIFF")
                    : std::string("a ").append(images::outputTypeOf(type).name).append(" result");
    throw std::runtime_error("the file has " + pagesText(pages) + "; " + result + " holds one: " +
                             (listed.empty() ? "choose one with --page=N" : "write the pages as TIFF (--format=tif)"));
}

/// The lines of `info` on the metadata a picture carries, each after `indent`; none when it
/// carries none.
void printMetadata(std::ostream& out, const std::string& indent, const TBitmap& bitmap)
{
    const auto& metadata = bitmap.Metadata();
    if (!metadata) {
        return;
    }
    if (!metadata->iccProfile.empty()) {
        const std::string description = images::iccDescription(metadata->iccProfile);
        out << indent << "colour profile: " << (description.empty() ? "without a description" : "\"" + description + "\"")
            << " (" << metadata->iccProfile.size() << " bytes)\n";
    }
    std::string blocks;
    for (const auto& [name, block] : {std::pair{"EXIF", &metadata->exif}, std::pair{"XMP", &metadata->xmp},
                                      std::pair{"IPTC", &metadata->iptc}}) {
        if (!block->empty()) {
            blocks.append(blocks.empty() ? "" : ", ").append(name).append(" (").append(std::to_string(block->size())).append(" bytes)");
        }
    }
    if (!blocks.empty()) {
        out << indent << "metadata: " << blocks << '\n';
    }
    if (const int orientation = images::pictureOrientation(bitmap); orientation != 1) {
        out << indent << "orientation: " << orientation << ", the file asks viewers to show it "
            << images::orientationText(orientation)
            << "; it is read and turned as stored (rotate --auto-orient applies it first)\n";
    }
}

/// The lines info gives a picture: `head` (the file's name, or "  page 2" of a file of several)
/// with its size and pixels, then its resolution, nodata value and position, each after `indent`.
void printPicture(std::ostream& out, const std::string& head, const std::string& indent, const TBitmap& bitmap,
                  const images::MapPosition& position, const std::string& loadWarning,
                  const std::string& metadataWarning = {})
{
    out << head << ": " << bitmap.Width() << " x " << bitmap.Height();
    // Measured values are named by their samples: their storage is no colour format; nor is
    // that of colours of 16 bits a channel, named by their layout.
    const std::string wide = images::wideChannelsName(bitmap);
    const std::string format = !wide.empty() ? wide
                               : bitmap.Samples() == images::SampleFormat::Colour
                                   ? images::pixelFormatName(bitmap.GetPixelFormat())
                                   : std::string(images::sampleFormatName(bitmap.Samples())) + " samples";
    out << ", " << format << " (" << bitmap.BitsPerPixel() << " bits per pixel), palette " << bitmap.Palette().size()
        << " entries";
    if (bitmap.Transparent()) {
        const images::ColorRgb colour = bitmap.TransparentColor();
        out << ", transparent colour " << int{colour.red} << ',' << int{colour.green} << ',' << int{colour.blue};
    } else {
        out << ", no transparent colour";
    }
    out << (bitmap.AlphaPremultiplied() ? ", premultiplied alpha" : ", no premultiplied alpha") << '\n';
    const images::Resolution& resolution = bitmap.PixelResolution();
    if (resolution.known()) {
        const char* unit = resolution.unit == images::ResolutionUnit::Inch         ? "dots per inch"
                           : resolution.unit == images::ResolutionUnit::Centimetre ? "dots per centimetre"
                                                                                    : "pixels per metre";
        out << indent << "resolution: " << numeric::ShortestText(resolution.x) << " x " << numeric::ShortestText(resolution.y) << ' ' << unit << '\n';
    } else {
        out << indent << "resolution: none\n";
    }
    if (bitmap.NoData()) {
        out << indent << "nodata: " << numeric::ShortestText(*bitmap.NoData()) << '\n';
    }
    printMetadata(out, indent, bitmap);
    // The metadata left out is named on its own line; what the load's warning says after it is
    // about the position.
    if (!metadataWarning.empty()) {
        out << indent << "warning: " << metadataWarning << '\n';
    }
    const std::string warning =
        loadWarning.substr(std::min(loadWarning.size(), metadataWarning.empty() ? 0 : metadataWarning.size() + 2));
    if (position.affine) {
        // The six numbers of a world file, in its order, on one line.
        std::string numbers = images::formatWorldFile(*position.affine);
        std::replace(numbers.begin(), numbers.end(), '\n', ' ');
        numbers.pop_back();
        out << indent << "position: " << numbers << " (a d b e c f, from " << position.affineFile.string() << ")\n";
        if (!warning.empty()) {
            out << indent << "warning: " << warning << '\n';
        }
    } else {
        out << indent << "position: none" << (warning.empty() ? "" : " (" + warning + ")") << '\n';
    }
}

/// info's lines for one file: a picture as printPicture gives it; a metafile's size and kind;
/// a TIFF of several pages, the count and then each page, read one at a time.
void printInfo(std::ostream& out, const std::string& path)
{
    const std::int32_t pages = images::pageCountOf(path);
    if (pages > 1) {
        out << path << ": " << pagesText(pages) << '\n';
        images::readEachPage(path, [&](std::int32_t number, images::MapPage& page) {
            printPicture(out, "  page " + std::to_string(number), "    ", page.bitmap, page.position, page.warning);
        });
        return;
    }
    const images::MapFile map = images::loadMap(path);
    const images::TGraphic& graphic = *map.picture.Graphic();
    if (graphic.kind == images::GraphicKind::Metafile) {
        out << path << ": " << graphic.Width() << " x " << graphic.Height() << ", "
            << images::graphicClassName(graphic.kind) << (graphic.metafile.enhanced ? " (EMF)" : " (WMF)") << '\n';
        return;
    }
    printPicture(out, path, "  ", graphic.bitmap, map.position, map.warning, graphic.metadataWarning);
}

/// Turns or mirrors a map as its EXIF orientation asks viewers to show it (rotate
/// --auto-orient), its position along with it.
void orientAsAsked(LoadedMap& map)
{
    const int orientation = images::pictureOrientation(map.bitmap);
    if (orientation == 1) {
        return;
    }
    if (map.position.affine) {
        map.position.affine =
            images::orientedAffine(*map.position.affine, orientation, map.bitmap.Width(), map.bitmap.Height());
    }
    map.bitmap = images::orientedBitmap(map.bitmap, orientation);
}

/// Turns a map and saves the result, with the map's position turned along beside it, writing
/// as it turns (images::turnAndSaveMap); without an angle, by the angle that straightens it
/// (rotate --deskew), and a picture whose skew cannot be found is left alone as failed. A TIFF
/// of several pages becomes a TIFF of as many (images::turnAndSavePages), each page turned by
/// the angle, by the one `listed` gives it (a page the list does not name is kept as it is), or
/// by the one that straightens it (a page without one is kept, with a warning); --page takes
/// one page alone. Errors name the input, or, with `blameOutput`, the output once saving has begun.
bool rotateAndSave(std::ostream& err, const std::string& input, const std::filesystem::path& output,
                   ImageFileType type, const Options& options, std::optional<long double> angleDegrees,
                   const std::vector<ListedPage>& listed, bool blameOutput, ProgressLine& line)
{
    std::string blamed = input;
    const double range = options.rangeDegrees.value_or(images::SkewSettings{}.rangeDegrees);
    return forFile(err, blamed, [&] {
        if (options.transparentFill) {
            // Refused before a huge map is read for nothing; the message names the output.
            images::requireTransparency(output, type);
        }
        const std::int32_t pages = images::pageCountOf(input);
        requirePages(pages, type, options, listed);
        const images::TurnAndSaveOptions turnOptions{
            .threads = options.threads,
            .writingBegins = [&]() -> images::Progress* {
                if (blameOutput) {
                    blamed = output.string();
                }
                // The turn goes on while the rows are written, so the writing
                // tells how far both are.
                return &line.step("writing");
            },
            .canvas = options.canvas,
            .transparentCorners = options.transparentFill,
            .tiffLayout = tiffLayoutOf(options),
            .overviews = overviewsOf(options)};
        std::string warning;
        if (pages > 1 && !options.page) {
            const images::PageAngle angleOf = [&](std::int32_t page,
                                                  const TBitmap& bitmap) -> std::optional<long double> {
                if (!listed.empty()) {
                    const auto named = std::find_if(listed.begin(), listed.end(),
                                                    [&](const ListedPage& entry) { return entry.page == page; });
                    return named == listed.end() ? std::nullopt : std::optional(named->angleDegrees);
                }
                if (angleDegrees) {
                    return angleDegrees;
                }
                const images::SkewResult skew = images::findSkew(bitmap, {.rangeDegrees = range, .threads = options.threads});
                if (!skew.angleDegrees) {
                    line.clear();
                    printWarning(err, input + ": page " + std::to_string(page) + ": no skew found (" + skew.reason +
                                          "); the page is kept as it is");
                    return std::nullopt;
                }
                return *skew.angleDegrees;
            };
            warning = images::turnAndSavePages(input, output, angleOf, turnOptions);
        } else {
            // A JPEG turned by quarter turns into a JPEG keeps its compressed blocks: no sample is
            // quantised again, and the file's markers go along.
            const auto saveLossless = [&](const images::LosslessJpeg& result) {
                turnOptions.writingBegins();
                const std::string losslessWarning = images::saveLosslessJpeg(result, output);
                line.clear();
                printWarning(err, losslessWarning);
            };
            const std::int32_t page = options.page.value_or(listed.empty() ? 1 : listed.front().page);
            std::optional<long double> angle = listed.empty() ? angleDegrees : listed.front().angleDegrees;
            // --auto-orient turns the decoded picture first, which the compressed blocks cannot follow.
            const bool keepBlocks = !options.autoOrient;
            if (angle && keepBlocks) {
                line.step("reading");
                if (const std::optional<images::LosslessJpeg> lossless =
                        images::turnJpegFileLosslessly(input, *angle, type, turnOptions)) {
                    if (!lossless->warning.empty()) {
                        line.clear();
                        printWarning(err, lossless->warning);
                    }
                    saveLossless(*lossless);
                    return;
                }
            }
            LoadedMap map = loadPage(input, page, err, options.threads, &line);
            if (options.autoOrient) {
                orientAsAsked(map);
            }
            if (!angle) {
                // rotate --deskew judges the picture it has just read, so each file is read once.
                const images::SkewResult skew =
                    images::findSkew(map.bitmap, {.rangeDegrees = range, .threads = options.threads});
                if (!skew.angleDegrees) {
                    throw std::runtime_error("no skew found (" + skew.reason + ")");
                }
                angle = *skew.angleDegrees;
                if (std::optional<images::LosslessJpeg> lossless =
                        keepBlocks ? images::turnJpegFileLosslessly(input, *angle, type, turnOptions) : std::nullopt) {
                    // The position was read, and its warning given, with the picture.
                    lossless->position = std::move(map.position);
                    saveLossless(*lossless);
                    return;
                }
            }
            warning = images::turnAndSaveMap(std::move(map.bitmap), map.position, *angle, output, type, turnOptions);
        }
        line.clear();
        printWarning(err, warning);
    }, [&] { line.clear(); });
}

/// Turns each item of the batch's part (--part; all of them without) into the output folder.
/// Every result of the part is chosen before anything is written: one that would replace an
/// input of the part or an earlier line's result fails its line, and is never counted as
/// skipped. A result that exists is left when `skipExisting`; an item that fails is reported
/// and the others go on. The last line on `out` counts them, after the part and its share of
/// the batch's `noun` ("lines", "files"). Returns 0, or 1 when any failed.
int runRotateBatch(const Options& options, const std::vector<BatchItem>& batch, std::string_view noun,
                   std::ostream& out, std::ostream& err, bool errIsTerminal)
{
    const std::vector<BatchItem> items = options.part ? itemsOfPart(batch, *options.part) : batch;
    const std::filesystem::path outDir(*options.outDir);
    // A folder that is missing is made, with its parents, as mkdir -p would.
    std::error_code madeError;
    std::filesystem::create_directories(outDir, madeError);
    if (!std::filesystem::is_directory(outDir)) {
        err << "veltrask-cli: " << outDir.string() << ": "
            << (madeError ? "cannot create the folder: " + madeError.message() : std::string("not a directory")) << '\n';
        return 1;
    }
    const std::vector<PlannedResult> plans = planBatch(items, outDir, options.format);
    std::size_t done = 0;
    std::size_t skipped = 0;
    std::size_t failed = 0;
    const std::size_t total = items.size();
    // The line that shows which map is being done belongs to a terminal; in a log it would be
    // control codes among the errors.
    const auto reportFailure = [&](const BatchItem& item, const std::string& problem) {
        err << (errIsTerminal ? "\r\x1b[K" : "") << "veltrask-cli: " << item.where << ": " << problem << '\n';
        ++failed;
    };
    for (std::size_t i = 0; i < total; ++i) {
        const BatchItem& item = items[i];
        const PlannedResult& plan = plans[i];
        if (errIsTerminal) {
            err << "\r[" << i + 1 << '/' << total << "] " << item.where << "\x1b[K" << std::flush;
        }
        if (!item.problem.empty()) {
            reportFailure(item, item.problem);
            continue;
        }
        if (!plan.clash.empty()) {
            reportFailure(item, plan.clash);
            continue;
        }
        // Every result is written whole under a temporary name and renamed, so one that exists
        // is complete: an interrupted batch resumes by leaving it.
        std::error_code existsError;
        if (options.skipExisting && std::filesystem::exists(plan.output, existsError)) {
            ++skipped;
            continue;
        }
        ProgressLine line(err, errIsTerminal, std::string("[").append(std::to_string(i + 1)) + '/' + std::to_string(total) + "] " + item.where + ": ");
        const std::optional<long double> angle =
            options.deskew ? std::nullopt : std::optional<long double>(item.angleDegrees);
        ++(rotateAndSave(err, item.input, plan.output, plan.type, options, angle, item.pages, false, line) ? done
                                                                                                        : failed);
    }
    if (errIsTerminal) {
        err << "\r\x1b[K";
    }
    out << "veltrask-cli: ";
    if (options.part) {
        out << "part " << batchPartText(*options.part) << " (" << total << " of " << batch.size() << ' ' << noun
            << "): ";
    }
    out << done << " done, " << skipped << " skipped, " << failed << " failed\n";
    return failed == 0 ? 0 : 1;
}

} // namespace

int runInfo(const Invocation& call)
{
    if (call.files.empty()) {
        throw UsageError{"info takes one or more files"};
    }
    bool allOk = true;
    for (const std::string& file : call.files) {
        allOk = forFile(call.err, file, [&] { printInfo(call.out, file); }) && allOk;
        // Each file's lines go out as soon as it is read, and a failed write ends the list.
        if (!flushOutput(call.out, call.err)) {
            return 1;
        }
    }
    return allOk ? 0 : 1;
}

int runConvert(const Invocation& call)
{
    const std::vector<std::string>& files = call.files;
    if (files.size() != 2) {
        throw UsageError{"convert takes INPUT OUTPUT"};
    }
    const ImageFileType type = outputType(files[1]);
    requireCogTiff(call.options, type);
    const int threads = call.options.threads;
    LoadedMap map;
    std::int32_t pages = 1;
    // A JPEG saved as a JPEG is copied as it is, once every block of it has been read: encoding
    // it again would only lose detail.
    std::optional<images::LosslessJpeg> lossless;
    if (!forFile(call.err, files[0], [&] {
            pages = images::pageCountOf(files[0]);
            requirePages(pages, type, call.options, {});
            lossless = images::copyJpegFileLosslessly(files[0], type);
            if (lossless) {
                printWarning(call.err, lossless->warning);
                return;
            }
            if (pages == 1 || call.options.page) {
                map = loadPage(files[0], call.options.page.value_or(1), call.err, threads);
            }
        })) {
        return 1;
    }
    if (pages > 1 && !call.options.page) {
        // Every page, read and written one at a time; an error names the input until the
        // writing begins.
        std::string blamed = files[0];
        return forFile(call.err, blamed, [&] {
                   printWarning(call.err,
                                images::turnAndSavePages(files[0], files[1],
                                                         [](std::int32_t, const TBitmap&) { return std::nullopt; },
                                                         {.threads = threads, .writingBegins = [&]() -> images::Progress* {
                                                              blamed = files[1];
                                                              return nullptr;
                                                          }}));
               })
                   ? 0
                   : 1;
    }
    return forFile(call.err, files[1], [&] {
               printWarning(call.err, lossless ? images::saveLosslessJpeg(*lossless, files[1])
                                               : images::saveMap(map.bitmap, map.position, files[1], type,
                                                                 {.threads = threads,
                                                                  .tiffLayout = tiffLayoutOf(call.options),
                                                                  .overviews = overviewsOf(call.options)}));
           })
               ? 0
               : 1;
}

int runRotate(const Invocation& call)
{
    const Options& options = call.options;
    const std::vector<std::string>& files = call.files;
    if (options.deskew && (options.angleDegrees || options.anglesFile)) {
        throw UsageError{"rotate --deskew takes no --angle and no --angles"};
    }
    if (options.cog && options.outDir &&
        (!options.format || !images::outputTypeOf(*options.format).cloudOptimizedLayout)) {
        throw UsageError{
            std::string("rotate --out-dir --cog needs --format=").append(images::defaultExtension(cloudOptimizedTypes().front()))};
    }
    if (options.anglesFile) {
        if (options.angleDegrees || !options.outDir || !files.empty()) {
            throw UsageError{"rotate --angles=FILE.csv takes --out-dir=DIR, no --angle and no files"};
        }
        if (options.page) {
            throw UsageError{"rotate --angles=FILE.csv takes no --page: the list names the pages"};
        }
        std::vector<BatchItem> items;
        if (!forFile(call.err, *options.anglesFile, [&] { items = readAnglesList(*options.anglesFile); })) {
            return 1;
        }
        if (items.empty()) {
            // A list with nothing to turn is most often one that went wrong before it came here
            // (skew found no angle, or its output was lost), so the batch must not pass as done.
            call.err << "veltrask-cli: " << *options.anglesFile
                     << ": the list holds no line to turn (only blank lines, comments or a header)\n";
            return 1;
        }
        return runRotateBatch(options, items, "lines", call.out, call.err, call.errIsTerminal);
    }
    if (!options.angleDegrees && !options.deskew) {
        throw UsageError{"rotate needs --angle=DEG"};
    }
    // With --deskew there is no angle: each picture is turned by the one that straightens it.
    const std::optional<long double> angle = options.angleDegrees;
    if (options.outDir) {
        if (files.empty()) {
            throw UsageError{"rotate --out-dir needs one or more files"};
        }
        std::vector<BatchItem> items;
        for (const std::string& file : files) {
            items.push_back({file, angle.value_or(0), {}, file, {}});
        }
        return runRotateBatch(options, items, "files", call.out, call.err, call.errIsTerminal);
    }
    if (files.size() != 2) {
        throw UsageError{"rotate takes INPUT OUTPUT, or --out-dir=DIR with files"};
    }
    const ImageFileType type = outputType(files[1]);
    requireCogTiff(call.options, type);
    ProgressLine line(call.err, call.errIsTerminal, files[0] + ": ");
    return rotateAndSave(call.err, files[0], files[1], type, options, angle, {}, true, line) ? 0 : 1;
}

} // namespace veltrask::cli
