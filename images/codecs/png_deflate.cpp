// SPDX-License-Identifier: MIT
// The PNG writer's zlib stream: slices of the filtered rows deflated on several threads, joined in order.
#include "images/codecs/png_deflate.h"

#include "images/codecs/byte_reader.h"
#include "images/parallel/ordered_work.h"
#include "images/threads.h"
#include "platform/core/errors.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace veltrask::images::png_detail {
namespace {

constexpr int kCompressionLevel = 7;
/// zlib's default window (2^15 bytes) and memory level.
constexpr int kWindowBits = 15;
constexpr int kMemoryLevel = 8;
constexpr std::size_t kWindowBytes = std::size_t{1} << kWindowBits;
/// Filtered bytes compressed as one slice. Each slice starts with the window of the slice
/// before it as its dictionary, so all that a cut costs is the flush that ends the slice and
/// the block boundary it forces: well under 0.1% of the file at this size. The cuts depend on
/// the picture alone, never on the number of threads, so the file is the same on any machine;
/// data of one slice or less is one deflate call, exactly zlib's serial stream.
constexpr std::uint64_t kSliceBytes = std::uint64_t{1} << 20;

/// One slice compressed on its own as raw deflate data, with the Adler-32 of what it holds.
struct CompressedSlice {
    std::vector<std::uint8_t> bytes;
    uLong adler = 0;
    uLong length = 0;
};

/// Owns one raw deflate stream at the file's settings.
class RawDeflate {
public:
    RawDeflate()
    {
        if (deflateInit2(&m_stream, kCompressionLevel, Z_DEFLATED, -kWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw EOutOfResources("zlib could not start compressing");
        }
    }
    RawDeflate(const RawDeflate&) = delete;
    RawDeflate& operator=(const RawDeflate&) = delete;
    ~RawDeflate() { deflateEnd(&m_stream); }
    z_stream& stream() { return m_stream; }

private:
    z_stream m_stream{};
};

/// Where the slices of the image data lie.
struct SlicePlan {
    std::uint64_t totalBytes = 0;
    std::uint64_t slices = 0;
    std::uint64_t begin(std::uint64_t slice) const { return slice * kSliceBytes; }
    std::uint64_t end(std::uint64_t slice) const { return std::min(totalBytes, (slice + 1) * kSliceBytes); }
};

/// Compresses slice `slice`: its filtered bytes, primed with the window of bytes before it, end
/// with a sync flush (the last slice with the stream's end), so that the slices in order form
/// one deflate stream that a reader cannot tell from a serial one.
/// The buffers one compressing thread keeps from slice to slice, so that it does not take (and
/// the kernel clear) fresh pages for every slice.
struct SliceScratch {
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> output;
    std::vector<std::uint8_t> raw;
};

CompressedSlice compressSlice(const FilteredRows& rows, const RowsReady* ready, const SlicePlan& plan,
                              std::uint64_t slice, SliceScratch& scratch)
{
    std::vector<std::uint8_t>& input = scratch.input;
    const std::uint64_t begin = plan.begin(slice);
    const std::uint64_t end = plan.end(slice);
    const std::uint64_t primed = begin - std::min<std::uint64_t>(begin, kWindowBytes);
    if (ready != nullptr) {
        ready->waitForRows(static_cast<std::int32_t>(primed / rows.rowBytes()),
                           static_cast<std::int32_t>((end - 1) / rows.rowBytes() + 1));
    }
    input.resize(static_cast<std::size_t>(end - primed));
    rows.fill(primed, end, input.data(), scratch.raw);
    const std::size_t dictionaryBytes = static_cast<std::size_t>(begin - primed);
    const std::uint8_t* data = input.data() + dictionaryBytes;
    const auto length = static_cast<uInt>(end - begin);

    RawDeflate deflater;
    z_stream& stream = deflater.stream();
    if (dictionaryBytes > 0 && deflateSetDictionary(&stream, input.data(), static_cast<uInt>(dictionaryBytes)) != Z_OK) {
        throw EOutOfResources("zlib failed while compressing");
    }
    // A sync flush adds an empty stored block and may need a few bytes past deflateBound's.
    std::vector<std::uint8_t>& output = scratch.output;
    output.resize(std::max<std::size_t>(output.size(), deflateBound(&stream, length) + 16));
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = length;
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    const bool last = slice + 1 == plan.slices;
    const int status = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (status != (last ? Z_STREAM_END : Z_OK) || stream.avail_in != 0) {
        throw EOutOfResources("zlib failed while compressing");
    }
    CompressedSlice result;
    result.bytes.assign(output.begin(), output.end() - static_cast<std::ptrdiff_t>(stream.avail_out));
    result.adler = adler32(adler32(0L, nullptr, 0), data, length);
    result.length = length;
    return result;
}

/// The zlib header of a stream at level 7 with the default window: 0x78 0xDA, as deflate itself
/// writes it.
constexpr std::array<std::uint8_t, 2> kZlibHeader{0x78, 0xDA};

} // namespace

/// A bounded number of slices is in flight, so memory stays a few slices per thread whatever
/// the size of the picture.
void compressRows(const FilteredRows& rows, const RowsReady* ready, int threads, ByteSink& chunks, Progress* progress)
{
    SlicePlan plan;
    plan.totalBytes = rows.totalBytes();
    plan.slices = (plan.totalBytes + kSliceBytes - 1) / kSliceBytes;
    const int workers = static_cast<int>(std::clamp<std::uint64_t>(plan.slices, 1, static_cast<std::uint64_t>(threads)));
    const std::uint64_t window = 2 * static_cast<std::uint64_t>(workers);

    chunks.write(kZlibHeader);
    uLong adler = adler32(0L, nullptr, 0);
    std::int32_t reportedRows = 0; // rows reported done to `ready`
    std::vector<std::optional<CompressedSlice>> done(static_cast<std::size_t>(window));

    // Any thread compresses the next slice; this one hands the slices to the chunks in order,
    // compressing others while it waits.
    OrderedWork<SliceScratch> work({.items = static_cast<std::int64_t>(plan.slices),
                                    .threads = workers,
                                    .ahead = static_cast<std::int64_t>(window),
                                    .whileWaiting = WhileWaiting::RunAny},
                                   [&](std::int64_t slice, SliceScratch& scratch) {
                                       const auto at = static_cast<std::uint64_t>(slice);
                                       done[static_cast<std::size_t>(at % window)] = compressSlice(rows, ready, plan, at, scratch);
                                   });
    work.run([&] {
        for (std::uint64_t written = 0; written < plan.slices;) {
            work.waitFor(static_cast<std::int64_t>(written));
            std::optional<CompressedSlice>& slot = done[static_cast<std::size_t>(written % window)];
            const CompressedSlice finished = std::move(*slot);
            slot.reset();
            chunks.write(finished.bytes);
            adler = adler32_combine(adler, finished.adler, static_cast<z_off_t>(finished.length));
            ++written;
            work.release(static_cast<std::int64_t>(written));
            if (ready != nullptr && written < plan.slices) {
                // The slices still to come read from 32 KiB before their start on.
                const std::uint64_t stillRead = plan.begin(written) - std::min<std::uint64_t>(plan.begin(written), kWindowBytes);
                const auto doneRows = static_cast<std::int32_t>(stillRead / rows.rowBytes());
                if (doneRows > reportedRows) {
                    ready->rowsDone(reportedRows, doneRows);
                    reportedRows = doneRows;
                }
            }
            reportProgress(progress, written, plan.slices);
            stopIfRequested(progress);
        }
    });
    reportProgress(progress, plan.slices, plan.slices);
    std::array<std::uint8_t, 4> trailer{};
    storeBigEndian32(trailer.data(), static_cast<std::uint32_t>(adler));
    chunks.write(trailer);
}

int compressionThreads(int threads)
{
    return std::clamp(threadsFor(threads), 1, kMaxThreads);
}


} // namespace veltrask::images::png_detail
