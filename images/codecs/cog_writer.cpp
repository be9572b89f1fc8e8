// SPDX-License-Identifier: MIT
// Cloud Optimized GeoTIFF writing: the directories first, overviews made as the rows arrive, the full picture's tiles last.
#include "images/codecs/cog_writer.h"

#include "images/codecs/metadata_writer.h"
#include "images/codecs/tiff_directory.h"
#include "images/codecs/tiff_geo.h"
#include "images/codecs/tiff_tiles.h"
#include "images/codecs/tiff_values.h"
#include "images/files/spool.h"
#include "images/parallel/ordered_work.h"
#include "images/threads.h"
#include "numeric/shortest_text.h"
#include "platform/core/errors.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace veltrask::images {
namespace {

using tiff_detail::Averaging;
using tiff_detail::CompressedTile;
using tiff_detail::Layout;
using tiff_detail::OverviewLevel;
using tiff_detail::TiffField;
using tiff_detail::TiledDirectory;
using tiff_detail::TileCompressor;
using tiff_detail::Tiles;

static_assert(kCogGhost.size() == 43 + 140, "the size in GDAL's structural metadata must count its text");

constexpr std::uint16_t kNewSubfileTypeTag = 254;
constexpr std::uint32_t kReducedImage = 1;

/// One level of the file: its size, its tiles, the bands of rows an overview is made in, and
/// where its compressed tiles wait.
struct Level {
    Level(OverviewLevel levelSize, int bitsPerPixel)
        : size(levelSize), tiles(levelSize.width, levelSize.height, bitsPerPixel, kCogTileSide),
          bands(static_cast<std::size_t>(tiles.down)), places(static_cast<std::size_t>(tiles.count())),
          byteCounts(static_cast<std::size_t>(tiles.count()))
    {
    }
    OverviewLevel size;
    Tiles tiles;
    /// An overview's rows, one bitmap for each row of tiles, made when its first pixel is
    /// written and dropped once nothing reads it any more.
    std::vector<std::unique_ptr<TBitmap>> bands;
    std::vector<std::uint64_t> places;
    std::vector<std::uint64_t> byteCounts;
};

/// One piece of work: a tile of a level. An overview's tiles need earlier pieces finished (the
/// rows they are made from): the pieces before `after`.
struct Piece {
    int level = 0;
    std::int64_t tile = 0;
    std::int64_t after = 0;
};

/// The order the pieces are made in, which also decides when an overview band is complete: each
/// band of the picture's tiles, then every overview band whose rows are all made by then.
struct Schedule {
    std::vector<Piece> pieces;
    /// For each piece, the overview bands (level, band) nothing reads once it is done.
    std::vector<std::vector<std::pair<int, std::int64_t>>> bandsDoneAfter;
};

/// The rows of the level above that row `row` of level `level` is made from: the last one.
std::int32_t lastRowNeeded(const std::vector<Level>& levels, std::size_t level, std::int32_t row, bool averaged)
{
    if (!averaged) {
        return tiff_detail::nearestSource(row, levels[level].size.factor, levels[0].size.height);
    }
    return std::min(2 * row + 1, levels[level - 1].size.height - 1);
}

Schedule scheduleOf(const std::vector<Level>& levels, bool averaged)
{
    Schedule schedule;
    const auto side = static_cast<std::int64_t>(kCogTileSide);
    const Tiles& picture = levels[0].tiles;
    std::vector<std::int64_t> nextBand(levels.size(), 0);
    std::vector<std::vector<std::int64_t>> lastPieceOf(levels.size());
    for (std::size_t level = 1; level < levels.size(); ++level) {
        lastPieceOf[level].assign(static_cast<std::size_t>(levels[level].tiles.down), 0);
    }
    for (std::int64_t band = 0; band < picture.down; ++band) {
        for (std::int64_t column = 0; column < picture.across; ++column) {
            schedule.pieces.push_back({0, band * picture.across + column, 0});
        }
        nextBand[0] = band + 1;
        for (std::size_t level = 1; level < levels.size(); ++level) {
            const Tiles& tiles = levels[level].tiles;
            const std::size_t above = averaged ? level - 1 : 0;
            for (; nextBand[level] < tiles.down; ++nextBand[level]) {
                const auto lastRow = static_cast<std::int32_t>(std::min<std::int64_t>((nextBand[level] + 1) * side, tiles.height) - 1);
                const std::int32_t needed = lastRowNeeded(levels, level, lastRow, averaged);
                if (needed / side >= nextBand[above]) {
                    break;
                }
                const auto first = static_cast<std::int64_t>(schedule.pieces.size());
                for (std::int64_t column = 0; column < tiles.across; ++column) {
                    schedule.pieces.push_back({static_cast<int>(level), nextBand[level] * tiles.across + column, first});
                }
                lastPieceOf[level][static_cast<std::size_t>(nextBand[level])] =
                    static_cast<std::int64_t>(schedule.pieces.size()) - 1;
            }
        }
    }
    // A band is read by its own tiles, and when averaged by the band below that is made from it.
    schedule.bandsDoneAfter.resize(schedule.pieces.size());
    for (std::size_t level = 1; level < levels.size(); ++level) {
        for (std::size_t band = 0; band < lastPieceOf[level].size(); ++band) {
            std::int64_t last = lastPieceOf[level][band];
            if (averaged && level + 1 < levels.size()) {
                last = std::max(last, lastPieceOf[level + 1][band / 2]);
            }
            schedule.bandsDoneAfter[static_cast<std::size_t>(last)].emplace_back(static_cast<int>(level),
                                                                                 static_cast<std::int64_t>(band));
        }
    }
    return schedule;
}

/// A field of bytes of the given type.
TiffField bytesField(std::uint16_t tag, tiff_detail::FieldType type, std::span<const std::uint8_t> bytes, std::uint64_t count)
{
    return {.tag = tag, .type = type, .count = count, .bytes = std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

/// The picture's colour profile, XMP, IPTC and EXIF fields, as writeTiff writes them.
void addMetadataFields(std::vector<TiffField>& fields, const std::optional<TiffMetadata>& metadata, bool bigTiff)
{
    using tiff_detail::FieldType;
    if (!metadata) {
        return;
    }
    // The numbers of the undefined and byte types, which the writers of the other fields need not.
    const auto undefined = static_cast<FieldType>(7);
    const auto byte = static_cast<FieldType>(1);
    if (!metadata->iccProfile.empty()) {
        fields.push_back(bytesField(kTiffIccProfileTag, undefined, metadata->iccProfile, metadata->iccProfile.size()));
    }
    if (!metadata->xmp.empty()) {
        fields.push_back(bytesField(kTiffXmpTag, byte, metadata->xmp, metadata->xmp.size()));
    }
    if (!metadata->iptc.empty()) {
        fields.push_back(bytesField(kTiffIptcTag, undefined, metadata->iptc, metadata->iptc.size()));
    }
    for (const ExifField& field : metadata->exif.image) {
        fields.push_back(bytesField(field.tag, static_cast<FieldType>(field.type), field.value, field.count));
    }
    if (!metadata->exif.exif.empty()) {
        TiffField pointer{.tag = kExifIfdTag, .type = bigTiff ? FieldType::Long8 : FieldType::Long, .count = 1,
                          .bytes = std::vector<std::uint8_t>(bigTiff ? 8 : 4, 0)};
        const std::vector<ExifField> exif = metadata->exif.exif;
        pointer.subDirectoryBytes = exifDirectoryBytes(exif, bigTiff);
        pointer.subDirectory = [exif, bigTiff](std::uint64_t at) { return placedExifDirectory(exif, at, bigTiff); };
        fields.push_back(std::move(pointer));
    }
}

/// The fields of one level's directory, as writeTiff's tags: the picture's also carries its
/// resolution, position and metadata, each overview says it is one.
std::vector<TiffField> fieldsOf(const TBitmap& bitmap, const Layout& layout, const Level& level, bool picture,
                                const CogWriteOptions& options, bool bigTiff)
{
    using namespace tiff_detail;
    std::vector<TiffField> fields;
    if (!picture) {
        fields.push_back(longField(kNewSubfileTypeTag, kReducedImage));
    }
    fields.push_back(longField(TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(level.size.width)));
    fields.push_back(longField(TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(level.size.height)));
    const std::vector<std::uint16_t> bits(layout.samplesPerPixel, layout.bitsPerSample);
    fields.push_back(shortField(TIFFTAG_BITSPERSAMPLE, bits));
    const std::uint16_t compression = COMPRESSION_ADOBE_DEFLATE;
    fields.push_back(shortField(TIFFTAG_COMPRESSION, {&compression, 1}));
    fields.push_back(shortField(TIFFTAG_PHOTOMETRIC, {&layout.photometric, 1}));
    fields.push_back(shortField(TIFFTAG_SAMPLESPERPIXEL, {&layout.samplesPerPixel, 1}));
    const std::uint16_t contiguous = PLANARCONFIG_CONTIG;
    fields.push_back(shortField(TIFFTAG_PLANARCONFIG, {&contiguous, 1}));
    if (layout.predictor != PREDICTOR_NONE) {
        fields.push_back(shortField(TIFFTAG_PREDICTOR, {&layout.predictor, 1}));
    }
    if (layout.colourMap) {
        const ColourMap map = colourMapOf(bitmap, layout);
        std::vector<std::uint16_t> values = map.red;
        values.insert(values.end(), map.green.begin(), map.green.end());
        values.insert(values.end(), map.blue.begin(), map.blue.end());
        fields.push_back(shortField(TIFFTAG_COLORMAP, values));
    }
    const std::uint16_t side = kCogTileSide;
    fields.push_back(shortField(TIFFTAG_TILEWIDTH, {&side, 1}));
    fields.push_back(shortField(TIFFTAG_TILELENGTH, {&side, 1}));
    if (layout.hasExtraSample) {
        fields.push_back(shortField(TIFFTAG_EXTRASAMPLES, {&layout.extraSample, 1}));
    }
    const std::vector<std::uint16_t> formats(layout.samplesPerPixel, layout.sampleFormat);
    fields.push_back(shortField(TIFFTAG_SAMPLEFORMAT, formats));
    if (const std::optional<double> noData = noDataToWrite(bitmap)) {
        fields.push_back(asciiField(kGdalNoDataTag, numeric::ShortestText(*noData)));
    }
    if (!picture) {
        return fields;
    }
    if (const std::optional<TiffResolution> resolution = resolutionToWrite(bitmap)) {
        fields.push_back(rationalField(TIFFTAG_XRESOLUTION, resolution->x));
        fields.push_back(rationalField(TIFFTAG_YRESOLUTION, resolution->y));
        fields.push_back(shortField(TIFFTAG_RESOLUTIONUNIT, {&resolution->unit, 1}));
    }
    if (options.geo != nullptr) {
        const GeoTiffTagValues geo = geoTiffTagValues(options.geo->affine, options.geo->keys);
        const std::pair<std::uint16_t, const std::vector<double>*> doubles[] = {
            {kModelPixelScaleTag, &geo.position.pixelScale},
            {kModelTiepointTag, &geo.position.tiepoint},
            {kModelTransformationTag, &geo.position.transformation},
            {kGeoDoubleParamsTag, &geo.keys.doubleParams},
        };
        for (const auto& [tag, values] : doubles) {
            if (!values->empty()) {
                fields.push_back(doubleField(tag, *values));
            }
        }
        fields.push_back(shortField(kGeoKeyDirectoryTag, geo.keys.directory));
        if (!geo.keys.asciiParams.empty()) {
            fields.push_back(asciiField(kGeoAsciiParamsTag, geo.keys.asciiParams));
        }
    }
    addMetadataFields(fields, tiffMetadata(bitmap), bigTiff);
    return fields;
}

/// A thread's scratch space: its compressor and the tile it compressed.
struct CogScratch {
    TileCompressor compressor;
    CompressedTile compressed;
};

/// The work of one file: the levels, where their tiles wait, and the making of each piece.
class CogWork {
public:
    CogWork(const TBitmap& bitmap, const CogWriteOptions& options)
        : m_bitmap(bitmap), m_options(options), m_layout(tiff_detail::layoutOf(bitmap)),
          m_averaging(tiff_detail::averagingOf(bitmap, m_layout, options.overviews, tiff_detail::noDataToWrite(bitmap))),
          m_spool(options.spoolFolder, options.spoolMemoryBytes)
    {
        for (const OverviewLevel& size : tiff_detail::overviewLevels(bitmap.Width(), bitmap.Height(), kCogTileSide)) {
            m_levels.emplace_back(size, m_layout.bitsPerPixel());
        }
        m_schedule = scheduleOf(m_levels, m_averaging.has_value());
        if (!m_averaging) {
            m_nearestColumns.resize(m_levels.size());
            for (std::size_t level = 1; level < m_levels.size(); ++level) {
                m_nearestColumns[level] =
                    tiff_detail::nearestColumns(m_levels[level].size.factor, bitmap.Width(), m_levels[level].size.width);
            }
        }
    }

    void run()
    {
        const int threads = std::clamp(threadsFor(m_options.threads), 1, kMaxThreads);
        const auto count = static_cast<std::int64_t>(m_schedule.pieces.size());
        const Tiles& picture = m_levels[0].tiles;
        // Two rows of the picture's tiles may be under way while the overview bands between
        // them wait for the first.
        const std::int64_t ahead = std::min<std::int64_t>(count, 2 * picture.across + 4 * threads);
        OrderedWork<CogScratch> work({.items = count, .threads = threads, .ahead = ahead, .whileWaiting = WhileWaiting::RunAny},
                                     [&](std::int64_t index, CogScratch& scratch) { makePiece(work, index, scratch); });
        const RowsReady* rows = m_options.rows;
        work.run([&] {
            for (std::int64_t index = 0; index < count; ++index) {
                work.waitFor(index);
                work.release(index + 1);
                const Piece& piece = m_schedule.pieces[static_cast<std::size_t>(index)];
                if (rows != nullptr && piece.level == 0 && (piece.tile + 1) % picture.across == 0) {
                    // The band's tiles are compressed and its overview pixels taken.
                    rows->rowsDone(picture.top(piece.tile), picture.top(piece.tile) + picture.rowsOf(piece.tile));
                }
                for (const auto& [level, band] : m_schedule.bandsDoneAfter[static_cast<std::size_t>(index)]) {
                    const std::scoped_lock lock(m_bandsMutex);
                    m_levels[static_cast<std::size_t>(level)].bands[static_cast<std::size_t>(band)].reset();
                }
                reportProgress(m_options.progress, static_cast<std::uint64_t>(index + 1), static_cast<std::uint64_t>(count));
                stopIfRequested(m_options.progress);
            }
        });
    }

    /// Writes the file: the directories, then the tiles from the smallest level to the picture.
    void writeTo(ByteSink& sink)
    {
        // The directories' fields depend on the header form only through the EXIF directory's
        // own form, which takes more bytes in BigTIFF: the classic form decides.
        const auto directoriesOf = [&](bool big) {
            std::vector<TiledDirectory> made;
            for (std::size_t level = 0; level < m_levels.size(); ++level) {
                made.push_back({fieldsOf(m_bitmap, m_layout, m_levels[level], level == 0, m_options, big),
                                static_cast<std::uint64_t>(m_levels[level].tiles.count())});
            }
            return made;
        };
        std::vector<TiledDirectory> directories = directoriesOf(false);
        std::vector<std::vector<std::uint64_t>> byteCounts;
        std::uint64_t dataBytes = 0;
        for (std::size_t level = 0; level < m_levels.size(); ++level) {
            byteCounts.push_back(m_levels[level].byteCounts);
            for (const std::uint64_t bytes : m_levels[level].byteCounts) {
                dataBytes += 4 + bytes + 4; // with the size before and the last 4 bytes after
            }
        }
        const bool bigTiff = m_options.header == TiffHeader::BigTiff ||
                             tiff_detail::frontBytes(false, kCogGhost, directories) + dataBytes > 0xFFFF'FFFFull;
        if (bigTiff) {
            directories = directoriesOf(true);
        }
        std::uint64_t position = tiff_detail::frontBytes(bigTiff, kCogGhost, directories);
        std::vector<std::vector<std::uint64_t>> offsets(m_levels.size());
        for (std::size_t level = m_levels.size(); level-- > 0;) {
            for (const std::uint64_t bytes : m_levels[level].byteCounts) {
                offsets[level].push_back(position + 4);
                position += 4 + bytes + 4;
            }
        }
        sink.write(tiff_detail::directoriesFirst(bigTiff, kCogGhost, directories, offsets, byteCounts));
        for (std::size_t level = m_levels.size(); level-- > 0;) {
            const Level& of = m_levels[level];
            for (std::size_t tile = 0; tile < of.places.size(); ++tile) {
                const auto size = static_cast<std::size_t>(of.byteCounts[tile]);
                const std::span<const std::uint8_t> data = m_spool.read(of.places[tile], size);
                const auto leaderValue = static_cast<std::uint32_t>(size);
                const std::array<std::uint8_t, 4> leader = {
                    static_cast<std::uint8_t>(leaderValue), static_cast<std::uint8_t>(leaderValue >> 8),
                    static_cast<std::uint8_t>(leaderValue >> 16), static_cast<std::uint8_t>(leaderValue >> 24)};
                std::array<std::uint8_t, 4> trailer{};
                std::copy(data.end() - std::min<std::ptrdiff_t>(4, static_cast<std::ptrdiff_t>(size)), data.end(),
                          trailer.begin());
                const std::span<const std::uint8_t> parts[] = {leader, data, trailer};
                sink.writeParts(parts);
            }
        }
    }

private:
    TBitmap& bandOf(std::size_t level, std::int64_t band)
    {
        const std::scoped_lock lock(m_bandsMutex);
        std::unique_ptr<TBitmap>& bitmap = m_levels[level].bands[static_cast<std::size_t>(band)];
        if (!bitmap) {
            const Tiles& tiles = m_levels[level].tiles;
            const auto rows = static_cast<std::int32_t>(std::min<std::int64_t>(kCogTileSide, tiles.height - band * kCogTileSide));
            bitmap = std::make_unique<TBitmap>(tiff_detail::overviewBitmap(m_bitmap, tiles.width, rows));
        }
        return *bitmap;
    }

    /// Row `row` of overview `level`, in the band that holds it.
    std::uint8_t* overviewRow(std::size_t level, std::int32_t row)
    {
        return bandOf(level, row / kCogTileSide).ScanLine(row % kCogTileSide);
    }

    void makePiece(OrderedWork<CogScratch>& work, std::int64_t index, CogScratch& scratch)
    {
        const Piece& piece = m_schedule.pieces[static_cast<std::size_t>(index)];
        const auto level = static_cast<std::size_t>(piece.level);
        const Tiles& tiles = m_levels[level].tiles;
        if (level == 0) {
            if (m_options.rows != nullptr) {
                m_options.rows->waitForRows(tiles.top(piece.tile), tiles.top(piece.tile) + tiles.rowsOf(piece.tile));
            }
            takeOverviewPixels(piece.tile);
            compress(m_bitmap, tiles, piece.tile, scratch);
        } else {
            work.waitUntilFinished(piece.after - 1);
            const std::int64_t band = piece.tile / tiles.across;
            const std::int64_t column = piece.tile % tiles.across;
            if (m_averaging && level >= 2) {
                averageTile(level, piece.tile);
            }
            const TBitmap& rows = bandOf(level, band);
            compress(rows, Tiles(tiles.width, rows.Height(), m_layout.bitsPerPixel(), kCogTileSide), column, scratch);
        }
        storeTile(level, piece.tile, scratch.compressed);
    }

    /// The overview pixels that the picture's `tile` holds: with Nearest, those of every level
    /// whose source lies in it; averaged, the first overview's means of its 2 x 2 blocks.
    void takeOverviewPixels(std::int64_t tile)
    {
        if (m_levels.size() < 2) {
            return;
        }
        const Tiles& tiles = m_levels[0].tiles;
        const std::int32_t top = tiles.top(tile);
        const std::int32_t bottom = top + tiles.rowsOf(tile);
        const std::int32_t left = tiles.left(tile);
        const std::int32_t right = left + tiles.columnsOf(tile);
        const std::int32_t width = tiles.width;
        const std::int32_t height = tiles.height;
        if (m_averaging) {
            for (std::int32_t row = top / 2; row < (bottom + 1) / 2; ++row) {
                const std::uint8_t* upper = m_bitmap.ScanLine(2 * row);
                const std::uint8_t* lower = 2 * row + 1 < height ? m_bitmap.ScanLine(2 * row + 1) : nullptr;
                tiff_detail::averageRow(*m_averaging, upper, lower, width, left / 2, (right + 1) / 2, overviewRow(1, row));
            }
            return;
        }
        const int bits = m_bitmap.BitsPerPixel();
        // Packed pixels of neighbouring tiles can share a byte of a small overview's row, so
        // their pixels are taken one tile at a time; whole bytes need no lock.
        std::unique_lock packed(m_packedMutex, std::defer_lock);
        if (bits < 8) {
            packed.lock();
        }
        for (std::size_t level = 1; level < m_levels.size(); ++level) {
            const OverviewLevel& size = m_levels[level].size;
            const std::int32_t factor = size.factor;
            // The columns whose source lies in the tile, and the first row whose source can.
            const std::vector<std::int32_t>& sources = m_nearestColumns[level];
            const auto firstColumn = static_cast<std::int32_t>(
                std::lower_bound(sources.begin(), sources.end(), left) - sources.begin());
            const auto lastColumn = static_cast<std::int32_t>(
                std::lower_bound(sources.begin(), sources.end(), right) - sources.begin());
            const std::int32_t firstRow = top <= factor / 2 ? 0 : (top - factor / 2 + factor - 1) / factor;
            for (std::int32_t row = firstRow; row < size.height; ++row) {
                const std::int32_t sourceRow = tiff_detail::nearestSource(row, factor, height);
                if (sourceRow >= bottom) {
                    break;
                }
                if (sourceRow < top) {
                    continue;
                }
                tiff_detail::takeNearest(m_bitmap.ScanLine(sourceRow), sources, firstColumn, lastColumn,
                                         overviewRow(level, row), bits);
            }
        }
    }

    /// Overview `level` (2 or more) of an averaged file: the means of `tile`, from the level above.
    void averageTile(std::size_t level, std::int64_t tile)
    {
        const Tiles& tiles = m_levels[level].tiles;
        const Tiles& above = m_levels[level - 1].tiles;
        const std::int32_t top = tiles.top(tile);
        const std::int32_t left = tiles.left(tile);
        for (std::int32_t row = top; row < top + tiles.rowsOf(tile); ++row) {
            const std::uint8_t* upper = overviewRow(level - 1, 2 * row);
            const std::uint8_t* lower = 2 * row + 1 < above.height ? overviewRow(level - 1, 2 * row + 1) : nullptr;
            tiff_detail::averageRow(*m_averaging, upper, lower, above.width, left, left + tiles.columnsOf(tile),
                                    overviewRow(level, row));
        }
    }

    void compress(const TBitmap& rows, const Tiles& tiles, std::int64_t tile, CogScratch& scratch) const
    {
        tiff_detail::fetchTile(rows, m_layout, tiles, tile, scratch.compressor.pixels);
        tiff_detail::applyPredictor(m_layout, tiles, scratch.compressor.pixels, scratch.compressor.spare);
        scratch.compressor.compress(scratch.compressor.pixels, scratch.compressed);
    }

    void storeTile(std::size_t level, std::int64_t tile, const CompressedTile& compressed)
    {
        const std::scoped_lock lock(m_spoolMutex);
        const auto index = static_cast<std::size_t>(tile);
        m_levels[level].places[index] = m_spool.append({compressed.bytes.data(), compressed.size});
        m_levels[level].byteCounts[index] = compressed.size;
    }

    const TBitmap& m_bitmap;
    const CogWriteOptions& m_options;
    Layout m_layout;
    std::optional<Averaging> m_averaging;
    std::vector<Level> m_levels;
    Schedule m_schedule;
    /// Nearest: for each overview, the picture's column each of its columns takes.
    std::vector<std::vector<std::int32_t>> m_nearestColumns;
    std::mutex m_bandsMutex;
    std::mutex m_spoolMutex;
    std::mutex m_packedMutex;
    Spool m_spool;
};

} // namespace

void writeCog(const TBitmap& bitmap, ByteSink& sink, const CogWriteOptions& options)
{
    if (bitmap.Empty()) {
        throw EInvalidGraphicOperation("Cannot write an empty image as TIFF");
    }
    CogWork work(bitmap, options);
    work.run();
    work.writeTo(sink);
}

std::vector<std::uint8_t> encodeCog(const TBitmap& bitmap, const CogWriteOptions& options)
{
    MemorySink sink;
    writeCog(bitmap, sink, options);
    return std::move(sink.bytes());
}

} // namespace veltrask::images
