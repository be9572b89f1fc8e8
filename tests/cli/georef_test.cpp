// SPDX-License-Identifier: MIT
// veltrask-cli georef: a turned map stripped of its position placed again by control points, read back with GDAL.
#include "images/affine.h"
#include "images/image_file.h"
#include "images/map/control_points_file.h"
#include "images/map/world_file.h"
#include "tests/cli/cli_fixture.h"
#include "tests/gdal_probe.h"
#include "tests/program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace veltrask::images {
namespace {

namespace fs = std::filesystem;
using veltrask::testing::loadBitmap;
using veltrask::testing::GdalProbe;
using veltrask::testing::probeNumbers;
using veltrask::testing::probeWithGdal;
using veltrask::testing::ProgramRun;
using veltrask::testing::readText;

/// The source sheet: 2 m pixels in EPSG:2180, north-up.
const Affine kSheet{.a = 2, .b = 0, .c = 636001, .d = 0, .e = -2, .f = 495999};
// The sheet's size in pixels. The control points and the pixel encoding below depend on it.
constexpr std::int32_t kWidth = 400;
constexpr std::int32_t kHeight = 300;

/// Numbers joined by commas, each exactly, whatever the locale.
std::string csvLine(std::initializer_list<double> values)
{
    std::ostringstream line;
    // The classic locale keeps '.' as the decimal point. Seventeen significant digits let each
    // double read back to the same value.
    line.imbue(std::locale::classic());
    line.precision(17);
    const char* separator = "";
    for (const double value : values) {
        line << separator << value;
        separator = ",";
    }
    return line.str();
}

/// GDAL's picture position (corner at 0) of map point (x, y) under a world file's affine.
std::array<double, 2> pixelOf(const Affine& affine, double x, double y)
{
    // This inverts x = a·col + b·row + c, y = d·col + e·row + f by Cramer's rule, which gives the
    // centre-based pixel index. Adding 0.5 moves it to GDAL's corner-based position. For kSheet,
    // (636001, 495999) gives det = −4, index (0, 0), and position (0.5, 0.5).
    const double det = affine.a * affine.e - affine.b * affine.d;
    return {(affine.e * (x - affine.c) - affine.b * (y - affine.f)) / det + 0.5,
            (affine.a * (y - affine.f) - affine.d * (x - affine.c)) / det + 0.5};
}

Affine readWorldFile(const fs::path& path)
{
    // A world file that cannot be parsed records the problem as a failure and yields a default
    // Affine, so the test goes on and fails on distance instead.
    std::string problem;
    const std::optional<Affine> affine = parseWorldFile(readText(path), problem);
    EXPECT_TRUE(affine) << path << ": " << problem;
    return affine.value_or(Affine{});
}

/// How far apart two positions put the picture, at most, over its corners, in pixels.
double farthestPixels(const Affine& a, const Affine& b, std::int32_t width, std::int32_t height)
{
    double farthest = 0;
    // Both positions are compared at the centres of the four corner pixels. For an affine map the
    // largest gap over the picture falls at one of them.
    for (const auto& [u, v] : {std::array<double, 2>{0, 0}, {width - 1.0, 0}, {0, height - 1.0}, {width - 1.0, height - 1.0}}) {
        const double dx = (a.a - b.a) * u + (a.b - b.b) * v + (a.c - b.c);
        const double dy = (a.d - b.d) * u + (a.e - b.e) * v + (a.f - b.f);
        // The gap in map units is divided by the square root of b's area per pixel, which turns it
        // into pixels. For kSheet that is √4 = 2 m, so a 2 m miss counts as one pixel.
        farthest = std::max(farthest, std::hypot(dx, dy) / std::sqrt(std::fabs(b.a * b.e - b.b * b.d)));
    }
    return farthest;
}

class GeorefTest : public veltrask::testing::CliFixture {
protected:
    /// A sheet whose every pixel says where it lies: its column and row in its colour.
    void writeSheet(const std::string& name) const
    {
        TBitmap sheet = TBitmap::CreateDib(kWidth, kHeight, 24);
        for (std::int32_t y = 0; y < kHeight; ++y) {
            auto* row = static_cast<std::uint8_t*>(sheet.ScanLine(y));
            // Each pixel gets a different colour. Byte 0 holds x's low 8 bits. Byte 1 holds x's
            // ninth bit (x < 400) with y's low 6 bits above it. Byte 2 holds 0x80 with y >> 6. For
            // example, (300, 70) gives 44, 25 and 129. This uniqueness lets the north-up test find
            // a pixel's source by exact bytes.
            for (std::int32_t x = 0; x < kWidth; ++x) {
                row[3 * x] = static_cast<std::uint8_t>(x & 0xFF);
                row[3 * x + 1] = static_cast<std::uint8_t>((x >> 8) | ((y & 0x3F) << 2));
                row[3 * x + 2] = static_cast<std::uint8_t>(0x80 | (y >> 6));
            }
        }
        saveImageFile(sheet, file(name), ImageFileType::Png, {});
        // The world file goes beside the PNG under the .pgw name, so the rotate run reads the
        // sheet's position.
        write(fs::path(name).replace_extension(".pgw").string(), formatWorldFile(kSheet));
    }

    /// The sheet turned by `degrees` with our own turn, whose world file is kept as the truth,
    /// then saved as `scan` without a position, as a fresh scan has none.
    Affine scanTurnedBy(double degrees, const std::string& scan) const
    {
        writeSheet("sheet.png");
        // std::to_string writes six decimals, so 7.3 is passed as "7.300000".
        const ProgramRun turned =
            run({"rotate", "--angle=" + std::to_string(degrees), file("sheet.png").string(), file("turned.png").string()});
        EXPECT_EQ(turned.exitCode, 0) << turned.err;
        // Only the pixels are saved again under the scan's name, so the scan carries no position.
        // The type comes from its extension.
        saveImageFile(loadBitmap(file("turned.png")), file(scan), *outputTypeForName(scan), {});
        return readWorldFile(file("turned.pgw"));
    }

    /// Control points near the sheet's neatline corners and edge midpoints, their picture
    /// positions off by Gaussian noise of `noise` pixels.
    std::string pointsCsv(const Affine& truth, double noise, std::mt19937& random) const
    {
        // The seeded generator makes the noise the same on every run.
        std::normal_distribution<double> click(0, noise);
        std::string text = "col,row,x,y\n# the neatline's corners and midpoints\n";
        for (const auto& [u, v] : {std::array<double, 2>{10, 10}, {390, 10}, {390, 290}, {10, 290}, {200, 10}, {200, 290}}) {
            // u and v are corner-based positions on the sheet, and u − 0.5 is the centre index
            // that the world file maps. For example, u = 10 gives x = 2 · 9.5 + 636001 = 636020.
            const double x = kSheet.a * (u - 0.5) + kSheet.c;
            const double y = kSheet.e * (v - 0.5) + kSheet.f;
            // The map point is then found in the turned scan through the true position, so exact
            // points agree with the truth to rounding.
            const auto [column, row] = pixelOf(truth, x, y);
            // With zero noise the generator is not drawn from, so the exact cases add nothing to
            // the clicks.
            text += csvLine({column + (noise > 0 ? click(random) : 0), row + (noise > 0 ? click(random) : 0), x, y}) + "\n";
        }
        return text;
    }
};

TEST_F(GeorefTest, PlacesAScanWhereItLayBesideThePictureAndInACopy)
{
    // A fixed seed makes the noisy case draw the same clicks every run.
    std::mt19937 random(5);
    struct Case {
        std::string_view name;
        double degrees;
        std::string scan;
        std::string output; ///< empty: the position goes beside the scan
        double noise;
        double within; ///< pixels, over the picture's corners
    };
    // Exact points must place the scan within 1e-6 pixels. Clicks off by σ = 1 pixel are allowed 3
    // pixels at the worst corner.
    const Case kCases[] = {
        {"exact points, beside a PNG", 7.3, "scan.png", "", 0, 1e-6},
        {"exact points, beside a TIFF", -11.5, "scan.tif", "", 0, 1e-6},
        {"exact points, a JPEG copy", 3.25, "scan.png", "copy.jpg", 0, 1e-6},
        {"clicks off by a pixel, a GeoTIFF copy", 12.75, "scan.png", "copy.tif", 1, 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Affine truth = scanTurnedBy(c.degrees, c.scan);
        write("points.csv", pointsCsv(truth, c.noise, random));
        // With no output path, georef writes the position beside the scan rather than into a copy.
        std::vector<std::string> arguments = {"georef", "--points=" + file("points.csv").string(), "--crs=EPSG:2180",
                                              file(c.scan).string()};
        if (!c.output.empty()) {
            arguments.push_back(file(c.output).string());
        }
        const ProgramRun placed = run(arguments);
        ASSERT_EQ(placed.exitCode, 0) << placed.err;
        EXPECT_EQ(placed.err, "");
        // Six points were written, and a Helmert fit is what runs when no --model is given.
        EXPECT_NE(placed.out.find("6 control points, Helmert fit"), std::string::npos) << placed.out;
        EXPECT_NE(placed.out.find("expected error over the sheet"), std::string::npos) << placed.out;
        const fs::path result = file(c.output.empty() ? c.scan : c.output);
        // GDAL reads the result as any other program would, whether from the files beside it or
        // from the GeoTIFF's own tags.
        const GdalProbe probe = probeWithGdal(result, dir());
        EXPECT_EQ(probe["crs.epsg"], "2180");
        const std::vector<double> gdal = probeNumbers(probe["geotransform"]);
        ASSERT_EQ(gdal.size(), 6U) << probe["geotransform"];
        // GDAL's geotransform names the first pixel's corner; a world file its centre.
        const Affine placedAffine{.a = gdal[1], .b = gdal[2], .c = gdal[0] + (gdal[1] + gdal[2]) / 2,
                                  .d = gdal[4], .e = gdal[5], .f = gdal[3] + (gdal[4] + gdal[5]) / 2};
        // Width and height come from the file that was written, so a copy is measured by its own
        // size.
        const TBitmap scan = loadBitmap(result);
        EXPECT_LE(farthestPixels(placedAffine, truth, scan.Width(), scan.Height()), c.within);
        if (c.output.empty()) {
            // Only a result placed beside the scan is checked for a .prj naming its system.
            EXPECT_TRUE(fs::exists(fs::path(result).replace_extension(".prj")));
        }
    }
}

TEST_F(GeorefTest, ANorthUpResultHasNoRotationAndEveryPixelWhereTheFitPutsIt)
{
    std::mt19937 random(9);
    const Affine truth = scanTurnedBy(-6.4, "scan.png");
    write("points.csv", pointsCsv(truth, 0, random));
    // With exact points, the north-up result should keep the scan's pixel size and sit where the
    // fit puts each pixel.
    const ProgramRun placed = run({"georef", "--points=" + file("points.csv").string(), "--crs=EPSG:2180", "--north-up",
                                   file("scan.png").string(), file("north.tif").string()});
    ASSERT_EQ(placed.exitCode, 0) << placed.err;
    const GdalProbe probe = probeWithGdal(file("north.tif"), dir());
    const std::vector<double> gdal = probeNumbers(probe["geotransform"]);
    ASSERT_EQ(gdal.size(), 6U) << probe["geotransform"];
    // A north-up result must have exactly zero rotation terms, not just small ones.
    EXPECT_EQ(gdal[2], 0);
    EXPECT_EQ(gdal[4], 0);
    // The scan's own pixel size, which the turn's 32-bit sine and cosine leave a few parts in
    // a billion off the sheet's 2 m.
    const double pixelSize = std::sqrt(std::fabs(truth.a * truth.e - truth.b * truth.d));
    EXPECT_NEAR(gdal[1], pixelSize, 1e-12);
    EXPECT_NEAR(gdal[5], -pixelSize, 1e-12);
    EXPECT_EQ(probe["crs.epsg"], "2180");
    // With exact points the fit is the scan's own position: each result pixel holds the scan
    // pixel its centre lies on, within half a pixel along the scan's axes (a whole one in the
    // scan's first column and row, the turn's edge case).
    const TBitmap scan = loadBitmap(file("scan.png"));
    const TBitmap north = loadBitmap(file("north.tif"));
    // The determinant of the true position is used below to undo it.
    const double det = truth.a * truth.e - truth.b * truth.d;
    int checked = 0;
    for (std::int32_t y = 0; y < north.Height(); ++y) {
        const auto* row = static_cast<const std::uint8_t*>(north.ScanLine(y));
        for (std::int32_t x = 0; x < north.Width(); ++x) {
            // The result pixel's centre in map units, taken relative to the truth's origin.
            const double mapX = gdal[0] + gdal[1] * (x + 0.5) - truth.c;
            const double mapY = gdal[3] + gdal[5] * (y + 0.5) - truth.f;
            // Inverting the truth gives the centre-based scan index that this centre lies on.
            const double column = (truth.e * mapX - truth.b * mapY) / det;
            const double line = (truth.a * mapY - truth.d * mapX) / det;
            // Centre-based indices run from −0.5 to size − 0.5 over the scan. Anything outside
            // falls on the canvas beyond the scan.
            if (column < -0.5 || line < -0.5 || column > scan.Width() - 0.5 || line > scan.Height() - 0.5) {
                continue; // the canvas's fill
            }
            bool found = false;
            // The rounded index may sit next to the pixel that was sampled, so the 3 × 3
            // neighbours are tried. A neighbour counts only if it is within the slack on each axis
            // and holds the same three bytes.
            for (int dy = -1; dy <= 1 && !found; ++dy) {
                for (int dx = -1; dx <= 1 && !found; ++dx) {
                    const auto c = static_cast<std::int32_t>(std::lround(column)) + dx;
                    const auto r = static_cast<std::int32_t>(std::lround(line)) + dy;
                    const double slackX = c == 0 ? 1.001 : 0.501;
                    const double slackY = r == 0 ? 1.001 : 0.501;
                    if (c < 0 || r < 0 || c >= scan.Width() || r >= scan.Height() || std::fabs(column - c) > slackX ||
                        std::fabs(line - r) > slackY) {
                        continue;
                    }
                    found = std::equal(row + 3 * x, row + 3 * x + 3,
                                       static_cast<const std::uint8_t*>(scan.ScanLine(r)) + 3 * c);
                }
            }
            // The test stops at the first miss, which keeps a misplaced result from flooding the
            // log.
            ASSERT_TRUE(found) << "result pixel " << x << ", " << y << " lies on scan pixel " << column << ", " << line;
            ++checked;
        }
    }
    // Most of the result must lie on the scan, so the check cannot pass by skipping almost every
    // pixel.
    EXPECT_GT(checked, scan.Width() * scan.Height() / 2);
}

TEST_F(GeorefTest, ARealElevationModelTurnedAndStrippedIsPlacedWhereGdalHadIt)
{
    // A real DEM (Float32, a user-defined UTM system), turned by our own turn, whose GeoTIFF
    // tags GDAL reads as the truth, then saved without a position.
    fs::copy_file(fs::path(VELTRASK_TEST_DATA_DIR) / "r-cran-stars" / "olinda_dem_utm25s.tif", file("dem.tif"));
    for (const double degrees : {-9.5, 6.25}) {
        SCOPED_TRACE(degrees);
        // Our own rotate turns the DEM and writes GeoTIFF tags, which GDAL then reads as the
        // truth.
        ASSERT_EQ(run({"rotate", "--angle=" + std::to_string(degrees), file("dem.tif").string(), file("turned.tif").string()}).exitCode, 0);
        const std::vector<double> gdal = probeNumbers(probeWithGdal(file("turned.tif"), dir())["geotransform"]);
        ASSERT_EQ(gdal.size(), 6U);
        // The geotransform is moved from the first pixel's corner to its centre, the world file's
        // convention that farthestPixels compares against.
        const Affine truth{.a = gdal[1], .b = gdal[2], .c = gdal[0] + (gdal[1] + gdal[2]) / 2,
                           .d = gdal[4], .e = gdal[5], .f = gdal[3] + (gdal[4] + gdal[5]) / 2};
        const TBitmap turned = loadBitmap(file("turned.tif"));
        // Saving only the pixels drops the position the turn wrote.
        saveImageFile(turned, file("scan.tif"), ImageFileType::Tiff, {});
        std::string points = "col,row,x,y\n";
        for (const auto& [u, v] : {std::array<double, 2>{0.2, 0.2}, {0.8, 0.2}, {0.8, 0.8}, {0.2, 0.8}, {0.5, 0.2}, {0.5, 0.8}}) {
            // Points sit at fractions of the picture, in corner-based positions. Subtracting 0.5
            // gives the centre index that the truth maps to x and y.
            const double column = u * turned.Width();
            const double row = v * turned.Height();
            points += csvLine({column, row, truth.a * (column - 0.5) + truth.b * (row - 0.5) + truth.c,
                               truth.d * (column - 0.5) + truth.e * (row - 0.5) + truth.f}) + "\n";
        }
        write("points.csv", points);
        // With no --crs and no output, the fit is written beside the scan as scan.tfw.
        const ProgramRun beside = run({"georef", "--points=" + file("points.csv").string(), file("scan.tif").string()});
        ASSERT_EQ(beside.exitCode, 0) << beside.err;
        EXPECT_LE(farthestPixels(readWorldFile(file("scan.tfw")), truth, turned.Width(), turned.Height()), 1e-6);
        const ProgramRun north = run({"georef", "--points=" + file("points.csv").string(), "--north-up",
                                      file("scan.tif").string(), file("north.tif").string()});
        ASSERT_EQ(north.exitCode, 0) << north.err;
        const std::vector<double> northUp = probeNumbers(probeWithGdal(file("north.tif"), dir())["geotransform"]);
        ASSERT_EQ(northUp.size(), 6U);
        EXPECT_EQ(northUp[2], 0);
        EXPECT_EQ(northUp[4], 0);
        // The north-up pixel size must equal the length of one column step in the truth, hypot(a,
        // d).
        EXPECT_NEAR(northUp[1], std::hypot(truth.a, truth.d), 1e-9);
        // The previous angle's outputs are removed, so the next angle's checks read only what its
        // own runs wrote.
        for (const char* name : {"scan.tfw", "north.tif"}) {
            fs::remove(file(name));
        }
    }
}

TEST_F(GeorefTest, PointsThatCannotPlaceTheScanAreAMessageAndNothingIsWritten)
{
    struct Case {
        std::string_view name;
        std::string points;
        std::vector<std::string> options;
        std::string wantMessage;
    };
    const Case kCases[] = {
        {"one point", "col,row,x,y\n10,10,636000,496000\n", {}, "a Helmert fit needs at least 2 points, and 1 is given"},
        {"two points for affine", "10,10,636000,496000\n300,10,636580,496000\n", {"--model=affine"},
         "an affine fit needs at least 3 points, and 2 are given"},
        {"points on one line for affine", "10,10,636000,496000\n100,10,636180,496000\n200,10,636380,496000\n",
         {"--model=affine"}, "lie on one line in the picture"},
        {"two points on one spot", "10,10,636000,496000\n10,10,636580,496000\n", {},
         "point 1 and point 2 lie on one spot in the picture"},
        {"a row that is not numbers", "col,row,x,y\n10,10,636000,496000\n300,ten,636580,496000\n", {},
         "points.csv:3: row \"ten\" is not a number"},
        {"a system PROJ does not know", "10,10,636000,496000\n300,10,636580,496000\n", {"--crs=EPSG:99999"},
         "the coordinate reference system \"EPSG:99999\" cannot be used: PROJ has no system EPSG:99999"},
        {"a projection file that names a file for PROJ", "10,10,636000,496000\n300,10,636580,496000\n",
         {"--crs=" + file("hostile.prj").string()}, "it names a file for PROJ to read"},
    };
    // This projection file names a file for PROJ to read, and georef must refuse it.
    write("hostile.prj", "+init=/etc/passwd:x");
    writeSheet("scan.png");
    // The scan has no position of its own, so any scan.pgw found later could only have come from
    // georef.
    fs::remove(file("scan.pgw"));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        write("points.csv", c.points);
        // Each bad input is tried once with the position beside the scan and once with a copy.
        for (const std::string output : {"", "copy.tif"}) {
            // --save-points is given every time, to check that a failed fit saves no points
            // either.
            std::vector<std::string> arguments = {"georef", "--points=" + file("points.csv").string(),
                                                  "--save-points=" + file("out.points").string()};
            arguments.insert(arguments.end(), c.options.begin(), c.options.end());
            arguments.push_back(file("scan.png").string());
            if (!output.empty()) {
                arguments.push_back(file(output).string());
            }
            const ProgramRun placed = run(arguments);
            EXPECT_EQ(placed.exitCode, 1);
            EXPECT_NE(placed.err.find(c.wantMessage), std::string::npos) << placed.err;
            EXPECT_EQ(placed.out, "");
            // Every file georef could write must be absent, so a failure leaves nothing behind in
            // either mode.
            for (const char* written : {"scan.pgw", "scan.prj", "scan.png.aux.xml", "copy.tif", "out.points"}) {
                EXPECT_FALSE(fs::exists(file(written))) << written;
            }
        }
    }
}

TEST_F(GeorefTest, QgisPointsFilesAreReadAndWritten)
{
    std::mt19937 random(3);
    const Affine truth = scanTurnedBy(4.5, "scan.png");
    // As QGIS's Georeferencer saves them: the system first, the source y counting up, a point
    // left out by its enable column; and the older header of earlier versions.
    std::string qgis = "#CRS: " + std::string("EPSG:2180") + "\nmapX,mapY,sourceX,sourceY,enable,dX,dY,residual\n";
    std::string older = "mapX,mapY,pixelX,pixelY,enable\n";
    // The row is negated because this format counts the source y upward. The enable column is 1,
    // and the QGIS lines add the dX, dY and residual columns.
    for (const auto& [u, v] : {std::array<double, 2>{10, 10}, {390, 10}, {390, 290}, {10, 290}}) {
        const double x = kSheet.a * (u - 0.5) + kSheet.c;
        const double y = kSheet.e * (v - 0.5) + kSheet.f;
        const auto [column, row] = pixelOf(truth, x, y);
        const std::string line = csvLine({x, y, column, -row, 1});
        qgis += line + ",0,0,0\n";
        older += line + "\n";
    }
    // A disabled point far off would pull any fit off by many pixels. The 1e-6 check below holds
    // only if the point is left out.
    qgis += "636500,495500,1,-1,0,0,0,0\n"; // left out: far from where it should be
    write("qgis.points", qgis);
    write("older.points", older);
    // Both headers must place the scan the same way.
    for (const char* points : {"qgis.points", "older.points"}) {
        SCOPED_TRACE(points);
        const ProgramRun placed = run({"georef", "--points=" + file(points).string(), "--crs=EPSG:2180",
                                       "--save-points=" + file("saved.points").string(), file("scan.png").string()});
        ASSERT_EQ(placed.exitCode, 0) << placed.err;
        const TBitmap scan = loadBitmap(file("scan.png"));
        EXPECT_LE(farthestPixels(readWorldFile(file("scan.pgw")), truth, scan.Width(), scan.Height()), 1e-6);
        // What was saved has QGIS's columns and reads back to the same points.
        const std::string saved = readText(file("saved.points"));
        // The saved file names its system first, as the QGIS format does.
        EXPECT_TRUE(saved.starts_with("#CRS: ")) << saved;
        EXPECT_NE(saved.find("\nmapX,mapY,sourceX,sourceY,enable,dX,dY,residual\n"), std::string::npos) << saved;
        // The saved text is parsed again and compared with the input point by point. This includes
        // the disabled point's enable flag, so saving keeps a left-out point as left out.
        const ControlPointsFile again = parseControlPoints(saved, "saved.points");
        const ControlPointsFile given = readControlPoints(file(points));
        ASSERT_EQ(again.points.size(), given.points.size());
        for (std::size_t i = 0; i < given.points.size(); ++i) {
            EXPECT_EQ(again.points[i].column, given.points[i].column);
            EXPECT_EQ(again.points[i].row, given.points[i].row);
            EXPECT_EQ(again.points[i].enabled, given.points[i].enabled);
        }
    }
}

} // namespace
} // namespace veltrask::images
