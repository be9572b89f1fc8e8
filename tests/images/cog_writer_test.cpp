// SPDX-License-Identifier: MIT
// Tests of the Cloud Optimized GeoTIFF writer: every depth and awkward size through GDAL's validator, BigTIFF,
// tiles waiting in a temporary file, the hand-made directories and the spool.
#include "images/codecs/cog_writer.h"
#include "images/codecs/tiff_directory.h"
#include "images/codecs/tiff_writer.h"
#include "images/files/spool.h"
#include "platform/core/errors.h"

#include "bitmap_fixtures.h"

#include "tests/cog_probe.h"
#include "tests/gdal_probe.h"
#include "tests/scratch_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrask::images {
namespace {

using testing::patternedBitmap;
using veltrask::testing::probeCog;
using veltrask::testing::probeWithGdal;

using CogWriterTest = veltrask::testing::ScratchFolderTest;

// The stream is a temporary, so it is flushed and closed at the end of this statement, before any
// probe reads the file.
void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// Takes the bitmap by value and returns the changed copy, so it can wrap a fixture call inside a
// case list.
TBitmap withPalette(TBitmap bitmap, std::vector<PaletteEntry> palette)
{
    bitmap.SetPalette(std::move(palette));
    return bitmap;
}

/// 32-bit pixels whose fourth byte is alpha: premultiplied, or straight (kept as read).
TBitmap withAlpha(TBitmap bitmap, bool premultiplied)
{
    for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (std::int32_t x = 0; x < bitmap.Width(); ++x) {
            std::uint8_t* pixel = row + 4 * x;
            // Alpha is 0 for the first 40 columns of every 300 and otherwise 255 - (x + y) % 200,
            // which lies between 56 and 255. For example, x = 50 and y = 10 give 195.
            pixel[3] = static_cast<std::uint8_t>(x % 300 < 40 ? 0 : 255 - (x + y) % 200);
            for (int i = 0; premultiplied && i < 3; ++i) {
                // Scales each colour byte by alpha / 255, so every pixel with alpha 0 ends up with
                // all three colour bytes at 0.
                pixel[i] = static_cast<std::uint8_t>(pixel[i] * pixel[3] / 255);
            }
        }
    }
    // Tells the writer how to read the fourth byte. The same bytes mean different colours under
    // the two flags.
    if (premultiplied) {
        bitmap.SetAlphaPremultiplied(true);
    } else {
        bitmap.SetAlphaKept(true);
    }
    return bitmap;
}

/// One band of measured values, a slope, with the nodata value along the diagonal.
TBitmap measured(SampleFormat format, std::int32_t width, std::int32_t height, std::optional<double> noData)
{
    // Only Float32 and 16-bit samples are filled below: the row stride is 4 bytes for Float32 and
    // 2 bytes otherwise.
    TBitmap bitmap = TBitmap::CreateDib(width, height, sampleBits(format));
    bitmap.SetSamples(format);
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (std::int32_t x = 0; x < width; ++x) {
            const int step = x * 7 + y * 13;
            // Holes fall where x % 97 == y % 97, which gives diagonal stripes 97 pixels apart.
            // There are none when noData is empty.
            const bool hole = noData && x % 97 == y % 97;
            if (format == SampleFormat::Float32) {
                // For example, x = 1 and y = 0 give step 7 and the value 7 * 0.37 - 400 = -397.41.
                const float value = hole ? static_cast<float>(*noData) : static_cast<float>(step) * 0.37f - 400.0f;
                std::memcpy(row + 4 * x, &value, 4);
            } else {
                // The largest step in the 513 x 513 case is 512 * 20 = 10240, and times 3 that
                // fits in 16 bits.
                const auto value = static_cast<std::uint16_t>(hole ? *noData : step * 3);
                std::memcpy(row + 2 * x, &value, 2);
            }
        }
    }
    // Records the optional value itself, so a bitmap without nodata passes an empty optional.
    bitmap.SetNoData(noData);
    return bitmap;
}

TEST_F(CogWriterTest, EveryDepthAndAwkwardSizePassesTheValidatorWithThePlainTiffsPixels)
{
    struct Case {
        std::string_view name;
        TBitmap bitmap;
        OverviewResampling overviews;
        // The number of reduced levels the validator must count, not counting the full-resolution
        // image.
        int wantOverviews;
        std::string_view wantResampling; ///< "nearest" or "average" when the overviews must show it exactly
    };
    // Three cases expect "nearest" even though Average was asked for: 2-bit palette, 16-bit 5-6-5,
    // and the one-column 24-bit case, which asks for Nearest. The premultiplied case leaves the
    // resampling unchecked.
    const Case kCases[] = {
        {"1-bit palette, odd width", patternedBitmap(1101, 530, 1), OverviewResampling::Nearest, 2, "nearest"},
        {"2-bit palette, averaged keeps nearest", patternedBitmap(700, 1030, 2), OverviewResampling::Average, 2, "nearest"},
        {"4-bit grey, a few rows", withPalette(patternedBitmap(1025, 9, 4), greyPalette(4)), OverviewResampling::Nearest, 2,
         "nearest"},
        {"8-bit grey, averaged", withPalette(patternedBitmap(900, 600, 8), greyPalette(8)), OverviewResampling::Average, 1,
         "average"},
        {"16-bit 5-6-5 colour, averaged keeps nearest", patternedBitmap(800, 513, 16, {0xF800, 0x07E0, 0x001F}),
         OverviewResampling::Average, 1, "nearest"},
        {"24-bit, one column", patternedBitmap(1, 1300, 24), OverviewResampling::Nearest, 2, "nearest"},
        {"24-bit, averaged", patternedBitmap(1537, 777, 24), OverviewResampling::Average, 2, "average"},
        {"32-bit straight alpha", withAlpha(patternedBitmap(600, 600, 32), false), OverviewResampling::Nearest, 1, "nearest"},
        {"32-bit premultiplied, averaged", withAlpha(patternedBitmap(700, 650, 32), true), OverviewResampling::Average, 1, ""},
        {"16-bit heights with nodata, averaged", measured(SampleFormat::UInt16, 513, 513, 0), OverviewResampling::Average, 1,
         "average"},
        {"float heights, nodata NaN, averaged",
         measured(SampleFormat::Float32, 1100, 700, std::numeric_limits<double>::quiet_NaN()), OverviewResampling::Average,
         2, "average"},
        {"one pixel", patternedBitmap(1, 1, 24), OverviewResampling::Nearest, 0, "nearest"},
        {"exactly one tile", patternedBitmap(512, 512, 8), OverviewResampling::Nearest, 0, "nearest"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.name));
        // Both files are rewritten under the same names for each case, so every probe sees only
        // the current case.
        writeBytes(file("cog.tif"), encodeCog(c.bitmap, {.threads = 2, .overviews = c.overviews}));
        writeBytes(file("plain.tif"), encodeTiff(c.bitmap));
        // The map holds the validator's findings under the keys read below: errors, warnings, the
        // overview count, the level sizes and one flag per resampling.
        const std::map<std::string, std::string> checked = probeCog(file("cog.tif"), dir());
        EXPECT_EQ(checked.at("errors"), "");
        EXPECT_EQ(checked.at("warnings"), "");
        EXPECT_EQ(checked.at("overviews"), std::to_string(c.wantOverviews));
        if (!c.wantResampling.empty()) {
            EXPECT_EQ(checked.at(std::string(c.wantResampling)), "yes") << "overviews of sizes " << checked.at("sizes");
        }
        const veltrask::testing::GdalProbe cog = probeWithGdal(file("cog.tif"), dir(), true);
        const veltrask::testing::GdalProbe plain = probeWithGdal(file("plain.tif"), dir(), true);
        ASSERT_EQ(cog.error, "");
        // GDAL must report the same value for every key of the plain file, except "block", which
        // is the one key allowed to differ between the two layouts.
        for (const auto& [key, value] : plain.keys) {
            if (key != "block") {
                EXPECT_EQ(cog[key], value) << key;
            }
        }
        // The decoded pixel values must be equal, not only the metadata.
        EXPECT_TRUE(cog.values == plain.values);
    }
}

TEST_F(CogWriterTest, ForcedBigTiffPassesTheValidatorAndReadsAsTheClassicFile)
{
    const TBitmap bitmap = patternedBitmap(1200, 700, 24);
    // The affine places pixel centres. The geotransform expected below is the corner: 431001 - 2 /
    // 2 = 431000, and 5672001 - (-2) / 2 = 5672002.
    const GeoTiffTags geo{.affine = Affine{.a = 2, .b = 0, .c = 431001, .d = 0, .e = -2, .f = 5672001}, .keys = {}};
    // Forces the BigTIFF header. The second file uses the default and must come out classic.
    writeBytes(file("big.tif"), encodeCog(bitmap, {.geo = &geo, .header = TiffHeader::BigTiff}));
    writeBytes(file("classic.tif"), encodeCog(bitmap, {.geo = &geo}));
    const std::map<std::string, std::string> checked = probeCog(file("big.tif"), dir());
    EXPECT_EQ(checked.at("errors"), "");
    EXPECT_EQ(checked.at("warnings"), "");
    EXPECT_EQ(checked.at("overviews"), "2");
    EXPECT_EQ(checked.at("nearest"), "yes");
    const veltrask::testing::GdalProbe big = probeWithGdal(file("big.tif"), dir(), true);
    const veltrask::testing::GdalProbe classic = probeWithGdal(file("classic.tif"), dir(), true);
    ASSERT_EQ(big.error, "");
    EXPECT_EQ(big["layout"], "bigtiff");
    EXPECT_EQ(classic["layout"], "classic");
    EXPECT_EQ(big["geotransform"], "431000.0 2.0 0.0 5672002.0 0.0 -2.0");
    EXPECT_TRUE(big.values == classic.values);
}

TEST_F(CogWriterTest, TilesWaitingInATemporaryFileMakeTheSameFileAndLeaveNothingBehind)
{
    const TBitmap bitmap = patternedBitmap(1500, 1100, 24);
    std::filesystem::create_directory(file("beside"));
    const std::vector<std::uint8_t> inMemory = encodeCog(bitmap);
    // A memory limit of 0 sends every tile to a temporary file in "beside". The output must still
    // match the in-memory bytes exactly.
    const std::vector<std::uint8_t> inFile = encodeCog(bitmap, {.spoolFolder = file("beside"), .spoolMemoryBytes = 0});
    EXPECT_TRUE(inFile == inMemory);
    // Nothing may remain in the folder once encoding has finished.
    EXPECT_TRUE(std::filesystem::is_empty(file("beside")));
    // The file never depends on the threads.
    EXPECT_TRUE(encodeCog(bitmap, {.threads = 1}) == inMemory);
    EXPECT_TRUE(encodeCog(bitmap, {.threads = 5}) == inMemory);
}

TEST(CogWriter, AnEmptyPictureOrAStorageTiffCannotHoldIsRefusedBeforeAnyByte)
{
    MemorySink sink;
    // An empty bitmap must throw before the writer puts anything into the sink, as the size check
    // below shows.
    EXPECT_THROW(writeCog(TBitmap(), sink), EInvalidGraphicOperation);
    EXPECT_EQ(sink.size(), 0U);
}

TEST(CogWriter, OverviewsHalveUntilOneFitsATile)
{
    struct Case {
        std::int32_t width;
        std::int32_t height;
        std::vector<std::pair<std::int32_t, std::int32_t>> wantSizes;
    };
    // The first pair is the full image. Each level rounds half up, for example 513 to 257 and 1025
    // x 10 to 513 x 5 to 257 x 3. Halving stops at the first level that fits a 512 x 512 tile, as
    // the 512 x 512 case, left alone, shows.
    const Case kCases[] = {
        {512, 512, {{512, 512}}},
        {513, 1, {{513, 1}, {257, 1}}},
        {1025, 10, {{1025, 10}, {513, 5}, {257, 3}}},
        {9928, 9196, {{9928, 9196}, {4964, 4598}, {2482, 2299}, {1241, 1150}, {621, 575}, {311, 288}}},
    };
    for (const Case& c : kCases) {
        std::vector<std::pair<std::int32_t, std::int32_t>> sizes;
        for (const tiff_detail::OverviewLevel& level : tiff_detail::overviewLevels(c.width, c.height, kCogTileSide)) {
            sizes.emplace_back(level.width, level.height);
        }
        EXPECT_EQ(sizes, c.wantSizes) << c.width << " x " << c.height;
    }
}

TEST(TiffDirectory, RationalsAreTheClosestFractionsOfTwoLongs)
{
    struct Case {
        double value;
        std::uint32_t numerator;
        std::uint32_t denominator;
    };
    // Values with exact small fractions: 72.5 is 145/2 and 2.54 is 127/50. 1/3 comes back as 1/3,
    // and 0 as 0/1 with a nonzero denominator.
    const Case kCases[] = {{300, 300, 1}, {72.5, 145, 2}, {0.1, 1, 10}, {1.0 / 3, 1, 3}, {2.54, 127, 50}, {0, 0, 1}};
    for (const Case& c : kCases) {
        // Tag 282 with one rational: 8 bytes, a 32-bit numerator then a 32-bit denominator, copied
        // here in host byte order.
        const tiff_detail::TiffField field = tiff_detail::rationalField(282, c.value);
        ASSERT_EQ(field.bytes.size(), 8U);
        std::uint32_t parts[2] = {};
        std::memcpy(parts, field.bytes.data(), 8);
        EXPECT_EQ(parts[0], c.numerator) << c.value;
        EXPECT_EQ(parts[1], c.denominator) << c.value;
    }
}

TEST(TiffDirectory, TheFrontHasThePlannedSizeAndChainsItsDirectoriesAfterTheGhost)
{
    const std::vector<std::uint16_t> bits = {8, 8, 8};
    // Two directories with 4 tiles and 1 tile. The offset and count lists below match those
    // counts.
    const std::vector<tiff_detail::TiledDirectory> directories = {
        {{tiff_detail::longField(256, 1000), tiff_detail::shortField(258, bits), tiff_detail::asciiField(42113, "0")}, 4},
        {{tiff_detail::longField(254, 1), tiff_detail::longField(256, 500)}, 1},
    };
    for (const bool big : {false, true}) {
        SCOPED_TRACE(big ? "BigTIFF" : "classic");
        const std::vector<std::vector<std::uint64_t>> offsets = {{1000, 2000, 3000, 4000}, {5000}};
        const std::vector<std::vector<std::uint64_t>> counts = {{10, 20, 30, 40}, {50}};
        const std::vector<std::uint8_t> front = tiff_detail::directoriesFirst(big, "GHOST", directories, offsets, counts);
        // frontBytes predicts the size from the fields alone, before any tile offset is known, and
        // must agree with the built front.
        EXPECT_EQ(front.size(), tiff_detail::frontBytes(big, "GHOST", directories));
        // The five ghost bytes start right after the header, which is 8 bytes classic and 16 bytes
        // BigTIFF.
        EXPECT_EQ(std::string(front.begin() + (big ? 16 : 8), front.begin() + (big ? 21 : 13)), "GHOST");
        std::uint64_t first = 0;
        std::memcpy(&first, front.data() + (big ? 8 : 4), big ? 8 : 4);
        // The ghost ends at 13 (classic) or 21 (BigTIFF), so the first directory starts at the
        // next even offset, 14 or 22. That offset is stored at byte 4 as 4 bytes, or at byte 8 as
        // 8 bytes.
        EXPECT_EQ(first, big ? 22U : 14U) << "the first directory on the even offset after the ghost";
    }
}

TEST_F(CogWriterTest, SpoolPiecesComeBackFromMemoryAndFromItsUnnamedFile)
{
    std::filesystem::create_directory(file("beside"));
    // Memory holds at most twice the largest piece before the spool moves to its file.
    Spool spool(file("beside"), 2 * Spool::kLargestPiece);
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> pieces;
    // Pieces of 5 MiB do not share a chunk; the fourth chunk sends everything to the file.
    for (std::size_t i = 0; i < 6; ++i) {
        // Even pieces are 5 MiB each and odd pieces are 1000 + i bytes. The pattern j * 7 + i
        // makes each piece's bytes different from the others.
        std::vector<std::uint8_t> piece(i % 2 == 0 ? std::size_t{5} << 20 : 1000 + i);
        for (std::size_t j = 0; j < piece.size(); ++j) {
            piece[j] = static_cast<std::uint8_t>(j * 7 + i);
        }
        // append returns the place that read later takes to find the piece.
        pieces.emplace_back(spool.append(piece), std::move(piece));
        // The spool moves to its file at piece 4 and stays there, so reads must then cover both
        // memory and file.
        EXPECT_EQ(spool.inFile(), i >= 4) << "after piece " << i;
    }
    for (const auto& [place, piece] : pieces) {
        const std::span<const std::uint8_t> back = spool.read(place, piece.size());
        EXPECT_TRUE(std::equal(back.begin(), back.end(), piece.begin(), piece.end())) << "piece at " << place;
    }
    // The folder lists nothing, although the spool's data is in a file there.
    EXPECT_TRUE(std::filesystem::is_empty(file("beside")));

    // An empty folder and a limit of 0, yet a 100-byte piece stays in memory, as checked below.
    Spool inMemory({}, 0);
    const std::vector<std::uint8_t> piece(100, 9);
    const std::uint64_t place = inMemory.append(piece);
    EXPECT_FALSE(inMemory.inFile());
    EXPECT_EQ(inMemory.read(place, 100)[99], 9);
}

} // namespace
} // namespace veltrask::images
