// SPDX-License-Identifier: MIT
// Fuzz target of the BMP reader: any input decodes or fails with our own error, and what decodes
// is written again and reads back with the same storage and pixels.
#include "images/codecs/bmp.h"
#include "platform/errors.h"

#include <cstdlib>
#include <cstring>

namespace {

// RLE pictures are allocated before their stream is read; a small limit keeps the fuzzer's
// inputs from spending its memory on pictures of a few bytes that claim gigabytes.
constexpr std::uint64_t kFuzzMaxImageBytes = std::uint64_t{64} << 20;

bool sameStorage(const veltrask::images::TBitmap& a, const veltrask::images::TBitmap& b)
{
    return a.Width() == b.Width() && a.Height() == b.Height() && a.BitsPerPixel() == b.BitsPerPixel() &&
           a.Masks() == b.Masks() && a.ImageBytes() == b.ImageBytes() &&
           std::memcmp(a.Bits(), b.Bits(), a.ImageBytes()) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using veltrask::images::TBitmap;
    veltrask::images::SetMaxImageBytes(kFuzzMaxImageBytes);
    TBitmap bitmap;
    try {
        bitmap = veltrask::images::decodeBmp({data, size});
        // The colours the window would show; at 24 bits a picture can pass the limit that its
        // own storage kept to, which is a clean error as well.
        (void)veltrask::images::ToRgb24(bitmap);
    } catch (const veltrask::Exception&) {
        return 0;
    }
    const TBitmap again = veltrask::images::decodeBmp(veltrask::images::encodeBmp(bitmap));
    // An empty colour table is written as a full black one; every other table comes back as it was.
    if (!sameStorage(again, bitmap) || (!bitmap.Palette().empty() && again.Palette() != bitmap.Palette())) {
        std::abort();
    }
    return 0;
}
