// SPDX-License-Identifier: MIT
// Fuzz target of the PNG reader: any input decodes or fails with our own error, and what decodes
// is written again and reads back with the same size, indices, colours or 16-bit grey values;
// plain files read on two threads give exactly what libpng alone gives.
#include "images/codecs/png.h"
#include "images/wide_samples.h"

#include "fuzz_common.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using veltrask::images::TBitmap;
using veltrask::images::png_detail::PlainReading;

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
    if (bitmap.Samples() == veltrask::images::SampleFormat::UInt16) {
        // 16-bit grey comes back as the same values, and its nodata (a tRNS grey) as it was.
        return again.Samples() == bitmap.Samples() && again.BitsPerPixel() == 16 && again.NoData() == bitmap.NoData() &&
               sameRows(again, bitmap, 2 * width);
    }
    if (veltrask::images::hasWideChannels(bitmap)) {
        // 16 bits a channel come back as they went, RGB or RGBA.
        return again.BitsPerPixel() == bitmap.BitsPerPixel() &&
               sameRows(again, bitmap, width * static_cast<std::size_t>(bitmap.BitsPerPixel()) / 8);
    }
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

/// What the reader makes of the input, with or without the two-thread path: the picture and an
/// empty text, or the error's text.
std::string outcome(std::span<const std::uint8_t> file, PlainReading reading, int threads, TBitmap& bitmap)
{
    try {
        bitmap = veltrask::images::png_detail::decodePngTuned(file, nullptr, threads, reading);
        return {};
    } catch (const veltrask::Exception& error) {
        return error.what();
    }
}

/// Plain files read at once, or streamed on one or two threads, give exactly what libpng gives,
/// or the same error.
bool agreesWithLibpng(std::span<const std::uint8_t> file)
{
    TBitmap reference;
    const std::string want = outcome(file, PlainReading::Libpng, 1, reference);
    struct Way {
        PlainReading reading;
        int threads;
    };
    for (const Way way : {Way{PlainReading::AtOnce, 1}, Way{PlainReading::Streamed, 1}, Way{PlainReading::Streamed, 2}}) {
        TBitmap bitmap;
        if (outcome(file, way.reading, way.threads, bitmap) != want) {
            return false;
        }
        if (want.empty() && (bitmap.Width() != reference.Width() || bitmap.Height() != reference.Height() ||
                             bitmap.GetPixelFormat() != reference.GetPixelFormat() ||
                             bitmap.Palette() != reference.Palette() ||
                             std::memcmp(bitmap.Bits(), reference.Bits(), reference.ImageBytes()) != 0)) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    veltrask::images::setMaxImageBytes(veltrask::fuzz::kFuzzMaxImageBytes);
    if (!agreesWithLibpng({data, size})) {
        std::abort();
    }
    return veltrask::fuzz::checkDecoded([&] { return veltrask::images::decodePng({data, size}); }, readsBackAlike);
}
