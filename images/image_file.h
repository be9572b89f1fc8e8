// SPDX-License-Identifier: MIT
// Image files: the extension table, reading files through a mapping, and writing them safely.
#pragma once

#include "images/bitmap.h"
#include "images/byte_sink.h"
#include "images/file_formats.h"
#include "images/rows_ready.h"
#include "images/progress.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace veltrask::images {

/// What tells one state of a file from another without reading it: the device and inode, the
/// size and the time of the last change of its contents (nanoseconds). Two equal stamps of one
/// path mean the file has, as far as the system can tell, not been written in between.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t sizeBytes = 0;
    std::int64_t modifiedNanoseconds = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

/// The stamp of the regular file at `path` now; nothing when there is no such file.
std::optional<FileStamp> currentFileStamp(const std::filesystem::path& path);

/// A file's contents, mapped read-only for as long as the object lives.
class MappedFile {
public:
    /// Throws EFOpenError "Cannot open file "<path>". <system message>" when the file cannot
    /// be opened or is not a regular file.
    explicit MappedFile(const std::filesystem::path& path);
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();
    std::span<const std::uint8_t> bytes() const { return {m_data, m_size}; }
    /// The file's stamp when it was opened.
    const FileStamp& stamp() const { return m_stamp; }
    /// Gives the memory of the whole pages before `offset` back to the system. The bytes stay
    /// readable: a later read fetches them from the file again. A reader that has passed a part
    /// of a large file calls this so that the file does not stay in memory beside the picture.
    void releaseBefore(std::size_t offset) const;

private:
    FileStamp m_stamp;
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    bool m_mapped = false;
};

/// Writes a file the way a careful editor replaces one: a failure, a full disk or a kill never
/// leaves a partial file or damages an existing one, and a replaced file keeps what the user set
/// on it (the links that name it, owner, group, mode, extended attributes, ACLs, security
/// labels).
///
/// Symbolic links are followed to the file they finally name, which is replaced while the links
/// stay links; a dangling link creates the file it names. The constructor decides how the
/// target will be replaced, before the caller encodes anything:
/// - by rename: the bytes go to an unnamed temporary file in the target's folder, which gets the
///   target's owner, group, mode and extended attributes, is flushed to disk and only then given
///   the target's name. Used when the target is new, or has one link, its folder is writable and
///   all its attributes could be put on the temporary file.
/// - in place: otherwise (several hard links, a folder the user may not write, a file owned by
///   someone else). The bytes are collected in memory and written over the file by commit().
class AtomicFileWriter final : public ByteSink {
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
    /// Puts the written bytes in place of the target. Throws EWriteError on a write failure (a
    /// full disk) and EFCreateError when the name cannot be given; the target is then as it was.
    /// Destroyed without commit(), the writer leaves the target untouched and nothing behind.
    void commit();

private:
    void flushBuffer();
    void writeToFile(std::span<const std::span<const std::uint8_t>> parts);
    void commitByRename();
    void commitInPlace();

    std::filesystem::path m_target;       // the name the caller gave, for messages
    std::filesystem::path m_final;        // the file the links lead to
    std::filesystem::path m_named;        // a named temporary file, where no unnamed one was possible
    bool m_inPlace = false;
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

/// Stores `bytes` as the whole content of `path` through AtomicFileWriter, with its guarantees
/// and errors.
void writeWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

/// The full expanded form of a path, as error messages name it.
std::string expandedFileName(const std::filesystem::path& path);

struct SaveOptions {
    /// Threads that encode (PNG compresses on all of them); 0 means every core. The file never
    /// depends on it.
    int threads = 0;
    /// For a bitmap whose rows are still being made: the writer reads each row only once it is
    /// final. Null when every row is final.
    const RowsReady* rows = nullptr;
    /// Told how far the encoding has come; none when null.
    Progress* progress = nullptr;
};

/// Encodes `bitmap` as `type` and stores it under `path` through AtomicFileWriter. A target that
/// cannot be written is refused (EFCreateError) before anything is encoded. Throws the
/// encoder's error (EJPEG, ...), EFCreateError or EWriteError; on any failure the target is left
/// as it was.
void saveImageFile(const TBitmap& bitmap, const std::filesystem::path& path, ImageFileType type,
                   const SaveOptions& options = {});

} // namespace veltrask::images
