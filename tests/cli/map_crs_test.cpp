// SPDX-License-Identifier: MIT
// veltrask-cli's results opened in GDAL: the source's coordinate reference system beside PNG, JPEG and BMP pictures.
#include "images/codecs/tiff_writer.h"
#include "images/image_file.h"
#include "images/map/crs.h"
#include "images/map/world_file.h"
#include "tests/cli/cli_fixture.h"
#include "tests/gdal_probe.h"
#include "tests/images/map_fixtures.h"
#include "tests/program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace veltrask::images {
namespace {

namespace fs = std::filesystem;
using veltrask::testing::probeNumbers;
using veltrask::testing::probeWithGdal;
using veltrask::testing::readText;
using testing::kPolandPrj;

// Adds to the CLI fixture a helper that makes source rasters with gdal_create in the fixture's
// directory, so the pictures being turned are written by GDAL and not by the code under test.
class MapCrsTest : public veltrask::testing::CliFixture {
protected:
    /// Makes a picture with GDAL's own tool, as a GIS user would.
    void gdalCreate(std::vector<std::string> arguments) const
    {
        // Every picture made here is 40 x 30 pixels with one band, and every sample is burnt to 7;
        // the caller's format, system, corners and file name follow these fixed arguments.
        arguments.insert(arguments.begin(), {"gdal_create", "-q", "-outsize", "40", "30", "-bands", "1", "-burn", "7"});
        const veltrask::testing::ProgramRun made = veltrask::testing::runProgram(arguments, dir());
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
};

/// GDAL's geotransform (corner of the first pixel) of a world file (centre of the first pixel).
std::vector<double> geotransformOf(const Affine& affine)
{
    // Moves the origin back half a pixel along both axes. For the scan's world file (0.5, 0, 0,
    // -0.5, 431000.25, 5672000.75) this gives x = 431000.25 - (0.5 + 0) / 2 = 431000.0 and y =
    // 5672000.75 - (0 - 0.5) / 2 = 5672001.0. The four scale and rotation terms pass through
    // unchanged.
    return {affine.c - (affine.a + affine.b) / 2, affine.a, affine.b, affine.f - (affine.d + affine.e) / 2,
            affine.d, affine.e};
}

// Each of the three sources is turned into PNG, JPEG and BMP. GDAL must read the source's EPSG
// code from each result, and a geotransform that agrees with the world file the CLI wrote beside
// it.
TEST_F(MapCrsTest, ResultsOpenInGdalWithTheSourcesSystem)
{
    // The corners span 40 by 30 units over 40 by 30 pixels, so each pixel is 1 unit square.
    gdalCreate({"-of", "GTiff", "-a_srs", "EPSG:2180", "-a_ullr", "500000", "300030", "500040", "300000", file("poland.tif").string()});
    // -a_ullr takes x before y, so longitude runs from 14 to 14.4 and latitude from 55 to 54.7,
    // giving pixels of 0.01 degree.
    gdalCreate({"-of", "GTiff", "-a_srs", "EPSG:4326", "-a_ullr", "14", "55", "14.4", "54.7", file("wgs84.tif").string()});
    // This PNG has no position of its own; only the world file and .prj written next to it place
    // it.
    gdalCreate({"-of", "PNG", file("scan.png").string()});
    write("scan.pgw", "0.5\n0\n0\n-0.5\n431000.25\n5672000.75\n");
    write("scan.prj", kPolandPrj);

    struct Case {
        std::string_view name;
        std::string source;
        std::string wantEpsg;
        bool prjCopied; ///< the source's own .prj beside the result, else one made from its keys
    };
    const Case kCases[] = {
        {"GeoTIFF in Poland CS92", "poland.tif", "2180", false},
        {"GeoTIFF in WGS 84, longitude first", "wgs84.tif", "4326", false},
        {"PNG with a world file and ArcGIS's .prj", "scan.png", "2180", true},
    };
    for (const Case& c : kCases) {
        for (const std::string extension : {"png", "jpg", "bmp"}) {
            SCOPED_TRACE(std::string(c.name) + " to " + extension);
            const fs::path result = file("turned." + extension);
            const veltrask::testing::ProgramRun turned =
                run({"rotate", "--angle=30", file(c.source).string(), result.string()});
            ASSERT_EQ(turned.exitCode, 0) << turned.err;
            EXPECT_EQ(turned.err, "");

            const veltrask::testing::GdalProbe probe = probeWithGdal(result, dir());
            ASSERT_EQ(probe.error, "");
            EXPECT_EQ(probe["crs.epsg"], c.wantEpsg);
            std::string problem;
            const std::optional<Affine> world =
                parseWorldFile(readText(fs::path(result).replace_extension(worldFileExtension(*outputTypeForName(result.string())))), problem);
            ASSERT_TRUE(world) << problem;
            const std::vector<double> want = geotransformOf(*world);
            const std::vector<double> have = probeNumbers(probe["geotransform"]);
            ASSERT_EQ(have.size(), want.size()) << "have " << probe["geotransform"];
            for (std::size_t i = 0; i < want.size(); ++i) {
                // The tolerance grows with the value: about 4.3e-4 for 431000.0 and about 1.5e-9
                // for 0.5.
                EXPECT_NEAR(have[i], want[i], 1e-9 * (1 + std::fabs(want[i]))) << "geotransform[" << i << "]";
            }

            // All three picture types share the one turned.prj, which each run rewrites, so it is
            // read again on every pass.
            const std::string projection = readText(file("turned.prj"));
            if (c.prjCopied) {
                EXPECT_EQ(projection, kPolandPrj);
            } else {
                // Made from the GeoTIFF's keys, in ESRI's WKT, which names the same system.
                EXPECT_TRUE(projection.starts_with(c.wantEpsg == "4326" ? "GEOGCS[" : "PROJCS[")) << "have " << projection;
                // Reading the WKT back into GeoTIFF keys checks which system it names. The last
                // number in the key directory is the value of the last key, which is the system's
                // code.
                const std::optional<GeoKeyDirectory> keys = geoKeysOfText(projection, problem);
                ASSERT_TRUE(keys) << problem;
                EXPECT_EQ(std::to_string(keys->directory.back()), c.wantEpsg);
            }
        }
    }
}

/// A one-band GeoTIFF whose keys name projected system 1234, which EPSG does not define.
void writeUnknownSystemTiff(const fs::path& path)
{
    // The key directory opens with version 1, revision 1.0 and a count of 3 keys. Each key then
    // follows as id, location 0 (value held inline), count 1 and value: model type 1 (projected),
    // raster type 1, and projected system 1234.
    const GeoTiffTags tags{.affine = Affine{.a = 2, .b = 0, .c = 1001, .d = 0, .e = -2, .f = 4999},
                           .keys = {.directory = {1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 1234},
                                    .doubleParams = {},
                                    .asciiParams = {}}};
    saveImageFile(TBitmap::CreateDib(8, 6, 8), path, ImageFileType::Tiff, {.geo = &tags});
}

// A system that cannot be described gives one warning line. The world file is still written, no
// .prj is written, and an old side-car naming another system is removed.
TEST_F(MapCrsTest, ASystemThatCannotBeWrittenIsOneWarningAndNothingInvented)
{
    writeUnknownSystemTiff(file("unknown.tif"));
    // What a side-car of an earlier result says would now be wrong of this one.
    write("turned.png.aux.xml", "<PAMDataset><SRS>EPSG:2180</SRS></PAMDataset>\n");
    const veltrask::testing::ProgramRun turned =
        run({"rotate", "--angle=30", file("unknown.tif").string(), file("turned.png").string()});
    ASSERT_EQ(turned.exitCode, 0) << turned.err;
    // Only the fixed start of the warning is checked; the reason after it is left free.
    const std::string wantStart = "veltrask-cli: warning: " + file("turned.png").string() +
                                  ": the coordinate reference system \"EPSG:1234\" is not written beside it: ";
    EXPECT_TRUE(turned.err.starts_with(wantStart)) << "have " << turned.err;
    // A single newline means the warning is exactly one line.
    EXPECT_EQ(std::count(turned.err.begin(), turned.err.end(), '\n'), 1) << "have " << turned.err;
    EXPECT_TRUE(fs::exists(file("turned.png")));
    EXPECT_TRUE(fs::exists(file("turned.pgw"))) << "the position is still written";
    EXPECT_FALSE(fs::exists(file("turned.prj")));
    EXPECT_FALSE(fs::exists(file("turned.png.aux.xml"))) << "the stale side-car is left";
    EXPECT_EQ(probeWithGdal(file("turned.png"), dir())["crs.epsg"], "none");
}

// Replacing a placed result with an unplaced one must leave none of the old side files. When a
// side file cannot be written, the save fails and the existing result stays as it was.
TEST_F(MapCrsTest, AResultKeepsNoSideFileOfTheOneItReplaces)
{
    gdalCreate({"-of", "PNG", file("scan.png").string()});
    write("scan.pgw", "0.5\n0\n0\n-0.5\n431000.25\n5672000.75\n");
    write("scan.prj", kPolandPrj);
    gdalCreate({"-of", "PNG", file("photo.png").string()});
    const auto turn = [&](const std::string& source) {
        return run({"rotate", "--angle=30", file(source).string(), file("turned.png").string()});
    };
    const veltrask::testing::ProgramRun placed = turn("scan.png");
    ASSERT_EQ(placed.exitCode, 0) << placed.err;
    // ASSERT here, so the checks below always start from a result that has a world file and a
    // system.
    ASSERT_EQ(probeWithGdal(file("turned.png"), dir())["crs.epsg"], "2180");

    // A picture with no position in its place: GIS programs must not put it where the old one lay.
    const veltrask::testing::ProgramRun unplaced = turn("photo.png");
    ASSERT_EQ(unplaced.exitCode, 0) << unplaced.err;
    for (const char* stale : {"turned.pgw", "turned.prj", "turned.png.aux.xml"}) {
        EXPECT_FALSE(fs::exists(file(stale))) << stale;
    }
    const veltrask::testing::GdalProbe probe = probeWithGdal(file("turned.png"), dir());
    EXPECT_EQ(probe["geotransform"], "none");
    EXPECT_EQ(probe["crs.epsg"], "none");

    // A side file that cannot be written fails the save before anything is replaced, and is named.
    const std::string before = readText(file("turned.png"));
    // A directory standing where the side-car goes makes writing that side file fail.
    fs::create_directory(file("turned.png.aux.xml"));
    const veltrask::testing::ProgramRun refused = turn("scan.png");
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.err.find("turned.png.aux.xml"), std::string::npos) << refused.err;
    // The picture must still hold the photo run's bytes.
    EXPECT_EQ(readText(file("turned.png")), before) << "the old picture is replaced";
    // The photo run left no world file, so one appearing now would mean a side file was written
    // before the save was refused.
    EXPECT_FALSE(fs::exists(file("turned.pgw"))) << "a new side file beside the old picture";
}

} // namespace
} // namespace veltrask::images
