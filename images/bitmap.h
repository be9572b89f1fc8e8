// SPDX-License-Identifier: MIT
// TBitmap: a raster image held as a device-independent bitmap, with its pixel format and palette.
#pragma once

#include "images/pixel_buffer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace veltrask::images {

struct EmbeddedMetadata;

/// Pixel formats. Apart from pfDevice the format follows the storage: 1, 4, 8 and 24 bits give
/// the matching format; 16 bits plain give pf15bit, 16 bits whose green mask is 0x07E0 give
/// pf16bit; 32 bits plain give pf32bit; every other storage gives pfCustom.
enum class PixelFormat : std::uint8_t { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

/// The name of a pixel format as the command line prints it ("pf8bit").
const char* pixelFormatName(PixelFormat format);

/// One palette entry in the byte order of a BMP colour table.
struct PaletteEntry {
    std::uint8_t blue = 0;
    std::uint8_t green = 0;
    std::uint8_t red = 0;
    std::uint8_t reserved = 0;
    friend bool operator==(const PaletteEntry&, const PaletteEntry&) = default;
};

struct ColorRgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const ColorRgb&, const ColorRgb&) = default;
};

/// Bit-field masks of 16- and 32-bit storage; all zero for plain storage.
struct BitFields {
    std::uint32_t red = 0;
    std::uint32_t green = 0;
    std::uint32_t blue = 0;
    bool empty() const { return red == 0 && green == 0 && blue == 0; }
    friend bool operator==(const BitFields&, const BitFields&) = default;
};

/// The unit a file states its resolution in. None: the two numbers only give the pixels' shape.
enum class ResolutionUnit : std::uint8_t { None, Inch, Centimetre, Metre };

/// Pixels per unit along the rows (x) and the columns (y), as a file stated them; 0 and 0 when
/// it stated none.
struct Resolution {
    double x = 0;
    double y = 0;
    ResolutionUnit unit = ResolutionUnit::None;
    /// Both numbers are positive and tied to a length.
    bool known() const { return x > 0 && y > 0 && unit != ResolutionUnit::None; }
    friend bool operator==(const Resolution&, const Resolution&) = default;
};

/// `value` pixels per `unit` as pixels per metre (0 for ResolutionUnit::None).
double pixelsPerMetre(double value, ResolutionUnit unit);

/// What the pixels hold. Colour: colours or palette indices, as the pixel format says. The others
/// are one band of measured values (heights, depths, temperatures), a sample a pixel in the
/// machine's byte order: 16-bit unsigned or signed integers, or 32-bit IEEE floats; their storage
/// is 16 or 32 bits a pixel without masks and no colour table.
enum class SampleFormat : std::uint8_t { Colour, UInt16, Int16, Float32 };

/// The bits a pixel of the measured-value formats takes (0 for Colour).
constexpr int sampleBits(SampleFormat format)
{
    return format == SampleFormat::UInt16 || format == SampleFormat::Int16 ? 16 : format == SampleFormat::Float32 ? 32 : 0;
}

/// The name of a sample format as the command line prints it ("Int16"; "Colour").
const char* sampleFormatName(SampleFormat format);

/// The limit on the pixel bytes of one bitmap (rows padded to 4 bytes). The default, 8 GiB,
/// accepts a 40000 x 30000 map scan at 24 bits and its rotation by any angle.
inline constexpr std::uint64_t kDefaultMaxImageBytes = 8ull << 30;
/// The current limit; a setting of the process (the command line can change it).
std::uint64_t maxImageBytes();
void setMaxImageBytes(std::uint64_t bytes);

/// The bits per pixel of the display behind device-dependent bitmaps (pfDevice). Our display
/// layer always draws 32-bit pixels; tests may set another depth.
int displayBitsPerPixel();
void setDisplayBitsPerPixel(int bitsPerPixel);

/// Throws EOutOfResources with the text of a picture past maxImageBytes() ("Image too large:
/// <width> x <height> pixels at <bits> bits per pixel exceed the limit of <limit> bytes"), for a
/// decoder whose pixels fit but whose reading of them, counted with them, does not.
[[noreturn]] void throwImageTooLarge(std::int64_t width, std::int64_t height, int bitsPerPixel);

/// Bytes of one row of `width` pixels at `bitsPerPixel`, padded to a multiple of 4. Throws
/// EOutOfResources when the row or the whole image (`height` rows) passes maxImageBytes().
std::uint64_t checkedImageBytes(std::int64_t width, std::int64_t height, int bitsPerPixel, std::uint64_t* strideBytes = nullptr);

/// A raster image held as raw bytes. Row 0 is the top row, pixels are packed left to right,
/// and each row is padded to a multiple of 4 bytes. Formats of 1, 4 and 8 bits carry a colour
/// table. A copy holds everything: size, format, palette, pixels, the transparency mark, the
/// alpha flags and the core-header mark. Its pixels are shared with the original
/// until either side asks for writable rows (ScanLine or Bits of a non-const bitmap), which
/// first gives that side pixels of its own; so a copy costs nothing until it is written, and a
/// write through one never shows in the other, whichever threads they live on. Readers should
/// take rows through a const bitmap, which never copies.
class TBitmap {
public:
    /// An empty (0 x 0) 24-bit bitmap.
    TBitmap() = default;

    /// A bitmap with the given storage, every pixel byte 0. bitsPerPixel is 1 to 64; masks are
    /// for 16- and 32-bit storage only. Throws EOutOfResources when the pixels pass the limit,
    /// EInvalidGraphicOperation for a negative size or an impossible depth.
    static TBitmap CreateDib(std::int32_t width, std::int32_t height, int bitsPerPixel, BitFields masks = {});

    std::int32_t Width() const { return m_width; }
    std::int32_t Height() const { return m_height; }
    bool Empty() const { return m_width == 0 || m_height == 0; }
    /// Resizing keeps the pixel format and palette; the pixels of the overlapping area are kept
    /// and new pixels are 0. Throws EOutOfResources before allocating when the limit is passed.
    void SetWidth(std::int32_t width);
    void SetHeight(std::int32_t height);
    void SetSize(std::int32_t width, std::int32_t height);

    PixelFormat GetPixelFormat() const;
    /// Converts the stored pixels in place. Supported: the same format (nothing happens), any
    /// format on an empty bitmap, pf1bit and pf4bit to pf8bit (index values and colour table
    /// kept), and any format to pf24bit (through toRgb24). pfDevice stores at the display depth.
    /// Anything else throws EInvalidGraphicOperation "Invalid pixel format".
    void SetPixelFormat(PixelFormat format);

    /// Storage as a device-independent bitmap.
    int BitsPerPixel() const { return m_bitsPerPixel; }
    const BitFields& Masks() const { return m_masks; }
    std::size_t StrideBytes() const { return m_strideBytes; }
    /// Bytes of the pixel storage (StrideBytes() * Height()).
    std::size_t ImageBytes() const { return m_strideBytes * static_cast<std::size_t>(m_height); }

    /// The address of row `row`'s first byte, row 0 at the top. Throws EInvalidGraphicOperation
    /// "Scan line index out of range" outside 0 to Height() - 1. The writable form first takes
    /// pixels of this bitmap's own when a copy shares them (std::bad_alloc when it cannot); the
    /// address may be written until the bitmap is next copied or resized.
    std::uint8_t* ScanLine(std::int32_t row);
    const std::uint8_t* ScanLine(std::int32_t row) const;
    /// The whole storage, top row first (no bounds check per row; for pixel loops). Writable
    /// as ScanLine is.
    std::uint8_t* Bits() { return m_pixels.mutableData(); }
    const std::uint8_t* Bits() const { return m_pixels.data(); }
    /// Whether another bitmap shares these pixels now.
    bool SharesPixels() const { return m_pixels.shared(); }

    /// The colour table (empty above 8 bits per pixel). At most 2^bitsPerPixel entries.
    const std::vector<PaletteEntry>& Palette() const { return m_palette; }
    void SetPalette(std::vector<PaletteEntry> palette);

    /// The transparency mark: one colour shown transparent (set from a PNG's tRNS).
    bool Transparent() const { return m_transparent; }
    ColorRgb TransparentColor() const { return m_transparentColor; }
    void SetTransparentColor(ColorRgb color) { m_transparent = true; m_transparentColor = color; }
    void ClearTransparency() { m_transparent = false; m_transparentColor = {}; }

    /// 32-bit pixels whose colours are premultiplied by their alpha byte.
    bool AlphaPremultiplied() const { return m_alphaPremultiplied; }
    void SetAlphaPremultiplied(bool premultiplied) { m_alphaPremultiplied = premultiplied; }

    /// 32-bit pixels whose fourth byte is an alpha the writers keep (PNG as RGBA), as made for
    /// transparent corners; without it the PNG writer drops the fourth byte, whatever it holds.
    /// Carried through copies and turns; cleared when the storage stops being plain 32 bits.
    bool AlphaKept() const { return m_alphaKept; }
    /// Throws EInvalidGraphicOperation "Invalid pixel format" for `kept` on any storage but
    /// plain 32 bits.
    void SetAlphaKept(bool kept);

    /// The resolution the file stated; carried through copies and turns, written by BMP and JPEG.
    const Resolution& PixelResolution() const { return m_resolution; }
    void SetPixelResolution(const Resolution& resolution) { m_resolution = resolution; }

    /// What the pixels hold; Colour unless set. Carried through copies, resizes and turns; a
    /// change of the pixel format's storage sets it back to Colour.
    SampleFormat Samples() const { return m_samples; }
    /// Throws EInvalidGraphicOperation "Invalid pixel format" when the storage is not
    /// sampleBits(format) bits without masks (any storage for Colour).
    void SetSamples(SampleFormat format);

    /// The value that marks a pixel as having no data (GDAL's nodata), as the file stated it;
    /// nothing when it stated none. Carried through copies and turns.
    const std::optional<double>& NoData() const { return m_noData; }
    void SetNoData(std::optional<double> value) { m_noData = value; }

    /// The colour profile, EXIF, XMP and IPTC blocks the file carried (images/embedded_metadata.h),
    /// for the writers to carry on; null when it carried none. Carried through copies and turns.
    const std::shared_ptr<const EmbeddedMetadata>& Metadata() const { return m_metadata; }
    void SetMetadata(std::shared_ptr<const EmbeddedMetadata> metadata) { m_metadata = std::move(metadata); }

    /// The picture came from a BMP with the 12-byte core header; it is written with that layout.
    bool CoreHeader() const { return m_coreHeader; }
    void SetCoreHeader(bool coreHeader) { m_coreHeader = coreHeader; }

    /// Replaces size and storage at once, without keeping pixels; the new pixel bytes are left
    /// untouched by the CPU (fresh pages from the kernel read as zero), so threads that write
    /// them first touch their own pages. Keeps the palette when the depth stays at most 8 bits.
    void Reallocate(std::int32_t width, std::int32_t height, int bitsPerPixel, BitFields masks = {});

private:
    void resize(std::int32_t width, std::int32_t height);

    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    int m_bitsPerPixel = 24;
    BitFields m_masks;
    bool m_device = false;
    std::size_t m_strideBytes = 0;
    PixelBuffer m_pixels;
    std::vector<PaletteEntry> m_palette;
    bool m_transparent = false;
    ColorRgb m_transparentColor;
    bool m_alphaPremultiplied = false;
    bool m_alphaKept = false;
    bool m_coreHeader = false;
    Resolution m_resolution;
    SampleFormat m_samples = SampleFormat::Colour;
    std::optional<double> m_noData;
    std::shared_ptr<const EmbeddedMetadata> m_metadata;
};

/// The lowest and highest measured value of a bitmap, pixels holding its nodata value or NaN
/// left out. `found` is false when no pixel holds a value (or the bitmap holds colours).
struct SampleRange {
    double lowest = 0;
    double highest = 0;
    bool found = false;
    friend bool operator==(const SampleRange&, const SampleRange&) = default;
};

/// The range of the measured values of `bitmap` (one pass over every pixel).
SampleRange sampleRange(const TBitmap& bitmap);

/// The value of pixel `x` of a row of measured values in `format`, as a double.
double sampleValue(const std::uint8_t* row, std::int32_t x, SampleFormat format);

/// The pixel that holds the bitmap's nodata value in its own encoding, for filling: for
/// measured values the sample (16-bit integers when the value is a whole number in their range,
/// 32-bit floats when it is NaN or within a float's range); for colour storage of whole bytes,
/// or 1 to 8 bits, every byte the value, when it is a whole number from 0 to 255. Nothing when
/// the bitmap has no nodata value or the value does not fit.
std::optional<std::array<std::uint8_t, 8>> noDataPixel(const TBitmap& bitmap);

/// A new 24-bit bitmap of the same size (blue, green, red per pixel): palette images take their
/// palette colours (indices past the table's end give black), 15- and 16-bit colours (and other
/// bit-field storage) are widened by replicating their top bits, 32-bit pixels drop the fourth
/// byte, 48- and 64-bit pixels (16 bits a channel) round each colour to the nearest 8-bit level
/// (roundTo8Bits) and drop the alpha. Measured values are not colours: they become grey, stretched from black at the lowest
/// to white at the highest value of the bitmap (sampleRange); nodata and NaN pixels are black.
/// Everything the writers need to turn a bitmap into plain colour goes through here.
/// Throws EInvalidGraphicOperation for a depth that hasPlainColour refuses.
TBitmap toRgb24(const TBitmap& source);
/// The same with the stretch of measured values over `range`, for a part of a larger bitmap
/// whose range was found once for the whole. Colours ignore the range.
TBitmap toRgb24(const TBitmap& source, const SampleRange& range);

/// Whether toRgb24 turns pixels of this depth into plain colour: 1, 2, 4 and 8 bits through the
/// palette, and 16, 24, 32, 48 and 64 bits. These are also the depths the preview can show.
constexpr bool hasPlainColour(int bitsPerPixel)
{
    return bitsPerPixel == 1 || bitsPerPixel == 2 || bitsPerPixel == 4 || bitsPerPixel == 8 || bitsPerPixel == 16 ||
           bitsPerPixel == 24 || bitsPerPixel == 32 || bitsPerPixel == 48 || bitsPerPixel == 64;
}

/// Converts a bitmap to 24 bits a band of rows at a time, each band with the colours toRgb24
/// gives the whole bitmap (measured values stretched over the range of the whole, found when
/// the object is made; premultiplied colours divided back by their alpha, as unpremultiplied
/// does), so that a writer never holds a 24-bit copy of a huge picture.
/// The source must outlive this object and keep its size and storage.
class Rgb24Bands {
public:
    /// Bands of `bandRows` rows, or of all rows of a shorter source. Throws as TBitmap::CreateDib does.
    Rgb24Bands(const TBitmap& source, std::int32_t bandRows);

    std::int32_t bandRows() const { return m_bandRows; }
    /// Converts the rows from `top` on (at most bandRows() of them) into the first rows of
    /// converted() and returns how many there are. Throws as toRgb24 does.
    std::int32_t convert(std::int32_t top);
    /// The last band converted; rows past the count that convert() returned are left from the band before.
    const TBitmap& converted() const { return m_converted; }

private:
    const TBitmap& m_source;
    SampleRange m_range;
    std::int32_t m_bandRows;
    TBitmap m_band;
    TBitmap m_converted;
};

/// The table of grey pictures of `bits` bits a pixel (1 to 8): 2^bits levels spread evenly from
/// black to white (entry i is the grey i * 255 / (2^bits - 1), rounded down), or from white to
/// black with `whiteFirst`. At 8 bits, entry i is the grey of level i.
std::vector<PaletteEntry> greyPalette(unsigned bits = 8, bool whiteFirst = false);

/// A copy of a premultiplied 32-bit bitmap with each colour byte divided by its alpha (scaled to
/// 255, rounded) and pixels of alpha 0 set to black; the flag is cleared. Other bitmaps are
/// copied unchanged.
TBitmap unpremultiplied(const TBitmap& source);

/// Whether `bitmap` is a premultiplied 32-bit bitmap with a pixel that is not opaque: its alpha
/// is then part of the picture, which a writer keeps or divides back out of the colours.
bool hasTranslucentPixels(const TBitmap& bitmap);

} // namespace veltrask::images
