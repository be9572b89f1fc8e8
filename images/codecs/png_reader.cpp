// SPDX-License-Identifier: MIT
// PNG reading with libpng, from memory, errors turned into exceptions; plain pictures on two threads.
#include "images/codecs/png.h"

#include "images/codecs/png_chunks.h"
#include "images/codecs/png_image_data.h"
#include "images/pixel_maths.h"
#include "platform/core/errors.h"
#include "platform/core/stock_texts.h"

#include <png.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace veltrask::images {
namespace {

/// What libpng may take for one compressed ancillary chunk. Those chunks are skipped unread (see
/// decodePng), so this only backs that up.
constexpr png_alloc_size_t kMaxChunkBytes = 8u << 20;

/// The bitmap a PNG file becomes.
enum class PngTarget : std::uint8_t {
    Palette,   ///< palette indices at 1, 4 or 8 bits (2-bit files widened to 4 bits), the PLTE as table
    Grey,      ///< 8-bit grey samples with a 256-entry grey table
    Rgb,       ///< 24-bit blue, green, red
    Alpha,     ///< 32-bit blue, green, red, alpha, colours premultiplied after reading
    Values16,  ///< 16-bit grey kept whole: unsigned measured values in the machine's byte order
    Rgb16,     ///< 48-bit blue, green, red: 16-bit colours kept whole, in the machine's byte order
    Rgba16,    ///< 64-bit blue, green, red, straight alpha, kept whole (a tRNS colour becomes alpha)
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
    bool hasNoData = false; ///< the tRNS grey of a 16-bit grey picture, which marks its nodata
    double noData = 0;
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
    bool stopRequested = false;    ///< the caller asked the reading to stop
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
    // No exception may leave through libpng: a stop asked for leaves by libpng's own error
    // jump, and throwPngError turns it into WorkStopped on our side of the setjmp.
    if (context->progress != nullptr && context->progress->stopRequested()) {
        context->stopRequested = true;
        png_error(png, "stopped on request");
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
        if (layout.bitDepth == 16) {
            // Heights and other values: every bit kept; the one transparent grey is their nodata,
            // as GDAL reads it.
            layout.target = PngTarget::Values16;
            if (hasTrns && trnsColor != nullptr) {
                layout.hasNoData = true;
                layout.noData = trnsColor->gray;
            }
            break;
        }
        layout.target = PngTarget::Grey;
        if (hasTrns && trnsColor != nullptr && trnsColor->gray < (1u << layout.bitDepth)) {
            const std::uint8_t grey = sampleTo8(trnsColor->gray, layout.bitDepth);
            layout.transparent = true;
            layout.transparentColor = {grey, grey, grey};
        }
        break;
    case PNG_COLOR_TYPE_RGB:
        if (layout.bitDepth == 16) {
            // Every value kept; the one transparent colour becomes alpha, as exact as the rest.
            layout.target = hasTrns && trnsColor != nullptr ? PngTarget::Rgba16 : PngTarget::Rgb16;
            break;
        }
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
    case PNG_COLOR_TYPE_RGB_ALPHA:
        layout.target = layout.bitDepth == 16 ? PngTarget::Rgba16 : PngTarget::Alpha;
        break;
    default: // grey + alpha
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
    if (layout.target == PngTarget::Values16 || layout.target == PngTarget::Rgb16 || layout.target == PngTarget::Rgba16) {
        // PNG stores its samples big-endian; the bitmap holds them in the machine's order.
        if constexpr (std::endian::native == std::endian::little) {
            png_set_swap(png);
        }
    } else {
        // 16-bit samples are scaled (rounded), not truncated: 0x80FF becomes 0x81, not 0x80.
        png_set_scale_16(png);
    }
    switch (layout.target) {
    case PngTarget::Palette:
        // Rows stay packed at 1, 2, 4 or 8 bits, most significant bits first, as in the bitmap.
        break;
    case PngTarget::Grey:
        png_set_expand_gray_1_2_4_to_8(png);
        break;
    case PngTarget::Values16:
        break;
    case PngTarget::Rgb:
    case PngTarget::Rgb16:
        png_set_bgr(png);
        break;
    case PngTarget::Rgba16:
        png_set_tRNS_to_alpha(png);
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
    if (context.stopRequested) {
        throw WorkStopped();
    }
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
    return png_detail::decodePngTuned(data, progress, threads, png_detail::PlainReading::AtOnce);
}

namespace png_detail {

TBitmap decodePngTuned(std::span<const std::uint8_t> data, Progress* progress, int threads, PlainReading reading)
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
    case PngTarget::Values16: bitsPerPixel = 16; break;
    case PngTarget::Rgb16: bitsPerPixel = 48; break;
    case PngTarget::Rgba16: bitsPerPixel = 64; break;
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
    // Plain pictures, the usual kind, are inflated at once, or on two threads beside unfiltering.
    // libpng has read the first IDAT chunk's length and type; anything out of the ordinary in
    // the data sends the file to libpng, which has the last word on damaged files.
    const std::optional<SampleOrder> order = plainSampleOrder(layout);
    const bool atImageData = context.position >= 8 && std::memcmp(data.data() + context.position - 4, "IDAT", 4) == 0;
    const std::size_t idatAt = context.position - std::min<std::size_t>(context.position, 8);
    const bool plain = reading != PlainReading::Libpng && order && atImageData &&
                       readPlainImageData({.file = data,
                                           .firstChunk = idatAt,
                                           .width = layout.width,
                                           .height = layout.height,
                                           .order = *order,
                                           .roomBytes = reading == PlainReading::AtOnce ? memory.allowance : 0},
                                          bitmap, threads, progress);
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
    case PngTarget::Rgb16:
    case PngTarget::Rgba16:
        break;
    case PngTarget::Values16:
        bitmap.SetSamples(SampleFormat::UInt16);
        if (layout.hasNoData) {
            bitmap.SetNoData(layout.noData);
        }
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

} // namespace veltrask::images
