// SPDX-License-Identifier: MIT
// Tests of the bounds-checked little-endian reader the BMP, icon and metafile readers share.
#include "images/codecs/byte_reader.h"

#include "platform/core/errors.h"
#include "platform/core/stock_texts.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace veltrask::images {
namespace {

// Six bytes with the high bit set in 0x84 and 0xFF but not in 0x7F, so signed and unsigned reads
// of the same offset give different answers.
constexpr std::array<std::uint8_t, 6> kData{0x01, 0x02, 0x03, 0x84, 0xFF, 0x7F};

TEST(ByteReader, ReadsLittleEndianNumbers)
{
    const ByteReader reader(kData, platform::SInvalidBitmap);
    EXPECT_EQ(reader.u8(3), 0x84u);
    EXPECT_EQ(reader.u16(0), 0x0201u);
    EXPECT_EQ(reader.i16(4), 0x7FFF);
    // Bytes 3 and 4 are 84 FF, giving 0xFF84, which is negative as a 16-bit signed value.
    EXPECT_EQ(reader.i16(3), static_cast<std::int16_t>(0xFF84));
    EXPECT_EQ(reader.u32(0), 0x84030201u);
    // Bytes 2 to 5 are 03 84 FF 7F, read low byte first as 0x7FFF8403, positive because the top
    // byte is 0x7F.
    EXPECT_EQ(reader.i32(2), static_cast<std::int32_t>(0x7FFF8403));
    EXPECT_EQ(reader.u32BigEndian(0), 0x01020384u);
}

TEST(ByteReader, ReadsPastTheEndThrowTheReadersText)
{
    // Each case builds its reader with a different text, which shows that the thrown message comes
    // from the construction argument and not from the kind of read.
    struct Case {
        std::string_view name;
        const platform::TResStringRec& text;
        std::function<void(const ByteReader&)> read;
    };
    // The limits: u8(6) is one past the last index 5, u16(5) needs bytes 5 and 6, and u32(3) needs
    // bytes 3 to 6. An offset of 2 plus max minus 1 would wrap to 0 if the sum were unchecked.
    const Case kCases[] = {
        {"a byte at the end", platform::SInvalidBitmap, [](const ByteReader& r) { r.u8(6); }},
        {"a word over the end", platform::SInvalidIcon, [](const ByteReader& r) { r.u16(5); }},
        {"a double word over the end", platform::SInvalidMetafile, [](const ByteReader& r) { r.u32(3); }},
        {"a big-endian double word over the end", platform::SInvalidIcon, [](const ByteReader& r) { r.u32BigEndian(3); }},
        {"a range whose end would wrap", platform::SInvalidBitmap,
         [](const ByteReader& r) { r.require(2, std::numeric_limits<std::uint64_t>::max() - 1); }},
        {"an offset far past the data", platform::SInvalidBitmap,
         [](const ByteReader& r) { r.require(std::numeric_limits<std::uint64_t>::max(), 0); }},
    };
    for (const Case& c : kCases) {
        const ByteReader reader(kData, c.text);
        // Starts as "(no error)" so that a read which does not throw fails the comparison below.
        std::string have = "(no error)";
        try {
            c.read(reader);
        } catch (const EInvalidGraphic& error) {
            have = error.what();
        }
        EXPECT_EQ(have, platform::LoadResString(c.text)) << c.name;
    }
    const ByteReader reader(kData, platform::SInvalidBitmap);
    // Offset 6 with length 0 ends exactly at the size, so a range may touch the end.
    EXPECT_NO_THROW(reader.require(6, 0)) << "an empty range at the end";
    EXPECT_NO_THROW(reader.require(0, 6)) << "the whole data";
}

} // namespace
} // namespace veltrask::images
