// SPDX-License-Identifier: MIT
// Tests of the TIFF writer: every depth read back by GDAL and by our reader, the BigTIFF rule, failing sinks.
#include "images/codecs/tiff.h"
#include "images/codecs/tiff_geo.h"
#include "images/codecs/tiff_writer.h"
#include "platform/core/errors.h"

#include "bitmap_fixtures.h"
#include "codec_fixtures.h"

#include "tests/gdal_probe.h"
#include "tests/scratch_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrask::images {
namespace {

using testing::patternedBitmap;
using testing::readFile;
using veltrask::testing::probeWithGdal;

using TiffWriterTest = veltrask::testing::ScratchFolderTest;

// The ofstream is a temporary, so it is closed and flushed at the end of this statement, before
// any caller reads the file back.
void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

/// What GDAL should read from the TIFF of `bitmap`: band after band, rows top first, each
/// sample in its band's type (palette indices and grey levels as bytes).
std::vector<std::uint8_t> wantedValues(const TBitmap& bitmap)
{
    // Values are band-sequential: each whole band is listed before the next, matching the order
    // the GDAL probe reports.
    std::vector<std::uint8_t> values;
    const int bits = bitmap.BitsPerPixel();
    // Measured samples (heights and the like) are compared as raw row bytes in memory order, so a
    // 263-pixel Float32 row gives 263 * 32 / 8 = 1052 bytes.
    if (bitmap.Samples() != SampleFormat::Colour) {
        const std::size_t rowBytes = static_cast<std::size_t>(bitmap.Width()) * static_cast<std::size_t>(bits) / 8;
        for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
            values.insert(values.end(), bitmap.ScanLine(y), bitmap.ScanLine(y) + rowBytes);
        }
        return values;
    }
    // Packed indices are unpacked most significant bits first, one byte per pixel. For 4 bits, x =
    // 2 gives bit 8, so byte 1 with shift 4 (the high nibble); x = 3 gives bit 12, so byte 1 with
    // shift 0 (the low nibble).
    if (bits <= 8) {
        for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
            const std::uint8_t* row = bitmap.ScanLine(y);
            for (std::int32_t x = 0; x < bitmap.Width(); ++x) {
                const auto bit = static_cast<std::size_t>(x) * static_cast<std::size_t>(bits);
                const int shift = 8 - bits - static_cast<int>(bit % 8);
                values.push_back(static_cast<std::uint8_t>((row[bit / 8] >> shift) & ((1 << bits) - 1)));
            }
        }
        return values;
    }
    // Four bands only for 32-bit pixels without channel masks; masked or 15/16-bit pixels are
    // widened to three bands of 24-bit RGB.
    const bool fourBands = bits == 32 && bitmap.Masks().empty();
    // Alpha is written straight: premultiplied colours are divided back.
    const TBitmap rgb = fourBands ? unpremultiplied(bitmap) : toRgb24(bitmap);
    const int step = fourBands ? 4 : 3;
    // Memory holds blue, green, red (and the fourth byte); the bands are red, green, blue.
    for (const int byte : fourBands ? std::vector<int>{2, 1, 0, 3} : std::vector<int>{2, 1, 0}) {
        for (std::int32_t y = 0; y < rgb.Height(); ++y) {
            const std::uint8_t* row = rgb.ScanLine(y);
            for (std::int32_t x = 0; x < rgb.Width(); ++x) {
                values.push_back(row[x * step + byte]);
            }
        }
    }
    return values;
}

// Takes the bitmap by value and returns the altered copy, so a fixture can be built inside a
// case's initialiser.
TBitmap withPalette(TBitmap bitmap, std::vector<PaletteEntry> palette)
{
    bitmap.SetPalette(std::move(palette));
    return bitmap;
}

// Expects 4-byte pixels with the alpha in byte 3. Each colour byte is scaled by alpha / 255 with
// truncation, so 200 at alpha 128 becomes 25600 / 255 = 100. The flag set below is what makes the
// writer divide the colours back.
TBitmap premultiplied(TBitmap bitmap)
{
    for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (std::int32_t x = 0; x < bitmap.Width(); ++x) {
            std::uint8_t* pixel = row + 4 * x;
            for (int i = 0; i < 3; ++i) {
                pixel[i] = static_cast<std::uint8_t>(pixel[i] * pixel[3] / 255);
            }
        }
    }
    bitmap.SetAlphaPremultiplied(true);
    return bitmap;
}

/// One band of measured values: a slope with a few values of every kind, and the nodata value.
TBitmap measured(SampleFormat format, std::optional<double> noData)
{
    // The odd 263 x 259 size crosses tile edges in both directions. The sample depth comes from
    // the format, so each row holds 4 or 2 bytes a pixel.
    TBitmap bitmap = TBitmap::CreateDib(263, 259, sampleBits(format));
    bitmap.SetSamples(format);
    for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (std::int32_t x = 0; x < bitmap.Width(); ++x) {
            // step rises by 7 per column and 13 per row, reaching 262 * 7 + 258 * 13 = 5188 in the
            // last pixel.
            const int step = x * 7 + y * 13;
            if (format == SampleFormat::Float32) {
                float value = static_cast<float>(step) * 0.37f - 400.0f;
                // The diagonal x == y carries the nodata value whenever one is given, so every
                // case has nodata pixels to read back.
                if (x == y && noData) {
                    value = static_cast<float>(*noData);
                }
                std::memcpy(row + 4 * x, &value, 4);
            } else if (format == SampleFormat::Int16) {
                // Large steps pass the 16-bit range and keep only their low bits: step 5188 gives
                // 37068, stored as -28468. This spreads values over both signs.
                auto value = static_cast<std::int16_t>(step * 11 - 20000);
                if (x == y && noData) {
                    value = static_cast<std::int16_t>(*noData);
                }
                std::memcpy(row + 2 * x, &value, 2);
            } else {
                // Here too the product wraps modulo 65536: 5188 * 23 = 119324 is stored as 53788.
                auto value = static_cast<std::uint16_t>(step * 23);
                if (x == y && noData) {
                    value = static_cast<std::uint16_t>(*noData);
                }
                std::memcpy(row + 2 * x, &value, 2);
            }
        }
    }
    // Also called with nullopt, which leaves the bitmap with no nodata value.
    bitmap.SetNoData(noData);
    return bitmap;
}

TEST_F(TiffWriterTest, EveryDepthReadsBackInGdalAsTiledDeflateWithItsValues)
{
    // One row of expectations, all compared as text against what the GDAL probe reports.
    struct Case {
        std::string_view name;
        TBitmap bitmap;
        std::string_view wantType;
        std::string_view wantColours; // bandN.colour, one a band
        std::string_view wantNoData;
    };
    // 300 x 270 crosses tile edges both ways; odd widths leave bits of a last byte unused.
    const Case kCases[] = {
        // GDAL shows a bilevel picture through a black and white colour table of its own.
        {"bilevel black and white", withPalette(patternedBitmap(301, 270, 1), greyPalette(1)), "Byte", "Palette",
         "none"},
        {"1-bit palette", patternedBitmap(301, 270, 1), "Byte", "Palette", "none"},
        {"4-bit palette", patternedBitmap(299, 257, 4), "Byte", "Palette", "none"},
        {"4-bit grey", withPalette(patternedBitmap(299, 257, 4), greyPalette(4)), "Byte", "Gray", "none"},
        {"8-bit palette", patternedBitmap(300, 270, 8), "Byte", "Palette", "none"},
        {"8-bit grey", withPalette(patternedBitmap(300, 270, 8), greyPalette(8)), "Byte", "Gray", "none"},
        {"15-bit colour widened", patternedBitmap(300, 270, 16), "Byte", "Red Green Blue", "none"},
        {"16-bit 5-6-5 colour widened", patternedBitmap(300, 270, 16, {0xF800, 0x07E0, 0x001F}), "Byte",
         "Red Green Blue", "none"},
        {"24-bit RGB", patternedBitmap(300, 270, 24), "Byte", "Red Green Blue", "none"},
        {"32-bit, the fourth byte kept unnamed", patternedBitmap(300, 270, 32), "Byte", "Red Green Blue Undefined",
         "none"},
        {"32-bit premultiplied: straight alpha", premultiplied(patternedBitmap(300, 270, 32)), "Byte",
         "Red Green Blue Alpha", "none"},
        {"16-bit unsigned heights, nodata 0", measured(SampleFormat::UInt16, 0.0), "UInt16", "Gray", "0.0"},
        {"16-bit signed heights, nodata -32768", measured(SampleFormat::Int16, -32768.0), "Int16", "Gray", "-32768.0"},
        {"32-bit float heights, nodata -9999.5", measured(SampleFormat::Float32, -9999.5), "Float32", "Gray",
         "-9999.5"},
        {"32-bit float heights, nodata NaN", measured(SampleFormat::Float32, std::numeric_limits<double>::quiet_NaN()),
         "Float32", "Gray", "nan"},
        {"32-bit float heights without nodata", measured(SampleFormat::Float32, std::nullopt), "Float32", "Gray",
         "none"},
        {"nodata on a colour picture", [] {
             // An 8-bit palette picture with a nodata of 7 checks that nodata is written even when
             // the samples are colours.
             TBitmap bitmap = patternedBitmap(40, 30, 8);
             bitmap.SetNoData(7);
             return bitmap;
         }(), "Byte", "Palette", "7.0"},
    };
    // Each case reuses one file name, so every case overwrites the previous file.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path path = file("written.tif");
        // Two threads are used so the tile encoding runs in parallel across the 256 x 256 tiles.
        writeBytes(path, encodeTiff(c.bitmap, {.threads = 2}));
        const veltrask::testing::GdalProbe probe = probeWithGdal(path, dir(), true);
        ASSERT_EQ(probe.error, "");
        EXPECT_EQ(probe["size"], std::to_string(c.bitmap.Width()) + " " + std::to_string(c.bitmap.Height()));
        // Every case is written in 256 x 256 tiles, whatever the picture size.
        EXPECT_EQ(probe["block"], "256x256");
        EXPECT_EQ(probe["compression"], "DEFLATE");
        // Every case here is small, so the classic header is expected; BigTIFF is tested
        // separately.
        EXPECT_EQ(probe["layout"], "classic");
        EXPECT_EQ(probe["band1.type"], c.wantType);
        EXPECT_EQ(probe["band1.nodata"], c.wantNoData);
        std::string colours;
        // The band count comes from the probe itself, so an extra or missing band shows up as a
        // different colour string.
        for (int band = 1; band <= std::stoi(probe["bands"]); ++band) {
            colours += (band > 1 ? " " : "") + probe["band" + std::to_string(band) + ".colour"];
        }
        EXPECT_EQ(colours, c.wantColours);
        const std::vector<std::uint8_t> want = wantedValues(c.bitmap);
        // This prints only the sizes, to keep a failure message short when megabytes of values
        // differ.
        EXPECT_TRUE(probe.values == want) << "have " << probe.values.size() << " bytes of values, want " << want.size()
                                          << (probe.values.size() == want.size() ? " (they differ)" : "");
        // Our own reader is checked only for colour pictures. Both sides are turned into 24-bit
        // RGB first, because the reader need not return the depth that was written.
        if (c.bitmap.Samples() == SampleFormat::Colour) {
            const TBitmap back = decodeTiff(readFile(path));
            const TBitmap a = toRgb24(back);
            const TBitmap b = toRgb24(c.bitmap);
            bool same = a.Width() == b.Width() && a.Height() == b.Height();
            for (std::int32_t y = 0; same && y < a.Height(); ++y) {
                // Only 3 * width bytes are compared, so any padding at the end of a row is left
                // out.
                same = std::memcmp(a.ScanLine(y), b.ScanLine(y), 3 * static_cast<std::size_t>(a.Width())) == 0;
            }
            EXPECT_TRUE(same) << "our reader sees other colours";
        }
    }
}

TEST_F(TiffWriterTest, PalettesKeepTheirColourMapAndTheResolutionItsUnit)
{
    // The depth is 8 bits but the palette has 5 entries, so the written colour map must be filled
    // out past the table.
    TBitmap bitmap = patternedBitmap(20, 10, 8, {}, 5); // fewer entries than the depth holds
    bitmap.SetPixelResolution({.x = 300, .y = 150, .unit = ResolutionUnit::Inch});
    const TBitmap back = decodeTiff(encodeTiff(bitmap));
    // The size is checked first so that reading entry 5 below stays in range.
    ASSERT_GE(back.Palette().size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(back.Palette()[i], bitmap.Palette()[i]) << "entry " << i;
    }
    EXPECT_EQ(back.Palette()[5], (PaletteEntry{})) << "entries past the table are black";
    EXPECT_EQ(back.PixelResolution(), bitmap.PixelResolution());

    // TIFF resolution units are only inch or centimetre, so metres are converted: 5000 per metre
    // reads back as 50 per centimetre.
    bitmap.SetPixelResolution({.x = 5000, .y = 5000, .unit = ResolutionUnit::Metre});
    const Resolution perCentimetre = decodeTiff(encodeTiff(bitmap)).PixelResolution();
    EXPECT_EQ(perCentimetre.unit, ResolutionUnit::Centimetre);
    EXPECT_DOUBLE_EQ(perCentimetre.x, 50);
}

TEST(TiffWriter, TheThreadsNeverChangeAByte)
{
    // 40 tiles, more than the ring of tiles waiting to be written holds for one thread.
    const TBitmap bitmap = patternedBitmap(2000, 1200, 24);
    // The single-thread file is the reference; each other thread count must give the same bytes,
    // which shows that tiles are written in a fixed order.
    const std::vector<std::uint8_t> one = encodeTiff(bitmap, {.threads = 1});
    for (const int threads : {2, 3, 8}) {
        EXPECT_TRUE(encodeTiff(bitmap, {.threads = threads}) == one) << threads << " threads";
    }
}

TEST(TiffWriter, BigTiffIsChosenWhenTheWorstCaseCouldPassFourGibibytes)
{
    // 0xFFFFFFFF is the largest offset a classic TIFF can hold, so the switch to BigTIFF lies
    // exactly one byte past it.
    constexpr std::uint64_t kLimit = 0xFFFF'FFFFull;
    EXPECT_FALSE(needsBigTiff(kLimit));
    EXPECT_TRUE(needsBigTiff(kLimit + 1));

    struct Case {
        std::string_view name;
        std::int64_t width;
        std::int64_t height;
        int bits;
        int samples;
        bool wantBig;
    };
    // A 256 x 256 tile of 8-bit RGB holds 196608 bytes, 196683 in Deflate's worst case.
    const Case kCases[] = {
        {"a 40000 x 30000 RGB scan", 40000, 30000, 8, 3, false},
        {"that scan turned by 30 degrees", 49641, 45981, 8, 3, true},
        {"21800 tiles of RGB: below 4 GiB even at worst", 256 * 109, 256 * 200, 8, 3, false},
        {"21840 tiles of RGB: below 4 GiB raw, past it at worst", 256 * 273, 256 * 80, 8, 3, true},
        {"a 60000 x 60000 bilevel map", 60000, 60000, 1, 1, false},
        {"33000 x 33000 RGBA", 33000, 33000, 8, 4, true},
        {"33000 x 33000 float heights", 33000, 33000, 32, 1, true},
    };
    for (const Case& c : kCases) {
        // The worst case depends only on size, depth and samples, so a tiny sample suffices to
        // decide the header before any pixel is compressed.
        const std::uint64_t worst = tiffWorstCaseBytes(c.width, c.height, c.bits, c.samples, 65536);
        EXPECT_EQ(needsBigTiff(worst), c.wantBig) << c.name << ": worst case " << worst << " bytes";
    }
}

TEST(TiffWriter, TheWorstCaseHoldsForPixelsThatDoNotCompress)
{
    // Pseudo-random bytes cannot be deflated smaller, so the stored tiles come out at their
    // largest.
    TBitmap noise = TBitmap::CreateDib(300, 260, 24);
    std::uint32_t state = 12345;
    for (std::int32_t y = 0; y < noise.Height(); ++y) {
        // 900 is 300 pixels times 3 bytes, one full row.
        for (std::size_t i = 0; i < 900; ++i) {
            // A linear congruential step; taking its top byte gives better-mixed values than its
            // low bits.
            state = state * 1664525u + 1013904223u;
            noise.ScanLine(y)[i] = static_cast<std::uint8_t>(state >> 24);
        }
    }
    const std::vector<std::uint8_t> file = encodeTiff(noise);
    EXPECT_LE(file.size(), tiffWorstCaseBytes(300, 260, 8, 3, 65536));
    // The bound is only put to the test if the file came out larger than the raw 234000 bytes.
    EXPECT_GT(file.size(), 300u * 260u * 3u) << "the noise compressed: the bound was not put to the test";
}

TEST_F(TiffWriterTest, ForcedBigTiffIsReadByGdalWithTheSameValuesAndPosition)
{
    const TBitmap bitmap = patternedBitmap(300, 270, 24);
    // The affine places pixel centres: the first centre is at 431001, 5672001 with 2-unit pixels,
    // so GDAL's corner-based geotransform reads 431000 and 5672002.
    const GeoTiffTags geo{.affine = Affine{.a = 2, .b = 0, .c = 431001, .d = 0, .e = -2, .f = 5672001}, .keys = {}};
    // The BigTIFF header is forced for a small picture, which never needs it by size.
    writeBytes(file("big.tif"), encodeTiff(bitmap, {.geo = &geo, .header = TiffHeader::BigTiff}));
    const veltrask::testing::GdalProbe probe = probeWithGdal(file("big.tif"), dir(), true);
    ASSERT_EQ(probe.error, "");
    EXPECT_EQ(probe["layout"], "bigtiff");
    EXPECT_EQ(probe["block"], "256x256");
    EXPECT_EQ(probe["geotransform"], "431000.0 2.0 0.0 5672002.0 0.0 -2.0");
    EXPECT_EQ(probe["area_or_point"], "Area");
    EXPECT_TRUE(probe.values == wantedValues(bitmap));
}

TEST(TiffWriter, PositionTagsTakeTheShortFormOnlyForANorthUpGrid)
{
    struct Case {
        std::string_view name;
        Affine affine;
        bool point;
        std::vector<double> wantScale;
        std::vector<double> wantTiepoint;
        std::vector<double> wantMatrix;
    };
    // The translation is for the first pixel centre. For areas the tie point is moved half a pixel
    // back: 101 - 2 / 2 = 100 and 98 + 4 / 2 = 100. The scale stores e as a positive 4. Any
    // rotation or positive e needs the full matrix, whose translation is c - (a + b) / 2 and f -
    // (d + e) / 2, for example 99 - (2 + 0) / 2 = 98.
    const Case kCases[] = {
        {"north up, areas: the tie point is the first pixel's corner", {.a = 2, .b = 0, .c = 101, .d = 0, .e = -4, .f = 98},
         false, {2, 4, 0}, {0, 0, 0, 100, 100, 0}, {}},
        {"north up, points: the tie point is its centre", {.a = 2, .b = 0, .c = 101, .d = 0, .e = -4, .f = 98}, true,
         {2, 4, 0}, {0, 0, 0, 101, 98, 0}, {}},
        {"turned: the matrix", {.a = 0, .b = 2, .c = 101, .d = 2, .e = 0, .f = 99}, false, {}, {},
         {0, 2, 0, 100, 2, 0, 0, 98, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"south up: the matrix", {.a = 2, .b = 0, .c = 101, .d = 0, .e = 4, .f = 98}, false, {}, {},
         {2, 0, 0, 100, 0, 4, 0, 96, 0, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (const Case& c : kCases) {
        const tiff_detail::GeoTiffPositionTags tags = tiff_detail::positionTagsFor(c.affine, c.point);
        EXPECT_EQ(tags.pixelScale, c.wantScale) << c.name;
        EXPECT_EQ(tags.tiepoint, c.wantTiepoint) << c.name;
        EXPECT_EQ(tags.transformation, c.wantMatrix) << c.name;
    }
}

TEST(TiffWriter, OurReaderFindsThePositionAndTheKeysWritten)
{
    // In GeoTIFF terms the header announces 2 keys: raster type 1025 set to 2 (points) and
    // projected system 3072. The unused double and text parameters must still round-trip as
    // stored.
    const GeoKeyDirectory pointKeys{.directory = {1, 1, 0, 2, 1025, 0, 1, 2, 3072, 0, 1, 2180},
                                    .doubleParams = {0.5},
                                    .asciiParams = "ETRS89 / Poland CS92|"};
    struct Case {
        std::string_view name;
        Affine affine;
        GeoKeyDirectory keys;
        GeoKeyDirectory wantKeys;
    };
    // With no keys given, the writer is expected to store a single raster-type key set to 1,
    // meaning areas.
    const GeoKeyDirectory areaOnly{.directory = {1, 1, 0, 1, 1025, 0, 1, 1}, .doubleParams = {}, .asciiParams = {}};
    const Case kCases[] = {
        {"no keys: one saying areas", {.a = 0.5, .b = 0, .c = 431000.25, .d = 0, .e = -0.5, .f = 5672000.25}, {},
         areaOnly},
        {"keys kept as stored, points", {.a = 0.5, .b = 0, .c = 431000.25, .d = 0, .e = -0.5, .f = 5672000.25},
         pointKeys, pointKeys},
        {"turned grid", {.a = 0.25, .b = 0.5, .c = 431000.5, .d = 0.5, .e = -0.25, .f = 5672000.5}, {}, areaOnly},
    };
    for (const Case& c : kCases) {
        const GeoTiffTags geo{.affine = c.affine, .keys = c.keys};
        GeoTiffPosition inside;
        // The second argument is nullptr, so only the position output is filled. inside.problem
        // gives the reason when no affine is found.
        decodeTiff(encodeTiff(patternedBitmap(5, 3, 24), {.geo = &geo}), nullptr, &inside);
        ASSERT_TRUE(inside.affine) << c.name << ": " << inside.problem;
        // An exact comparison: these halves and quarters are exact in binary, so they survive the
        // trip through tie points or the matrix.
        EXPECT_EQ(*inside.affine, c.affine) << c.name;
        EXPECT_EQ(inside.keys, c.wantKeys) << c.name;
    }
}

/// Takes `room` bytes, then fails as a full disk does.
class FullSink final : public RewritableSink {
public:
    // room is the total number of bytes accepted over the sink's life, not per write.
    explicit FullSink(std::size_t room) : m_room(room) {}
    void write(std::span<const std::uint8_t> bytes) override
    {
        // m_bytes never grows past m_room, so the subtraction cannot underflow. A write that does
        // not fit entirely stores nothing.
        if (bytes.size() > m_room - m_bytes.size()) {
            throw EWriteError("Stream write error");
        }
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    }
    std::uint64_t size() const override { return m_bytes.size(); }
    // Lets the writer patch bytes it has already written, such as offsets known only after later
    // data.
    void overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) override
    {
        std::copy(bytes.begin(), bytes.end(), m_bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    }

private:
    std::size_t m_room;
    std::vector<std::uint8_t> m_bytes;
};

TEST(TiffWriter, ASinkThatFailsGivesItsOwnErrorWhereverItStops)
{
    // Each room value lies below the full size, so every run must hit the failing write somewhere:
    // in the 8-byte header, in the first tiles, midway, or near the end.
    const TBitmap bitmap = patternedBitmap(600, 300, 24);
    const std::size_t whole = encodeTiff(bitmap).size();
    for (const std::size_t room : {std::size_t{0}, std::size_t{8}, std::size_t{5000}, whole / 2, whole - 10}) {
        FullSink sink(room);
        try {
            // With two threads the failure can come while other tiles are still being compressed;
            // the sink's error must still be the one that reaches the caller.
            writeTiff(bitmap, sink, {.threads = 2});
            ADD_FAILURE() << "room for " << room << " of " << whole << " bytes: no error";
        } catch (const EWriteError& error) {
            // The text is compared to show the sink's own exception is passed through, not
            // replaced by another error.
            EXPECT_STREQ(error.what(), "Stream write error") << "room for " << room << " bytes";
        }
    }
}

} // namespace
} // namespace veltrask::images
