// SPDX-License-Identifier: MIT
// The parts of the TIFF reader: the open file with its messages and the memory its reading takes,
// and the two ways of reading pixels, at the picture's own depth and through libtiff's RGBA interface.
#pragma once

#include "images/bitmap.h"
#include "images/codecs/tiff_messages.h"
#include "images/progress.h"

#include <tiffio.h>

#include <cstdint>
#include <span>
#include <vector>

namespace veltrask::images::tiff_detail {

/// The file in memory and the first error and warning libtiff reported about it.
struct TiffSource {
    std::span<const std::uint8_t> data;
    std::uint64_t position = 0;
    TiffMessage error{};
    TiffMessage warning{};
    /// The first error is libtiff turning down an allocation past the limit.
    bool memoryRefused = false;

    /// What to tell the user: the first error, or, when libtiff gave up without one (some
    /// decoders report a broken strip only as a warning), the first warning.
    const char* complaint() const { return error[0] != '\0' ? error.data() : warning.data(); }
};

/// Throws EInvalidGraphic "Invalid image", with ": <detail>" when there is one.
[[noreturn]] void throwInvalidImage(const char* detail);

/// Owns the open options, the handle and the RGBA reader state, and counts the memory a read
/// takes against maxImageBytes(). libtiff limits each of its allocations but not their sum, so
/// the reader adds up, before reading, what libtiff keeps for the file's layout and what the
/// chosen way of reading takes beside the bitmap's pixels (see requireMemory).
class TiffReader {
public:
    /// Opens the first directory; throws for a file libtiff cannot open.
    explicit TiffReader(TiffSource& source);
    TiffReader(const TiffReader&) = delete;
    TiffReader& operator=(const TiffReader&) = delete;
    ~TiffReader();

    TIFF* tiff() const { return m_tiff; }
    TIFFRGBAImage& image() { return m_image; }

    /// The picture being read, which a refusal for want of memory names.
    void setPicture(std::int32_t width, std::int32_t height, int bitsPerPixel);

    /// Throws for what libtiff reported: EOutOfResources as for a picture past the limit when it
    /// turned down an allocation, otherwise EInvalidGraphic with its first complaint, or
    /// `fallback` when it gave none.
    [[noreturn]] void fail(const char* fallback = nullptr) const;

    /// Checks that the bitmap's pixels of the picture (setPicture), `workBytes` of the reader's
    /// own buffers and what libtiff keeps while reading the file's layout fit in maxImageBytes()
    /// together; throws EOutOfResources as for a picture past the limit before any of it is taken.
    /// Then has libtiff read the places of the strips or tiles; throws when they cannot be read.
    void requireMemory(std::uint64_t workBytes) const;

    /// Starts libtiff's RGBA conversion of the first directory; throws for what it cannot read.
    void beginRgba();

    /// Reads `rows` rows from `top` as packed ABGR words (red in the low byte), `width` a row.
    void readRgba(std::uint32_t top, std::uint32_t rows, std::uint32_t* raster);

private:
    TiffSource& m_source;
    TIFFOpenOptions* m_options = nullptr;
    TIFF* m_tiff = nullptr;
    TIFFRGBAImage m_image{};
    bool m_imageStarted = false;
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    int m_bitsPerPixel = 0;
};

// --- Reading at the picture's own depth ----------------------------------------------------------

/// How the samples of a layout read at its own depth become bitmap pixels.
enum class SampleOrder {
    Packed,                ///< 1, 4 or 8 bits of one sample, or one measured value: the bytes as they are
    Rgb,                   ///< red, green, blue: to blue, green, red
    RgbDropExtra,          ///< red, green, blue and a sample that is not alpha: the fourth dropped
    RgbAssociatedAlpha,    ///< red, green, blue, alpha already multiplied in: reordered
    RgbUnassociatedAlpha,  ///< red, green, blue, plain alpha: multiplied in while reordered
    Rgb16,                 ///< 16-bit red, green, blue: to blue, green, red, every value kept
    Rgba16,                ///< 16-bit red, green, blue, alpha: to blue, green, red, alpha, kept as they are
};

struct NativeLayout {
    int bitsPerPixel = 0;    ///< of the bitmap
    int sampleBits = 0;      ///< of one pixel in the file
    SampleOrder order = SampleOrder::Packed;
    std::vector<PaletteEntry> palette;
    bool bottomUp = false;   ///< the file's first row is the picture's bottom row
    bool planes = false;     ///< the samples of a colour picture are stored in planes apart
    int channelBits = 8;     ///< of one sample of a colour picture (8, or 16 for Rgb16 and Rgba16)
    bool associatedAlpha = false; ///< Rgba16: the colours are stored multiplied by their alpha
};

/// Reads a picture whose layout a bitmap holds at its own depth, row by row or tile by tile into
/// the bitmap (plane by plane when the samples are stored apart), through a buffer of one row or
/// one tile. Throws EOutOfResources before reading when the pixels and that buffer pass the limit.
TBitmap readNative(TiffReader& reader, const NativeLayout& layout, std::int32_t width, std::int32_t height,
                   Progress* progress);

// --- Reading through the RGBA interface ----------------------------------------------------------

/// Reads any picture libtiff's RGBA interface reads, into pf24bit (blue, green, red), or pf32bit
/// premultiplied when the first extra sample is alpha, a band of whole strips or tile rows at a
/// time. Throws EOutOfResources before reading when the pixels, the band and libtiff's buffer of
/// a strip or a tile pass the limit.
TBitmap readThroughRgba(TiffReader& reader, std::int32_t width, std::int32_t height, Progress* progress);

} // namespace veltrask::images::tiff_detail
