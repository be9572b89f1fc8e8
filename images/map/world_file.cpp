// SPDX-License-Identifier: MIT
// World files and projection files beside a picture, and the GeoTIFF position inside one.
#include "images/map/world_file.h"

#include "numeric/shortest_text.h"

#include "images/codecs/tiff_geo.h"
#include "images/file_formats.h"
#include "images/map/crs.h"
#include "images/map/crs_text.h"
#include "images/map/gdal_sidecar.h"
#include "images/map/side_files.h"
#include "platform/core/errors.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>
#include <vector>

namespace veltrask::images {
namespace {

/// A world file is six short lines; anything much longer is not one, and is not read whole.
constexpr std::uintmax_t kLargestWorldFileBytes = 64 * 1024;
/// A projection file is one system's WKT, a few kilobytes at most.
constexpr std::uintmax_t kLargestProjectionFileBytes = 1024 * 1024;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

/// A number as world files write it: optional sign, digits with '.', optional exponent.
std::optional<double> parseWorldNumber(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // from_chars itself takes no sign here, and no "inf" or "nan" pass the finiteness test below.
    if (text.empty() || text.front() == '+' || text.front() == '-') {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

/// The first of the picture's sidecars with one of `extensions` (each lower case, then upper
/// case) that exists, or an empty path.
std::filesystem::path findSidecar(const std::filesystem::path& picture, const std::vector<std::string>& extensions)
{
    for (const std::string& extension : extensions) {
        for (const std::string& spelling : {lowerAscii(extension), upperAscii(extension)}) {
            std::filesystem::path candidate = picture;
            candidate.replace_extension(spelling);
            std::error_code error;
            if (std::filesystem::exists(candidate, error)) {
                return candidate;
            }
        }
    }
    return {};
}

/// The whole text of a small file beside a picture, or nothing with the reason in `problem`.
/// Only a regular file is read (MappedFile): a FIFO or a device there is a problem, not a wait.
std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::uintmax_t largestBytes,
                                         const char* tooLong, std::string& problem)
{
    try {
        const MappedFile file(path);
        const std::span<const std::uint8_t> content = file.bytes();
        if (content.size() > largestBytes) {
            problem = tooLong;
            return std::nullopt;
        }
        return std::string(reinterpret_cast<const char*>(content.data()), content.size());
    } catch (const Exception& error) {
        problem = error.what();
        return std::nullopt;
    }
}

/// Adds a line to a warning that may already hold one, keeping it one line.
void addWarning(std::string& warning, const std::string& line)
{
    warning += warning.empty() ? line : "; " + line;
}

/// The keys that name the system of the projection file at `path` by its EPSG code; empty when
/// no code names it, with a warning line when it is no system PROJ can read at all.
GeoKeyDirectory keysOfProjectionFile(const std::filesystem::path& path, std::string& warning)
{
    std::string problem;
    if (const std::optional<std::string> text =
            readSmallFile(path, kLargestProjectionFileBytes, "it is too long for a projection file", problem)) {
        if (std::optional<GeoKeyDirectory> keys = geoKeysOfText(*text, problem)) {
            return std::move(*keys);
        }
        // A system that no EPSG code names still travels whole: beside a TIFF in GDAL's
        // side-car, beside other pictures as the projection file itself.
        std::string unused;
        if (crsOfText(*text, unused)) {
            return {};
        }
    }
    addWarning(warning, path.string() + ": the projection file gives no GeoTIFF keys: " + problem);
    return {};
}

} // namespace

std::vector<std::string> sourceWorldFileExtensions(const std::filesystem::path& picture)
{
    const std::string extension = lowerAscii(fileExtension(picture.string()));
    const std::string_view name = extension.empty() ? std::string_view() : std::string_view(extension).substr(1);
    const FileFormat* format = findFileFormat(name);
    std::vector<std::string> extensions;
    if (format != nullptr && !format->worldFileExtension.empty() && name.size() >= 2) {
        extensions.push_back(std::string{'.', name.front(), name.back(), 'w'});
        extensions.push_back(std::string(".").append(name).append("w"));
        if (format->reader == GraphicKind::Jpeg) {
            extensions.emplace_back(".jpw");
        }
    }
    extensions.emplace_back(".wld");
    return extensions;
}

NoDataMark noDataMarkOf(const TBitmap& bitmap)
{
    // Measured values and palette or grey pictures are one band; wider pixels are colour bands,
    // of which GDAL reads three (an alpha band is not a value the mark applies to).
    const bool oneBand = bitmap.Samples() != SampleFormat::Colour || bitmap.BitsPerPixel() <= 8;
    return {.value = bitmap.NoData(), .bands = oneBand ? 1 : 3};
}

std::filesystem::path projectionFileBeside(const std::filesystem::path& picture)
{
    return findSidecar(picture, {".prj"});
}

std::filesystem::path projectionFileOf(const std::filesystem::path& result)
{
    return std::filesystem::path(result).replace_extension(".prj");
}

std::optional<Affine> parseWorldFile(std::string_view text, std::string& problem)
{
    std::array<double, 6> numbers{};
    std::size_t count = 0;
    std::size_t lineNumber = 0;
    while (count < numbers.size() && !text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++lineNumber;
        if (line.empty()) {
            continue;
        }
        const std::optional<double> number = parseWorldNumber(line);
        if (!number) {
            problem = "line " + std::to_string(lineNumber) + " is not a number";
            return std::nullopt;
        }
        numbers[count++] = *number;
    }
    if (count < numbers.size()) {
        problem = "it holds " + std::to_string(count) + " of the six numbers";
        return std::nullopt;
    }
    const Affine affine{.a = numbers[0], .b = numbers[2], .c = numbers[4], .d = numbers[1], .e = numbers[3], .f = numbers[5]};
    if (hasNoArea(affine)) {
        problem = "its pixels have no area";
        return std::nullopt;
    }
    return affine;
}

std::string formatWorldFile(const Affine& affine)
{
    std::string text;
    for (const double value : {affine.a, affine.d, affine.b, affine.e, affine.c, affine.f}) {
        text.append(numeric::ShortestText(value)).append(1, '\n');
    }
    return text;
}

const char* worldFileExtension(ImageFileType type)
{
    // The table's extensions are string literals, so the view's data ends with a null.
    const FileFormat* format = findFileFormat(defaultExtension(type));
    return format != nullptr && !format->worldFileExtension.empty() ? format->worldFileExtension.data() : ".wld";
}

MapPosition readMapPosition(const std::filesystem::path& picture, const GeoTiffPosition& inside,
                            std::string& warning)
{
    MapPosition position;
    position.projectionFile = projectionFileBeside(picture);
    position.geoKeys = inside.keys;
    if (position.geoKeys.empty() && !position.projectionFile.empty()) {
        position.geoKeys = keysOfProjectionFile(position.projectionFile, warning);
    }
    if (inside.affine) {
        position.affine = inside.affine;
        position.affineFile = picture;
        return position;
    }
    if (!inside.problem.empty()) {
        addWarning(warning, picture.string() + ": the GeoTIFF position is ignored: " + inside.problem);
        return position;
    }
    const std::filesystem::path worldFile = findSidecar(picture, sourceWorldFileExtensions(picture));
    if (worldFile.empty()) {
        return position;
    }
    std::string problem;
    if (const std::optional<std::string> text =
            readSmallFile(worldFile, kLargestWorldFileBytes, "it is too long for a world file", problem)) {
        position.affine = parseWorldFile(*text, problem);
    }
    if (position.affine) {
        position.affineFile = worldFile;
    } else {
        addWarning(warning, worldFile.string() + ": the world file is ignored: " + problem);
    }
    return position;
}

MapPosition turnedMapPosition(const MapPosition& position, std::int32_t width, std::int32_t height,
                              double angleRadians)
{
    MapPosition turned = position;
    if (position.affine) {
        turned.affine = turnedAffine(*position.affine, width, height, angleRadians);
    }
    return turned;
}

MapPosition positionForTiffTags(const MapPosition& position, const std::filesystem::path& result, std::string& warning)
{
    const GeoKeyDirectory& keys = position.geoKeys;
    if (keys.empty()) {
        return position;
    }
    std::string problem;
    if (geoKeysDefineASystem(keys) ? crsOfGeoKeys(keys, problem).has_value()
                                   : (problem = geoKeyDirectoryProblem(keys)).empty()) {
        return position;
    }
    MapPosition kept = position;
    // Version 1.1.0 with the one key; a grid of areas, the default, needs none.
    kept.geoKeys = keysSayPixelIsPoint(keys.directory) ? rasterTypeKeys(true) : GeoKeyDirectory{};
    addWarning(warning, result.string() + ": the coordinate reference system \"" + geoKeysCitation(keys) +
                            "\" is not written into it: " + problem);
    return kept;
}

std::optional<GeoTiffTags> geoTiffTagsOf(const MapPosition& position)
{
    if (!position.affine && position.geoKeys.empty()) {
        return std::nullopt;
    }
    return GeoTiffTags{.affine = position.affine, .keys = position.geoKeys};
}

namespace {

/// What goes beside the picture at `result` for `position`; `inTags`: the
/// picture carries the position, the keys' system and the nodata value in its own tags (a TIFF
/// result), so only a system the keys cannot name goes beside it. `warning` gets what cannot be
/// written.
SideFileTexts positionTexts(const MapPosition& position, const std::filesystem::path& result, const NoDataMark& noData,
                            bool inTags, std::string& warning)
{
    SideFileTexts texts;
    // Only a system the keys cannot name (a projection file without an EPSG code) goes beside
    // a TIFF, into the side-car, which GDAL reads before the keys.
    const bool ownProjection = !position.projectionFile.empty() || !position.projectionText.empty();
    if (inTags && (!ownProjection || geoKeysDefineASystem(position.geoKeys))) {
        return texts;
    }
    if (position.affine && !inTags) {
        texts.worldFile = formatWorldFile(*position.affine);
    }
    // The system comes from the projection file when the source had one, so that the side-car
    // and the copied file beside the result say the same; else from a system given as text;
    // else from the source's GeoTIFF keys.
    std::optional<CrsTexts> crs;
    std::string problem;
    if (!position.projectionFile.empty()) {
        // The projection file goes on as it is when it could be one that GIS programs read, even
        // where PROJ cannot; one refused unread (not a regular file, too long, a text that would
        // make PROJ read files or recurse) is not passed on.
        std::string unused;
        const std::optional<std::string> text =
            readSmallFile(position.projectionFile, kLargestProjectionFileBytes, "it is too long for a projection file",
                          problem);
        if (text) {
            crs = crsOfText(*text, problem);
        }
        if (!crs) {
            warning = result.string() + ": the coordinate reference system of " + position.projectionFile.string() +
                      " is not written for GDAL: " + problem;
        }
        if (!inTags && text && screenCrsText(*text, unused)) {
            texts.projection = *text;
        }
    } else if (!position.projectionText.empty()) {
        crs = crsOfText(position.projectionText, problem);
        if (!crs) {
            warning = result.string() + ": the coordinate reference system \"" +
                      printableExcerpt(position.projectionText) + "\" is not written beside it: " + problem;
        } else if (!inTags) {
            texts.projection = crs->esriWkt;
        }
    } else if (geoKeysDefineASystem(position.geoKeys)) {
        crs = crsOfGeoKeys(position.geoKeys, problem);
        if (crs) {
            texts.projection = crs->esriWkt;
        } else {
            warning = result.string() + ": the coordinate reference system \"" + geoKeysCitation(position.geoKeys) +
                      "\" is not written beside it: " + problem;
        }
    }
    const std::optional<double> sidecarNoData = inTags ? std::nullopt : noData.value;
    if (crs || sidecarNoData) {
        texts.gdalSidecar = gdalSidecarText(crs ? crs->gdalWkt : std::string(), sidecarNoData, noData.bands);
    }
    return texts;
}

} // namespace

PreparedPosition prepareMapPosition(const MapPosition& position, const std::filesystem::path& result,
                                   ImageFileType type, const NoDataMark& noData)
{
    PreparedPosition prepared;
    const SideFileTexts texts =
        positionTexts(position, result, noData, outputTypeOf(type).positionInside, prepared.warning);
    prepared.files = prepareSideFiles(result, type, texts);
    return prepared;
}

std::string writeMapPosition(const MapPosition& position, const std::filesystem::path& result, ImageFileType type,
                             const NoDataMark& noData)
{
    PreparedPosition prepared = prepareMapPosition(position, result, type, noData);
    prepared.files.commit();
    return prepared.warning;
}

std::string writeMapPositionBeside(const MapPosition& position, const std::filesystem::path& picture,
                                   ImageFileType type, const NoDataMark& noData)
{
    std::string warning;
    const SideFileTexts texts = positionTexts(position, picture, noData, false, warning);
    prepareSideFiles(picture, type, texts).commit();
    return warning;
}

} // namespace veltrask::images
