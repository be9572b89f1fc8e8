// SPDX-License-Identifier: MIT
// Pictures of 16 bits a channel, and their rounding to 8 bits for JPEG and BMP.
#include "images/wide_samples.h"

#include "images/file_formats.h"
#include "images/pixel_maths.h"

#include <cmath>
#include <cstring>

namespace veltrask::images {

bool hasWideChannels(const TBitmap& bitmap)
{
    const int bits = bitmap.BitsPerPixel();
    // Only unmasked colour pictures of 48 or 64 bits count, so a masked picture of the same depth
    // is not treated as 16 bits a channel.
    return bitmap.Samples() == SampleFormat::Colour && (bits == 48 || bits == 64) && bitmap.Masks().empty();
}

std::string wideChannelsName(const TBitmap& bitmap)
{
    if (!hasWideChannels(bitmap)) {
        return {};
    }
    return bitmap.BitsPerPixel() == 48 ? "RGB, 16 bits per channel" : "RGBA, 16 bits per channel";
}

bool roundsTo8Bits(const TBitmap& bitmap, ImageFileType type)
{
    // Rounding happens only when the output type lacks 16-bit colour and the picture is either
    // wide colour or unsigned 16-bit grey.
    return !outputTypeOf(type).colour16 && (hasWideChannels(bitmap) || bitmap.Samples() == SampleFormat::UInt16);
}

TBitmap roundedTo8Bits(const TBitmap& bitmap)
{
    const bool grey = bitmap.Samples() == SampleFormat::UInt16;
    if (!grey && !hasWideChannels(bitmap)) {
        return bitmap;
    }
    // Grey has one channel; wide colour has 48/16 = 3 or 64/16 = 4, giving an 8-, 24- or 32-bit
    // result.
    const std::size_t channels = grey ? 1 : static_cast<std::size_t>(bitmap.BitsPerPixel() / 16);
    TBitmap result = TBitmap::CreateDib(bitmap.Width(), bitmap.Height(), static_cast<int>(8 * channels));
    const bool premultiplied = channels == 4 && bitmap.AlphaPremultiplied();
    for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* from = bitmap.ScanLine(y);
        std::uint8_t* to = result.ScanLine(y);
        for (std::int32_t x = 0; x < bitmap.Width(); ++x, from += 2 * channels, to += channels) {
            std::uint16_t samples[4] = {};
            // Copying into an aligned array avoids unaligned 16-bit reads; samples are taken in
            // the machine's byte order.
            std::memcpy(samples, from, 2 * channels);
            // Colours are divided back by alpha before rounding because the result keeps straight
            // alpha.
            if (premultiplied) {
                for (std::size_t c = 0; c < 3; ++c) {
                    samples[c] = unpremultiplySample16(samples[c], samples[3]);
                }
            }
            for (std::size_t c = 0; c < channels; ++c) {
                to[c] = roundTo8Bits(samples[c]);
            }
        }
    }
    if (grey) {
        result.SetPalette(greyPalette());
    }
    // Marks the fourth channel as alpha the writers keep, not padding.
    if (channels == 4) {
        result.SetAlphaKept(true);
    }
    result.SetPixelResolution(bitmap.PixelResolution());
    // The nodata value carries over only as a finite whole number from 0 to 65535, so the cast is
    // exact: 65535 becomes 255, while -1 or 1.5 is dropped.
    if (const std::optional<double> noData = bitmap.NoData();
        noData && std::isfinite(*noData) && *noData == std::trunc(*noData) && *noData >= 0 && *noData <= 65535) {
        result.SetNoData(roundTo8Bits(static_cast<std::uint16_t>(*noData)));
    }
    return result;
}

std::string roundingWarning(const std::filesystem::path& path, ImageFileType type)
{
    // Any type other than BMP is named JPEG in the message.
    return path.string() + ": the 16-bit values are rounded to 8 bits per channel: " +
           (type == ImageFileType::Bmp ? "BMP" : "JPEG") + " holds no more";
}

} // namespace veltrask::images
