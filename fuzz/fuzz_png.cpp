// SPDX-License-Identifier: MIT
// Fuzz target of the PNG reader: any input decodes or fails with our own error, and what decodes
// is written again and reads back with the same size, indices and colours.
#include "images/codecs/png.h"

#include "fuzz_common.h"

#include <algorithm>
#include <cstring>

namespace {

using veltrask::images::TBitmap;

bool sameRows(const TBitmap& a, const TBitmap& b, std::size_t rowBytes)
{
    for (std::int32_t y = 0; y < a.Height(); ++y) {
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), rowBytes) != 0) {
            return false;
        }
    }
    return true;
}

bool readsBackAlike(const TBitmap& bitmap)
{
    const TBitmap again = veltrask::images::decodePng(veltrask::images::encodePng(bitmap));
    if (again.Width() != bitmap.Width() || again.Height() != bitmap.Height()) {
        return false;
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
        return again.BitsPerPixel() == bitmap.BitsPerPixel() && samePalette && sameRows(again, bitmap, wholeBytes) &&
               again.Transparent() == bitmap.Transparent();
    }
    return again.BitsPerPixel() == 24 && sameRows(again, veltrask::images::toRgb24(bitmap), 3 * width);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    veltrask::images::setMaxImageBytes(veltrask::fuzz::kFuzzMaxImageBytes);
    return veltrask::fuzz::checkDecoded([&] { return veltrask::images::decodePng({data, size}); }, readsBackAlike);
}
