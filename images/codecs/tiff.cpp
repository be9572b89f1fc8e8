// SPDX-License-Identifier: MIT
// TIFF reading with libtiff from memory, through its RGBA interface, with its messages captured.
#include "images/codecs/tiff.h"

#include "platform/core/errors.h"
#include "platform/core/stock_texts.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace veltrask::images {
namespace {

/// Pixels of one band of rows handed to libtiff at a time when the picture has no alpha.
constexpr std::uint64_t kBandPixels = std::uint64_t{1} << 20;

/// The file in memory and the first error and warning libtiff reported about it.
struct TiffSource {
    std::span<const std::uint8_t> data;
    std::uint64_t position = 0;
    std::array<char, 512> error{};
    std::array<char, 512> warning{};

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

int tiffMap(thandle_t, void**, toff_t*)
{
    return 0;
}

void tiffUnmap(thandle_t, void*, toff_t)
{
}

/// Keeps the first message only: it names the cause, later ones tend to be its consequences.
void keepFirst(std::array<char, 512>& text, const char* module, const char* format, va_list arguments)
{
    if (text[0] != '\0') {
        return;
    }
    std::size_t used = 0;
    if (module != nullptr && module[0] != '\0') {
        const int written = std::snprintf(text.data(), text.size(), "%s: ", module);
        used = written > 0 ? std::min(static_cast<std::size_t>(written), text.size() - 1) : 0;
    }
    // libtiff's messages come with a printf format; its numbers are integers, which the locale
    // does not touch.
    std::vsnprintf(text.data() + used, text.size() - used, format, arguments);
}

int tiffError(TIFF*, void* userData, const char* module, const char* format, va_list arguments)
{
    keepFirst(static_cast<TiffSource*>(userData)->error, module, format, arguments);
    return 1; // handled: libtiff's process-wide handler is not called
}

int tiffWarning(TIFF*, void* userData, const char* module, const char* format, va_list arguments)
{
    // Warnings (unknown tags, odd but readable fields) do not stop reading; one is kept in case
    // reading fails without an error.
    keepFirst(static_cast<TiffSource*>(userData)->warning, module, format, arguments);
    return 1;
}

/// Silences libtiff's process-wide handlers, which print to stderr: a few code paths report
/// through them rather than through the handlers of the handle.
void silenceGlobalHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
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
        // "m": no memory mapping; the data is already in memory and read through tiffRead.
        m_tiff = TIFFClientOpenExt("TIFF", "rm", &source, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap,
                                   tiffUnmap, m_options);
    }
    TiffReader(const TiffReader&) = delete;
    TiffReader& operator=(const TiffReader&) = delete;
    ~TiffReader()
    {
        if (m_imageStarted) {
            TIFFRGBAImageEnd(&m_image);
        }
        if (m_tiff != nullptr) {
            TIFFClose(m_tiff);
        }
        TIFFOpenOptionsFree(m_options);
    }

    TIFF* tiff() const { return m_tiff; }
    TIFFRGBAImage& image() { return m_image; }

    /// Starts libtiff's RGBA conversion of the first directory; throws for what it cannot read.
    void begin()
    {
        if (m_tiff == nullptr) {
            throwInvalidImage(m_source.complaint());
        }
        std::array<char, 1024> message{};
        if (TIFFRGBAImageOK(m_tiff, message.data()) == 0 ||
            TIFFRGBAImageBegin(&m_image, m_tiff, 1, message.data()) == 0) {
            throwInvalidImage(m_source.error[0] != '\0' ? m_source.error.data() : message.data());
        }
        m_imageStarted = true;
        m_image.req_orientation = ORIENTATION_TOPLEFT;
    }

    /// Reads `rows` rows from `top` as packed ABGR words (red in the low byte), `width` a row.
    void read(std::uint32_t top, std::uint32_t rows, std::uint32_t* raster)
    {
        m_image.row_offset = static_cast<int>(top);
        m_image.col_offset = 0;
        if (TIFFRGBAImageGet(&m_image, raster, m_image.width, rows) == 0) {
            throwInvalidImage(m_source.complaint());
        }
    }

private:
    TiffSource& m_source;
    TIFFOpenOptions* m_options = nullptr;
    TIFF* m_tiff = nullptr;
    TIFFRGBAImage m_image{};
    bool m_imageStarted = false;
};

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

} // namespace

TBitmap decodeTiff(std::span<const std::uint8_t> data)
{
    silenceGlobalHandlers();
    TiffSource source;
    source.data = data;
    TiffReader reader(source);
    reader.begin();

    const TIFFRGBAImage& image = reader.image();
    const std::uint32_t width = image.width;
    const std::uint32_t height = image.height;
    if (width == 0 || height == 0 || width > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
        height > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        throwInvalidImage(nullptr);
    }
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
    TBitmap bitmap = TBitmap::CreateDib(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), alpha ? 32 : 24);
    const std::uint32_t band = bandRows(reader);

    if (alpha) {
        // A 32-bit row is exactly one raster row (no padding), so libtiff writes straight into
        // the bitmap; then each word becomes blue, green, red, alpha.
        for (std::uint32_t top = 0; top < height; top += band) {
            const std::uint32_t rows = std::min(band, height - top);
            std::uint8_t* first = bitmap.Bits() + static_cast<std::size_t>(top) * bitmap.StrideBytes();
            reader.read(top, rows, reinterpret_cast<std::uint32_t*>(first));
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
        reader.read(top, rows, raster.data());
        for (std::uint32_t y = 0; y < rows; ++y) {
            const std::uint32_t* word = raster.data() + static_cast<std::size_t>(y) * width;
            std::uint8_t* pixel = bitmap.Bits() + static_cast<std::size_t>(top + y) * bitmap.StrideBytes();
            for (std::uint32_t x = 0; x < width; ++x, ++word, pixel += 3) {
                pixel[0] = static_cast<std::uint8_t>(TIFFGetB(*word));
                pixel[1] = static_cast<std::uint8_t>(TIFFGetG(*word));
                pixel[2] = static_cast<std::uint8_t>(TIFFGetR(*word));
            }
        }
    }
    return bitmap;
}

} // namespace veltrask::images
