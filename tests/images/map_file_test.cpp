// SPDX-License-Identifier: MIT
// Tests of the map job: loading with the position, turning with it, saving with the sidecars, whole or streamed.
#include "images/map/map_file.h"

#include "bitmap_fixtures.h"
#include "codec_fixtures.h"
#include "map_fixtures.h"

#include "tests/gdal_probe.h"
#include "tests/scratch_folder.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace veltrask::images {
namespace {

namespace fs = std::filesystem;
using testing::kPolandPrj;
using veltrask::testing::probeWithGdal;
using testing::patternedBitmap;
using testing::readFile;

using MapFileTest = veltrask::testing::ScratchFolderTest;

TEST_F(MapFileTest, TurningWhileWritingGivesTheFilesOfTurningThenSaving)
{
    struct Case {
        std::string_view name;
        int bitsPerPixel;
        ImageFileType type;
        std::string_view extension;
        std::string_view worldFile;
    };
    const Case kCases[] = {
        {"BMP, written bottom up", 24, ImageFileType::Bmp, ".bmp", ".bpw"},
        {"PNG from 8 bits", 8, ImageFileType::Png, ".png", ".pgw"},
        {"JPEG", 24, ImageFileType::Jpeg, ".jpg", ".jgw"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string source = "source" + std::string(c.extension);
        saveImageFile(patternedBitmap(61, 37, c.bitsPerPixel), file(source), c.type);
        write("source" + std::string(worldFileExtension(c.type)), "0.5\n0\n0\n-0.5\n431000\n5672000\n");
        write("source.prj", kPolandPrj);

        MapFile map = loadMap(file(source));
        EXPECT_EQ(map.warning, "");
        ASSERT_TRUE(map.position.affine);
        TBitmap whole = map.picture.Bitmap();
        const TurnedMap turned = turnMap(whole, map.position, 30);
        saveMap(turned.bitmap, turned.position, file("whole" + std::string(c.extension)), c.type);
        turnAndSaveMap(std::move(map.picture.Bitmap()), map.position, 30, file("streamed" + std::string(c.extension)),
                       c.type, {.threads = 2});

        const std::string sidecar = std::string(c.extension) + ".aux.xml";
        for (const std::string_view extension : {c.extension, c.worldFile, std::string_view(".prj"), std::string_view(sidecar)}) {
            EXPECT_EQ(readFile(file("streamed" + std::string(extension))), readFile(file("whole" + std::string(extension))))
                << "have different " << extension << " files";
        }
        EXPECT_NE(*turned.position.affine, *map.position.affine) << "the position did not turn";
    }
}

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
        const veltrask::testing::GdalProbe marked = probeWithGdal(file(c.result), dir());
        ASSERT_EQ(marked.error, "");
        EXPECT_EQ(marked["band1.nodata"], "7.0");
        EXPECT_EQ(marked[std::string(c.wantLastBand) + ".nodata"], "7.0");

        // The same name saved again without the value: GDAL must not find the old side-car's.
        bitmap.SetNoData(std::nullopt);
        EXPECT_EQ(saveMap(bitmap, {}, file(c.result), c.type), "");
        EXPECT_FALSE(fs::exists(file(c.result + ".aux.xml")));
        EXPECT_EQ(probeWithGdal(file(c.result), dir())["band1.nodata"], "none");
    }
}

} // namespace
} // namespace veltrask::images
