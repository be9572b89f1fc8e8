// SPDX-License-Identifier: MIT
// Tests of the extension table: what the writers produce the readers and the window take back, and ASCII-only case folding.
#include "images/file_formats.h"
#include "images/image_file.h"
#include "images/picture.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace veltrask::images {
namespace {

// For each writer, a file saved under its default extension must round-trip. The upper-case
// extension has to choose the same writer, and the extension must map to the matching reader
// class. The window must accept it, and the format must have a world file extension.
TEST(FileFormats, EveryWrittenFileIsReadBackByItsOwnClassAndTakenByTheWindow)
{
    struct Case {
        std::string_view name;
        ImageFileType type;
        GraphicKind wantReader;
        std::string_view wantName; // a file saved under the default extension
    };
    const Case kCases[] = {
        {"JPEG", ImageFileType::Jpeg, GraphicKind::Jpeg, "map.jpg"},
        {"PNG", ImageFileType::Png, GraphicKind::Png, "map.png"},
        {"BMP", ImageFileType::Bmp, GraphicKind::Bitmap, "map.bmp"},
        {"TIFF", ImageFileType::Tiff, GraphicKind::Tiff, "map.tif"},
    };
    for (const Case& c : kCases) {
        const std::string extension(defaultExtension(c.type));
        EXPECT_EQ("map." + extension, c.wantName) << c.name;
        EXPECT_EQ(outputTypeForName("map." + upperAscii(extension)), c.type)
            << c.name << ": the upper-case default extension chooses another writer";
        EXPECT_EQ(graphicKindForExtension(extension), c.wantReader) << c.name;
        EXPECT_TRUE(isAcceptedExtension(extension)) << c.name << ": have rejected by the window, want accepted";
        const FileFormat* format = findFileFormat(extension);
        // The fatal assertion ends the test before a null format would be dereferenced below.
        ASSERT_NE(format, nullptr) << c.name;
        EXPECT_FALSE(format->worldFileExtension.empty()) << c.name << ": have no world file extension";
    }
}

TEST(FileFormats, WorldFilesFollowTheFormatNotTheSpelling)
{
    struct Case {
        std::string_view extension;
        std::string_view want;
    };
    // The lookup ignores letter case, and both spellings of JPEG give .jgw, as tif and TIFF both
    // give .tfw.
    const Case kCases[] = {
        {"bmp", ".bpw"}, {"JPG", ".jgw"}, {"jpeg", ".jgw"}, {"Png", ".pgw"}, {"tif", ".tfw"}, {"TIFF", ".tfw"},
    };
    for (const Case& c : kCases) {
        const FileFormat* format = findFileFormat(c.extension);
        ASSERT_NE(format, nullptr) << c.extension;
        EXPECT_EQ(format->worldFileExtension, c.want) << c.extension;
    }
}

TEST(FileFormats, ASaveTakesTheDialogsTypeOnlyForANameWithoutExtension)
{
    struct Case {
        std::string_view name;
        std::string chosen;
        int chosenType; // the save dialog's file type, from 1
        std::string wantName;
        ImageFileType wantType;
    };
    // The dialog types 1 to 4 append .JPG, .PNG, .BMP and .TIF in upper case, and any other number
    // counts as JPEG. An extension already present is kept as typed, and an unknown one falls back
    // to JPEG. An extension is looked for only after the last '/'. A trailing dot counts as an
    // extension, so nothing is appended.
    const Case kCases[] = {
        {"type 1 appends .JPG", "/maps/turned", 1, "/maps/turned.JPG", ImageFileType::Jpeg},
        {"type 2 appends .PNG", "/maps/turned", 2, "/maps/turned.PNG", ImageFileType::Png},
        {"type 3 appends .BMP", "/maps/turned", 3, "/maps/turned.BMP", ImageFileType::Bmp},
        {"a type the dialog does not offer gives JPEG", "turned", 7, "turned.JPG", ImageFileType::Jpeg},
        {"the extension wins over the type", "turned.png", 3, "turned.png", ImageFileType::Png},
        {"any letter case", "turned.BmP", 1, "turned.BmP", ImageFileType::Bmp},
        {"type 4 appends .TIF", "/maps/turned", 4, "/maps/turned.TIF", ImageFileType::Tiff},
        {"a name ending in .tif is TIFF", "turned.tif", 2, "turned.tif", ImageFileType::Tiff},
        {"a name ending in .TIFF is TIFF", "turned.TIFF", 1, "turned.TIFF", ImageFileType::Tiff},
        {"an extension no writer knows gets JPEG under the name given", "turned.gif", 2, "turned.gif",
         ImageFileType::Jpeg},
        {"a longer TIFF-like extension is no TIFF", "turned.tiffx", 4, "turned.tiffx", ImageFileType::Jpeg},
        {"a lone dot is an extension", "turned.", 2, "turned.", ImageFileType::Jpeg},
        {"a dotted folder is no extension", "/maps.v2/turned", 2, "/maps.v2/turned.PNG", ImageFileType::Png},
    };
    for (const Case& c : kCases) {
        const SaveTarget have = saveTargetForName(c.chosen, c.chosenType);
        EXPECT_EQ(have.name, c.wantName) << c.name;
        EXPECT_EQ(have.type, c.wantType) << c.name;
    }
}

TEST(CaseFolding, FoldsOnlyTheLettersAToZ)
{
    struct Case {
        std::string_view name;
        std::string_view text;
        std::string_view wantUpper;
        std::string_view wantLower;
    };
    // Only the bytes 'a' to 'z' and 'A' to 'Z' change. The two-byte UTF-8 sequence passes through
    // unchanged in both directions, and an empty text stays empty.
    const Case kCases[] = {
        {"plain letters", "JpEg", "JPEG", "jpeg"},
        {"digits and dots kept", ".Tif2", ".TIF2", ".tif2"},
        {"UTF-8 letters kept byte for byte", "p\xc5\x84G", "P\xc5\x84G", "p\xc5\x84g"},
        {"empty", "", "", ""},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(upperAscii(c.text), c.wantUpper) << c.name;
        EXPECT_EQ(lowerAscii(c.text), c.wantLower) << c.name;
    }
}

} // namespace
} // namespace veltrask::images
