// SPDX-License-Identifier: MIT
// The image data of plain PNG files: inflated at once and unfiltered, or, when the rows do not fit
// beside the picture, read on two threads, one inflating while the other unfilters.
#include "images/codecs/png_image_data.h"

#include "images/codecs/byte_reader.h"
#include "images/codecs/png_chunks.h"
#include "images/parallel/ordered_work.h"

#include "images/pixel_buffer.h"
#include "images/pixel_maths.h"
#include "images/threads.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

namespace veltrask::images::png_detail {
namespace {

/// Filtered bytes inflated at a time, and the blocks in flight between the two threads.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
constexpr std::size_t kBlocksInFlight = 3;
/// The most filtered bytes inflated at once (the rows of an 8000 x 8000 grey scan): beyond it
/// the rows are streamed, so that a job takes no more than its picture and a few dozen MiB.
constexpr std::uint64_t kAtOnceBytes = std::uint64_t{64} << 20;
/// Rows longer than this are left to libpng, so that the blocks stay small.
constexpr std::uint64_t kMaxRowBytes = std::uint64_t{4} << 20;

std::size_t bytesPerPixel(SampleOrder order)
{
    switch (order) {
    case SampleOrder::AsIs: return 1;
    case SampleOrder::Bgr: return 3;
    case SampleOrder::Bgra: return 4;
    }
    return 1;
}

/// Undoes a row's filter: `in` holds the filtered bytes, `previous` the row above unfiltered
/// (zeros for the first row). False for a filter type PNG does not have.
bool unfilterRow(std::uint8_t filter, const std::uint8_t* in, const std::uint8_t* previous, std::uint8_t* out,
                 std::size_t bytes, std::size_t pixelBytes)
{
    const std::size_t lead = std::min(pixelBytes, bytes);
    switch (filter) {
    case 0: std::memcpy(out, in, bytes); return true;
    case 1:
        std::memcpy(out, in, lead);
        for (std::size_t i = lead; i < bytes; ++i) {
            out[i] = static_cast<std::uint8_t>(in[i] + out[i - pixelBytes]);
        }
        return true;
    case 2:
        for (std::size_t i = 0; i < bytes; ++i) {
            out[i] = static_cast<std::uint8_t>(in[i] + previous[i]);
        }
        return true;
    case 3:
        for (std::size_t i = 0; i < lead; ++i) {
            out[i] = static_cast<std::uint8_t>(in[i] + previous[i] / 2);
        }
        for (std::size_t i = lead; i < bytes; ++i) {
            out[i] = static_cast<std::uint8_t>(in[i] + (out[i - pixelBytes] + previous[i]) / 2);
        }
        return true;
    case 4:
        // The predictor of the left pixel a, the one above b and the one above left c is the one
        // of the three nearest to a + b - c, ties going to a, then b.
        for (std::size_t i = 0; i < lead; ++i) {
            out[i] = static_cast<std::uint8_t>(in[i] + previous[i]);
        }
        for (std::size_t i = lead; i < bytes; ++i) {
            const int a = out[i - pixelBytes];
            const int b = previous[i];
            const int c = previous[i - pixelBytes];
            const int pa = std::abs(b - c);
            const int pb = std::abs(a - c);
            const int pc = std::abs(a + b - 2 * c);
            const int predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            out[i] = static_cast<std::uint8_t>(in[i] + predictor);
        }
        return true;
    default: return false;
    }
}

/// Writes one row of samples in the bitmap's byte order.
void storeRow(SampleOrder order, const std::uint8_t* samples, std::uint8_t* row, std::size_t pixels)
{
    switch (order) {
    case SampleOrder::AsIs: std::memcpy(row, samples, pixels); break;
    case SampleOrder::Bgr: copyRgbAsBgr(samples, 3, row, pixels); break;
    case SampleOrder::Bgra: copyRgbaAsBgra(samples, row, pixels); break;
    }
}

/// Whether the chunks from `at` up to IEND are whole, ancillary ones and IEND is empty.
bool onlyAncillaryToEnd(std::span<const std::uint8_t> file, std::size_t at)
{
    Chunk chunk;
    for (;; at = chunk.next) {
        if (!readChunk(file, at, chunk)) {
            return false;
        }
        if (chunk.type == chunkType("IEND")) {
            return chunk.length == 0;
        }
        if ((chunk.type & 0x20000000u) == 0) {
            return false; // a critical chunk (IDAT again, or one not known here)
        }
    }
}

/// The image data as one zlib stream: the data of the IDAT chunks from `at`, in place when
/// there is one chunk, else joined into `joined`. Nothing when a chunk is broken or what
/// follows the image data is not ancillary chunks up to IEND.
std::optional<std::span<const std::uint8_t>> gatherImageData(std::span<const std::uint8_t> file, std::size_t at,
                                                             std::vector<std::uint8_t>& joined)
{
    std::vector<std::span<const std::uint8_t>> pieces;
    std::size_t total = 0;
    Chunk chunk;
    for (; readChunk(file, at, chunk) && chunk.type == chunkType("IDAT"); at = chunk.next) {
        if (chunk.length > 0) {
            pieces.push_back(file.subspan(chunk.dataAt, chunk.length));
            total += chunk.length;
        }
    }
    if (pieces.empty() || !onlyAncillaryToEnd(file, at)) {
        return std::nullopt;
    }
    if (pieces.size() == 1) {
        return pieces.front();
    }
    joined.reserve(total);
    for (const auto& piece : pieces) {
        joined.insert(joined.end(), piece.begin(), piece.end());
    }
    return std::span<const std::uint8_t>(joined);
}

/// Inflates `stream`, one zlib stream, into `out`, which it must fill exactly.
bool inflateWhole(std::span<const std::uint8_t> stream, PixelBuffer& out)
{
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    if (decompressor == nullptr) {
        throw std::bad_alloc();
    }
    std::size_t read = 0;
    std::size_t written = 0;
    const libdeflate_result result = libdeflate_zlib_decompress_ex(decompressor, stream.data(), stream.size(),
                                                                   out.mutableData(), out.size(), &read, &written);
    libdeflate_free_decompressor(decompressor);
    return result == LIBDEFLATE_SUCCESS && read == stream.size() && written == out.size();
}

/// Inflates the image data block by block. Each block holds whole filtered rows.
class Inflater {
public:
    Inflater(const PlainImageData& data, std::size_t filteredRowBytes)
        : m_file(data.file), m_rowBytes(filteredRowBytes), m_rowsLeft(data.height)
    {
        m_ready = inflateInit(&m_stream) == Z_OK;
        m_nextChunk = data.firstChunk;
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    ~Inflater() { inflateEnd(&m_stream); }

    /// Fills `block` with the next `rows` rows; false when the data cannot give them. After the
    /// last rows, also checks that the stream and the file end as they should.
    bool inflateRows(std::vector<std::uint8_t>& block, std::size_t rows)
    {
        if (!m_ready) {
            return false;
        }
        block.resize(rows * m_rowBytes);
        m_stream.next_out = block.data();
        m_stream.avail_out = static_cast<uInt>(block.size());
        while (m_stream.avail_out > 0) {
            if (m_stream.avail_in == 0 && !nextIdat()) {
                return false;
            }
            const int status = inflate(&m_stream, Z_NO_FLUSH);
            if (status == Z_STREAM_END) {
                m_ended = true;
                if (m_stream.avail_out > 0) {
                    return false; // the stream ends before the last row
                }
            } else if (status != Z_OK) {
                return false;
            }
        }
        m_rowsLeft -= rows;
        return m_rowsLeft > 0 || finish();
    }

    /// How far into the file the data has been inflated.
    std::size_t position() const
    {
        return m_stream.avail_in > 0 ? static_cast<std::size_t>(m_stream.next_in - m_file.data()) : m_nextChunk;
    }

private:
    /// Moves the input to the data of the next IDAT chunk; false when none follows.
    bool nextIdat()
    {
        Chunk chunk;
        while (readChunk(m_file, m_nextChunk, chunk) && chunk.type == chunkType("IDAT")) {
            m_nextChunk = chunk.next;
            if (chunk.length > 0) {
                m_stream.next_in = const_cast<Bytef*>(m_file.data() + chunk.dataAt);
                m_stream.avail_in = static_cast<uInt>(chunk.length);
                return true;
            }
        }
        return false;
    }

    /// After the last row: the stream ends with nothing more, no IDAT follows, and the chunks up
    /// to IEND are ancillary and whole.
    bool finish()
    {
        std::uint8_t spare = 0;
        while (!m_ended) {
            if (m_stream.avail_in == 0 && !nextIdat()) {
                return false;
            }
            m_stream.next_out = &spare;
            m_stream.avail_out = 1;
            const int status = inflate(&m_stream, Z_NO_FLUSH);
            if (m_stream.avail_out == 0 || (status != Z_OK && status != Z_STREAM_END)) {
                return false; // more image data than rows, or a broken end
            }
            m_ended = status == Z_STREAM_END;
        }
        if (m_stream.avail_in != 0 || !onlyAncillaryToEnd(m_file, m_nextChunk)) {
            return false;
        }
        m_nextChunk = m_file.size();
        return true;
    }

    std::span<const std::uint8_t> m_file;
    std::size_t m_rowBytes;
    std::size_t m_rowsLeft;
    std::size_t m_nextChunk = 0;
    z_stream m_stream{};
    bool m_ready = false;
    bool m_ended = false;
};

} // namespace

bool plainRowsFit(const PlainImageData& data)
{
    return std::uint64_t{data.width} * bytesPerPixel(data.order) + 1 <= kMaxRowBytes;
}

bool readPlainImageData(const PlainImageData& data, TBitmap& bitmap, int threads, Progress* progress)
{
    if (!plainRowsFit(data) || data.height == 0) {
        return false;
    }
    const std::size_t pixelBytes = bytesPerPixel(data.order);
    const std::size_t sampleBytes = std::size_t{data.width} * pixelBytes;
    const std::size_t filteredBytes = sampleBytes + 1;
    const std::size_t rowsPerBlock = std::max<std::size_t>(1, kBlockBytes / filteredBytes);
    const std::size_t blocks = (data.height + rowsPerBlock - 1) / rowsPerBlock;
    const auto rowsOf = [&](std::size_t block) { return std::min<std::size_t>(rowsPerBlock, data.height - block * rowsPerBlock); };

    std::vector<std::uint8_t> previous(sampleBytes, 0);
    std::vector<std::uint8_t> current(sampleBytes);
    std::uint8_t* const bits = bitmap.Bits();
    const std::size_t stride = bitmap.StrideBytes();
    std::size_t row = 0;
    const auto unfilterRows = [&](const std::uint8_t* block, std::size_t rows) {
        for (std::size_t i = 0; i < rows; ++i, ++row) {
            const std::uint8_t* filtered = block + i * filteredBytes;
            if (!unfilterRow(filtered[0], filtered + 1, previous.data(), current.data(), sampleBytes, pixelBytes)) {
                return false;
            }
            storeRow(data.order, current.data(), bits + row * stride, data.width);
            current.swap(previous);
        }
        return true;
    };

    // libdeflate inflates two to eight times as fast as zlib, but only a whole stream into a
    // whole buffer: where the filtered rows fit beside the picture, they are inflated at once
    // and unfiltered after; else zlib inflates a block at a time beside the unfiltering.
    const std::uint64_t allFiltered = std::uint64_t{data.height} * filteredBytes;
    if (allFiltered <= kAtOnceBytes && allFiltered + data.file.size() <= data.roomBytes) {
        std::vector<std::uint8_t> joined;
        const auto stream = gatherImageData(data.file, data.firstChunk, joined);
        PixelBuffer filtered(allFiltered);
        if (!stream || !inflateWhole(*stream, filtered)) {
            return false;
        }
        stopIfRequested(progress);
        for (std::size_t b = 0; b < blocks; ++b) {
            if (!unfilterRows(filtered.data() + b * rowsPerBlock * filteredBytes, rowsOf(b))) {
                return false;
            }
            reportProgress(progress, data.file.size() / blocks * (b + 1), data.file.size());
            stopIfRequested(progress);
        }
        return true;
    }

    Inflater inflater(data, filteredBytes);
    if (threadsFor(threads) == 1 || blocks == 1) {
        std::vector<std::uint8_t> block;
        for (std::size_t b = 0; b < blocks; ++b) {
            if (!inflater.inflateRows(block, rowsOf(b)) || !unfilterRows(block.data(), rowsOf(b))) {
                return false;
            }
            reportProgress(progress, inflater.position(), data.file.size());
            stopIfRequested(progress);
        }
        return true;
    }

    // The inflating thread fills blocks ahead; this thread unfilters them in order.
    struct BadImageData {};
    std::vector<std::vector<std::uint8_t>> ring(kBlocksInFlight);
    std::vector<std::size_t> positions(kBlocksInFlight); // the file's bytes behind each block filled
    OrderedWork<NoScratch> work({.items = static_cast<std::int64_t>(blocks),
                                 .threads = 2,
                                 .ahead = static_cast<std::int64_t>(kBlocksInFlight),
                                 .whileWaiting = WhileWaiting::Wait},
                                [&](std::int64_t item, NoScratch&) {
                                    const auto b = static_cast<std::size_t>(item);
                                    if (!inflater.inflateRows(ring[b % kBlocksInFlight], rowsOf(b))) {
                                        throw BadImageData{};
                                    }
                                    positions[b % kBlocksInFlight] = inflater.position();
                                });
    try {
        work.run([&] {
            for (std::size_t b = 0; b < blocks; ++b) {
                work.waitFor(static_cast<std::int64_t>(b));
                const std::size_t passed = positions[b % kBlocksInFlight];
                if (!unfilterRows(ring[b % kBlocksInFlight].data(), rowsOf(b))) {
                    throw BadImageData{};
                }
                work.release(static_cast<std::int64_t>(b + 1));
                reportProgress(progress, passed, data.file.size());
                stopIfRequested(progress);
            }
        });
    } catch (const BadImageData&) {
        return false;
    }
    return true;
}

} // namespace veltrask::images::png_detail
