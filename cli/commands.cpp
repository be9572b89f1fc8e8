// SPDX-License-Identifier: MIT
// The commands of veltrask-cli: the usage, per-file error reporting and the three jobs.
#include "cli/commands.h"

#include "cli/angles_list.h"
#include "cli/batch_plan.h"
#include "cli/for_file.h"
#include "cli/georef_command.h"
#include "cli/options.h"
#include "cli/skew_command.h"

#include "images/bitmap.h"
#include "images/file_formats.h"
#include "images/image_file.h"
#include "images/map/map_file.h"
#include "numeric/shortest_text.h"
#include "images/map/transparent_fill.h"
#include "images/picture.h"
#include "images/skew/find_skew.h"
#include "platform/core/errors.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

namespace veltrask::cli {
namespace {

using images::Canvas;
using images::ImageFileType;
using images::TBitmap;

constexpr std::string_view kUsage =
    "Usage:\n"
    "  veltrask-cli info FILE...\n"
    "  veltrask-cli convert INPUT OUTPUT\n"
    "  veltrask-cli rotate --angle=DEG [--canvas=fit|same|inscribed] [--fill=transparent] [--threads=N] INPUT OUTPUT\n"
    "  veltrask-cli rotate --angle=DEG --out-dir=DIR [--format=jpg|png|bmp|tif] [--skip-existing] [--threads=N] FILE...\n"
    "  veltrask-cli rotate --angles=FILE.csv --out-dir=DIR [--format=jpg|png|bmp|tif] [--skip-existing] [--threads=N]\n"
    "  veltrask-cli rotate --deskew [--range=DEG] [--threads=N] INPUT OUTPUT\n"
    "  veltrask-cli rotate --deskew --out-dir=DIR [--range=DEG] [--format=jpg|png|bmp|tif] [--skip-existing] [--threads=N] FILE...\n"
    "  veltrask-cli skew [--range=DEG] [--verbose] [--threads=N] FILE...\n"
    "  veltrask-cli georef --points=FILE [--crs=EPSG:CODE|FILE.prj] [--model=auto|helmert|affine] [--save-points=FILE] INPUT\n"
    "  veltrask-cli georef --points=FILE [--crs=...] [--model=...] [--north-up [--canvas=...] [--fill=transparent]] [--save-points=FILE] INPUT OUTPUT\n"
    "\n"
    "Pictures are read by extension (bmp, jpg, jpeg, png, tif, tiff, ico; wmf and emf headers only)\n"
    "and written by the output's extension (.jpg/.jpeg JPEG, .png PNG, .bmp BMP, any letter case).\n"
    "A positive angle turns clockwise on screen. skew prints, as CSV that rotate --angles reads,\n"
    "the angle that straightens each scan. Output is written to a temporary file beside the\n"
    "target and renamed over it only when complete.\n"
    "\n"
    "Options (a value may also follow as the next argument: --angle -30; '--' ends the options):\n";

constexpr std::string_view kExitStatus = "\nExit status: 0 success, 1 a file failed, 2 usage error.\n";

/// The whole --help text: the usage, one line per option, the exit status.
std::string helpText()
{
    return std::string(kUsage) + optionsHelp(cliOptions()) + std::string(kExitStatus);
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

ImageFileType outputType(const std::string& path)
{
    const std::optional<ImageFileType> type = images::outputTypeForName(path);
    if (!type) {
        throw UsageError{"cannot write '" + path + "': the extension must be .jpg, .jpeg, .png, .bmp, .tif or .tiff"};
    }
    return *type;
}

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

void printInfo(std::ostream& out, const std::string& path)
{
    const images::MapFile map = images::loadMap(path);
    const images::TGraphic& graphic = *map.picture.Graphic();
    out << path << ": " << graphic.Width() << " x " << graphic.Height();
    if (graphic.kind == images::GraphicKind::Metafile) {
        out << ", " << images::graphicClassName(graphic.kind) << (graphic.metafile.enhanced ? " (EMF)" : " (WMF)")
            << '\n';
        return;
    }
    const TBitmap& bitmap = graphic.bitmap;
    // Measured values are named by their samples: their storage is no colour format.
    const std::string format = bitmap.Samples() == images::SampleFormat::Colour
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
        out << "  resolution: " << numeric::ShortestText(resolution.x) << " x " << numeric::ShortestText(resolution.y) << ' ' << unit << '\n';
    } else {
        out << "  resolution: none\n";
    }
    if (bitmap.NoData()) {
        out << "  nodata: " << numeric::ShortestText(*bitmap.NoData()) << '\n';
    }
    const images::MapPosition& position = map.position;
    const std::string& warning = map.warning;
    if (position.affine) {
        // The six numbers of a world file, in its order, on one line.
        std::string numbers = images::formatWorldFile(*position.affine);
        std::replace(numbers.begin(), numbers.end(), '\n', ' ');
        numbers.pop_back();
        out << "  position: " << numbers << " (a d b e c f, from " << position.affineFile.string() << ")\n";
        if (!warning.empty()) {
            out << "  warning: " << warning << '\n';
        }
    } else {
        out << "  position: none" << (warning.empty() ? "" : " (" + warning + ")") << '\n';
    }
}

/// Turns a map and saves the result, with the map's position turned along beside it, writing
/// as it turns (images::turnAndSaveMap); without an angle, by the angle that straightens it
/// (rotate --deskew), and a picture whose skew cannot be found is left alone as failed. Errors
/// name the input, or, with `blameOutput`, the output once saving has begun.
bool rotateAndSave(std::ostream& err, const std::string& input, const std::filesystem::path& output,
                   ImageFileType type, const Options& options, std::optional<long double> angleDegrees,
                   bool blameOutput, ProgressLine& line)
{
    std::string blamed = input;
    return forFile(err, blamed, [&] {
        if (options.transparentFill) {
            // Refused before a huge map is read for nothing; the message names the output.
            images::requireTransparency(output, type);
        }
        LoadedMap map = loadMap(input, err, options.threads, &line);
        if (!angleDegrees) {
            // rotate --deskew judges the picture it has just read, so each file is read once.
            const images::SkewResult skew = images::findSkew(
                map.bitmap, {.rangeDegrees = options.rangeDegrees.value_or(images::SkewSettings{}.rangeDegrees),
                             .threads = options.threads});
            if (!skew.angleDegrees) {
                throw std::runtime_error("no skew found (" + skew.reason + ")");
            }
            angleDegrees = *skew.angleDegrees;
        }
        const std::string warning = images::turnAndSaveMap(
            std::move(map.bitmap), map.position, *angleDegrees, output, type,
            {.threads = options.threads,
             .writingBegins = [&]() -> images::Progress* {
                 if (blameOutput) {
                     blamed = output.string();
                 }
                 // The turn goes on while the rows are written, so the writing
                 // tells how far both are.
                 return &line.step("writing");
             },
             .canvas = options.canvas,
             .transparentCorners = options.transparentFill});
        line.clear();
        printWarning(err, warning);
    }, [&] { line.clear(); });
}

/// Turns each item into the output folder. Every result is chosen before anything is written:
/// one that would replace an input of the batch or an earlier line's result fails its line,
/// and is never counted as skipped. A result that exists is left when `skipExisting`; an item
/// that fails is reported and the others go on. Returns 0, or 1 when any failed.
int runRotateBatch(const Options& options, const std::vector<BatchItem>& items, std::ostream& out,
                   std::ostream& err, bool errIsTerminal)
{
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
        ++(rotateAndSave(err, item.input, plan.output, plan.type, options, angle, false, line) ? done : failed);
    }
    if (errIsTerminal) {
        err << "\r\x1b[K";
    }
    out << "veltrask-cli: " << done << " done, " << skipped << " skipped, " << failed << " failed\n";
    return failed == 0 ? 0 : 1;
}

} // namespace

int Run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool errIsTerminal)
{
    try {
        Options options = parseOptions(arguments);
        if (options.help) {
            out << helpText();
            return 0;
        }
        if (options.version) {
            out << "veltrask-cli " << VELTRASK_VERSION << '\n';
            return 0;
        }
        if (options.positional.empty()) {
            throw UsageError{"no command given"};
        }
        const std::string command = options.positional.front();
        options.positional.erase(options.positional.begin());
        if (command == "help") {
            out << helpText();
            return 0;
        }
        const auto& files = options.positional;
        if (options.deskew && command != "rotate") {
            throw UsageError{"--deskew is an option of rotate"};
        }
        if (options.verbose && command != "skew") {
            throw UsageError{"--verbose is an option of skew"};
        }
        if ((options.canvas != Canvas::Fit || options.transparentFill) && command != "rotate" &&
            !(command == "georef" && options.northUp)) {
            throw UsageError{"--canvas and --fill are options of rotate and georef --north-up"};
        }
        if ((options.pointsFile || options.crs || options.model != images::FitModel::Auto || options.northUp ||
             options.savePoints) &&
            command != "georef") {
            throw UsageError{"--points, --crs, --model, --north-up and --save-points are options of georef"};
        }
        if (options.rangeDegrees && command != "skew" && !options.deskew) {
            throw UsageError{"--range is an option of skew and rotate --deskew"};
        }
        if (command == "info") {
            if (files.empty() || options.angleDegrees || options.anglesFile || options.outDir || options.format ||
                options.skipExisting) {
                throw UsageError{"info takes one or more files and no options"};
            }
            bool allOk = true;
            for (const std::string& file : files) {
                allOk = forFile(err, file, [&] { printInfo(out, file); }) && allOk;
            }
            return allOk ? 0 : 1;
        }
        if (command == "convert") {
            if (files.size() != 2 || options.angleDegrees || options.anglesFile || options.outDir || options.format ||
                options.skipExisting) {
                throw UsageError{"convert takes INPUT OUTPUT"};
            }
            const ImageFileType type = outputType(files[1]);
            LoadedMap map;
            if (!forFile(err, files[0], [&] { map = loadMap(files[0], err, options.threads); })) {
                return 1;
            }
            return forFile(err, files[1], [&] {
                       printWarning(err, images::saveMap(map.bitmap, map.position, files[1], type,
                                                         {.threads = options.threads}));
                   })
                       ? 0
                       : 1;
        }
        if (command == "skew") {
            if (files.empty() || options.angleDegrees || options.anglesFile || options.outDir || options.format ||
                options.skipExisting) {
                throw UsageError{"skew takes one or more files, and only --range, --verbose and --threads"};
            }
            return runSkew(files, options.rangeDegrees.value_or(images::SkewSettings{}.rangeDegrees), options.threads,
                           options.verbose ? SkewListing::Verbose : SkewListing::Angles, out, err);
        }
        if (command == "georef") {
            if (files.empty() || files.size() > 2 || options.angleDegrees || options.anglesFile || options.outDir ||
                options.format || options.skipExisting) {
                throw UsageError{"georef takes INPUT, or INPUT OUTPUT"};
            }
            if (!options.pointsFile) {
                throw UsageError{"georef needs --points=FILE"};
            }
            if (options.northUp && files.size() != 2) {
                throw UsageError{"georef --north-up needs an OUTPUT: the scan itself is never rewritten"};
            }
            if (files.size() == 2) {
                outputType(files[1]);
            }
            return runGeoref(options, files, out, err);
        }
        if (command == "rotate") {
            if (options.deskew && (options.angleDegrees || options.anglesFile)) {
                throw UsageError{"rotate --deskew takes no --angle and no --angles"};
            }
            if (options.anglesFile) {
                if (options.angleDegrees || !options.outDir || !files.empty()) {
                    throw UsageError{"rotate --angles=FILE.csv takes --out-dir=DIR, no --angle and no files"};
                }
                std::vector<BatchItem> items;
                if (!forFile(err, *options.anglesFile, [&] { items = readAnglesList(*options.anglesFile); })) {
                    return 1;
                }
                return runRotateBatch(options, items, out, err, errIsTerminal);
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
                    items.push_back({file, angle.value_or(0), {}, file});
                }
                return runRotateBatch(options, items, out, err, errIsTerminal);
            }
            if (files.size() != 2 || options.format || options.skipExisting) {
                throw UsageError{"rotate takes INPUT OUTPUT, or --out-dir=DIR with files"};
            }
            const ImageFileType type = outputType(files[1]);
            ProgressLine line(err, errIsTerminal, files[0] + ": ");
            return rotateAndSave(err, files[0], files[1], type, options, angle, true, line) ? 0 : 1;
        }
        throw UsageError{"unknown command '" + command + "'"};
    } catch (const UsageError& error) {
        err << "veltrask-cli: " << error.message << " (see veltrask-cli --help)\n";
        return 2;
    }
}

} // namespace veltrask::cli
