// SPDX-License-Identifier: MIT
// The TIFF reader's open file: libtiff reading from memory, its messages captured, and the memory a
// read takes counted against the bitmap limit.
#include "images/codecs/tiff_read.h"

#include "images/codecs/tiff_client.h"
#include "platform/core/errors.h"
#include "platform/core/stock_texts.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <string>

namespace veltrask::images::tiff_detail {
namespace {

tmsize_t tiffRead(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* source = static_cast<TiffSource*>(handle);
    if (size <= 0 || source->position >= source->data.size()) {
        return 0;
    }
    const std::uint64_t available = source->data.size() - source->position;
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(available, static_cast<std::uint64_t>(size)));
    std::memcpy(buffer, source->data.data() + source->position, count);
    source->position += count;
    return static_cast<tmsize_t>(count);
}

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* source = static_cast<TiffSource*>(handle);
    return clientSeek(source->position, source->data.size(), offset, whence);
}

toff_t tiffSize(thandle_t handle)
{
    return static_cast<TiffSource*>(handle)->data.size();
}

/// The file is already in memory, so libtiff's "mapping" is the data itself. This matters beyond
/// speed: without a mapping libtiff reads each strip or tile into a buffer rounded up to 1024
/// bytes, and its RGBA interface then refuses every uncompressed tile smaller than that ("Invalid
/// tile byte count for tile 0. Expected 256, got 1024"). With the mapping it checks the tile's
/// byte count against the file instead, and decodes straight from the file's bytes rather than
/// from a copy. libtiff only reads through the pointer (the file is opened read-only).
int tiffMap(thandle_t handle, void** base, toff_t* size)
{
    auto* source = static_cast<TiffSource*>(handle);
    *base = const_cast<std::uint8_t*>(source->data.data());
    *size = source->data.size();
    return 1;
}

int tiffError(TIFF*, void* userData, const char* module, const char* format, va_list arguments)
{
    auto* source = static_cast<TiffSource*>(userData);
    if (source->error[0] == '\0') {
        source->memoryRefused = refusesAllocation(format);
    }
    keepFirstMessage(source->error, module, format, arguments);
    return 1; // handled: libtiff's process-wide handler is not called
}

int tiffWarning(TIFF*, void* userData, const char* module, const char* format, va_list arguments)
{
    // Warnings (unknown tags, odd but readable fields) do not stop reading; one is kept in case
    // reading fails without an error.
    keepFirstMessage(static_cast<TiffSource*>(userData)->warning, module, format, arguments);
    return 1;
}

/// Bytes of each strip's or tile's place in the file while libtiff reads it: the offset and the
/// byte count as two 8-byte numbers, and, while the second array is read, the file's own numbers
/// of it (4 bytes each in a classic file) beside their widened copy.
constexpr std::uint64_t kBytesPerStrile = 20;
/// libjpeg's buffers for each column of a strip or tile: rows of a band of 16 of each
/// component, before and after upsampling, measured at some 32 bytes and counted twice over.
constexpr std::uint64_t kJpegBytesPerColumn = 64;

/// Whether libtiff's codec decodes a strip or tile a row at a time from the file's bytes, with
/// buffers of its own of a fixed size or of a few rows. The others (JBIG, PixarLog, LogLuv,
/// WebP, LERC, JPEG 2000 through plug-ins) decode a whole strip or tile into buffers of its size.
bool decodesRowByRow(std::uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_LZW:
    case COMPRESSION_OJPEG:
    case COMPRESSION_JPEG:
    case COMPRESSION_NEXT:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_THUNDERSCAN:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_LZMA:
    case COMPRESSION_ZSTD: return true;
    default: return false;
    }
}

/// What libtiff keeps, or takes for a while, to read the file's layout, whichever way the pixels
/// are read: the places of the strips or tiles; the raw bytes of one of them when their bit
/// order must be reversed (a copy, at most the file); libjpeg's rows; and for codecs that decode
/// a whole strip or tile at once, their buffers, which for PixarLog and LogLuv take up to four
/// times the strip or tile they decode.
std::uint64_t libtiffBytes(TIFF* tiff, std::uint64_t fileBytes)
{
    const bool tiled = TIFFIsTiled(tiff) != 0;
    const std::uint64_t striles = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    std::uint64_t bytes = striles * kBytesPerStrile;
    std::uint16_t fillOrder = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &fillOrder);
    if (fillOrder == FILLORDER_LSB2MSB) {
        bytes += fileBytes;
    }
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    if (compression == COMPRESSION_JPEG || compression == COMPRESSION_OJPEG) {
        std::uint32_t width = 0;
        TIFFGetField(tiff, tiled ? TIFFTAG_TILEWIDTH : TIFFTAG_IMAGEWIDTH, &width);
        bytes += kJpegBytesPerColumn * width;
    }
    if (!decodesRowByRow(compression)) {
        const std::uint64_t unit = tiled ? TIFFTileSize64(tiff) : TIFFStripSize64(tiff);
        bytes += 4 * std::min<std::uint64_t>(unit, std::numeric_limits<std::uint64_t>::max() / 8);
    }
    return bytes;
}

} // namespace

void throwInvalidImage(const char* detail)
{
    std::string text = platform::LoadResString(platform::SInvalidImage);
    if (detail != nullptr && detail[0] != '\0') {
        text += ": ";
        text += detail;
    }
    throw EInvalidGraphic(text);
}

TiffReader::TiffReader(TiffSource& source) : m_source(source)
{
    m_options = TIFFOpenOptionsAlloc();
    if (m_options == nullptr) {
        throw EOutOfResources("libtiff could not start reading");
    }
    // No single allocation of libtiff passes the limit; their sum is counted by requireMemory.
    const std::uint64_t limit = std::min<std::uint64_t>(maxImageBytes(), std::numeric_limits<tmsize_t>::max());
    TIFFOpenOptionsSetMaxSingleMemAlloc(m_options, static_cast<tmsize_t>(limit));
    TIFFOpenOptionsSetErrorHandlerExtR(m_options, tiffError, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(m_options, tiffWarning, &source);
    // "D": the places of the strips or tiles are read when first needed, not with the directory,
    // so that their arrays are counted against the limit before libtiff takes them.
    m_tiff = TIFFClientOpenExt("TIFF", "rD", &source, tiffRead, clientNoWrite, tiffSeek, clientClose, tiffSize, tiffMap,
                               clientUnmap, m_options);
    if (m_tiff == nullptr) {
        TIFFOpenOptionsFree(m_options);
        if (m_source.memoryRefused) {
            // The directory itself passes the limit; the picture's size is not known yet.
            throw EOutOfResources("Image too large: the file's directory needs more than the limit of " +
                                  std::to_string(maxImageBytes()) + " bytes");
        }
        throwInvalidImage(m_source.complaint());
    }
}

TiffReader::~TiffReader()
{
    if (m_imageStarted) {
        TIFFRGBAImageEnd(&m_image);
    }
    TIFFClose(m_tiff);
    TIFFOpenOptionsFree(m_options);
}

void TiffReader::setPicture(std::int32_t width, std::int32_t height, int bitsPerPixel)
{
    m_width = width;
    m_height = height;
    m_bitsPerPixel = bitsPerPixel;
}

void TiffReader::fail(const char* fallback) const
{
    if (m_source.memoryRefused && m_bitsPerPixel != 0) {
        throwImageTooLarge(m_width, m_height, m_bitsPerPixel);
    }
    throwInvalidImage(m_source.complaint()[0] != '\0' ? m_source.complaint() : fallback);
}

void TiffReader::requireMemory(std::uint64_t workBytes) const
{
    const std::uint64_t pixels = checkedImageBytes(m_width, m_height, m_bitsPerPixel);
    const std::uint64_t limit = maxImageBytes();
    const std::uint64_t libtiff = libtiffBytes(m_tiff, m_source.data.size());
    // Compared a part at a time, so that no sum wraps.
    if (workBytes > limit - pixels || libtiff > limit - pixels - workBytes) {
        throwImageTooLarge(m_width, m_height, m_bitsPerPixel);
    }
    // They fit: libtiff reads the places of the strips or tiles now, and a file whose places
    // cannot be read is refused here rather than read from wherever they would point.
    int error = 0;
    TIFFGetStrileByteCountWithErr(m_tiff, 0, &error);
    if (error != 0) {
        fail();
    }
}

void TiffReader::beginRgba()
{
    std::array<char, 1024> message{};
    if (TIFFRGBAImageOK(m_tiff, message.data()) == 0 || TIFFRGBAImageBegin(&m_image, m_tiff, 1, message.data()) == 0) {
        if (m_source.error[0] == '\0') {
            throwInvalidImage(message.data());
        }
        fail();
    }
    m_imageStarted = true;
    m_image.req_orientation = ORIENTATION_TOPLEFT;
}

void TiffReader::readRgba(std::uint32_t top, std::uint32_t rows, std::uint32_t* raster)
{
    m_image.row_offset = static_cast<int>(top);
    m_image.col_offset = 0;
    if (TIFFRGBAImageGet(&m_image, raster, m_image.width, rows) == 0) {
        fail();
    }
}

} // namespace veltrask::images::tiff_detail
