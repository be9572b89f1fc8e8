// SPDX-License-Identifier: MIT
// The output-type table held to what veltrask-cli writes and refuses for each type, to --help and to the README.
#include "images/bitmap.h"
#include "images/file_formats.h"
#include "images/image_file.h"
#include "images/map/map_file.h"
#include "images/map/world_file.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/height_models.h"
#include "tests/images/bitmap_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace veltrask::images {
namespace {

namespace fs = std::filesystem;
using veltrask::testing::loadBitmap;
using veltrask::testing::readText;

/// The name of a result of `row`'s type under its default extension.
std::string outputName(const OutputType& row, std::string_view stem = "out")
{
    // Joins the stem, a dot and the type's default extension. That extension is the first in
    // `outputExtensions`, so a PNG row with the stem "placed" gives "placed.png".
    return std::string(stem).append(".").append(defaultExtension(row.type));
}

// The table must hold exactly the four written types, in `ImageFileType` order. Each row must be
// reachable by its type and by every extension that names it.
TEST(OutputTypeTable, HasOneRowForEachWrittenTypeWithTheExtensionsThatChooseIt)
{
    // The order here is the order the rows must appear in. A new written type needs both a row in
    // the table and an entry here.
    const ImageFileType kTypes[] = {ImageFileType::Jpeg, ImageFileType::Png, ImageFileType::Bmp, ImageFileType::Tiff};
    // The count is asserted first so the indexed loop below cannot read past the end of the table.
    ASSERT_EQ(outputTypes().size(), std::size(kTypes));
    for (std::size_t i = 0; i < std::size(kTypes); ++i) {
        const OutputType& row = outputTypes()[i];
        SCOPED_TRACE(std::string(row.name));
        EXPECT_EQ(row.type, kTypes[i]) << "the rows follow ImageFileType";
        // This compares addresses, so `outputTypeOf` must hand back the table's own row, not a row
        // equal to it.
        EXPECT_EQ(&outputTypeOf(row.type), &row);
        const std::vector<std::string> extensions = outputExtensions(row.type);
        ASSERT_FALSE(extensions.empty());
        // The first extension in the list is the default one, which `outputName` uses to name
        // every result in these tests.
        EXPECT_EQ(extensions.front(), "." + std::string(defaultExtension(row.type)));
        for (const std::string& extension : extensions) {
            // Only the extension should choose the type; the stem "map" carries no meaning here.
            EXPECT_EQ(outputTypeForName("map" + extension), row.type) << extension;
        }
        // `encoder` is also compared with the README's "written by" cell, so an empty value would
        // slip through there unnoticed.
        EXPECT_FALSE(row.encoder.empty());
    }
}

// Four columns of each row are held to fixed values. Changing a writer's abilities means changing
// both the table and this list.
TEST(OutputTypeTable, TheColumnsOfWhatTheWritersAreBeingGivenHoldTheirAgreedValues)
{
    // What each type keeps of an archival master: 16-bit colour, ICC profiles, EXIF/XMP/IPTC and pages.
    struct Case {
        ImageFileType type;
        bool colour16;
        bool iccProfile;
        bool exifXmpIptc;
        bool pages;
    };
    // BMP is false in every column: it keeps no 16-bit colour, profile, metadata or pages. TIFF is
    // the only type true in all four.
    const Case kCases[] = {
        {ImageFileType::Jpeg, false, true, true, false},
        {ImageFileType::Png, true, true, true, false},
        {ImageFileType::Bmp, false, false, false, false},
        {ImageFileType::Tiff, true, true, true, true},
    };
    for (const Case& c : kCases) {
        const OutputType& row = outputTypeOf(c.type);
        SCOPED_TRACE(std::string(row.name));
        EXPECT_EQ(row.colour16, c.colour16);
        EXPECT_EQ(row.iccProfile, c.iccProfile);
        EXPECT_EQ(row.exifXmpIptc, c.exifXmpIptc);
        EXPECT_EQ(row.pages, c.pages);
    }
}

// `joinedList` joins earlier items with ", " and the last pair with the given word. An empty list
// gives "" and one item stands alone.
TEST(OutputTypeTable, ListsAreJoinedAsMessagesNameThem)
{
    EXPECT_EQ(joinedList({}, " or "), "");
    EXPECT_EQ(joinedList({"a"}, " or "), "a");
    EXPECT_EQ(joinedList({"a", "b"}, " and "), "a and b");
    EXPECT_EQ(joinedList({"a", "b", "c"}, " or "), "a, b or c");
    // The joining word is passed in, not fixed, so a non-English " lub " must work the same way.
    EXPECT_EQ(outputTypeNames(everyOutputType(), " lub "), "JPEG, PNG, BMP lub TIFF");
    // Each type's extensions are flattened in table order, which is why JPEG contributes both
    // ".jpg" and ".jpeg" before ".png".
    EXPECT_EQ(outputExtensionList(everyOutputType(), " or "), ".jpg, .jpeg, .png, .bmp, .tif or .tiff");
}

class OutputTypes : public veltrask::testing::CliFixture {};

// Each source depth is converted to every type. A read-back depth equal to the source's must
// happen exactly when `keepsDepth` says so.
TEST_F(OutputTypes, EachTypeWritesTheDepthsItsRowNamesUnchanged)
{
    // A BMP source keeps every depth the pixel classes have; 32 bits come with alpha of their own
    // from a PNG. The result is read back as the programs read it.
    for (const int depth : {1, 4, 8, 16, 24, 32}) {
        TBitmap source = testing::patternedBitmap(19, 11, depth);
        const fs::path input = file(depth == 32 ? "in.png" : "in.bmp");
        source.SetAlphaKept(depth == 32);
        saveImageFile(source, input, depth == 32 ? ImageFileType::Png : ImageFileType::Bmp);
        for (const OutputType& row : outputTypes()) {
            SCOPED_TRACE(std::string(row.name) + " from " + std::to_string(depth) + " bits per pixel");
            const fs::path output = file(outputName(row));
            const auto converted = run({"convert", input.string(), output.string()});
            ASSERT_EQ(converted.exitCode, 0) << converted.err;
            const TBitmap result = loadBitmap(output);
            // Both sides are booleans. A type whose `keepsDepth` is false fails this check if it
            // reads back at the source depth anyway.
            EXPECT_EQ(result.BitsPerPixel() == depth, keepsDepth(row, depth))
                << "read back at " << result.BitsPerPixel() << " bits per pixel";
            // The result is removed so that each depth and type starts with no file of that name.
            fs::remove(output);
        }
    }
}

// A 24-bit source is converted to every type and must read back at 24 bits. Pixels must match
// exactly when `row.exact` is true and differ otherwise, so a lossy type that happens to come out
// identical also fails.
TEST_F(OutputTypes, OnlyExactTypesGiveBackEveryPixel)
{
    const TBitmap source = testing::patternedBitmap(24, 16, 24);
    saveImageFile(source, file("in.bmp"), ImageFileType::Bmp);
    for (const OutputType& row : outputTypes()) {
        SCOPED_TRACE(std::string(row.name));
        const fs::path output = file(outputName(row));
        const auto converted = run({"convert", file("in.bmp").string(), output.string()});
        ASSERT_EQ(converted.exitCode, 0) << converted.err;
        const TBitmap result = loadBitmap(output);
        ASSERT_EQ(result.BitsPerPixel(), 24);
        bool same = true;
        for (std::int32_t y = 0; y < source.Height(); ++y) {
            // Only the 3 × Width pixel bytes of each row are compared. After the first mismatch,
            // `same` stays false and later rows are not compared.
            same = same && std::equal(source.ScanLine(y), source.ScanLine(y) + 3 * source.Width(), result.ScanLine(y));
        }
        EXPECT_EQ(same, row.exact);
    }
}

// A 30° turn with transparent fill leaves corners outside the picture, which only a type with
// transparency can store.
TEST_F(OutputTypes, TransparentCornersAreWrittenOrRefusedAsTheRowSays)
{
    saveImageFile(testing::patternedBitmap(23, 17, 24), file("map.png"), ImageFileType::Png);
    for (const OutputType& row : outputTypes()) {
        SCOPED_TRACE(std::string(row.name));
        const fs::path output = file(outputName(row));
        const auto turned =
            run({"rotate", "--angle=30", "--fill=transparent", file("map.png").string(), output.string()});
        // A type with transparency must write the file. Any other type must exit with 1, name PNG
        // and TIFF as the way out, and leave no file behind.
        if (row.transparency) {
            EXPECT_EQ(turned.exitCode, 0) << turned.err;
            EXPECT_TRUE(fs::exists(output));
        } else {
            EXPECT_EQ(turned.exitCode, 1);
            EXPECT_NE(turned.err.find("cannot save '" + output.string() +
                                      "' with transparent corners: JPEG and BMP have no transparency; save as PNG or "
                                      "TIFF (.png, .tif, .tiff)"),
                      std::string::npos)
                << turned.err;
            EXPECT_FALSE(fs::exists(output));
        }
    }
}

TEST_F(OutputTypes, MeasuredValuesAreKeptOrRefusedAsTheRowSays)
{
    // `held` is a pointer to the `MeasuredValues` flag that says whether a row can hold this
    // sample format.
    struct Case {
        SampleFormat format;
        bool MeasuredValues::*held;
    };
    const Case kCases[] = {
        {SampleFormat::UInt16, &MeasuredValues::unsigned16},
        {SampleFormat::Int16, &MeasuredValues::signed16},
        {SampleFormat::Float32, &MeasuredValues::float32},
    };
    for (const Case& c : kCases) {
        const TBitmap model = heightModel(c.format, std::nullopt);
        writeModelTiff(file("dem.tif"), model, "");
        for (const OutputType& row : outputTypes()) {
            SCOPED_TRACE(std::string(row.name) + " " + std::string(sampleFormatName(c.format)));
            const fs::path output = file(outputName(row, "dem-out"));
            const auto converted = run({"convert", file("dem.tif").string(), output.string()});
            // `.*` reads this case's flag from the row; the `Float32` case, for example, reads
            // `row.measured.float32`.
            if (row.measured.*c.held) {
                ASSERT_EQ(converted.exitCode, 0) << converted.err;
                const TBitmap result = loadBitmap(output);
                EXPECT_EQ(result.Samples(), c.format);
                ASSERT_EQ(result.Height(), model.Height());
                // Only the first row's bytes are compared, Width × `sampleBits` / 8 of them, after
                // the height has been checked.
                EXPECT_TRUE(std::equal(model.ScanLine(0), model.ScanLine(0) + model.Width() * sampleBits(c.format) / 8,
                                       result.ScanLine(0)));
                fs::remove(output);
            } else if (c.format == SampleFormat::UInt16) {
                // Unsigned values a type cannot hold are rounded to 8-bit grey with a warning, as
                // 16-bit colour is.
                ASSERT_EQ(converted.exitCode, 0) << converted.err;
                // Refused unsigned 16-bit values are not an error: the run succeeds and warns,
                // naming the output and the row's type.
                EXPECT_NE(converted.err.find(output.string() + ": the 16-bit values are rounded to 8 bits per channel: " +
                                             std::string(row.name) + " holds no more"),
                          std::string::npos)
                    << converted.err;
                // After rounding, the result reads back as ordinary colour samples, not as
                // measured values.
                EXPECT_EQ(loadBitmap(output).Samples(), SampleFormat::Colour);
                fs::remove(output);
            } else {
                // Signed 16-bit and 32-bit float values that the type cannot hold are refused with
                // exit code 1, and no file is left behind.
                EXPECT_EQ(converted.exitCode, 1);
                EXPECT_NE(converted.err.find("Cannot save \"" + output.string() + "\": "), std::string::npos)
                    << converted.err;
                EXPECT_NE(converted.err.find(" can be saved only as "), std::string::npos) << converted.err;
                EXPECT_FALSE(fs::exists(output));
            }
        }
    }
}

TEST_F(OutputTypes, ThePositionGoesInsideTheFileOrIntoAWorldFileBesideItAsTheRowSays)
{
    saveImageFile(testing::patternedBitmap(20, 10, 24), file("map.png"), ImageFileType::Png);
    std::ofstream(file("map.pgw")) << "2\n0\n0\n-2\n636001\n484999\n";
    for (const OutputType& row : outputTypes()) {
        SCOPED_TRACE(std::string(row.name));
        const fs::path output = file(outputName(row, "placed"));
        const auto converted = run({"convert", file("map.png").string(), output.string()});
        ASSERT_EQ(converted.exitCode, 0) << converted.err;
        fs::path worldFile = output;
        // This is the world-file name beside the result, for example `placed.png` with this type's
        // world-file extension.
        worldFile.replace_extension(worldFileExtension(row.type));
        // Booleans again: a world file must exist exactly when the row does not store the position
        // inside the file.
        EXPECT_NE(fs::exists(worldFile), row.positionInside) << worldFile;
        const MapFile map = loadMap(output);
        ASSERT_TRUE(map.position.affine);
        EXPECT_EQ(map.position.affine->c, 636001);
        // `affineFile` names where the position was read from. It must be the result itself only
        // for types that store the position inside.
        EXPECT_EQ(map.position.affineFile == output, row.positionInside) << map.position.affineFile;
    }
}

// `--cog` must succeed only for a type with the Cloud Optimized layout. Other types exit with 2,
// unlike the refusals above, and leave no file.
TEST_F(OutputTypes, CogIsTakenOnlyByATypeWithTheCloudOptimizedLayout)
{
    saveImageFile(testing::patternedBitmap(20, 10, 24), file("map.bmp"), ImageFileType::Bmp);
    for (const OutputType& row : outputTypes()) {
        SCOPED_TRACE(std::string(row.name));
        const fs::path output = file(outputName(row, "cog"));
        const auto converted = run({"convert", "--cog", file("map.bmp").string(), output.string()});
        if (row.cloudOptimizedLayout) {
            EXPECT_EQ(converted.exitCode, 0) << converted.err;
            // The layout marker is searched for as plain text in the file's bytes.
            EXPECT_NE(readText(output).find("LAYOUT=IFDS_BEFORE_DATA"), std::string::npos);
        } else {
            EXPECT_EQ(converted.exitCode, 2);
            EXPECT_NE(converted.err.find("--cog writes Cloud Optimized GeoTIFF: the output must end in .tif or .tiff"),
                      std::string::npos)
                << converted.err;
            EXPECT_FALSE(fs::exists(output));
        }
    }
}

TEST_F(OutputTypes, HelpNamesWhatEachTypeKeepsFromItsRow)
{
    const auto help = run({"--help"});
    ASSERT_EQ(help.exitCode, 0) << help.err;
    // Continuation lines, a newline followed by six spaces, are folded into their line so that
    // wrapped phrases can be found. Each type's own line starts with two spaces, so those lines
    // stay separate.
    const std::string text = std::regex_replace(help.out, std::regex("\n {6}"), " ");
    EXPECT_NE(text.find("written by the output's extension (.jpg/.jpeg JPEG, .png PNG, .bmp BMP, .tif/.tiff TIFF,"),
              std::string::npos)
        << text;
    // The list is built from the table itself, so the `--fill` help must name the same types whose
    // `transparency` is set.
    const std::vector<ImageFileType> transparent =
        outputTypesWhere([](const OutputType& row) { return row.transparency; });
    EXPECT_NE(text.find("(" + outputTypeNames(transparent, " and ") + " only)"), std::string::npos)
        << "--fill names the types that hold transparency";
    for (const OutputType& row : outputTypes()) {
        SCOPED_TRACE(std::string(row.name));
        // Each type's help line starts right after a newline with two spaces, "NAME: ".
        const std::size_t at = text.find("\n  " + std::string(row.name) + ": ");
        ASSERT_NE(at, std::string::npos) << text;
        // The line runs from after the newline up to the next newline, without the newline itself.
        const std::string line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
        // Each phrase must appear exactly when its flag says so. For "lossy" the flag is inverted,
        // since lossy means not exact.
        EXPECT_EQ(line.find("; transparency;") != std::string::npos, row.transparency) << line;
        EXPECT_EQ(line.find("GeoTIFF tags") != std::string::npos, row.positionInside) << line;
        EXPECT_EQ(line.find("--cog") != std::string::npos, row.cloudOptimizedLayout) << line;
        EXPECT_EQ(line.find("lossy") != std::string::npos, !row.exact) << line;
    }
}

// --- The README's format table -------------------------------------------------------------------

/// The cells of a Markdown table row "| a | b |": "a", "b".
std::vector<std::string> cellsOf(const std::string& line)
{
    // Parsing starts after the leading "|", and each further "|" closes a cell, so text after the
    // last bar is dropped. "| | TIFF |" gives "" and "TIFF".
    std::vector<std::string> cells;
    std::string cell;
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '|') {
            const std::size_t first = cell.find_first_not_of(' ');
            const std::size_t last = cell.find_last_not_of(' ');
            // A cell of spaces only becomes "". Otherwise the cell is trimmed of spaces at both
            // ends.
            cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
            cell.clear();
        } else {
            cell += line[i];
        }
    }
    return cells;
}

/// The README's table of what a result carries by format: for each type named in its header,
/// the cell of each row by the row's first cell.
std::map<ImageFileType, std::map<std::string, std::string>> readmeFormatTable()
{
    std::istringstream readme(readText(VELTRASK_SOURCE_DIR "/README.md"));
    std::vector<ImageFileType> columns;
    std::map<ImageFileType, std::map<std::string, std::string>> table;
    for (std::string line; std::getline(readme, line);) {
        // Until the header is found, lines are skipped. The header is recognised by its empty
        // first cell followed by TIFF.
        if (columns.empty()) {
            if (line.starts_with("| | TIFF")) {
                const std::vector<std::string> header = cellsOf(line);
                for (std::size_t i = 1; i < header.size(); ++i) {
                    // A column is named by the first word of its header cell, so any text after
                    // the first space is ignored.
                    const std::string name = header[i].substr(0, header[i].find(' '));
                    const auto row = std::find_if(outputTypes().begin(), outputTypes().end(),
                                                  [&](const OutputType& type) { return type.name == name; });
                    EXPECT_NE(row, outputTypes().end()) << "the README's column " << header[i] << " names no type";
                    // An unknown column is reported as a failure, but a placeholder type is still
                    // pushed so the later columns keep their positions.
                    columns.push_back(row != outputTypes().end() ? row->type : ImageFileType::Jpeg);
                }
            }
            continue;
        }
        // The first line that is not a table row ends the table. The dashed separator row is
        // stored like any other row, under a label that no check reads.
        if (!line.starts_with("|")) {
            break;
        }
        const std::vector<std::string> cells = cellsOf(line);
        // Cells past the header's columns are ignored. `cells[0]` is the row's label and becomes
        // the key in every column.
        for (std::size_t i = 1; i < cells.size() && i <= columns.size(); ++i) {
            table[columns[i - 1]][cells[0]] = cells[i];
        }
    }
    return table;
}

TEST(OutputTypeTable, TheReadmesFormatTableSaysWhatTheRowsSay)
{
    const auto table = readmeFormatTable();
    // Two columns naming the same type would merge into one entry, so this size check also catches
    // duplicate columns.
    ASSERT_EQ(table.size(), outputTypes().size()) << "every type has its column in the README";
    for (const OutputType& row : outputTypes()) {
        SCOPED_TRACE(std::string(row.name));
        // The map is copied so `[]` can be used on it: a missing row then reads as "", and the
        // checks below fail instead of throwing.
        std::map<std::string, std::string> cells = table.at(row.type);
        EXPECT_EQ(cells["pixels"].starts_with("lossy"), !row.exact) << cells["pixels"];
        const std::string& measured = cells["heights and other measured values"];
        EXPECT_EQ(measured == "refused", !row.measured.unsigned16 && !row.measured.signed16 && !row.measured.float32)
            << measured;
        EXPECT_EQ(measured.find("UInt16") != std::string::npos, row.measured.unsigned16) << measured;
        // A signed type counts only when the first "Int16" is not the tail of "UInt16". "UInt16"
        // alone gives 1 == 0 + 1, so false; "Int16 or UInt16" gives 0 ≠ 4, so true.
        EXPECT_EQ(measured.find("Int16") != std::string::npos && measured.find("Int16") != measured.find("UInt16") + 1,
                  row.measured.signed16)
            << measured;
        EXPECT_EQ(measured.find("Float32") != std::string::npos, row.measured.float32) << measured;
        const std::string& position = cells["position"];
        EXPECT_EQ(position.starts_with("GeoTIFF tags"), row.positionInside) << position;
        if (!row.positionInside) {
            // A type without an inside position must name exactly its world-file extension, set in
            // backticks.
            EXPECT_EQ(position, "world file `" + std::string(worldFileExtension(row.type)) + "`");
        }
        const std::string& transparent = cells["transparent corners (`--fill=transparent`)"];
        EXPECT_EQ(transparent == "refused", !row.transparency) << transparent;
        const std::string& cog = cells["Cloud Optimized GeoTIFF (`--cog`)"];
        EXPECT_EQ(cog == "refused", !row.cloudOptimizedLayout) << cog;
        const std::string& order = cells["rows stored"];
        EXPECT_EQ(order, row.bottomUp ? "bottom row first" : "top row first");
        EXPECT_EQ(cells["written by"], row.encoder);
        const std::string& wide = cells["16-bit colour (RGB and RGBA of 16 bits a channel)"];
        EXPECT_EQ(wide == "exact", row.colour16) << wide;
        EXPECT_EQ(wide.starts_with("rounded to 8 bits"), !row.colour16) << wide;
        const std::string& profile = cells["colour profile (ICC)"];
        EXPECT_EQ(profile.starts_with("not kept"), !row.iccProfile) << profile;
        const std::string& metadata = cells["EXIF, XMP, IPTC"];
        EXPECT_EQ(metadata.starts_with("not kept"), !row.exifXmpIptc) << metadata;
        const std::string& pages = cells["pages"];
        EXPECT_EQ(pages.starts_with("every page"), row.pages) << pages;
        EXPECT_EQ(pages.starts_with("one:"), !row.pages) << pages;
    }
}

TEST(OutputTypeTable, TheManualPageSaysWhatEachTypeKeeps)
{
    // The manual's FILE FORMATS section has an entry a type: ".TP", then ".B NAME" with its
    // extensions, then what it keeps.
    const std::string page = readText(VELTRASK_SOURCE_DIR "/dist/man/veltrask-cli.1");
    const std::size_t section = page.find(".SH FILE FORMATS\n");
    ASSERT_NE(section, std::string::npos);
    // The section runs from its heading to the next ".SH ", or to the end of the page if it is the
    // last section.
    const std::string formats = page.substr(section, page.find("\n.SH ", section + 1) - section);
    for (const OutputType& row : outputTypes()) {
        SCOPED_TRACE(std::string(row.name));
        std::string tag = ".B " + std::string(row.name) + " (";
        for (const std::string& extension : outputExtensions(row.type)) {
            // Extensions are joined with ", " inside the parentheses, giving for example ".B JPEG
            // (.jpg, .jpeg)".
            tag.append(tag.ends_with("(") ? "" : ", ").append(extension);
        }
        tag += ")";
        // The entry must be a ".TP" line followed directly by this tag line.
        const std::size_t entry = formats.find(".TP\n" + tag + "\n");
        ASSERT_NE(entry, std::string::npos) << "want an entry " << tag;
        // The entry's text runs to the next ".TP", or to the end of the section for the last
        // entry.
        const std::size_t end = formats.find(".TP\n", entry + 1);
        const std::string text = formats.substr(entry, end == std::string::npos ? std::string::npos : end - entry);
        // The sense is inverted here: the absence of "no transparency" must match the type having
        // transparency.
        EXPECT_EQ(text.find("no transparency") == std::string::npos, row.transparency) << text;
        EXPECT_EQ(text.find("GeoTIFF tags") != std::string::npos, row.positionInside) << text;
        EXPECT_EQ(text.find("lossy") != std::string::npos, !row.exact) << text;
    }
}

} // namespace
} // namespace veltrask::images
