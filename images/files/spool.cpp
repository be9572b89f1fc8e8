// SPDX-License-Identifier: MIT
// Spool: bytes put aside while a file is being made, to be copied into it once their place is known.
#include "images/files/spool.h"

#include "images/files/file_errors.h"
#include "platform/core/errors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <utility>

namespace veltrask::images {
namespace {

/// Writes all of `bytes` at `offset`; false when the file cannot take them.
bool writeAllAt(int fd, const std::uint8_t* bytes, std::size_t size, std::uint64_t offset)
{
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
        offset += static_cast<std::uint64_t>(written);
    }
    return true;
}

} // namespace

Spool::Spool(std::filesystem::path folder, std::uint64_t memoryBytes)
    : m_folder(std::move(folder)), m_memoryBytes(memoryBytes), m_noFile(m_folder.empty())
{
}

Spool::~Spool()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

std::uint64_t Spool::append(std::span<const std::uint8_t> bytes)
{
    assert(bytes.size() <= kLargestPiece);
    if (m_fd >= 0) {
        const std::uint64_t place = m_end;
        if (!writeAllAt(m_fd, bytes.data(), bytes.size(), place)) {
            file_detail::throwWriteError();
        }
        m_end += bytes.size();
        return place;
    }
    // A piece that would cross the end of a chunk starts the next one.
    if (m_end % kLargestPiece + bytes.size() > kLargestPiece) {
        m_end = (m_end / kLargestPiece + 1) * kLargestPiece;
    }
    const std::uint64_t place = m_end;
    const std::size_t chunk = static_cast<std::size_t>(place / kLargestPiece);
    while (m_chunks.size() <= chunk) {
        // Not set to zero: the pages are taken only as the pieces fill them.
        m_chunks.emplace_back(new std::uint8_t[kLargestPiece]);
        m_chunkBytes.push_back(0);
    }
    if (!bytes.empty()) {
        std::memcpy(m_chunks[chunk].get() + place % kLargestPiece, bytes.data(), bytes.size());
    }
    m_end += bytes.size();
    m_chunkBytes[chunk] = static_cast<std::size_t>(m_end - chunk * std::uint64_t{kLargestPiece});
    if (!m_noFile && m_chunks.size() * kLargestPiece > m_memoryBytes) {
        moveToFile();
    }
    return place;
}

void Spool::moveToFile()
{
    const int fd = ::open(m_folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A folder that takes no unnamed file: the pieces stay in memory.
        m_noFile = true;
        return;
    }
    for (std::size_t chunk = 0; chunk < m_chunks.size(); ++chunk) {
        if (!writeAllAt(fd, m_chunks[chunk].get(), m_chunkBytes[chunk], chunk * std::uint64_t{kLargestPiece})) {
            ::close(fd);
            file_detail::throwWriteError();
        }
    }
    m_fd = fd;
    m_chunks.clear();
    m_chunks.shrink_to_fit();
    m_chunkBytes.clear();
}

std::span<const std::uint8_t> Spool::read(std::uint64_t place, std::size_t size)
{
    assert(place + size <= m_end);
    if (m_fd < 0) {
        if (size == 0) {
            return {};
        }
        return {m_chunks[static_cast<std::size_t>(place / kLargestPiece)].get() + place % kLargestPiece, size};
    }
    m_readBuffer.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(m_fd, m_readBuffer.data() + done, size - done, static_cast<off_t>(place + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            throw EReadError("Cannot read back the temporary file of a save: " +
                             file_detail::systemMessage(got < 0 ? errno : EIO));
        }
        done += static_cast<std::size_t>(got);
    }
    return m_readBuffer;
}

} // namespace veltrask::images
