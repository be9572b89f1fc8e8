// SPDX-License-Identifier: MIT
// The one rule for saving measured values: which types hold them, and the words of a refusal.
#include "images/sample_saving.h"

#include "images/wide_samples.h"
#include "platform/core/errors.h"

#include <string>

namespace veltrask::images {
namespace {

/// The values in words, for the refusal.
const char* samplesInWords(SampleFormat format)
{
    switch (format) {
    case SampleFormat::UInt16: return "unsigned 16-bit values";
    case SampleFormat::Int16: return "signed 16-bit values";
    case SampleFormat::Float32: return "32-bit floating-point values";
    case SampleFormat::Colour: break;
    }
    return "colours";
}

} // namespace

bool holdsSamples(ImageFileType type, SampleFormat format)
{
    if (format == SampleFormat::Colour) {
        return true;
    }
    if (type == ImageFileType::Jpeg || type == ImageFileType::Bmp) {
        return false;
    }
    if (type == ImageFileType::Png) {
        return format == SampleFormat::UInt16;
    }
    // TIFF stores every sample format as it is, with its nodata tag.
    return true;
}

void requireSamplesFit(const TBitmap& bitmap, const std::filesystem::path& path, ImageFileType type)
{
    const SampleFormat format = bitmap.Samples();
    // Unsigned 16-bit values go into JPEG and BMP rounded to 8-bit grey, with a warning.
    if (holdsSamples(type, format) || roundsTo8Bits(bitmap, type)) {
        return;
    }
    const char* formats =
        holdsSamples(ImageFileType::Png, format) ? "PNG (.png) or TIFF (.tif, .tiff)" : "TIFF (.tif, .tiff)";
    throw EInvalidGraphicOperation("Cannot save \"" + path.string() + "\": " + samplesInWords(format) +
                                   " can be saved only as " + formats);
}

} // namespace veltrask::images
