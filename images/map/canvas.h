// SPDX-License-Identifier: MIT
// The canvas of a turned picture: all of it, the source's own size, or the part without fill.
#pragma once

#include "images/bitmap.h"
#include "images/map/world_file.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace veltrask::images {

enum class Canvas : std::uint8_t {
    Fit,       ///< the whole turned picture on its enlarged canvas
    Same,      ///< the source's own size, centred, as scanner software crops small corrections
    Inscribed, ///< the largest axis-aligned rectangle of the turned picture that holds no fill
};

/// "fit", "same" or "inscribed"; nothing for others.
std::optional<Canvas> canvasByName(std::string_view name);

/// A rectangle of the turned picture, in its pixels.
struct CropRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

/// The part of a `turnedWidth` x `turnedHeight` turn of a `sourceWidth` x `sourceHeight`
/// picture by `angleRadians` that `canvas` keeps, centred on the turned picture's centre. The
/// inscribed rectangle is the exact largest one less a pixel of margin on each side, which the
/// nearest-pixel turn's rounding of its edges may fill.
CropRect canvasCrop(Canvas canvas, std::int32_t sourceWidth, std::int32_t sourceHeight, std::int32_t turnedWidth,
                    std::int32_t turnedHeight, double angleRadians);

/// A copy of `crop` of `bitmap` with its format, palette, resolution and marks.
TBitmap cropped(const TBitmap& bitmap, const CropRect& crop);

/// The position of the cropped picture: its pixel (0, 0) is the turned picture's (left, top).
MapPosition croppedPosition(const MapPosition& position, const CropRect& crop);

} // namespace veltrask::images
