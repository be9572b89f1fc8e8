// SPDX-License-Identifier: MIT
// Tests of the TIFF reader's memory: every buffer of a read, libtiff's own among them, counts
// against the bitmap limit, whatever the shape of the file's strips and tiles.
#include "images/bitmap.h"
#include "images/codecs/tiff.h"
#include "platform/core/errors.h"

#include "bitmap_fixtures.h"
#include "codec_fixtures.h"
#include "tests/scratch_folder.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define VELTRASK_HEAP_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTRASK_HEAP_HOOKS 1
#endif
#endif

#ifdef VELTRASK_HEAP_HOOKS
// The address sanitizer's allocator calls these on every malloc and free, libtiff's and libjpeg's
// included.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                                         void (*onFree)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* pointer);
#endif

namespace veltrask::images {
namespace {

using testing::readFile;
using testing::ScopedImageLimit;

// --- The heap's peak during one decode ---------------------------------------------------------

std::atomic<std::int64_t> g_heldBytes{0};
std::atomic<std::int64_t> g_peakBytes{0};

#ifdef VELTRASK_HEAP_HOOKS
void onMalloc(const volatile void*, std::size_t size)
{
    const std::int64_t held = g_heldBytes.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
    std::int64_t peak = g_peakBytes.load();
    while (held > peak && !g_peakBytes.compare_exchange_weak(peak, held)) {
    }
}

void onFree(const volatile void* pointer)
{
    g_heldBytes.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(pointer)));
}
#endif

/// Installs the hooks once for the whole test program.
bool heapIsCounted()
{
#ifdef VELTRASK_HEAP_HOOKS
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    return installed;
#else
    return false;
#endif
}

/// The most heap `action` held at once beyond what was held before it, or nothing in a build
/// without the address sanitizer, whose allocator reports every allocation.
template <typename Action>
std::optional<std::uint64_t> heapPeakOf(Action&& action)
{
    const bool counted = heapIsCounted();
    const std::int64_t before = g_heldBytes.load();
    g_peakBytes.store(before);
    action();
    return counted ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(g_peakBytes.load() - before))
                   : std::nullopt;
}

// --- Files of every shape ----------------------------------------------------------------------

struct Shape {
    std::string_view name;
    std::uint32_t width;
    std::uint32_t height;
    std::uint16_t compression;
    std::uint32_t rowsPerStrip = 0; ///< 0: tiles of 256 x 256
    bool planar = false;            ///< the red, green and blue planes stored apart
    bool ycbcr = false;             ///< stored as YCbCr, subsampled 2 x 2
    /// What reading needs beside the bitmap's pixels and a few rows, as libtiff keeps the file's
    /// layout: the offset and byte count of each strip as two 8-byte numbers, and the file's
    /// 4-byte numbers of one of them while they are widened.
    std::uint64_t layoutBytes = 0;
};

/// Colours that change along both axes; smooth enough for JPEG to keep the file small.
std::uint8_t level(std::uint32_t x, std::uint32_t y, unsigned sample)
{
    return static_cast<std::uint8_t>((x / 3 + y / 2 + sample * 71) & 0xFF);
}

/// Writes the shape with libtiff and returns the file's bytes.
std::vector<std::uint8_t> writeShape(const Shape& shape, const std::filesystem::path& path)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr) {
        ADD_FAILURE() << "cannot create " << path;
        return {};
    }
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, shape.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, shape.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, shape.compression);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, shape.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    if (shape.ycbcr) {
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
        TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 90);
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    } else {
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    }
    bool ok = true;
    if (shape.rowsPerStrip == 0) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 256);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 256);
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tiff)));
        for (std::uint32_t top = 0; top < shape.height; top += 256) {
            for (std::uint32_t left = 0; left < shape.width; left += 256) {
                for (std::uint32_t i = 0; i < 256 * 256 * 3; ++i) {
                    tile[i] = level(left + i / 3 % 256, top + i / 3 / 256, i % 3);
                }
                ok = ok && TIFFWriteTile(tiff, tile.data(), left, top, 0, 0) >= 0;
            }
        }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, shape.rowsPerStrip);
        const unsigned planes = shape.planar ? 3 : 1;
        const unsigned perPixel = shape.planar ? 1 : 3;
        std::vector<std::uint8_t> row(static_cast<std::size_t>(shape.width) * perPixel);
        for (unsigned plane = 0; plane < planes; ++plane) {
            for (std::uint32_t y = 0; y < shape.height; ++y) {
                for (std::uint32_t i = 0; i < row.size(); ++i) {
                    row[i] = level(i / perPixel, y, shape.planar ? plane : i % 3);
                }
                ok = ok && TIFFWriteScanline(tiff, row.data(), y, static_cast<std::uint16_t>(plane)) >= 0;
            }
        }
    }
    TIFFClose(tiff);
    EXPECT_TRUE(ok) << "libtiff could not write the picture";
    return readFile(path);
}

/// The colours libtiff's RGBA interface gives for the file, as blue, green, red rows.
std::vector<std::uint8_t> libtiffColours(const std::filesystem::path& path)
{
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    std::vector<std::uint8_t> colours;
    if (tiff == nullptr) {
        ADD_FAILURE() << "libtiff cannot open " << path;
        return colours;
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
    EXPECT_NE(TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 0), 0);
    TIFFClose(tiff);
    for (const std::uint32_t word : raster) {
        colours.insert(colours.end(), {static_cast<std::uint8_t>(TIFFGetB(word)),
                                       static_cast<std::uint8_t>(TIFFGetG(word)),
                                       static_cast<std::uint8_t>(TIFFGetR(word))});
    }
    return colours;
}

/// What libtiff and libjpeg keep for themselves (structures, code tables, a few rows of
/// decoding), beside the limit.
constexpr std::uint64_t kLibraryBytes = std::uint64_t{1} << 20;

using TiffMemoryTest = veltrask::testing::ScratchFolderTest;

TEST_F(TiffMemoryTest, EveryShapeReadsWithinTheLimitAndIsRefusedBelowIt)
{
    constexpr std::uint32_t kTall = 262144;
    const Shape kShapes[] = {
        {"strips of 16 rows, LZW", 1536, 1024, COMPRESSION_LZW, 16},
        {"tiles of 256 x 256, Deflate", 1536, 1024, COMPRESSION_ADOBE_DEFLATE},
        {"one strip of planes stored apart, LZW", 1536, 1024, COMPRESSION_LZW, 1024, true},
        {"one strip of YCbCr JPEG", 1536, 1024, COMPRESSION_JPEG, 1024, false, true},
        {"one pixel wide, a row a strip", 1, kTall, COMPRESSION_NONE, 1, false, false, std::uint64_t{20} * kTall},
    };
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        const std::vector<std::uint8_t> bytes = writeShape(shape, file("shape.tif"));
        const std::vector<std::uint8_t> want = libtiffColours(file("shape.tif"));
        const std::uint64_t pixelBytes = checkedImageBytes(shape.width, shape.height, 24);

        // A bit more than the pixels and the layout need: read whole, within the limit.
        const std::uint64_t limit = pixelBytes + shape.layoutBytes + kLibraryBytes / 2;
        {
            const ScopedImageLimit scoped(limit);
            TBitmap bitmap;
            const std::optional<std::uint64_t> heap = heapPeakOf([&] { bitmap = decodeTiff(bytes); });
            ASSERT_EQ(bitmap.GetPixelFormat(), PixelFormat::pf24bit);
            ASSERT_EQ(bitmap.Width(), static_cast<std::int32_t>(shape.width));
            ASSERT_EQ(bitmap.Height(), static_cast<std::int32_t>(shape.height));
            for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
                const std::size_t rowBytes = 3 * std::size_t{shape.width};
                const std::uint8_t* wanted = want.data() + rowBytes * static_cast<std::size_t>(y);
                ASSERT_EQ(std::memcmp(bitmap.ScanLine(y), wanted, rowBytes), 0) << "row " << y;
            }
            if (heap) {
                // The bitmap's pixels are mapped outside the heap.
                const std::uint64_t peak = *heap + bitmap.ImageBytes();
                EXPECT_LE(peak, limit + kLibraryBytes) << "peak " << peak << " bytes for " << pixelBytes << " of pixels";
                RecordProperty(std::string(shape.name), std::to_string(peak));
            }
        }

        // Below the pixels, and below what the layout needs beside them: refused before the
        // memory is taken, with the text of a picture over the limit.
        std::vector<std::uint64_t> refusedLimits = {pixelBytes - 1};
        if (shape.layoutBytes > 2 * kLibraryBytes) {
            refusedLimits.push_back(pixelBytes + shape.layoutBytes / 2);
        }
        for (const std::uint64_t below : refusedLimits) {
            SCOPED_TRACE("limit " + std::to_string(below));
            const ScopedImageLimit scoped(below);
            std::string error;
            const std::optional<std::uint64_t> heap =
                heapPeakOf([&] { error = testing::errorOf([&] { decodeTiff(bytes); }); });
            const std::string refusal = "EOutOfResources: Image too large: " + std::to_string(shape.width) + " x " +
                                        std::to_string(shape.height) +
                                        " pixels at 24 bits per pixel exceed the limit of " + std::to_string(below) +
                                        " bytes";
            EXPECT_EQ(error, refusal);
            if (heap) {
                EXPECT_LE(*heap, kLibraryBytes) << "memory taken before the refusal";
            }
        }
    }
}

TEST_F(TiffMemoryTest, AllocationsLibtiffTurnsDownAreRefusedInOurWords)
{
    // At 64 bytes libtiff cannot take even the file's directory; at 200 the directory fits, the
    // pixels (8 rows of 24 bytes) and their reading do not.
    const std::vector<std::uint8_t> bytes = writeShape({"small", 8, 8, COMPRESSION_LZW, 8}, file("small.tif"));
    for (const std::uint64_t limit : {64u, 200u}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        const ScopedImageLimit scoped(limit);
        const std::string error = testing::errorOf([&] { decodeTiff(bytes); });
        EXPECT_TRUE(error.starts_with("EOutOfResources: Image too large: ")) << "have " << error;
        EXPECT_TRUE(error.ends_with("the limit of " + std::to_string(limit) + " bytes")) << "have " << error;
        EXPECT_EQ(error.find("TIFF"), std::string::npos) << "have " << error;
    }
}

TEST(TiffMemory, HeapIsMeasured)
{
    const std::optional<std::uint64_t> heap = heapPeakOf([] {
        std::vector<std::uint8_t> block(std::size_t{3} << 20);
        EXPECT_EQ(block.back(), 0);
    });
    if (!heap) {
        GTEST_SKIP() << "the heap's peak is measured through the address sanitizer's allocator";
    }
    EXPECT_GE(*heap, std::uint64_t{3} << 20);
}

} // namespace
} // namespace veltrask::images
