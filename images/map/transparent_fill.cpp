// SPDX-License-Identifier: MIT
// Transparent corners: a source made able to hold a transparent pixel, that pixel, and the formats that keep it.
#include "images/map/transparent_fill.h"

#include "images/pixel_maths.h"
#include "images/wide_samples.h"
#include "platform/core/errors.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace veltrask::images {
namespace {

using Fill = std::array<std::uint8_t, 8>;

/// Rows converted at a time when a picture is widened to 32 bits, so that no 24-bit copy of a
/// whole map is ever held beside the source and the result.
constexpr std::int32_t kBandRows = 256;

template <typename Sample>
Fill sampleBytes(Sample value)
{
    Fill fill{};
    std::memcpy(fill.data(), &value, sizeof value);
    return fill;
}

/// Whether any pixel of a measured-value bitmap satisfies `matches`.
template <typename Sample, typename Matches>
bool anySample(const TBitmap& bitmap, Matches matches)
{
    for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        for (std::int32_t x = 0; x < bitmap.Width(); ++x) {
            Sample value;
            std::memcpy(&value, row + static_cast<std::size_t>(x) * sizeof value, sizeof value);
            if (matches(value)) {
                return true;
            }
        }
    }
    return false;
}

/// The corners of a measured-value picture without a nodata value that its samples can hold:
/// `mark`, the value GIS programs take for no data in such a raster (NaN for floats, the
/// type's lowest value for integers), which the picture's nodata value becomes. Only a value no
/// pixel holds may be made to mean it.
template <typename Sample>
Fill unusedMark(TBitmap& source, Sample mark, const std::string& markText)
{
    const auto isMark = [mark](Sample value) {
        if constexpr (std::is_floating_point_v<Sample>) {
            return std::isnan(value);
        } else {
            return value == mark;
        }
    };
    if (anySample<Sample>(source, isMark)) {
        throw EInvalidGraphicOperation(
            std::string("cannot make the corners transparent: the values have no nodata value and already use ")
                .append(markText)
                .append(", the value that would mark them"));
    }
    source.SetNoData(static_cast<double>(mark));
    return sampleBytes(mark);
}

/// The corners of a measured-value picture: its nodata value where its samples hold it, else an
/// unused mark.
Fill measuredFill(TBitmap& source)
{
    if (const std::optional<Fill> stated = noDataPixel(source)) {
        return *stated;
    }
    switch (source.Samples()) {
    case SampleFormat::UInt16: return unusedMark<std::uint16_t>(source, 0, "0");
    case SampleFormat::Int16: return unusedMark<std::int16_t>(source, -32768, "-32768");
    case SampleFormat::Float32: return unusedMark(source, std::numeric_limits<float>::quiet_NaN(), "NaN");
    case SampleFormat::Colour: break;
    }
    return {};
}

/// A value of 16-bit samples that no pixel holds, the preferred ones first; nothing when every
/// value is used.
template <typename Sample>
std::optional<Sample> unusedValue(const TBitmap& source, std::initializer_list<Sample> preferred)
{
    std::bitset<65536> used;
    for (std::int32_t y = 0; y < source.Height(); ++y) {
        const std::uint8_t* row = source.ScanLine(y);
        for (std::int32_t x = 0; x < source.Width(); ++x) {
            Sample value;
            std::memcpy(&value, row + static_cast<std::size_t>(x) * sizeof value, sizeof value);
            used.set(static_cast<std::uint16_t>(value));
        }
    }
    for (const Sample value : preferred) {
        if (!used.test(static_cast<std::uint16_t>(value))) {
            return value;
        }
    }
    for (std::size_t i = 0; i < used.size(); ++i) {
        if (!used.test(i)) {
            return static_cast<Sample>(static_cast<std::uint16_t>(i));
        }
    }
    return std::nullopt;
}

/// Sets the fourth byte of every pixel of a plain 32-bit bitmap: 255, or 0 where `marked` and the
/// colour is `mark`.
void setOpaqueAlpha(TBitmap& bitmap, bool hasMark, ColorRgb mark)
{
    for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
        std::uint8_t* pixel = bitmap.ScanLine(y);
        for (std::int32_t x = 0; x < bitmap.Width(); ++x, pixel += 4) {
            const bool marked = hasMark && pixel[2] == mark.red && pixel[1] == mark.green && pixel[0] == mark.blue;
            pixel[3] = marked ? 0 : 255;
        }
    }
}

/// The source as 32-bit colour with a kept, straight alpha.
void widenToAlpha(TBitmap& source)
{
    const bool hasMark = source.Transparent();
    const ColorRgb mark = source.TransparentColor();
    if (source.BitsPerPixel() == 32 && source.Masks().empty()) {
        // The fourth byte of 32-bit pixels without alpha means nothing (the writers drop it), so
        // it is free to take the alpha.
        setOpaqueAlpha(source, hasMark, mark);
    } else {
        TBitmap wide = TBitmap::CreateDib(source.Width(), source.Height(), 32);
        Rgb24Bands bands(source, kBandRows);
        for (std::int32_t top = 0; top < source.Height(); top += bands.bandRows()) {
            const std::int32_t rows = bands.convert(top);
            const TBitmap& band = bands.converted();
            for (std::int32_t y = 0; y < rows; ++y) {
                const std::uint8_t* from = band.ScanLine(y);
                std::uint8_t* to = wide.ScanLine(top + y);
                for (std::int32_t x = 0; x < source.Width(); ++x, from += 3, to += 4) {
                    std::memcpy(to, from, 3);
                }
            }
        }
        setOpaqueAlpha(wide, hasMark, mark);
        wide.SetPixelResolution(source.PixelResolution());
        wide.SetNoData(source.NoData());
        wide.SetMetadata(source.Metadata());
        source = std::move(wide);
    }
    source.ClearTransparency();
    source.SetAlphaPremultiplied(false);
    source.SetAlphaKept(true);
}

/// Makes a 48-bit source 64 bits: its 16-bit colours as they are beside an opaque 16-bit alpha.
void widenToAlpha16(TBitmap& source)
{
    TBitmap wide = TBitmap::CreateDib(source.Width(), source.Height(), 64);
    constexpr std::uint16_t kOpaque = 65535;
    for (std::int32_t y = 0; y < source.Height(); ++y) {
        const std::uint8_t* from = std::as_const(source).ScanLine(y);
        std::uint8_t* to = wide.ScanLine(y);
        for (std::int32_t x = 0; x < source.Width(); ++x, from += 6, to += 8) {
            std::memcpy(to, from, 6);
            std::memcpy(to + 6, &kOpaque, 2);
        }
    }
    wide.SetPixelResolution(source.PixelResolution());
    wide.SetNoData(source.NoData());
    source = std::move(wide);
}

/// The index of the corners' entry in an 8-bit palette picture, the palette and the mark set
/// for it; nothing when every index is in use.
std::optional<std::uint8_t> reservePaletteEntry(TBitmap& source)
{
    std::vector<PaletteEntry> palette = source.Palette();
    if (source.Transparent()) {
        // The mark already makes an entry transparent: the corners take it, and the file keeps
        // meaning what it meant.
        const ColorRgb mark = source.TransparentColor();
        const auto found = std::find_if(palette.begin(), palette.end(), [&](const PaletteEntry& entry) {
            return entry.red == mark.red && entry.green == mark.green && entry.blue == mark.blue;
        });
        if (found != palette.end()) {
            return static_cast<std::uint8_t>(found - palette.begin());
        }
    }
    std::bitset<256> used;
    for (std::int32_t y = 0; y < source.Height(); ++y) {
        const std::uint8_t* row = std::as_const(source).ScanLine(y);
        for (std::int32_t x = 0; x < source.Width(); ++x) {
            used.set(row[x]);
        }
    }
    // The entry after the table is the natural one; pixels past the table (shown black) may
    // hold it, and then the first index no pixel holds is taken.
    std::size_t index = palette.size();
    if (index >= 256 || used.test(index)) {
        index = 0;
        while (index < 256 && used.test(index)) {
            ++index;
        }
        if (index == 256) {
            return std::nullopt;
        }
    }
    // Entries missing from the table show black; those before the reserved one are made so.
    if (palette.size() <= index) {
        palette.resize(index + 1);
    }
    // A colour no other entry has, so that the mark names this entry alone. White first: it is
    // the fill a viewer that ignores transparency would have shown.
    std::uint32_t colour = 0xFFFFFF;
    const auto taken = [&](std::uint32_t rgb) {
        for (std::size_t i = 0; i < palette.size(); ++i) {
            const PaletteEntry& entry = palette[i];
            if (i != index && ((std::uint32_t{entry.red} << 16) | (std::uint32_t{entry.green} << 8) | entry.blue) == rgb) {
                return true;
            }
        }
        return false;
    };
    while (taken(colour)) {
        --colour;
    }
    const ColorRgb mark{static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 8),
                        static_cast<std::uint8_t>(colour)};
    palette[index] = {.blue = mark.blue, .green = mark.green, .red = mark.red};
    source.SetPalette(std::move(palette));
    source.SetTransparentColor(mark);
    return static_cast<std::uint8_t>(index);
}

} // namespace

std::optional<Fill> noDataFill(TBitmap& source)
{
    if (source.Samples() == SampleFormat::Colour || source.Empty() || source.NoData()) {
        return noDataPixel(source);
    }
    const auto marked = [&](auto value) {
        source.SetNoData(static_cast<double>(value));
        return std::optional<Fill>(sampleBytes(value));
    };
    switch (source.Samples()) {
    case SampleFormat::UInt16:
        if (const auto value = unusedValue<std::uint16_t>(source, {0, 65535})) {
            return marked(*value);
        }
        break;
    case SampleFormat::Int16:
        if (const auto value = unusedValue<std::int16_t>(source, {-32768, 32767})) {
            return marked(*value);
        }
        break;
    case SampleFormat::Float32:
        if (!anySample<float>(source, [](float value) { return std::isnan(value); })) {
            return marked(std::numeric_limits<float>::quiet_NaN());
        }
        if (!anySample<float>(source, [](float value) { return value == std::numeric_limits<float>::lowest(); })) {
            return marked(std::numeric_limits<float>::lowest());
        }
        break;
    case SampleFormat::Colour: break;
    }
    return std::nullopt;
}

Fill makeTransparentFill(TBitmap& source)
{
    if (source.Empty()) {
        return {};
    }
    if (source.Samples() != SampleFormat::Colour) {
        return measuredFill(source);
    }
    const int bits = source.BitsPerPixel();
    if (isIndexedDepth(bits)) {
        if (bits < 8) {
            source.SetPixelFormat(PixelFormat::pf8bit);
        }
        if (const std::optional<std::uint8_t> index = reservePaletteEntry(source)) {
            return {*index};
        }
        widenToAlpha(source);
        return {};
    }
    if (!hasPlainColour(bits)) {
        return {};
    }
    if (hasWideChannels(source)) {
        // 16 bits a channel: an alpha of 16 bits too, every colour kept whole.
        if (bits == 48) {
            widenToAlpha16(source);
        }
        return {};
    }
    const bool holdsAlpha = bits == 32 && source.Masks().empty() && (source.AlphaPremultiplied() || source.AlphaKept());
    if (holdsAlpha) {
        source.SetAlphaKept(true);
        return {};
    }
    widenToAlpha(source);
    return {};
}

bool holdsTransparency(ImageFileType type)
{
    return outputTypeOf(type).transparency;
}

std::string typesWithTransparency(std::string_view lastJoin)
{
    const std::vector<ImageFileType> with = outputTypesWhere([](const OutputType& row) { return row.transparency; });
    return outputTypeNames(with, lastJoin).append(" (").append(outputExtensionList(with, ", ")).append(")");
}

void requireTransparency(const std::filesystem::path& path, ImageFileType type)
{
    if (!holdsTransparency(type)) {
        const std::vector<ImageFileType> without =
            outputTypesWhere([](const OutputType& row) { return !row.transparency; });
        throw EInvalidGraphicOperation(std::string("cannot save '")
                                           .append(path.string())
                                           .append("' with transparent corners: ")
                                           .append(outputTypeNames(without, " and "))
                                           .append(" have no transparency; save as ")
                                           .append(typesWithTransparency(" or ")));
    }
}

} // namespace veltrask::images
