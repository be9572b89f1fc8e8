// SPDX-License-Identifier: MIT
// TBitmap: storage, pixel formats, checked allocation and the conversions to 24 bits.
#include "images/bitmap.h"

#include "images/pixel_maths.h"
#include "platform/core/errors.h"
#include "platform/core/stock_texts.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

namespace veltrask::images {
namespace {

using platform::LoadResString;

// A process-wide setting read with relaxed ordering: each load sees some stored limit, but nothing
// else is ordered with it, so a change made while other threads allocate applies to allocations
// that start afterwards.
std::atomic<std::uint64_t> g_maxImageBytes{kDefaultMaxImageBytes};
std::atomic<int> g_displayBitsPerPixel{32};

// These three constants are the layouts that the enum names. Plain 16 bits reads as 5-5-5 and
// plain 32 bits as 8-8-8; normalisedMasks turns those two explicit masks back into empty masks.
// 5-6-5 is the layout that SetPixelFormat stores for pf16bit.
constexpr BitFields kMasks555{0x7C00, 0x03E0, 0x001F};
constexpr BitFields kMasks565{0xF800, 0x07E0, 0x001F};
constexpr BitFields kMasks888{0x00FF0000, 0x0000FF00, 0x000000FF};

[[noreturn]] void throwInvalidPixelFormat()
{
    throw EInvalidGraphicOperation(LoadResString(platform::SInvalidPixelFormat));
}

/// Reads index `x` of a packed row of 1, 2, 4 or 8 bits per pixel (most significant bits first).
std::uint8_t packedIndex(const std::uint8_t* row, std::int32_t x, int bitsPerPixel)
{
    // Bit offset of pixel x. For example, at 4 bits x = 3 gives bit 12, byte 1 and shift 8 - 4 - 4
    // = 0, which is the low nibble; at 1 bit x = 0 gives shift 7, the top bit. The depth must
    // divide 8 so that a pixel never spans two bytes.
    const auto bit = static_cast<std::uint32_t>(x) * static_cast<std::uint32_t>(bitsPerPixel);
    const std::uint8_t byte = row[bit / 8];
    const unsigned shift = 8u - static_cast<unsigned>(bitsPerPixel) - bit % 8;
    return static_cast<std::uint8_t>((byte >> shift) & ((1u << bitsPerPixel) - 1u));
}

/// Extracts one channel of a bit-field pixel and widens it to 8 bits by repeating its top bits.
std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask)
{
    // A missing channel reads as 0; this also keeps countr_zero(0) = 32 from becoming a shift past
    // the word.
    if (mask == 0) {
        return 0;
    }
    const int shift = std::countr_zero(mask);
    // The width counts the mask's set bits once the mask is shifted down to bit 0; a 5-6-5 green
    // mask 0x07E0 gives shift 5 and width 6.
    const int width = std::popcount(mask >> shift);
    std::uint32_t value = (pixel & mask) >> shift;
    // Wide channels keep their top 8 bits; a 10-bit channel drops its 2 low bits.
    if (width >= 8) {
        return static_cast<std::uint8_t>(value >> (width - 8));
    }
    // Replicate the bits: a 5-bit 31 becomes 255, 0 stays 0, and the steps stay even.
    std::uint32_t wide = 0;
    int filled = 0;
    // The value is repeated until 8 bits are filled, then the surplus low bits are cut. A 5-bit 16
    // (10000) becomes 1000010000, shifted right by 2 to 10000100 = 132; a 6-bit 63 fills 12 bits
    // and gives 255.
    while (filled < 8) {
        wide = (wide << width) | value;
        filled += width;
    }
    return static_cast<std::uint8_t>(wide >> (filled - 8));
}

/// The grey levels of measured values under one stretch; nodata and NaN are black.
class GreyStretch {
public:
    // m_span stays 0 when the range is flat or reversed; an unfound range keeps its default 0 and
    // 0, but level returns black for it before m_span is used.
    GreyStretch(const TBitmap& bitmap, const SampleRange& range)
        : m_format(bitmap.Samples()), m_range(range), m_noData(storedNoData(bitmap))
    {
        m_span = range.highest > range.lowest ? range.highest - range.lowest : 0.0;
    }

    std::uint8_t level(const std::uint8_t* row, std::int32_t x) const
    {
        const double value = sampleValue(row, x, m_format);
        // Pixels that are NaN, hold the nodata value, or belong to a bitmap with no measured value
        // at all give black, so level 0 never stands for a real value.
        if (std::isnan(value) || (m_noData && value == *m_noData) || !m_range.found) {
            return 0;
        }
        if (m_span == 0.0) {
            // Every value alike: a flat mid grey, so that it still stands apart from nodata.
            return 128;
        }
        // Multiplied before dividing, so that a value halfway up rounds up as the exact half it is.
        const double scaled = std::round((value - m_range.lowest) * 255.0 / m_span);
        // The clamp covers values outside `range`, as a part stretched over the range of a larger
        // whole can hold, and infinities, which sampleRange leaves out: +inf scales to +inf and
        // becomes 255, -inf becomes 0. With lowest 0 and highest 10, a value of 5 gives 127.5,
        // rounded to 128.
        return static_cast<std::uint8_t>(std::clamp(scaled, 0.0, 255.0));
    }

    /// The nodata value as the pixels hold it (a float's precision for Float32), for comparing.
    static std::optional<double> storedNoData(const TBitmap& bitmap)
    {
        // The nodata value goes through its stored encoding so that the comparison matches the
        // pixels bit for bit. For example, a Float32 nodata of 0.1 becomes float(0.1), which no
        // longer equals the double 0.1. A value that does not fit the samples gives no nodata
        // value at all.
        const auto pixel = noDataPixel(bitmap);
        if (!pixel || bitmap.Samples() == SampleFormat::Colour) {
            return std::nullopt;
        }
        // Reading sample 0 of the encoded pixel turns it back into a double at the precision the
        // pixels hold.
        return sampleValue(pixel->data(), 0, bitmap.Samples());
    }

private:
    SampleFormat m_format;
    SampleRange m_range;
    std::optional<double> m_noData;
    double m_span = 0;
};

// Empty masks mean plain storage. The explicit 5-5-5 and 8-8-8 masks equal what plain storage
// implies, and depths other than 16 and 32 have no masks, so all of these become empty. Only the
// remaining cases keep their masks, which is what makes GetPixelFormat report pf15bit or pf32bit
// for them.
BitFields normalisedMasks(int bitsPerPixel, BitFields masks)
{
    if ((bitsPerPixel == 16 && masks == kMasks555) || (bitsPerPixel == 32 && masks == kMasks888)) {
        return {};
    }
    if (bitsPerPixel != 16 && bitsPerPixel != 32) {
        return {};
    }
    return masks;
}

} // namespace

const char* pixelFormatName(PixelFormat format)
{
    switch (format) {
    case PixelFormat::pfDevice: return "pfDevice";
    case PixelFormat::pf1bit: return "pf1bit";
    case PixelFormat::pf4bit: return "pf4bit";
    case PixelFormat::pf8bit: return "pf8bit";
    case PixelFormat::pf15bit: return "pf15bit";
    case PixelFormat::pf16bit: return "pf16bit";
    case PixelFormat::pf24bit: return "pf24bit";
    case PixelFormat::pf32bit: return "pf32bit";
    case PixelFormat::pfCustom: return "pfCustom";
    }
    // Reached only for a value outside the enumerators.
    return "pfCustom";
}

const char* sampleFormatName(SampleFormat format)
{
    switch (format) {
    case SampleFormat::Colour: return "Colour";
    case SampleFormat::UInt16: return "UInt16";
    case SampleFormat::Int16: return "Int16";
    case SampleFormat::Float32: return "Float32";
    }
    return "Colour";
}

double sampleValue(const std::uint8_t* row, std::int32_t x, SampleFormat format)
{
    // The samples are read through memcpy in the machine's byte order, so a row needs no
    // alignment. Colour storage has no sample and reads as 0.
    const auto at = static_cast<std::size_t>(x);
    switch (format) {
    case SampleFormat::UInt16: {
        std::uint16_t value = 0;
        std::memcpy(&value, row + 2 * at, 2);
        return value;
    }
    case SampleFormat::Int16: {
        std::int16_t value = 0;
        std::memcpy(&value, row + 2 * at, 2);
        return value;
    }
    case SampleFormat::Float32: {
        float value = 0;
        std::memcpy(&value, row + 4 * at, 4);
        return value;
    }
    case SampleFormat::Colour: break;
    }
    return 0;
}

SampleRange sampleRange(const TBitmap& bitmap)
{
    SampleRange range;
    const SampleFormat format = bitmap.Samples();
    if (format == SampleFormat::Colour) {
        return range;
    }
    const std::optional<double> noData = GreyStretch::storedNoData(bitmap);
    // The infinite start values let any finite value replace them. If no pixel qualifies, lowest
    // stays above highest and the range keeps found false with 0 and 0; this happens, for example,
    // for an empty bitmap or one that is all nodata.
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -std::numeric_limits<double>::infinity();
    for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* row = bitmap.Bits() + static_cast<std::size_t>(y) * bitmap.StrideBytes();
        for (std::int32_t x = 0; x < bitmap.Width(); ++x) {
            const double value = sampleValue(row, x, format);
            // Infinities are left out too: they would leave no room for the finite values.
            if (!std::isfinite(value) || (noData && value == *noData)) {
                continue;
            }
            lowest = std::min(lowest, value);
            highest = std::max(highest, value);
        }
    }
    if (lowest <= highest) {
        range = {lowest, highest, true};
    }
    return range;
}

std::optional<std::array<std::uint8_t, 8>> noDataPixel(const TBitmap& bitmap)
{
    if (!bitmap.NoData()) {
        return std::nullopt;
    }
    const double value = *bitmap.NoData();
    // Integer samples take only finite whole numbers: 12.5 or NaN never fills a UInt16 or Int16
    // pixel.
    const bool whole = std::isfinite(value) && value == std::trunc(value);
    std::array<std::uint8_t, 8> pixel{};
    switch (bitmap.Samples()) {
    case SampleFormat::UInt16: {
        if (!whole || value < 0 || value > 65535) {
            return std::nullopt;
        }
        const auto sample = static_cast<std::uint16_t>(value);
        std::memcpy(pixel.data(), &sample, 2);
        return pixel;
    }
    case SampleFormat::Int16: {
        if (!whole || value < -32768 || value > 32767) {
            return std::nullopt;
        }
        const auto sample = static_cast<std::int16_t>(value);
        std::memcpy(pixel.data(), &sample, 2);
        return pixel;
    }
    case SampleFormat::Float32: {
        // A finite value past the float range would become an infinity when stored, so it is
        // refused. Infinities and NaN are kept, NaN as a quiet NaN.
        if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) {
            return std::nullopt;
        }
        const float sample = std::isnan(value) ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(value);
        std::memcpy(pixel.data(), &sample, 4);
        return pixel;
    }
    case SampleFormat::Colour: break;
    }
    const int bits = bitmap.BitsPerPixel();
    // The 8-byte array covers the widest pixel: 64 bits holds four 16-bit samples, and 48 bits
    // uses the first three.
    if ((bits == 48 || bits == 64) && bitmap.Masks().empty()) {
        // 16 bits a channel: every sample the value.
        if (!whole || value < 0 || value > 65535) {
            return std::nullopt;
        }
        const auto sample = static_cast<std::uint16_t>(value);
        for (std::size_t at = 0; at < pixel.size(); at += 2) {
            std::memcpy(pixel.data() + at, &sample, 2);
        }
        return pixel;
    }
    // Other colour storage takes a whole number from 0 to 255 written to every byte of the array.
    // Depths above 8 bits must be whole bytes, so a 12-bit pixel gives nothing.
    if (!whole || value < 0 || value > 255 || (bits > 8 && bits % 8 != 0)) {
        return std::nullopt;
    }
    pixel.fill(static_cast<std::uint8_t>(value));
    return pixel;
}

std::uint64_t maxImageBytes()
{
    return g_maxImageBytes.load(std::memory_order_relaxed);
}

void setMaxImageBytes(std::uint64_t bytes)
{
    g_maxImageBytes.store(bytes, std::memory_order_relaxed);
}

int displayBitsPerPixel()
{
    return g_displayBitsPerPixel.load(std::memory_order_relaxed);
}

void setDisplayBitsPerPixel(int bitsPerPixel)
{
    g_displayBitsPerPixel.store(bitsPerPixel, std::memory_order_relaxed);
}

// An inch is 0.0254 m, so 300 pixels per inch gives about 11811 pixels per metre.
double pixelsPerMetre(double value, ResolutionUnit unit)
{
    switch (unit) {
    case ResolutionUnit::Inch: return value / 0.0254;
    case ResolutionUnit::Centimetre: return value * 100;
    case ResolutionUnit::Metre: return value;
    case ResolutionUnit::None: break;
    }
    return 0;
}

void throwImageTooLarge(std::int64_t width, std::int64_t height, int bitsPerPixel)
{
    // The four numbers fill the stock text in the order width, height, bits and the current limit.
    throw EOutOfResources(platform::formatStockText(LoadResString(platform::SImageTooLarge),
                                                    {std::to_string(width), std::to_string(height),
                                                     std::to_string(bitsPerPixel), std::to_string(maxImageBytes())}));
}

std::uint64_t checkedImageBytes(std::int64_t width, std::int64_t height, int bitsPerPixel, std::uint64_t* strideBytes)
{
    // These bounds are checked first, before the stride arithmetic that relies on them.
    if (width < 0 || height < 0 || bitsPerPixel < 1 || bitsPerPixel > 64) {
        throw EInvalidGraphicOperation(LoadResString(platform::SInvalidPixelFormat));
    }
    // Width below 2^31 and at most 64 bits a pixel: the row's bit count fits easily in 64 bits.
    const std::uint64_t stride =
        (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bitsPerPixel) + 31) / 32 * 4;
    const std::uint64_t limit = maxImageBytes();
    // Comparing with limit / height avoids computing stride * height, which could overflow.
    // Because the division rounds down, stride <= limit / height holds exactly when stride *
    // height <= limit. A height of 0 checks only the row.
    if (stride > limit || (height != 0 && stride > limit / static_cast<std::uint64_t>(height))) {
        throwImageTooLarge(width, height, bitsPerPixel);
    }
    if (strideBytes != nullptr) {
        *strideBytes = stride;
    }
    return stride * static_cast<std::uint64_t>(height);
}

TBitmap TBitmap::CreateDib(std::int32_t width, std::int32_t height, int bitsPerPixel, BitFields masks)
{
    TBitmap bitmap;
    bitmap.Reallocate(width, height, bitsPerPixel, masks);
    return bitmap;
}

// The size check and the allocation both come before any member is touched, so a throw leaves the
// bitmap as it was.
void TBitmap::Reallocate(std::int32_t width, std::int32_t height, int bitsPerPixel, BitFields masks)
{
    std::uint64_t stride = 0;
    const std::uint64_t bytes = checkedImageBytes(width, height, bitsPerPixel, &stride);
    PixelBuffer pixels(static_cast<std::size_t>(bytes));
    m_pixels = std::move(pixels);
    m_width = width;
    m_height = height;
    m_strideBytes = static_cast<std::size_t>(stride);
    m_bitsPerPixel = bitsPerPixel;
    m_masks = normalisedMasks(bitsPerPixel, masks);
    // A storage change that no longer fits the sample format falls back to Colour; for example, an
    // Int16 bitmap reallocated at 24 bits.
    if (bitsPerPixel != sampleBits(m_samples) || !m_masks.empty()) {
        m_samples = SampleFormat::Colour;
    }
    if (bitsPerPixel != 32 || !m_masks.empty()) {
        m_alphaKept = false;
    }
    if (bitsPerPixel > 8) {
        m_palette.clear();
    } else if (m_palette.size() > (std::size_t{1} << bitsPerPixel)) {
        m_palette.resize(std::size_t{1} << bitsPerPixel);
    }
}

void TBitmap::resize(std::int32_t width, std::int32_t height)
{
    // The same size returns early, so the pixels stay shared with any copy.
    if (width == m_width && height == m_height) {
        return;
    }
    std::uint64_t stride = 0;
    const std::uint64_t bytes = checkedImageBytes(width, height, m_bitsPerPixel, &stride);
    PixelBuffer pixels(static_cast<std::size_t>(bytes));
    // Only the narrower of the two rows is copied. When the width grows, the new tail of each row
    // stays zero; when it shrinks, the surplus is dropped.
    const std::size_t keepBytes = std::min(static_cast<std::size_t>(stride), m_strideBytes);
    // A side of 0 leaves nothing to keep (and no storage to copy into).
    const std::int32_t keepRows = keepBytes == 0 ? 0 : std::min(height, m_height);
    for (std::int32_t y = 0; y < keepRows; ++y) {
        std::memcpy(pixels.mutableData() + static_cast<std::size_t>(y) * stride,
                    m_pixels.data() + static_cast<std::size_t>(y) * m_strideBytes, keepBytes);
    }
    m_pixels = std::move(pixels);
    m_width = width;
    m_height = height;
    m_strideBytes = static_cast<std::size_t>(stride);
}

void TBitmap::SetWidth(std::int32_t width)
{
    resize(width, m_height);
}

void TBitmap::SetHeight(std::int32_t height)
{
    resize(m_width, height);
}

void TBitmap::SetSize(std::int32_t width, std::int32_t height)
{
    resize(width, height);
}

PixelFormat TBitmap::GetPixelFormat() const
{
    // The device mark takes precedence over the storage.
    if (m_device) {
        return PixelFormat::pfDevice;
    }
    switch (m_bitsPerPixel) {
    case 1: return PixelFormat::pf1bit;
    case 4: return PixelFormat::pf4bit;
    case 8: return PixelFormat::pf8bit;
    case 24: return PixelFormat::pf24bit;
    case 16:
        if (m_masks.empty()) {
            return PixelFormat::pf15bit;
        }
        // Only the green mask is tested, so any 16-bit masks with a 6-bit green at 0x07E0 count as
        // pf16bit.
        return m_masks.green == 0x07E0 ? PixelFormat::pf16bit : PixelFormat::pfCustom;
    case 32: return m_masks.empty() ? PixelFormat::pf32bit : PixelFormat::pfCustom;
    // 2, 48 and 64 bits, and any other depth, have no named format.
    default: return PixelFormat::pfCustom;
    }
}

void TBitmap::SetPixelFormat(PixelFormat format)
{
    // This returns before the pfCustom case can throw, so asking for pfCustom on storage that
    // already is custom does nothing.
    if (format == GetPixelFormat()) {
        return;
    }
    int bitsPerPixel = 0;
    BitFields masks;
    switch (format) {
    case PixelFormat::pf1bit: bitsPerPixel = 1; break;
    case PixelFormat::pf4bit: bitsPerPixel = 4; break;
    case PixelFormat::pf8bit: bitsPerPixel = 8; break;
    case PixelFormat::pf15bit: bitsPerPixel = 16; break;
    case PixelFormat::pf16bit: bitsPerPixel = 16; masks = kMasks565; break;
    case PixelFormat::pf24bit: bitsPerPixel = 24; break;
    case PixelFormat::pf32bit: bitsPerPixel = 32; break;
    case PixelFormat::pfDevice:
        // A 15-bit display keeps its pixels in 16-bit words, as plain 5-5-5 storage does.
        bitsPerPixel = displayBitsPerPixel() == 15 ? 16 : displayBitsPerPixel();
        break;
    case PixelFormat::pfCustom: throwInvalidPixelFormat();
    }

    // Empty storage has no pixels to convert, so any depth is taken by reallocating, and the
    // device mark follows the request.
    if (Empty()) {
        Reallocate(m_width, m_height, bitsPerPixel, masks);
        m_device = format == PixelFormat::pfDevice;
        return;
    }
    if (format == PixelFormat::pf8bit && (m_bitsPerPixel == 1 || m_bitsPerPixel == 2 || m_bitsPerPixel == 4)) {
        // The copy carries the palette and every flag; reallocating it at 8 bits keeps the
        // palette, because a table of at most 16 entries fits 256. The original pixels stay
        // readable through m_pixels while the new ones are filled.
        TBitmap wide = *this;
        wide.Reallocate(m_width, m_height, 8);
        for (std::int32_t y = 0; y < m_height; ++y) {
            const std::uint8_t* from = m_pixels.data() + static_cast<std::size_t>(y) * m_strideBytes;
            std::uint8_t* to = wide.m_pixels.mutableData() + static_cast<std::size_t>(y) * wide.m_strideBytes;
            for (std::int32_t x = 0; x < m_width; ++x) {
                to[x] = packedIndex(from, x, m_bitsPerPixel);
            }
        }
        m_pixels = std::move(wide.m_pixels);
        m_bitsPerPixel = 8;
        m_masks = {};
        m_strideBytes = wide.m_strideBytes;
        m_device = false;
        return;
    }
    if (format == PixelFormat::pf24bit) {
        // Everything that toRgb24 discards is reset here: the palette, masks, the device mark, the
        // alpha flags and the sample format. Resolution, nodata and metadata are kept.
        TBitmap wide = toRgb24(*this);
        m_pixels = std::move(wide.m_pixels);
        m_bitsPerPixel = 24;
        m_masks = {};
        m_strideBytes = wide.m_strideBytes;
        m_palette.clear();
        m_device = false;
        m_alphaPremultiplied = false;
        m_alphaKept = false;
        m_samples = SampleFormat::Colour;
        return;
    }
    // Storage that already is plain at the display depth only gains the device mark; for example,
    // plain 32 bits on a 32-bit display.
    if (format == PixelFormat::pfDevice && !m_device && m_bitsPerPixel == bitsPerPixel && m_masks.empty()) {
        m_device = true;
        return;
    }
    throwInvalidPixelFormat();
}

std::uint8_t* TBitmap::ScanLine(std::int32_t row)
{
    if (row < 0 || row >= m_height) {
        throw EInvalidGraphicOperation(LoadResString(platform::SScanLine));
    }
    // mutableData is called here and not in the const overload, so only writable access may give
    // this bitmap its own copy of shared pixels.
    return m_pixels.mutableData() + static_cast<std::size_t>(row) * m_strideBytes;
}

const std::uint8_t* TBitmap::ScanLine(std::int32_t row) const
{
    if (row < 0 || row >= m_height) {
        throw EInvalidGraphicOperation(LoadResString(platform::SScanLine));
    }
    return m_pixels.data() + static_cast<std::size_t>(row) * m_strideBytes;
}

void TBitmap::SetAlphaKept(bool kept)
{
    // Alpha means a fourth byte, and only plain 32-bit storage gives it one.
    if (kept && (m_bitsPerPixel != 32 || !m_masks.empty())) {
        throwInvalidPixelFormat();
    }
    m_alphaKept = kept;
}

void TBitmap::SetSamples(SampleFormat format)
{
    // Colour fits any storage; a measured-value format needs exactly its sample width without
    // masks, so UInt16 on 5-6-5 storage throws.
    if (format != SampleFormat::Colour && (m_bitsPerPixel != sampleBits(format) || !m_masks.empty())) {
        throwInvalidPixelFormat();
    }
    m_samples = format;
}

void TBitmap::SetPalette(std::vector<PaletteEntry> palette)
{
    // The same trimming rule as Reallocate applies, so the table never holds more entries than the
    // indices can reach.
    if (m_bitsPerPixel > 8) {
        palette.clear();
    } else if (palette.size() > (std::size_t{1} << m_bitsPerPixel)) {
        palette.resize(std::size_t{1} << m_bitsPerPixel);
    }
    m_palette = std::move(palette);
}

TBitmap toRgb24(const TBitmap& source)
{
    // The range is measured over this very bitmap; Rgb24Bands uses the other overload to share one
    // range across bands.
    return toRgb24(source, sampleRange(source));
}

TBitmap toRgb24(const TBitmap& source, const SampleRange& range)
{
    const int bitsPerPixel = source.BitsPerPixel();
    if (source.Samples() != SampleFormat::Colour) {
        // Heights are not 5-5-5 colours nor blue-green-red bytes: each becomes its grey level.
        TBitmap grey = TBitmap::CreateDib(source.Width(), source.Height(), 24);
        const GreyStretch stretch(source, range);
        for (std::int32_t y = 0; y < source.Height(); ++y) {
            const std::uint8_t* from = source.Bits() + static_cast<std::size_t>(y) * source.StrideBytes();
            std::uint8_t* to = grey.Bits() + static_cast<std::size_t>(y) * grey.StrideBytes();
            for (std::int32_t x = 0; x < source.Width(); ++x, to += 3) {
                to[0] = to[1] = to[2] = stretch.level(from, x);
            }
        }
        return grey;
    }
    TBitmap result = TBitmap::CreateDib(source.Width(), source.Height(), 24);
    result.SetCoreHeader(source.CoreHeader());
    if (source.Transparent()) {
        result.SetTransparentColor(source.TransparentColor());
    }
    // Plain storage falls back to the layout its depth implies. Only 16 bits actually uses this
    // here, since plain 32 bits takes the byte-copy branch below.
    const BitFields masks = source.Masks().empty() ? (bitsPerPixel == 16 ? kMasks555 : kMasks888) : source.Masks();
    const auto& palette = source.Palette();
    const bool indexed = isIndexedDepth(bitsPerPixel);
    if (!hasPlainColour(bitsPerPixel)) {
        throwInvalidPixelFormat();
    }
    for (std::int32_t y = 0; y < source.Height(); ++y) {
        const std::uint8_t* from = source.Bits() + static_cast<std::size_t>(y) * source.StrideBytes();
        std::uint8_t* to = result.Bits() + static_cast<std::size_t>(y) * result.StrideBytes();
        for (std::int32_t x = 0; x < source.Width(); ++x, to += 3) {
            const auto ux = static_cast<std::size_t>(x);
            if (indexed) {
                const std::uint8_t index = bitsPerPixel == 8 ? from[ux] : packedIndex(from, x, bitsPerPixel);
                // An index at or past the end of the table gives black, as with a short palette.
                const PaletteEntry colour = index < palette.size() ? palette[index] : PaletteEntry{};
                to[0] = colour.blue;
                to[1] = colour.green;
                to[2] = colour.red;
            } else if (bitsPerPixel == 16 || (bitsPerPixel == 32 && !source.Masks().empty())) {
                std::uint32_t pixel = 0;
                if (bitsPerPixel == 16) {
                    // Sixteen-bit pixels are assembled low byte first, whatever the machine's
                    // order.
                    pixel = static_cast<std::uint32_t>(from[2 * ux] | (from[2 * ux + 1] << 8));
                } else {
                    std::memcpy(&pixel, from + 4 * ux, 4);
                }
                to[0] = channel(pixel, masks.blue);
                to[1] = channel(pixel, masks.green);
                to[2] = channel(pixel, masks.red);
            } else if (bitsPerPixel == 24 || bitsPerPixel == 32) {
                const std::size_t step = static_cast<std::size_t>(bitsPerPixel / 8);
                // The first three bytes of a pixel are already blue, green and red; a fourth byte,
                // if any, is skipped by the step.
                std::memcpy(to, from + step * ux, 3);
            } else {
                // 16 bits a sample in the machine's order: each rounded to the nearest 8-bit level.
                const std::size_t step = static_cast<std::size_t>(bitsPerPixel / 8);
                for (std::size_t c = 0; c < 3; ++c) {
                    std::uint16_t sample = 0;
                    std::memcpy(&sample, from + step * ux + 2 * c, 2);
                    to[c] = roundTo8Bits(sample);
                }
            }
        }
    }
    return result;
}

Rgb24Bands::Rgb24Bands(const TBitmap& source, std::int32_t bandRows)
    : m_source(source),
      m_range(sampleRange(source)),
      m_bandRows(std::min(bandRows, source.Height())),
      m_band(TBitmap::CreateDib(source.Width(), m_bandRows, source.BitsPerPixel(), source.Masks()))
{
    // The band must read as the source does: same palette, sample format and nodata value, so that
    // toRgb24 on the band gives the colours of the whole. SetSamples accepts this because the band
    // has the source's depth and masks.
    m_band.SetPalette(source.Palette());
    m_band.SetSamples(source.Samples());
    m_band.SetNoData(source.NoData());
}

std::int32_t Rgb24Bands::convert(std::int32_t top)
{
    // `top` must be a row of the source; ScanLine throws for a top at or past Height(). The last
    // band may be short, so only rows that exist are copied.
    const std::int32_t rows = std::min(m_bandRows, m_source.Height() - top);
    // Width, depth and masks match, so the strides match and a band of rows copies as one block.
    std::memcpy(m_band.Bits(), m_source.ScanLine(top), static_cast<std::size_t>(rows) * m_source.StrideBytes());
    if (m_source.AlphaPremultiplied() && m_source.GetPixelFormat() == PixelFormat::pf32bit) {
        for (std::int32_t y = 0; y < rows; ++y) {
            // The division happens on the band's copy, which leaves the source unchanged.
            unpremultiplyRow(m_band.ScanLine(y), m_band.Width());
        }
    }
    m_converted = toRgb24(m_band, m_range);
    return rows;
}

std::vector<PaletteEntry> greyPalette(unsigned bits, bool whiteFirst)
{
    const std::size_t count = std::size_t{1} << bits;
    std::vector<PaletteEntry> table(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The division spreads the levels evenly from 0 to 255. At 2 bits, count 4 gives 0, 85,
        // 170 and 255.
        const auto level = static_cast<std::uint8_t>(i * 255 / (count - 1));
        const auto shown = static_cast<std::uint8_t>(whiteFirst ? 255 - level : level);
        table[i] = {shown, shown, shown, 0};
    }
    return table;
}

bool hasTranslucentPixels(const TBitmap& bitmap)
{
    // Only premultiplied plain 32-bit storage has an alpha byte to inspect here; every other
    // bitmap gives false without a scan.
    if (!bitmap.AlphaPremultiplied() || bitmap.GetPixelFormat() != PixelFormat::pf32bit) {
        return false;
    }
    for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* pixel = bitmap.ScanLine(y);
        for (std::int32_t x = 0; x < bitmap.Width(); ++x, pixel += 4) {
            // The fourth byte is the alpha, and the first pixel below 255 ends the scan.
            if (pixel[3] != 255) {
                return true;
            }
        }
    }
    return false;
}

TBitmap unpremultiplied(const TBitmap& source)
{
    // The copy shares pixels until result.Bits() asks for writable storage, which gives the result
    // its own pixels and leaves the source unchanged.
    TBitmap result = source;
    if (!source.AlphaPremultiplied() || source.GetPixelFormat() != PixelFormat::pf32bit) {
        return result;
    }
    result.SetAlphaPremultiplied(false);
    for (std::int32_t y = 0; y < result.Height(); ++y) {
        unpremultiplyRow(result.Bits() + static_cast<std::size_t>(y) * result.StrideBytes(), result.Width());
    }
    return result;
}

} // namespace veltrask::images
