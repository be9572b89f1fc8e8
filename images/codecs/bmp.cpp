// SPDX-License-Identifier: MIT
// BMP reading (every header version, RLE, bit fields) and the writer that streams rows to a sink.
#include "images/codecs/bmp.h"

#include "images/codecs/byte_reader.h"
#include "images/parallel/ordered_work.h"
#include "images/pixel_maths.h"
#include "images/threads.h"
#include "platform/core/errors.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace veltrask::images {
namespace {

// Rows are read and written about 1 MiB at a time.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
// Pieces of rows that make a second thread worth starting to copy them.
constexpr std::int32_t kPiecesPerThread = 16;

using platform::LoadResString;
using platform::TResStringRec;

constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::uint32_t kCoreHeaderBytes = 12;
constexpr std::uint32_t kInfoHeaderBytes = 40;

// biCompression values of the Windows headers. In the OS/2 2.x headers (16 and 64 bytes) 3 and
// 4 mean Huffman 1D and RLE24 instead; neither is read.
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiAlphaBitfields = 6;

/// What the information header (and the masks after a 40-byte one) say.
struct DibHeader {
    std::uint32_t headerBytes = 0;
    std::int32_t width = 0;
    std::int32_t height = 0; ///< rows as the header counts them, always positive
    bool topDown = false;
    int bitsPerPixel = 0;
    std::uint32_t compression = kBiRgb;
    std::uint32_t colorsUsed = 0;
    Resolution resolution; ///< pixels per metre, when both are given
    BitFields masks;
    std::size_t masksAfterHeaderBytes = 0;

    bool core() const { return headerBytes == kCoreHeaderBytes; }
    std::size_t paletteEntryBytes() const { return core() ? 3 : 4; }
    /// Offset of the colour table from the start of the information header.
    std::size_t paletteOffset() const { return headerBytes + masksAfterHeaderBytes; }
};

DibHeader readDibHeader(const ByteReader& bytes, std::size_t at)
{
    DibHeader header;
    header.headerBytes = bytes.u32(at);
    switch (header.headerBytes) {
    case 12:  // BITMAPCOREHEADER (OS/2 1.x)
    case 16:  // OS/2 2.x, shortened
    case 40:  // BITMAPINFOHEADER
    case 52:  // BITMAPV2INFOHEADER (RGB masks)
    case 56:  // BITMAPV3INFOHEADER (RGBA masks)
    case 64:  // OS/2 2.x, full
    case 108: // BITMAPV4HEADER
    case 124: // BITMAPV5HEADER
        break;
    default: bytes.fail();
    }
    bytes.require(at, header.headerBytes);

    std::int64_t height = 0;
    unsigned planes = 0;
    if (header.core()) {
        header.width = bytes.u16(at + 4);
        height = bytes.u16(at + 6);
        planes = bytes.u16(at + 8);
        header.bitsPerPixel = bytes.u16(at + 10);
    } else {
        header.width = bytes.i32(at + 4);
        height = bytes.i32(at + 8);
        planes = bytes.u16(at + 12);
        header.bitsPerPixel = bytes.u16(at + 14);
        if (header.headerBytes >= 20) {
            header.compression = bytes.u32(at + 16);
        }
        if (header.headerBytes >= 36) {
            header.colorsUsed = bytes.u32(at + 32);
            const std::int32_t xPerMetre = bytes.i32(at + 24);
            const std::int32_t yPerMetre = bytes.i32(at + 28);
            if (xPerMetre > 0 && yPerMetre > 0) {
                header.resolution = {static_cast<double>(xPerMetre), static_cast<double>(yPerMetre),
                                     ResolutionUnit::Metre};
            }
        }
    }
    // INT32_MIN has no positive counterpart; it is no real height anyway.
    if (header.width <= 0 || height == 0 || height == std::numeric_limits<std::int32_t>::min() || planes != 1) {
        bytes.fail();
    }
    header.topDown = height < 0;
    header.height = static_cast<std::int32_t>(height < 0 ? -height : height);

    const int bits = header.bitsPerPixel;
    const bool os2 = header.headerBytes == 16 || header.headerBytes == 64;
    switch (bits) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 32: break;
    default: bytes.fail();
    }
    switch (header.compression) {
    case kBiRgb: break;
    case kBiRle8:
    case kBiRle4:
        // RLE streams run bottom up by definition; a top-down RLE picture is not defined.
        if (bits != (header.compression == kBiRle8 ? 8 : 4) || header.topDown) {
            bytes.fail();
        }
        break;
    case kBiBitfields:
    case kBiAlphaBitfields:
        if (os2 || (bits != 16 && bits != 32)) {
            bytes.fail();
        }
        if (header.headerBytes >= 52) {
            header.masks = {bytes.u32(at + 40), bytes.u32(at + 44), bytes.u32(at + 48)};
        } else {
            // A 40-byte header is followed by the masks: three, or four with alpha.
            header.masksAfterHeaderBytes = header.compression == kBiBitfields ? 12 : 16;
            const std::size_t masksAt = at + header.headerBytes;
            header.masks = {bytes.u32(masksAt), bytes.u32(masksAt + 4), bytes.u32(masksAt + 8)};
            bytes.require(masksAt, header.masksAfterHeaderBytes);
        }
        break;
    default: bytes.fail(); // JPEG, PNG, CMYK and the OS/2 compressions
    }
    return header;
}

std::vector<PaletteEntry> readPalette(const ByteReader& bytes, std::size_t at, std::size_t entries, std::size_t entryBytes)
{
    bytes.require(at, static_cast<std::uint64_t>(entries) * entryBytes);
    std::vector<PaletteEntry> palette(entries);
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint8_t* entry = bytes.at(at + i * entryBytes);
        palette[i] = {entry[0], entry[1], entry[2], entryBytes == 4 ? entry[3] : std::uint8_t{0}};
    }
    return palette;
}

/// Entries of the colour table the header declares (they are all in the file, whether or not
/// the depth can use them), and how many of them the bitmap keeps.
struct PaletteCount {
    std::uint64_t declared = 0;
    std::size_t kept = 0;
};

PaletteCount paletteCount(const DibHeader& header)
{
    if (header.bitsPerPixel > 8) {
        return {header.core() ? 0 : header.colorsUsed, 0};
    }
    const std::uint64_t full = std::uint64_t{1} << header.bitsPerPixel;
    const std::uint64_t declared = header.core() || header.colorsUsed == 0 ? full : header.colorsUsed;
    return {declared, static_cast<std::size_t>(std::min(declared, full))};
}

/// Writes one 4- or 8-bit index at pixel x of a packed row.
void putIndex(std::uint8_t* row, std::int64_t x, int bitsPerPixel, std::uint8_t index)
{
    const auto ux = static_cast<std::size_t>(x);
    if (bitsPerPixel == 8) {
        row[ux] = index;
    } else if (ux % 2 == 0) {
        row[ux / 2] = static_cast<std::uint8_t>((row[ux / 2] & 0x0F) | index << 4);
    } else {
        row[ux / 2] = static_cast<std::uint8_t>((row[ux / 2] & 0xF0) | (index & 0x0F));
    }
}

/// Expands an RLE4 or RLE8 stream into `bitmap`, whose rows are all 0 beforehand. Every
/// instruction takes at least two bytes of input and sets at most 255 pixels, so the work is
/// bounded by the stream's length whatever its deltas and runs claim. Pixels that would land
/// past a row's end are dropped (a run never wraps into the next row), and the stream stops
/// once it moves past the top row.
void decodeRle(const ByteReader& bytes, std::size_t at, TBitmap& bitmap, int bitsPerPixel)
{
    const std::int64_t width = bitmap.Width();
    const std::int64_t height = bitmap.Height();
    std::int64_t x = 0;
    std::int64_t y = 0; // counted from the bottom row, as the stream runs
    std::size_t position = at;
    const std::size_t end = bytes.size();
    while (y < height) {
        if (end - position < 2) {
            bytes.fail(); // ended before its end-of-bitmap mark and before the last row
        }
        const std::uint8_t count = bytes.u8(position);
        const std::uint8_t value = bytes.u8(position + 1);
        position += 2;
        std::uint8_t* row = bitmap.Bits() + static_cast<std::size_t>(height - 1 - y) * bitmap.StrideBytes();
        if (count > 0) {
            // An encoded run: RLE4 alternates the two nibbles of `value`, starting with the high one.
            const std::int64_t visible = std::clamp<std::int64_t>(width - x, 0, count);
            for (std::int64_t i = 0; i < visible; ++i) {
                const std::uint8_t index =
                    bitsPerPixel == 8 ? value : static_cast<std::uint8_t>(i % 2 == 0 ? value >> 4 : value & 0x0F);
                putIndex(row, x + i, bitsPerPixel, index);
            }
            x += count;
            continue;
        }
        switch (value) {
        case 0: // end of line
            x = 0;
            ++y;
            break;
        case 1: // end of bitmap: the pixels not yet set stay index 0
            return;
        case 2: // delta: right and up by the next two bytes
            bytes.require(position, 2);
            x += bytes.u8(position);
            y += bytes.u8(position + 1);
            position += 2;
            break;
        default: {
            // Absolute mode: `value` pixels stored as they are, padded to a 16-bit boundary.
            const std::size_t dataBytes = bitsPerPixel == 8 ? value : (value + 1u) / 2;
            bytes.require(position, dataBytes);
            const std::int64_t visible = std::clamp<std::int64_t>(width - x, 0, value);
            for (std::int64_t i = 0; i < visible; ++i) {
                const auto ui = static_cast<std::size_t>(i);
                const std::uint8_t byte = bytes.u8(position + (bitsPerPixel == 8 ? ui : ui / 2));
                const std::uint8_t index =
                    bitsPerPixel == 8 ? byte : static_cast<std::uint8_t>(ui % 2 == 0 ? byte >> 4 : byte & 0x0F);
                putIndex(row, x + i, bitsPerPixel, index);
            }
            x += value;
            // The padding byte of the stream's very last run may be missing; that is harmless.
            position = std::min(end, position + (dataBytes + 1) / 2 * 2);
            break;
        }
        }
    }
}

/// Copies `rows` file rows of `strideBytes` from `from` (`available` bytes, the last row possibly
/// short of its padding) into the rows at `to`, bottom-up files upside down. Large pictures are
/// shared out in pieces of about 1 MiB, taken in file order by up to `threads` threads (0: every
/// core), so that the pages of the new bitmap, which the kernel clears on first touch, are
/// cleared on every core. Progress is reported from the calling thread only.
void copyRows(const std::uint8_t* from, std::uint64_t available, std::size_t strideBytes, std::int32_t rows,
              bool topDown, std::uint8_t* to, int threads, Progress* progress)
{
    const auto rowsPerPiece = static_cast<std::int32_t>(std::max<std::size_t>(1, kChunkBytes / strideBytes));
    const std::int32_t pieces = rows / rowsPerPiece + (rows % rowsPerPiece != 0 ? 1 : 0);
    OrderedWorkOptions options{
        .items = pieces,
        .threads = std::min(threadsFor(threads), pieces / kPiecesPerThread),
        .progress = [&](std::int64_t finished) {
            reportProgress(progress, static_cast<std::uint64_t>(std::min<std::int64_t>(rows, finished * rowsPerPiece)),
                           static_cast<std::uint64_t>(rows));
        },
    };
    OrderedWork<NoScratch> work(std::move(options), [&](std::int64_t piece, NoScratch&) {
        stopIfRequested(progress);
        const auto first = static_cast<std::int32_t>(piece * rowsPerPiece);
        const std::int32_t last = std::min(rows, first + rowsPerPiece);
        for (std::int32_t fileRow = first; fileRow < last; ++fileRow) {
            const std::uint64_t at = static_cast<std::uint64_t>(fileRow) * strideBytes;
            const std::int32_t row = topDown ? fileRow : rows - 1 - fileRow;
            std::memcpy(to + static_cast<std::size_t>(row) * strideBytes, from + at,
                        static_cast<std::size_t>(std::min<std::uint64_t>(strideBytes, available - at)));
        }
    });
    work.run();
    reportProgress(progress, static_cast<std::uint64_t>(rows), static_cast<std::uint64_t>(rows));
}

/// Reads the pixels at `pixelsAt` into a new bitmap of `rows` rows with the header's storage.
TBitmap decodePixels(const ByteReader& bytes, const DibHeader& header, std::int32_t rows, std::size_t pixelsAt,
                     Progress* progress = nullptr, int threads = 1)
{
    const int bits = header.bitsPerPixel;
    if (header.compression == kBiRle8 || header.compression == kBiRle4) {
        TBitmap bitmap = TBitmap::CreateDib(header.width, rows, bits);
        decodeRle(bytes, pixelsAt, bitmap, bits);
        return bitmap;
    }

    // Check the claimed size against the data before anything is allocated: every row but the
    // last must be there whole, the last at least up to its last pixel.
    const std::uint64_t rowBits = static_cast<std::uint64_t>(header.width) * static_cast<std::uint64_t>(bits);
    const std::uint64_t strideBytes = (rowBits + 31) / 32 * 4;
    const std::uint64_t lastRowBytes = (rowBits + 7) / 8;
    bytes.require(pixelsAt, 0);
    const std::uint64_t available = bytes.size() - pixelsAt;
    const auto fullRows = static_cast<std::uint64_t>(rows) - 1;
    if (fullRows > available / strideBytes || fullRows * strideBytes + lastRowBytes > available) {
        bytes.fail();
    }

    TBitmap bitmap = TBitmap::CreateDib(header.width, rows, bits, header.masks);
    copyRows(bytes.at(pixelsAt), available, static_cast<std::size_t>(strideBytes), rows, header.topDown,
             bitmap.Bits(), threads, progress);
    return bitmap;
}

// Little-endian output for the headers.
void put16(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

/// A 32-bit size field: the value, or 0 when it does not fit.
std::uint32_t sizeField(std::uint64_t value)
{
    return value <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(value) : 0;
}

bool fitsCoreHeader(const TBitmap& bitmap)
{
    const int bits = bitmap.BitsPerPixel();
    return bitmap.Width() <= 0xFFFF && bitmap.Height() <= 0xFFFF && bitmap.Masks().empty() &&
           (bits == 1 || bits == 4 || bits == 8 || bits == 24);
}

} // namespace

TBitmap decodeBmp(std::span<const std::uint8_t> data, Progress* progress, int threads)
{
    const ByteReader bytes(data, platform::SInvalidBitmap);
    bytes.require(0, kFileHeaderBytes);
    if (data[0] != 'B' || data[1] != 'M') {
        bytes.fail();
    }
    // The file size at offset 2 is ignored: writers disagree on it, and the data's own length
    // is what every later check is made against.
    const std::uint32_t pixelsAt = bytes.u32(10);
    const DibHeader header = readDibHeader(bytes, kFileHeaderBytes);
    const std::size_t paletteAt = kFileHeaderBytes + header.paletteOffset();
    if (pixelsAt < paletteAt || pixelsAt > data.size()) {
        bytes.fail();
    }
    // A count of used colours that the header states is taken as it is, like the pixel offset.
    // A table of implicit length (core header, or a count of 0) is cut to the entries that fit
    // before the pixels: short tables of that kind are common in old files.
    const PaletteCount count = paletteCount(header);
    const std::size_t room = (pixelsAt - paletteAt) / header.paletteEntryBytes();
    const bool implicitCount = header.core() || header.colorsUsed == 0;
    const std::size_t entries = implicitCount ? std::min(count.kept, room) : count.kept;

    std::vector<PaletteEntry> palette = readPalette(bytes, paletteAt, entries, header.paletteEntryBytes());
    TBitmap bitmap = decodePixels(bytes, header, header.height, pixelsAt, progress, threads);
    bitmap.SetPalette(std::move(palette));
    bitmap.SetCoreHeader(header.core());
    bitmap.SetPixelResolution(header.resolution);
    return bitmap;
}

DibPart decodeDib(std::span<const std::uint8_t> data, DibHeight height, const platform::TResStringRec& invalidText)
{
    const ByteReader bytes(data, invalidText);
    const DibHeader header = readDibHeader(bytes, 0);
    const std::int32_t rows = height == DibHeight::ImageAndMask ? header.height / 2 : header.height;
    if (rows == 0) {
        bytes.fail();
    }
    // Without a pixel offset the pixels follow the whole declared table.
    const PaletteCount count = paletteCount(header);
    const std::size_t paletteAt = header.paletteOffset();
    const std::uint64_t tableBytes = count.declared * header.paletteEntryBytes();
    bytes.require(paletteAt, tableBytes);
    const auto pixelsAt = static_cast<std::size_t>(paletteAt + tableBytes);

    DibPart part;
    part.bitmap = decodePixels(bytes, header, rows, pixelsAt);
    part.bitmap.SetPalette(readPalette(bytes, paletteAt, count.kept, header.paletteEntryBytes()));
    part.bitmap.SetCoreHeader(header.core());
    const bool compressed = header.compression == kBiRle8 || header.compression == kBiRle4;
    part.pixelsEndBytes = compressed ? data.size() : pixelsAt + part.bitmap.ImageBytes();
    return part;
}

void writeBmp(const TBitmap& bitmap, ByteSink& sink, const RowsReady* rows, Progress* progress)
{
    if (bitmap.Empty()) {
        return;
    }
    const int bits = bitmap.BitsPerPixel();
    const bool core = bitmap.CoreHeader() && fitsCoreHeader(bitmap);
    const bool bitFields = !core && !bitmap.Masks().empty();

    std::vector<PaletteEntry> palette;
    if (bits <= 8) {
        palette = bitmap.Palette();
        if (palette.empty()) {
            palette.resize(std::size_t{1} << bits);
        }
    }
    const std::uint32_t headerBytes = core ? kCoreHeaderBytes : kInfoHeaderBytes;
    const std::size_t entryBytes = core ? 3 : 4;
    const auto pixelsAt =
        static_cast<std::uint32_t>(kFileHeaderBytes + headerBytes + (bitFields ? 12 : 0) + palette.size() * entryBytes);
    const std::uint64_t imageBytes = static_cast<std::uint64_t>(bitmap.StrideBytes()) * static_cast<std::uint64_t>(bitmap.Height());

    std::vector<std::uint8_t> head;
    head.reserve(pixelsAt);
    head.push_back('B');
    head.push_back('M');
    put32(head, sizeField(pixelsAt + imageBytes));
    put32(head, 0); // two reserved 16-bit fields
    put32(head, pixelsAt);
    put32(head, headerBytes);
    if (core) {
        put16(head, static_cast<std::uint32_t>(bitmap.Width()));
        put16(head, static_cast<std::uint32_t>(bitmap.Height()));
        put16(head, 1);
        put16(head, static_cast<std::uint32_t>(bits));
    } else {
        put32(head, static_cast<std::uint32_t>(bitmap.Width()));
        put32(head, static_cast<std::uint32_t>(bitmap.Height())); // positive: bottom row first
        put16(head, 1);
        put16(head, static_cast<std::uint32_t>(bits));
        put32(head, bitFields ? kBiBitfields : kBiRgb);
        put32(head, sizeField(imageBytes));
        // Pixels per metre, rounded; 0 when not known.
        const Resolution& resolution = bitmap.PixelResolution();
        const auto perMetre = [&](double value) {
            const double rounded = std::round(pixelsPerMetre(value, resolution.unit));
            return resolution.known() && rounded >= 1 && rounded <= std::numeric_limits<std::int32_t>::max()
                       ? static_cast<std::uint32_t>(rounded)
                       : 0u;
        };
        put32(head, perMetre(resolution.x));
        put32(head, perMetre(resolution.y));
        put32(head, static_cast<std::uint32_t>(palette.size()));
        put32(head, 0); // all colours important
        if (bitFields) {
            put32(head, bitmap.Masks().red);
            put32(head, bitmap.Masks().green);
            put32(head, bitmap.Masks().blue);
        }
    }
    for (const PaletteEntry& entry : palette) {
        head.push_back(entry.blue);
        head.push_back(entry.green);
        head.push_back(entry.red);
        if (!core) {
            head.push_back(entry.reserved);
        }
    }
    sink.write(head);

    // Rows go out bottom first, about 1 MiB (at least one row) at a time: handed over where they
    // lie, or through a buffer where alpha has to be taken out first.
    const bool unpremultiply = bitmap.AlphaPremultiplied() && bitmap.GetPixelFormat() == PixelFormat::pf32bit;
    const std::size_t strideBytes = bitmap.StrideBytes();
    const auto rowsPerChunk = static_cast<std::int32_t>(
        std::min<std::size_t>(std::max<std::size_t>(1, kChunkBytes / strideBytes), static_cast<std::size_t>(bitmap.Height())));
    std::vector<std::uint8_t> buffer(unpremultiply ? static_cast<std::size_t>(rowsPerChunk) * strideBytes : 0);
    std::vector<std::span<const std::uint8_t>> parts;
    parts.reserve(static_cast<std::size_t>(rowsPerChunk));
    for (std::int32_t end = bitmap.Height(); end > 0; end -= rowsPerChunk) {
        const std::int32_t first = std::max(0, end - rowsPerChunk);
        if (rows != nullptr) {
            rows->waitForRows(first, end);
        }
        if (unpremultiply) {
            std::uint8_t* row = buffer.data();
            for (std::int32_t y = end - 1; y >= first; --y, row += strideBytes) {
                std::memcpy(row, bitmap.Bits() + static_cast<std::size_t>(y) * strideBytes, strideBytes);
                unpremultiplyRow(row, bitmap.Width());
            }
            sink.write(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(end - first) * strideBytes));
        } else {
            parts.clear();
            for (std::int32_t y = end - 1; y >= first; --y) {
                parts.emplace_back(bitmap.Bits() + static_cast<std::size_t>(y) * strideBytes, strideBytes);
            }
            sink.writeParts(parts);
        }
        if (rows != nullptr) {
            rows->rowsDone(first, end);
        }
        reportProgress(progress, static_cast<std::uint64_t>(bitmap.Height() - first),
                       static_cast<std::uint64_t>(bitmap.Height()));
        stopIfRequested(progress);
    }
}

std::vector<std::uint8_t> encodeBmp(const TBitmap& bitmap)
{
    MemorySink sink;
    writeBmp(bitmap, sink);
    return std::move(sink.bytes());
}

} // namespace veltrask::images
