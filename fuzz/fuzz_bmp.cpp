// SPDX-License-Identifier: MIT
// Fuzz target of the BMP reader: any input decodes or fails with our own error, and what decodes
// is written again and reads back with the same storage and pixels.
#include "images/codecs/bmp.h"

#include "fuzz_common.h"

#include <cstring>
#include <span>

namespace {

using veltrask::images::TBitmap;

bool sameStorage(const TBitmap& a, const TBitmap& b)
{
    return a.Width() == b.Width() && a.Height() == b.Height() && a.BitsPerPixel() == b.BitsPerPixel() &&
           a.Masks() == b.Masks() && a.ImageBytes() == b.ImageBytes() &&
           std::memcmp(a.Bits(), b.Bits(), a.ImageBytes()) == 0;
}

TBitmap decodeAndShow(std::span<const std::uint8_t> file)
{
    TBitmap bitmap = veltrask::images::decodeBmp(file);
    // The colours the window would show; at 24 bits a picture can pass the limit that its own
    // storage kept to, which is a clean error as well.
    (void)veltrask::images::toRgb24(bitmap);
    return bitmap;
}

bool readsBackAlike(const TBitmap& bitmap)
{
    const TBitmap again = veltrask::images::decodeBmp(veltrask::images::encodeBmp(bitmap));
    // An empty colour table is written as a full black one; every other table comes back as it was.
    return sameStorage(again, bitmap) && (bitmap.Palette().empty() || again.Palette() == bitmap.Palette());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // RLE pictures are allocated before their stream is read; the small limit keeps the fuzzer's
    // inputs from spending its memory on pictures of a few bytes that claim gigabytes.
    veltrask::images::setMaxImageBytes(veltrask::fuzz::kFuzzMaxImageBytes);
    return veltrask::fuzz::checkDecoded([&] { return decodeAndShow({data, size}); }, readsBackAlike);
}
