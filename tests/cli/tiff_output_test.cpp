// SPDX-License-Identifier: MIT
// veltrask-cli writing TIFF: GeoTIFF sources made by GDAL turned and converted, the results read back by GDAL.
#include "images/image_file.h"
#include "tests/cli/cli_fixture.h"
#include "tests/gdal_probe.h"
#include "tests/images/bitmap_fixtures.h"
#include "tests/images/map_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace veltrask::images {
namespace {

namespace fs = std::filesystem;

using Outcome = veltrask::testing::ProgramRun;
using veltrask::testing::GdalProbe;
using veltrask::testing::probeWithGdal;
using veltrask::testing::runProgram;
using testing::patternedBitmap;

// Fixture whose GeoTIFF sources are made by gdal_translate and whose results are read back through
// GDAL.
class CliTiffOutput : public veltrask::testing::CliFixture {
protected:
    /// A GeoTIFF made by GDAL from a PNG of ours: EPSG:2180, 2 m pixels, `extra` options for
    /// gdal_translate (a raster of points, say).
    fs::path geoTiff(const std::string& name, const TBitmap& bitmap, const std::vector<std::string>& extra = {}) const
    {
        // The bitmap goes to a PNG first because gdal_translate reads its source from a file; the
        // PNG is removed once the TIFF is made.
        const fs::path png = file(name + ".source.png");
        saveImageFile(bitmap, png, ImageFileType::Png);
        // -a_ullr takes upper-left x and y, then lower-right x and y. With 2 m pixels, a 301 by
        // 263 bitmap spans x 431000 to 431602 and y 5672000 down to 5671474.
        std::vector<std::string> command = {"gdal_translate", "-q", "-of", "GTiff", "-a_srs", "EPSG:2180",
                                            "-a_ullr", "431000", "5672000",
                                            std::to_string(431000 + 2 * bitmap.Width()),
                                            std::to_string(5672000 - 2 * bitmap.Height())};
        // The extra options go before the two file names, which gdal_translate takes last.
        command.insert(command.end(), extra.begin(), extra.end());
        command.push_back(png.string());
        command.push_back(file(name).string());
        const Outcome made = runProgram(command, dir());
        EXPECT_EQ(made.exitCode, 0) << made.err;
        fs::remove(png);
        return file(name);
    }

    GdalProbe probe(const std::string& name) const { return probeWithGdal(file(name), dir(), true); }

    /// The full name of a file in the folder, as the program is given it.
    std::string at(const std::string& name) const { return file(name).string(); }
};

TEST_F(CliTiffOutput, TurnedGeoTiffsKeepTheirValuesPlaceAndCrsInGdal)
{
    struct Case {
        std::string_view name;
        TBitmap bitmap;
        std::vector<std::string> gdalOptions;
        std::string angle;
        std::string_view wantAreaOrPoint;
    };
    // Palette and RGB sources, quarter and half turns beside odd angles, and sources whose
    // AREA_OR_POINT=Point metadata must reach the result.
    const Case kCases[] = {
        {"RGB, 33 degrees", patternedBitmap(301, 263, 24), {}, "33", "Area"},
        {"palette, quarter turn", patternedBitmap(300, 200, 8), {}, "90", "Area"},
        {"RGB of points, -12.5 degrees", patternedBitmap(120, 90, 24), {"-mo", "AREA_OR_POINT=Point"}, "-12.5",
         "Point"},
        {"RGB of points, half turn", patternedBitmap(120, 90, 24), {"-mo", "AREA_OR_POINT=Point"}, "180", "Point"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.name));
        geoTiff("source.tif", c.bitmap, c.gdalOptions);
        // The same turn as PNG beside it: its pixels and its world file are what the TIFF must hold.
        for (const char* output : {"turned.tif", "turned.png"}) {
            const Outcome outcome = run({"rotate", "--angle=" + c.angle, at("source.tif"), at(output)});
            ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
            EXPECT_EQ(outcome.err, "");
            if (std::string_view(output) == "turned.tif") {
                // Checked before the PNG result, which gets a projection file of the same name.
                for (const char* beside : {"turned.tfw", "turned.prj", "turned.tif.aux.xml"}) {
                    EXPECT_FALSE(fs::exists(file(beside))) << "have " << beside << " beside the TIFF";
                }
            }
        }
        const GdalProbe tiff = probe("turned.tif");
        const GdalProbe png = probe("turned.png");
        ASSERT_EQ(tiff.error, "");
        ASSERT_EQ(png.error, "");
        // The TIFF must be written in 256 by 256 tiles with DEFLATE compression.
        EXPECT_EQ(tiff["block"], "256x256");
        EXPECT_EQ(tiff["compression"], "DEFLATE");
        EXPECT_EQ(tiff["size"], png["size"]);
        EXPECT_EQ(tiff["band1.colour"], png["band1.colour"]);
        // The values are compared whole, so a single pixel that differs between the two formats
        // fails the case.
        EXPECT_TRUE(tiff.values == png.values) << "have other values than the PNG result";
        EXPECT_EQ(tiff["geotransform"], png["geotransform"]);
        EXPECT_EQ(tiff["crs.epsg"], "2180");
        EXPECT_EQ(tiff["area_or_point"], c.wantAreaOrPoint);
        // The PNG's side files are removed so that the next case's check beside the TIFF finds no
        // turned.prj left over.
        for (const char* besidePng : {"turned.pgw", "turned.prj", "turned.png.aux.xml"}) {
            fs::remove(file(besidePng));
        }
    }
}

TEST_F(CliTiffOutput, ConvertedGeoTiffIsTheSourceInGdalsEyes)
{
    geoTiff("source.tif", patternedBitmap(301, 263, 24));
    // The uppercase .TIFF extension must also be written as TIFF.
    const Outcome outcome = run({"convert", at("source.tif"), at("copy.TIFF")});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    const GdalProbe source = probe("source.tif");
    const GdalProbe copy = probe("copy.TIFF");
    ASSERT_EQ(copy.error, "");
    // Size, bands, band type, placement, system and AREA_OR_POINT must all be unchanged, and the
    // pixel values compared after.
    for (const char* key : {"size", "bands", "band1.type", "geotransform", "crs.epsg", "crs.wkt", "area_or_point"}) {
        EXPECT_EQ(copy[key], source[key]) << key;
    }
    EXPECT_TRUE(copy.values == source.values);
}

TEST_F(CliTiffOutput, WorldFileMapsGetTheirPositionAsTagsAndBatchesWriteTiffs)
{
    const TBitmap picture = patternedBitmap(64, 48, 24);
    saveImageFile(picture, file("map.png"), ImageFileType::Png);
    // Half-metre pixels with the upper left at 431000.25, 5672000.25, and no projection file yet.
    write("map.pgw", "0.5\n0\n0\n-0.5\n431000.25\n5672000.25\n");
    ASSERT_EQ(run({"rotate", "--angle=90", at("map.png"), at("turned.tif")}).exitCode, 0);
    ASSERT_EQ(run({"rotate", "--angle=90", at("map.png"), at("turned.png")}).exitCode, 0);
    const GdalProbe tiff = probe("turned.tif");
    // The TIFF's geotransform must match the world file written beside the PNG result, and a
    // source placed by a world file reads as Area.
    EXPECT_EQ(tiff["geotransform"], probe("turned.png")["geotransform"]);
    EXPECT_EQ(tiff["area_or_point"], "Area");

    // The projection file beside it: an EPSG-coded system becomes the TIFF's keys; one that no
    // code names goes into GDAL's side-car, which GDAL reads before the keys. Either way no warning.
    struct Case {
        std::string_view name;
        std::string_view projection;
        std::string_view wantEpsg;
        std::string_view wantInWkt;
        bool wantSidecar;
    };
    const Case kCases[] = {
        {"ArcGIS's Poland CS92", veltrask::images::testing::kPolandPrj, "2180", "CS92", false},
        {"a transverse Mercator no EPSG code names",
         "PROJCS[\"Local_TM\",GEOGCS[\"GCS_ETRS_1989\",DATUM[\"D_ETRS_1989\",SPHEROID[\"GRS_1980\",6378137.0,"
         "298.257222101]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],"
         "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",0.0],PARAMETER[\"False_Northing\",0.0],"
         "PARAMETER[\"Central_Meridian\",19.5],PARAMETER[\"Scale_Factor\",1.0],PARAMETER[\"Latitude_Of_Origin\",0.0],"
         "UNIT[\"Meter\",1.0]]",
         "none", "Local_TM", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.name));
        // The same map.png is placed each round with a new projection file, and placed.tif is
        // written over each time.
        write("map.prj", std::string(c.projection));
        const Outcome outcome = run({"rotate", "--angle=12", at("map.png"), at("placed.tif")});
        ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        const GdalProbe placed = probe("placed.tif");
        EXPECT_EQ(placed["crs.epsg"], c.wantEpsg);
        EXPECT_NE(placed["crs.wkt"].find(c.wantInWkt), std::string::npos) << "have " << placed["crs.wkt"];
        // The side-car appears only for the system that no EPSG code names, and in neither case is
        // a .prj written beside the TIFF.
        EXPECT_EQ(fs::exists(file("placed.tif.aux.xml")), c.wantSidecar);
        EXPECT_FALSE(fs::exists(file("placed.prj"))) << "a .prj beside a TIFF";
    }
    // Removed so that the batch below runs on map.png with no projection file.
    fs::remove(file("map.prj"));

    // A batch keeps a TIFF input's format, or takes the one asked for.
    geoTiff("scan.tif", picture);
    // The out folder does not exist yet. scan.tif must come out as a TIFF that keeps EPSG:2180.
    const Outcome batch = run({"rotate", "--angle=30", "--out-dir=" + at("out"), at("scan.tif"), at("map.png")});
    ASSERT_EQ(batch.exitCode, 0) << batch.err;
    EXPECT_EQ(probe("out/scan.tif")["crs.epsg"], "2180");
    // --format=tif turns the PNG input into map.tif, written with the same DEFLATE compression.
    const Outcome chosen = run({"rotate", "--angle=30", "--out-dir=" + at("chosen"), "--format=tif", at("map.png")});
    ASSERT_EQ(chosen.exitCode, 0) << chosen.err;
    EXPECT_EQ(probe("chosen/map.tif")["compression"], "DEFLATE");
}

TEST_F(CliTiffOutput, AnExtensionNoWriterKnowsNamesTheOnesThatWork)
{
    saveImageFile(patternedBitmap(8, 8, 24), file("map.png"), ImageFileType::Png);
    // The .gif output is refused as a usage error, exit 2, whose message lists the extensions that
    // work, and nothing is written.
    const Outcome outcome = run({"rotate", "--angle=30", at("map.png"), at("turned.gif")});
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_NE(outcome.err.find("cannot write '" + at("turned.gif") + "': the extension must be .jpg, .jpeg, .png, .bmp, .tif or .tiff"),
              std::string::npos)
        << outcome.err;
    EXPECT_FALSE(fs::exists(file("turned.gif")));
}

} // namespace
} // namespace veltrask::images
