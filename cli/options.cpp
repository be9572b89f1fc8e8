// SPDX-License-Identifier: MIT
// The options of veltrask-cli: their table, which commands take each, and what a command line sets.
#include "cli/options.h"

#include "cli/angles_list.h"
#include "images/codecs/tiff_pages.h"
#include "images/skew/find_skew.h"
#include "images/threads.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace veltrask::cli {
namespace {

using images::ImageFileType;

/// A name or a file an option names: anything but empty.
std::string nonEmpty(std::string_view option, const std::string& value)
{
    // An empty value, as from "--out-dir=", is refused with the option's name in the message; any
    // other text is kept exactly as given.
    if (value.empty()) {
        throw UsageError{"invalid value for --" + std::string(option) + ": ''"};
    }
    return value;
}

// One row per option, in the order --help lists them. A row says which commands take the option
// (takenBy) and sets what it sets; Run refuses it for any other command, naming the rows next
// to it that the same commands take, so that options which belong together (--canvas and
// --fill) are named together. A new option is one more row here, its field in Options, "[--name]"
// in the forms of the commands that take it (kCommands in commands.cpp), and its paragraph in the
// manual page's OPTIONS and SYNOPSIS; a test holds the table, the forms and the manual together.
constexpr OptionSpec kOptions[] = {
    {"angle", 0, "DEG", "rotate", "the turn in degrees",
     [](Options& options, const std::string& value) {
         // An angle the turn cannot use (1e400 degrees is no finite angle in radians) is
         // refused here, not by every file in turn.
         options.angleDegrees = angleDegreesFromText(value);
         // An empty result from angleDegreesFromText is refused with the text as the user typed
         // it.
         if (!options.angleDegrees) {
             throw UsageError{"invalid value for --angle: '" + value + "'"};
         }
     }},
    {"angles", 0, "FILE.csv", "rotate",
     "a batch: turn the input of each line 'input,angle' of a CSV list by its own angle (quotes, a "
     "header line and '#' comments allowed; inputs relative to the list's folder)",
     [](Options& options, const std::string& value) { options.anglesFile = nonEmpty("angles", value); }},
    {"out-dir", 0, "DIR", "rotate",
     "a batch: write each result into DIR under the input's name; a result "
     "that would replace an input or another result of the batch fails instead",
     [](Options& options, const std::string& value) { options.outDir = nonEmpty("out-dir", value); }},
    {"skip-existing", 0, "", "rotate --out-dir", "leave results that already exist, to resume a batch",
     [](Options& options, const std::string&) { options.skipExisting = true; }},
    {"format", 0, "jpg|png|bmp|tif", "rotate --out-dir", "the output format (default: the input's, else png)",
     [](Options& options, const std::string& value) {
         // The value is turned into a file name so that the same extension lookup as for output
         // paths decides: "tif" looks up "x.tif", and a name the lookup does not know leaves
         // format empty.
         options.format = images::outputTypeForName("x." + value);
         if (!options.format) {
             throw UsageError{"invalid value for --format: '" + value + "' (jpg, png, bmp or tif)"};
         }
     }},
    {"part", 0, "K/N", "rotate --out-dir|skew",
     "only the K-th of N parts of the batch, for one task of a cluster: the part of a map follows "
     "from its name alone, the same on every machine and run",
     [](Options& options, const std::string& value) {
         // batchPartFromText leaves part empty for text it cannot take; the message then spells
         // out the K/N form and its bounds.
         options.part = batchPartFromText(value);
         if (!options.part) {
             throw UsageError{"invalid value for --part: '" + value + "' (K/N: the K-th of N parts, 1 <= K <= N)"};
         }
     }},
    {"deskew", 0, "", "rotate", "turn each file by the angle that skew finds for it",
     [](Options& options, const std::string&) { options.deskew = true; }},
    {"page", 0, "N", "rotate|convert",
     "only page N (from 1) of a TIFF of several pages, as a result of one page; without it every page "
     "is turned into a TIFF of as many pages, and other formats are refused",
     [](Options& options, const std::string& value) {
         // Parsed as 64-bit so that a number too large for the 32-bit page field still reaches the
         // range check and gets the hinted message; it is narrowed only after passing that check.
         const auto page = parseNumber<std::int64_t>("--page", value);
         // Pages count from 1 up to kMaxTiffPages, so 0 and negative numbers are refused here.
         if (page < 1 || page > static_cast<std::int64_t>(images::kMaxTiffPages)) {
             throw UsageError{"invalid value for --page: '" + value + "' (a page number from 1)"};
         }
         options.page = static_cast<std::int32_t>(page);
     }},
    {"canvas", 0, "fit|same|inscribed", "rotate|georef --north-up",
     "the whole turned picture (fit, the default), the source's size "
     "centred (same), or the largest rectangle without fill (inscribed)",
     [](Options& options, const std::string& value) {
         // canvasByName gives no value for any word other than the ones it knows; the message
         // lists fit, same and inscribed.
         const std::optional<images::Canvas> canvas = images::canvasByName(value);
         if (!canvas) {
             throw UsageError{"invalid value for --canvas: '" + value + "' (fit, same or inscribed)"};
         }
         options.canvas = *canvas;
     }},
    {"fill", 0, "transparent", "rotate|georef --north-up",
     "the corners of the turned canvas transparent (PNG and TIFF only): "
     "an alpha band, a palette entry marked transparent, or nodata for heights",
     [](Options& options, const std::string& value) {
         // Transparency is the one fill a user chooses; without the option the corners keep
         // the fill of the picture's class, or its nodata value.
         if (value != "transparent") {
             // Only the exact word "transparent" is accepted, so a different spelling or case
             // fails.
             throw UsageError{"invalid value for --fill: '" + value + "' (transparent)"};
         }
         options.transparentFill = true;
     }},
    {"auto-orient", 0, "", "rotate",
     "first turn or mirror each picture as its EXIF orientation asks viewers to show it (all eight "
     "orientations, as exact pixel copies); the result's orientation is then 1",
     [](Options& options, const std::string&) { options.autoOrient = true; }},
    {"points", 0, "FILE", "georef",
     "the control points, CSV 'col,row,x,y' (picture column and row in pixels "
     "from its top-left corner, then map x and y) or a QGIS Georeferencer .points file",
     [](Options& options, const std::string& value) { options.pointsFile = nonEmpty("points", value); }},
    {"crs", 0, "EPSG:CODE|FILE.prj", "georef",
     "the system the points' map positions are in (default: the one a QGIS "
     "file names)",
     [](Options& options, const std::string& value) { options.crs = nonEmpty("crs", value); }},
    {"model", 0, "auto|helmert|affine", "georef",
     "a similarity (helmert), six terms for unevenly shrunk paper (affine), "
     "or helmert unless affine explains the points clearly better (auto, the default)",
     [](Options& options, const std::string& value) {
         // The three words are checked before mapping, so the chain below can treat every word
         // other than auto and helmert as affine.
         if (value != "auto" && value != "helmert" && value != "affine") {
             throw UsageError{"invalid value for --model: '" + value + "' (auto, helmert or affine)"};
         }
         options.model = value == "auto"      ? images::FitModel::Auto
                         : value == "helmert" ? images::FitModel::Helmert
                                              : images::FitModel::Affine;
     }},
    {"north-up", 0, "", "georef", "OUTPUT turned exactly north-up (--canvas and --fill apply)",
     [](Options& options, const std::string&) { options.northUp = true; }},
    {"save-points", 0, "FILE", "georef", "write the points with their residuals as a QGIS .points file",
     [](Options& options, const std::string& value) { options.savePoints = nonEmpty("save-points", value); }},
    {"cog", 0, "", "rotate|convert|georef",
     "write the TIFF result as a Cloud Optimized GeoTIFF (overviews inside, directories first, 512 x 512 "
     "tiles) for web maps and QGIS",
     [](Options& options, const std::string&) { options.cog = true; }},
    {"overviews", 0, "nearest|average", "rotate --cog|convert --cog|georef --cog",
     "overview pixels copied from the picture (nearest, the default) or the mean of each 2 x 2 block "
     "(average; palettes keep nearest)",
     [](Options& options, const std::string& value) {
         // With only two words let through, the mapping below can send every word other than
         // nearest to average.
         if (value != "nearest" && value != "average") {
             throw UsageError{"invalid value for --overviews: '" + value + "' (nearest or average)"};
         }
         options.overviews =
             value == "nearest" ? images::OverviewResampling::Nearest : images::OverviewResampling::Average;
     }},
    {"range", 0, "DEG", "skew|rotate --deskew", "look for skews from -DEG to DEG degrees (default 15, at most 45)",
     [](Options& options, const std::string& value) {
         // from_chars also reads "nan" and "inf"; the test below is a negated conjunction so that
         // NaN, for which both comparisons are false, is refused too, while inf fails the upper
         // bound.
         options.rangeDegrees = parseNumber<double>("--range", value);
         if (!(*options.rangeDegrees > 0 && *options.rangeDegrees <= images::kMaxSkewRangeDegrees)) {
             throw UsageError{"invalid value for --range: '" + value + "' (above 0, at most 45)"};
         }
     }},
    {"verbose", 0, "", "skew",
     "before each file's line, '#' lines with each estimate, its interval and what was left out or decided",
     [](Options& options, const std::string&) { options.verbose = true; }},
    {"threads", 0, "N", "",
     "threads for the whole job of a file: reading BMP, turning, compressing "
     "(default: all cores); never changes a byte",
     [](Options& options, const std::string& value) {
         // Counts outside 1 to kMaxRequestedThreads, including 0 and negatives, are refused here;
         // text that is not a whole int already fails in parseNumber.
         options.threads = parseNumber<int>("--threads", value);
         if (options.threads < 1 || options.threads > images::kMaxRequestedThreads) {
             throw UsageError{"invalid value for --threads: '" + value + "' (1 to " +
                              std::to_string(images::kMaxRequestedThreads) + ")"};
         }
     }},
    {"max-image-bytes", 0, "N", "", "the largest pixel storage one picture may take (default 8 GiB)",
     [](Options& options, const std::string& value) {
         // Parsed unsigned, so a leading '-' already fails in from_chars; zero passes parsing and
         // is refused just below.
         options.maxImageBytes = parseNumber<std::uint64_t>("--max-image-bytes", value);
         if (*options.maxImageBytes == 0) {
             throw UsageError{"invalid value for --max-image-bytes: '" + value + "'"};
         }
     }},
    {"help", 'h', "", "", "print this text and exit", [](Options& options, const std::string&) { options.help = true; }},
    {"version", 'V', "", "", "print the version and exit",
     [](Options& options, const std::string&) { options.version = true; }},
};

const OptionSpec& optionNamed(std::string_view name)
{
    // The only caller passes names that splitArguments took from this table's own rows, so the
    // search finds a row.
    return *std::find_if(std::begin(kOptions), std::end(kOptions),
                         [&](const OptionSpec& option) { return option.name == name; });
}

/// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& names)
{
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Each name after the first is joined by ", ", except the last, which is joined by " and
        // ": three names give "a, b and c", one gives just "a", and none gives an empty text.
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return text;
}

/// The places of a takenBy text, each "command" or "command --option".
std::vector<std::string_view> placesOf(std::string_view takenBy)
{
    // Splits at each '|': "rotate --out-dir|skew" gives "rotate --out-dir" and "skew"; an empty
    // takenBy gives no places.
    std::vector<std::string_view> places;
    while (!takenBy.empty()) {
        const std::size_t bar = takenBy.find('|');
        places.push_back(takenBy.substr(0, bar));
        // With no '|' left, the rest is the last place and takenBy becomes empty, which ends the
        // loop.
        takenBy = bar == std::string_view::npos ? std::string_view() : takenBy.substr(bar + 1);
    }
    return places;
}

/// "--canvas and --fill are options of rotate and georef --north-up": the option at `at` with
/// the rows around it taken by the same commands.
std::string misplaced(std::size_t at)
{
    const std::string_view takenBy = kOptions[at].takenBy;
    std::size_t first = at;
    // Only the unbroken run of neighbouring rows with the same takenBy is named: --angle, --angles
    // and --out-dir share "rotate", while --deskew, also "rotate" but further down, is named on
    // its own.
    while (first > 0 && kOptions[first - 1].takenBy == takenBy) {
        --first;
    }
    std::vector<std::string> names;
    for (std::size_t i = first; i < std::size(kOptions) && kOptions[i].takenBy == takenBy; ++i) {
        names.push_back("--" + std::string(kOptions[i].name));
    }
    std::vector<std::string> places;
    for (const std::string_view place : placesOf(takenBy)) {
        places.emplace_back(place);
    }
    // With one name the verb is singular: "--verbose is an option of skew".
    return listed(names) + (names.size() == 1 ? " is an option of " : " are options of ") + listed(places);
}

} // namespace

std::span<const OptionSpec> cliOptions()
{
    // A view of the whole table, in the order --help lists it.
    return kOptions;
}

bool Options::isGiven(std::string_view name) const
{
    // A linear search over the names, kept in the order they were first given.
    return std::find(given.begin(), given.end(), name) != given.end();
}

Options parseOptions(const std::vector<std::string>& arguments)
{
    Options options;
    // Splitting comes first, so an unknown, ambiguous or misvalued option throws before any value
    // is checked by its row.
    auto [given, operands] = splitArguments(arguments, kOptions);
    options.positional = std::move(operands);
    for (const auto& [name, value] : given) {
        // Values are set in command-line order, so for an option that stores its value, a later
        // repeat replaces an earlier one: "--angle 5 --angle 7" leaves 7.
        optionNamed(name).set(options, value);
        // given lists each option once, in the order first given, however often it was repeated.
        if (!options.isGiven(name)) {
            options.given.push_back(name);
        }
    }
    return options;
}

bool takesOption(std::string_view command, const OptionSpec& option, const Options& options)
{
    // An empty takenBy means that every command takes the option.
    if (option.takenBy.empty()) {
        return true;
    }
    for (const std::string_view place : placesOf(option.takenBy)) {
        // For "rotate --out-dir", space is 6 and the command part is "rotate"; substr(space + 3)
        // skips " --" to leave "out-dir", which must also be given, wherever it stands on the
        // line, for --format to be taken.
        const std::size_t space = place.find(' ');
        if (place.substr(0, space) == command &&
            (space == std::string_view::npos || options.isGiven(place.substr(space + 3)))) {
            return true;
        }
    }
    return false;
}

void requireOptionsTaken(std::string_view command, const Options& options)
{
    // Rows are checked in table order, so when several options are misplaced, the error names the
    // first one in the table rather than the first on the command line.
    for (std::size_t i = 0; i < std::size(kOptions); ++i) {
        if (options.isGiven(kOptions[i].name) && !takesOption(command, kOptions[i], options)) {
            throw UsageError{misplaced(i)};
        }
    }
}

} // namespace veltrask::cli
