// SPDX-License-Identifier: MIT
// PNG reading with libpng (from memory, errors turned into exceptions) and our own writer on zlib.
#include "images/codecs/png.h"

#include "images/codecs/png_chunks.h"
#include "images/codecs/png_image_data.h"
#include "images/parallel/ordered_work.h"
#include "images/pixel_maths.h"
#include "images/threads.h"
#include "platform/core/errors.h"
#include "platform/core/stock_texts.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace veltrask::images {
namespace {

// ---------------------------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------------------------

/// What libpng may take for one compressed ancillary chunk. Those chunks are skipped unread (see
/// decodePng), so this only backs that up.
constexpr png_alloc_size_t kMaxChunkBytes = 8u << 20;

/// The bitmap a PNG file becomes.
enum class PngTarget : std::uint8_t {
    Palette,   ///< palette indices at 1, 4 or 8 bits (2-bit files widened to 4 bits), the PLTE as table
    Grey,      ///< 8-bit grey samples with a 256-entry grey table
    Rgb,       ///< 24-bit blue, green, red
    Alpha,     ///< 32-bit blue, green, red, alpha, colours premultiplied after reading
};

/// What the header chunks say, and how the rows will be read. Plain data, so that it can be
/// filled on the far side of a setjmp.
struct PngLayout {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    Resolution resolution; ///< from pHYs, when it gives pixels per metre
    int bitDepth = 0;
    int colorType = 0;
    PngTarget target = PngTarget::Rgb;
    std::array<png_color, PNG_MAX_PALETTE_LENGTH> palette{};
    int paletteSize = 0;
    bool transparent = false;
    ColorRgb transparentColor;
    png_size_t rowBytes = 0; ///< bytes libpng writes per row after the transforms
    bool interlaced = false;
    int passes = 1; ///< 7 for an interlaced picture, each pass over every row
};

/// The input and the error text, reached from libpng's callbacks.
struct PngContext {
    std::span<const std::uint8_t> data;
    std::size_t position = 0;
    std::array<char, 256> message{};
    Progress* progress = nullptr;
    png_uint_32 height = 0;
    bool readingRows = false;    ///< set once libpng reads rows, to tell when they are all done
    bool stoppedAfterRows = false; ///< libpng asked for more once every row was complete
};

/// What libpng may take for itself while it reads a picture, and what it holds. Its buffers
/// count against the same limit as the bitmap (maxImageBytes()), beside a small allowance for
/// its structures and the inflater, so that no picture takes more than the limit and that
/// allowance, however its rows are shaped.
struct PngMemory {
    std::uint64_t allowance = 0;
    std::uint64_t held = 0;
    bool refused = false;
};

/// libpng's structures, the inflater's window and a few rows of a narrow picture.
constexpr std::uint64_t kLibpngOwnBytes = std::uint64_t{16} << 20;
/// Room before each block for its size, keeping the block aligned for any type.
constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

png_voidp pngAllocate(png_structp png, png_alloc_size_t size)
{
    auto* memory = static_cast<PngMemory*>(png_get_mem_ptr(png));
    if (size > memory->allowance - std::min(memory->held, memory->allowance) || size > SIZE_MAX - kBlockHeader) {
        memory->refused = true;
        return nullptr; // libpng then reports "Out of memory" through its error callback
    }
    auto* block = static_cast<unsigned char*>(std::malloc(size + kBlockHeader));
    if (block == nullptr) {
        return nullptr;
    }
    std::memcpy(block, &size, sizeof size);
    memory->held += size;
    return block + kBlockHeader;
}

void pngRelease(png_structp png, png_voidp pointer)
{
    if (pointer == nullptr) {
        return;
    }
    auto* memory = static_cast<PngMemory*>(png_get_mem_ptr(png));
    unsigned char* block = static_cast<unsigned char*>(pointer) - kBlockHeader;
    png_alloc_size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    memory->held -= size;
    std::free(block);
}

[[noreturn]] void pngError(png_structp png, png_const_charp message)
{
    auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
    std::strncpy(context->message.data(), message != nullptr ? message : "", context->message.size() - 1);
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp)
{
    // Warnings (bad ancillary chunks, unknown sRGB profiles) are of no use to the window, which
    // has no place to show them; libpng recovers from each of them by itself.
}

/// Whether libpng has given every row of the picture (every pass of an interlaced one).
bool rowsComplete(png_structp png, const PngContext& context)
{
    return png_get_current_pass_number(png) > 6 || png_get_current_row_number(png) >= context.height;
}

void pngRead(png_structp png, png_bytep out, png_size_t count)
{
    auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
    // After the last row libpng would inflate whatever image data follows, only to throw it
    // away: a few megabytes of file can hold gigabytes of deflated zeros. The rows are complete,
    // so reading ends here, and the rest of the file is checked without inflating it.
    if (context->readingRows && rowsComplete(png, *context)) {
        context->stoppedAfterRows = true;
        png_error(png, "image data after the rows");
    }
    if (count > context->data.size() - context->position) {
        png_error(png, "unexpected end of file");
    }
    std::memcpy(out, context->data.data() + context->position, count);
    context->position += count;
    reportProgress(context->progress, context->position, context->data.size());
}

/// Scales a sample of `bitDepth` bits to 8 bits the way libpng's expansion and 16-bit scaling do,
/// so that a transparent colour taken from tRNS matches the pixels read with those transforms.
std::uint8_t sampleTo8(png_uint_16 sample, int bitDepth)
{
    if (bitDepth == 16) {
        return static_cast<std::uint8_t>((sample * 255u + 32767u) / 65535u);
    }
    const unsigned maximum = (1u << bitDepth) - 1u;
    return static_cast<std::uint8_t>(sample * 255u / maximum);
}

/// Decides how a palette image with a tRNS chunk is read. A single entry of alpha 0 with every
/// other entry opaque is what the transparency mark can say, so the image stays a palette image
/// with that entry's colour marked (an opaque entry of the very same colour then shows
/// transparent too: the mark names a colour, not an entry). Partial alpha, or several
/// transparent entries, need real alpha.
void choosePaletteTarget(PngLayout& layout, png_const_bytep alphas, int alphaCount)
{
    layout.target = PngTarget::Palette;
    int transparentIndex = -1;
    for (int i = 0; i < alphaCount && i < layout.paletteSize; ++i) {
        if (alphas[i] == 255) {
            continue;
        }
        if (alphas[i] != 0 || transparentIndex >= 0) {
            layout.target = PngTarget::Alpha;
            return;
        }
        transparentIndex = i;
    }
    if (transparentIndex < 0) {
        return;
    }
    const png_color marked = layout.palette[static_cast<std::size_t>(transparentIndex)];
    layout.transparent = true;
    layout.transparentColor = {marked.red, marked.green, marked.blue};
}

/// Reads the chunks up to the first IDAT and chooses the bitmap. Returns false after a libpng
/// error (text in the context). Everything declared after the setjmp is trivially destructible:
/// a longjmp skips destructors.
bool readPngHeader(png_structp png, png_infop info, PngLayout& layout)
{
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    png_read_info(png, info);
    layout.width = png_get_image_width(png, info);
    layout.height = png_get_image_height(png, info);
    layout.bitDepth = png_get_bit_depth(png, info);
    layout.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    png_uint_32 xPerUnit = 0;
    png_uint_32 yPerUnit = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &xPerUnit, &yPerUnit, &unit) != 0 && unit == PNG_RESOLUTION_METER && xPerUnit > 0 &&
        yPerUnit > 0) {
        layout.resolution = {static_cast<double>(xPerUnit), static_cast<double>(yPerUnit), ResolutionUnit::Metre};
    }
    layout.colorType = png_get_color_type(png, info);

    png_colorp palette = nullptr;
    if (png_get_PLTE(png, info, &palette, &layout.paletteSize) == 0) {
        layout.paletteSize = 0;
    }
    layout.paletteSize = std::clamp(layout.paletteSize, 0, PNG_MAX_PALETTE_LENGTH);
    std::copy_n(palette, layout.paletteSize, layout.palette.begin());

    png_bytep alphas = nullptr;
    int alphaCount = 0;
    png_color_16p trnsColor = nullptr;
    const bool hasTrns = png_get_tRNS(png, info, &alphas, &alphaCount, &trnsColor) != 0;

    switch (layout.colorType) {
    case PNG_COLOR_TYPE_PALETTE:
        if (hasTrns && alphas != nullptr) {
            choosePaletteTarget(layout, alphas, alphaCount);
        } else {
            layout.target = PngTarget::Palette;
        }
        break;
    case PNG_COLOR_TYPE_GRAY:
        layout.target = PngTarget::Grey;
        if (hasTrns && trnsColor != nullptr && trnsColor->gray < (1u << layout.bitDepth)) {
            const std::uint8_t grey = sampleTo8(trnsColor->gray, layout.bitDepth);
            layout.transparent = true;
            layout.transparentColor = {grey, grey, grey};
        }
        break;
    case PNG_COLOR_TYPE_RGB:
        layout.target = PngTarget::Rgb;
        if (hasTrns && trnsColor != nullptr) {
            const unsigned limit = 1u << layout.bitDepth;
            if (trnsColor->red < limit && trnsColor->green < limit && trnsColor->blue < limit) {
                layout.transparent = true;
                layout.transparentColor = {sampleTo8(trnsColor->red, layout.bitDepth),
                                           sampleTo8(trnsColor->green, layout.bitDepth),
                                           sampleTo8(trnsColor->blue, layout.bitDepth)};
            }
        }
        break;
    default: // grey + alpha, RGBA
        layout.target = PngTarget::Alpha;
        break;
    }
    return true;
}

/// Sets libpng's transforms so that rows arrive in the layout of the chosen bitmap. libpng takes
/// its row buffers here, in proportion to the width, so the caller checks the size first.
/// Returns false after a libpng error.
bool preparePngRows(png_structp png, png_infop info, PngLayout& layout)
{
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    // 16-bit samples are scaled (rounded), not truncated: 0x80FF becomes 0x81, not 0x80.
    png_set_scale_16(png);
    switch (layout.target) {
    case PngTarget::Palette:
        // Rows stay packed at 1, 2, 4 or 8 bits, most significant bits first, as in the bitmap.
        break;
    case PngTarget::Grey:
        png_set_expand_gray_1_2_4_to_8(png);
        break;
    case PngTarget::Rgb:
        png_set_bgr(png);
        break;
    case PngTarget::Alpha:
        // A palette with alpha becomes RGBA through its tRNS; grey becomes RGB. Pixels land as
        // blue, green, red, alpha.
        png_set_expand(png);
        png_set_gray_to_rgb(png);
        png_set_bgr(png);
        break;
    }
    layout.passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    layout.rowBytes = png_get_rowbytes(png, info);
    return true;
}

/// Reads every row, each pass of an interlaced picture over all of them, into the rows of
/// `bitmap`, one row at a time: a table of row pointers would take memory in proportion to the
/// height outside the bitmap. Returns false after a libpng error, also the one that ends the
/// reading once the rows are complete (see pngRead).
bool readPngRows(png_structp png, std::uint8_t* bits, std::size_t strideBytes, png_uint_32 height, int passes)
{
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, bits + std::size_t{y} * strideBytes, nullptr);
        }
    }
    return true;
}

/// The fewest compressed bytes that can hold the rows of a non-interlaced picture of this size
/// (an interlaced one needs more).
std::uint64_t minimumPngBytes(const PngLayout& layout)
{
    int channels = 1;
    switch (layout.colorType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
    case PNG_COLOR_TYPE_RGB: channels = 3; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
    default: channels = 1; break;
    }
    const std::uint64_t rowBytes =
        (std::uint64_t{layout.width} * static_cast<std::uint64_t>(channels * layout.bitDepth) + 7) / 8;
    return std::uint64_t{layout.height} * (1 + rowBytes) / 1032;
}

/// Owns libpng's read structures.
class PngReadStruct {
public:
    PngReadStruct(PngContext& context, PngMemory& memory)
    {
        m_png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &context, pngError, pngWarning, &memory, pngAllocate,
                                         pngRelease);
        if (m_png != nullptr) {
            m_info = png_create_info_struct(m_png);
        }
    }
    PngReadStruct(const PngReadStruct&) = delete;
    PngReadStruct& operator=(const PngReadStruct&) = delete;
    ~PngReadStruct() { png_destroy_read_struct(&m_png, &m_info, nullptr); }

    bool valid() const { return m_png != nullptr && m_info != nullptr; }
    png_structp png() const { return m_png; }
    png_infop info() const { return m_info; }

private:
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
};

[[noreturn]] void throwPngError(const PngContext& context)
{
    throw EInvalidGraphic(std::string("PNG image is not valid: ") + context.message.data());
}

/// Widens a row of 2-bit indices to 4-bit indices in place, from the right so that no index is
/// overwritten before it is read.
void widen2To4(std::uint8_t* row, std::int32_t width)
{
    const auto bytes = static_cast<std::size_t>((width + 1) / 2);
    for (std::size_t j = bytes; j-- > 0;) {
        const std::uint8_t packed = row[j / 2];
        const unsigned shift = (j % 2 == 0) ? 4u : 0u; // pixels 2j and 2j+1 share one nibble of the source byte
        const unsigned pair = (packed >> shift) & 0x0Fu;
        row[j] = static_cast<std::uint8_t>(((pair >> 2) << 4) | (pair & 0x03u));
    }
}

/// Multiplies the colours of blue-green-red-alpha pixels by their alpha, rounding to nearest.
void premultiply(TBitmap& bitmap)
{
    for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
        premultiplyRow(bitmap.Bits() + static_cast<std::size_t>(y) * bitmap.StrideBytes(), bitmap.Width());
    }
}

// ---------------------------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------------------------

/// Data bytes of one full IDAT chunk.
constexpr std::size_t kIdatBytes = 65535;
constexpr int kCompressionLevel = 7;
constexpr int kFilterSub = 1;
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

void putBigEndian32(std::uint8_t* at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}

/// Writes one chunk: length, type, data, CRC-32 of type and data.
void writeChunk(ByteSink& sink, const char (&type)[5], std::span<const std::uint8_t> data)
{
    std::array<std::uint8_t, 8> head{};
    putBigEndian32(head.data(), static_cast<std::uint32_t>(data.size()));
    std::memcpy(head.data() + 4, type, 4);
    uLong crc = crc32(0L, head.data() + 4, 4);
    if (!data.empty()) {
        crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    }
    std::array<std::uint8_t, 4> tail{};
    putBigEndian32(tail.data(), static_cast<std::uint32_t>(crc));
    sink.write(head);
    sink.write(data);
    sink.write(tail);
}

/// Cuts the zlib stream into IDAT chunks of kIdatBytes as it arrives; what remains at the end
/// is the last, shorter chunk.
class IdatChunks {
public:
    explicit IdatChunks(ByteSink& sink) : m_sink(sink) { m_buffer.reserve(kIdatBytes); }

    void write(std::span<const std::uint8_t> bytes)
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

/// The image data before compression: every row as its filter byte 1 and its bytes Sub-filtered,
/// rows from the top. Any range of it can be made on its own, so that slices are filtered by the
/// threads that compress them.
class FilteredRows {
public:
    explicit FilteredRows(const TBitmap& bitmap)
        : m_bitmap(bitmap),
          m_bitsPerPixel(bitmap.BitsPerPixel()),
          m_indexed(isIndexedDepth(m_bitsPerPixel)),
          // Palette rows are the stored index bytes, and their Sub distance is one byte at every depth.
          m_distance(m_indexed ? 1 : 3),
          m_rawBytes(m_indexed ? (static_cast<std::uint64_t>(bitmap.Width()) * static_cast<std::uint64_t>(m_bitsPerPixel) + 7) / 8
                               : std::uint64_t{3} * static_cast<std::uint64_t>(bitmap.Width()))
    {
    }

    bool indexed() const { return m_indexed; }
    std::uint64_t rowBytes() const { return m_rawBytes + 1; }
    std::uint64_t totalBytes() const { return rowBytes() * static_cast<std::uint64_t>(m_bitmap.Height()); }

    /// Writes the filtered bytes [from, to) to `out`. `raw` is the caller's scratch space.
    void fill(std::uint64_t from, std::uint64_t to, std::uint8_t* out, std::vector<std::uint8_t>& raw) const
    {
        while (from < to) {
            const std::uint64_t row = from / rowBytes();
            const std::uint64_t rowStart = row * rowBytes();
            const std::uint64_t end = std::min(to, rowStart + rowBytes());
            fillRow(static_cast<std::int32_t>(row), from - rowStart, end - rowStart, out, raw);
            out += end - from;
            from = end;
        }
    }

private:
    /// Bytes [first, last) of one filtered row.
    void fillRow(std::int32_t y, std::uint64_t first, std::uint64_t last, std::uint8_t* out, std::vector<std::uint8_t>& raw) const
    {
        if (first == 0) {
            *out++ = kFilterSub;
            first = 1;
        }
        if (first >= last) {
            return;
        }
        // Raw bytes i0 to i1 - 1 are filtered; each needs the byte m_distance to its left.
        const std::uint64_t i0 = first - 1;
        const std::uint64_t i1 = last - 1;
        const std::uint64_t lowest = i0 >= m_distance ? i0 - m_distance : 0;
        const std::uint64_t base = rawBytes(y, lowest, i1, raw);
        const std::uint8_t* bytes = raw.data() - base; // bytes[i] is raw byte i of the row
        std::uint64_t i = i0;
        for (; i < std::min(i1, std::uint64_t{m_distance}); ++i) {
            *out++ = bytes[i];
        }
        for (; i < i1; ++i) {
            *out++ = static_cast<std::uint8_t>(bytes[i] - bytes[i - m_distance]);
        }
    }

    /// Puts raw bytes of row `y` covering [first, last) into `raw` and returns the index of the
    /// raw byte that raw[0] holds (RGB rows are converted in whole pixels).
    std::uint64_t rawBytes(std::int32_t y, std::uint64_t first, std::uint64_t last, std::vector<std::uint8_t>& raw) const
    {
        const std::uint8_t* row = m_bitmap.Bits() + static_cast<std::size_t>(y) * m_bitmap.StrideBytes();
        if (m_indexed) {
            raw.assign(row + first, row + last);
            return first;
        }
        const std::uint64_t x0 = first / 3;
        const std::uint64_t x1 = (last + 2) / 3;
        const auto pixels = static_cast<std::size_t>(x1 - x0);
        raw.resize(3 * pixels);
        std::uint8_t* rgb = raw.data();
        const bool plain = m_bitmap.Masks().empty() && (m_bitsPerPixel == 24 || m_bitsPerPixel == 32);
        if (plain) {
            const std::size_t step = static_cast<std::size_t>(m_bitsPerPixel / 8);
            const std::uint8_t* bgr = row + x0 * step;
            for (std::size_t x = 0; x < pixels; ++x, bgr += step, rgb += 3) {
                rgb[0] = bgr[2];
                rgb[1] = bgr[1];
                rgb[2] = bgr[0];
            }
            return 3 * x0;
        }
        // Every other storage goes through toRgb24, the one place that widens 15- and 16-bit and
        // bit-field pixels, a piece of a row at a time. Those storages all have whole bytes per pixel.
        const std::size_t pixelBytes = static_cast<std::size_t>(m_bitsPerPixel / 8);
        TBitmap piece = TBitmap::CreateDib(static_cast<std::int32_t>(pixels), 1, m_bitsPerPixel, m_bitmap.Masks());
        std::memcpy(piece.Bits(), row + x0 * pixelBytes, pixels * pixelBytes);
        const TBitmap converted = toRgb24(piece);
        const std::uint8_t* bgr = converted.Bits();
        for (std::size_t x = 0; x < pixels; ++x, bgr += 3, rgb += 3) {
            rgb[0] = bgr[2];
            rgb[1] = bgr[1];
            rgb[2] = bgr[0];
        }
        return 3 * x0;
    }

    const TBitmap& m_bitmap;
    int m_bitsPerPixel;
    bool m_indexed;
    std::uint64_t m_distance;
    std::uint64_t m_rawBytes;
};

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

/// Compresses the filtered rows on `threads` threads and hands the stream to `chunks` in order.
/// With `ready`, each slice's rows are waited for by the thread that filters them.
/// A bounded number of slices is in flight, so memory stays a few slices per thread whatever
/// the size of the picture.
void compressRows(const FilteredRows& rows, const RowsReady* ready, int threads, IdatChunks& chunks, Progress* progress)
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
        }
    });
    reportProgress(progress, plan.slices, plan.slices);
    std::array<std::uint8_t, 4> trailer{};
    putBigEndian32(trailer.data(), static_cast<std::uint32_t>(adler));
    chunks.write(trailer);
}

int compressionThreads(int threads)
{
    return std::clamp(threadsFor(threads), 1, kMaxThreads);
}

/// How the rows of a plain picture (not interlaced, 8-bit samples, read without conversions
/// beyond the byte order) are stored; nothing for the others, which libpng reads.
std::optional<png_detail::SampleOrder> plainSampleOrder(const PngLayout& layout)
{
    if (layout.interlaced || layout.bitDepth != 8) {
        return std::nullopt;
    }
    switch (layout.colorType) {
    case PNG_COLOR_TYPE_PALETTE:
        return layout.target == PngTarget::Palette ? std::optional(png_detail::SampleOrder::AsIs) : std::nullopt;
    case PNG_COLOR_TYPE_GRAY: return png_detail::SampleOrder::AsIs;
    case PNG_COLOR_TYPE_RGB: return png_detail::SampleOrder::Bgr;
    case PNG_COLOR_TYPE_RGB_ALPHA: return png_detail::SampleOrder::Bgra;
    default: return std::nullopt;
    }
}

} // namespace

TBitmap decodePng(std::span<const std::uint8_t> data, Progress* progress, int threads)
{
    return png_detail::decodePngTuned(data, progress, threads, true);
}

namespace png_detail {

TBitmap decodePngTuned(std::span<const std::uint8_t> data, Progress* progress, int threads, bool plainPath)
{
    PngContext context;
    context.data = data;
    context.progress = progress;
    // Until the picture's size is known libpng needs only its structures and the chunks it keeps.
    PngMemory memory{.allowance = kLibpngOwnBytes};
    PngReadStruct reader(context, memory);
    if (!reader.valid()) {
        throw EOutOfResources("libpng could not start reading");
    }
    png_set_read_fn(reader.png(), &context, pngRead);
    // libpng's own size limits are raised to ours: the real check is the bitmap's byte limit
    // below, once the pixel format is known. A 1-bit row holds 8 pixels a byte; every row of a
    // bitmap takes at least 4 bytes.
    const std::uint64_t limit = maxImageBytes();
    const std::uint64_t widthLimit = limit >= PNG_UINT_31_MAX ? PNG_UINT_31_MAX : limit * 8;
    const std::uint64_t heightLimit = std::min<std::uint64_t>(PNG_UINT_31_MAX, limit / 4);
    png_set_user_limits(reader.png(), static_cast<png_uint_32>(widthLimit), static_cast<png_uint_32>(heightLimit));
    png_set_chunk_malloc_max(reader.png(), kMaxChunkBytes);
    // Every ancillary chunk but tRNS and pHYs (the resolution, 9 bytes) is skipped unread:
    // nothing here uses text, colour profiles or gamma, and libpng would otherwise take a buffer
    // of whatever length a text chunk claims before finding the file too short for it.
    png_set_keep_unknown_chunks(reader.png(), PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    static constexpr png_byte kPhysicalChunk[] = {'p', 'H', 'Y', 's', '\0'};
    png_set_keep_unknown_chunks(reader.png(), PNG_HANDLE_CHUNK_AS_DEFAULT, kPhysicalChunk, 1);

    PngLayout layout;
    if (!readPngHeader(reader.png(), reader.info(), layout)) {
        throwPngError(context);
    }

    int bitsPerPixel = 24;
    switch (layout.target) {
    case PngTarget::Palette: bitsPerPixel = layout.bitDepth == 2 ? 4 : layout.bitDepth; break;
    case PngTarget::Grey: bitsPerPixel = 8; break;
    case PngTarget::Rgb: bitsPerPixel = 24; break;
    case PngTarget::Alpha: bitsPerPixel = 32; break;
    }
    // The header's size is checked against the limit before libpng or we take any memory in
    // proportion to the picture.
    checkedImageBytes(layout.width, layout.height, bitsPerPixel);
    // A deflate stream expands at most 1032-fold (a 258-byte match in two bits), so a file too
    // short to hold the rows it claims is refused here, before libpng takes row buffers and we
    // take a bitmap for a picture that is not there.
    if (data.size() - context.position < minimumPngBytes(layout)) {
        throw EInvalidGraphic("PNG image is not valid: too little image data for its size");
    }
    TBitmap bitmap = TBitmap::CreateDib(static_cast<std::int32_t>(layout.width),
                                        static_cast<std::int32_t>(layout.height), bitsPerPixel);
    // What the bitmap leaves of the limit is all that libpng's row buffers may take.
    memory.allowance = kLibpngOwnBytes + (maxImageBytes() - std::min<std::uint64_t>(maxImageBytes(), bitmap.ImageBytes()));
    const auto throwReadError = [&] {
        if (memory.refused) {
            throw EOutOfResources(platform::formatStockText(
                platform::LoadResString(platform::SImageTooLarge),
                {std::to_string(layout.width), std::to_string(layout.height), std::to_string(bitsPerPixel),
                 std::to_string(maxImageBytes())}));
        }
        throwPngError(context);
    };
    // Plain pictures, the usual kind, are read on two threads, inflating beside unfiltering.
    // libpng has read the first IDAT chunk's length and type; anything out of the ordinary in
    // the data sends the file to libpng, which has the last word on damaged files.
    const std::optional<SampleOrder> order = plainSampleOrder(layout);
    const bool atImageData = context.position >= 8 && std::memcmp(data.data() + context.position - 4, "IDAT", 4) == 0;
    const std::size_t idatAt = context.position - std::min<std::size_t>(context.position, 8);
    const bool plain = plainPath && order && atImageData &&
                       readPlainImageData({data, idatAt, layout.width, layout.height, *order}, bitmap, threads, progress);
    if (!plain) {
        if (!preparePngRows(reader.png(), reader.info(), layout)) {
            throwReadError();
        }
        if (layout.rowBytes > bitmap.StrideBytes()) {
            throw EInvalidGraphic("PNG image is not valid: unexpected row size");
        }
        context.height = layout.height;
        context.readingRows = true;
        if (!readPngRows(reader.png(), bitmap.Bits(), bitmap.StrideBytes(), layout.height, layout.passes) &&
            !context.stoppedAfterRows) {
            throwReadError();
        }
        // The rest of the file, image data beyond the rows included, is checked unread.
        const std::string problem = atImageData ? checkChunksAfterRows(data, idatAt) : std::string("no image data");
        if (!problem.empty()) {
            throw EInvalidGraphic("PNG image is not valid: " + problem);
        }
        reportProgress(progress, data.size(), data.size());
    }

    switch (layout.target) {
    case PngTarget::Palette: {
        std::vector<PaletteEntry> table(static_cast<std::size_t>(layout.paletteSize));
        for (std::size_t i = 0; i < table.size(); ++i) {
            table[i] = {layout.palette[i].blue, layout.palette[i].green, layout.palette[i].red, 0};
        }
        bitmap.SetPalette(std::move(table));
        if (layout.bitDepth == 2) {
            for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
                widen2To4(bitmap.Bits() + static_cast<std::size_t>(y) * bitmap.StrideBytes(), bitmap.Width());
            }
        }
        break;
    }
    case PngTarget::Grey:
        bitmap.SetPalette(greyPalette());
        break;
    case PngTarget::Rgb:
        break;
    case PngTarget::Alpha:
        premultiply(bitmap);
        bitmap.SetAlphaPremultiplied(true);
        break;
    }
    if (layout.transparent) {
        bitmap.SetTransparentColor(layout.transparentColor);
    }
    bitmap.SetPixelResolution(layout.resolution);
    return bitmap;
}

} // namespace png_detail

void writePng(const TBitmap& bitmap, ByteSink& sink, const PngWriteOptions& options)
{
    if (bitmap.Empty()) {
        throw EInvalidGraphicOperation("Cannot write an empty image as PNG");
    }
    const int bitsPerPixel = bitmap.BitsPerPixel();
    const FilteredRows rows(bitmap);
    const bool indexed = rows.indexed();
    if (!indexed) {
        // A storage that toRgb24 refuses fails here, before anything is written.
        toRgb24(TBitmap::CreateDib(1, 1, bitsPerPixel, bitmap.Masks()));
    }

    sink.write(kPngSignature);

    std::array<std::uint8_t, 13> header{};
    putBigEndian32(header.data(), static_cast<std::uint32_t>(bitmap.Width()));
    putBigEndian32(header.data() + 4, static_cast<std::uint32_t>(bitmap.Height()));
    header[8] = static_cast<std::uint8_t>(indexed ? bitsPerPixel : 8);
    header[9] = indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB;
    // Compression, filter and interlace methods stay 0.
    writeChunk(sink, "IHDR", header);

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

    if (bitmap.Transparent()) {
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
    compressRows(rows, options.rows, compressionThreads(options.threads), chunks, options.progress);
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
