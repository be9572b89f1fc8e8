// SPDX-License-Identifier: MIT
// TIFF writing: tiles compressed on several threads with zlib, handed in order to libtiff, which lays out the file.
#include "images/codecs/tiff_writer.h"

#include "images/codecs/metadata_writer.h"
#include "images/codecs/tiff_client.h"
#include "images/codecs/tiff_geo.h"
#include "images/codecs/tiff_messages.h"
#include "images/codecs/tiff_tiles.h"
#include "images/codecs/tiff_values.h"
#include "images/parallel/ordered_work.h"
#include "images/threads.h"
#include "numeric/shortest_text.h"
#include "platform/core/errors.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <exception>
#include <limits>
#include <string>

namespace veltrask::images {
namespace {

using tiff_detail::CompressedTile;
using tiff_detail::Layout;
using tiff_detail::TileCompressor;
using tiff_detail::Tiles;

using tiff_detail::kGdalNoDataTag;
using tiff_detail::noDataToWrite;

// --- libtiff's view of the sink -----------------------------------------------------------------

/// The file as libtiff sees it: a position it seeks to and writes at. Writing at the end is the
/// sink's sequential path; libtiff goes back only to put the first directory's offset into the
/// header and to fill in a directory after its values, which the sink overwrites in place. A
/// seek past the end (libtiff puts directories on even offsets) is filled with zeros.
struct TiffTarget {
    explicit TiffTarget(RewritableSink& into) : sink(into) {}
    RewritableSink& sink;
    std::uint64_t position = 0;
    /// The sink's error, kept while libtiff's frames return, thrown once they have.
    std::exception_ptr failure;
    /// Set once the writing is over: libtiff's clean-up may try to write again, which is refused.
    bool closed = false;
    tiff_detail::TiffMessage error{};
    /// The blocks written while the last directory was written (its tag values and the
    /// directory itself, a few KiB), kept while `keeping`: libtiff reads the previous page's
    /// directory back to link the next one to it, and these are all it reads.
    struct Block {
        std::uint64_t offset = 0;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Block> written;
    std::vector<Block> readable;
    bool keeping = false;
};

tmsize_t targetWrite(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* target = static_cast<TiffTarget*>(handle);
    if (target->closed || target->failure || size < 0) {
        return -1;
    }
    // No exception may pass through libtiff's frames: the sink's is kept and the write fails.
    try {
        std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(size));
        const std::uint64_t end = target->sink.size();
        if (target->position < end) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), end - target->position));
            target->sink.overwrite(target->position, bytes.first(count));
            bytes = bytes.subspan(count);
        } else if (target->position > end) {
            const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(target->position - end), 0);
            target->sink.write(zeros);
        }
        target->sink.write(bytes);
        if (target->keeping) {
            const auto* first = static_cast<const std::uint8_t*>(buffer);
            target->written.push_back({target->position, {first, first + size}});
        }
        target->position += static_cast<std::uint64_t>(size);
        return size;
    } catch (...) {
        target->failure = std::current_exception();
        return -1;
    }
}

tmsize_t targetRead(thandle_t handle, void* buffer, tmsize_t size)
{
    // Only the previous page's directory is read back, from the blocks kept when it was written.
    auto* target = static_cast<TiffTarget*>(handle);
    const auto wanted = static_cast<std::uint64_t>(size);
    for (const TiffTarget::Block& block : target->readable) {
        if (size >= 0 && target->position >= block.offset && target->position - block.offset <= block.bytes.size() &&
            wanted <= block.bytes.size() - (target->position - block.offset)) {
            std::memcpy(buffer, block.bytes.data() + (target->position - block.offset), static_cast<std::size_t>(size));
            target->position += wanted;
            return size;
        }
    }
    return -1;
}

toff_t targetSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* target = static_cast<TiffTarget*>(handle);
    return tiff_detail::clientSeek(target->position, target->sink.size(), offset, whence);
}

toff_t targetSize(thandle_t handle)
{
    return static_cast<TiffTarget*>(handle)->sink.size();
}

int targetError(TIFF*, void* userData, const char* module, const char* format, va_list arguments)
{
    tiff_detail::keepFirstMessage(static_cast<TiffTarget*>(userData)->error, module, format, arguments);
    return 1; // handled: libtiff's process-wide handler is not called
}

int targetWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1; // nothing a writer's warning says changes the file
}

/// The open libtiff handle of a file being written.
class TiffHandle {
public:
    TiffHandle(TiffTarget& target, bool bigTiff) : m_target(target)
    {
        tiff_detail::silenceGlobalHandlers();
        m_options = TIFFOpenOptionsAlloc();
        if (m_options == nullptr) {
            throw EOutOfResources("libtiff could not start writing");
        }
        TIFFOpenOptionsSetErrorHandlerExtR(m_options, targetError, &target);
        TIFFOpenOptionsSetWarningHandlerExtR(m_options, targetWarning, &target);
        m_tiff = TIFFClientOpenExt("TIFF", bigTiff ? "w8" : "w", &target, targetRead, targetWrite,
                                   targetSeek, tiff_detail::clientClose, targetSize, tiff_detail::clientNoMap,
                                   tiff_detail::clientUnmap, m_options);
        if (m_tiff == nullptr) {
            TIFFOpenOptionsFree(m_options);
            fail();
        }
    }
    TiffHandle(const TiffHandle&) = delete;
    TiffHandle& operator=(const TiffHandle&) = delete;
    ~TiffHandle()
    {
        m_target.closed = true;
        TIFFClose(m_tiff);
        TIFFOpenOptionsFree(m_options);
    }

    TIFF* tiff() const { return m_tiff; }

    /// Throws the sink's error, or else libtiff's.
    [[noreturn]] void fail() const
    {
        if (m_target.failure) {
            std::rethrow_exception(m_target.failure);
        }
        const std::string reason = m_target.error[0] != '\0' ? m_target.error.data() : "libtiff gave no reason";
        throw EWriteError("TIFF write error: " + reason);
    }

    /// Sets a tag; fails as fail() does.
    template <typename... Values>
    void set(ttag_t tag, Values... values)
    {
        if (TIFFSetField(m_tiff, tag, values...) == 0) {
            fail();
        }
    }

private:
    TiffTarget& m_target;
    TIFFOpenOptions* m_options = nullptr;
    TIFF* m_tiff = nullptr;
};

/// GDAL's nodata tag: the value as text, which GDAL reads whatever the sample type.
const TIFFFieldInfo kGdalNoDataField[] = {
    {kGdalNoDataTag, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALNoDataValue")},
};

void setTags(TiffHandle& file, const TBitmap& bitmap, const Layout& layout, const TiffWriteOptions& options)
{
    file.set(TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(bitmap.Width()));
    file.set(TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(bitmap.Height()));
    file.set(TIFFTAG_TILEWIDTH, static_cast<std::uint32_t>(kTiffTileSide));
    file.set(TIFFTAG_TILELENGTH, static_cast<std::uint32_t>(kTiffTileSide));
    file.set(TIFFTAG_SAMPLESPERPIXEL, int{layout.samplesPerPixel});
    file.set(TIFFTAG_BITSPERSAMPLE, int{layout.bitsPerSample});
    file.set(TIFFTAG_SAMPLEFORMAT, int{layout.sampleFormat});
    file.set(TIFFTAG_PHOTOMETRIC, int{layout.photometric});
    file.set(TIFFTAG_PLANARCONFIG, int{PLANARCONFIG_CONTIG});
    file.set(TIFFTAG_COMPRESSION, int{COMPRESSION_ADOBE_DEFLATE});
    if (layout.predictor != PREDICTOR_NONE) {
        file.set(TIFFTAG_PREDICTOR, int{layout.predictor});
    }
    if (layout.hasExtraSample) {
        const std::uint16_t extra = layout.extraSample;
        file.set(TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (layout.colourMap) {
        tiff_detail::ColourMap map = tiff_detail::colourMapOf(bitmap, layout);
        file.set(TIFFTAG_COLORMAP, map.red.data(), map.green.data(), map.blue.data());
    }
    if (const std::optional<tiff_detail::TiffResolution> resolution = tiff_detail::resolutionToWrite(bitmap)) {
        file.set(TIFFTAG_XRESOLUTION, resolution->x);
        file.set(TIFFTAG_YRESOLUTION, resolution->y);
        file.set(TIFFTAG_RESOLUTIONUNIT, int{resolution->unit});
    }
    if (const std::optional<double> noData = noDataToWrite(bitmap)) {
        if (TIFFMergeFieldInfo(file.tiff(), kGdalNoDataField, 1) != 0) {
            file.fail();
        }
        file.set(kGdalNoDataTag, numeric::ShortestText(*noData).c_str());
    }
    if (options.geo != nullptr && !tiff_detail::writeGeoTiffTags(file.tiff(), options.geo->affine, options.geo->keys)) {
        file.fail();
    }
}

/// The result's colour profile, XMP, IPTC and EXIF tags. The EXIF directory is written by us
/// right after the header, before libtiff places anything there (it puts every tile and its
/// directory at the end of what is written), and the EXIF tag points to it.
void setMetadataTags(TiffHandle& file, TiffTarget& target, const TiffMetadata& metadata, bool bigTiff)
{
    if (!metadata.iccProfile.empty()) {
        file.set(TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(metadata.iccProfile.size()), metadata.iccProfile.data());
    }
    if (!metadata.xmp.empty()) {
        file.set(TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(metadata.xmp.size()), metadata.xmp.data());
    }
    if (!metadata.iptc.empty()) {
        // libtiff counts this tag's values in bytes where it takes them as undefined bytes, and
        // in 32-bit numbers where it takes them as LONG (older versions), which then need the
        // data padded to whole numbers.
        const TIFFField* field = TIFFFieldWithTag(file.tiff(), TIFFTAG_RICHTIFFIPTC);
        const bool inLongs = field != nullptr && TIFFFieldDataType(field) == TIFF_LONG;
        std::vector<std::uint8_t> iptc = metadata.iptc;
        iptc.resize(inLongs ? (iptc.size() + 3) / 4 * 4 : iptc.size(), 0);
        file.set(TIFFTAG_RICHTIFFIPTC, static_cast<std::uint32_t>(iptc.size() / (inLongs ? 4 : 1)), iptc.data());
    }
    for (const ExifField& field : metadata.exif.image) {
        if (field.type == 2) {
            const std::string text(field.value.begin(), std::find(field.value.begin(), field.value.end(), 0));
            file.set(field.tag, text.c_str());
        } else if (field.tag == kExifOrientationTag && field.type == 3 && field.count == 1) {
            std::uint16_t orientation = 1;
            std::memcpy(&orientation, field.value.data(), 2);
            file.set(TIFFTAG_ORIENTATION, int{orientation});
        }
    }
    if (metadata.exif.exif.empty()) {
        return;
    }
    const std::uint64_t at = target.sink.size() + (target.sink.size() & 1);
    if (at != target.sink.size()) {
        const std::uint8_t zero = 0;
        target.sink.write(std::span(&zero, 1));
    }
    target.sink.write(placedExifDirectory(metadata.exif.exif, at, bigTiff));
    file.set(TIFFTAG_EXIFIFD, std::uint64_t{at});
}

/// The bytes the metadata tags may take.
std::uint64_t metadataBytesOf(const std::optional<TiffMetadata>& metadata)
{
    if (!metadata) {
        return 0;
    }
    std::uint64_t bytes = metadata->iccProfile.size() + metadata->xmp.size() + metadata->iptc.size() +
                          2 * exifDirectoryBytes(metadata->exif.exif, true);
    for (const ExifField& field : metadata->exif.image) {
        bytes += field.value.size() + 24;
    }
    return bytes;
}

/// The bytes the tags other than the tile arrays may take, with room to spare.
std::uint64_t tagBytesOf(const TBitmap& bitmap, const TiffWriteOptions& options)
{
    std::uint64_t bytes = 64 * 1024; // directory entries, colour map, resolution, nodata text
    if (options.geo != nullptr) {
        bytes += options.geo->keys.directory.size() * 2 + options.geo->keys.doubleParams.size() * 8 +
                 options.geo->keys.asciiParams.size() + 1;
    }
    return bytes + bitmap.Palette().size() * 6 + metadataBytesOf(tiffMetadata(bitmap));
}

} // namespace

std::uint64_t tiffWorstCaseBytes(std::int64_t width, std::int64_t height, int bitsPerSample, int samplesPerPixel,
                                 std::uint64_t tagBytes)
{
    const auto side = static_cast<std::uint64_t>(kTiffTileSide);
    const std::uint64_t tiles = ((static_cast<std::uint64_t>(width) + side - 1) / side) *
                                ((static_cast<std::uint64_t>(height) + side - 1) / side);
    const std::uint64_t rowBytes = (side * static_cast<std::uint64_t>(bitsPerSample * samplesPerPixel) + 7) / 8;
    const std::uint64_t tileBytes = rowBytes * side;
    // zlib's bound for one stream of tileBytes (compressBound), in 64 bits; each tile has its
    // offset and byte count in the directory's arrays, and libtiff may align a block on an even
    // offset.
    const std::uint64_t compressed = tileBytes + (tileBytes >> 12) + (tileBytes >> 14) + (tileBytes >> 25) + 13;
    const std::uint64_t header = 16;
    return header + tiles * (compressed + 1 + 16) + tagBytes;
}

struct TiffPageWriter::Open {
    Open(RewritableSink& sink, bool big) : target(sink), file(target, big), bigTiff(big) {}
    TiffTarget target;
    TiffHandle file;
    bool bigTiff;
};

TiffPageWriter::TiffPageWriter(RewritableSink& sink, bool bigTiff) : m_open(std::make_unique<Open>(sink, bigTiff))
{
}

TiffPageWriter::~TiffPageWriter() = default;

void writeTiff(const TBitmap& bitmap, RewritableSink& sink, const TiffWriteOptions& options)
{
    if (bitmap.Empty()) {
        throw EInvalidGraphicOperation("Cannot write an empty image as TIFF");
    }
    const Layout layout = tiff_detail::layoutOf(bitmap);
    const bool bigTiff =
        options.header == TiffHeader::BigTiff ||
        needsBigTiff(tiffWorstCaseBytes(bitmap.Width(), bitmap.Height(), layout.bitsPerSample, layout.samplesPerPixel,
                                        tagBytesOf(bitmap, options)));
    TiffPageWriter(sink, bigTiff).writePage(bitmap, options);
}

void TiffPageWriter::writePage(const TBitmap& bitmap, const TiffWriteOptions& options)
{
    if (bitmap.Empty()) {
        throw EInvalidGraphicOperation("Cannot write an empty image as TIFF");
    }
    TiffHandle& file = m_open->file;
    const Layout layout = tiff_detail::layoutOf(bitmap);
    const Tiles tiles(bitmap.Width(), bitmap.Height(), layout.bitsPerPixel());
    const std::optional<TiffMetadata> metadata = tiffMetadata(bitmap);
    setTags(file, bitmap, layout, options);
    if (metadata) {
        setMetadataTags(file, m_open->target, *metadata, m_open->bigTiff);
    }
    const int threads = std::clamp(threadsFor(options.threads), 1, kMaxThreads);
    // Compressed tiles wait for their turn in a ring: a row of tiles and a few per thread, so
    // that the threads keep busy while the writing goes on in order.
    const std::int64_t ahead = std::min<std::int64_t>(tiles.count(), tiles.across + 4 * threads);
    std::vector<CompressedTile> compressed(static_cast<std::size_t>(ahead));
    const RowsReady* rows = options.rows;
    OrderedWork<TileCompressor> work(
        // The writing thread compresses later tiles too while it waits: the other threads, always a
        // tile ahead of it, would otherwise leave it nothing but waiting.
        {.items = tiles.count(), .threads = threads, .ahead = ahead, .whileWaiting = WhileWaiting::RunAny},
        [&](std::int64_t tile, TileCompressor& compressor) {
            if (rows != nullptr) {
                rows->waitForRows(tiles.top(tile), tiles.top(tile) + tiles.rowsOf(tile));
            }
            tiff_detail::fetchTile(bitmap, layout, tiles, tile, compressor.pixels);
            tiff_detail::applyPredictor(layout, tiles, compressor.pixels, compressor.spare);
            compressor.compress(compressor.pixels, compressed[static_cast<std::size_t>(tile % ahead)]);
        });
    work.run([&] {
        for (std::int64_t tile = 0; tile < tiles.count(); ++tile) {
            work.waitFor(tile);
            CompressedTile& data = compressed[static_cast<std::size_t>(tile % ahead)];
            if (TIFFWriteRawTile(file.tiff(), static_cast<std::uint32_t>(tile), data.bytes.data(),
                                 static_cast<tmsize_t>(data.size)) < 0) {
                file.fail();
            }
            work.release(tile + 1);
            if (rows != nullptr && (tile + 1) % tiles.across == 0) {
                rows->rowsDone(tiles.top(tile), tiles.top(tile) + tiles.rowsOf(tile));
            }
            reportProgress(options.progress, static_cast<std::uint64_t>(tile + 1),
                           static_cast<std::uint64_t>(tiles.count()));
            stopIfRequested(options.progress);
        }
    });
    // What this directory writes is kept until the next page's is written, which links to it.
    TiffTarget& target = m_open->target;
    target.readable = std::move(target.written);
    target.written.clear();
    target.keeping = true;
    const int directoryWritten = TIFFWriteDirectory(file.tiff());
    target.keeping = false;
    target.readable.clear();
    if (directoryWritten == 0) {
        file.fail();
    }
}

std::vector<std::uint8_t> encodeTiff(const TBitmap& bitmap, const TiffWriteOptions& options)
{
    MemorySink sink;
    writeTiff(bitmap, sink, options);
    return std::move(sink.bytes());
}

} // namespace veltrask::images
