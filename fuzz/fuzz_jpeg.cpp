// SPDX-License-Identifier: MIT
// Fuzz target of the JPEG reader: any input decodes or fails with our own error, and what decodes
// compresses again and reads back at the same size.
#include "images/codecs/jpeg.h"
#include "platform/errors.h"

#include <cstdlib>

namespace {

// A small limit keeps inputs that claim huge pictures from spending the fuzzer's memory.
constexpr std::uint64_t kFuzzMaxImageBytes = std::uint64_t{64} << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using veltrask::images::TBitmap;
    veltrask::images::SetMaxImageBytes(kFuzzMaxImageBytes);
    TBitmap bitmap;
    try {
        bitmap = veltrask::images::decodeJpeg({data, size});
    } catch (const veltrask::Exception&) {
        return 0;
    }
    const TBitmap again = veltrask::images::decodeJpeg(veltrask::images::encodeJpeg(bitmap));
    if (again.Width() != bitmap.Width() || again.Height() != bitmap.Height()) {
        std::abort();
    }
    return 0;
}
