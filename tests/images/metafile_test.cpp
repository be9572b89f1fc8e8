// SPDX-License-Identifier: MIT
// Metafile headers: placeable and standard WMF and EMF are checked and sized; malformed ones are refused.
#include "images/codecs/metafile.h"

#include "codec_fixtures.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

namespace veltrask::images {
namespace {

using testing::ByteWriter;
using testing::corpusFile;
using testing::corpusFiles;
using testing::errorOf;
using testing::readFile;

// The one message every refusal here expects, compared whole against what errorOf reports.
constexpr std::string_view kNotValid = "EInvalidGraphic: Metafile is not valid";

// Standard WMF header fields the tests vary; the defaults give a disk file of type 2 with a 9-word
// header and version 0x300, which ValidHeadersAndTheirSize accepts.
struct StandardHeader {
    std::uint16_t type = 2;
    std::uint16_t headerWords = 9;
    std::uint16_t version = 0x300;
};

// Always writes 18 bytes, whatever headerWords states, so a header that claims 8 words still has 9
// behind it. After type, word count and version come a file size of 12 words (9 for the header and
// 3 for META_EOF), no objects, a largest record of 3 words and a zero.
void putStandardHeader(ByteWriter& out, const StandardHeader& h)
{
    out.u16(h.type).u16(h.headerWords).u16(h.version).u32(12).u16(0).u32(3).u16(0);
}

// Box and resolution of a placeable header; the defaults describe 1440 by 720 units at 1440 units
// per inch, which is 96 by 48 pixels.
struct Placeable {
    std::int16_t left = 0;
    std::int16_t top = 0;
    std::int16_t right = 1440;
    std::int16_t bottom = 720;
    std::uint16_t unitsPerInch = 1440;
    std::uint16_t checksumError = 0; ///< xor-ed into the right checksum
};

// Builds the 22-byte placeable header and a standard header behind it, with no records and no
// META_EOF, 40 bytes in all; cutting at 20 drops the checksum, and cutting at 22 drops the
// standard header.
std::vector<std::uint8_t> placeableWmf(const Placeable& p, const StandardHeader& standard = {})
{
    ByteWriter out;
    // A four-byte key, a zero handle, the box as left, top, right, bottom, units per inch and a
    // reserved zero: the 20 bytes the checksum covers.
    out.u32(0x9AC6CDD7).u16(0).i16(p.left).i16(p.top).i16(p.right).i16(p.bottom).u16(p.unitsPerInch).u32(0);
    std::uint16_t checksum = 0;
    // The checksum xors the ten little-endian 16-bit words of those 20 bytes; checksumError then
    // flips bits of the result, so a value of 1 gives a checksum one bit off.
    for (std::size_t i = 0; i < 20; i += 2) {
        checksum = static_cast<std::uint16_t>(checksum ^ (out.data()[i] | out.data()[i + 1] << 8));
    }
    out.u16(static_cast<std::uint32_t>(checksum ^ p.checksumError));
    putStandardHeader(out, standard);
    return std::move(out.data());
}

// A 24-byte standard WMF: the header and a lone META_EOF, which together match the 12-word size
// the header states.
std::vector<std::uint8_t> standardWmf(const StandardHeader& standard)
{
    ByteWriter out;
    putStandardHeader(out, standard);
    out.u32(3).u16(0); // META_EOF
    return std::move(out.data());
}

struct Rect {
    std::int32_t left, top, right, bottom;
};

// Settings for emf(); the defaults give an 88-byte header whose frame of 2540 by 1270 hundredths
// of a millimetre is 96 by 48 pixels, with no description, no drawing records and an exact byte
// count.
struct Emf {
    Rect bounds{0, 0, 99, 49};
    Rect frame{0, 0, 2540, 1270};
    std::uint32_t signature = 0x464D4520;
    // Below 88 the header is still written as 88 bytes but stated as given, so 84 yields a record
    // claiming less than its fixed part.
    std::uint32_t headerBytes = 88;
    std::int64_t fileBytesChange = 0; ///< added to the true file length in the header's count
    std::uint32_t recordType = 1;     ///< of the first record, the header
    std::uint32_t descriptionChars = 0;
    std::uint32_t descriptionOffset = 0; ///< a description inside the header is written there
    std::uint32_t recordBytes = 0;       ///< drawing records between the header and EMR_EOF
    std::size_t cutBytes = 0;            ///< taken off the end of the file
    std::uint32_t statedHeaderBytes = 0; ///< when not 0, the header record's size it gives instead
};

std::vector<std::uint8_t> emf(const Emf& e)
{
    // Clamping keeps the written header at least 88 bytes even when the stated size is smaller;
    // fileBytes counts the written size, so the defaults give 88 + 0 + 20 = 108.
    const std::uint32_t headerBytes = std::max<std::uint32_t>(e.headerBytes, 88);
    const std::uint32_t fileBytes = headerBytes + e.recordBytes + 20; // header, records and EMR_EOF
    ByteWriter out;
    // statedHeaderBytes, when set, replaces the stated size so it can disagree with the bytes
    // actually written.
    out.u32(e.recordType).u32(e.statedHeaderBytes != 0 ? e.statedHeaderBytes : e.headerBytes);
    for (const Rect& r : {e.bounds, e.frame}) {
        out.i32(r.left).i32(r.top).i32(r.right).i32(r.bottom);
    }
    // The byte count is moved by fileBytesChange: +4 claims more than the file holds, and -40 on
    // the default file gives 68, less than the 88-byte header. The record count stays 3.
    out.u32(e.signature).u32(0x10000).u32(static_cast<std::uint32_t>(fileBytes + e.fileBytesChange)).u32(3);
    // Up to here the header record holds 72 bytes; the device sizes bring it to the 88-byte fixed
    // part.
    out.u16(1).u16(0).u32(e.descriptionChars).u32(e.descriptionOffset).u32(0);
    out.i32(1920).i32(1080).i32(508).i32(286); // device size in pixels and millimetres
    // Pads the header out to its written size, so 108 adds 20 zero bytes.
    out.zeros(headerBytes - 88);
    // The description: the program's name in UTF-16, where the header says it is.
    for (std::uint32_t i = 0; i < e.descriptionChars && e.descriptionOffset + 2 * i + 1 < headerBytes; ++i) {
        out.data()[e.descriptionOffset + 2 * i] = static_cast<std::uint8_t>('a' + i % 26);
    }
    // Records the header check does not read: EMR_SETMAPMODE with its value, over and over.
    for (std::uint32_t i = 0; i + 12 <= e.recordBytes; i += 12) {
        out.u32(17).u32(12).u32(8);
    }
    out.zeros(e.recordBytes % 12);
    // Type 14, size 20, no palette entries, palette offset 16 and closing size 20; these are the
    // 20 bytes fileBytes adds.
    out.u32(14).u32(20).u32(0).u32(16).u32(20); // EMR_EOF
    // Shortens the file below its stated count, for example by 546 bytes on the printed page.
    out.data().resize(out.data().size() - e.cutBytes);
    return std::move(out.data());
}

/// A WMF with `recordBytes` of drawing records (META_SETMAPMODE, which the header check does not
/// read) after its headers, and META_EOF.
std::vector<std::uint8_t> withRecords(std::vector<std::uint8_t> wmf, std::size_t recordBytes)
{
    // META_EOF as bytes: a size of 3 words and function 0.
    const std::uint8_t metaEof[] = {3, 0, 0, 0, 0, 0};
    // When the last six bytes equal META_EOF's, they are dropped so the new records precede a
    // single closing META_EOF; a 24-byte standard WMF loses its final record this way.
    if (wmf.size() >= 24 && std::equal(std::begin(metaEof), std::end(metaEof), wmf.end() - 6)) {
        wmf.resize(wmf.size() - 6);
    }
    ByteWriter out;
    // Each META_SETMAPMODE is 8 bytes: a 4-word size, function 0x0103 and mode 8. Any remainder is
    // zeros, so 7730 gives 966 records and 2 zero bytes before META_EOF.
    for (std::size_t i = 0; i + 8 <= recordBytes; i += 8) {
        out.u32(4).u16(0x0103).u16(8);
    }
    out.zeros(recordBytes % 8).u32(3).u16(0);
    wmf.insert(wmf.end(), out.data().begin(), out.data().end());
    return wmf;
}

TEST(MetafileHeader, ValidHeadersAndTheirSize)
{
    struct Case {
        std::string_view name;
        std::vector<std::uint8_t> file;
        MetafileInfo want;
    };
    // Traces at 96 pixels per inch: 1200 by 600 units at 1200 per inch give 96 by 48. An empty
    // frame falls back to bounds 0..99 and 0..49, counted inclusively as 100 by 50, and bounds
    // 0..-1 count as 0. A fileBytesChange of -20 leaves EMR_EOF past the counted 88 bytes.
    const Case kCases[] = {
        {"placeable: an inch of 1440 units is 96 pixels", placeableWmf({}), {false, true, 96, 48}},
        {"placeable: the box need not start at 0", placeableWmf({.left = -100, .top = 50, .right = 1100, .bottom = 650,
                                                                 .unitsPerInch = 1200}),
         {false, true, 96, 48}},
        {"placeable: half pixels round away from zero",
         placeableWmf({.right = 3, .bottom = 5, .unitsPerInch = 192}), {false, true, 2, 3}},
        {"placeable: a box given right to left has the same size",
         placeableWmf({.left = 1440, .right = 0, .bottom = 720}), {false, true, 96, 48}},
        {"standard WMF on disk, version 0x300, has no size", standardWmf({}), {false, false, 0, 0}},
        {"standard WMF in memory, version 0x100", standardWmf({.type = 1, .version = 0x100}), {false, false, 0, 0}},
        {"EMF: a frame of 2540 x 1270 hundredths of a millimetre is 96 x 48 pixels", emf({}), {true, false, 96, 48}},
        {"EMF: an empty frame gives way to the bounds, both edges inclusive",
         emf({.frame = {0, 0, 0, 0}}), {true, false, 100, 50}},
        {"EMF: empty frame and bounds 0,0,-1,-1 is an empty picture",
         emf({.bounds = {0, 0, -1, -1}, .frame = {0, 0, 0, 0}}), {true, false, 0, 0}},
        {"EMF: a header record with a description after the fixed part", emf({.headerBytes = 108}), {true, false, 96, 48}},
        {"EMF: bytes after the counted length are ignored", emf({.fileBytesChange = -20}), {true, false, 96, 48}},
    };
    for (const Case& c : kCases) {
        MetafileInfo have;
        // ASSERT stops the test at the first case that errs, since that case's fields could not be
        // compared.
        ASSERT_EQ(errorOf([&] { have = readMetafileHeader(c.file); }), "(no error)") << c.name;
        EXPECT_EQ(have.enhanced, c.want.enhanced) << c.name;
        EXPECT_EQ(have.placeable, c.want.placeable) << c.name;
        EXPECT_EQ(have.width, c.want.width) << c.name;
        EXPECT_EQ(have.height, c.want.height) << c.name;
    }
}

TEST(MetafileHeader, MalformedHeadersAreRefused)
{
    // Keeps only the first bytes, so each cut case is a well-formed file ended early.
    const auto cut = [](std::vector<std::uint8_t> bytes, std::size_t size) {
        bytes.resize(size);
        return bytes;
    };
    // Twenty bytes, as many as the checksummed part of a placeable header.
    const std::uint8_t bmpStart[] = {'B', 'M', 0x3A, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0, 0x28, 0, 0, 0, 1, 0};
    static_assert(sizeof bmpStart == 20);
    struct Case {
        std::string_view name;
        std::vector<std::uint8_t> file;
    };
    // Traces: headerBytes 84 is written as 88 but stated as 84, and 90 is stated and written as
    // 90. The 108-byte header cut to 100 ends before its stated size. fileBytesChange +4 counts
    // 112 bytes for a 108-byte file, -40 counts 68, and a cut at 60 ends inside the 88 fixed
    // bytes.
    const Case kCases[] = {
        {"empty file", {}},
        {"three bytes", {0xD7, 0xCD, 0xC6}},
        {"the start of a BMP file", {std::begin(bmpStart), std::end(bmpStart)}},
        {"placeable checksum off by one bit", placeableWmf({.checksumError = 1})},
        {"placeable with 0 units per inch", placeableWmf({.unitsPerInch = 0})},
        {"placeable header cut off before its checksum", cut(placeableWmf({}), 20)},
        {"placeable header without the standard header after it", cut(placeableWmf({}), 22)},
        {"placeable header followed by a standard header of version 0x200", placeableWmf({}, {.version = 0x200})},
        {"standard header of 8 words", standardWmf({.headerWords = 8})},
        {"standard file type 3", standardWmf({.type = 3})},
        {"standard version 0x200", standardWmf({.version = 0x200})},
        {"standard header cut off", cut(standardWmf({}), 10)},
        {"EMF record with a wrong signature", emf({.signature = 0x464D4521})},
        {"EMF header record shorter than its fixed part", emf({.headerBytes = 84})},
        {"EMF header record size not a multiple of 4", emf({.headerBytes = 90})},
        {"EMF header record longer than the file", cut(emf({.headerBytes = 108}), 100)},
        {"EMF file shorter than its header's byte count", emf({.fileBytesChange = 4})},
        {"EMF byte count smaller than its header record", emf({.fileBytesChange = -40})},
        {"EMF cut inside the header's fixed part", cut(emf({}), 60)},
    };
    for (const Case& c : kCases) {
        // Every case must fail with the same message, so a refusal is not told apart by its cause
        // here.
        EXPECT_EQ(errorOf([&] { readMetafileHeader(c.file); }), kNotValid) << c.name;
    }
}

TEST(MetafileCorpus, ValidFilesAreRecognisedAndSized)
{
    struct Case {
        std::string_view file;
        MetafileInfo want;
    };
    // Pillow renders both drawings at 72 dpi as 82 x 82 pixels: the same extent, 110 at 96 dpi.
    const Case kCases[] = {
        {"pillow/drawing.wmf", {false, true, 110, 110}},
        {"pillow/drawing.emf", {true, false, 110, 110}},
        {"libgdiplus-tests/test.wmf", {false, true, 770, 649}},
        {"libgdiplus-tests/test.emf", {true, false, 73, 71}},
    };
    for (const Case& c : kCases) {
        const MetafileInfo have = readMetafileHeader(readFile(corpusFile(c.file)));
        EXPECT_EQ(have.enhanced, c.want.enhanced) << c.file;
        EXPECT_EQ(have.placeable, c.want.placeable) << c.file;
        EXPECT_EQ(have.width, c.want.width) << c.file;
        EXPECT_EQ(have.height, c.want.height) << c.file;
    }

    // Every metafile of the suites: placeable WMF and EMF with a size, standard WMF without.
    std::size_t checked = 0;
    // Beyond the named files, every .wmf and .emf in both folders must parse; only enhanced or
    // placeable ones must have a size, since a standard WMF reports 0 by 0.
    for (const std::string_view folder : {"libgdiplus-tests", "pillow"}) {
        for (const auto& path : corpusFiles(folder)) {
            const std::string extension = path.extension().string();
            if (extension != ".wmf" && extension != ".emf") {
                continue;
            }
            SCOPED_TRACE(path.string());
            MetafileInfo have;
            ASSERT_EQ(errorOf([&] { have = readMetafileHeader(readFile(path)); }), "(no error)");
            EXPECT_EQ(have.enhanced, extension == ".emf");
            if (have.enhanced || have.placeable) {
                EXPECT_GT(have.width, 0);
                EXPECT_GT(have.height, 0);
            }
            ++checked;
        }
    }
    // The four named files lie in these folders, so fewer than four visits means a folder went
    // unread and the test fails rather than checking nothing.
    EXPECT_GE(checked, 4u);
}

// The headers of metafiles that drawing programs wrote (clip art, formula editors, office
// suites, plotting libraries, printer drivers), made here with the values each file's header
// held; the records after the header, which the check does not read, stand in as filler.
TEST(MetafileHeader, HeadersAsDrawingProgramsWriteThem)
{
    struct Case {
        std::string_view name;
        std::vector<std::uint8_t> file;
        MetafileInfo want;
    };
    // Rounding traces at 96 pixels per inch: 1905 by 692 units at 575 per inch give 318.05 by
    // 115.53, so 318 by 116. A box of 8268 by 11693 at 1000 per inch gives 793.73 by 1122.53, so
    // 794 by 1123. The printer frame of 29699 by 20999 gives 1122.48 by 793.66, so 1122 by 794;
    // the frame, unlike the bounds, gets no inclusive edge.
    const Case kCases[] = {
        {"clip art at 575 units per inch, its box starting left of and above the origin",
         withRecords(placeableWmf({.left = -8, .top = -8, .right = 1897, .bottom = 684, .unitsPerInch = 575}), 7730),
         {false, true, 318, 116}},
        {"a drawing at 606 units per inch",
         withRecords(placeableWmf({.left = 0, .top = 0, .right = 2491, .bottom = 2299, .unitsPerInch = 606}), 11512),
         {false, true, 395, 364}},
        {"a box far from the origin, at 1000 units per inch; a half pixel rounds up",
         withRecords(placeableWmf({.left = 10866, .top = 9154, .right = 19134, .bottom = 20847, .unitsPerInch = 1000}),
                     1968),
         {false, true, 794, 1123}},
        {"a box across the origin, at 1000 units per inch",
         withRecords(placeableWmf({.left = -934, .top = -1684, .right = 2217, .bottom = 1144, .unitsPerInch = 1000}),
                     19642),
         {false, true, 302, 271}},
        {"a formula at 96 units per inch, a pixel each", withRecords(placeableWmf({.left = -4, .top = -4, .right = 218,
                                                                                   .bottom = 37, .unitsPerInch = 96}),
                                                                      1370),
         {false, true, 222, 41}},
        {"a letter page at 2540 units per inch (hundredths of a millimetre)",
         withRecords(placeableWmf({.left = 0, .top = 0, .right = 27940, .bottom = 21590, .unitsPerInch = 2540}), 4178),
         {false, true, 1056, 816}},
        {"a standard WMF of type 1 (memory) saved to disk, with its records", withRecords(standardWmf({.type = 1}), 2124),
         {false, false, 0, 0}},
        {"EMF with the 108-byte header of the pixel format and OpenGL fields",
         emf({.bounds = {0, 0, 563, 422}, .frame = {0, 0, 16494, 12363}, .headerBytes = 108, .recordBytes = 46788}),
         {true, false, 623, 467}},
        {"EMF with the writer's name after the 88-byte header",
         emf({.bounds = {1, 1, 54, 53}, .frame = {0, 0, 1455, 1429}, .headerBytes = 152, .descriptionChars = 31,
              .descriptionOffset = 88, .recordBytes = 1600}),
         {true, false, 55, 54}},
        {"EMF with the writer's name after the 108-byte header",
         emf({.bounds = {3, 76, 548, 492}, .frame = {0, 0, 14649, 17550}, .headerBytes = 128, .descriptionChars = 10,
              .descriptionOffset = 108, .recordBytes = 13796}),
         {true, false, 554, 663}},
        {"EMF whose frame does not start at the origin",
         emf({.bounds = {8, 8, 238, 143}, .frame = {211, 211, 6275, 3780}, .recordBytes = 548}), {true, false, 229, 135}},
        {"EMF with empty bounds and a frame: the frame gives the size",
         emf({.bounds = {0, 0, -1, -1}, .frame = {0, 0, 16799, 20160}, .headerBytes = 128, .descriptionChars = 10,
              .descriptionOffset = 108, .recordBytes = 120}),
         {true, false, 635, 762}},
        {"EMF from a printer driver, its frame above the origin",
         emf({.bounds = {0, -9920, 14030, 0}, .frame = {0, -20999, 29699, 0}, .headerBytes = 224,
              .descriptionChars = 57, .descriptionOffset = 108, .recordBytes = 2968}),
         {true, false, 1122, 794}},
        {"EMF of a square inch less a hundredth of a millimetre",
         emf({.bounds = {0, 0, 102, 85}, .frame = {0, 0, 2539, 2539}, .headerBytes = 108, .recordBytes = 352}),
         {true, false, 96, 96}},
    };
    for (const Case& c : kCases) {
        MetafileInfo have;
        ASSERT_EQ(errorOf([&] { have = readMetafileHeader(c.file); }), "(no error)") << c.name;
        EXPECT_EQ(have.enhanced, c.want.enhanced) << c.name;
        EXPECT_EQ(have.placeable, c.want.placeable) << c.name;
        EXPECT_EQ(have.width, c.want.width) << c.name << ": have " << have.width << ", want " << c.want.width;
        EXPECT_EQ(have.height, c.want.height) << c.name << ": have " << have.height << ", want " << c.want.height;
    }
}

// Damaged EMF files as fuzzers and broken writers leave them, made here with the values their
// headers held: damage in the records or in header fields the check does not read passes,
// damage to the header record's type or size, or a file shorter than its header says, is refused.
TEST(MetafileHeader, DamagedEmfFilesAreRefusedOrSized)
{
    // A small drawing whose frame of 1464 by 1005 hundredths of a millimetre is 55.3 by 37.98
    // pixels, so every accepted case wants 55 by 38; its 36 description characters fill the header
    // from 88 to 160.
    const Emf drawing{.bounds = {1, 1, 55, 37}, .frame = {0, 0, 1464, 1005}, .headerBytes = 160,
                      .descriptionChars = 36, .descriptionOffset = 88, .recordBytes = 732};
    // A printed page with 144184 record bytes; its byte count is exact until cutBytes shortens the
    // file.
    const Emf printed{.bounds = {0, 0, 14030, 9920}, .frame = {0, 0, 29699, 20999}, .headerBytes = 212,
                      .descriptionChars = 51, .descriptionOffset = 108, .recordBytes = 144184};
    // Copies a base Emf, applies one change and builds the file, so each case differs from its
    // base in a single field.
    const auto with = [](Emf e, auto change) {
        change(e);
        return emf(e);
    };
    struct Case {
        std::string_view name;
        std::vector<std::uint8_t> file;
        bool refused;
    };
    // A stated size of 59296 exceeds the whole 160 + 732 + 20 = 912-byte file. Type 115 is not the
    // header's type 1. The cut cases leave the page 546 or 8152 bytes short of its count.
    const Case kCases[] = {
        {"records damaged, header whole", emf(drawing), false},
        {"the description's offset far outside the file", with(drawing, [](Emf& e) { e.descriptionOffset = 3187671128u; }),
         false},
        {"the description's length with its top bit set", with(drawing, [](Emf& e) { e.descriptionChars = 0x8000001Fu; }),
         false},
        {"the header record's size larger than the file", with(drawing, [](Emf& e) { e.statedHeaderBytes = 59296; }), true},
        {"the header record's type 115", with(drawing, [](Emf& e) { e.recordType = 115; }), true},
        {"546 bytes missing at the end", with(printed, [](Emf& e) { e.cutBytes = 546; }), true},
        {"8152 bytes missing at the end", with(printed, [](Emf& e) { e.cutBytes = 8152; }), true},
    };
    for (const Case& c : kCases) {
        MetafileInfo have;
        const std::string error = errorOf([&] { have = readMetafileHeader(c.file); });
        if (c.refused) {
            EXPECT_EQ(error, kNotValid) << c.name;
        } else {
            EXPECT_EQ(error, "(no error)") << c.name;
            EXPECT_TRUE(have.enhanced) << c.name;
            EXPECT_EQ(have.width, 55) << c.name;
            EXPECT_EQ(have.height, 38) << c.name;
        }
    }
}

} // namespace
} // namespace veltrask::images
