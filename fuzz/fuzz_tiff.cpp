// SPDX-License-Identifier: MIT
// Fuzz target of the TIFF reader: any input decodes to 24- or 32-bit pixels or fails with our own
// error.
#include "images/codecs/tiff.h"

#include "fuzz_common.h"

namespace {

using veltrask::images::PixelFormat;

/// 24-bit pixels, or 32-bit ones with premultiplied alpha.
bool isRgbOrPremultiplied(const veltrask::images::TBitmap& bitmap)
{
    const PixelFormat format = bitmap.GetPixelFormat();
    return !bitmap.Empty() && (format == PixelFormat::pf24bit || format == PixelFormat::pf32bit) &&
           bitmap.AlphaPremultiplied() == (format == PixelFormat::pf32bit);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    veltrask::images::setMaxImageBytes(veltrask::fuzz::kFuzzMaxImageBytes);
    return veltrask::fuzz::checkDecoded([&] { return veltrask::images::decodeTiff({data, size}); },
                                        isRgbOrPremultiplied);
}
