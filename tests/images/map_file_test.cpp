// SPDX-License-Identifier: MIT
// Tests of the map job: loading with the position, turning with it, saving with the sidecars, whole or streamed.
#include "images/map/map_file.h"

#include "bitmap_fixtures.h"
#include "codec_fixtures.h"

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
        {"TIFF, the position in its tags", 24, ImageFileType::Tiff, ".tif", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Projection files the cases before left behind.
        fs::remove(file("whole.prj"));
        fs::remove(file("streamed.prj"));
        const std::string source = "source" + std::string(c.extension);
        saveImageFile(patternedBitmap(61, 37, c.bitsPerPixel), file(source), c.type);
        write("source" + std::string(worldFileExtension(c.type)), "0.5\n0\n0\n-0.5\n431000\n5672000\n");
        write("source.tfw", "0.5\n0\n0\n-0.5\n431000\n5672000\n");
        write("source.prj", "PROJCS[\"ETRS89 / Poland CS92\"]\n");

        MapFile map = loadMap(file(source));
        EXPECT_EQ(map.warning, "");
        ASSERT_TRUE(map.position.affine);
        TBitmap whole = map.picture.Bitmap();
        const TurnedMap turned = turnMap(whole, map.position, 30);
        saveMap(turned.bitmap, turned.position, file("whole" + std::string(c.extension)), c.type);
        turnAndSaveMap(std::move(map.picture.Bitmap()), map.position, 30, file("streamed" + std::string(c.extension)),
                       c.type, {.threads = 2});

        if (c.worldFile.empty()) {
            EXPECT_EQ(readFile(file("streamed" + std::string(c.extension))), readFile(file("whole" + std::string(c.extension))));
            for (const char* beside : {".tfw", ".prj"}) {
                EXPECT_FALSE(fs::exists(file("whole" + std::string(beside)))) << "have " << beside << " beside a TIFF";
                EXPECT_FALSE(fs::exists(file("streamed" + std::string(beside)))) << "have " << beside << " beside a TIFF";
            }
            GeoTiffPosition inside;
            decodeTiff(readFile(file("streamed" + std::string(c.extension))), nullptr, &inside);
            ASSERT_TRUE(inside.affine) << "the TIFF has no position";
            // The tags name the pixel corner; back at the centres, within rounding.
            for (const auto& [have, want] : {std::pair{inside.affine->c, turned.position.affine->c},
                                            std::pair{inside.affine->f, turned.position.affine->f},
                                            std::pair{inside.affine->a, turned.position.affine->a},
                                            std::pair{inside.affine->d, turned.position.affine->d}}) {
                EXPECT_NEAR(have, want, 1e-6) << "the TIFF's position is not the turned one";
            }
            continue;
        }
        for (const std::string_view extension : {c.extension, c.worldFile, std::string_view(".prj")}) {
            EXPECT_EQ(readFile(file("streamed" + std::string(extension))), readFile(file("whole" + std::string(extension))))
                << "have different " << extension << " files";
        }
        EXPECT_NE(*turned.position.affine, *map.position.affine) << "the position did not turn";
    }
}

} // namespace
} // namespace veltrask::images
