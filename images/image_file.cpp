// SPDX-License-Identifier: MIT
// Image files: mapping files for reading and writing them through a temporary file.
#include "images/image_file.h"

#include "images/codecs/bmp.h"
#include "images/codecs/jpeg.h"
#include "images/codecs/png.h"
#include "platform/core/errors.h"
#include "platform/core/stock_texts.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace veltrask::images {
namespace {

constexpr std::size_t kWriteBufferBytes = std::size_t{1} << 20;

std::string systemMessage(int error)
{
    return std::generic_category().message(error);
}

std::string upperAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

[[noreturn]] void throwWriteError()
{
    throw EWriteError(platform::LoadResString(platform::SWriteError));
}

} // namespace

std::string fileExtension(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return {};
    }
    if (name.find_first_of("\\/:", dot + 1) != std::string::npos) {
        return {};
    }
    return name.substr(dot);
}

std::optional<ImageFileType> outputTypeForName(const std::string& name)
{
    const std::string extension = upperAscii(fileExtension(name));
    if (extension == ".JPG" || extension == ".JPEG") {
        return ImageFileType::Jpeg;
    }
    if (extension == ".PNG") {
        return ImageFileType::Png;
    }
    if (extension == ".BMP") {
        return ImageFileType::Bmp;
    }
    return std::nullopt;
}

std::string expandedFileName(const std::filesystem::path& path)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return (error ? path : absolute.lexically_normal()).string();
}

MappedFile::MappedFile(const std::filesystem::path& path)
{
    const auto fail = [&](int error) {
        throw EFOpenError(platform::FormatStockText(platform::LoadResString(platform::SFOpenErrorEx),
                                                    {expandedFileName(path), systemMessage(error)}));
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail(errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : errno != 0 ? errno : EINVAL;
        ::close(fd);
        fail(error);
    }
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

MappedFile::~MappedFile()
{
    if (m_mapped) {
        ::munmap(const_cast<std::uint8_t*>(m_data), m_size);
    }
}

AtomicFileWriter::AtomicFileWriter(const std::filesystem::path& target) : m_target(target)
{
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::string temporaryName = ".";
    temporaryName += target.filename().string();
    temporaryName += ".XXXXXX";
    std::string pattern = (folder / temporaryName).string();
    m_fd = ::mkstemp(pattern.data());
    if (m_fd < 0) {
        throw EFCreateError(platform::FormatStockText(platform::LoadResString(platform::SFCreateErrorEx),
                                                      {expandedFileName(target), systemMessage(errno)}));
    }
    m_temporary = pattern;
    // mkstemp creates the file for the owner only. The file that replaces an existing one keeps
    // that file's permissions; a new one gets the permissions a newly created file would get.
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        ::fchmod(m_fd, existing.st_mode & 07777);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(m_fd, static_cast<mode_t>(0666 & ~mask));
    }
    m_buffer.reserve(kWriteBufferBytes);
}

AtomicFileWriter::~AtomicFileWriter()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    if (!m_temporary.empty()) {
        ::unlink(m_temporary.c_str());
    }
}

void AtomicFileWriter::flushBuffer()
{
    std::size_t done = 0;
    while (done < m_buffer.size()) {
        const ssize_t written = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            throwWriteError();
        }
        done += static_cast<std::size_t>(written);
    }
    m_buffer.clear();
}

void AtomicFileWriter::write(std::span<const std::uint8_t> bytes)
{
    if (m_fd < 0) {
        throwWriteError();
    }
    while (!bytes.empty()) {
        const std::size_t room = kWriteBufferBytes - m_buffer.size();
        const std::size_t take = std::min(room, bytes.size());
        m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
        bytes = bytes.subspan(take);
        if (m_buffer.size() == kWriteBufferBytes) {
            flushBuffer();
        }
    }
}

void AtomicFileWriter::commit()
{
    if (m_fd < 0) {
        throwWriteError();
    }
    flushBuffer();
    if (::fsync(m_fd) != 0) {
        throwWriteError();
    }
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {
        throwWriteError();
    }
    if (::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
        const int error = errno;
        throw EFCreateError(platform::FormatStockText(platform::LoadResString(platform::SFCreateErrorEx),
                                                      {expandedFileName(m_target), systemMessage(error)}));
    }
    m_temporary.clear();
}

void saveImageFile(const TBitmap& bitmap, const std::filesystem::path& path, ImageFileType type, const SaveOptions& options)
{
    if (bitmap.Empty()) {
        throw EInvalidGraphicOperation("Nothing to save: the image is empty");
    }
    // JPEG is compressed whole in memory before the file exists, so a failing encoder never
    // leaves a file behind. BMP and PNG stream into the temporary file, which is removed on error.
    if (type == ImageFileType::Jpeg) {
        const std::vector<std::uint8_t> bytes = encodeJpeg(bitmap);
        AtomicFileWriter file(path);
        file.write(bytes);
        file.commit();
        return;
    }
    AtomicFileWriter file(path);
    if (type == ImageFileType::Png) {
        writePng(bitmap, file, {.threads = options.threads});
    } else {
        writeBmp(bitmap, file);
    }
    file.commit();
}

} // namespace veltrask::images
