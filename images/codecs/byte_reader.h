// SPDX-License-Identifier: MIT
// ByteReader: bounds-checked reading of little-endian numbers from a file's bytes, shared by the BMP, icon and metafile readers; and PNG's big-endian numbers.
#pragma once

#include "platform/core/errors.h"
#include "platform/core/stock_texts.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

namespace veltrask::images {

/// The 32-bit number stored most significant byte first at `at` (a PNG's lengths and sizes).
inline std::uint32_t loadBigEndian32(const std::uint8_t* at)
{
    return static_cast<std::uint32_t>(at[0]) << 24 | static_cast<std::uint32_t>(at[1]) << 16 |
           static_cast<std::uint32_t>(at[2]) << 8 | static_cast<std::uint32_t>(at[3]);
}

/// Stores `value` most significant byte first at `at`, as loadBigEndian32 reads it.
inline void storeBigEndian32(std::uint8_t* at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}

/// Reads numbers at byte offsets of data it does not own. Every read checks that its bytes lie
/// inside the data and otherwise throws EInvalidGraphic with the reader's stock text, so a
/// malformed header can never make a decoder read past the end of a file.
class ByteReader {
public:
    /// `data` and `invalidText` must outlive the reader.
    ByteReader(std::span<const std::uint8_t> data, const platform::TResStringRec& invalidText)
        : m_data(data), m_invalidText(invalidText)
    {
    }

    std::size_t size() const { return m_data.size(); }

    /// Throws EInvalidGraphic with the reader's text.
    [[noreturn]] void fail() const { throw EInvalidGraphic(platform::LoadResString(m_invalidText)); }

    /// Fails unless `count` bytes from `offset` lie inside the data. Both are 64-bit so that
    /// sums of header fields cannot wrap before they are checked.
    void require(std::uint64_t offset, std::uint64_t count) const
    {
        if (offset > m_data.size() || count > m_data.size() - offset) {
            fail();
        }
    }

    std::uint8_t u8(std::size_t at) const
    {
        require(at, 1);
        return m_data[at];
    }
    std::uint16_t u16(std::size_t at) const
    {
        require(at, 2);
        return static_cast<std::uint16_t>(m_data[at] | m_data[at + 1] << 8);
    }
    std::int16_t i16(std::size_t at) const { return std::bit_cast<std::int16_t>(u16(at)); }
    std::uint32_t u32(std::size_t at) const
    {
        require(at, 4);
        return static_cast<std::uint32_t>(m_data[at]) | static_cast<std::uint32_t>(m_data[at + 1]) << 8 |
               static_cast<std::uint32_t>(m_data[at + 2]) << 16 | static_cast<std::uint32_t>(m_data[at + 3]) << 24;
    }
    std::int32_t i32(std::size_t at) const { return std::bit_cast<std::int32_t>(u32(at)); }
    /// A 32-bit number stored most significant byte first (the sizes in a PNG's header).
    std::uint32_t u32BigEndian(std::size_t at) const
    {
        require(at, 4);
        return loadBigEndian32(m_data.data() + at);
    }

    /// The address of the byte at `offset`; the caller has checked the range with require().
    const std::uint8_t* at(std::size_t offset) const { return m_data.data() + offset; }

private:
    std::span<const std::uint8_t> m_data;
    const platform::TResStringRec& m_invalidText;
};

} // namespace veltrask::images
