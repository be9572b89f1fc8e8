// SPDX-License-Identifier: MIT
// JPEG reading and writing with libjpeg (interface 62).
#pragma once

#include "images/bitmap.h"

#include <cstdint>
#include <span>
#include <vector>

namespace veltrask::images {

struct JpegOptions {
    int quality = 90;
};

/// Decodes a baseline or progressive JPEG: colour pf24bit, grayscale pf8bit with a grey table,
/// CMYK (Adobe inverted or not) converted to RGB. Throws EJPEG "JPEG error #n" with libjpeg's
/// message code, EOutOfResources over the limit.
TBitmap decodeJpeg(std::span<const std::uint8_t> data);

/// Compresses a 24-bit copy of `bitmap` (ToRgb24) as 3-component RGB with libjpeg's defaults,
/// then the quality with baseline tables forced, sequential. The whole stream is built in
/// memory. A side over 65500 pixels throws EJPEG "JPEG error #41"; an empty bitmap gives an
/// empty result.
std::vector<std::uint8_t> encodeJpeg(const TBitmap& bitmap, const JpegOptions& options = {});

} // namespace veltrask::images
