// SPDX-License-Identifier: MIT
// Fuzz target of the TIFF reader: any input decodes to palette, 24-, 32-, 48- or 64-bit pixels or one band of
// measured values, or fails with our own error; its pages are walked with a bound and decoded alike.
#include "images/codecs/tiff.h"
#include "images/codecs/tiff_pages.h"
#include "images/wide_samples.h"
#include "platform/core/errors.h"

#include "fuzz_common.h"

#include <algorithm>
#include <vector>

namespace {

using veltrask::images::PixelFormat;
using veltrask::images::SampleFormat;

/// 1-, 4- or 8-bit pixels with a full colour table, 24-bit pixels, or 32-bit ones with
/// premultiplied alpha; 48- or 64-bit pixels of 16 bits a channel; or one band of measured values, a sample of their own depth a pixel,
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
    if (veltrask::images::hasWideChannels(bitmap)) {
        // 16 bits a channel: RGB, or RGBA whose alpha may be premultiplied.
        return bitmap.Palette().empty() && (bitmap.BitsPerPixel() == 64 || !bitmap.AlphaPremultiplied());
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
    const std::span<const std::uint8_t> bytes(data, size);
    veltrask::fuzz::checkDecoded([&] { return veltrask::images::decodeTiff(bytes); }, isDecodedPicture);
    // The walk of the pages ends (a loop or too many pages refused) and every page it finds
    // decodes or fails with our own error; the walk itself may refuse the file only so.
    std::vector<std::uint64_t> pages;
    try {
        pages = veltrask::images::tiffPageOffsets(bytes);
    } catch (const veltrask::Exception&) {
        return 0;
    }
    if (pages.size() > veltrask::images::kMaxTiffPages) {
        std::abort();
    }
    // A few pages after the first, so that one input stays quick.
    for (std::size_t page = 1; page < std::min<std::size_t>(pages.size(), 4); ++page) {
        veltrask::fuzz::checkDecoded([&] { return veltrask::images::decodeTiffPage(bytes, pages[page]); },
                                     isDecodedPicture);
    }
    return 0;
}
