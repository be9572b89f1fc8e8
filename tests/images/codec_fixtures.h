// SPDX-License-Identifier: MIT
// Helpers of the codec tests: building small files field by field, reading corpus files, error texts.
#pragma once

#include "platform/errors.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltrask::images::testing {

/// Appends little-endian fields, so that a malformed file can be written down field by field.
class ByteWriter {
public:
    ByteWriter& u8(std::uint32_t value)
    {
        m_bytes.push_back(static_cast<std::uint8_t>(value));
        return *this;
    }
    ByteWriter& u16(std::uint32_t value) { return u8(value).u8(value >> 8); }
    ByteWriter& u32(std::uint32_t value) { return u16(value & 0xFFFF).u16(value >> 16); }
    ByteWriter& i32(std::int32_t value) { return u32(static_cast<std::uint32_t>(value)); }
    ByteWriter& i16(std::int16_t value) { return u16(static_cast<std::uint16_t>(value)); }
    ByteWriter& bytes(std::span<const std::uint8_t> bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    ByteWriter& zeros(std::size_t count)
    {
        m_bytes.resize(m_bytes.size() + count);
        return *this;
    }
    std::size_t size() const { return m_bytes.size(); }
    std::vector<std::uint8_t>& data() { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

/// The little-endian number of `size` bytes (1 to 4) at `offset`.
inline std::uint32_t readLittleEndian(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t size)
{
    std::uint32_t value = 0;
    for (std::size_t i = size; i-- > 0;) {
        value = value << 8 | bytes[offset + i];
    }
    return value;
}

inline std::vector<std::uint8_t> readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The folder of the public conformance corpus.
inline const std::filesystem::path kCorpus = VELTRASK_CORPUS_DIR;

/// A file of the public conformance corpus.
inline std::filesystem::path corpusFile(std::string_view relative)
{
    return kCorpus / relative;
}

/// "<class>: <text>" of the error `action` throws, or "(no error)".
template <typename Action>
std::string errorOf(Action&& action)
{
    try {
        action();
    } catch (const veltrask::Exception& error) {
        return std::string(error.className()) + ": " + error.what();
    }
    return "(no error)";
}

} // namespace veltrask::images::testing
