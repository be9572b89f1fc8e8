// SPDX-License-Identifier: MIT
// Fuzz target of the TIFF reader: any input decodes to palette, 24- or 32-bit pixels or one band of
// measured values, or fails with our own error.
#include "images/codecs/tiff.h"

#include "fuzz_common.h"

namespace {

using veltrask::images::PixelFormat;
using veltrask::images::SampleFormat;

/// 1-, 4- or 8-bit pixels with a full colour table, 24-bit pixels, or 32-bit ones with
/// premultiplied alpha; or one band of measured values, a sample of their own depth a pixel,
/// without colour table or alpha.
bool isDecodedPicture(const veltrask::images::TBitmap& bitmap)
{
    if (bitmap.Empty()) {
        return false;
    }
    if (bitmap.Samples() != SampleFormat::Colour) {
        return bitmap.BitsPerPixel() == veltrask::images::sampleBits(bitmap.Samples()) && bitmap.Masks().empty() &&
               bitmap.Palette().empty() && !bitmap.AlphaPremultiplied();
    }
    const PixelFormat format = bitmap.GetPixelFormat();
    if (bitmap.AlphaPremultiplied() != (format == PixelFormat::pf32bit)) {
        return false;
    }
    switch (format) {
    case PixelFormat::pf1bit:
    case PixelFormat::pf4bit:
    case PixelFormat::pf8bit: return bitmap.Palette().size() == (std::size_t{1} << bitmap.BitsPerPixel());
    case PixelFormat::pf24bit:
    case PixelFormat::pf32bit: return true;
    default: return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    veltrask::images::setMaxImageBytes(veltrask::fuzz::kFuzzMaxImageBytes);
    return veltrask::fuzz::checkDecoded([&] { return veltrask::images::decodeTiff({data, size}); },
                                        isDecodedPicture);
}
