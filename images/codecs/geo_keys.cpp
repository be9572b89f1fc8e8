// SPDX-License-Identifier: MIT
// The walk through a stored GeoKey directory, and the checks it passes before its keys are read or written again.
#include "images/codecs/geo_keys.h"

#include <algorithm>

namespace veltrask::images {

std::vector<GeoKeyEntry> geoKeyEntries(std::span<const std::uint16_t> directory)
{
    std::vector<GeoKeyEntry> entries;
    if (directory.size() < 4) {
        return entries;
    }
    // The header's count is capped by the room the shorts have. For example, ten shorts with a
    // header count of 3 give (10 - 4) / 4 = 1 key, and the two shorts left over are ignored.
    const std::size_t count = std::min<std::size_t>(directory[3], (directory.size() - 4) / 4);
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Key i's four shorts start at index 4 + 4 * i (key 1 starts at index 8), and count keeps
        // this subspan inside `directory`.
        const std::span<const std::uint16_t> key = directory.subspan(4 + 4 * i, 4);
        entries.push_back({.id = key[0], .location = key[1], .count = key[2], .value = key[3]});
    }
    return entries;
}

std::optional<GeoKeyEntry> findGeoKey(std::span<const std::uint16_t> directory, std::uint16_t id)
{
    // This rebuilds the entry list on each call and returns at the first match, so a later key
    // with the same id is never seen.
    for (const GeoKeyEntry& entry : geoKeyEntries(directory)) {
        if (entry.id == id) {
            return entry;
        }
    }
    return std::nullopt;
}

bool keysSayPixelIsPoint(std::span<const std::uint16_t> directory)
{
    const std::optional<GeoKeyEntry> rasterType = findGeoKey(directory, kRasterTypeGeoKey);
    // The value is read as the raster type only when location is 0. Otherwise it is an index into
    // a parameter tag.
    return rasterType && rasterType->location == 0 && rasterType->value == kRasterPixelIsPoint;
}

GeoKeyDirectory rasterTypeKeys(bool pixelIsPoint)
{
    // The header is version 1, revision 1, minor 0, with one key. That key is the raster type,
    // stored in the entry itself (location 0, count 1).
    return {.directory = {1, 1, 0, 1, kRasterTypeGeoKey, 0, 1, pixelIsPoint ? kRasterPixelIsPoint : kRasterPixelIsArea},
            .doubleParams = {},
            .asciiParams = {}};
}

std::string geoKeyDirectoryProblem(const GeoKeyDirectory& keys)
{
    const std::vector<std::uint16_t>& directory = keys.directory;
    if (directory.size() < 4) {
        return "it is shorter than its header";
    }
    // A minor revision of 0 or 1 passes, so headers 1.1.0 and 1.1.1 are accepted.
    if (directory[0] != 1 || directory[1] != 1 || directory[2] > 1) {
        return "its version " + std::to_string(directory[0]) + "." + std::to_string(directory[1]) + "." +
               std::to_string(directory[2]) + " is not GeoTIFF 1.0 or 1.1";
    }
    const std::size_t count = directory[3];
    // For example, a count of 2 needs 12 shorts. Because the count is checked against the whole
    // length here, the walk below never meets a key that geoKeyEntries clipped away.
    if (directory.size() < 4 + 4 * count) {
        return "it counts " + std::to_string(count) + " keys and holds " + std::to_string((directory.size() - 4) / 4);
    }
    for (const GeoKeyEntry& key : geoKeyEntries(directory)) {
        // The key's count and index are widened before they are added. So a value of 65535 with
        // count 2 gives 65537, with no 16-bit wraparound.
        const std::size_t values = key.count;
        const std::size_t offset = key.value;
        const std::string name = "key " + std::to_string(key.id);
        if (key.location == 0) {
            if (values != 1) {
                return name + " holds " + std::to_string(values) + " values in the directory, where one fits";
            }
        } else if (key.location == kGeoDoubleParamsTag) {
            // For example, with 3 doubles, offset 2 and count 2 give 4 > 3, which is rejected.
            if (offset + values > keys.doubleParams.size()) {
                return name + " lies past the double parameters";
            }
        } else if (key.location == kGeoAsciiParamsTag) {
            if (offset + values > keys.asciiParams.size()) {
                return name + " lies past the ASCII parameters";
            }
        } else {
            return name + " lies in tag " + std::to_string(key.location) + ", which holds no parameters";
        }
    }
    // An empty text means every check passed.
    return {};
}

} // namespace veltrask::images
