// SPDX-License-Identifier: MIT
// Fuzz target of the icon reader: any input decodes to premultiplied 32-bit pixels or fails with
// our own error.
#include "images/codecs/ico.h"

#include "fuzz_common.h"

namespace {

bool isPremultiplied32(const veltrask::images::TBitmap& bitmap)
{
    return bitmap.GetPixelFormat() == veltrask::images::PixelFormat::pf32bit && bitmap.AlphaPremultiplied();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // PNG entries are inflated by libpng; the small limit keeps inputs that claim huge pictures
    // from spending the fuzzer's memory.
    veltrask::images::setMaxImageBytes(veltrask::fuzz::kFuzzMaxImageBytes);
    return veltrask::fuzz::checkDecoded([&] { return veltrask::images::decodeIcon({data, size}); }, isPremultiplied32);
}
