// SPDX-License-Identifier: MIT
// ICC colour profiles read with every offset checked against the profile's length.
#include "images/codecs/icc_profile.h"

#include "images/codecs/byte_reader.h"

#include <cstring>

namespace veltrask::images {
namespace {

// The fixed profile header; the tag count follows it at byte 128.
constexpr std::size_t kHeaderBytes = 128;
/// Characters of a description kept: enough for any name a profile gives itself.
constexpr std::size_t kMaxDescription = 256;

std::uint16_t loadBigEndian16(const std::uint8_t* at)
{
    // The bytes are promoted to int before the shift, so at[0] << 8 keeps its high byte.
    return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}

bool inside(std::span<const std::uint8_t> profile, std::uint64_t at, std::uint64_t count)
{
    // `at` is checked first so that size - at cannot wrap. `count` is compared with the remainder
    // because at + count could overflow. For example, size 100, at 90, count 20 fails because 20 >
    // 10.
    return at <= profile.size() && count <= profile.size() - at;
}

void appendUtf8(std::string& text, char32_t code)
{
    // Control characters, DEL and lone surrogate halves become '?'. Callers pass at most 0xFFFF,
    // which three bytes cover; for example, 0xE9 becomes C3 A9.
    if (code < 0x20 || code == 0x7F || (code >= 0xD800 && code <= 0xDFFF)) {
        text += '?';
    } else if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | code >> 6);
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        text += static_cast<char>(0xE0 | code >> 12);
        text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

bool isSoundIccProfile(std::span<const std::uint8_t> profile)
{
    // The size check runs before the reads, so the header size field at 0, the signature at 36 and
    // the count at 128 all lie inside.
    if (profile.size() < kHeaderBytes + 4 || loadBigEndian32(profile.data()) != profile.size() ||
        std::memcmp(profile.data() + 36, "acsp", 4) != 0) {
        return false;
    }
    const std::uint32_t tags = loadBigEndian32(profile.data() + kHeaderBytes);
    // The count is capped by the 12-byte entries (signature, offset, size) that fit after it. For
    // example, a 200-byte profile allows (200 - 132) / 12 = 5.
    if (tags > (profile.size() - kHeaderBytes - 4) / 12) {
        return false;
    }
    for (std::uint32_t i = 0; i < tags; ++i) {
        const std::uint8_t* entry = profile.data() + kHeaderBytes + 4 + std::size_t{12} * i;
        // Every tag's data is checked here so that later code can take it as a subspan without
        // checking again.
        if (!inside(profile, loadBigEndian32(entry + 4), loadBigEndian32(entry + 8))) {
            return false;
        }
    }
    return true;
}

std::string iccDescription(std::span<const std::uint8_t> profile)
{
    // Once the profile passes, every entry read and tag subspan below stays in bounds.
    if (!isSoundIccProfile(profile)) {
        return {};
    }
    const std::uint32_t tags = loadBigEndian32(profile.data() + kHeaderBytes);
    // Only the first 'desc' entry decides the result. The loop returns after it whatever its type,
    // and an unknown type gives empty text.
    for (std::uint32_t i = 0; i < tags; ++i) {
        const std::uint8_t* entry = profile.data() + kHeaderBytes + 4 + std::size_t{12} * i;
        if (std::memcmp(entry, "desc", 4) != 0) {
            continue;
        }
        const std::uint32_t at = loadBigEndian32(entry + 4);
        const std::uint32_t size = loadBigEndian32(entry + 8);
        const std::span<const std::uint8_t> tag = profile.subspan(at, size);
        std::string text;
        if (tag.size() >= 12 && std::memcmp(tag.data(), "desc", 4) == 0) {
            // textDescriptionType: a counted ASCII text, its NUL included.
            const std::uint32_t count = loadBigEndian32(tag.data() + 8);
            // The text starts at byte 12 and its length is stored at 8. A count running past the
            // tag gives no description.
            if (!inside(tag, 12, count)) {
                return {};
            }
            // The loop stops at the count, a NUL or 256 bytes of text. Non-ASCII bytes become '?'.
            for (std::uint32_t c = 0; c < count && text.size() < kMaxDescription && tag[12 + c] != 0; ++c) {
                appendUtf8(text, tag[12 + c] < 0x80 ? tag[12 + c] : U'?');
            }
        } else if (tag.size() >= 16 && std::memcmp(tag.data(), "mluc", 4) == 0) {
            // multiLocalizedUnicodeType: records of UTF-16BE texts; the first one is taken.
            const std::uint32_t records = loadBigEndian32(tag.data() + 8);
            const std::uint32_t recordBytes = loadBigEndian32(tag.data() + 12);
            // The first record's length (at 20) and offset (at 24, from the tag's start) lie
            // inside only when its record size is at least 12.
            if (records == 0 || recordBytes < 12 || !inside(tag, 16, recordBytes)) {
                return {};
            }
            const std::uint32_t length = loadBigEndian32(tag.data() + 20);
            const std::uint32_t offset = loadBigEndian32(tag.data() + 24);
            if (!inside(tag, offset, length)) {
                return {};
            }
            // Only whole 16-bit units are read; an odd last byte is ignored.
            for (std::uint32_t c = 0; c + 1 < length && text.size() < kMaxDescription; c += 2) {
                char32_t code = loadBigEndian16(tag.data() + offset + c);
                // A high surrogate needs a whole second unit after it. For example, D83D DE00
                // gives 0x1F600, written as F0 9F 98 80.
                if (code >= 0xD800 && code <= 0xDBFF && c + 3 < length) {
                    const char32_t low = loadBigEndian16(tag.data() + offset + c + 2);
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                        c += 2;
                        text += static_cast<char>(0xF0 | code >> 18);
                        text += static_cast<char>(0x80 | (code >> 12 & 0x3F));
                        text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
                        text += static_cast<char>(0x80 | (code & 0x3F));
                        continue;
                    }
                }
                if (code == 0) {
                    break;
                }
                appendUtf8(text, code);
            }
        }
        // The text is returned even when empty, such as for a tag that is too short.
        return text;
    }
    // The profile has no 'desc' tag.
    return {};
}

} // namespace veltrask::images
