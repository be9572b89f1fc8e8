// SPDX-License-Identifier: MIT
// TIFF files of several pages (an atlas, a book) through the real veltrask-cli: every page turned and
// written with its own depth, palette and position, one-page results refused or --page, info's list
// of pages, skew's page column fed to rotate --angles, and page chains that loop or never end.
#include "cli/angles_list.h"
#include "images/codecs/tiff.h"
#include "images/codecs/tiff_pages.h"
#include "images/files/mapped_file.h"
#include "images/rotate/rotate.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/height_models.h"
#include "tests/gdal_probe.h"
#include "tests/images/bitmap_fixtures.h"
#include "tests/images/skew_fixtures.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace veltrask::images {
namespace {

namespace fs = std::filesystem;
using Outcome = veltrask::testing::ProgramRun;
using veltrask::testing::GdalProbe;
using veltrask::testing::probeWithGdal;

/// One page of a source file, written as a reader of such files finds it.
struct SourcePage {
    TBitmap bitmap;
    /// Where its top-left corner lies in EPSG:2180, and its pixel size; nothing: no position.
    std::optional<std::array<double, 3>> position;
    std::string noData;      ///< GDAL's nodata tag; empty: none
    float dotsPerInch = 0;   ///< 0: no resolution
};

/// Writes one page with libtiff as the next directory of `tiff`: bilevel as grey, 8 bits with
/// its colour map, 24 bits as RGB, measured values as one band, in strips of four rows.
void writePage(TIFF* tiff, const SourcePage& page)
{
    const TBitmap& bitmap = page.bitmap;
    const int bits = bitmap.BitsPerPixel();
    const bool measured = bitmap.Samples() != SampleFormat::Colour;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(bitmap.Width()));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(bitmap.Height()));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits == 24 ? 8 : bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, bits == 24 ? 3 : 1);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 4);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    if (measured) {
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    } else if (bits == 1) {
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    } else if (bits == 8) {
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        std::vector<std::uint16_t> red(256), green(256), blue(256);
        for (std::size_t i = 0; i < bitmap.Palette().size(); ++i) {
            red[i] = static_cast<std::uint16_t>(bitmap.Palette()[i].red * 257);
            green[i] = static_cast<std::uint16_t>(bitmap.Palette()[i].green * 257);
            blue[i] = static_cast<std::uint16_t>(bitmap.Palette()[i].blue * 257);
        }
        TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    } else {
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    }
    if (page.dotsPerInch > 0) {
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, page.dotsPerInch);
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, page.dotsPerInch);
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    if (!page.noData.empty()) {
        static const TIFFFieldInfo kNoDataField[] = {
            {TIFFTAG_GDAL_NODATA, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALNoDataValue")}};
        TIFFMergeFieldInfo(tiff, kNoDataField, 1);
        TIFFSetField(tiff, TIFFTAG_GDAL_NODATA, page.noData.c_str());
    }
    if (page.position) {
        static const TIFFFieldInfo kGeoFields[] = {
            {33550, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char*>("ModelPixelScaleTag")},
            {33922, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char*>("ModelTiepointTag")},
            {34735, -1, -1, TIFF_SHORT, FIELD_CUSTOM, 1, 1, const_cast<char*>("GeoKeyDirectoryTag")},
        };
        TIFFMergeFieldInfo(tiff, kGeoFields, 3);
        const auto [x, y, size] = *page.position;
        const double scale[] = {size, size, 0};
        const double tiepoint[] = {0, 0, 0, x, y, 0};
        // Projected, pixels are areas, EPSG:2180.
        const std::uint16_t keys[] = {1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 2180};
        TIFFSetField(tiff, 33550, 3, scale);
        TIFFSetField(tiff, 33922, 6, tiepoint);
        TIFFSetField(tiff, 34735, 16, keys);
    }
    const std::size_t rowBytes = (static_cast<std::size_t>(bitmap.Width()) * static_cast<std::size_t>(bits) + 7) / 8;
    std::vector<std::uint8_t> row(rowBytes);
    for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
        std::memcpy(row.data(), bitmap.ScanLine(y), rowBytes);
        if (bits == 24) {
            for (std::size_t i = 0; i + 2 < rowBytes; i += 3) {
                std::swap(row[i], row[i + 2]); // the bitmap's blue, green, red to RGB
            }
        }
        ASSERT_GE(TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0), 0);
    }
    ASSERT_NE(TIFFWriteDirectory(tiff), 0);
}

void writePages(const fs::path& path, const std::vector<SourcePage>& pages)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    for (const SourcePage& page : pages) {
        writePage(tiff, page);
    }
    TIFFClose(tiff);
}

/// Every page of a TIFF as this program's reader decodes it.
std::vector<TBitmap> decodedPages(const fs::path& path)
{
    const MappedFile file(path);
    std::vector<TBitmap> pages;
    for (const std::uint64_t offset : tiffPageOffsets(file.bytes())) {
        pages.push_back(decodeTiffPage(file.bytes(), offset));
    }
    return pages;
}

/// The bytes of each row up to its last pixel.
std::vector<std::uint8_t> usedRows(const TBitmap& bitmap)
{
    std::vector<std::uint8_t> bytes;
    const std::size_t used = testing::usedRowBytes(bitmap);
    for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
        bytes.insert(bytes.end(), bitmap.ScanLine(y), bitmap.ScanLine(y) + used);
    }
    return bytes;
}

/// Whether two pictures hold the same pixels, depth, palette, samples and nodata value.
::testing::AssertionResult samePicture(const TBitmap& have, const TBitmap& want)
{
    if (have.Width() != want.Width() || have.Height() != want.Height() || have.BitsPerPixel() != want.BitsPerPixel()) {
        return ::testing::AssertionFailure() << "have " << have.Width() << " x " << have.Height() << " at "
                                             << have.BitsPerPixel() << " bits, want " << want.Width() << " x "
                                             << want.Height() << " at " << want.BitsPerPixel();
    }
    if (usedRows(have) != usedRows(want)) {
        return ::testing::AssertionFailure() << "the pixels differ";
    }
    // A TIFF's colour map has 2^depth entries, so a written table may be longer than the bitmap's.
    const auto& shorter = want.Palette().size() <= have.Palette().size() ? want.Palette() : have.Palette();
    const auto& longer = want.Palette().size() <= have.Palette().size() ? have.Palette() : want.Palette();
    if (!std::equal(shorter.begin(), shorter.end(), longer.begin())) {
        return ::testing::AssertionFailure() << "the palettes differ";
    }
    if (have.Samples() != want.Samples() || have.NoData() != want.NoData()) {
        return ::testing::AssertionFailure() << "the samples or nodata values differ";
    }
    return ::testing::AssertionSuccess();
}

/// A bilevel page with the grey palette a bilevel TIFF is read with.
TBitmap bilevelPage(std::int32_t width, std::int32_t height)
{
    TBitmap bitmap = testing::patternedBitmap(width, height, 1);
    bitmap.SetPalette(greyPalette(1));
    return bitmap;
}

/// The book the tests turn: a bilevel page, a palette page, a colour page and a page of heights
/// that lies in EPSG:2180 with its nodata value; each of its own size, two with a resolution.
std::vector<SourcePage> book()
{
    TBitmap heights = heightModel(SampleFormat::UInt16, 0.0);
    return {
        {bilevelPage(41, 30), std::nullopt, "", 300},
        {testing::patternedBitmap(50, 37, 8), std::nullopt, "", 0},
        {testing::patternedBitmap(33, 45, 24), std::nullopt, "", 150},
        {heights, std::array<double, 3>{431000, 5672000, 2}, "0", 0},
    };
}

/// The reference turn of a colour picture about its centre.
TBitmap referenceTurn(TBitmap source, double angleDegrees)
{
    TBitmap turned;
    TPoint centre;
    rotateBitmapReference(source, turned, {source.Width() / 2, source.Height() / 2},
                          rotationRadiansFromDegrees(angleDegrees), centre);
    return turned;
}

class CliPages : public veltrask::testing::CliFixture {
protected:
    std::string at(const std::string& name) const { return file(name).string(); }
    GdalProbe probePage(const std::string& name, int page) const
    {
        return probeWithGdal("GTIFF_DIR:" + std::to_string(page) + ":" + at(name), dir(), true);
    }
};

TEST_F(CliPages, RotateTurnsEveryPageWithItsOwnDepthPaletteAndPosition)
{
    const std::vector<SourcePage> pages = book();
    writePages(file("book.tif"), pages);
    const std::vector<TBitmap> read = decodedPages(file("book.tif"));
    ASSERT_EQ(read.size(), pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        EXPECT_TRUE(samePicture(read[i], pages[i].bitmap)) << "source page " << i + 1;
    }

    const Outcome turned = run({"rotate", "--angle=30", at("book.tif"), at("turned.tif")});
    ASSERT_EQ(turned.exitCode, 0) << turned.err;
    EXPECT_EQ(turned.err, "");
    const std::vector<TBitmap> result = decodedPages(file("turned.tif"));
    ASSERT_EQ(result.size(), pages.size());
    // The colour pages are the reference turn of each, at its own depth with its own palette
    // (a bilevel page turns into grey levels of 8 bits, as a bilevel picture alone does).
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        const TBitmap want = referenceTurn(pages[i].bitmap, 30);
        EXPECT_TRUE(samePicture(result[i], want));
        EXPECT_EQ(result[i].PixelResolution().x, pages[i].dotsPerInch > 0 ? pages[i].dotsPerInch : 0);
    }
    // The heights keep every value, with their nodata value in the corners.
    EXPECT_EQ(result[3].Samples(), SampleFormat::UInt16);
    EXPECT_EQ(result[3].NoData(), std::optional<double>(0));
    EXPECT_EQ(usedRows(result[3]), wantedTurn(pages[3].bitmap, 30));

    // GDAL reads each page as a raster of its own: the heights' page where the same page turned
    // alone lies, in the same system, and the others without a position.
    writePages(file("heights.tif"), {pages[3]});
    const Outcome alone = run({"rotate", "--angle=30", at("heights.tif"), at("heights-turned.tif")});
    ASSERT_EQ(alone.exitCode, 0) << alone.err;
    const GdalProbe wantHeights = probeWithGdal(file("heights-turned.tif"), dir(), true);
    const GdalProbe haveHeights = probePage("turned.tif", 4);
    ASSERT_EQ(haveHeights.error, "");
    for (const char* key : {"size", "bands", "band1.type", "band1.nodata", "geotransform", "crs.epsg"}) {
        EXPECT_EQ(haveHeights[key], wantHeights[key]) << key;
    }
    EXPECT_EQ(haveHeights["crs.epsg"], "2180");
    EXPECT_EQ(haveHeights.values, wantHeights.values);
    for (int page = 1; page <= 3; ++page) {
        const GdalProbe probe = probePage("turned.tif", page);
        ASSERT_EQ(probe.error, "") << page;
        EXPECT_EQ(probe["size"], std::to_string(result[static_cast<std::size_t>(page - 1)].Width()) + " " +
                                     std::to_string(result[static_cast<std::size_t>(page - 1)].Height()));
        EXPECT_EQ(probe["geotransform"], "none") << page;
    }
    EXPECT_FALSE(fs::exists(file("turned.tfw"))) << "the positions are in the pages' own tags";
}

TEST_F(CliPages, ConvertKeepsEveryPageAsItIs)
{
    const std::vector<SourcePage> pages = book();
    writePages(file("book.tif"), pages);
    const Outcome converted = run({"convert", at("book.tif"), at("copy.tif")});
    ASSERT_EQ(converted.exitCode, 0) << converted.err;
    const std::vector<TBitmap> result = decodedPages(file("copy.tif"));
    ASSERT_EQ(result.size(), pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        EXPECT_TRUE(samePicture(result[i], pages[i].bitmap)) << "page " << i + 1;
    }
    const GdalProbe heights = probePage("copy.tif", 4);
    EXPECT_EQ(veltrask::testing::probeNumbers(heights["geotransform"]),
              (std::vector<double>{431000, 2, 0, 5672000, 0, -2}));
    EXPECT_EQ(heights["band1.nodata"], "0.0");
}

TEST_F(CliPages, OnePageResultsAreRefusedUnlessPagePicksOne)
{
    const std::vector<SourcePage> pages = book();
    writePages(file("book.tif"), pages);
    const std::string bookName = at("book.tif");
    struct Case {
        std::vector<std::string> arguments;
        std::string output;
        std::string wantError;
    };
    const std::string choose = "veltrask-cli: " + bookName + ": the file has 4 pages; ";
    const Case kCases[] = {
        {{"rotate", "--angle=10", bookName, at("out.jpg")}, "out.jpg",
         choose + "a JPEG result holds one: choose one with --page=N\n"},
        {{"rotate", "--deskew", bookName, at("out.png")}, "out.png",
         choose + "a PNG result holds one: choose one with --page=N\n"},
        {{"convert", bookName, at("out.bmp")}, "out.bmp", choose + "a BMP result holds one: choose one with --page=N\n"},
        {{"convert", "--cog", bookName, at("out.tif")}, "out.tif",
         choose + "a Cloud Optimized GeoTIFF holds one: choose one with --page=N\n"},
        {{"rotate", "--angle=10", "--page=5", bookName, at("out.png")}, "out.png",
         choose + "there is no page 5\n"},
        {{"convert", "--page=7", bookName, at("out.tif")}, "out.tif", choose + "there is no page 7\n"},
    };
    for (const Case& c : kCases) {
        const Outcome outcome = run(c.arguments);
        EXPECT_EQ(outcome.exitCode, 1) << c.wantError;
        EXPECT_EQ(outcome.err, c.wantError);
        EXPECT_FALSE(fs::exists(file(c.output))) << c.wantError;
    }
    const Outcome zero = run({"convert", "--page=0", bookName, at("out.png")});
    EXPECT_EQ(zero.exitCode, 2);
    EXPECT_EQ(zero.err, "veltrask-cli: invalid value for --page: '0' (a page number from 1) (see veltrask-cli --help)\n");
    const Outcome listed = run({"rotate", "--angles=" + at("list.csv"), "--out-dir=" + at("out"), "--page=2"});
    EXPECT_EQ(listed.exitCode, 2);

    // --page takes one page, in any format, exactly as that page alone would give.
    const Outcome second = run({"rotate", "--angle=-20", "--page=2", bookName, at("second.png")});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_TRUE(samePicture(veltrask::testing::loadBitmap(file("second.png")), referenceTurn(pages[1].bitmap, -20)));
    const Outcome third = run({"convert", "--page=3", bookName, at("third.bmp")});
    ASSERT_EQ(third.exitCode, 0) << third.err;
    EXPECT_TRUE(samePicture(veltrask::testing::loadBitmap(file("third.bmp")), pages[2].bitmap));
    // A later page keeps its own position.
    const Outcome fourth = run({"convert", "--page=4", bookName, at("fourth.png")});
    ASSERT_EQ(fourth.exitCode, 0) << fourth.err;
    EXPECT_EQ(veltrask::testing::readText(file("fourth.pgw")), "2\n0\n0\n-2\n431001\n5671999\n");
    // A file of one page has a page 1 and no other.
    const Outcome one = run({"convert", "--page=1", at("fourth.png"), at("again.png")});
    EXPECT_EQ(one.exitCode, 0) << one.err;
    const Outcome two = run({"convert", "--page=2", at("fourth.png"), at("again.png")});
    EXPECT_EQ(two.err, "veltrask-cli: " + at("fourth.png") + ": the file has 1 page; there is no page 2\n");
}

TEST_F(CliPages, InfoListsEachPageAndKeepsTheLinesOfAFileOfOnePage)
{
    std::vector<SourcePage> pages = book();
    writePages(file("book.tif"), {pages[0], pages[3]});
    writePages(file("one.tif"), {pages[2]});
    const Outcome info = run({"info", at("book.tif"), at("one.tif")});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(info.out,
              at("book.tif") + ": 2 pages\n"
              "  page 1: 41 x 30, pf1bit (1 bits per pixel), palette 2 entries, no transparent colour, no "
              "premultiplied alpha\n"
              "    resolution: 300 x 300 dots per inch\n"
              "    position: none\n"
              "  page 2: 37 x 26, UInt16 samples (16 bits per pixel), palette 0 entries, no transparent colour, no "
              "premultiplied alpha\n"
              "    resolution: none\n"
              "    nodata: 0\n"
              "    position: 2 0 0 -2 431001 5671999 (a d b e c f, from " + at("book.tif") + ")\n" +
              at("one.tif") + ": 33 x 45, pf24bit (24 bits per pixel), palette 0 entries, no transparent colour, no "
              "premultiplied alpha\n"
              "  resolution: 150 x 150 dots per inch\n"
              "  position: none\n");
}

TEST_F(CliPages, SkewJudgesEachPageAndRotateTurnsEachListedPageByItsAngle)
{
    using namespace skewfixtures;
    const TBitmap first = toBitmap(turnBicubic(textPage(500, 640, 1), 4.2, 500, 640), Depth::Grey);
    const TBitmap blank = toBitmap(blankPage(300, 400, 3), Depth::Grey);
    const TBitmap third = toBitmap(turnBicubic(textPage(480, 600, 7), -3.1, 480, 600), Depth::Grey);
    const auto grey = [](TBitmap bitmap) {
        bitmap.SetPalette(greyPalette(8));
        return SourcePage{std::move(bitmap), std::nullopt, "", 0};
    };
    fs::create_directories(file("scans"));
    const std::string book = at("scans/book.tif");
    const std::string leaf = at("scans/leaf.png");
    writePages(book, {grey(first), grey(blank), grey(third)});
    saveImageFile(toBitmap(turnBicubic(textPage(400, 500, 2), 2.5, 400, 500), Depth::Grey), file("scans/leaf.png"),
                  ImageFileType::Png);

    const Outcome skew = run({"skew", book, leaf});
    ASSERT_EQ(skew.exitCode, 0) << skew.err;
    std::istringstream lines(skew.out);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) {
        got.push_back(line);
    }
    ASSERT_EQ(got.size(), 5u) << skew.out;
    EXPECT_EQ(got[0], "input,angle,page");
    EXPECT_TRUE(got[1].starts_with(book + ",-4.") && got[1].ends_with(",1")) << got[1];
    EXPECT_TRUE(got[2].starts_with("# " + book + " page 2: no skew found (")) << got[2];
    EXPECT_TRUE(got[3].starts_with(book + ",3.") && got[3].ends_with(",3")) << got[3];
    EXPECT_TRUE(got[4].starts_with(leaf + ",-2.") && got[4].ends_with(",")) << got[4];
    // Files of one page alone keep the list of two columns.
    const Outcome plain = run({"skew", leaf});
    EXPECT_TRUE(plain.out.starts_with("input,angle\n" + leaf + ",-2.")) << plain.out;

    // The list turns each listed page of the book by its own angle into one TIFF of all its
    // pages; the page without an angle stays as it was.
    std::ofstream(file("angles.csv")) << skew.out;
    const Outcome rotated = run({"rotate", "--angles=" + at("angles.csv"), "--out-dir=" + at("out"), "--format=tif"});
    ASSERT_EQ(rotated.exitCode, 0) << rotated.err;
    EXPECT_EQ(rotated.out, "veltrask-cli: 2 done, 0 skipped, 0 failed\n");
    const std::vector<TBitmap> result = decodedPages(file("out/book.tif"));
    ASSERT_EQ(result.size(), 3u);
    EXPECT_TRUE(samePicture(result[1], grey(blank).bitmap)) << "the blank page is kept";
    // Each turned page has no skew left.
    const auto expectStraight = [&](const std::string& name) {
        const Outcome again = run({"skew", "--range=3", at(name)});
        ASSERT_EQ(again.exitCode, 0) << again.err;
        std::istringstream straightened(again.out);
        std::string line;
        std::getline(straightened, line);
        EXPECT_EQ(line, "input,angle,page");
        int judged = 0;
        while (std::getline(straightened, line)) {
            if (!line.starts_with("#")) {
                EXPECT_NEAR(std::stod(line.substr(at(name).size() + 1)), 0.0, 0.05) << line;
                ++judged;
            }
        }
        EXPECT_EQ(judged, 2) << again.out;
    };
    expectStraight("out/book.tif");

    // rotate --deskew straightens each page in one pass, and names the page it keeps.
    const Outcome deskewed = run({"rotate", "--deskew", book, at("deskewed.tif")});
    ASSERT_EQ(deskewed.exitCode, 0) << deskewed.err;
    EXPECT_TRUE(deskewed.err.starts_with("veltrask-cli: warning: " + book + ": page 2: no skew found ("))
        << deskewed.err;
    EXPECT_TRUE(deskewed.err.ends_with("); the page is kept as it is\n")) << deskewed.err;
    const std::vector<TBitmap> straight = decodedPages(file("deskewed.tif"));
    ASSERT_EQ(straight.size(), 3u);
    EXPECT_TRUE(samePicture(straight[1], grey(blank).bitmap)) << "the blank page is kept";
    expectStraight("deskewed.tif");
}

TEST(AnglesListPages, APageColumnFollowsItsHeaderAndThePagesOfAFileAreGathered)
{
    const std::vector<cli::BatchItem> items = cli::parseAnglesList(
        "input,angle,page\n"
        "atlas.tif,1.5,2\n"
        "a,b.tif,-2,1\n"
        "atlas.tif,0.25,3\n"
        "leaf.png,4,\n"
        "atlas.tif,7,2\n"
        "atlas.tif,1,zero\n"
        "short.tif,1\n"
        "input,angle\n"
        "old.png,3\n",
        "", "list.csv", [](const std::string&) { return false; });
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[0].input, "atlas.tif");
    ASSERT_EQ(items[0].pages.size(), 2u);
    EXPECT_EQ(items[0].pages[0].page, 2);
    EXPECT_EQ(items[0].pages[0].angleDegrees, 1.5L);
    EXPECT_EQ(items[0].pages[1].page, 3);
    EXPECT_EQ(items[0].pages[1].angleDegrees, 0.25L);
    EXPECT_EQ(items[1].input, "a,b.tif") << "an unquoted name may hold commas";
    ASSERT_EQ(items[1].pages.size(), 1u);
    EXPECT_EQ(items[1].pages[0].angleDegrees, -2.0L);
    EXPECT_EQ(items[2].input, "leaf.png");
    EXPECT_TRUE(items[2].pages.empty()) << "an empty page: the whole file";
    EXPECT_EQ(items[2].angleDegrees, 4.0L);
    EXPECT_EQ(items[3].problem, "page 2 of atlas.tif is listed twice");
    EXPECT_EQ(items[4].problem, "invalid page 'zero'");
    EXPECT_EQ(items[5].problem, "not a line 'input,angle,page'");
    EXPECT_EQ(items[6].input, "old.png") << "a header of two columns goes back to them";
    EXPECT_EQ(items[6].angleDegrees, 3.0L);
    EXPECT_TRUE(items[6].pages.empty());
}

/// A little-endian classic TIFF of `pages` grey pages of 1 x 1 pixel, each directory linked to
/// the next; with `loopTo` the last links back to page `loopTo` (from 1) instead of ending.
std::vector<std::uint8_t> tinyPages(std::size_t pages, std::size_t loopTo = 0)
{
    std::vector<std::uint8_t> bytes = {'I', 'I', 42, 0, 0, 0, 0, 0, 0 /* the pixel at 8 */, 0};
    const auto put = [&](std::size_t at, std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    };
    const std::uint16_t entries[][4] = {{256, 3, 1, 1}, {257, 3, 1, 1}, {258, 3, 1, 8}, {262, 3, 1, 1},
                                        {273, 4, 1, 8}, {277, 3, 1, 1}, {278, 3, 1, 1}, {279, 4, 1, 1}};
    std::vector<std::uint32_t> offsets;
    for (std::size_t page = 0; page < pages; ++page) {
        const std::size_t at = bytes.size();
        offsets.push_back(static_cast<std::uint32_t>(at));
        bytes.resize(at + 2 + 12 * std::size(entries) + 4, 0);
        put(at, std::size(entries), 2);
        for (std::size_t i = 0; i < std::size(entries); ++i) {
            const std::size_t entry = at + 2 + 12 * i;
            put(entry, entries[i][0], 2);
            put(entry + 2, entries[i][1], 2);
            put(entry + 4, entries[i][2], 4);
            put(entry + 8, entries[i][3], entries[i][1] == 3 ? 2 : 4);
        }
    }
    put(4, offsets.front(), 4);
    for (std::size_t page = 0; page + 1 < pages; ++page) {
        put(offsets[page] + 2 + 12 * std::size(entries), offsets[page + 1], 4);
    }
    if (loopTo != 0) {
        put(offsets.back() + 2 + 12 * std::size(entries), offsets[loopTo - 1], 4);
    }
    return bytes;
}

TEST_F(CliPages, PagesThatLoopOrNeverEndAreRefusedWithoutReadingThem)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string wantProblem;
    };
    const Case kCases[] = {
        {"loop.tif", tinyPages(3, 2), "Invalid image: the pages' directories form a loop"},
        {"self.tif", tinyPages(1, 1), "Invalid image: the pages' directories form a loop"},
        {"many.tif", tinyPages(100000), "Invalid image: the file holds more than 10000 pages"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::ofstream(file(c.name), std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        // The first page alone reads as ever.
        EXPECT_EQ(decodeTiff(c.bytes).Width(), 1);
        for (const std::vector<std::string>& arguments :
             std::vector<std::vector<std::string>>{{"info", at(c.name)},
                                                   {"rotate", "--angle=5", at(c.name), at("out.tif")},
                                                   {"convert", "--page=2", at(c.name), at("out.png")},
                                                   {"skew", at(c.name)}}) {
            const Outcome outcome = run(arguments);
            EXPECT_EQ(outcome.exitCode, 1) << arguments[0];
            EXPECT_NE(outcome.err.find(at(c.name) + ": " + c.wantProblem + "\n"), std::string::npos)
                << arguments[0] << ": " << outcome.err;
        }
        EXPECT_FALSE(fs::exists(file("out.tif")));
    }
    // The most pages a file may have are all read.
    const std::vector<std::uint8_t> most = tinyPages(kMaxTiffPages);
    EXPECT_EQ(tiffPageOffsets(most).size(), kMaxTiffPages);
}

} // namespace
} // namespace veltrask::images
