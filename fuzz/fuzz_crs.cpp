// SPDX-License-Identifier: MIT
// Fuzz target of the coordinate reference systems: any projection-file text or GeoTIFF key directory gives a system or a reason.
#include "images/map/crs.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

/// A key directory as a file stores it: shorts, then doubles and ASCII parameters, split at the
/// first bytes' counts.
veltrask::images::GeoKeyDirectory keysOf(const std::uint8_t* data, std::size_t size)
{
    veltrask::images::GeoKeyDirectory keys;
    if (size < 2) {
        return keys;
    }
    const std::size_t shorts = std::min<std::size_t>(data[0] * 4U + 4U, (size - 2) / 2);
    const std::size_t doubles = std::min<std::size_t>(data[1] % 16U, (size - 2 - 2 * shorts) / 8);
    const std::uint8_t* at = data + 2;
    keys.directory.resize(shorts);
    if (shorts > 0) {
        std::memcpy(keys.directory.data(), at, 2 * shorts);
        at += 2 * shorts;
    }
    keys.doubleParams.resize(doubles);
    if (doubles > 0) {
        std::memcpy(keys.doubleParams.data(), at, 8 * doubles);
        at += 8 * doubles;
    }
    keys.asciiParams.assign(reinterpret_cast<const char*>(at), static_cast<std::size_t>(data + size - at));
    return keys;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace veltrask::images;
    if (size == 0) {
        return 0;
    }
    std::string problem;
    if (data[0] == 'K') {
        // The rest is a key directory, as a GeoTIFF may hold any.
        const GeoKeyDirectory keys = keysOf(data + 1, size - 1);
        if (!crsOfGeoKeys(keys, problem) && problem.empty()) {
            std::abort(); // a refusal always says why
        }
        geoKeysCitation(keys);
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<GeoKeyDirectory> keys = geoKeysOfText(text, problem);
    if (!keys && problem.empty()) {
        std::abort();
    }
    if (keys) {
        // Keys made from a text name a system that reads back.
        std::string again;
        if (!crsOfGeoKeys(*keys, again)) {
            std::abort();
        }
    }
    problem.clear();
    if (!crsOfText(text, problem) && problem.empty()) {
        std::abort();
    }
    return 0;
}
