// SPDX-License-Identifier: MIT
// Helpers of the image tests that need no files: the bitmap limit for one test, used row bytes, hex text.
#pragma once

#include "images/bitmap.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace veltrask::images::testing {

/// Sets the bitmap limit for one test and restores it afterwards.
class ScopedImageLimit {
public:
    explicit ScopedImageLimit(std::uint64_t bytes) : m_saved(maxImageBytes()) { setMaxImageBytes(bytes); }
    ScopedImageLimit(const ScopedImageLimit&) = delete;
    ScopedImageLimit& operator=(const ScopedImageLimit&) = delete;
    ~ScopedImageLimit() { setMaxImageBytes(m_saved); }

private:
    std::uint64_t m_saved;
};

/// The bytes of one row of `width` pixels up to its last pixel, without the padding.
inline std::size_t usedRowBytes(std::int32_t width, int bitsPerPixel)
{
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerPixel) + 7) / 8;
}

inline std::size_t usedRowBytes(const TBitmap& bitmap)
{
    return usedRowBytes(bitmap.Width(), bitmap.BitsPerPixel());
}

/// A bitmap of the given storage whose every stored byte up to the last pixel of a row depends on
/// its place (column and row), so that any byte moved, dropped or changed shows; the row padding
/// stays zero. At 8 bits or fewer it gets a table of `paletteEntries` distinct colours (by
/// default a full one).
inline TBitmap patternedBitmap(std::int32_t width, std::int32_t height, int bitsPerPixel, BitFields masks = {},
                               std::size_t paletteEntries = SIZE_MAX)
{
    TBitmap bitmap = TBitmap::CreateDib(width, height, bitsPerPixel, masks);
    const std::size_t used = usedRowBytes(width, bitsPerPixel);
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (std::size_t i = 0; i < used; ++i) {
            row[i] = static_cast<std::uint8_t>(i * 37 + static_cast<std::size_t>(y) * 11 + 5);
        }
    }
    if (bitsPerPixel <= 8) {
        const std::size_t entries = paletteEntries == SIZE_MAX ? std::size_t{1} << bitsPerPixel : paletteEntries;
        std::vector<PaletteEntry> palette(entries);
        for (std::size_t i = 0; i < entries; ++i) {
            palette[i] = {static_cast<std::uint8_t>(i * 3), static_cast<std::uint8_t>(i * 5 + 1),
                          static_cast<std::uint8_t>(255 - i), 0};
        }
        bitmap.SetPalette(palette);
    }
    return bitmap;
}

/// Appends a byte as two lower-case hex digits ("0a").
inline void appendHex(std::string& text, std::uint8_t byte)
{
    constexpr char kDigits[] = "0123456789abcdef";
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
}

} // namespace veltrask::images::testing
