// SPDX-License-Identifier: MIT
// TIFF reading with libtiff from memory: common layouts at their own depth, the rest through its RGBA
// interface, with libtiff's messages captured.
#include "images/codecs/tiff.h"

#include "images/codecs/tiff_geo.h"
#include "images/codecs/tiff_messages.h"
#include "images/pixel_maths.h"
#include "platform/core/errors.h"
#include "platform/core/stock_texts.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veltrask::images {
namespace {

using tiff_detail::keepFirstMessage;
using tiff_detail::silenceGlobalHandlers;
using tiff_detail::TiffMessage;

/// Pixels of one band of rows handed to libtiff at a time when the picture has no alpha.
constexpr std::uint64_t kBandPixels = std::uint64_t{1} << 20;
/// Scanlines read between two progress reports.
constexpr std::uint32_t kProgressRows = 64;

/// The file in memory and the first error and warning libtiff reported about it.
struct TiffSource {
    std::span<const std::uint8_t> data;
    std::uint64_t position = 0;
    TiffMessage error{};
    TiffMessage warning{};

    /// What to tell the user: the first error, or, when libtiff gave up without one (some
    /// decoders report a broken strip only as a warning), the first warning.
    const char* complaint() const { return error[0] != '\0' ? error.data() : warning.data(); }
};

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

tmsize_t tiffWrite(thandle_t, void*, tmsize_t)
{
    return 0;
}

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* source = static_cast<TiffSource*>(handle);
    std::uint64_t base = 0;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = source->position; break;
    case SEEK_END: base = source->data.size(); break;
    default: return static_cast<toff_t>(-1);
    }
    // Offsets relative to the current position or the end may be negative, passed as their
    // two's complement; a result before the start or past 2^63 is refused.
    const std::uint64_t target = base + offset;
    if (target > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<toff_t>(-1);
    }
    source->position = target;
    return target;
}

int tiffClose(thandle_t)
{
    return 0;
}

toff_t tiffSize(thandle_t handle)
{
    return static_cast<TiffSource*>(handle)->data.size();
}

/// The file is already in memory, so libtiff's "mapping" is the data itself. This matters beyond
/// speed: without a mapping libtiff reads each strip or tile into a buffer rounded up to 1024
/// bytes, and its RGBA interface then refuses every uncompressed tile smaller than that ("Invalid
/// tile byte count for tile 0. Expected 256, got 1024"). With the mapping it checks the tile's
/// byte count against the file instead. libtiff only reads through the pointer (the file is
/// opened read-only).
int tiffMap(thandle_t handle, void** base, toff_t* size)
{
    auto* source = static_cast<TiffSource*>(handle);
    *base = const_cast<std::uint8_t*>(source->data.data());
    *size = source->data.size();
    return 1;
}

void tiffUnmap(thandle_t, void*, toff_t)
{
}

int tiffError(TIFF*, void* userData, const char* module, const char* format, va_list arguments)
{
    keepFirstMessage(static_cast<TiffSource*>(userData)->error, module, format, arguments);
    return 1; // handled: libtiff's process-wide handler is not called
}

int tiffWarning(TIFF*, void* userData, const char* module, const char* format, va_list arguments)
{
    // Warnings (unknown tags, odd but readable fields) do not stop reading; one is kept in case
    // reading fails without an error.
    keepFirstMessage(static_cast<TiffSource*>(userData)->warning, module, format, arguments);
    return 1;
}

[[noreturn]] void throwInvalidImage(const char* detail)
{
    std::string text = platform::LoadResString(platform::SInvalidImage);
    if (detail != nullptr && detail[0] != '\0') {
        text += ": ";
        text += detail;
    }
    throw EInvalidGraphic(text);
}

/// Owns the open options, the handle and the RGBA reader state.
class TiffReader {
public:
    explicit TiffReader(TiffSource& source) : m_source(source)
    {
        m_options = TIFFOpenOptionsAlloc();
        if (m_options == nullptr) {
            throw EOutOfResources("libtiff could not start reading");
        }
        // libtiff's own allocations (strip buffers, tag arrays) stay below our bitmap limit.
        const std::uint64_t limit = std::min<std::uint64_t>(maxImageBytes(), std::numeric_limits<tmsize_t>::max());
        TIFFOpenOptionsSetMaxSingleMemAlloc(m_options, static_cast<tmsize_t>(limit));
        TIFFOpenOptionsSetErrorHandlerExtR(m_options, tiffError, &source);
        TIFFOpenOptionsSetWarningHandlerExtR(m_options, tiffWarning, &source);
        m_tiff = TIFFClientOpenExt("TIFF", "r", &source, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap,
                                   tiffUnmap, m_options);
        if (m_tiff == nullptr) {
            TIFFOpenOptionsFree(m_options);
            throwInvalidImage(m_source.complaint());
        }
    }
    TiffReader(const TiffReader&) = delete;
    TiffReader& operator=(const TiffReader&) = delete;
    ~TiffReader()
    {
        if (m_imageStarted) {
            TIFFRGBAImageEnd(&m_image);
        }
        TIFFClose(m_tiff);
        TIFFOpenOptionsFree(m_options);
    }

    TIFF* tiff() const { return m_tiff; }
    TIFFRGBAImage& image() { return m_image; }

    /// Throws EInvalidGraphic with libtiff's first complaint, or `fallback` when it gave none.
    [[noreturn]] void fail(const char* fallback = nullptr) const
    {
        throwInvalidImage(m_source.complaint()[0] != '\0' ? m_source.complaint() : fallback);
    }

    /// Starts libtiff's RGBA conversion of the first directory; throws for what it cannot read.
    void beginRgba()
    {
        std::array<char, 1024> message{};
        if (TIFFRGBAImageOK(m_tiff, message.data()) == 0 ||
            TIFFRGBAImageBegin(&m_image, m_tiff, 1, message.data()) == 0) {
            throwInvalidImage(m_source.error[0] != '\0' ? m_source.error.data() : message.data());
        }
        m_imageStarted = true;
        m_image.req_orientation = ORIENTATION_TOPLEFT;
    }

    /// Reads `rows` rows from `top` as packed ABGR words (red in the low byte), `width` a row.
    void readRgba(std::uint32_t top, std::uint32_t rows, std::uint32_t* raster)
    {
        m_image.row_offset = static_cast<int>(top);
        m_image.col_offset = 0;
        if (TIFFRGBAImageGet(&m_image, raster, m_image.width, rows) == 0) {
            fail();
        }
    }

private:
    TiffSource& m_source;
    TIFFOpenOptions* m_options = nullptr;
    TIFF* m_tiff = nullptr;
    TIFFRGBAImage m_image{};
    bool m_imageStarted = false;
};

/// The picture's width and height, refused when libtiff gives none or more than a bitmap holds.
std::pair<std::int32_t, std::int32_t> pictureSize(TiffReader& reader)
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TIFFGetField(reader.tiff(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(reader.tiff(), TIFFTAG_IMAGELENGTH, &height);
    constexpr auto kMax = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    if (width == 0 || height == 0 || width > kMax || height > kMax) {
        throwInvalidImage(nullptr);
    }
    return {static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

// --- Pictures kept at their own depth ----------------------------------------------------------

/// How the samples of a layout read at its own depth become bitmap pixels.
enum class SampleOrder {
    Packed,                ///< 1, 4 or 8 bits of one sample: the bytes as they are
    Rgb,                   ///< red, green, blue: to blue, green, red
    RgbDropExtra,          ///< red, green, blue and a sample that is not alpha: the fourth dropped
    RgbAssociatedAlpha,    ///< red, green, blue, alpha already multiplied in: reordered
    RgbUnassociatedAlpha,  ///< red, green, blue, plain alpha: multiplied in while reordered
};

struct NativeLayout {
    int bitsPerPixel = 0;    ///< of the bitmap
    int sampleBits = 0;      ///< of one pixel in the file
    SampleOrder order = SampleOrder::Packed;
    std::vector<PaletteEntry> palette;
    bool bottomUp = false;   ///< the file's first row is the picture's bottom row
};

/// The colour map as a palette of 2^bits entries. Like libtiff's own conversion, a map whose
/// entries all lie below 256 is taken as written with 8-bit values (some writers do that),
/// otherwise the top 8 bits of each 16-bit value are used.
std::optional<std::vector<PaletteEntry>> colourMapPalette(TIFF* tiff, unsigned bits)
{
    std::uint16_t* red = nullptr;
    std::uint16_t* green = nullptr;
    std::uint16_t* blue = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) == 0 || red == nullptr || green == nullptr ||
        blue == nullptr) {
        return std::nullopt;
    }
    const std::size_t count = std::size_t{1} << bits;
    bool wide = false;
    for (std::size_t i = 0; i < count; ++i) {
        wide = wide || red[i] >= 256 || green[i] >= 256 || blue[i] >= 256;
    }
    const int shift = wide ? 8 : 0;
    std::vector<PaletteEntry> palette(count);
    for (std::size_t i = 0; i < count; ++i) {
        palette[i] = {static_cast<std::uint8_t>(blue[i] >> shift), static_cast<std::uint8_t>(green[i] >> shift),
                      static_cast<std::uint8_t>(red[i] >> shift), 0};
    }
    return palette;
}

/// The tags of the first image that say how its samples are laid out, read once.
struct SampleTags {
    std::uint16_t bits = 0;
    std::uint16_t samples = 0;
    std::uint16_t sampleFormat = 0;
    std::uint16_t orientation = 0;
    std::uint16_t planar = 0;
    std::uint16_t compression = 0;
    std::optional<std::uint16_t> photometric; ///< nothing when the file states none
};

SampleTags sampleTagsOf(TIFF* tiff)
{
    SampleTags tags;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &tags.bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &tags.samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &tags.sampleFormat);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &tags.orientation);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &tags.planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &tags.compression);
    if (std::uint16_t photometric = 0; TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 0) {
        tags.photometric = photometric;
    }
    return tags;
}

/// The layout when the picture is one that a bitmap holds at the file's own depth: bilevel, 4-
/// and 8-bit grey and palette, 8-bit RGB with or without alpha, unsigned samples, pixels
/// interleaved, top or bottom row first. Anything else (YCbCr, CMYK, 16 bits, 2 bits, separate
/// planes, old JPEG, other orientations, grey with alpha) is left to the RGBA interface.
std::optional<NativeLayout> nativeLayout(TIFF* tiff, const SampleTags& tags)
{
    const auto [bits, samples, sampleFormat, orientation, planar, compression, stated] = tags;
    // Samples of no stated type (older SGI files) are read as unsigned, as the RGBA interface does.
    const bool unsignedSamples = sampleFormat == SAMPLEFORMAT_UINT || sampleFormat == SAMPLEFORMAT_VOID;
    if (!stated || !unsignedSamples || compression == COMPRESSION_OJPEG ||
        (orientation != ORIENTATION_TOPLEFT && orientation != ORIENTATION_BOTLEFT) ||
        (samples > 1 && planar != PLANARCONFIG_CONTIG)) {
        return std::nullopt;
    }
    const std::uint16_t photometric = *stated;
    std::uint16_t extraCount = 0;
    std::uint16_t* extraKinds = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);

    NativeLayout layout;
    layout.bottomUp = orientation == ORIENTATION_BOTLEFT;
    if (samples == 1 && (bits == 1 || bits == 4 || bits == 8)) {
        switch (photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE: layout.palette = greyPalette(bits, photometric == PHOTOMETRIC_MINISWHITE); break;
        case PHOTOMETRIC_PALETTE: {
            auto palette = colourMapPalette(tiff, bits);
            if (!palette) {
                return std::nullopt;
            }
            layout.palette = std::move(*palette);
            break;
        }
        default: return std::nullopt;
        }
        layout.bitsPerPixel = bits;
        layout.sampleBits = bits;
        layout.order = SampleOrder::Packed;
        return layout;
    }
    if (photometric != PHOTOMETRIC_RGB || bits != 8) {
        return std::nullopt;
    }
    if (samples == 3) {
        layout.bitsPerPixel = 24;
        layout.sampleBits = 24;
        layout.order = SampleOrder::Rgb;
        return layout;
    }
    if (samples != 4 || extraCount != 1 || extraKinds == nullptr) {
        return std::nullopt;
    }
    layout.sampleBits = 32;
    switch (extraKinds[0]) {
    case EXTRASAMPLE_ASSOCALPHA: layout.order = SampleOrder::RgbAssociatedAlpha; break;
    case EXTRASAMPLE_UNASSALPHA: layout.order = SampleOrder::RgbUnassociatedAlpha; break;
    default: layout.order = SampleOrder::RgbDropExtra; break;
    }
    layout.bitsPerPixel = layout.order == SampleOrder::RgbDropExtra ? 24 : 32;
    return layout;
}

/// Writes `count` pixels of file samples (`from`, in the file's layout) as bitmap pixels at `to`.
void emitPixels(const NativeLayout& layout, const std::uint8_t* from, std::uint8_t* to, std::size_t count)
{
    switch (layout.order) {
    case SampleOrder::Packed:
        std::memcpy(to, from, (count * static_cast<std::size_t>(layout.sampleBits) + 7) / 8);
        return;
    case SampleOrder::Rgb:
    case SampleOrder::RgbDropExtra:
        copyRgbAsBgr(from, layout.order == SampleOrder::Rgb ? 3 : 4, to, count);
        return;
    case SampleOrder::RgbAssociatedAlpha:
        copyRgbaAsBgra(from, to, count);
        return;
    case SampleOrder::RgbUnassociatedAlpha:
        // Multiplied in with rounding, as libtiff's RGBA interface does for the same files.
        for (std::size_t i = 0; i < count; ++i, from += 4, to += 4) {
            const std::uint8_t alpha = from[3];
            to[0] = premultiplyColour(from[2], alpha);
            to[1] = premultiplyColour(from[1], alpha);
            to[2] = premultiplyColour(from[0], alpha);
            to[3] = alpha;
        }
        return;
    }
}

/// Reads a picture whose layout a bitmap holds at its own depth, strip by strip row or tile by
/// tile into the bitmap, through buffers of one row or one tile.
TBitmap readNative(TiffReader& reader, const NativeLayout& layout, std::int32_t width, std::int32_t height,
                   Progress* progress)
{
    TIFF* tiff = reader.tiff();
    // Checked against the limit before any memory is taken.
    TBitmap bitmap = TBitmap::CreateDib(width, height, layout.bitsPerPixel);
    bitmap.SetPalette(layout.palette);
    if (layout.order == SampleOrder::RgbAssociatedAlpha || layout.order == SampleOrder::RgbUnassociatedAlpha) {
        bitmap.SetAlphaPremultiplied(true);
    }
    const auto targetRow = [&](std::uint32_t fileRow) {
        const auto row = static_cast<std::int32_t>(fileRow);
        return bitmap.ScanLine(layout.bottomUp ? height - 1 - row : row);
    };
    const auto outBits = static_cast<std::size_t>(layout.bitsPerPixel);
    const auto inBits = static_cast<std::size_t>(layout.sampleBits);

    if (TIFFIsTiled(tiff) == 0) {
        const tmsize_t rowBytes = TIFFScanlineSize(tiff);
        if (rowBytes <= 0 || static_cast<std::uint64_t>(rowBytes) < (static_cast<std::uint64_t>(width) * inBits + 7) / 8) {
            reader.fail();
        }
        std::vector<std::uint8_t> row(static_cast<std::size_t>(rowBytes));
        for (std::uint32_t y = 0; y < static_cast<std::uint32_t>(height); ++y) {
            if (TIFFReadScanline(tiff, row.data(), y, 0) < 0) {
                reader.fail();
            }
            emitPixels(layout, row.data(), targetRow(y), static_cast<std::size_t>(width));
            if ((y + 1) % kProgressRows == 0 || y + 1 == static_cast<std::uint32_t>(height)) {
                reportProgress(progress, y + 1, static_cast<std::uint64_t>(height));
                stopIfRequested(progress);
            }
        }
        return bitmap;
    }

    std::uint32_t tileWidth = 0;
    std::uint32_t tileHeight = 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
    // A tile of a 1- or 4-bit picture must start on a whole byte of the bitmap's row.
    if (tileWidth == 0 || tileHeight == 0 || tileWidth * inBits % 8 != 0) {
        reader.fail("bad tile size");
    }
    // One tile at a time; a tile may not take more than a bitmap may.
    checkedImageBytes(tileWidth, tileHeight, layout.sampleBits);
    const tmsize_t tileBytes = TIFFTileSize(tiff);
    const tmsize_t tileRowBytes = TIFFTileRowSize(tiff);
    if (tileBytes <= 0 || tileRowBytes <= 0 ||
        static_cast<std::uint64_t>(tileRowBytes) * tileHeight > static_cast<std::uint64_t>(tileBytes)) {
        reader.fail();
    }
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(tileBytes));
    for (std::uint32_t top = 0; top < static_cast<std::uint32_t>(height); top += tileHeight) {
        const std::uint32_t rows = std::min(tileHeight, static_cast<std::uint32_t>(height) - top);
        for (std::uint32_t left = 0; left < static_cast<std::uint32_t>(width); left += tileWidth) {
            const std::uint32_t columns = std::min(tileWidth, static_cast<std::uint32_t>(width) - left);
            if (TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, left, top, 0, 0), tile.data(), tileBytes) < 0) {
                reader.fail();
            }
            for (std::uint32_t y = 0; y < rows; ++y) {
                emitPixels(layout, tile.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(tileRowBytes),
                           targetRow(top + y) + left * outBits / 8, columns);
            }
        }
        reportProgress(progress, top + rows, static_cast<std::uint64_t>(height));
        stopIfRequested(progress);
    }
    return bitmap;
}

// --- Measured values and what a bitmap cannot hold ----------------------------------------------

/// What the samples of a file are, in words for a refusal: "64-bit floating-point".
std::string sampleKind(std::uint16_t bits, std::uint16_t sampleFormat)
{
    std::string kind = std::to_string(bits) + "-bit ";
    switch (sampleFormat) {
    case SAMPLEFORMAT_INT: return kind + "signed integer";
    case SAMPLEFORMAT_IEEEFP: return kind + "floating-point";
    case SAMPLEFORMAT_COMPLEXINT: return kind + "complex integer";
    case SAMPLEFORMAT_COMPLEXIEEEFP: return kind + "complex floating-point";
    default: return kind + "unsigned integer";
    }
}

/// Refuses, before any pixel is read, a raster that a bitmap cannot hold without losing values:
/// more than four samples a pixel, samples of 64 bits, 32-bit integers, complex numbers, and
/// floats other than a single band of 32-bit ones. libtiff's RGBA interface would cut such samples to 8 bits
/// (or turn some of them away with a message about its own limits); the user is told instead
/// what the file holds.
void refuseUnholdable(const SampleTags& tags)
{
    const std::uint16_t bits = tags.bits;
    const std::uint16_t samples = tags.samples;
    const std::uint16_t sampleFormat = tags.sampleFormat;
    std::string problem;
    if (samples > 4) {
        problem = "the file holds " + std::to_string(samples) + " bands of " + sampleKind(bits, sampleFormat) +
                  " samples; at most four bands can be read";
    } else {
        const bool complex = sampleFormat == SAMPLEFORMAT_COMPLEXINT || sampleFormat == SAMPLEFORMAT_COMPLEXIEEEFP;
        const bool integer = sampleFormat == SAMPLEFORMAT_UINT || sampleFormat == SAMPLEFORMAT_INT ||
                             sampleFormat == SAMPLEFORMAT_VOID;
        const bool floats = sampleFormat == SAMPLEFORMAT_IEEEFP;
        if (bits > 32 || complex || (floats && (bits != 32 || samples != 1)) || (integer && bits == 32)) {
            problem = "the file holds " + sampleKind(bits, sampleFormat) + " samples (" + std::to_string(samples) +
                      (samples == 1 ? " band" : " bands") +
                      "), which cannot be read without losing values: measured values are read as one band of "
                      "16-bit integers or 32-bit floats";
        }
    }
    if (!problem.empty()) {
        throwInvalidImage(problem.c_str());
    }
}

/// The layout of a single band of measured values: 16-bit signed or unsigned integers or
/// 32-bit floats, as a grey picture (no colour map), top or bottom row first. Nothing for
/// everything else (refuseUnholdable has turned away the kinds the RGBA path would cut). A band
/// stored in a turned orientation is refused rather than read wrong.
std::optional<NativeLayout> measuredLayout(const SampleTags& tags, SampleFormat& format)
{
    const auto [bits, samples, sampleFormat, orientation, planar, compression, stated] = tags;
    const std::uint16_t photometric = stated.value_or(PHOTOMETRIC_MINISBLACK);
    if (samples != 1 || (photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_MINISWHITE)) {
        return std::nullopt;
    }
    if (bits == 16 && (sampleFormat == SAMPLEFORMAT_UINT || sampleFormat == SAMPLEFORMAT_VOID)) {
        format = SampleFormat::UInt16;
    } else if (bits == 16 && sampleFormat == SAMPLEFORMAT_INT) {
        format = SampleFormat::Int16;
    } else if (bits == 32 && sampleFormat == SAMPLEFORMAT_IEEEFP) {
        format = SampleFormat::Float32;
    } else {
        return std::nullopt;
    }
    if (orientation != ORIENTATION_TOPLEFT && orientation != ORIENTATION_BOTLEFT) {
        throwInvalidImage("measured values stored in a turned orientation cannot be read");
    }
    NativeLayout layout;
    layout.bitsPerPixel = bits;
    layout.sampleBits = bits;
    layout.order = SampleOrder::Packed;
    layout.bottomUp = orientation == ORIENTATION_BOTLEFT;
    return layout;
}

// --- Everything else, through the RGBA interface ------------------------------------------------

/// How many rows to read at a time. libtiff decodes a whole strip or tile row to give any of its
/// rows, so a band is a whole number of them. A picture that libtiff must turn upside down is
/// read in one band, because the flip happens within each band.
std::uint32_t bandRows(TiffReader& reader)
{
    const TIFFRGBAImage& image = reader.image();
    const std::uint32_t height = image.height;
    switch (image.orientation) {
    case ORIENTATION_TOPLEFT:
    case ORIENTATION_TOPRIGHT:
    case ORIENTATION_LEFTTOP:
    case ORIENTATION_RIGHTTOP: break;
    default: return height;
    }
    std::uint32_t unit = 0;
    if (TIFFIsTiled(reader.tiff()) != 0) {
        TIFFGetField(reader.tiff(), TIFFTAG_TILELENGTH, &unit);
    } else {
        TIFFGetFieldDefaulted(reader.tiff(), TIFFTAG_ROWSPERSTRIP, &unit);
    }
    if (unit == 0 || unit >= height) {
        return height;
    }
    const std::uint64_t wanted = std::max<std::uint64_t>(1, kBandPixels / std::max<std::uint32_t>(image.width, 1));
    const std::uint64_t rows = (wanted + unit - 1) / unit * unit;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, height));
}

TBitmap readThroughRgba(TiffReader& reader, std::int32_t width32, std::int32_t height32, Progress* progress)
{
    reader.beginRgba();
    const TIFFRGBAImage& image = reader.image();
    const auto width = static_cast<std::uint32_t>(width32);
    const auto height = static_cast<std::uint32_t>(height32);
    // Alpha is what the first extra sample says it is. libtiff premultiplies unassociated alpha
    // itself, so every picture with alpha comes out premultiplied. An extra sample of unspecified
    // meaning is not alpha, although libtiff passes it on as alpha: its colours are left as they
    // are, and so the picture is read as plain colour.
    std::uint16_t extraSamples = 0;
    std::uint16_t* extraSampleKinds = nullptr;
    const bool alpha = (image.alpha == EXTRASAMPLE_ASSOCALPHA || image.alpha == EXTRASAMPLE_UNASSALPHA) &&
                       TIFFGetField(reader.tiff(), TIFFTAG_EXTRASAMPLES, &extraSamples, &extraSampleKinds) != 0 &&
                       extraSamples >= 1 && extraSampleKinds != nullptr &&
                       (extraSampleKinds[0] == EXTRASAMPLE_ASSOCALPHA || extraSampleKinds[0] == EXTRASAMPLE_UNASSALPHA);
    // Checked against the limit before any memory is taken.
    TBitmap bitmap = TBitmap::CreateDib(width32, height32, alpha ? 32 : 24);
    const std::uint32_t band = bandRows(reader);

    if (alpha) {
        // A 32-bit row is exactly one raster row (no padding), so libtiff writes straight into
        // the bitmap; then each word becomes blue, green, red, alpha.
        for (std::uint32_t top = 0; top < height; top += band) {
            const std::uint32_t rows = std::min(band, height - top);
            std::uint8_t* first = bitmap.Bits() + static_cast<std::size_t>(top) * bitmap.StrideBytes();
            reader.readRgba(top, rows, reinterpret_cast<std::uint32_t*>(first));
            reportProgress(progress, top + rows, height);
            stopIfRequested(progress);
        }
        for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
            std::uint8_t* pixel = bitmap.Bits() + static_cast<std::size_t>(y) * bitmap.StrideBytes();
            for (std::uint32_t x = 0; x < width; ++x, pixel += 4) {
                std::uint32_t word = 0;
                std::memcpy(&word, pixel, 4);
                pixel[0] = static_cast<std::uint8_t>(TIFFGetB(word));
                pixel[1] = static_cast<std::uint8_t>(TIFFGetG(word));
                pixel[2] = static_cast<std::uint8_t>(TIFFGetR(word));
                pixel[3] = static_cast<std::uint8_t>(TIFFGetA(word));
            }
        }
        bitmap.SetAlphaPremultiplied(true);
        return bitmap;
    }

    checkedImageBytes(width, band, 32);
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * band);
    for (std::uint32_t top = 0; top < height; top += band) {
        const std::uint32_t rows = std::min(band, height - top);
        reader.readRgba(top, rows, raster.data());
        for (std::uint32_t y = 0; y < rows; ++y) {
            const std::uint32_t* word = raster.data() + static_cast<std::size_t>(y) * width;
            std::uint8_t* pixel = bitmap.Bits() + static_cast<std::size_t>(top + y) * bitmap.StrideBytes();
            for (std::uint32_t x = 0; x < width; ++x, ++word, pixel += 3) {
                pixel[0] = static_cast<std::uint8_t>(TIFFGetB(*word));
                pixel[1] = static_cast<std::uint8_t>(TIFFGetG(*word));
                pixel[2] = static_cast<std::uint8_t>(TIFFGetR(*word));
            }
        }
        reportProgress(progress, top + rows, height);
        stopIfRequested(progress);
    }
    return bitmap;
}

/// X and Y resolution in the file's unit (inches when it names none); nothing when they are
/// missing, not positive or stated without a unit of length.
Resolution tiffResolution(TIFF* tiff)
{
    float x = 0;
    float y = 0;
    std::uint16_t unit = RESUNIT_INCH;
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) == 0 || TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y) == 0 ||
        !std::isfinite(x) || !std::isfinite(y) || x <= 0 || y <= 0) {
        return {};
    }
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (unit != RESUNIT_INCH && unit != RESUNIT_CENTIMETER) {
        return {};
    }
    return {x, y, unit == RESUNIT_INCH ? ResolutionUnit::Inch : ResolutionUnit::Centimetre};
}

} // namespace

TBitmap decodeTiff(std::span<const std::uint8_t> data, Progress* progress, GeoTiffPosition* position)
{
    silenceGlobalHandlers();
    TiffSource source;
    source.data = data;
    TiffReader reader(source);
    const auto [width, height] = pictureSize(reader);
    const SampleTags tags = sampleTagsOf(reader.tiff());
    refuseUnholdable(tags);
    SampleFormat samples = SampleFormat::Colour;
    std::optional<NativeLayout> layout = measuredLayout(tags, samples);
    if (!layout) {
        layout = nativeLayout(reader.tiff(), tags);
    }
    TBitmap bitmap =
        layout ? readNative(reader, *layout, width, height, progress) : readThroughRgba(reader, width, height, progress);
    bitmap.SetSamples(samples);
    bitmap.SetNoData(tiff_detail::gdalNoData(reader.tiff()));
    bitmap.SetPixelResolution(tiffResolution(reader.tiff()));
    if (position != nullptr) {
        *position = {};
        position->affine = tiff_detail::geoTiffAffine(reader.tiff(), position->problem);
        position->keys = tiff_detail::geoKeyDirectory(reader.tiff());
    }
    return bitmap;
}

} // namespace veltrask::images
