// SPDX-License-Identifier: MIT
// Converts the visible part of a TBitmap to a QImage, through the core's own colour conversion.
#include "app/image_adapter.h"

#include "images/wide_samples.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

namespace veltrask::app {
namespace {

using images::TBitmap;

// 32-bit rows with alpha are already in QImage's own byte order (blue, green, red, alpha on a
// little-endian machine), so they are copied as they are, as premultiplied or straight alpha.
QImage alphaPart(const TBitmap& bitmap, const QRect& part, QImage::Format format)
{
    QImage image(part.size(), format);
    if (image.isNull()) {
        return {};
    }
    const auto rowBytes = static_cast<std::size_t>(part.width()) * 4;
    for (int y = 0; y < part.height(); ++y) {
        const std::uint8_t* from = bitmap.Bits() + static_cast<std::size_t>(part.y() + y) * bitmap.StrideBytes() +
                                   static_cast<std::size_t>(part.x()) * 4;
        std::memcpy(image.scanLine(y), from, rowBytes);
    }
    return image;
}

// Every other depth: the part's raw rows are copied into a small bitmap of the same storage,
// which toRgb24 turns into plain colour, so the preview shows exactly the colours the writers
// and the command line see. Below 8 bits the copy starts at the byte that holds the part's
// first pixel, and the pixels before it are skipped afterwards.
QImage convertedPart(const TBitmap& bitmap, const QRect& part, std::optional<images::ColorRgb> transparent,
                     const images::SampleRange& range)
{
    const int bitsPerPixel = bitmap.BitsPerPixel();
    const int pixelsPerByte = bitsPerPixel < 8 ? 8 / bitsPerPixel : 1;
    const int firstX = part.x() - part.x() % pixelsPerByte;
    const int skipped = part.x() - firstX;
    const int width = part.width() + skipped;

    TBitmap slice = TBitmap::CreateDib(width, part.height(), bitsPerPixel, bitmap.Masks());
    slice.SetPalette(bitmap.Palette());
    slice.SetSamples(bitmap.Samples());
    slice.SetNoData(bitmap.NoData());
    const std::size_t firstByte = static_cast<std::size_t>(firstX) * static_cast<std::size_t>(bitsPerPixel) / 8;
    const std::size_t rowBytes =
        (static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerPixel) + 7) / 8;
    for (int y = 0; y < part.height(); ++y) {
        const std::uint8_t* from =
            bitmap.Bits() + static_cast<std::size_t>(part.y() + y) * bitmap.StrideBytes() + firstByte;
        std::memcpy(slice.Bits() + static_cast<std::size_t>(y) * slice.StrideBytes(), from, rowBytes);
    }
    const TBitmap rgb = images::toRgb24(slice, range);

    // Measured values without data (the nodata value, NaN) show as no picture at all, as GIS
    // programs show them, rather than as the black of the lowest value.
    const images::SampleFormat format = bitmap.Samples();
    const bool measured = format != images::SampleFormat::Colour;
    std::optional<double> hole;
    if (const auto pixel = measured ? images::noDataPixel(bitmap) : std::nullopt) {
        hole = images::sampleValue(pixel->data(), 0, format);
    }
    QImage image(part.size(), transparent || measured ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull()) {
        return {};
    }
    for (int y = 0; y < part.height(); ++y) {
        const std::uint8_t* from = rgb.Bits() + static_cast<std::size_t>(y) * rgb.StrideBytes() +
                                   static_cast<std::size_t>(skipped) * 3;
        const std::uint8_t* samples = slice.Bits() + static_cast<std::size_t>(y) * slice.StrideBytes();
        auto* to = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < part.width(); ++x, from += 3) {
            bool clear = transparent && from[2] == transparent->red && from[1] == transparent->green &&
                         from[0] == transparent->blue;
            if (measured) {
                const double value = images::sampleValue(samples, skipped + x, format);
                clear = std::isnan(value) || (hole && value == *hole);
            }
            to[x] = qRgba(from[2], from[1], from[0], clear ? 0 : 255);
        }
    }
    return image;
}

/// Reads pixel `x` of a packed row of 1, 2 or 4 bits per pixel (most significant bits first).
std::uint8_t packedIndex(const std::uint8_t* row, int x, int bitsPerPixel)
{
    const auto bit = static_cast<unsigned>(x) * static_cast<unsigned>(bitsPerPixel);
    const unsigned shift = 8u - static_cast<unsigned>(bitsPerPixel) - bit % 8;
    return static_cast<std::uint8_t>((row[bit / 8] >> shift) & ((1u << bitsPerPixel) - 1u));
}

/// The source index along one side for each of `target` samples spread over `source` pixels.
std::vector<int> sampleIndices(int source, int target)
{
    std::vector<int> indices(static_cast<std::size_t>(target));
    for (int i = 0; i < target; ++i) {
        const auto at = (2 * static_cast<std::int64_t>(i) + 1) * source / (2 * static_cast<std::int64_t>(target));
        indices[static_cast<std::size_t>(i)] = static_cast<int>(std::min<std::int64_t>(at, source - 1));
    }
    return indices;
}

/// The pixels of `bitmap` at the given columns and rows, as sampledQImage shows them.
QImage sampledAt(const TBitmap& bitmap, const std::vector<int>& columns, const std::vector<int>& rows,
                 bool showTransparentMark, const images::SampleRange* range)
{
    const QSize size(static_cast<int>(columns.size()), static_cast<int>(rows.size()));
    // The chosen pixels are gathered into a small bitmap of the same storage (packed indices
    // widened to bytes), which the part conversion then shows like any other.
    const int bitsPerPixel = bitmap.BitsPerPixel();
    const bool packed = bitsPerPixel < 8;
    try {
        TBitmap sample = TBitmap::CreateDib(size.width(), size.height(), packed ? 8 : bitsPerPixel, bitmap.Masks());
        sample.SetPalette(bitmap.Palette());
        sample.SetAlphaPremultiplied(bitmap.AlphaPremultiplied());
        sample.SetAlphaKept(bitmap.AlphaKept());
        if (bitmap.Transparent()) {
            sample.SetTransparentColor(bitmap.TransparentColor());
        }
        sample.SetSamples(bitmap.Samples());
        sample.SetNoData(bitmap.NoData());
        // The stretch is that of the whole picture, not of the pixels the overview happens to take.
        const images::SampleRange whole = range != nullptr ? *range : images::sampleRange(bitmap);
        const auto bytesPerPixel = static_cast<std::size_t>(packed ? 1 : bitsPerPixel / 8);
        std::uint8_t* bits = sample.Bits();
        for (int y = 0; y < size.height(); ++y) {
            const std::uint8_t* from = bitmap.ScanLine(rows[static_cast<std::size_t>(y)]);
            std::uint8_t* to = bits + static_cast<std::size_t>(y) * sample.StrideBytes();
            for (int x = 0; x < size.width(); ++x, to += bytesPerPixel) {
                const int column = columns[static_cast<std::size_t>(x)];
                if (packed) {
                    *to = packedIndex(from, column, bitsPerPixel);
                } else {
                    std::memcpy(to, from + static_cast<std::size_t>(column) * bytesPerPixel, bytesPerPixel);
                }
            }
        }
        return bitmapToQImage(sample, QRect(QPoint(0, 0), size), showTransparentMark, &whole);
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

QImage sampledQImage(const TBitmap& bitmap, const QSize& size, bool showTransparentMark, const images::SampleRange* range)
{
    if (bitmap.Empty() || size.isEmpty() || !images::hasPlainColour(bitmap.BitsPerPixel())) {
        return {};
    }
    return sampledAt(bitmap, sampleIndices(bitmap.Width(), size.width()), sampleIndices(bitmap.Height(), size.height()),
                     showTransparentMark, range);
}

QImage sampledPart(const TBitmap& bitmap, QPoint origin, int step, const QSize& size, bool showTransparentMark,
                   const images::SampleRange* range)
{
    if (bitmap.Empty() || size.isEmpty() || step < 1 || !images::hasPlainColour(bitmap.BitsPerPixel())) {
        return {};
    }
    // Only the blocks that lie on the bitmap are sampled; the rest of the image stays clear.
    const auto indices = [step](int from, int count, int limit) {
        std::vector<int> at;
        for (int i = 0; i < count; ++i) {
            const std::int64_t index = (static_cast<std::int64_t>(from) + i) * step + step / 2;
            if (index < 0 || index >= limit) {
                break;
            }
            at.push_back(static_cast<int>(index));
        }
        return at;
    };
    const std::vector<int> columns = indices(origin.x(), size.width(), bitmap.Width());
    const std::vector<int> rows = indices(origin.y(), size.height(), bitmap.Height());
    if (columns.empty() || rows.empty()) {
        return {};
    }
    return sampledAt(bitmap, columns, rows, showTransparentMark, range);
}

QImage bitmapToQImage(const TBitmap& bitmap, const QRect& area, bool showTransparentMark, const images::SampleRange* range)
{
    const QRect part = area & QRect(0, 0, bitmap.Width(), bitmap.Height());
    if (part.isEmpty() || !images::hasPlainColour(bitmap.BitsPerPixel())) {
        return {};
    }
    const bool colour = bitmap.Samples() == images::SampleFormat::Colour;
    if (colour && bitmap.BitsPerPixel() == 32 && bitmap.Masks().empty() && bitmap.AlphaPremultiplied()) {
        return alphaPart(bitmap, part, QImage::Format_ARGB32_Premultiplied);
    }
    if (colour && bitmap.AlphaKept()) {
        return alphaPart(bitmap, part, QImage::Format_ARGB32);
    }
    if (images::hasWideChannels(bitmap) && bitmap.BitsPerPixel() == 64) {
        // 16-bit colours with alpha are shown rounded to 8 bits, alpha and all, as JPEG and BMP
        // get them.
        try {
            TBitmap slice = TBitmap::CreateDib(part.width(), part.height(), 64);
            slice.SetAlphaPremultiplied(bitmap.AlphaPremultiplied());
            for (int y = 0; y < part.height(); ++y) {
                std::memcpy(slice.ScanLine(y), bitmap.ScanLine(part.y() + y) + static_cast<std::size_t>(part.x()) * 8,
                            static_cast<std::size_t>(part.width()) * 8);
            }
            return alphaPart(images::roundedTo8Bits(slice), QRect(QPoint(0, 0), part.size()), QImage::Format_ARGB32);
        } catch (const std::exception&) {
            return {};
        }
    }
    try {
        const bool marked = showTransparentMark && bitmap.Transparent();
        return convertedPart(bitmap, part,
                             marked ? std::optional<images::ColorRgb>(bitmap.TransparentColor()) : std::nullopt,
                             range != nullptr ? *range : images::sampleRange(bitmap));
    } catch (const std::exception&) {
        // Only a bitmap limit set below the size of the visible part can land here; the
        // preview then shows nothing rather than failing on every repaint.
        return {};
    }
}

} // namespace veltrask::app
