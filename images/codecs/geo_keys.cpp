// SPDX-License-Identifier: MIT
// The checks a stored GeoKey directory passes before its keys are read or written again.
#include "images/codecs/geo_keys.h"

namespace veltrask::images {
namespace {

// Where a key's value lies (GeoTIFF 1.0, section 2.4): in the directory itself, or among the
// double or ASCII parameters.
constexpr std::uint16_t kInTheDirectory = 0;
constexpr std::uint16_t kGeoDoubleParamsTag = 34736;
constexpr std::uint16_t kGeoAsciiParamsTag = 34737;

} // namespace

std::string geoKeyDirectoryProblem(const GeoKeyDirectory& keys)
{
    const std::vector<std::uint16_t>& directory = keys.directory;
    if (directory.size() < 4) {
        return "it is shorter than its header";
    }
    if (directory[0] != 1 || directory[1] != 1 || directory[2] > 1) {
        return "its version " + std::to_string(directory[0]) + "." + std::to_string(directory[1]) + "." +
               std::to_string(directory[2]) + " is not GeoTIFF 1.0 or 1.1";
    }
    const std::size_t count = directory[3];
    if (directory.size() < 4 + 4 * count) {
        return "it counts " + std::to_string(count) + " keys and holds " + std::to_string((directory.size() - 4) / 4);
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t* key = &directory[4 + 4 * i];
        const std::uint16_t location = key[1];
        const std::size_t values = key[2];
        const std::size_t offset = key[3];
        const std::string name = "key " + std::to_string(key[0]);
        if (location == kInTheDirectory) {
            if (values != 1) {
                return name + " holds " + std::to_string(values) + " values in the directory, where one fits";
            }
        } else if (location == kGeoDoubleParamsTag) {
            if (offset + values > keys.doubleParams.size()) {
                return name + " lies past the double parameters";
            }
        } else if (location == kGeoAsciiParamsTag) {
            if (offset + values > keys.asciiParams.size()) {
                return name + " lies past the ASCII parameters";
            }
        } else {
            return name + " lies in tag " + std::to_string(location) + ", which holds no parameters";
        }
    }
    return {};
}

} // namespace veltrask::images
