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
    };
    for (const Case& c : kCases) {
        const std::string extension(defaultExtension(c.type));
        EXPECT_EQ("map." + extension, c.wantName) << c.name;
        EXPECT_EQ(outputTypeForName("map." + upperAscii(extension)), c.type)
            << c.name << ": the upper-case default extension chooses another writer";
        EXPECT_EQ(graphicKindForExtension(extension), c.wantReader) << c.name;
        EXPECT_TRUE(isAcceptedExtension(extension)) << c.name << ": have rejected by the window, want accepted";
        const FileFormat* format = findFileFormat(extension);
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
    const Case kCases[] = {
        {"bmp", ".bpw"}, {"JPG", ".jgw"}, {"jpeg", ".jgw"}, {"Png", ".pgw"}, {"tif", ".tfw"}, {"TIFF", ".tfw"},
    };
    for (const Case& c : kCases) {
        const FileFormat* format = findFileFormat(c.extension);
        ASSERT_NE(format, nullptr) << c.extension;
        EXPECT_EQ(format->worldFileExtension, c.want) << c.extension;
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
