// SPDX-License-Identifier: MIT
// The options of veltrask-cli: their table, which commands take each, and what a command line sets.
#pragma once

#include "cli/batch_part.h"
#include "cli/option_parser.h"
#include "images/codecs/cog_overviews.h"
#include "images/file_formats.h"
#include "images/map/canvas.h"
#include "images/map/control_point_fit.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltrask::cli {

/// Every option veltrask-cli takes, in the order --help lists them.
std::span<const OptionSpec> cliOptions();

/// What the options of a command line set, and its operands (the command and its files).
struct Options {
    std::optional<long double> angleDegrees;
    std::optional<std::string> anglesFile;
    bool skipExisting = false;
    std::optional<std::string> outDir;
    std::optional<images::ImageFileType> format;
    /// --part=K/N: the batch does only the K-th of N parts of its maps.
    std::optional<BatchPart> part;
    int threads = 0;
    std::optional<double> rangeDegrees;
    bool deskew = false;
    /// --page=N: the one page (from 1) of a file of several that rotate and convert take.
    std::optional<std::int32_t> page;
    /// --auto-orient: each picture is first shown as its EXIF orientation asks.
    bool autoOrient = false;
    /// skew: the estimates and decisions behind each line, as comments.
    bool verbose = false;
    images::Canvas canvas = images::Canvas::Fit;
    /// --fill=transparent: the corners of the turned canvas are transparent.
    bool transparentFill = false;
    /// georef: the file of control points, the system they are in, the model, a north-up
    /// result and where the points go with their residuals.
    std::optional<std::string> pointsFile;
    std::optional<std::string> crs;
    images::FitModel model = images::FitModel::Auto;
    bool northUp = false;
    std::optional<std::string> savePoints;
    /// --cog: TIFF results as Cloud Optimized GeoTIFF, with --overviews' resampling (nothing:
    /// not given).
    bool cog = false;
    std::optional<images::OverviewResampling> overviews;
    /// --max-image-bytes: the largest pixel storage one picture of the run may take; the
    /// command sets it for its run (the decoders read one limit for the process).
    std::optional<std::uint64_t> maxImageBytes;
    bool help = false;
    bool version = false;
    /// The names of the options given (rows of cliOptions()), each once, in the order given.
    std::vector<std::string_view> given;
    std::vector<std::string> positional;

    bool isGiven(std::string_view name) const;
};

/// Reads the command line through the option table. Values are checked here, once for every
/// file: an angle the turn cannot use, an empty folder or list name, an unknown format, a
/// thread count out of range, an unknown canvas, a skew range outside (0, 45], a part that is
/// no K/N, a zero byte limit throw UsageError. Changes nothing outside the returned options.
Options parseOptions(const std::vector<std::string>& arguments);

/// Whether `command`, with the other options of `options`, takes `option`, as its row's
/// takenBy says.
bool takesOption(std::string_view command, const OptionSpec& option, const Options& options);

/// Throws UsageError for the first option of the table (in the table's order) that is given
/// but that `command` does not take: "--range is an option of skew and rotate --deskew". The
/// message names its neighbours in the table taken by the same commands with it ("--canvas and
/// --fill are options of rotate and georef --north-up").
void requireOptionsTaken(std::string_view command, const Options& options);

} // namespace veltrask::cli
