// SPDX-License-Identifier: MIT
// Helpers of the codec tests: building small files field by field, reading corpus files, error texts.
#pragma once

#include "images/bitmap.h"
#include "platform/core/errors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <span>
#include <stdexcept>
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

/// The bytes of a file; a file that cannot be read is an error, so that missing test data fails.
inline std::vector<std::uint8_t> readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The conformance files of the repository: a subset of the public suites, in their layout.
inline const std::filesystem::path kCorpus = VELTRASK_TEST_DATA_DIR;

/// A larger corpus of the same layout for longer runs, or empty.
inline const std::filesystem::path kExtraCorpus = VELTRASK_EXTRA_CORPUS;

/// A file of the repository's conformance files.
inline std::filesystem::path corpusFile(std::string_view relative)
{
    return kCorpus / relative;
}

/// The regular files under `folder` (relative to the corpus), sorted, for a test that sweeps a
/// whole suite: the repository's files, and those only the larger corpus holds when one is
/// given. A folder missing from the repository is an error, never an empty sweep.
inline std::vector<std::filesystem::path> corpusFiles(std::string_view folder, bool recursive = false)
{
    std::map<std::filesystem::path, std::filesystem::path> files; // relative name -> full path
    auto collect = [&](const std::filesystem::path& root) {
        const std::filesystem::path base = root / folder;
        auto add = [&](const std::filesystem::directory_entry& entry) {
            if (entry.is_regular_file()) {
                files.try_emplace(entry.path().lexically_relative(base), entry.path());
            }
        };
        if (recursive) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(base)) {
                add(entry);
            }
        } else {
            for (const auto& entry : std::filesystem::directory_iterator(base)) {
                add(entry);
            }
        }
    };
    collect(kCorpus);
    if (!kExtraCorpus.empty()) {
        collect(kExtraCorpus);
    }
    std::vector<std::filesystem::path> paths;
    for (auto& [name, path] : files) {
        paths.push_back(std::move(path));
    }
    return paths;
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

/// The sweep of a folder of malformed files: each of `files` is decoded with `decode`, and
/// either loads into a picture (which `checkLoaded`, when given, looks at further) or is refused
/// with an error whose "<class>: <text>" begins with `wantRefusal`, or with EOutOfResources for
/// a file that claims more than the limit allows. Anything else (another error, an empty
/// picture) fails the test naming the file. With `mustRefuse`, the reader's policy is pinned
/// down: the files it names are refused with `wantRefusal`, and every other file loads. Returns
/// how many files were decoded, for the caller's check that the sweep found its files.
inline int expectEachLoadsOrIsRefused(const std::vector<std::filesystem::path>& files,
                                      const std::function<TBitmap(std::span<const std::uint8_t>)>& decode,
                                      std::string_view wantRefusal,
                                      const std::function<void(const TBitmap&)>& checkLoaded = {},
                                      const std::function<bool(const std::filesystem::path&)>& mustRefuse = {})
{
    int decoded = 0;
    for (const std::filesystem::path& path : files) {
        SCOPED_TRACE(path.string());
        ++decoded;
        const std::vector<std::uint8_t> data = readFile(path);
        TBitmap bitmap;
        const std::string error = errorOf([&] { bitmap = decode(data); });
        if (mustRefuse && mustRefuse(path)) {
            EXPECT_TRUE(error.starts_with(wantRefusal)) << "have " << error << ", want " << wantRefusal << "...";
        } else if (error == "(no error)") {
            EXPECT_FALSE(bitmap.Empty()) << "have an empty picture";
            if (checkLoaded) {
                checkLoaded(bitmap);
            }
        } else if (mustRefuse || !error.starts_with("EOutOfResources: ")) {
            EXPECT_TRUE(!mustRefuse && error.starts_with(wantRefusal))
                << "have " << error << ", want " << (mustRefuse ? "a picture" : std::string(wantRefusal) + "...");
        }
    }
    return decoded;
}

} // namespace veltrask::images::testing
