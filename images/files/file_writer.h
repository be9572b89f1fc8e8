// SPDX-License-Identifier: MIT
// Writing a file so that a save never loses data: all or nothing, keeping what the user set on the file.
#pragma once

#include "images/byte_sink.h"
#include "images/files/write_strategy.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace veltrask::images {

/// Writes a file the way a careful editor replaces one: a failure, a full disk or a kill never
/// leaves a partial file or damages an existing one, and a replaced file keeps what the user set
/// on it (the links that name it, owner, group, mode, extended attributes, ACLs, security
/// labels).
///
/// Symbolic links are followed to the file they finally name, which is replaced while the links
/// stay links; a dangling link creates the file it names. The constructor decides how the
/// target will be replaced (chooseWriteStrategy), before the caller encodes anything:
/// - by rename: the bytes go to an unnamed temporary file in the target's folder, which gets the
///   target's owner, group, mode and extended attributes, is flushed to disk and only then given
///   the target's name. Used when the target is new, or has one link, its folder is writable and
///   all its attributes could be put on the temporary file.
/// - in place: otherwise (several hard links, a folder the user may not write, a file owned by
///   someone else). The bytes are collected in memory and written over the file by commit().
class AtomicFileWriter final : public RewritableSink {
public:
    /// Throws EFCreateError "Cannot create file "<full path>". <system message>" when the target
    /// cannot be written: a missing folder, a folder of that name, a file with no write bit set
    /// (also for root, "Permission denied"), or no permission to write the file or its folder.
    /// Nothing is changed on disk then.
    explicit AtomicFileWriter(const std::filesystem::path& target);
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
    ~AtomicFileWriter() override;

    /// Throws EWriteError "Stream write error" when the bytes cannot all be written.
    void write(std::span<const std::uint8_t> bytes) override;
    void writeParts(std::span<const std::span<const std::uint8_t>> parts) override;
    std::uint64_t size() const override;
    /// Bytes still collected are replaced in memory, bytes already handed to the kernel in the
    /// file; the bulk of the file never goes back and forth. Throws EWriteError as write() does.
    void overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
    /// Hands every byte written so far to the disk without naming the file, so that a full disk
    /// shows here and commit() has only the name left to give; nothing for a writer in place,
    /// whose bytes all go at commit(). Throws EWriteError as write() does.
    void flush();
    /// Puts the written bytes in place of the target. Throws EWriteError on a write failure (a
    /// full disk) and EFCreateError when the name cannot be given; the target is then as it was.
    /// Destroyed without commit(), the writer leaves the target untouched and nothing behind.
    void commit();

private:
    int openTemporaryFile(file_detail::TemporaryFile& made);
    void openInPlace();
    void flushBuffer();
    void writeToFile(std::span<const std::span<const std::uint8_t>> parts);
    void finishTemporaryFile();
    void closeAndSyncFolder();
    void commitUnnamed();
    void commitNamed();
    void commitInPlace();

    std::filesystem::path m_target;       // the name the caller gave, for messages
    std::filesystem::path m_final;        // the file the links lead to
    std::filesystem::path m_named;        // a named temporary file, where no unnamed one was possible
    file_detail::WriteStrategy m_strategy = file_detail::WriteStrategy::Refuse;
    bool m_replacing = false;
    unsigned m_mode = 0;                  // the replaced file's mode, put back after writing
    int m_fd = -1;
    std::vector<std::uint8_t> m_buffer;   // small writes collected; in place, the whole file
    std::uint64_t m_written = 0;          // bytes handed to the kernel
    std::uint64_t m_flushStarted = 0;     // bytes whose writing to disk has been started
};

/// The file a save to `path` writes: symbolic links in the last part of the name followed to
/// the name that is not a link (or does not exist), as AtomicFileWriter follows them. Throws
/// EFCreateError as the writer would for a loop of links or a link that cannot be read.
std::filesystem::path savedFilePath(const std::filesystem::path& path);

} // namespace veltrask::images
