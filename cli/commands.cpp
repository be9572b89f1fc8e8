// SPDX-License-Identifier: MIT
// The commands of veltrask-cli: argument parsing, per-file error reporting and the three jobs.
#include "cli/commands.h"

#include "cli/angles_list.h"
#include "cli/batch_plan.h"
#include "cli/skew_command.h"

#include "images/bitmap.h"
#include "images/file_formats.h"
#include "images/image_file.h"
#include "images/map/map_file.h"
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
using images::canvasByName;
using images::ImageFileType;
using images::TBitmap;

constexpr std::string_view kUsage =
    "Usage:\n"
    "  veltrask-cli info FILE...\n"
    "  veltrask-cli convert INPUT OUTPUT\n"
    "  veltrask-cli rotate --angle=DEG [--canvas=fit|same|inscribed] [--threads=N] INPUT OUTPUT\n"
    "  veltrask-cli rotate --angle=DEG --out-dir=DIR [--format=jpg|png|bmp] [--skip-existing] [--threads=N] FILE...\n"
    "  veltrask-cli rotate --angles=FILE.csv --out-dir=DIR [--format=jpg|png|bmp] [--skip-existing] [--threads=N]\n"
    "  veltrask-cli rotate --deskew [--range=DEG] [--threads=N] INPUT OUTPUT\n"
    "  veltrask-cli rotate --deskew --out-dir=DIR [--range=DEG] [--format=jpg|png|bmp] [--skip-existing] [--threads=N] FILE...\n"
    "  veltrask-cli skew [--range=DEG] [--threads=N] FILE...\n"
    "\n"
    "Pictures are read by extension (bmp, jpg, jpeg, png, tif, tiff, ico; wmf and emf headers only)\n"
    "and written by the output's extension (.jpg/.jpeg JPEG, .png PNG, .bmp BMP, any letter case).\n"
    "A positive angle turns clockwise on screen. skew prints, as CSV that rotate --angles reads,\n"
    "the angle that straightens each scan. Output is written to a temporary file beside the\n"
    "target and renamed over it only when complete.\n"
    "\n"
    "Options (a value may also follow as the next argument: --angle -30; '--' ends the options):\n";

constexpr std::string_view kExitStatus = "\nExit status: 0 success, 1 a file failed, 2 usage error.\n";

/// One option of the command line, as --help lists it.
struct OptionSpec {
    std::string_view name;  ///< the long name, without "--"
    char shortName;         ///< 0 when the option has no one-letter form
    std::string_view value; ///< the value's name in --help, empty when the option takes none
    std::string_view help;
};

constexpr OptionSpec kOptions[] = {
    {"angle", 0, "DEG", "the turn in degrees"},
    {"angles", 0, "FILE.csv",
     "batch mode: each CSV line 'input,angle' turns that input by its own angle\n"
     "(quotes, a header line and '#' comments allowed; inputs relative to the list's folder)"},
    {"out-dir", 0, "DIR",
     "batch mode: write each result into DIR under the input's name; a result\n"
     "that would replace an input or another result of the batch fails instead"},
    {"skip-existing", 0, "", "batch mode: leave results that already exist, to resume a batch"},
    {"format", 0, "jpg|png|bmp", "batch mode: the output format (default: the input's, else png)"},
    {"deskew", 0, "", "rotate: turn each file by the angle that skew finds for it"},
    {"canvas", 0, "fit|same|inscribed",
     "rotate: the whole turned picture (fit, the default), the source's size\n"
     "centred (same), or the largest rectangle without fill (inscribed)"},
    {"range", 0, "DEG", "skew, rotate --deskew: look for skews from -DEG to DEG degrees\n(default 15, at most 45)"},
    {"threads", 0, "N",
     "threads for the whole job of a file: reading BMP, turning, compressing\n"
     "(default: all cores); never changes a byte"},
    {"max-image-bytes", 0, "N", "the largest pixel storage one picture may take (default 8 GiB)"},
    {"help", 'h', "", "print this text and exit"},
    {"version", 'V', "", "print the version and exit"},
};

struct UsageError {
    std::string message;
};

/// The option called `name` in full or by an unambiguous beginning, as getopt_long finds it.
const OptionSpec& findLongOption(std::string_view name)
{
    const OptionSpec* found = nullptr;
    int matches = 0;
    for (const OptionSpec& option : kOptions) {
        if (option.name == name) {
            return option;
        }
        if (!name.empty() && option.name.starts_with(name)) {
            found = &option;
            ++matches;
        }
    }
    if (matches > 1) {
        throw UsageError{"option '--" + std::string(name) + "' is ambiguous"};
    }
    if (found == nullptr) {
        throw UsageError{"unknown option '--" + std::string(name) + "'"};
    }
    return *found;
}

const OptionSpec& findShortOption(char letter)
{
    for (const OptionSpec& option : kOptions) {
        if (option.shortName != 0 && option.shortName == letter) {
            return option;
        }
    }
    throw UsageError{"unknown option '-" + std::string(1, letter) + "'"};
}

/// An option as given, with its value when it takes one.
struct GivenOption {
    std::string_view name;
    std::string value;
};

/// Splits the arguments into options and operands as getopt_long does: options and operands
/// may be mixed, "--name=value" and "--name value" are the same, the argument after an option
/// that takes a value is that value even when it begins with '-', and "--" ends the options.
std::pair<std::vector<GivenOption>, std::vector<std::string>> splitArguments(const std::vector<std::string>& arguments)
{
    std::vector<GivenOption> options;
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            operands.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument[1] == '-') {
            const std::size_t equals = argument.find('=');
            const OptionSpec& option = findLongOption(std::string_view(argument).substr(2, equals - 2));
            const std::string shown = "--" + std::string(option.name);
            if (option.value.empty()) {
                if (equals != std::string::npos) {
                    throw UsageError{"option '" + shown + "' takes no value"};
                }
                options.push_back({option.name, {}});
            } else if (equals != std::string::npos) {
                options.push_back({option.name, argument.substr(equals + 1)});
            } else if (i + 1 < arguments.size()) {
                options.push_back({option.name, arguments[++i]});
            } else {
                throw UsageError{"option '" + shown + "' needs a value"};
            }
        } else {
            // A group of one-letter options, "-hV"; a letter that takes a value takes the rest.
            for (std::size_t at = 1; at < argument.size(); ++at) {
                const OptionSpec& option = findShortOption(argument[at]);
                if (option.value.empty()) {
                    options.push_back({option.name, {}});
                } else if (at + 1 < argument.size()) {
                    options.push_back({option.name, argument.substr(at + 1)});
                    break;
                } else if (i + 1 < arguments.size()) {
                    options.push_back({option.name, arguments[++i]});
                } else {
                    throw UsageError{"option '-" + std::string(1, option.shortName) + "' needs a value"};
                }
            }
        }
    }
    return {std::move(options), std::move(operands)};
}

/// The whole --help text: the usage, one line per option of kOptions, the exit status.
std::string helpText()
{
    std::string text(kUsage);
    for (const OptionSpec& option : kOptions) {
        std::string left = option.shortName != 0 ? std::string("  -") + option.shortName + ", " : std::string(6, ' ');
        left.append("--").append(option.name);
        if (!option.value.empty()) {
            left.append("=").append(option.value);
        }
        left.resize(std::max<std::size_t>(left.size() + 1, 29), ' ');
        // A help text of several lines continues under its first line.
        for (const char c : option.help) {
            if (c == '\n') {
                left.append("\n").append(29, ' ');
            } else {
                left += c;
            }
        }
        text += left + '\n';
    }
    text += kExitStatus;
    return text;
}

struct Options {
    std::optional<long double> angleDegrees;
    std::optional<std::string> anglesFile;
    bool skipExisting = false;
    std::optional<std::string> outDir;
    std::optional<ImageFileType> format;
    int threads = 0;
    std::optional<double> rangeDegrees;
    bool deskew = false;
    Canvas canvas = Canvas::Fit;
    bool help = false;
    bool version = false;
    std::vector<std::string> positional;
};

template <typename Number>
Number parseNumber(std::string_view option, std::string_view text)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        throw UsageError{"invalid value for " + std::string(option) + ": '" + std::string(text) + "'"};
    }
    return value;
}

std::optional<ImageFileType> formatByName(std::string_view name)
{
    return images::outputTypeForName("x." + std::string(name));
}

Options parseOptions(const std::vector<std::string>& arguments)
{
    Options options;
    auto [given, operands] = splitArguments(arguments);
    options.positional = std::move(operands);
    for (const auto& [option, value] : given) {
        const std::string name = "--" + std::string(option);
        if (name == "--help") {
            options.help = true;
        } else if (name == "--version") {
            options.version = true;
        } else if (name == "--angle") {
            // An angle the turn cannot use (1e400 degrees is no finite angle in radians) is
            // refused here, not by every file in turn.
            options.angleDegrees = angleDegreesFromText(value);
            if (!options.angleDegrees) {
                throw UsageError{"invalid value for --angle: '" + value + "'"};
            }
        } else if (name == "--angles") {
            if (value.empty()) {
                throw UsageError{"invalid value for --angles: ''"};
            }
            options.anglesFile = value;
        } else if (name == "--skip-existing") {
            options.skipExisting = true;
        } else if (name == "--out-dir") {
            if (value.empty()) {
                throw UsageError{"invalid value for --out-dir: ''"};
            }
            options.outDir = value;
        } else if (name == "--format") {
            options.format = formatByName(value);
            if (!options.format) {
                throw UsageError{"invalid value for --format: '" + value + "' (jpg, png or bmp)"};
            }
        } else if (name == "--threads") {
            options.threads = parseNumber<int>(name, value);
            if (options.threads < 1 || options.threads > 256) {
                throw UsageError{"invalid value for --threads: '" + value + "' (1 to 256)"};
            }
        } else if (name == "--canvas") {
            const std::optional<Canvas> canvas = canvasByName(value);
            if (!canvas) {
                throw UsageError{"invalid value for --canvas: '" + value + "' (fit, same or inscribed)"};
            }
            options.canvas = *canvas;
        } else if (name == "--deskew") {
            options.deskew = true;
        } else if (name == "--range") {
            options.rangeDegrees = parseNumber<double>(name, value);
            if (!(*options.rangeDegrees > 0 && *options.rangeDegrees <= images::kMaxSkewRangeDegrees)) {
                throw UsageError{"invalid value for --range: '" + value + "' (above 0, at most 45)"};
            }
        } else if (name == "--max-image-bytes") {
            const auto bytes = parseNumber<std::uint64_t>(name, value);
            if (bytes == 0) {
                throw UsageError{"invalid value for --max-image-bytes: '" + value + "'"};
            }
            images::setMaxImageBytes(bytes);
        }
    }
    return options;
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
        throw UsageError{"cannot write '" + path + "': the extension must be .jpg, .jpeg, .png or .bmp"};
    }
    return *type;
}

/// A picture loaded for a job as a bitmap, with the position the files beside it give.
struct LoadedMap {
    TBitmap bitmap;
    images::MapPosition position;
};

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
        err << "veltrask-cli: warning: " << map.warning << '\n';
    }
    return loaded;
}

/// A number in the shortest text that reads back to it, with '.' whatever the locale.
std::string numberText(double value)
{
    std::array<char, 64> digits{};
    const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc() ? std::string(digits.data(), end) : std::string("?");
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
    out << ", " << images::pixelFormatName(bitmap.GetPixelFormat()) << " (" << bitmap.BitsPerPixel()
        << " bits per pixel), palette " << bitmap.Palette().size() << " entries";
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
        out << "  resolution: " << numberText(resolution.x) << " x " << numberText(resolution.y) << ' ' << unit << '\n';
    } else {
        out << "  resolution: none\n";
    }
    const images::MapPosition& position = map.position;
    const std::string& warning = map.warning;
    if (position.affine) {
        // The six numbers of a world file, in its order, on one line.
        std::string numbers = images::formatWorldFile(*position.affine);
        std::replace(numbers.begin(), numbers.end(), '\n', ' ');
        numbers.pop_back();
        out << "  position: " << numbers << " (a d b e c f, from " << position.affineFile.string() << ")\n";
    } else {
        out << "  position: none" << (warning.empty() ? "" : " (" + warning + ")") << '\n';
    }
}

/// Runs `job` for one file; an error is reported as one line naming the file, in place of the
/// progress line when there is one. `path` is read when the error is reported, so a job may
/// change which file it names.
template <typename Job>
bool forFile(std::ostream& err, const std::string& path, Job&& job, ProgressLine* line = nullptr)
{
    const auto report = [&](const char* message) {
        if (line != nullptr) {
            line->clear();
        }
        err << "veltrask-cli: " << path << ": " << message << '\n';
    };
    try {
        job();
        return true;
    } catch (const Exception& error) {
        report(error.what());
    } catch (const std::bad_alloc&) {
        report("out of memory");
    } catch (const std::exception& error) {
        report(error.what());
    }
    return false;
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
        images::turnAndSaveMap(std::move(map.bitmap), map.position, *angleDegrees, output, type,
                               {.threads = options.threads,
                                .writingBegins = [&]() -> images::Progress* {
                                    if (blameOutput) {
                                        blamed = output.string();
                                    }
                                    // The turn goes on while the rows are written, so the writing
                                    // tells how far both are.
                                    return &line.step("writing");
                                },
                                .canvas = options.canvas});
        line.clear();
    }, &line);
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
        if ((options.deskew || options.canvas != Canvas::Fit) && command != "rotate") {
            throw UsageError{"--deskew and --canvas are options of rotate"};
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
                       images::saveMap(map.bitmap, map.position, files[1], type, {.threads = options.threads});
                   })
                       ? 0
                       : 1;
        }
        if (command == "skew") {
            if (files.empty() || options.angleDegrees || options.anglesFile || options.outDir || options.format ||
                options.skipExisting) {
                throw UsageError{"skew takes one or more files, and only --range and --threads"};
            }
            return runSkew(files, options.rangeDegrees.value_or(images::SkewSettings{}.rangeDegrees), options.threads,
                           out, err);
        }
        if (command == "rotate") {
            if (options.deskew) {
                if (options.angleDegrees || options.anglesFile) {
                    throw UsageError{"rotate --deskew takes no --angle and no --angles"};
                }
                if (options.outDir) {
                    if (files.empty()) {
                        throw UsageError{"rotate --out-dir needs one or more files"};
                    }
                    std::vector<BatchItem> items;
                    for (const std::string& file : files) {
                        items.push_back({.input = file, .angleDegrees = 0, .problem = {}, .where = file});
                    }
                    return runRotateBatch(options, items, out, err, errIsTerminal);
                }
                if (files.size() != 2 || options.format || options.skipExisting) {
                    throw UsageError{"rotate takes INPUT OUTPUT, or --out-dir=DIR with files"};
                }
                const ImageFileType type = outputType(files[1]);
                ProgressLine line(err, errIsTerminal, files[0] + ": ");
                return rotateAndSave(err, files[0], files[1], type, options, std::nullopt, true, line) ? 0 : 1;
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
            if (!options.angleDegrees) {
                throw UsageError{"rotate needs --angle=DEG"};
            }
            if (options.outDir) {
                if (files.empty()) {
                    throw UsageError{"rotate --out-dir needs one or more files"};
                }
                std::vector<BatchItem> items;
                for (const std::string& file : files) {
                    items.push_back({file, *options.angleDegrees, {}, file});
                }
                return runRotateBatch(options, items, out, err, errIsTerminal);
            }
            if (files.size() != 2 || options.format || options.skipExisting) {
                throw UsageError{"rotate takes INPUT OUTPUT, or --out-dir=DIR with files"};
            }
            const ImageFileType type = outputType(files[1]);
            ProgressLine line(err, errIsTerminal, files[0] + ": ");
            return rotateAndSave(err, files[0], files[1], type, options, *options.angleDegrees, true, line) ? 0 : 1;
        }
        throw UsageError{"unknown command '" + command + "'"};
    } catch (const UsageError& error) {
        err << "veltrask-cli: " << error.message << " (see veltrask-cli --help)\n";
        return 2;
    }
}

} // namespace veltrask::cli
