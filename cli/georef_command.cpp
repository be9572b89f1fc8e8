// SPDX-License-Identifier: MIT
// veltrask-cli georef: control points to a position, a report of how well they place the scan, and the files.
#include "cli/georef_command.h"

#include "cli/for_file.h"
#include "images/file_formats.h"
#include "images/files/file_writer.h"
#include "images/image_file.h"
#include "images/map/control_points_file.h"
#include "images/map/georeference.h"
#include "images/map/map_file.h"
#include "images/map/transparent_fill.h"
#include "platform/core/errors.h"

#include <charconv>
#include <cmath>
#include <ostream>

namespace veltrask::cli {
namespace {

using images::ControlPointFit;
using images::FitModel;

/// `value` with `decimals` digits after '.', whatever the locale.
std::string fixed(double value, int decimals)
{
    // 64 characters hold the fixed text of most values; one longer than that, such as 1e80 with
    // its 81 digits, makes to_chars report an error, and std::to_string's six-decimal text is
    // returned instead.
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return error == std::errc() ? std::string(text, end) : std::to_string(value);
}

/// `text` right-aligned in `width` characters.
std::string column(const std::string& text, std::size_t width)
{
    // Text as wide as the column or wider still gets one leading space, so the columns stay apart:
    // "12345678" in width 7 becomes " 12345678".
    return text.size() >= width ? " " + text : std::string(width - text.size(), ' ') + text;
}

const char* modelName(FitModel model)
{
    // Any model other than Affine is named Helmert.
    return model == FitModel::Affine ? "affine" : "Helmert";
}

/// The report of a fit: the model and why, the scale and turn, a line a point, and the figures
/// that say how well the points place the scan, or that they cannot say it.
void printReport(std::ostream& out, const std::string& input, const std::vector<images::ControlPoint>& points,
                 const ControlPointFit& fit)
{
    out << input << ": " << fit.pointsUsed << " control points, " << modelName(fit.model) << " fit (" << fit.choice
        << ")\n";
    out << "  pixel size " << fixed(fit.pixelSize, 6) << " map units; turn to north-up " << fixed(fit.northUpDegrees, 4)
        << " degrees";
    // Shear is printed only for an affine fit.
    if (fit.model == FitModel::Affine) {
        out << "; shear " << fixed(fit.shearDegrees, 4) << " degrees";
    }
    out << '\n';
    out << "  point" << column("column", 10) << column("row", 10) << column("x", 16) << column("y", 16)
        << column("residual px", 13) << column("map units", 12) << column("left out px", 13) << '\n';
    // fit.residuals is indexed like points, so point i's row reads residuals[i]; numbering on
    // screen starts at 1.
    for (std::size_t i = 0; i < points.size(); ++i) {
        const images::ControlPoint& p = points[i];
        out << column(std::to_string(i + 1), 7) << column(fixed(p.column, 2), 10) << column(fixed(p.row, 2), 10)
            << column(fixed(p.x, 3), 16) << column(fixed(p.y, 3), 16);
        const std::optional<images::PointResidual>& residual = fit.residuals[i];
        // A point without a residual took no part in the fit, so its row ends after its
        // coordinates.
        if (!residual) {
            out << "  (left out: not enabled)\n";
            continue;
        }
        const std::string none = "-";
        // Each residual is printed as a distance: columns 3 and rows 4 give 5.00 px. An unchecked
        // fit prints "-" because its residuals are 0 by construction.
        out << column(fit.checked ? fixed(std::hypot(residual->columns, residual->rows), 2) : none, 13)
            << column(fit.checked ? fixed(std::hypot(residual->mapX, residual->mapY), 3) : none, 12)
            << column(residual->leftOutPixels ? fixed(*residual->leftOutPixels, 2) : none, 13) << '\n';
    }
    // Returning here keeps the RMS and expected-error optionals from being read for an unchecked
    // fit.
    if (!fit.checked) {
        out << "  no check is possible: " << fit.pointsUsed << " points are the fewest a " << modelName(fit.model)
            << " fit needs, so its residuals are 0 whatever the points' errors; add points to see how well they "
               "place the scan\n";
        return;
    }
    out << "  RMS " << fixed(*fit.rmsPixels, 2) << " px (" << fixed(*fit.rmsMap, 3) << " map units)\n";
    out << "  expected error over the sheet " << fixed(*fit.expectedPixels, 2) << " px (" << fixed(*fit.expectedMap, 3)
        << " map units)\n";
    // Suspects are 0-based indices into points; each is printed from 1, with its left-out distance
    // to one decimal.
    for (const std::size_t suspect : fit.suspects) {
        out << "  point " << suspect + 1 << " stands far out: the other points place it "
            << fixed(*fit.residuals[suspect]->leftOutPixels, 1)
            << " px away, beyond their scatter; probably a mistyped coordinate\n";
    }
}

/// The system --crs names (a projection file: a name ending in .prj; else a text such as
/// EPSG:2180), else the one the points' file names.
images::PointsSystem systemOf(const Options& options, const images::ControlPointsFile& points)
{
    // Without --crs the points' own CRS text is used. A value counts as a .prj file only if it is
    // longer than ".prj" and ends in it in any case: "grid.PRJ" is a file, while "EPSG:2180" and
    // ".prj" alone are texts.
    images::PointsSystem system;
    if (!options.crs) {
        system.text = points.crs;
    } else if (const std::string& value = *options.crs;
               value.size() > 4 && images::lowerAscii(value.substr(value.size() - 4)) == ".prj") {
        system.file = value;
    } else {
        system.text = value;
    }
    return system;
}

void writeText(const std::filesystem::path& path, const std::string& text)
{
    // The bytes go through the atomic writer and are committed only after the whole text is
    // written.
    images::AtomicFileWriter writer(path);
    writer.write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    writer.commit();
}

} // namespace

int runGeoref(const Options& options, const std::vector<std::string>& files, std::ostream& out, std::ostream& err)
{
    const std::string& input = files[0];
    // OUTPUT is optional; without it the position is written beside INPUT.
    const std::optional<std::string> output = files.size() > 1 ? std::optional<std::string>(files[1]) : std::nullopt;
    // forFile reads `blamed` only when an error is reported, so each reassignment below moves the
    // blame along the steps: points file, then the .prj file, then INPUT, then OUTPUT, then the
    // --save-points file.
    std::string blamed = *options.pointsFile;
    return forFile(err, blamed, [&] {
        // Everything that can refuse is asked before anything is written.
        const images::ControlPointsFile points = images::readControlPoints(*options.pointsFile);
        const images::PointsSystem system = systemOf(options, points);
        // An error while checking the system names the .prj file when the system came from one,
        // else the points file.
        blamed = system.file.empty() ? *options.pointsFile : system.file.string();
        const std::optional<images::CrsTexts> crs = images::checkedPointsSystem(system);
        blamed = input;
        // Without OUTPUT the format is judged from INPUT's own name, since the world file goes
        // beside it.
        std::optional<images::ImageFileType> type = images::outputTypeForName(output.value_or(input));
        if (!type) {
            throw EInvalidGraphic("cannot write the position of " + input +
                                  ": its extension names no format that has world files");
        }
        images::MapFile map = images::loadMap(input, nullptr, options.threads);
        images::TBitmap& bitmap = map.picture.Bitmap();
        // The fit is given the picture's width and height along with the points.
        const ControlPointFit fit = images::fitControlPoints(points.points, options.model, bitmap.Width(), bitmap.Height());
        // An affine result was not forced by --model=affine, so --north-up refuses it: a sheared
        // placement cannot be turned exactly north-up.
        if (options.northUp && fit.model == FitModel::Affine && options.model != FitModel::Affine) {
            throw EControlPointError(
                "the points fit an affine placement with a shear of " + fixed(fit.shearDegrees, 4) +
                " degrees, which no turn makes exactly north-up; --model=affine turns it with its remaining "
                "rotation terms, --model=helmert places it as a similarity");
        }
        if (options.transparentFill) {
            images::requireTransparency(*output, *type);
        }
        // The position and the report come after every check, so a refusal above leaves no report
        // and no file.
        const images::MapPosition position = images::positionOfFit(fit, system);
        printReport(out, input, points.points, fit);
        std::string warning;
        if (!output) {
            warning = images::writeMapPositionBeside(position, input, *type, images::noDataMarkOf(bitmap));
            // The extra warning is added only when the position loaded with the map came from
            // INPUT itself, that is, from its GeoTIFF tags.
            if (map.position.affine && map.position.affineFile == std::filesystem::path(input)) {
                warning += std::string(warning.empty() ? "" : "; ") + input +
                           ": its own GeoTIFF tags hold a position, which GIS programs read before the world file "
                           "beside it; give an OUTPUT to write a copy that carries the new one";
            }
        } else {
            blamed = *output;
            const images::TiffLayout layout = options.cog ? images::TiffLayout::CloudOptimized : images::TiffLayout::Tiled;
            const images::OverviewResampling overviews = options.overviews.value_or(images::OverviewResampling::Nearest);
            // The bitmap is moved into the turn. A Helmert fit passes its pixel size on for the
            // north-up result, while an affine fit passes none.
            if (options.northUp) {
                warning = images::turnAndSaveMap(
                    std::move(bitmap), position, fit.northUpDegrees, *output, *type,
                    {.threads = options.threads,
                     .canvas = options.canvas,
                     .transparentCorners = options.transparentFill,
                     .northUpPixelSize = fit.model == FitModel::Helmert ? std::optional<double>(fit.pixelSize)
                                                                         : std::nullopt,
                     .tiffLayout = layout,
                     .overviews = overviews});
            } else {
                warning = images::saveMap(bitmap, position, *output, *type,
                                          {.threads = options.threads, .tiffLayout = layout, .overviews = overviews});
            }
        }
        // A warning about something that could not be used or written goes to `err` without
        // failing the command.
        if (!warning.empty()) {
            err << "veltrask-cli: warning: " << warning << '\n';
        }
        // The points are saved last, with the CRS WKT when the system check returned one and an
        // empty text otherwise.
        if (options.savePoints) {
            blamed = *options.savePoints;
            writeText(*options.savePoints, images::formatQgisPoints(points.points, fit, crs ? crs->gdalWkt : ""));
        }
    }) ? 0 : 1;
}

} // namespace veltrask::cli
