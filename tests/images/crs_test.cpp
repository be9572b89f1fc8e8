// SPDX-License-Identifier: MIT
// Tests of coordinate reference systems: keys to WKT, projection files to keys, and what neither can say.
#include "images/map/crs.h"
#include "images/map/crs_text.h"

#include "map_fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltrask::images {
namespace {

using testing::kPolandPrj;
using testing::nestedJson;

// The model-type values that the directories below place after key 1024. The refusal cases also
// use a 3 (geocentric), which no case accepts.
constexpr std::uint16_t kProjected = 1;
constexpr std::uint16_t kGeographic = 2;

// Only the key directory is filled in, and both parameter tables keep their default contents. This
// suits keys that hold their values inline (tag location 0), and it suits malformed directories
// that must be refused before any parameter is read.
GeoKeyDirectory directoryOnly(std::vector<std::uint16_t> directory)
{
    GeoKeyDirectory keys;
    keys.directory = std::move(directory);
    return keys;
}

/// Keys as GDAL writes them for an EPSG-coded system: model, raster type (area) and the code.
GeoKeyDirectory epsgKeys(std::uint16_t model, std::uint16_t code)
{
    // Key 3072 carries a projected system's code and key 2048 a geographic one's. The directory
    // starts with a header of four entries (version 1, revision 1, minor 0, key count 3) and then
    // has four entries per key: id, tag location, count and value. For example,
    // epsgKeys(kProjected, 2180) yields 1024→1, 1025→1 and 3072→2180.
    const std::uint16_t codeKey = model == kProjected ? 3072 : 2048;
    return directoryOnly({1, 1, 0, 3, 1024, 0, 1, model, 1025, 0, 1, 1, codeKey, 0, 1, code});
}

/// A transverse Mercator of our own on ETRS89, every parameter given in the keys, as a GIS
/// program writes a system that has no code.
GeoKeyDirectory userDefinedKeys()
{
    // Entries tagged 34736 hold an offset into doubleParams, so 3080 through 3092 read 19.5, 0,
    // 500000, -5300000 and 0.9993 in that order. The entry tagged 34737 points into asciiParams at
    // offset 0.
    return {.directory = {1, 1, 0, 13,
                          1024, 0, 1, 1,             // projected
                          1025, 0, 1, 1,             // pixel is area
                          1026, 34737, 8, 0,         // citation "Local TM|"
                          2048, 0, 1, 4258,          // ETRS89
                          3072, 0, 1, 32767,         // user-defined projected system
                          3074, 0, 1, 32767,         // user-defined projection
                          3075, 0, 1, 1,             // transverse Mercator
                          3076, 0, 1, 9001,          // metres
                          3080, 34736, 1, 0,         // natural origin longitude
                          3081, 34736, 1, 1,         // natural origin latitude
                          3082, 34736, 1, 2,         // false easting
                          3083, 34736, 1, 3,         // false northing
                          3092, 34736, 1, 4},        // scale at natural origin
            .doubleParams = {19.5, 0, 500000, -5300000, 0.9993},
            .asciiParams = "Local TM|"};
}

/// The same without a citation: an empty text where the name would be.
GeoKeyDirectory uncitedKeys()
{
    GeoKeyDirectory keys = userDefinedKeys();
    // Index 14 is the count field of key 1026. The header takes indices 0–3, key 1024 takes 4–7,
    // key 1025 takes 8–11, and key 1026 takes 12–15 (id, tag, count, offset).
    keys.directory[14] = 1; // the citation's length, its '|' only
    keys.asciiParams = "|";
    return keys;
}

std::string epsgAuthority(int code)
{
    // Two brackets close the text: one ends AUTHORITY and the other ends the outer PROJCS or
    // GEOGCS. For example, 2180 gives AUTHORITY["EPSG","2180"]].
    return "AUTHORITY[\"EPSG\",\"" + std::to_string(code) + "\"]]";
}

// Each case checks four things: the system's name, how GDAL's WKT ends, a piece that must appear
// inside it, and the keyword that opens the ESRI WKT.
TEST(CrsOfGeoKeys, GivesTheSystemTheKeysDefine)
{
    struct Case {
        std::string_view name;
        GeoKeyDirectory keys;
        std::string wantName;
        std::string wantWktEnd; ///< how GDAL's WKT ends: the code it names, if any
        std::string wantWktPart;
    };
    const Case kCases[] = {
        {"EPSG:4326, geographic", epsgKeys(kGeographic, 4326), "WGS 84", epsgAuthority(4326), "GEOGCS["},
        {"EPSG:32633, UTM zone 33N", epsgKeys(kProjected, 32633), "WGS 84 / UTM zone 33N", epsgAuthority(32633),
         "PARAMETER[\"central_meridian\",15]"},
        {"EPSG:2180, Poland CS92", epsgKeys(kProjected, 2180), "ETRF2000-PL / CS92", epsgAuthority(2180),
         "PARAMETER[\"scale_factor\",0.9993]"},
        {"EPSG:3857, web Mercator", epsgKeys(kProjected, 3857), "WGS 84 / Pseudo-Mercator", epsgAuthority(3857),
         "Mercator_1SP"},
        {"user-defined, on the EPSG system its keys name", userDefinedKeys(), "Local TM", "AXIS[\"Northing\",NORTH]]",
         "GEOGCS[\"ETRS89\",DATUM[\"European_Terrestrial_Reference_System_1989\""},
        {"user-defined without a citation: no name made up", uncitedKeys(), "unknown", "AXIS[\"Northing\",NORTH]]",
         "PROJCS[\"unknown\""},
        {"user-defined, its parameters kept", userDefinedKeys(), "Local TM", "AXIS[\"Northing\",NORTH]]",
         "PARAMETER[\"central_meridian\",19.5],PARAMETER[\"scale_factor\",0.9993],PARAMETER[\"false_easting\",500000],"
         "PARAMETER[\"false_northing\",-5300000]"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string problem;
        const std::optional<CrsTexts> crs = crsOfGeoKeys(c.keys, problem);
        // A fatal assertion here returns from the whole test, so the later cases do not run. It
        // also keeps the lines below from dereferencing an empty optional.
        ASSERT_TRUE(crs) << "problem: " << problem;
        EXPECT_EQ(crs->name, c.wantName);
        EXPECT_TRUE(crs->gdalWkt.ends_with(c.wantWktEnd)) << "have " << crs->gdalWkt;
        EXPECT_NE(crs->gdalWkt.find(c.wantWktPart), std::string::npos) << "have " << crs->gdalWkt;
        // Only the EPSG:4326 case has a wantWktPart that is exactly "GEOGCS["; every other case,
        // including the user-defined ones on ETRS89, must open with PROJCS[.
        EXPECT_TRUE(crs->esriWkt.starts_with(c.wantWktPart == "GEOGCS[" ? "GEOGCS[" : "PROJCS[")) << "have " << crs->esriWkt;
    }
}

TEST(CrsOfGeoKeys, KeysThatDefineNoKnownSystemAreAProblem)
{
    struct Case {
        std::string_view name;
        GeoKeyDirectory keys;
    };
    // The malformed directories each break one rule. {1, 1} is shorter than the four-entry header.
    // A count of 9 promises keys that are not stored. A citation count of 40 reaches past the six
    // characters of "short|". A first entry of 2 names another directory version.
    const Case kCases[] = {
        {"a projected code EPSG does not have", epsgKeys(kProjected, 1234)},
        {"a directory shorter than its header", directoryOnly({1, 1})},
        {"geocentric model", directoryOnly({1, 1, 0, 1, 1024, 0, 1, 3})},
        {"a vertical system given as the projected one", epsgKeys(kProjected, 5703)},
        {"a projected system given as the geographic one", epsgKeys(kGeographic, 2180)},
        {"a citation past the ASCII parameters",
         {.directory = {1, 1, 0, 2, 1024, 0, 1, 1, 1026, 34737, 40, 0}, .doubleParams = {}, .asciiParams = "short|"}},
        {"a key in a tag that holds no parameters", directoryOnly({1, 1, 0, 1, 1024, 34735, 1, 0})},
        {"more keys counted than stored", directoryOnly({1, 1, 0, 9, 1024, 0, 1, 1})},
        {"a directory of another version", directoryOnly({2, 1, 0, 1, 1024, 0, 1, 1})},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string problem;
        const std::optional<CrsTexts> crs = crsOfGeoKeys(c.keys, problem);
        // gtest evaluates the streamed message only when the expectation fails, which is when crs
        // holds a value, so crs->gdalWkt is read only then.
        EXPECT_FALSE(crs) << "have " << crs->gdalWkt;
        // Every refusal must explain itself with a non-empty problem text.
        EXPECT_NE(problem, "");
    }
}

/// OGC WKT 2 of UTM zone 33N with its identifier, as QGIS writes it.
constexpr std::string_view kWkt2Utm33 =
    "PROJCRS[\"WGS 84 / UTM zone 33N\",BASEGEOGCRS[\"WGS 84\",DATUM[\"World Geodetic System 1984\","
    "ELLIPSOID[\"WGS 84\",6378137,298.257223563,LENGTHUNIT[\"metre\",1]]],PRIMEM[\"Greenwich\",0,"
    "ANGLEUNIT[\"degree\",0.0174532925199433]],ID[\"EPSG\",4326]],CONVERSION[\"UTM zone 33N\","
    "METHOD[\"Transverse Mercator\",ID[\"EPSG\",9807]],PARAMETER[\"Latitude of natural origin\",0,"
    "ANGLEUNIT[\"degree\",0.0174532925199433]],PARAMETER[\"Longitude of natural origin\",15,"
    "ANGLEUNIT[\"degree\",0.0174532925199433]],PARAMETER[\"Scale factor at natural origin\",0.9996,"
    "SCALEUNIT[\"unity\",1]],PARAMETER[\"False easting\",500000,LENGTHUNIT[\"metre\",1]],"
    "PARAMETER[\"False northing\",0,LENGTHUNIT[\"metre\",1]]],CS[Cartesian,2],"
    "AXIS[\"easting\",east,ORDER[1],LENGTHUNIT[\"metre\",1]],AXIS[\"northing\",north,ORDER[2],"
    "LENGTHUNIT[\"metre\",1]],ID[\"EPSG\",32633]]\n";

/// OGC WKT 1 of WGS 84 with its authority, as GDAL writes it, saved again by a Windows editor
/// (a byte-order mark before it, a CRLF after it).
constexpr std::string_view kWkt1Wgs84 =
    "\xEF\xBB\xBFGEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563,AUTHORITY[\"EPSG\",\"7030\"]],"
    "AUTHORITY[\"EPSG\",\"6326\"]],PRIMEM[\"Greenwich\",0,AUTHORITY[\"EPSG\",\"8901\"]],UNIT[\"degree\","
    "0.0174532925199433,AUTHORITY[\"EPSG\",\"9122\"]],AXIS[\"Latitude\",NORTH],AXIS[\"Longitude\",EAST],"
    "AUTHORITY[\"EPSG\",\"4326\"]]\r\n";

/// A transverse Mercator on a meridian no EPSG system uses.
constexpr std::string_view kEsriLocal =
    "PROJCS[\"Local_TM\",GEOGCS[\"GCS_ETRS_1989\",DATUM[\"D_ETRS_1989\",SPHEROID[\"GRS_1980\",6378137.0,"
    "298.257222101]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],"
    "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",500000.0],PARAMETER[\"False_Northing\","
    "-5300000.0],PARAMETER[\"Central_Meridian\",19.5],PARAMETER[\"Scale_Factor\",0.9993],"
    "PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\",1.0]]";

TEST(GeoKeysOfText, NamesTheSystemOfAProjectionFileByItsCode)
{
    struct Case {
        std::string_view name;
        std::string_view text;
        std::optional<GeoKeyDirectory> want; ///< nothing: a problem
    };
    // This builds the directory expected from a projection file: four keys (model, raster type
    // area, a citation in tag 34737, then the code). The citation's count includes its closing
    // '|'. For example, "WGS 84" gives a count of 7 and asciiParams "WGS 84|".
    const auto keys = [](std::uint16_t model, std::uint16_t code, std::string citation) {
        const std::uint16_t codeKey = model == kProjected ? 3072 : 2048;
        const auto length = static_cast<std::uint16_t>(citation.size() + 1);
        return GeoKeyDirectory{.directory = {1, 1, 0, 4, 1024, 0, 1, model, 1025, 0, 1, 1, 1026, 34737, length, 0,
                                             codeKey, 0, 1, code},
                               .doubleParams = {},
                               .asciiParams = citation + "|"};
    };
    const Case kCases[] = {
        {"ESRI WKT of Poland CS92", kPolandPrj, keys(kProjected, 2180, "ETRF2000-PL / CS92")},
        {"WKT 2 of UTM zone 33N", kWkt2Utm33, keys(kProjected, 32633, "WGS 84 / UTM zone 33N")},
        {"WKT 1 of WGS 84 after a byte-order mark", kWkt1Wgs84, keys(kGeographic, 4326, "WGS 84")},
        {"a system without an EPSG code", kEsriLocal, std::nullopt},
        {"a name with nothing inside", "PROJCS[\"ETRS89 / Poland CS92\"]\r\n", std::nullopt},
        {"not a system at all", "hello", std::nullopt},
        {"an empty file", "", std::nullopt},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string problem;
        const std::optional<GeoKeyDirectory> have = geoKeysOfText(c.text, problem);
        // Comparing has_value first keeps the branch below from reading an empty result, and a
        // mismatch ends the test.
        ASSERT_EQ(have.has_value(), c.want.has_value()) << "problem: " << problem;
        if (c.want) {
            EXPECT_EQ(have->directory, c.want->directory);
            EXPECT_EQ(have->asciiParams, c.want->asciiParams);
            // The citation read back is the ASCII parameters without their trailing '|'. For
            // example, "WGS 84|" gives "WGS 84".
            EXPECT_EQ(geoKeysCitation(*have), c.want->asciiParams.substr(0, c.want->asciiParams.size() - 1));
        } else {
            EXPECT_NE(problem, "");
        }
    }
}

TEST(CrsOfText, AProjectionFileWithACodeGivesThatCodesDefinition)
{
    // ESRI WKT carries names only; GDAL is given the EPSG definition, which names the code.
    std::string problem;
    // kPolandPrj names the system only, yet the GDAL WKT must end with the EPSG authority of 2180.
    const std::optional<CrsTexts> coded = crsOfText(kPolandPrj, problem);
    ASSERT_TRUE(coded) << "problem: " << problem;
    EXPECT_TRUE(coded->gdalWkt.ends_with(epsgAuthority(2180))) << "have " << coded->gdalWkt;
    // A system without a code keeps its own definition.
    const std::optional<CrsTexts> local = crsOfText(kEsriLocal, problem);
    ASSERT_TRUE(local) << "problem: " << problem;
    EXPECT_NE(local->gdalWkt.find("PARAMETER[\"central_meridian\",19.5]"), std::string::npos) << "have " << local->gdalWkt;
    // The same problem string is passed again without clearing; only the empty result is checked
    // here.
    EXPECT_EQ(crsOfText("hello", problem), std::nullopt);
}

TEST(ScreenCrsText, TakesEachFormOfASystem)
{
    struct Case {
        std::string_view name;
        std::string_view text;
        CrsTextForm form;
        std::string_view wantText; ///< what goes to PROJ
    };
    // Screening trims what surrounds the text and keeps what is inside. For WKT 1, substr(3, size
    // − 5) drops the three bytes of the byte-order mark and the two of the CRLF. A PROJ string
    // gets " +type=crs" appended unless it already ends so, and an authority code loses its
    // newline but keeps its letter case.
    const Case kCases[] = {
        {"ESRI WKT", kPolandPrj, CrsTextForm::Wkt, kPolandPrj},
        {"WKT 1 after a byte-order mark, before a CRLF", kWkt1Wgs84, CrsTextForm::Wkt,
         kWkt1Wgs84.substr(3, kWkt1Wgs84.size() - 5)},
        {"PROJJSON", " {\"type\": \"GeographicCRS\", \"name\": \"x\"}\n", CrsTextForm::ProjJson,
         "{\"type\": \"GeographicCRS\", \"name\": \"x\"}"},
        {"a PROJ string", "+proj=utm +zone=33 +datum=WGS84", CrsTextForm::ProjString,
         "+proj=utm +zone=33 +datum=WGS84 +type=crs"},
        {"a PROJ string with a grid of PROJ's own", "+proj=longlat +ellps=GRS80 +nadgrids=@null +type=crs",
         CrsTextForm::ProjString, "+proj=longlat +ellps=GRS80 +nadgrids=@null +type=crs"},
        {"an authority code", "epsg:2180\n", CrsTextForm::AuthorityCode, "epsg:2180"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string problem;
        const std::optional<CrsDefinition> definition = screenCrsText(c.text, problem);
        ASSERT_TRUE(definition) << problem;
        EXPECT_EQ(definition->form, c.form);
        EXPECT_EQ(definition->text, c.wantText);
    }
}

TEST(CrsOfText, RefusesWhatWouldMakeProjReadFilesSearchOrRecurse)
{
    struct Case {
        std::string_view name;
        std::string text;
        std::string_view wantProblem;
    };
    // Each "A[\"]\"," opens one bracket and hides a ']' inside quotes. A count that ignores quotes
    // therefore nets zero per repeat and sees depth at most 2. The true depth is 1 + 40 = 41,
    // closed by the 41 ']' at the end, which is over the limit of 32.
    std::string hiddenNesting = "PROJCS[\"x\",";
    for (int i = 0; i < 40; ++i) {
        hiddenNesting += "A[\"]\",";
    }
    hiddenNesting += "1" + std::string(41, ']');
    // The cases cover several limits and forms. Depth 33 is the first depth refused. At 420 KB the
    // length limit is hit before the nesting is looked at. A problem quotes the offending
    // parameter with the blanks around '=' removed and a control character shown as '?'.
    const Case kCases[] = {
        {"PROJJSON nested 70000 deep, 420 KB", nestedJson(70000), "it is longer than any coordinate reference system"},
        {"PROJJSON nested 2000 deep, 12 KB", nestedJson(2000), "its brackets nest more than 32 deep"},
        {"PROJJSON nested 33 deep", nestedJson(33), "its brackets nest more than 32 deep"},
        {"WKT whose quoted names hide its nesting from a plain count", hiddenNesting,
         "its brackets nest more than 32 deep"},
        {"an init file", "+init=/etc/passwd:x", "it names a file for PROJ to read (+init=/etc/passwd:x)"},
        {"an init file of PROJ's own", "+init=epsg:4326", "it names a file for PROJ to read (+init=epsg:4326)"},
        {"a grid by its path, blanks around '='", "+proj=longlat +ellps=GRS80 +nadgrids = /tmp/fifo",
         "it names a file for PROJ to read (+nadgrids=/tmp/fifo)"},
        {"a grid by its address", "+proj=pipeline +step +proj=hgridshift +grids=https://example.invalid/g.tif",
         "it names a file for PROJ to read (+grids=https://example.invalid/g.tif)"},
        {"an init file inside WKT's PROJ4 extension",
         "PROJCS[\"x\",GEOGCS[\"y\"],EXTENSION[\"PROJ4\",\"+proj=merc +init=/etc/passwd:x\"]]",
         "it names a file for PROJ to read (+init=/etc/passwd:x)"},
        {"a parameter file by its path in WKT 2",
         "BOUNDCRS[SOURCECRS[],ABRIDGEDTRANSFORMATION[\"t\",PARAMETERFILE[\"grid\",\"../../grid.gsb\"]]]",
         "it names a file for PROJ to read (../../grid.gsb)"},
        {"a control character in what is quoted back", "+init=\x1b[2Jx", "it names a file for PROJ to read (+init=?[2Jx)"},
        {"a name PROJ would search its database for", "EPSG:EP%G:38g538u7",
         "it is neither WKT, PROJJSON, a PROJ string nor an authority code such as EPSG:2180"},
        {"a system's bare name", "WGS 84", "it is neither WKT"},
        {"a PROJ string without a projection", "+iinspg6", "it is a PROJ string without +proj="},
        {"a text longer than any system", "PROJCS[\"" + std::string(kLongestCrsText, 'x') + "\"]",
         "it is longer than any coordinate reference system"},
        {"a code no authority has", "EPSG:99999999", "PROJ has no system EPSG:99999999"},
    };
    // Both entry points must refuse each text with the same problem. starts_with lets a case give
    // only the opening words, as "it is neither WKT" does.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string problem;
        EXPECT_FALSE(crsOfText(c.text, problem));
        EXPECT_TRUE(problem.starts_with(c.wantProblem)) << "have " << problem;
        // Clearing the text makes geoKeysOfText supply its own problem rather than pass on the one
        // left by crsOfText.
        problem.clear();
        EXPECT_FALSE(geoKeysOfText(c.text, problem));
        EXPECT_TRUE(problem.starts_with(c.wantProblem)) << "have " << problem;
    }
}

TEST(CrsOfText, AnAuthorityCodeIsOneLookUp)
{
    struct Case {
        std::string_view text;
        std::string_view wantName;
    };
    // The accepted forms are a plain code, an OGC URN and a compound code joined by '+'. The name
    // is matched by its start only.
    const Case kCases[] = {
        {"EPSG:2180", "ETRF2000-PL / CS92"},
        {"urn:ogc:def:crs:EPSG::4326", "WGS 84"},
        {"EPSG:2180+9651", "ETRF2000-PL / CS92 + EVRF2007-PL height"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        std::string problem;
        const std::optional<CrsTexts> crs = crsOfText(c.text, problem);
        ASSERT_TRUE(crs) << problem;
        EXPECT_TRUE(crs->name.starts_with(c.wantName)) << "have " << crs->name;
    }
}

} // namespace
} // namespace veltrask::images
