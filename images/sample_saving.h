// SPDX-License-Identifier: MIT
// Which file types hold a bitmap's measured values exactly, and the refusal of the others.
#pragma once

#include "images/bitmap.h"
#include "images/file_formats.h"

#include <filesystem>

namespace veltrask::images {

/// Whether a file of `type` keeps samples of `format` exactly, as its row of the output-type
/// table (OutputType::measured) says. Colours go into every type; 16-bit unsigned values into
/// PNG (as 16-bit grey); the other measured values only into TIFF. JPEG and BMP hold no measured
/// values at all: they would be cut to 8 bits or read as colours.
bool holdsSamples(ImageFileType type, SampleFormat format);

/// Refuses, before anything is written, to save `bitmap` under `path` as `type` when that type
/// cannot hold its samples, other than unsigned 16-bit values that JPEG and BMP take rounded to
/// 8-bit grey (roundsTo8Bits): throws EInvalidGraphicOperation naming the file and the formats
/// that can, such as "Cannot save "dem.png": signed 16-bit values can be saved only as TIFF
/// (.tif, .tiff)".
void requireSamplesFit(const TBitmap& bitmap, const std::filesystem::path& path, ImageFileType type);

} // namespace veltrask::images
