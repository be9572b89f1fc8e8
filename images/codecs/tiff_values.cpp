// SPDX-License-Identifier: MIT
// The values a TIFF result's tags hold beside its pixels, as every TIFF writer here writes them.
#include "images/codecs/tiff_values.h"

#include <tiffio.h>

#include <algorithm>

namespace veltrask::images::tiff_detail {

std::optional<double> noDataToWrite(const TBitmap& bitmap)
{
    if (bitmap.NoData() || !bitmap.Transparent() || bitmap.Samples() != SampleFormat::Colour ||
        bitmap.BitsPerPixel() > 8) {
        return bitmap.NoData();
    }
    const ColorRgb mark = bitmap.TransparentColor();
    const std::vector<PaletteEntry>& palette = bitmap.Palette();
    // The first palette entry matching the mark wins: if the mark colour sits at entries 3 and 7,
    // nodata is 3.0.
    const auto found = std::find_if(palette.begin(), palette.end(), [&](const PaletteEntry& entry) {
        return entry.red == mark.red && entry.green == mark.green && entry.blue == mark.blue;
    });
    // A mark colour that no palette entry has gives no nodata value.
    if (found == palette.end()) {
        return std::nullopt;
    }
    return static_cast<double>(found - palette.begin());
}

ColourMap colourMapOf(const TBitmap& bitmap, const Layout& layout)
{
    // Each channel gets 2^bitsPerSample slots, 16 for 4 bits; palette entries past that are
    // dropped, and slots the palette lacks stay zero.
    const std::size_t entries = std::size_t{1} << layout.bitsPerSample;
    ColourMap map{std::vector<std::uint16_t>(entries, 0), std::vector<std::uint16_t>(entries, 0),
                  std::vector<std::uint16_t>(entries, 0)};
    const std::vector<PaletteEntry>& palette = bitmap.Palette();
    for (std::size_t i = 0; i < std::min(entries, palette.size()); ++i) {
        // Multiplying by 257 maps 8-bit levels onto the full 16-bit range: 255 becomes 65535 and
        // 128 becomes 32896.
        map.red[i] = static_cast<std::uint16_t>(palette[i].red * 257);
        map.green[i] = static_cast<std::uint16_t>(palette[i].green * 257);
        map.blue[i] = static_cast<std::uint16_t>(palette[i].blue * 257);
    }
    return map;
}

std::optional<TiffResolution> resolutionToWrite(const TBitmap& bitmap)
{
    const Resolution& resolution = bitmap.PixelResolution();
    // Written as a negation so that NaN resolutions are rejected along with zero and negative
    // ones.
    if (!(resolution.x > 0 && resolution.y > 0)) {
        return std::nullopt;
    }
    // Pixels per metre are scaled to per centimetre, so 3780 becomes 37.8; any unit other than
    // Inch or None is labelled centimetres.
    const double scale = resolution.unit == ResolutionUnit::Metre ? 0.01 : 1.0;
    const std::uint16_t unit = resolution.unit == ResolutionUnit::Inch   ? RESUNIT_INCH
                               : resolution.unit == ResolutionUnit::None ? RESUNIT_NONE
                                                                         : RESUNIT_CENTIMETER;
    return TiffResolution{.x = resolution.x * scale, .y = resolution.y * scale, .unit = unit};
}

} // namespace veltrask::images::tiff_detail
