// SPDX-License-Identifier: MIT
// The options of veltrask-cli: their table, as --help lists it, and what a command line sets.
#pragma once

#include "cli/option_parser.h"
#include "images/file_formats.h"
#include "images/map/canvas.h"
#include "images/map/control_point_fit.h"

#include <optional>
#include <span>
#include <string>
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
    int threads = 0;
    std::optional<double> rangeDegrees;
    bool deskew = false;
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
    bool help = false;
    bool version = false;
    std::vector<std::string> positional;
};

/// Reads the command line. Values are checked here, once for every file: an angle the turn
/// cannot use, an empty folder or list name, an unknown format, a thread count out of range,
/// an unknown canvas, a skew range outside (0, 45], a zero byte limit throw UsageError. --max-image-bytes takes effect at once.
Options parseOptions(const std::vector<std::string>& arguments);

} // namespace veltrask::cli
