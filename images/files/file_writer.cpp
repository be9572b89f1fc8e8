// SPDX-License-Identifier: MIT
// Writing a file so that a save never loses data: all or nothing, keeping what the user set on the file.
#include "images/files/file_writer.h"

#include "images/files/file_attributes.h"
#include "images/files/file_errors.h"
#include "images/files/temporary_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>

namespace veltrask::images {

using file_detail::throwCreateError;
using file_detail::throwWriteError;

// How a save replaces a file, and what a kill (SIGKILL, a power cut) can leave behind:
// - A new file: the unnamed temporary file (O_TMPFILE) receives every byte, is flushed, and is
//   linked under the target's name in one step. Killed at any moment, the name either does not
//   exist or names the complete file, and nothing else is left.
// - Replaced by rename: the complete, flushed temporary file is linked under a fresh hidden name
//   ".NAME.XXXXXX" and renamed over the target. rename() swaps the name in one step, so the
//   target is always either the old file or the new one. The one window that remains lies
//   between those two calls: a kill exactly there leaves the complete new file under its hidden
//   name beside the untouched target. Linux has no call that links an unnamed file over an
//   existing name, so this window cannot be closed.
// - Where the file system cannot create unnamed files, a named temporary file ".NAME.XXXXXX" is
//   created at the start instead; a kill before the rename leaves it behind (the target is
//   still intact), and the next save to the same target that needs a named file removes it.
// - In place (see commitInPlace): the old bytes are overwritten, so a kill or an I/O error during
//   the write leaves a file that is partly new and partly old. Only the rename can avoid that,
//   and in-place writing is used only where a rename would lose something of the user's.
// Two saves to the same name at once each write their own temporary file and the last rename
// wins, so the target is always one whole file; in-place writers hold an exclusive lock on the
// file while they write.
namespace {

constexpr std::size_t kWriteBufferBytes = std::size_t{1} << 20;

struct FinalTarget {
    std::filesystem::path path;
    bool exists = false;
    struct stat info {};
};

// Follows symbolic links in the last part of the name until a name that is not a link, or that
// does not exist (a dangling link creates the file it names). Links in the folders on the way are
// the kernel's to follow.
FinalTarget followLinks(const std::filesystem::path& given)
{
    constexpr int kMaxLinks = 40; // as the kernel allows before ELOOP
    FinalTarget final{given};
    for (int links = 0;; ++links) {
        if (::lstat(final.path.c_str(), &final.info) != 0) {
            if (errno != ENOENT) {
                throwCreateError(given, errno);
            }
            return final;
        }
        if (!S_ISLNK(final.info.st_mode)) {
            final.exists = true;
            return final;
        }
        if (links == kMaxLinks) {
            throwCreateError(given, ELOOP);
        }
        std::string text(static_cast<std::size_t>(std::max<off_t>(final.info.st_size, 0)) + 256, '\0');
        const ssize_t length = ::readlink(final.path.c_str(), text.data(), text.size());
        if (length < 0) {
            throwCreateError(given, errno);
        }
        if (static_cast<std::size_t>(length) >= text.size()) {
            throwCreateError(given, ENAMETOOLONG);
        }
        text.resize(static_cast<std::size_t>(length));
        const std::filesystem::path next(text);
        final.path = next.is_absolute() ? next : final.path.parent_path() / next;
    }
}

} // namespace

std::filesystem::path savedFilePath(const std::filesystem::path& path)
{
    return followLinks(path).path;
}

namespace {

// Gives the unnamed file open as `fd` the name `path`. Returns 0, or the error number: EEXIST
// when the name exists.
int linkUnnamed(int fd, const std::string& path)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return 0;
    }
    if (errno != ENOENT) {
        return errno;
    }
    // Without /proc the descriptor itself names the file, which needs more privileges.
    return ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// Whether the file system has room for the file open as `fd` (now as `info` says) to become
// `newSize` bytes: the bytes beyond the blocks it already holds must be free. A file system that
// tells nothing of its space gets the benefit of the doubt.
bool roomToGrow(int fd, const struct stat& info, off_t newSize)
{
    struct statvfs space {};
    if (::fstatvfs(fd, &space) != 0 || space.f_blocks == 0) {
        return true;
    }
    const std::uint64_t held = static_cast<std::uint64_t>(info.st_blocks) * 512;
    const auto wanted = static_cast<std::uint64_t>(newSize);
    const std::uint64_t free = static_cast<std::uint64_t>(space.f_bavail) * (space.f_frsize != 0 ? space.f_frsize : space.f_bsize);
    return wanted <= held || wanted - held <= free;
}

void writeAll(int fd, std::span<const std::uint8_t> bytes, off_t offset)
{
    while (!bytes.empty()) {
        const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            throwWriteError();
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
        offset += written;
    }
}

} // namespace

AtomicFileWriter::AtomicFileWriter(const std::filesystem::path& target) : m_target(target)
{
    const FinalTarget final = followLinks(target);
    m_final = final.path;
    m_replacing = final.exists;
    if (final.exists) {
        if (S_ISDIR(final.info.st_mode)) {
            throwCreateError(target, EISDIR);
        }
        if (!S_ISREG(final.info.st_mode)) {
            throwCreateError(target, EINVAL);
        }
        // A file without any write bit was made read-only on purpose. Root may write it anyway,
        // and a rename would replace it without asking anybody, so the bits are looked at first.
        if ((final.info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
            throwCreateError(target, EACCES);
        }
        // AT_EACCESS asks with the identity that the writing itself will use.
        if (::faccessat(AT_FDCWD, m_final.c_str(), W_OK, AT_EACCESS) != 0) {
            throwCreateError(target, errno);
        }
        m_mode = final.info.st_mode & 07777;
    }

    file_detail::DiskFindings found{.targetExists = final.exists,
                                    .targetLinks = final.exists ? static_cast<std::uint64_t>(final.info.st_nlink) : 1};
    const int temporaryError = openTemporaryFile(found.temporary);
    if (found.temporary != file_detail::TemporaryFile::None && final.exists && final.info.st_nlink == 1) {
        found.attributesCarried = file_detail::takeOverAttributes(m_final.c_str(), final.info, m_fd);
    }
    m_strategy = file_detail::chooseWriteStrategy(found);
    switch (m_strategy) {
    case file_detail::WriteStrategy::Refuse:
        throwCreateError(target, temporaryError);
    case file_detail::WriteStrategy::InPlace:
        openInPlace();
        break;
    case file_detail::WriteStrategy::RenameUnnamed:
    case file_detail::WriteStrategy::RenameNamed:
        m_buffer.reserve(kWriteBufferBytes);
        break;
    }
}

// Opens the temporary file in the folder of the final target as m_fd: an unnamed one, or where
// the file system has none, a named one (m_named). Tells which in `made`, and returns the error
// number of the failure when there is none.
int AtomicFileWriter::openTemporaryFile(file_detail::TemporaryFile& made)
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t saveStart = static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    const std::filesystem::path folder = file_detail::folderOf(m_final);
    const mode_t newFileMode = 0666; // less the umask and as the folder's default ACL says
    m_fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, newFileMode);
    if (m_fd >= 0) {
        made = file_detail::TemporaryFile::Unnamed;
        return 0;
    }
    made = file_detail::TemporaryFile::None;
    int error = errno;
    if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL) {
        return error;
    }
    // The file system cannot hold unnamed files: a named one takes its place. Saves killed
    // before their rename left such files behind; those of this target go first, or they
    // would pile up until the disk is full.
    file_detail::removeStaleTemporaryFiles(m_final, saveStart);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = file_detail::hiddenTemporaryName(m_final);
        m_fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, newFileMode);
        if (m_fd >= 0) {
            m_named = name;
            made = file_detail::TemporaryFile::Named;
            // The lock tells a later save's sweep that this file is in use.
            ::flock(m_fd, LOCK_EX | LOCK_NB);
            return 0;
        }
        error = errno;
        if (error != EEXIST) {
            break;
        }
    }
    return error;
}

// Gives up the temporary file, if one was made, and opens the final target for writing over it.
void AtomicFileWriter::openInPlace()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_named.empty()) {
        ::unlink(m_named.c_str());
        m_named.clear();
    }
    const int fd = ::open(m_final.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    const int error = fd < 0 || ::fstat(fd, &info) != 0 ? errno : S_ISREG(info.st_mode) ? 0 : EINVAL;
    if (error != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        throwCreateError(m_target, error);
    }
    m_fd = fd;
}

AtomicFileWriter::~AtomicFileWriter()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    if (!m_named.empty()) {
        ::unlink(m_named.c_str());
    }
}

void AtomicFileWriter::flushBuffer()
{
    if (!m_buffer.empty()) {
        const std::span<const std::uint8_t> part(m_buffer);
        writeToFile({&part, 1});
        m_buffer.clear();
    }
}

// The bytes go to the kernel in as few calls as it takes, straight from the caller's memory.
// Every few megabytes the kernel is asked to start writing them to disk, so that the disk works
// while the rest of the file is still being made and the flush in commit() finds little left.
void AtomicFileWriter::writeToFile(std::span<const std::span<const std::uint8_t>> parts)
{
    constexpr std::size_t kMaxParts = 1024; // IOV_MAX on Linux
    constexpr std::uint64_t kFlushStep = std::uint64_t{8} << 20;
    std::vector<iovec> vector;
    vector.reserve(std::min(parts.size(), kMaxParts));
    while (!parts.empty()) {
        vector.clear();
        std::size_t taken = 0;
        for (; taken < parts.size() && vector.size() < kMaxParts; ++taken) {
            if (!parts[taken].empty()) {
                vector.push_back({const_cast<std::uint8_t*>(parts[taken].data()), parts[taken].size()});
            }
        }
        parts = parts.subspan(taken);
        std::span<iovec> rest(vector);
        while (!rest.empty()) {
            const ssize_t written = ::writev(m_fd, rest.data(), static_cast<int>(rest.size()));
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                throwWriteError();
            }
            m_written += static_cast<std::uint64_t>(written);
            auto left = static_cast<std::size_t>(written);
            while (!rest.empty() && left >= rest.front().iov_len) {
                left -= rest.front().iov_len;
                rest = rest.subspan(1);
            }
            if (left != 0) {
                rest.front().iov_base = static_cast<std::uint8_t*>(rest.front().iov_base) + left;
                rest.front().iov_len -= left;
            }
        }
    }
    if (m_written - m_flushStarted >= kFlushStep) {
        // Only a hint: a file system that cannot take it still writes everything at the fsync,
        // which reports any error.
        ::sync_file_range(m_fd, static_cast<off_t>(m_flushStarted), static_cast<off_t>(m_written - m_flushStarted),
                          SYNC_FILE_RANGE_WRITE);
        m_flushStarted = m_written;
    }
}

void AtomicFileWriter::write(std::span<const std::uint8_t> bytes)
{
    writeParts({&bytes, 1});
}

void AtomicFileWriter::writeParts(std::span<const std::span<const std::uint8_t>> parts)
{
    if (m_fd < 0) {
        throwWriteError();
    }
    std::size_t total = 0;
    for (const std::span<const std::uint8_t> part : parts) {
        total += part.size();
    }
    if (m_strategy == file_detail::WriteStrategy::InPlace || m_buffer.size() + total < kWriteBufferBytes) {
        // In place, nothing may touch the old bytes before the whole new file is known; small
        // writes are collected into one call.
        for (const std::span<const std::uint8_t> part : parts) {
            m_buffer.insert(m_buffer.end(), part.begin(), part.end());
        }
        return;
    }
    flushBuffer();
    writeToFile(parts);
}

std::uint64_t AtomicFileWriter::size() const
{
    // In place, the whole file is still in the buffer; otherwise the buffer holds what follows
    // the bytes handed to the kernel.
    return m_strategy == file_detail::WriteStrategy::InPlace ? m_buffer.size() : m_written + m_buffer.size();
}

void AtomicFileWriter::overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    if (m_fd < 0 || offset > size() || bytes.size() > size() - offset) {
        throwWriteError();
    }
    const std::uint64_t inFile = m_strategy == file_detail::WriteStrategy::InPlace ? 0 : m_written;
    if (offset < inFile) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), inFile - offset));
        writeAll(m_fd, bytes.first(count), static_cast<off_t>(offset));
        bytes = bytes.subspan(count);
        offset += count;
    }
    std::copy(bytes.begin(), bytes.end(), m_buffer.begin() + static_cast<std::ptrdiff_t>(offset - inFile));
}

void AtomicFileWriter::flush()
{
    if (m_fd < 0) {
        throwWriteError();
    }
    if (m_strategy != file_detail::WriteStrategy::InPlace) {
        finishTemporaryFile();
    }
}

void AtomicFileWriter::commit()
{
    if (m_fd < 0) {
        throwWriteError();
    }
    switch (m_strategy) {
    case file_detail::WriteStrategy::RenameUnnamed: commitUnnamed(); break;
    case file_detail::WriteStrategy::RenameNamed: commitNamed(); break;
    case file_detail::WriteStrategy::InPlace: commitInPlace(); break;
    case file_detail::WriteStrategy::Refuse: throwWriteError(); // never constructed
    }
}

// The temporary file gets its last bytes and its mode, and is flushed to disk before any name
// leads to it.
void AtomicFileWriter::finishTemporaryFile()
{
    flushBuffer();
    // Writing clears the set-user-ID and set-group-ID bits of a file, so the mode is put back.
    if (m_replacing && ::fchmod(m_fd, m_mode) != 0) {
        throwWriteError();
    }
    if (::fsync(m_fd) != 0) {
        throwWriteError();
    }
}

void AtomicFileWriter::closeAndSyncFolder()
{
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {
        throwWriteError();
    }
    // The new name is on disk only when the folder is.
    const int folder = ::open(file_detail::folderOf(m_final).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        const int synced = ::fsync(folder);
        const int error = errno;
        ::close(folder);
        if (synced != 0 && error != EINVAL) {
            throwWriteError();
        }
    }
}

void AtomicFileWriter::commitUnnamed()
{
    finishTemporaryFile();
    const int linked = m_replacing ? EEXIST : linkUnnamed(m_fd, m_final.string());
    if (linked != 0) {
        if (linked != EEXIST) {
            throwCreateError(m_target, linked);
        }
        // The target exists (or another save created it meanwhile): link under a hidden name,
        // then rename over it.
        std::string hidden;
        for (int attempt = 0; attempt < 100; ++attempt) {
            hidden = file_detail::hiddenTemporaryName(m_final);
            const int error = linkUnnamed(m_fd, hidden);
            if (error == 0) {
                break;
            }
            if (error != EEXIST) {
                throwCreateError(m_target, error);
            }
            hidden.clear();
        }
        if (hidden.empty()) {
            throwCreateError(m_target, EEXIST);
        }
        if (::rename(hidden.c_str(), m_final.c_str()) != 0) {
            const int error = errno;
            ::unlink(hidden.c_str());
            throwCreateError(m_target, error);
        }
    }
    closeAndSyncFolder();
}

void AtomicFileWriter::commitNamed()
{
    finishTemporaryFile();
    if (::rename(m_named.c_str(), m_final.c_str()) != 0) {
        throwCreateError(m_target, errno);
    }
    m_named.clear();
    closeAndSyncFolder();
}

// Writing over the file keeps its inode, so its other names, its owner and its attributes stay as
// they are. The space is reserved first, up to the larger of the old and the new size and
// without changing the file's length, so that a full disk or the process's limit on file sizes is
// found before a single old byte is overwritten. What this cannot protect against is a failure during the write
// itself: an I/O error, a kill or a power cut in the middle leaves the file partly new and partly
// old, and no error can be reported for bytes the kernel accepted but the disk later lost. The
// lock keeps a second save of ours from writing at the same time.
void AtomicFileWriter::commitInPlace()
{
    while (::flock(m_fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            break; // a file system without locks: write anyway
        }
    }
    struct stat info {};
    if (::fstat(m_fd, &info) != 0) {
        throwWriteError();
    }
    const off_t newSize = static_cast<off_t>(m_buffer.size());
    const off_t reserve = std::max(info.st_size, newSize);
    // A limit on the size of files would stop the write half-way, and end the process.
    rlimit sizeLimit {};
    if (::getrlimit(RLIMIT_FSIZE, &sizeLimit) == 0 && sizeLimit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(newSize) > sizeLimit.rlim_cur) {
        throwWriteError();
    }
    if (reserve > 0 && ::fallocate(m_fd, FALLOC_FL_KEEP_SIZE, 0, reserve) != 0) {
        // Where the file system cannot reserve space (FUSE, NFSv3), glibc's posix_fallocate would
        // emulate it by reading the file, which is open only for writing, and fail. The free
        // space is checked instead, which is all a file system without reservations can tell.
        if ((errno != EOPNOTSUPP && errno != ENOSYS) || !roomToGrow(m_fd, info, newSize)) {
            throwWriteError();
        }
    }
    writeAll(m_fd, m_buffer, 0);
    if (::fsync(m_fd) != 0 || ::ftruncate(m_fd, newSize) != 0 || ::fsync(m_fd) != 0) {
        throwWriteError();
    }
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {
        throwWriteError();
    }
}

} // namespace veltrask::images
