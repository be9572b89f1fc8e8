// SPDX-License-Identifier: MIT
// Reading a file through a read-only mapping, and the stamp that tells one state of a file from another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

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

} // namespace veltrask::images
