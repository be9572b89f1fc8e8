// SPDX-License-Identifier: MIT
// Tests of the map job: loading with the position, turning with it, saving with the sidecars, whole or streamed.
#include "images/map/map_file.h"

#include "bitmap_fixtures.h"
#include "codec_fixtures.h"
#include "map_fixtures.h"

#include "images/rotate/rotate.h"
#include "tests/gdal_probe.h"
#include "tests/scratch_folder.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <fstream>
#include <string>
#include <string_view>

namespace veltrask::images {
namespace {

namespace fs = std::filesystem;
using testing::patternedBitmap;
using testing::readFile;
using testing::kPolandPrj;
using veltrask::testing::probeWithGdal;

using MapFileTest = veltrask::testing::ScratchFolderTest;

// Each case saves a 61 x 37 picture with a world file and a projection file, loads it, and turns
// it by 30 degrees two ways: turnMap and then saveMap on the whole bitmap, and turnAndSaveMap
// streaming on two threads. Both ways must leave the same files, byte for byte.
TEST_F(MapFileTest, TurningWhileWritingGivesTheFilesOfTurningThenSaving)
{
    struct Case {
        std::string_view name;
        int bitsPerPixel;
        ImageFileType type;
        std::string_view extension;
        std::string_view worldFile;
    };
    // An empty worldFile marks the TIFF case, where the position is expected inside the file's
    // tags rather than in files beside it.
    const Case kCases[] = {
        {"BMP, written bottom up", 24, ImageFileType::Bmp, ".bmp", ".bpw"},
        {"PNG from 8 bits", 8, ImageFileType::Png, ".png", ".pgw"},
        {"JPEG", 24, ImageFileType::Jpeg, ".jpg", ".jgw"},
        {"TIFF, the position in its tags", 24, ImageFileType::Tiff, ".tif", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Projection files the cases before left behind.
        fs::remove(file("whole.prj"));
        // The names "whole.prj" and "streamed.prj" are shared by every case, so a projection file
        // left by an earlier PNG or JPEG case would make the TIFF case's check that no .prj exists
        // fail.
        fs::remove(file("streamed.prj"));
        const std::string source = "source" + std::string(c.extension);
        saveImageFile(patternedBitmap(61, 37, c.bitsPerPixel), file(source), c.type);
        // Pixels are 0.5 units wide and 0.5 high, north up and unrotated. The same numbers are
        // also written as source.tfw, so every type has a world file to find whatever extension it
        // looks for.
        write("source" + std::string(worldFileExtension(c.type)), "0.5\n0\n0\n-0.5\n431000\n5672000\n");
        write("source.tfw", "0.5\n0\n0\n-0.5\n431000\n5672000\n");
        write("source.prj", kPolandPrj);

        // loadMap must find the position in the files beside the source and report no warning;
        // without an affine there is nothing to turn.
        MapFile map = loadMap(file(source));
        EXPECT_EQ(map.warning, "");
        ASSERT_TRUE(map.position.affine);
        TBitmap whole = map.picture.Bitmap();
        // The reference route: turn the whole bitmap in memory, keeping the turned position for
        // the comparisons below.
        const TurnedMap turned = turnMap(whole, map.position, 30);
        saveMap(turned.bitmap, turned.position, file("whole" + std::string(c.extension)), c.type);
        // The picture's bitmap is moved into the streamed turn; map.position stays in place and is
        // still read after it.
        turnAndSaveMap(std::move(map.picture.Bitmap()), map.position, 30, file("streamed" + std::string(c.extension)),
                       c.type, {.threads = 2});

        if (c.worldFile.empty()) {
            // For TIFF only the image files are compared, since nothing should be written beside
            // them.
            EXPECT_EQ(readFile(file("streamed" + std::string(c.extension))), readFile(file("whole" + std::string(c.extension))));
            for (const char* beside : {".tfw", ".prj"}) {
                EXPECT_FALSE(fs::exists(file("whole" + std::string(beside)))) << "have " << beside << " beside a TIFF";
                EXPECT_FALSE(fs::exists(file("streamed" + std::string(beside)))) << "have " << beside << " beside a TIFF";
            }
            GeoTiffPosition inside;
            // decodeTiff fills inside with the position it finds in the TIFF's GeoTIFF tags.
            decodeTiff(readFile(file("streamed" + std::string(c.extension))), nullptr, &inside);
            ASSERT_TRUE(inside.affine) << "the TIFF has no position";
            // The tags name the pixel corner; back at the centres, within rounding.
            for (const auto& [have, want] : {std::pair{inside.affine->c, turned.position.affine->c},
                                            std::pair{inside.affine->f, turned.position.affine->f},
                                            std::pair{inside.affine->a, turned.position.affine->a},
                                            std::pair{inside.affine->d, turned.position.affine->d}}) {
                EXPECT_NEAR(have, want, 1e-6) << "the TIFF's position is not the turned one";
            }
            // The projection file became the TIFF's own keys.
            EXPECT_FALSE(inside.keys.empty()) << "the TIFF has no GeoKey directory";
            continue;
        }
        // GDAL's sidecar takes the whole image name, e.g. ".png.aux.xml".
        const std::string sidecar = std::string(c.extension) + ".aux.xml";
        // The image, its world file, the projection file and the GDAL sidecar must all agree
        // between the whole and the streamed route.
        for (const std::string_view extension : {c.extension, c.worldFile, std::string_view(".prj"), std::string_view(sidecar)}) {
            EXPECT_EQ(readFile(file("streamed" + std::string(extension))), readFile(file("whole" + std::string(extension))))
                << "have different " << extension << " files";
        }
        // Guards against a turn that returns the original position, which would make the equal
        // files above prove nothing.
        EXPECT_NE(*turned.position.affine, *map.position.affine) << "the position did not turn";
    }
}

/// The bytes of one value of a type, as the machine stores it.
template <typename Value>
std::vector<std::uint8_t> bytesOf(Value value)
{
    // The bytes are copied in the machine's own order, the same order in which the turned bitmap's
    // samples are compared.
    std::vector<std::uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// Used only to print the pixels that differ in failure messages.
std::string hexBytes(const std::uint8_t* bytes, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        testing::appendHex(text, bytes[i]);
    }
    return text;
}

// turnMap must fill the corners that fall outside the turned picture with the nodata value encoded
// as the sample type stores it, and match rotateBitmapReference everywhere else.
TEST(MapTurn, CornersTakeTheNodataValueInTheSamplesOwnEncoding)
{
    struct Case {
        std::string_view name;
        int bitsPerPixel;
        SampleFormat samples;
        std::optional<double> noData;
        std::vector<std::uint8_t> corner;
    };
    // When the nodata value cannot be stored in the sample type (70000 in 16 bits unsigned, -1e39
    // as a float, 2.5 in RGB), the corners get the class fill of all 255 bytes. Without a nodata
    // value, the case names say which value is chosen.
    const Case kCases[] = {
        {"signed heights, -9999", 16, SampleFormat::Int16, -9999, bytesOf(std::int16_t{-9999})},
        {"unsigned heights, 65535", 16, SampleFormat::UInt16, 65535, bytesOf(std::uint16_t{65535})},
        {"unsigned heights, a nodata no sample holds: the class fill", 16, SampleFormat::UInt16, 70000,
         bytesOf(std::uint16_t{255})},
        {"unsigned heights without nodata: 0, which no sample holds, becomes nodata", 16, SampleFormat::UInt16,
         std::nullopt, bytesOf(std::uint16_t{0})},
        {"floats without nodata, some of them NaN: the lowest float becomes nodata", 32, SampleFormat::Float32,
         std::nullopt, bytesOf(std::numeric_limits<float>::lowest())},
        {"floats, NaN", 32, SampleFormat::Float32, std::numeric_limits<double>::quiet_NaN(),
         bytesOf(std::numeric_limits<float>::quiet_NaN())},
        {"floats, the lowest float", 32, SampleFormat::Float32, -3.4028234663852886e+38,
         bytesOf(std::numeric_limits<float>::lowest())},
        {"floats, -1e39 no float holds: the class fill", 32, SampleFormat::Float32, -1e39, {255, 255, 255, 255}},
        {"palette indices, 3", 8, SampleFormat::Colour, 3, {3}},
        {"4-bit palette indices, turned as bytes, 9", 4, SampleFormat::Colour, 9, {9}},
        {"RGB, 0", 24, SampleFormat::Colour, 0, {0, 0, 0}},
        {"RGB, 2.5: the class fill", 24, SampleFormat::Colour, 2.5, {255, 255, 255}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TBitmap source = patternedBitmap(23, 17, c.bitsPerPixel);
        source.SetSamples(c.samples);
        source.SetNoData(c.noData);
        TBitmap reference;
        // The reference turn gets a copy, so the untouched source is what turnMap sees.
        TBitmap copy = source;
        TPoint centre;
        rotateBitmapReference(copy, reference, {source.Width() / 2, source.Height() / 2}, rotationRadiansFromDegrees(30),
                              centre);
        // An empty position is enough, since only the pixels are compared here.
        const TurnedMap turned = turnMap(source, {}, 30);
        ASSERT_EQ(turned.bitmap.Width(), reference.Width());
        ASSERT_EQ(turned.bitmap.Height(), reference.Height());
        EXPECT_EQ(turned.bitmap.Samples(), c.samples);
        // A nodata value is expected either when one was given, or when the samples are not colour
        // and one was chosen for the corners.
        EXPECT_EQ(turned.bitmap.NoData().has_value(), c.noData.has_value() || c.samples != SampleFormat::Colour);
        // The corners: where the same turn of a 16-bit picture of zeros holds its class fill, 255.
        TBitmap zeros = TBitmap::CreateDib(source.Width(), source.Height(), 16);
        TBitmap corners16;
        rotateBitmapReference(zeros, corners16, {source.Width() / 2, source.Height() / 2},
                              rotationRadiansFromDegrees(30), centre);
        // The bytes per pixel come from the expected corner value, so the 4-bit case compares one
        // byte per pixel, as the case name says it is turned.
        const std::size_t bytes = c.corner.size();
        int corners = 0;
        for (std::int32_t y = 0; y < reference.Height(); ++y) {
            for (std::int32_t x = 0; x < reference.Width(); ++x) {
                const std::uint8_t* want = reference.ScanLine(y) + static_cast<std::size_t>(x) * bytes;
                const std::uint8_t* have = turned.bitmap.ScanLine(y) + static_cast<std::size_t>(x) * bytes;
                const bool corner = corners16.ScanLine(y)[2 * x] == 255;
                corners += corner ? 1 : 0;
                // A corner pixel must hold the expected nodata bytes, and every other pixel must
                // hold the reference turn's bytes.
                ASSERT_TRUE(std::equal(have, have + bytes, corner ? c.corner.data() : want))
                    << "at " << x << "," << y << (corner ? " (a corner)" : "") << ": have " << hexBytes(have, bytes)
                    << ", want " << hexBytes(corner ? c.corner.data() : want, bytes);
            }
        }
        // Makes sure the corner mask actually found corners, so the nodata check is not passed by
        // an empty set.
        EXPECT_GT(corners, 50);
    }
}

// saveMap writes a nodata value into a GDAL .aux.xml sidecar that GDAL reads for every band.
// Saving again under the same name without the value must remove that sidecar.
TEST_F(MapFileTest, GdalsSidecarGivesTheNoDataValueAndGoesWithIt)
{
    struct Case {
        std::string_view name;
        int bitsPerPixel;
        ImageFileType type;
        std::string result;
        std::string_view wantLastBand; ///< the last band GDAL reads the value of
    };
    const Case kCases[] = {
        {"8-bit PNG: one band", 8, ImageFileType::Png, "dem.png", "band1"},
        {"24-bit PNG: three colour bands", 24, ImageFileType::Png, "photo.png", "band3"},
        {"24-bit BMP: three colour bands", 24, ImageFileType::Bmp, "scan.bmp", "band3"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TBitmap bitmap = patternedBitmap(16, 9, c.bitsPerPixel);
        bitmap.SetNoData(7);
        EXPECT_EQ(saveMap(bitmap, {}, file(c.result), c.type), "");
        // The probe runs GDAL on the file and returns its report as named fields, with error empty
        // on success.
        const veltrask::testing::GdalProbe marked = probeWithGdal(file(c.result), dir());
        ASSERT_EQ(marked.error, "");
        // Both the first and the last band are checked, so a sidecar that names only band 1 fails
        // the three-band cases.
        EXPECT_EQ(marked["band1.nodata"], "7.0");
        EXPECT_EQ(marked[std::string(c.wantLastBand) + ".nodata"], "7.0");

        // The same name saved again without the value: GDAL must not find the old side-car's.
        bitmap.SetNoData(std::nullopt);
        EXPECT_EQ(saveMap(bitmap, {}, file(c.result), c.type), "");
        // If the old sidecar stayed, GDAL would still report 7 for a picture that no longer has a
        // nodata value.
        EXPECT_FALSE(fs::exists(file(c.result + ".aux.xml")));
        EXPECT_EQ(probeWithGdal(file(c.result), dir())["band1.nodata"], "none");
    }
}

} // namespace
} // namespace veltrask::images
