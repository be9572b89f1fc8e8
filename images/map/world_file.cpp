// SPDX-License-Identifier: MIT
// World files and projection files beside a picture, and the GeoTIFF position inside one.
#include "images/map/world_file.h"

#include "images/file_formats.h"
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

/// The world-file names tried beside a picture read by its extension, in the order GDAL tries
/// them, so that a map opens here in the same place as in GIS programs: the extension's first
/// and last letter with 'w' (".tfw", ".jgw"), the whole extension with 'w' (".tifw", ".jpegw"),
/// for a JPEG also ".jpw", and ".wld" last. A picture of a format that has no world files gets
/// only ".wld".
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

} // namespace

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
        std::array<char, 64> digits{};
        // The shortest text that reads back to the same double: every digit that matters, up to
        // 17 significant ones, and never a locale's decimal comma.
        const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
        text.append(digits.data(), error == std::errc() ? end : digits.data());
        text += '\n';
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
    if (inside.affine) {
        position.affine = inside.affine;
        position.affineFile = picture;
        return position;
    }
    if (!inside.problem.empty()) {
        warning = picture.string() + ": the GeoTIFF position is ignored: " + inside.problem;
        return position;
    }
    const std::filesystem::path worldFile = findSidecar(picture, sourceWorldFileExtensions(picture));
    if (worldFile.empty()) {
        return position;
    }
    std::string problem;
    std::error_code sizeError;
    const std::uintmax_t bytes = std::filesystem::file_size(worldFile, sizeError);
    if (sizeError) {
        problem = sizeError.message();
    } else if (bytes > kLargestWorldFileBytes) {
        problem = "it is too long for a world file";
    } else {
        try {
            const MappedFile file(worldFile);
            const std::span<const std::uint8_t> content = file.bytes();
            position.affine = parseWorldFile(
                std::string_view(reinterpret_cast<const char*>(content.data()), content.size()), problem);
        } catch (const Exception& error) {
            problem = error.what();
        }
    }
    if (position.affine) {
        position.affineFile = worldFile;
    } else {
        warning = worldFile.string() + ": the world file is ignored: " + problem;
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

std::optional<GeoTiffTags> geoTiffTagsOf(const MapPosition& position)
{
    if (!position.affine && position.geoKeys.empty()) {
        return std::nullopt;
    }
    return GeoTiffTags{.affine = position.affine, .keys = position.geoKeys};
}

void writeMapPosition(const MapPosition& position, const std::filesystem::path& result, ImageFileType type)
{
    if (type == ImageFileType::Tiff) {
        return; // the picture's own tags hold the position and the CRS
    }
    if (position.affine) {
        std::filesystem::path worldFile = result;
        worldFile.replace_extension(worldFileExtension(type));
        const std::string text = formatWorldFile(*position.affine);
        AtomicFileWriter writer(worldFile);
        writer.write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        writer.commit();
    }
    if (!position.projectionFile.empty()) {
        const std::filesystem::path projection = projectionFileOf(result);
        std::error_code error;
        if (std::filesystem::equivalent(position.projectionFile, projection, error)) {
            return; // the result replaced its own source: the projection file is already there
        }
        const MappedFile source(position.projectionFile);
        AtomicFileWriter writer(projection);
        writer.write(source.bytes());
        writer.commit();
    }
}

} // namespace veltrask::images
