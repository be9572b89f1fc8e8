// SPDX-License-Identifier: MIT
// Fuzz target of the JPEG reader: any input decodes or fails with our own error, and what decodes
// compresses again and reads back at the same size.
#include "images/codecs/jpeg.h"

#include "fuzz_common.h"

namespace {

using veltrask::images::TBitmap;

bool readsBackAtTheSameSize(const TBitmap& bitmap)
{
    const TBitmap again = veltrask::images::decodeJpeg(veltrask::images::encodeJpeg(bitmap));
    return again.Width() == bitmap.Width() && again.Height() == bitmap.Height();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    veltrask::images::setMaxImageBytes(veltrask::fuzz::kFuzzMaxImageBytes);
    return veltrask::fuzz::checkDecoded([&] { return veltrask::images::decodeJpeg({data, size}); },
                                        readsBackAtTheSameSize);
}
