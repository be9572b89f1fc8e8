// SPDX-License-Identifier: MIT
// Helpers of the image tests that need no files: the bitmap limit for one test, used row bytes, hex text.
#pragma once

#include "images/bitmap.h"

#include <cstddef>
#include <cstdint>
#include <string>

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

/// Appends a byte as two lower-case hex digits ("0a").
inline void appendHex(std::string& text, std::uint8_t byte)
{
    constexpr char kDigits[] = "0123456789abcdef";
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
}

} // namespace veltrask::images::testing
