// SPDX-License-Identifier: MIT
// Image files: the extension table, reading files through a mapping, and writing them safely.
#pragma once

#include "images/bitmap.h"
#include "images/byte_sink.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace veltrask::images {

/// The formats the writers produce.
enum class ImageFileType { Jpeg, Png, Bmp };

/// The extension of a name as the window sees it: the text from the last '.' to the end, dot
/// included, provided the dot is not the first character and no '\\', '/' or ':' follows it;
/// otherwise empty. Letter case is kept.
std::string fileExtension(const std::string& name);

/// The writer for an output name by its extension, any letter case: .jpg/.jpeg JPEG, .png PNG,
/// .bmp BMP; nothing for any other extension.
std::optional<ImageFileType> outputTypeForName(const std::string& name);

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

private:
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    bool m_mapped = false;
};

/// Writes a file so that a failure never leaves a partial file or destroys an existing one: the
/// bytes go to a temporary file beside the target, which is flushed to disk and renamed over the
/// target by commit(). Destroyed without commit(), it removes the temporary file.
class AtomicFileWriter final : public ByteSink {
public:
    /// Throws EFCreateError "Cannot create file "<full path>". <system message>" when the
    /// temporary file cannot be created (missing folder, no permission).
    explicit AtomicFileWriter(const std::filesystem::path& target);
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
    ~AtomicFileWriter() override;

    /// Throws EWriteError "Stream write error" when the bytes cannot all be written.
    void write(std::span<const std::uint8_t> bytes) override;
    /// Flushes, closes and renames over the target; throws EWriteError on failure.
    void commit();

private:
    void flushBuffer();

    std::filesystem::path m_target;
    std::filesystem::path m_temporary;
    int m_fd = -1;
    std::vector<std::uint8_t> m_buffer;
};

/// The full expanded form of a path, as error messages name it.
std::string expandedFileName(const std::filesystem::path& path);

struct SaveOptions {
    /// Threads that encode (PNG compresses on all of them); 0 means every core. The file never
    /// depends on it.
    int threads = 0;
};

/// Encodes `bitmap` completely as `type` and stores it under `path` through AtomicFileWriter.
/// Throws the encoder's error (EJPEG, ...), EFCreateError or EWriteError; on any failure the
/// target is left as it was.
void saveImageFile(const TBitmap& bitmap, const std::filesystem::path& path, ImageFileType type,
                   const SaveOptions& options = {});

} // namespace veltrask::images
