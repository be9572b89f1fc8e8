// SPDX-License-Identifier: MIT
// Icons and cursors: the entry taken, AND masks and alpha, PNG entries, malformed files, the corpus.
#include "images/codecs/ico.h"
#include "images/codecs/png.h"

#include "bitmap_fixtures.h"
#include "codec_fixtures.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

namespace veltrask::images {
namespace {

using testing::appendHex;
using testing::ByteWriter;
using testing::corpusFile;
using testing::errorOf;
using testing::readFile;

// Every malformed case below must end with exactly this text, so a refusal by another exception or
// with another message fails the test.
constexpr std::string_view kNotValid = "EInvalidGraphic: Icon image is not valid";

/// A DIB as icon resources hold it: 40-byte header with the doubled height, colour table, XOR
/// rows and AND rows, both bottom row first and padded to 4 bytes.
struct DibEntry {
    // Width and the single height of the picture; dibEntry writes the height doubled into the
    // header.
    std::int32_t width = 2;
    std::int32_t height = 2;
    // Bits per pixel of the XOR rows. The row bytes a case supplies must fit this depth, the width
    // and the 4-byte padding.
    std::uint16_t bitsPerPixel = 1;
    // Two 4-byte table entries, black then white, each as blue, green, red and a zero byte. Cases
    // deeper than 8 bits clear it so that no table is written.
    std::vector<std::uint8_t> table{0, 0, 0, 0, 255, 255, 255, 0};
    // Left empty by default, as andRows is, so each case states its own row bytes. An empty
    // andRows gives an entry with no AND mask at all.
    std::vector<std::uint8_t> xorRows{};
    std::vector<std::uint8_t> andRows{};
};

std::vector<std::uint8_t> dibEntry(const DibEntry& e)
{
    ByteWriter out;
    // Writes 32 bytes of the 40-byte header: size, width, twice the height (2 becomes 4), one
    // plane, depth, no compression, image size 0 and two zero resolutions.
    out.u32(40).i32(e.width).i32(2 * e.height).u16(1).u16(e.bitsPerPixel).u32(0).u32(0).i32(0).i32(0);
    // Colours used comes from the table's length in 4-byte entries: 8 bytes give 2 and an empty
    // table gives 0. The field sits at byte 32 of the entry, where one malformed case overwrites
    // it.
    out.u32(static_cast<std::uint32_t>(e.table.size() / 4)).u32(0);
    // The bytes go out exactly as the case gave them, with no padding or checks, which lets cases
    // cut or overstate them on purpose.
    out.bytes(e.table).bytes(e.xorRows).bytes(e.andRows);
    return std::move(out.data());
}

struct DirectoryEntry {
    // Raw bytes of the entry, either a DIB from dibEntry or a PNG stream, copied unchanged after
    // the directory.
    std::vector<std::uint8_t> image;
    std::uint8_t width = 0; ///< what the directory claims; the reader measures the image instead
    std::uint8_t height = 0;
    std::optional<std::uint32_t> offset{}; ///< where the directory says the image is, if not true
};

// Builds a whole icon file: a 6-byte header (reserved 0, the type, the count), then a 16-byte
// directory entry for each image, then the images back to back in the order given. Type 2 makes a
// cursor.
std::vector<std::uint8_t> iconFile(const std::vector<DirectoryEntry>& entries, std::uint16_t type = 1)
{
    ByteWriter out;
    out.u16(0).u16(type).u16(static_cast<std::uint32_t>(entries.size()));
    // The first image begins after the header and the whole directory: at byte 22 with one entry,
    // at byte 38 with two.
    std::size_t at = 6 + 16 * entries.size();
    for (const DirectoryEntry& entry : entries) {
        // Width and height come from the entry, the colour count and reserved byte are 0, and the
        // two 16-bit fields are fixed at 1 and 32 whatever the image holds.
        out.u8(entry.width).u8(entry.height).u8(0).u8(0).u16(1).u16(32);
        // Each image's size is its true length; the offset is the running position unless the
        // entry overrides it.
        out.u32(static_cast<std::uint32_t>(entry.image.size())).u32(entry.offset.value_or(static_cast<std::uint32_t>(at)));
        // The running position advances even past an entry with an overridden offset, so the
        // entries after it still point at their real bytes.
        at += entry.image.size();
    }
    for (const DirectoryEntry& entry : entries) {
        out.bytes(entry.image);
    }
    return std::move(out.data());
}

/// Each pixel as "bbggrraa", rows top first, separated by "/".
std::string pixelsHex(const TBitmap& bitmap)
{
    std::string text;
    for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
        text += y == 0 ? "" : "/";
        for (std::int32_t x = 0; x < bitmap.Width(); ++x) {
            for (std::size_t c = 0; c < 4; ++c) {
                // Bytes are taken in memory order, four to a pixel, so the bitmap must be 32-bit
                // for the text to be meaningful.
                appendHex(text, bitmap.ScanLine(y)[4 * static_cast<std::size_t>(x) + c]);
            }
            text += x + 1 < bitmap.Width() ? " " : "";
        }
    }
    return text;
}

TEST(IconReader, DibEntriesMaskAndAlpha)
{
    // Trace of the 1-bit case: the first XOR byte 0x40 is the bottom row, so its left pixel is
    // black and its right one white. The top row's AND byte 0x40 then makes the top right pixel
    // 00000000.
    struct Case {
        std::string_view name;
        std::vector<std::uint8_t> file;
        // Trace of the 32-bit alpha case: the bottom-left pixel (200, 100, 50) at alpha 128 is
        // premultiplied to about 100, 50 and 25, giving 64321980. A pixel of alpha 0 becomes all
        // zero whatever its colour.
        std::string want;
    };
    // 2 x 2 pictures; XOR and AND rows are stored bottom row first.
    const Case kCases[] = {
        {"1 bit: palette colours, AND bit 1 makes a pixel transparent and black",
         iconFile({{dibEntry({.xorRows = {0x40, 0, 0, 0, 0x80, 0, 0, 0}, .andRows = {0x00, 0, 0, 0, 0x40, 0, 0, 0}})}}),
         "ffffffff 00000000/000000ff ffffffff"},
        {"8 bits take their table's colours",
         iconFile({{dibEntry({.bitsPerPixel = 8, .table = {10, 20, 30, 0, 40, 50, 60, 0},
                              .xorRows = {0, 1, 0, 0, 1, 0, 0, 0}, .andRows = std::vector<std::uint8_t>(8)})}}),
         "28323cff 0a141eff/0a141eff 28323cff"},
        {"24 bits are opaque where the AND bit is 0",
         iconFile({{dibEntry({.bitsPerPixel = 24, .table = {},
                              .xorRows = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0},
                              .andRows = {0x80, 0, 0, 0, 0, 0, 0, 0}})}}),
         "070809ff 0a0b0cff/00000000 040506ff"},
        {"32 bits with alpha: alpha taken, colours premultiplied, AND mask ignored",
         iconFile({{dibEntry({.bitsPerPixel = 32, .table = {},
                              .xorRows = {200, 100, 50, 128, 10, 20, 30, 255, 9, 9, 9, 0, 40, 40, 40, 255},
                              .andRows = std::vector<std::uint8_t>(8, 0xFF)})}}),
         "00000000 282828ff/64321980 0a141eff"},
        {"32 bits whose fourth bytes are all 0 take the AND mask",
         iconFile({{dibEntry({.bitsPerPixel = 32, .table = {},
                              .xorRows = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0},
                              .andRows = {0x40, 0, 0, 0, 0, 0, 0, 0}})}}),
         "070809ff 0a0b0cff/010203ff 00000000"},
        {"32 bits without an AND mask are opaque",
         iconFile({{dibEntry({.bitsPerPixel = 32, .table = {},
                              .xorRows = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0}})}}),
         "070809ff 0a0b0cff/010203ff 040506ff"},
        {"a cursor (type 2) is read like an icon",
         iconFile({{dibEntry({.xorRows = {0x40, 0, 0, 0, 0x80, 0, 0, 0}, .andRows = std::vector<std::uint8_t>(8)})}}, 2),
         "ffffffff 000000ff/000000ff ffffffff"},
    };
    for (const Case& c : kCases) {
        TBitmap bitmap;
        // ASSERT stops at the first case that throws, since the checks below would otherwise only
        // inspect an empty bitmap.
        ASSERT_EQ(errorOf([&] { bitmap = decodeIcon(c.file); }), "(no error)") << c.name;
        // Whatever depth the entry has, the result is 32-bit with premultiplied alpha.
        EXPECT_EQ(bitmap.GetPixelFormat(), PixelFormat::pf32bit) << c.name;
        EXPECT_TRUE(bitmap.AlphaPremultiplied()) << c.name;
        EXPECT_EQ(pixelsHex(bitmap), c.want) << c.name;
    }
}

TEST(IconReader, TheLargestThenDeepestThenFirstEntryIsTaken)
{
    // Builds a square entry of one flat value: every XOR byte is fill and every AND bit is 0. A
    // 24-bit entry filled with 0x22 therefore decodes to 222222ff.
    const auto opaque = [](std::int32_t side, std::uint16_t bitsPerPixel, std::uint8_t fill) {
        // Rows are padded to 4 bytes: side 3 at 24 bits is 9 bytes, rounded up to 12.
        const std::size_t stride = (static_cast<std::size_t>(side) * bitsPerPixel + 31) / 32 * 4;
        // The AND mask has one bit per pixel, so any side up to 32 needs 4 bytes a row.
        const std::size_t maskStride = (static_cast<std::size_t>(side) + 31) / 32 * 4;
        DibEntry entry{.width = side, .height = side, .bitsPerPixel = bitsPerPixel};
        // Entries deeper than 8 bits carry no colour table, so the default table is dropped and
        // colours used becomes 0.
        if (bitsPerPixel > 8) {
            entry.table.clear();
        }
        entry.xorRows.assign(stride * static_cast<std::size_t>(side), fill);
        entry.andRows.assign(maskStride * static_cast<std::size_t>(side), 0);
        return dibEntry(entry);
    };
    struct Case {
        std::string_view name;
        std::vector<DirectoryEntry> entries;
        std::int32_t width;
        // The top-left pixel tells, by its fill value, which entry was taken; the 1- and 8-bit
        // entries filled with 0 would give black.
        std::string firstPixel;
    };
    // The last two cases put a bad entry second. An offset of 100000 lies far past the file, and
    // 64 bytes of 0xEE are neither a DIB header nor a PNG signature. The reader falls back to the
    // valid first entry rather than failing.
    const Case kCases[] = {
        {"the entry with the most pixels, though listed last",
         {{opaque(1, 24, 0x11)}, {opaque(3, 24, 0x22)}, {opaque(2, 24, 0x33)}}, 3, "222222ff"},
        {"of equal size the deepest", {{opaque(2, 1, 0x00)}, {opaque(2, 24, 0x44)}, {opaque(2, 8, 0x00)}}, 2, "444444ff"},
        {"of equal size and depth the first", {{opaque(2, 24, 0x55)}, {opaque(2, 24, 0x66)}}, 2, "555555ff"},
        {"the directory's sizes are not believed",
         {{opaque(1, 24, 0x77), 255, 255}, {opaque(2, 24, 0x88), 1, 1}}, 2, "888888ff"},
        {"an entry pointing past the file is passed over",
         {{opaque(2, 24, 0x99)}, {opaque(3, 24, 0xAA), 0, 0, 100000}}, 2, "999999ff"},
        {"an entry holding neither a DIB nor a PNG is passed over",
         {{opaque(1, 24, 0xBB)}, {std::vector<std::uint8_t>(64, 0xEE)}}, 1, "bbbbbbff"},
    };
    for (const Case& c : kCases) {
        TBitmap bitmap;
        ASSERT_EQ(errorOf([&] { bitmap = decodeIcon(iconFile(c.entries)); }), "(no error)") << c.name;
        EXPECT_EQ(bitmap.Width(), c.width) << c.name;
        // Only the first 8 hex digits are compared: one pixel is enough to identify the entry.
        EXPECT_EQ(pixelsHex(bitmap).substr(0, 8), c.firstPixel) << c.name;
    }
}

TEST(IconReader, PngEntries)
{
    // The six bytes fill the row in memory order, blue first, so the decoded pixels read back as
    // 010203ff 040506ff.
    TBitmap rgb = TBitmap::CreateDib(2, 1, 24);
    const std::uint8_t rgbPixels[] = {1, 2, 3, 4, 5, 6};
    std::copy(std::begin(rgbPixels), std::end(rgbPixels), rgb.ScanLine(0));
    // The left pixel stays at index 0, as its expected 0a141eff shows; the right pixel is set to
    // index 1.
    TBitmap marked = TBitmap::CreateDib(2, 1, 8);
    marked.SetPalette({{10, 20, 30, 0}, {40, 50, 60, 0}});
    marked.ScanLine(0)[1] = 1;
    // The colour given here is palette entry 1's, as the expected transparent right pixel shows.
    marked.SetTransparentColor({60, 50, 40});

    struct Case {
        std::string_view name;
        std::vector<std::uint8_t> file;
        std::string want;
    };
    // In the last case the DIB covers 1 pixel and the PNG 2, so the PNG is chosen even though it
    // comes second.
    const Case kCases[] = {
        {"a PNG without alpha is opaque", iconFile({{encodePng(rgb)}}), "010203ff 040506ff"},
        {"the PNG's single transparent colour becomes alpha 0", iconFile({{encodePng(marked)}}), "0a141eff 00000000"},
        {"a PNG entry and a smaller DIB entry: the PNG is larger",
         iconFile({{dibEntry({.width = 1, .height = 1, .xorRows = {0, 0, 0, 0}, .andRows = {0, 0, 0, 0}})},
                   {encodePng(rgb)}}),
         "010203ff 040506ff"},
    };
    for (const Case& c : kCases) {
        TBitmap bitmap;
        ASSERT_EQ(errorOf([&] { bitmap = decodeIcon(c.file); }), "(no error)") << c.name;
        // PNG entries come out premultiplied just as DIB entries do.
        EXPECT_TRUE(bitmap.AlphaPremultiplied()) << c.name;
        EXPECT_EQ(pixelsHex(bitmap), c.want) << c.name;
    }
}

TEST(IconReader, MalformedFilesAreRefused)
{
    // The reference file holds one 2 x 2 1-bit entry: 6 + 16 directory + 40 header + 8 table + 8
    // XOR + 8 AND bytes, 86 in all. The offsets in the cases below count on this layout.
    const std::vector<std::uint8_t> valid = iconFile({{dibEntry({.xorRows = std::vector<std::uint8_t>(8),
                                                                 .andRows = std::vector<std::uint8_t>(8)})}});
    // Returns a copy of the valid file with one byte replaced.
    const auto changed = [&](std::size_t offset, std::uint8_t value) {
        std::vector<std::uint8_t> file = valid;
        file[offset] = value;
        return file;
    };
    // Returns the valid file's first size bytes. cut(76) keeps 6 of the 8 XOR bytes, cut(84) keeps
    // 6 of the 8 AND bytes, and cut(14) keeps half of the directory entry.
    const auto cut = [&](std::size_t size) { return std::vector<std::uint8_t>(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(size)); };
    // A header of reserved 0, type 1 and a count of 0, little-endian, with no directory after it.
    const std::uint8_t noEntries[] = {0, 0, 1, 0, 0, 0};
    static_assert(sizeof noEntries == 6);
    struct Case {
        std::string_view name;
        std::vector<std::uint8_t> file;
    };
    // changed(6 + 15, 0x10) sets the top byte of the only entry's 32-bit offset, turning 22 into
    // 0x10000016.
    const Case kCases[] = {
        {"empty file", {}},
        {"directory header cut off", cut(4)},
        {"reserved field not 0", changed(0, 1)},
        {"resource type 3", changed(2, 3)},
        {"no entries", {std::begin(noEntries), std::end(noEntries)}},
        {"directory longer than the file", cut(6 + 8)},
        {"the only entry points past the file", changed(6 + 15, 0x10)},
        {"the only entry holds neither a DIB nor a PNG", iconFile({{std::vector<std::uint8_t>(48, 0x11)}})},
        {"XOR rows cut off", cut(valid.size() - 10)},
        {"AND mask of a 1-bit entry cut off", cut(valid.size() - 2)},
        {"DIB height 1 leaves no image rows",
         [] {
             // Byte 8 is the low byte of the height field, which dibEntry wrote as 4; at 1, the
             // half left for the XOR rows is 0.
             std::vector<std::uint8_t> image = dibEntry({.xorRows = std::vector<std::uint8_t>(8),
                                                         .andRows = std::vector<std::uint8_t>(8)});
             image[8] = 1; // the height of image and mask together
             return iconFile({{image}});
         }()},
        {"DIB of 3 bits per pixel", iconFile({{dibEntry({.bitsPerPixel = 3, .xorRows = std::vector<std::uint8_t>(8),
                                                         .andRows = std::vector<std::uint8_t>(8)})}})},
        {"DIB with a stated table far past the entry",
         [] {
             // 65535 table entries of 4 bytes claim 262140 bytes of colour table in an 86-byte
             // file.
             std::vector<std::uint8_t> image = dibEntry({.xorRows = std::vector<std::uint8_t>(8),
                                                         .andRows = std::vector<std::uint8_t>(8)});
             image[32] = 0xFF; // colours used: 255 entries
             image[33] = 0xFF; // ... 65535
             return iconFile({{image}});
         }()},
    };
    for (const Case& c : kCases) {
        // Every case must fail, and with exactly kNotValid.
        EXPECT_EQ(errorOf([&] { decodeIcon(c.file); }), kNotValid) << c.name;
    }
}

TEST(IconCorpus, FilesLoadWithTheSizeOfTheLargestEntry)
{
    // Width and height are those of the entry the reader picks, which need not match what the
    // directory lists.
    struct Case {
        std::string_view file;
        std::int32_t width;
        std::int32_t height;
    };
    const Case kCases[] = {
        {"image-rs/ico/bmp-24bpp-mask.ico", 32, 32},
        {"image-rs/ico/bmp-32bpp-alpha.ico", 32, 32},
        {"image-rs/ico/bmp-32bpp-conflicting-and-mask.ico", 16, 16},
        {"image-rs/ico/bmp_v5_with_icc.ico", 127, 64},
        {"image-rs/ico/lenient-bpp.ico", 256, 256}, // PNG entry; the directory's depth says 500
        {"image-rs/ico/multiple_entries_with_different_bit_depth.ico", 48, 48}, // 48 x 48 at 8 and 32 bits
        {"image-rs/ico/png-32bpp-alpha.ico", 32, 32},
        {"image-rs/ico/png_l8.ico", 32, 32},
        {"image-rs/ico/png_rgb8.ico", 32, 32},
        {"image-rs/ico/smile.ico", 32, 32},
        {"image-rs/ico/truncated_mask_32bpp.ico", 64, 64},
        {"image-rs/ico/two-entry-order-test.ico", 48, 48},
        {"pillow/black_and_white.ico", 16, 16},
        {"pillow/deerstalker.cur", 32, 32},
        {"pillow/hopper.ico", 16, 16},
        {"pillow/hopper_256x256.ico", 256, 256}, // the directory's 0 stands for 256
        {"pillow/hopper_draw.ico", 16, 16},
        {"pillow/hopper_mask.ico", 16, 16},
        {"pillow/hopper_unexpected.ico", 16, 16}, // the directory says 16 x 32
        {"pillow/pillow.ico", 256, 256},          // a 256 x 256 PNG before four smaller DIBs
        {"pillow/python.ico", 48, 48},            // the largest entry is listed last
        {"libgdiplus-tests/test.ico", 256, 256},
        {"libgdiplus-tests/test3.ico", 32, 32},
    };
    for (const Case& c : kCases) {
        TBitmap bitmap;
        ASSERT_EQ(errorOf([&] { bitmap = decodeIcon(readFile(corpusFile(c.file))); }), "(no error)") << c.file;
        EXPECT_EQ(bitmap.Width(), c.width) << c.file;
        EXPECT_EQ(bitmap.Height(), c.height) << c.file;
        // 32-bit premultiplied output holds for DIB and PNG entries alike.
        EXPECT_EQ(bitmap.GetPixelFormat(), PixelFormat::pf32bit) << c.file;
        EXPECT_TRUE(bitmap.AlphaPremultiplied()) << c.file;
    }
}

TEST(IconCorpus, MalformedFilesAreRefusedOrLoadSanely)
{
    const std::string_view kFiles[] = {
        "malformed/image-rs/bad/ico/Bad_smile-incorrect-image-length.ico",
        "malformed/image-rs/regression/ico/crash-981fee302fe0fc543ee48292cc3d6ace7e97e633.ico",
        "malformed/image-rs/regression/ico/oom-0d0085eb7f66ea55d9119206235cd29e089b9140.ico",
        "malformed/image-rs/regression/ico/oom-ff076e7064c13ec1f8e2c5bbbfb7a77a08db2361.ico",
        "malformed/pillow/decompression_bomb.ico",
        "malformed/pillow/no_cursors.cur",
    };
    std::vector<std::filesystem::path> files;
    for (const std::string_view file : kFiles) {
        files.push_back(corpusFile(file));
    }
    // Each file must either load and pass the checks of the last lambda, or be refused with an
    // error text beginning with the given prefix.
    testing::expectEachLoadsOrIsRefused(
        files, [](std::span<const std::uint8_t> data) { return decodeIcon(data); }, "EInvalidGraphic: ",
        [](const TBitmap& bitmap) {
            // A loaded file must still give a non-empty 32-bit picture.
            EXPECT_GT(bitmap.Width(), 0);
            EXPECT_EQ(bitmap.GetPixelFormat(), PixelFormat::pf32bit);
        });
}

} // namespace
} // namespace veltrask::images
