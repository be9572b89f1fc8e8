// SPDX-License-Identifier: MIT
// The one rule for saving measured values: which types hold them (the output-type table), and the words of a refusal.
#include "images/sample_saving.h"

#include "images/wide_samples.h"
#include "platform/core/errors.h"

#include <string>
#include <vector>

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
    const MeasuredValues& measured = outputTypeOf(type).measured;
    switch (format) {
    case SampleFormat::UInt16: return measured.unsigned16;
    case SampleFormat::Int16: return measured.signed16;
    case SampleFormat::Float32: return measured.float32;
    case SampleFormat::Colour: break;
    }
    return true;
}

void requireSamplesFit(const TBitmap& bitmap, const std::filesystem::path& path, ImageFileType type)
{
    const SampleFormat format = bitmap.Samples();
    // Unsigned 16-bit values go into JPEG and BMP rounded to 8-bit grey, with a warning.
    if (holdsSamples(type, format) || roundsTo8Bits(bitmap, type)) {
        return;
    }
    // The types that can, each with its extensions: "PNG (.png) or TIFF (.tif, .tiff)".
    std::vector<std::string> formats;
    const auto holds = [&](const OutputType& row) { return holdsSamples(row.type, format); };
    for (const ImageFileType holding : outputTypesWhere(holds)) {
        formats.push_back(std::string(outputTypeOf(holding).name)
                              .append(" (")
                              .append(outputExtensionList({holding}, ", "))
                              .append(")"));
    }
    throw EInvalidGraphicOperation("Cannot save \"" + path.string() + "\": " + samplesInWords(format) +
                                   " can be saved only as " + joinedList(formats, " or "));
}

} // namespace veltrask::images
