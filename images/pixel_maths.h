// SPDX-License-Identifier: MIT
// The pixel rules several codecs share: which depths are palette indices, the order of colour
// samples, and premultiplying alpha and undoing it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace veltrask::images {

/// Whether pixels of this many bits are indices into a colour table (1, 2, 4 or 8 bits).
constexpr bool isIndexedDepth(int bitsPerPixel)
{
    return bitsPerPixel == 1 || bitsPerPixel == 2 || bitsPerPixel == 4 || bitsPerPixel == 8;
}

/// A colour byte multiplied by its alpha (both 0 to 255, scaled to 255), rounded to nearest.
/// An alpha of 255 keeps the colour, an alpha of 0 gives 0.
constexpr std::uint8_t premultiplyColour(std::uint8_t colour, std::uint8_t alpha)
{
    return static_cast<std::uint8_t>((colour * alpha + 127u) / 255u);
}

/// A premultiplied colour byte divided by its alpha (scaled to 255), rounded to nearest and at
/// most 255; 0 for an alpha of 0, whose colour is lost.
constexpr std::uint8_t unpremultiplyColour(std::uint8_t colour, std::uint8_t alpha)
{
    return alpha == 0 ? std::uint8_t{0}
                      : static_cast<std::uint8_t>(std::min(255u, (colour * 255u + alpha / 2u) / alpha));
}

/// A 16-bit sample as the nearest 8-bit level: v x 255 / 65535 rounded to nearest (it never
/// falls halfway), so that 65535 stays white and each level's 257-fold sample comes back to it.
constexpr std::uint8_t roundTo8Bits(std::uint16_t value)
{
    return static_cast<std::uint8_t>((value * 255u + 32767u) / 65535u);
}

/// A premultiplied 16-bit colour sample divided by its 16-bit alpha, rounded to nearest and at
/// most 65535; 0 for an alpha of 0.
constexpr std::uint16_t unpremultiplySample16(std::uint16_t colour, std::uint16_t alpha)
{
    return alpha == 0 ? std::uint16_t{0}
                      : static_cast<std::uint16_t>(std::min<std::uint32_t>(
                            65535u, (std::uint32_t{colour} * 65535u + alpha / 2u) / alpha));
}

/// Copies `count` pixels of red, green and blue samples, `step` bytes apart (3, or 4 to drop a
/// fourth sample), as blue, green, red.
inline void copyRgbAsBgr(const std::uint8_t* from, std::size_t step, std::uint8_t* to, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i, from += step, to += 3) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
    }
}

/// Copies `count` red-green-blue-alpha pixels as blue, green, red, alpha.
inline void copyRgbaAsBgra(const std::uint8_t* from, std::uint8_t* to, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i, from += 4, to += 4) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
        to[3] = from[3];
    }
}

/// Premultiplies `width` blue-green-red-alpha pixels in place.
inline void premultiplyRow(std::uint8_t* pixels, std::int32_t width)
{
    for (std::int32_t x = 0; x < width; ++x, pixels += 4) {
        const std::uint8_t alpha = pixels[3];
        if (alpha == 255) {
            continue; // the common opaque pixel keeps its colours
        }
        for (std::size_t c = 0; c < 3; ++c) {
            pixels[c] = premultiplyColour(pixels[c], alpha);
        }
    }
}

/// Undoes premultiplication of `width` blue-green-red-alpha pixels in place.
inline void unpremultiplyRow(std::uint8_t* pixels, std::int32_t width)
{
    for (std::int32_t x = 0; x < width; ++x, pixels += 4) {
        const std::uint8_t alpha = pixels[3];
        for (std::size_t c = 0; c < 3; ++c) {
            pixels[c] = unpremultiplyColour(pixels[c], alpha);
        }
    }
}

} // namespace veltrask::images
