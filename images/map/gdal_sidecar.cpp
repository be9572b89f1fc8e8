// SPDX-License-Identifier: MIT
// The text of GDAL's side-car, as GDAL's own persistent auxiliary metadata writes it.
#include "images/map/gdal_sidecar.h"

#include "numeric/shortest_text.h"

#include "platform/core/errors.h"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

namespace veltrask::images {
namespace {

std::string escapedXml(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

} // namespace

std::filesystem::path gdalSidecarOf(const std::filesystem::path& picture)
{
    std::filesystem::path sidecar = picture;
    sidecar += ".aux.xml";
    return sidecar;
}

void removeGdalSidecar(const std::filesystem::path& picture)
{
    const std::filesystem::path sidecar = gdalSidecarOf(picture);
    std::error_code error;
    std::filesystem::remove(sidecar, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        throw EFCreateError("cannot remove \"" + sidecar.string() + "\": " + error.message());
    }
}

std::string gdalSidecarText(const std::string& wkt, std::optional<double> noData, int bands)
{
    std::string text = "<PAMDataset>\n";
    if (!wkt.empty()) {
        // Without an axis mapping GDAL takes the first axis of the picture's grid as east (or
        // longitude), as a world file does, whatever order the system's definition gives.
        text += "  <SRS>" + escapedXml(wkt) + "</SRS>\n";
    }
    if (noData) {
        for (int band = 1; band <= bands; ++band) {
            text += "  <PAMRasterBand band=\"" + std::to_string(band) + "\">\n";
            text += "    <NoDataValue>" + numeric::ShortestText(*noData) + "</NoDataValue>\n";
            text += "  </PAMRasterBand>\n";
        }
    }
    text += "</PAMDataset>\n";
    return text;
}

} // namespace veltrask::images
