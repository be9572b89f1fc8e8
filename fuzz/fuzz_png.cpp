// SPDX-License-Identifier: MIT
// Fuzz target of the PNG reader: any input decodes or fails with our own error, and what decodes
// is written again and reads back with the same size, indices and colours.
#include "images/codecs/png.h"
#include "platform/errors.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// A small limit keeps inputs that claim huge pictures from spending the fuzzer's memory.
constexpr std::uint64_t kFuzzMaxImageBytes = std::uint64_t{64} << 20;

bool sameRows(const veltrask::images::TBitmap& a, const veltrask::images::TBitmap& b, std::size_t rowBytes)
{
    for (std::int32_t y = 0; y < a.Height(); ++y) {
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), rowBytes) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using veltrask::images::TBitmap;
    veltrask::images::SetMaxImageBytes(kFuzzMaxImageBytes);
    TBitmap bitmap;
    try {
        bitmap = veltrask::images::decodePng({data, size});
    } catch (const veltrask::Exception&) {
        return 0;
    }
    const TBitmap again = veltrask::images::decodePng(veltrask::images::encodePng(bitmap));
    if (again.Width() != bitmap.Width() || again.Height() != bitmap.Height()) {
        std::abort();
    }
    const auto width = static_cast<std::size_t>(bitmap.Width());
    if (bitmap.BitsPerPixel() <= 8) {
        // Indices come back as they were (whole bytes only: padding bits are not kept), and the
        // table comes back padded to 2^depth entries. A mark comes back with a transparent entry
        // of its colour, which would otherwise have read as real alpha.
        const auto& table = bitmap.Palette();
        const bool samePalette = again.Palette().size() >= table.size() &&
                                 std::equal(table.begin(), table.end(), again.Palette().begin());
        const std::size_t wholeBytes = width * static_cast<std::size_t>(bitmap.BitsPerPixel()) / 8;
        if (again.BitsPerPixel() != bitmap.BitsPerPixel() || !samePalette || !sameRows(again, bitmap, wholeBytes) ||
            again.Transparent() != bitmap.Transparent()) {
            std::abort();
        }
    } else if (again.BitsPerPixel() != 24 || !sameRows(again, veltrask::images::ToRgb24(bitmap), 3 * width)) {
        std::abort();
    }
    return 0;
}
