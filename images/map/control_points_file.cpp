// SPDX-License-Identifier: MIT
// Reading CSV and QGIS files of control points, and writing the QGIS form.
#include "images/map/control_points_file.h"

#include "images/file_formats.h"
#include "images/files/csv_records.h"
#include "images/files/mapped_file.h"
#include "numeric/shortest_text.h"
#include "platform/core/errors.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>

namespace veltrask::images {
namespace {

/// A file of control points is a few lines a point; anything far larger is not one.
constexpr std::size_t kLargestPointsFileBytes = 16 << 20;

/// A number as the files write it: an optional sign, digits with '.', an optional exponent.
std::optional<double> numberOf(std::string_view text)
{
    text = trimmedCsvText(text);
    bool negative = false;
    // Only one sign is stripped here, because std::from_chars takes no leading '+'; a second sign
    // is refused below, so "+-1" and "--1" are not numbers.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Nothing is returned for an empty number, trailing text such as "1.5m", or an infinity or
    // NaN, which from_chars reads from "inf" and "nan". For example, " -2.5e3 " loses its sign,
    // 2500 is read and -2500 is returned.
    if (text.empty() || text.front() == '+' || text.front() == '-' || error != std::errc() ||
        end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

/// Where the columns of a QGIS file stand.
struct QgisColumns {
    std::size_t mapX = 0;
    std::size_t mapY = 0;
    std::size_t sourceX = 0;
    std::size_t sourceY = 0;
    std::optional<std::size_t> enable;
};

/// The columns a QGIS header names, or nothing when it is no QGIS header.
std::optional<QgisColumns> qgisColumns(const CsvRecord& header)
{
    // Slots 0 to 3 hold mapX, mapY, the source x and the source y. Names match whatever their
    // case, and a later column of the same name replaces an earlier one.
    std::array<std::optional<std::size_t>, 4> found;
    std::optional<std::size_t> enable;
    for (std::size_t i = 0; i < header.fields.size(); ++i) {
        const std::string name = lowerAscii(trimmedCsvText(header.fields[i].text));
        if (name == "mapx") {
            found[0] = i;
        } else if (name == "mapy") {
            found[1] = i;
        } else if (name == "sourcex" || name == "pixelx") {
            found[2] = i;
        } else if (name == "sourcey" || name == "pixely") {
            found[3] = i;
        } else if (name == "enable") {
            enable = i;
        }
    }
    // All four position columns must be named for a QGIS header; enable may be missing.
    if (!found[0] || !found[1] || !found[2] || !found[3]) {
        return std::nullopt;
    }
    return QgisColumns{*found[0], *found[1], *found[2], *found[3], enable};
}

/// -value, without the sign of a negative zero.
double negated(double value)
{
    // A source y of 0 thus gives row 0, not -0, and the written numbers never show "-0".
    return value == 0 ? 0 : -value;
}

[[noreturn]] void refuse(const std::string& name, std::size_t line, const std::string& problem)
{
    // The message reads "name:line: problem", with the line as the CSV reader counts it.
    throw EControlPointError(name + ":" + std::to_string(line) + ": " + problem);
}

} // namespace

ControlPointsFile parseControlPoints(std::string_view text, const std::string& name)
{
    ControlPointsFile file;
    // QGIS names the system on a first line of its own, which is a comment to the CSV rules.
    constexpr std::string_view kCrsLine = "#CRS:";
    std::string_view body = text;
    // A leading UTF-8 byte order mark is skipped so that a "#CRS:" line after it is still found.
    if (body.starts_with("\xEF\xBB\xBF")) {
        body.remove_prefix(3);
    }
    if (body.starts_with(kCrsLine)) {
        const std::size_t end = body.find('\n');
        // The system is the text after "#CRS:" up to the line's end, or to the text's end when
        // there is no newline.
        file.crs = std::string(trimmedCsvText(body.substr(kCrsLine.size(), end == std::string_view::npos ? end : end - kCrsLine.size())));
    }
    CsvRecords records(text);
    std::optional<QgisColumns> qgis;
    bool first = true;
    for (CsvRecord record; records.next(record);) {
        if (record.skipped) {
            continue;
        }
        if (!record.problem.empty()) {
            refuse(name, record.line, record.problem);
        }
        // Only the first record read may be a header. A QGIS header sets the columns, a header of
        // other names is skipped, and any other first line is read as a point in "col,row,x,y"
        // form.
        if (first) {
            first = false;
            if ((qgis = qgisColumns(record))) {
                continue;
            }
            // A header of other names: a first line that holds no number.
            if (std::none_of(record.fields.begin(), record.fields.end(),
                             [](const CsvField& field) { return numberOf(field.text).has_value(); })) {
                continue;
            }
        }
        // A missing field or one that is no number refuses the whole file at that line. The quoted
        // text is cut to 40 characters so that a long field keeps the message short.
        const auto field = [&](std::size_t index, const char* what) {
            if (index >= record.fields.size()) {
                refuse(name, record.line, std::string("no ") + what);
            }
            const std::optional<double> value = numberOf(record.fields[index].text);
            if (!value) {
                refuse(name, record.line,
                       std::string(what) + " \"" + std::string(trimmedCsvText(record.fields[index].text)).substr(0, 40) +
                           "\" is not a number");
            }
            return *value;
        };
        ControlPoint point;
        if (qgis) {
            point.x = field(qgis->mapX, "mapX");
            point.y = field(qgis->mapY, "mapY");
            point.column = field(qgis->sourceX, "sourceX");
            // The QGIS source y counts up, so a sourceY of -120.5 gives row 120.5.
            point.row = negated(field(qgis->sourceY, "sourceY"));
            if (qgis->enable) {
                // Any non-zero number, such as 2 or 0.5, leaves the point enabled; enable must
                // still be a number.
                point.enabled = field(*qgis->enable, "enable") != 0;
            }
        } else {
            // Without a QGIS header, every point line must hold exactly four fields, in the order
            // col, row, x, y.
            if (record.fields.size() != 4) {
                refuse(name, record.line, "not a line 'col,row,x,y'");
            }
            point.column = field(0, "col");
            point.row = field(1, "row");
            point.x = field(2, "x");
            point.y = field(3, "y");
        }
        file.points.push_back(point);
    }
    // A file of only a header, comments or skipped lines is refused.
    if (file.points.empty()) {
        throw EControlPointError(name + ": no control points");
    }
    return file;
}

ControlPointsFile readControlPoints(const std::filesystem::path& path)
{
    const MappedFile file(path);
    const std::span<const std::uint8_t> bytes = file.bytes();
    // The size is checked before any parsing, so a large file of another kind fails at once.
    if (bytes.size() > kLargestPointsFileBytes) {
        throw EControlPointError(path.string() + ": too long for a file of control points");
    }
    return parseControlPoints(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                              path.string());
}

std::string formatQgisPoints(const std::vector<ControlPoint>& points, const ControlPointFit& fit,
                             const std::string& crsWkt)
{
    std::string text;
    if (!crsWkt.empty()) {
        text += "#CRS: " + crsWkt + "\n";
    }
    text += "mapX,mapY,sourceX,sourceY,enable,dX,dY,residual\n";
    for (std::size_t i = 0; i < points.size(); ++i) {
        const ControlPoint& p = points[i];
        double dx = 0;
        double dy = 0;
        // Residuals are written only for a checked fit. At the minimum number of points, for a
        // point left out, and for an index past the residual list, 0 is written.
        if (i < fit.residuals.size() && fit.residuals[i] && fit.checked) {
            dx = fit.residuals[i]->columns;
            // Rows count down while the QGIS dY counts up, so the residual is negated as the
            // sourceY is.
            dy = negated(fit.residuals[i]->rows);
        }
        // The sourceY is the negated row, so parseControlPoints reads it back to the same row.
        for (const double value : {p.x, p.y, p.column, negated(p.row)}) {
            text += numeric::ShortestText(value) + ",";
        }
        // The residual column is the pixel length of (dX, dY); for example, dX 3 and dY -4 give 5.
        text += std::string(p.enabled ? "1" : "0") + "," + numeric::ShortestText(dx) + "," + numeric::ShortestText(dy) +
                "," + numeric::ShortestText(std::hypot(dx, dy)) + "\n";
    }
    return text;
}

} // namespace veltrask::images
