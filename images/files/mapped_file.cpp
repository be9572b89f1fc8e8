// SPDX-License-Identifier: MIT
// Reading a file through a read-only mapping, and the stamp that tells one state of a file from another.
#include "images/files/mapped_file.h"

#include "images/files/file_errors.h"
#include "platform/core/errors.h"
#include "platform/core/stock_texts.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace veltrask::images {

namespace {

FileStamp stampOf(const struct stat& info)
{
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::int64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

} // namespace

std::optional<FileStamp> currentFileStamp(const std::filesystem::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return stampOf(info);
}

MappedFile::MappedFile(const std::filesystem::path& path)
{
    const auto failWith = [&](const std::string& reason) {
        throw EFOpenError(platform::formatStockText(platform::LoadResString(platform::SFOpenErrorEx),
                                                    {expandedFileName(path), reason}));
    };
    const auto fail = [&](int error) { failWith(file_detail::systemMessage(error)); };
    // Without blocking: a FIFO or a device named as a picture or beside one would otherwise
    // hold the open for ever; only a regular file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        fail(errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        fail(error);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        if (S_ISDIR(info.st_mode)) {
            fail(EISDIR);
        }
        failWith("Not a regular file");
    }
    m_stamp = stampOf(info);
    m_size = static_cast<std::size_t>(info.st_size);
    if (m_size != 0) {
        void* address = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (address == MAP_FAILED) {
            const int error = errno;
            ::close(fd);
            fail(error);
        }
        m_data = static_cast<const std::uint8_t*>(address);
        m_mapped = true;
    }
    ::close(fd);
}

void MappedFile::releaseBefore(std::size_t offset) const
{
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t bytes = std::min(offset, m_size) / page * page;
    if (m_mapped && bytes != 0) {
        // The mapping is private and never written, so the pages dropped here hold nothing
        // but the file's own bytes, which the next access reads again.
        ::madvise(const_cast<std::uint8_t*>(m_data), bytes, MADV_DONTNEED);
    }
}

MappedFile::~MappedFile()
{
    if (m_mapped) {
        ::munmap(const_cast<std::uint8_t*>(m_data), m_size);
    }
}

} // namespace veltrask::images
