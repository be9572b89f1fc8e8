// SPDX-License-Identifier: MIT
// The options of veltrask-cli: their table, as --help lists it, and what a command line sets.
#include "cli/options.h"

#include "cli/angles_list.h"
#include "images/bitmap.h"
#include "images/skew/find_skew.h"
#include "images/threads.h"

#include <cstdint>
#include <utility>

namespace veltrask::cli {
namespace {

using images::ImageFileType;

constexpr OptionSpec kOptions[] = {
    {"angle", 0, "DEG", "the turn in degrees"},
    {"angles", 0, "FILE.csv",
     "batch mode: each CSV line 'input,angle' turns that input by its own angle\n"
     "(quotes, a header line and '#' comments allowed; inputs relative to the list's folder)"},
    {"out-dir", 0, "DIR",
     "batch mode: write each result into DIR under the input's name; a result\n"
     "that would replace an input or another result of the batch fails instead"},
    {"skip-existing", 0, "", "batch mode: leave results that already exist, to resume a batch"},
    {"format", 0, "jpg|png|bmp|tif", "batch mode: the output format (default: the input's, else png)"},
    {"deskew", 0, "", "rotate: turn each file by the angle that skew finds for it"},
    {"canvas", 0, "fit|same|inscribed",
     "rotate: the whole turned picture (fit, the default), the source's size\n"
     "centred (same), or the largest rectangle without fill (inscribed)"},
    {"fill", 0, "transparent",
     "rotate: the corners of the turned canvas transparent (PNG and TIFF only):\n"
     "an alpha band, a palette entry marked transparent, or nodata for heights"},
    {"points", 0, "FILE",
     "georef: the control points, CSV 'col,row,x,y' (picture column and row in pixels\n"
     "from its top-left corner, then map x and y) or a QGIS Georeferencer .points file"},
    {"crs", 0, "EPSG:CODE|FILE.prj",
     "georef: the system the points' map positions are in (default: the one a QGIS\n"
     "file names)"},
    {"model", 0, "auto|helmert|affine",
     "georef: a similarity (helmert), six terms for unevenly shrunk paper (affine),\n"
     "or helmert unless affine explains the points clearly better (auto, the default)"},
    {"north-up", 0, "", "georef with OUTPUT: turn the scan exactly north-up (--canvas and --fill apply)"},
    {"save-points", 0, "FILE", "georef: write the points with their residuals as a QGIS .points file"},
    {"range", 0, "DEG", "skew, rotate --deskew: look for skews from -DEG to DEG degrees\n(default 15, at most 45)"},
    {"verbose", 0, "", "skew: before each file's line, '#' lines with each estimate, its\ninterval and what was left out or decided"},
    {"threads", 0, "N",
     "threads for the whole job of a file: reading BMP, turning, compressing\n"
     "(default: all cores); never changes a byte"},
    {"max-image-bytes", 0, "N", "the largest pixel storage one picture may take (default 8 GiB)"},
    {"help", 'h', "", "print this text and exit"},
    {"version", 'V', "", "print the version and exit"},
};

std::optional<ImageFileType> formatByName(std::string_view name)
{
    return images::outputTypeForName("x." + std::string(name));
}

} // namespace

std::span<const OptionSpec> cliOptions()
{
    return kOptions;
}

Options parseOptions(const std::vector<std::string>& arguments)
{
    Options options;
    auto [given, operands] = splitArguments(arguments, kOptions);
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
                throw UsageError{"invalid value for --format: '" + value + "' (jpg, png, bmp or tif)"};
            }
        } else if (name == "--threads") {
            options.threads = parseNumber<int>(name, value);
            if (options.threads < 1 || options.threads > images::kMaxRequestedThreads) {
                throw UsageError{"invalid value for --threads: '" + value + "' (1 to " +
                                 std::to_string(images::kMaxRequestedThreads) + ")"};
            }
        } else if (name == "--canvas") {
            const std::optional<images::Canvas> canvas = images::canvasByName(value);
            if (!canvas) {
                throw UsageError{"invalid value for --canvas: '" + value + "' (fit, same or inscribed)"};
            }
            options.canvas = *canvas;
        } else if (name == "--fill") {
            // Transparency is the one fill a user chooses; without the option the corners keep
            // the fill of the picture's class, or its nodata value.
            if (value != "transparent") {
                throw UsageError{"invalid value for --fill: '" + value + "' (transparent)"};
            }
            options.transparentFill = true;
        } else if (name == "--points" || name == "--crs" || name == "--save-points") {
            if (value.empty()) {
                throw UsageError{"invalid value for " + name + ": ''"};
            }
            (name == "--points" ? options.pointsFile : name == "--crs" ? options.crs : options.savePoints) = value;
        } else if (name == "--model") {
            if (value == "auto" || value == "helmert" || value == "affine") {
                options.model = value == "auto"      ? images::FitModel::Auto
                                : value == "helmert" ? images::FitModel::Helmert
                                                     : images::FitModel::Affine;
            } else {
                throw UsageError{"invalid value for --model: '" + value + "' (auto, helmert or affine)"};
            }
        } else if (name == "--north-up") {
            options.northUp = true;
        } else if (name == "--deskew") {
            options.deskew = true;
        } else if (name == "--verbose") {
            options.verbose = true;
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

} // namespace veltrask::cli
