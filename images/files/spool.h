// SPDX-License-Identifier: MIT
// Spool: bytes put aside while a file is being made, to be copied into it once their place is known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace veltrask::images {

/// Pieces of bytes kept for later, each read back by the place append() gave it. They stay in
/// memory up to `memoryBytes`; past that they move, with all that follow, into an unnamed
/// temporary file in `folder` (O_TMPFILE: it never has a name, so a kill leaves nothing behind)
/// when the folder takes one, and otherwise stay in memory. Not safe for use by several threads
/// at once.
class Spool {
public:
    explicit Spool(std::filesystem::path folder = {}, std::uint64_t memoryBytes = kDefaultMemoryBytes);
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;
    ~Spool();

    /// How much a spool keeps in memory unless told otherwise.
    static constexpr std::uint64_t kDefaultMemoryBytes = std::uint64_t{64} << 20;
    /// The largest piece append() takes.
    static constexpr std::size_t kLargestPiece = std::size_t{8} << 20;

    /// Keeps `bytes` (at most kLargestPiece) and returns where to read them. Throws EWriteError
    /// "Stream write error" when the temporary file cannot take them.
    std::uint64_t append(std::span<const std::uint8_t> bytes);
    /// The `size` bytes appended at `place`; valid until the next call. Throws EReadError when the
    /// temporary file cannot give them back.
    std::span<const std::uint8_t> read(std::uint64_t place, std::size_t size);
    /// Whether the pieces are in a temporary file now.
    bool inFile() const { return m_fd >= 0; }

private:
    void moveToFile();

    std::filesystem::path m_folder;
    std::uint64_t m_memoryBytes;
    /// In memory: chunks of kLargestPiece bytes, a piece never split, so that place P lies in
    /// chunk P / kLargestPiece. In the file the places stay the same.
    std::vector<std::unique_ptr<std::uint8_t[]>> m_chunks;
    std::vector<std::size_t> m_chunkBytes; ///< how much of each chunk holds pieces
    std::uint64_t m_end = 0;
    int m_fd = -1;
    bool m_noFile = false;
    std::vector<std::uint8_t> m_readBuffer;
};

} // namespace veltrask::images
