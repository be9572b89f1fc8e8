// SPDX-License-Identifier: MIT
// The PNG writer's image data before compression: every row Sub-filtered, made a range at a time.
#pragma once

#include "images/bitmap.h"
#include "images/pixel_maths.h"
#include "images/wide_samples.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace veltrask::images::png_detail {

/// The filter type byte of a Sub-filtered row.
constexpr int kFilterSub = 1;

/// The image data before compression: every row as its filter byte 1 and its bytes Sub-filtered,
/// rows from the top. Any range of it can be made on its own, so that slices are filtered by the
/// threads that compress them.
class FilteredRows {
public:
    explicit FilteredRows(const TBitmap& bitmap)
        : m_bitmap(bitmap),
          m_bitsPerPixel(bitmap.BitsPerPixel()),
          m_indexed(isIndexedDepth(m_bitsPerPixel)),
          m_alpha(bitmap.AlphaKept() && bitmap.Samples() == SampleFormat::Colour),
          m_values16(bitmap.Samples() == SampleFormat::UInt16),
          m_channels16(hasWideChannels(bitmap) ? bitmap.BitsPerPixel() / 16 : 0),
          // Palette rows are the stored index bytes, and their Sub distance is one byte at every
          // depth; 16-bit grey rows are two bytes a pixel, 16-bit colours two bytes a channel.
          m_distance(m_indexed ? 1 : m_values16 ? 2 : m_channels16 != 0 ? 2 * static_cast<std::uint64_t>(m_channels16) : m_alpha ? 4 : 3),
          m_rawBytes(m_indexed ? (static_cast<std::uint64_t>(bitmap.Width()) * static_cast<std::uint64_t>(m_bitsPerPixel) + 7) / 8
                               : m_distance * static_cast<std::uint64_t>(bitmap.Width()))
    {
    }

    bool indexed() const { return m_indexed; }
    /// Rows of red, green, blue and alpha (a bitmap whose alpha is kept), else red, green, blue.
    bool alpha() const { return m_alpha; }
    /// The rows are unsigned 16-bit values, written as 16-bit grey.
    bool values16() const { return m_values16; }
    /// The channels of 16-bit colours (3: RGB, 4: RGBA), written at depth 16; 0 for others.
    int channels16() const { return m_channels16; }
    std::uint64_t rowBytes() const { return m_rawBytes + 1; }
    std::uint64_t totalBytes() const { return rowBytes() * static_cast<std::uint64_t>(m_bitmap.Height()); }

    /// Writes the filtered bytes [from, to) to `out`. `raw` is the caller's scratch space.
    void fill(std::uint64_t from, std::uint64_t to, std::uint8_t* out, std::vector<std::uint8_t>& raw) const
    {
        while (from < to) {
            const std::uint64_t row = from / rowBytes();
            const std::uint64_t rowStart = row * rowBytes();
            const std::uint64_t end = std::min(to, rowStart + rowBytes());
            fillRow(static_cast<std::int32_t>(row), from - rowStart, end - rowStart, out, raw);
            out += end - from;
            from = end;
        }
    }

private:
    /// Bytes [first, last) of one filtered row.
    void fillRow(std::int32_t y, std::uint64_t first, std::uint64_t last, std::uint8_t* out, std::vector<std::uint8_t>& raw) const
    {
        if (first == 0) {
            *out++ = kFilterSub;
            first = 1;
        }
        if (first >= last) {
            return;
        }
        // Raw bytes i0 to i1 - 1 are filtered; each needs the byte m_distance to its left.
        const std::uint64_t i0 = first - 1;
        const std::uint64_t i1 = last - 1;
        const std::uint64_t lowest = i0 >= m_distance ? i0 - m_distance : 0;
        const std::uint64_t base = rawBytes(y, lowest, i1, raw);
        const std::uint8_t* bytes = raw.data() - base; // bytes[i] is raw byte i of the row
        std::uint64_t i = i0;
        for (; i < std::min(i1, std::uint64_t{m_distance}); ++i) {
            *out++ = bytes[i];
        }
        for (; i < i1; ++i) {
            *out++ = static_cast<std::uint8_t>(bytes[i] - bytes[i - m_distance]);
        }
    }

    /// Puts raw bytes of row `y` covering [first, last) into `raw` and returns the index of the
    /// raw byte that raw[0] holds (RGB rows are converted in whole pixels).
    std::uint64_t rawBytes(std::int32_t y, std::uint64_t first, std::uint64_t last, std::vector<std::uint8_t>& raw) const
    {
        const std::uint8_t* row = m_bitmap.Bits() + static_cast<std::size_t>(y) * m_bitmap.StrideBytes();
        if (m_indexed) {
            raw.assign(row + first, row + last);
            return first;
        }
        if (m_alpha) {
            // PNG's alpha is straight: premultiplied colours are divided back as the BMP writer
            // divides them.
            const std::uint64_t x0 = first / 4;
            const std::uint64_t x1 = (last + 3) / 4;
            const auto pixels = static_cast<std::size_t>(x1 - x0);
            raw.resize(4 * pixels);
            std::uint8_t* rgba = raw.data();
            const std::uint8_t* bgra = row + x0 * 4;
            const bool premultiplied = m_bitmap.AlphaPremultiplied();
            for (std::size_t x = 0; x < pixels; ++x, bgra += 4, rgba += 4) {
                const std::uint8_t alpha = bgra[3];
                rgba[0] = premultiplied ? unpremultiplyColour(bgra[2], alpha) : bgra[2];
                rgba[1] = premultiplied ? unpremultiplyColour(bgra[1], alpha) : bgra[1];
                rgba[2] = premultiplied ? unpremultiplyColour(bgra[0], alpha) : bgra[0];
                rgba[3] = alpha;
            }
            return 4 * x0;
        }
        if (m_channels16 != 0) {
            // Blue, green, red (and alpha) in the machine's order as red, green, blue (and alpha)
            // big-endian; premultiplied colours are divided back, as PNG's alpha is straight.
            const auto pixelBytes = static_cast<std::uint64_t>(m_distance);
            const std::uint64_t x0 = first / pixelBytes;
            const std::uint64_t x1 = (last + pixelBytes - 1) / pixelBytes;
            raw.resize(static_cast<std::size_t>(pixelBytes * (x1 - x0)));
            const bool premultiplied = m_channels16 == 4 && m_bitmap.AlphaPremultiplied();
            std::uint8_t* out = raw.data();
            for (std::uint64_t x = x0; x < x1; ++x) {
                std::uint16_t samples[4] = {};
                std::memcpy(samples, row + x * pixelBytes, static_cast<std::size_t>(pixelBytes));
                if (premultiplied) {
                    for (std::size_t c = 0; c < 3; ++c) {
                        samples[c] = unpremultiplySample16(samples[c], samples[3]);
                    }
                }
                const std::uint16_t ordered[4] = {samples[2], samples[1], samples[0], samples[3]};
                for (int c = 0; c < m_channels16; ++c, out += 2) {
                    out[0] = static_cast<std::uint8_t>(ordered[c] >> 8);
                    out[1] = static_cast<std::uint8_t>(ordered[c] & 0xFF);
                }
            }
            return pixelBytes * x0;
        }
        if (m_values16) {
            // PNG's samples are big-endian, the bitmap's in the machine's order.
            const std::uint64_t x0 = first / 2;
            const std::uint64_t x1 = (last + 1) / 2;
            raw.resize(static_cast<std::size_t>(2 * (x1 - x0)));
            for (std::uint64_t x = x0; x < x1; ++x) {
                std::uint16_t value = 0;
                std::memcpy(&value, row + 2 * x, 2);
                raw[static_cast<std::size_t>(2 * (x - x0))] = static_cast<std::uint8_t>(value >> 8);
                raw[static_cast<std::size_t>(2 * (x - x0) + 1)] = static_cast<std::uint8_t>(value & 0xFF);
            }
            return 2 * x0;
        }
        const std::uint64_t x0 = first / 3;
        const std::uint64_t x1 = (last + 2) / 3;
        const auto pixels = static_cast<std::size_t>(x1 - x0);
        raw.resize(3 * pixels);
        std::uint8_t* rgb = raw.data();
        const bool plain = m_bitmap.Masks().empty() && (m_bitsPerPixel == 24 || m_bitsPerPixel == 32);
        if (plain) {
            const std::size_t step = static_cast<std::size_t>(m_bitsPerPixel / 8);
            const std::uint8_t* bgr = row + x0 * step;
            for (std::size_t x = 0; x < pixels; ++x, bgr += step, rgb += 3) {
                rgb[0] = bgr[2];
                rgb[1] = bgr[1];
                rgb[2] = bgr[0];
            }
            return 3 * x0;
        }
        // Every other storage goes through toRgb24, the one place that widens 15- and 16-bit and
        // bit-field pixels, a piece of a row at a time. Those storages all have whole bytes per pixel.
        const std::size_t pixelBytes = static_cast<std::size_t>(m_bitsPerPixel / 8);
        TBitmap piece = TBitmap::CreateDib(static_cast<std::int32_t>(pixels), 1, m_bitsPerPixel, m_bitmap.Masks());
        std::memcpy(piece.Bits(), row + x0 * pixelBytes, pixels * pixelBytes);
        const TBitmap converted = toRgb24(piece);
        const std::uint8_t* bgr = converted.Bits();
        for (std::size_t x = 0; x < pixels; ++x, bgr += 3, rgb += 3) {
            rgb[0] = bgr[2];
            rgb[1] = bgr[1];
            rgb[2] = bgr[0];
        }
        return 3 * x0;
    }

    const TBitmap& m_bitmap;
    int m_bitsPerPixel;
    bool m_indexed;
    bool m_alpha;
    bool m_values16;
    int m_channels16;
    std::uint64_t m_distance;
    std::uint64_t m_rawBytes;
};

} // namespace veltrask::images::png_detail
