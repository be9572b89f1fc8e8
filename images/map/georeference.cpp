// SPDX-License-Identifier: MIT
// The position control points give a scan, in the system they are given in.
#include "images/map/georeference.h"

#include "images/files/mapped_file.h"
#include "images/map/crs.h"
#include "images/map/crs_text.h"
#include "platform/core/errors.h"

namespace veltrask::images {
namespace {

/// The text of the system: the projection file's, read as a side file is, or the text given.
std::string systemText(const PointsSystem& system)
{
    if (system.file.empty()) {
        return system.text;
    }
    try {
        const MappedFile file(system.file);
        const std::span<const std::uint8_t> bytes = file.bytes();
        if (bytes.size() > kLongestCrsText) {
            throw EControlPointError("the coordinate reference system " + system.file.string() +
                                     " cannot be used: it is too long for a projection file");
        }
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    } catch (const EFOpenError& error) {
        throw EControlPointError("the coordinate reference system " + system.file.string() +
                                 " cannot be used: " + error.what());
    }
}

} // namespace

std::optional<CrsTexts> checkedPointsSystem(const PointsSystem& system)
{
    if (system.empty()) {
        return std::nullopt;
    }
    std::string problem;
    std::optional<CrsTexts> texts = crsOfText(systemText(system), problem);
    if (!texts) {
        // Built by appending: GCC 12 at -O3 misreads "\"" + text + "\"" as an overlapping copy.
        std::string message = "the coordinate reference system ";
        if (system.file.empty()) {
            message.append(1, '"').append(printableExcerpt(system.text)).append(1, '"');
        } else {
            message.append(system.file.string());
        }
        throw EControlPointError(message.append(" cannot be used: ").append(problem));
    }
    return texts;
}

MapPosition positionOfFit(const ControlPointFit& fit, const PointsSystem& system)
{
    MapPosition position;
    position.affine = fit.affine;
    if (system.empty()) {
        return position;
    }
    const std::string text = systemText(system);
    std::string unused;
    if (std::optional<GeoKeyDirectory> keys = geoKeysOfText(text, unused)) {
        position.geoKeys = std::move(*keys);
    }
    if (!system.file.empty()) {
        position.projectionFile = system.file;
    } else if (position.geoKeys.empty()) {
        position.projectionText = text;
    }
    return position;
}

} // namespace veltrask::images
