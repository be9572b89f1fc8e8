// SPDX-License-Identifier: MIT
// Our own PNG writer: the chunks around the image data, which png_deflate compresses.
#include "images/codecs/png.h"

#include "images/codecs/byte_reader.h"
#include "images/codecs/metadata_writer.h"
#include "images/codecs/png_deflate.h"
#include "images/codecs/png_filtered_rows.h"
#include "platform/core/errors.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace veltrask::images {
namespace {

using png_detail::FilteredRows;

/// Data bytes of one full IDAT chunk.
constexpr std::size_t kIdatBytes = 65535;

/// Writes one chunk: length, type, data, CRC-32 of type and data.
void writeChunk(ByteSink& sink, const char (&type)[5], std::span<const std::uint8_t> data)
{
    std::array<std::uint8_t, 8> head{};
    storeBigEndian32(head.data(), static_cast<std::uint32_t>(data.size()));
    std::memcpy(head.data() + 4, type, 4);
    uLong crc = crc32(0L, head.data() + 4, 4);
    if (!data.empty()) {
        crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    }
    std::array<std::uint8_t, 4> tail{};
    storeBigEndian32(tail.data(), static_cast<std::uint32_t>(crc));
    sink.write(head);
    sink.write(data);
    sink.write(tail);
}

/// Cuts the zlib stream into IDAT chunks of kIdatBytes as it arrives; what remains at the end
/// is the last, shorter chunk.
class IdatChunks final : public ByteSink {
public:
    explicit IdatChunks(ByteSink& sink) : m_sink(sink) { m_buffer.reserve(kIdatBytes); }

    void write(std::span<const std::uint8_t> bytes) override
    {
        while (!bytes.empty()) {
            const std::size_t take = std::min(kIdatBytes - m_buffer.size(), bytes.size());
            m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
            bytes = bytes.subspan(take);
            if (m_buffer.size() == kIdatBytes) {
                writeChunk(m_sink, "IDAT", m_buffer);
                m_buffer.clear();
            }
        }
    }

    void finish()
    {
        if (!m_buffer.empty()) {
            writeChunk(m_sink, "IDAT", m_buffer);
            m_buffer.clear();
        }
    }

private:
    ByteSink& m_sink;
    std::vector<std::uint8_t> m_buffer;
};

} // namespace

void writePng(const TBitmap& bitmap, ByteSink& sink, const PngWriteOptions& options)
{
    if (bitmap.Empty()) {
        throw EInvalidGraphicOperation("Cannot write an empty image as PNG");
    }
    const int bitsPerPixel = bitmap.BitsPerPixel();
    if (bitmap.Samples() != SampleFormat::Colour && bitmap.Samples() != SampleFormat::UInt16) {
        throw EInvalidGraphicOperation("PNG cannot hold signed or floating-point values");
    }
    const FilteredRows rows(bitmap);
    const bool indexed = rows.indexed();
    const bool values16 = rows.values16();
    if (!indexed && !values16) {
        // A storage that toRgb24 refuses fails here, before anything is written.
        toRgb24(TBitmap::CreateDib(1, 1, bitsPerPixel, bitmap.Masks()));
    }

    sink.write(kPngSignature);

    std::array<std::uint8_t, 13> header{};
    storeBigEndian32(header.data(), static_cast<std::uint32_t>(bitmap.Width()));
    storeBigEndian32(header.data() + 4, static_cast<std::uint32_t>(bitmap.Height()));
    const int channels16 = rows.channels16();
    header[8] = static_cast<std::uint8_t>(indexed ? bitsPerPixel : values16 || channels16 != 0 ? 16 : 8);
    header[9] = indexed    ? PNG_COLOR_TYPE_PALETTE
                : values16 ? PNG_COLOR_TYPE_GRAY
                : rows.alpha() || channels16 == 4 ? PNG_COLOR_TYPE_RGB_ALPHA
                               : PNG_COLOR_TYPE_RGB;
    // Compression, filter and interlace methods stay 0.
    writeChunk(sink, "IHDR", header);
    // The profile comes before PLTE, and EXIF before the image data, as PNG asks.
    for (const MetadataSegment& chunk : pngMetadataChunks(bitmap)) {
        const char(&type)[5] = chunk.type;
        writeChunk(sink, type, chunk.data);
    }

    const auto& table = bitmap.Palette();
    if (indexed) {
        // Always 2^depth entries; entries the colour table lacks are black.
        std::vector<std::uint8_t> plte(std::size_t{3} << bitsPerPixel);
        for (std::size_t i = 0; i < table.size(); ++i) {
            plte[3 * i] = table[i].red;
            plte[3 * i + 1] = table[i].green;
            plte[3 * i + 2] = table[i].blue;
        }
        writeChunk(sink, "PLTE", plte);
    }

    if (values16) {
        // The nodata value as the one transparent grey, which GDAL reads back as nodata; a value
        // no 16-bit sample can hold has no such grey.
        if (const auto noData = noDataPixel(bitmap)) {
            std::uint16_t grey = 0;
            std::memcpy(&grey, noData->data(), 2);
            const std::array<std::uint8_t, 2> sample{static_cast<std::uint8_t>(grey >> 8),
                                                     static_cast<std::uint8_t>(grey & 0xFF)};
            writeChunk(sink, "tRNS", sample);
        }
    } else if (bitmap.Transparent() && !rows.alpha() && channels16 == 0) {
        // An alpha band says all there is to say about transparency; PNG allows no tRNS beside it.
        const ColorRgb mark = bitmap.TransparentColor();
        if (indexed) {
            // The first entry of the marked colour alone is transparent. A colour that no entry
            // holds makes nothing transparent, so no chunk is written for it: an entry past the
            // palette's end would make the file invalid.
            const auto found = std::find_if(table.begin(), table.end(), [&](const PaletteEntry& entry) {
                return entry.red == mark.red && entry.green == mark.green && entry.blue == mark.blue;
            });
            if (found != table.end()) {
                std::vector<std::uint8_t> alphas(static_cast<std::size_t>(found - table.begin()) + 1, 255);
                alphas.back() = 0;
                writeChunk(sink, "tRNS", alphas);
            }
        } else {
            const std::array<std::uint8_t, 6> colour{0, mark.red, 0, mark.green, 0, mark.blue};
            writeChunk(sink, "tRNS", colour);
        }
    }

    IdatChunks chunks(sink);
    png_detail::compressRows(rows, options.rows, png_detail::compressionThreads(options.threads), chunks, options.progress);
    chunks.finish();

    writeChunk(sink, "IEND", {});
}

std::vector<std::uint8_t> encodePng(const TBitmap& bitmap, const PngWriteOptions& options)
{
    MemorySink sink;
    writePng(bitmap, sink, options);
    return std::move(sink.bytes());
}

} // namespace veltrask::images
