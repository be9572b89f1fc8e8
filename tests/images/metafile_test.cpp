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

constexpr std::string_view kNotValid = "EInvalidGraphic: Metafile is not valid";

struct StandardHeader {
    std::uint16_t type = 2;
    std::uint16_t headerWords = 9;
    std::uint16_t version = 0x300;
};

void putStandardHeader(ByteWriter& out, const StandardHeader& h)
{
    out.u16(h.type).u16(h.headerWords).u16(h.version).u32(12).u16(0).u32(3).u16(0);
}

struct Placeable {
    std::int16_t left = 0;
    std::int16_t top = 0;
    std::int16_t right = 1440;
    std::int16_t bottom = 720;
    std::uint16_t unitsPerInch = 1440;
    std::uint16_t checksumError = 0; ///< xor-ed into the right checksum
};

std::vector<std::uint8_t> placeableWmf(const Placeable& p, const StandardHeader& standard = {})
{
    ByteWriter out;
    out.u32(0x9AC6CDD7).u16(0).i16(p.left).i16(p.top).i16(p.right).i16(p.bottom).u16(p.unitsPerInch).u32(0);
    std::uint16_t checksum = 0;
    for (std::size_t i = 0; i < 20; i += 2) {
        checksum = static_cast<std::uint16_t>(checksum ^ (out.data()[i] | out.data()[i + 1] << 8));
    }
    out.u16(static_cast<std::uint32_t>(checksum ^ p.checksumError));
    putStandardHeader(out, standard);
    return std::move(out.data());
}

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

struct Emf {
    Rect bounds{0, 0, 99, 49};
    Rect frame{0, 0, 2540, 1270};
    std::uint32_t signature = 0x464D4520;
    std::uint32_t headerBytes = 88;
    std::int64_t fileBytesChange = 0; ///< added to the true file length in the header's count
};

std::vector<std::uint8_t> emf(const Emf& e)
{
    const std::uint32_t fileBytes = std::max<std::uint32_t>(e.headerBytes, 88) + 20; // header and EMR_EOF
    ByteWriter out;
    out.u32(1).u32(e.headerBytes);
    for (const Rect& r : {e.bounds, e.frame}) {
        out.i32(r.left).i32(r.top).i32(r.right).i32(r.bottom);
    }
    out.u32(e.signature).u32(0x10000).u32(static_cast<std::uint32_t>(fileBytes + e.fileBytesChange)).u32(2);
    out.u16(1).u16(0).u32(0).u32(0).u32(0);
    out.i32(1920).i32(1080).i32(508).i32(286); // device size in pixels and millimetres
    out.zeros(std::max<std::uint32_t>(e.headerBytes, 88) - 88);
    out.u32(14).u32(20).u32(0).u32(16).u32(20); // EMR_EOF
    return std::move(out.data());
}

TEST(MetafileHeader, ValidHeadersAndTheirSize)
{
    struct Case {
        std::string_view name;
        std::vector<std::uint8_t> file;
        MetafileInfo want;
    };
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
        ASSERT_EQ(errorOf([&] { have = readMetafileHeader(c.file); }), "(no error)") << c.name;
        EXPECT_EQ(have.enhanced, c.want.enhanced) << c.name;
        EXPECT_EQ(have.placeable, c.want.placeable) << c.name;
        EXPECT_EQ(have.width, c.want.width) << c.name;
        EXPECT_EQ(have.height, c.want.height) << c.name;
    }
}

TEST(MetafileHeader, MalformedHeadersAreRefused)
{
    const auto cut = [](std::vector<std::uint8_t> bytes, std::size_t size) {
        bytes.resize(size);
        return bytes;
    };
    const std::uint8_t bmpStart[] = {'B', 'M', 0x3A, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0, 0x28, 0, 0, 0, 1, 0};
    static_assert(sizeof bmpStart == 20);
    struct Case {
        std::string_view name;
        std::vector<std::uint8_t> file;
    };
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
        {"libwmf-examples/p0000001.wmf", {false, false, 0, 0}},
        {"libwmf-examples/p0000016.wmf", {false, false, 0, 0}},
        {"libwmf-examples/text.wmf", {false, false, 0, 0}},
    };
    for (const Case& c : kCases) {
        const MetafileInfo have = readMetafileHeader(readFile(corpusFile(c.file)));
        EXPECT_EQ(have.enhanced, c.want.enhanced) << c.file;
        EXPECT_EQ(have.placeable, c.want.placeable) << c.file;
        EXPECT_EQ(have.width, c.want.width) << c.file;
        EXPECT_EQ(have.height, c.want.height) << c.file;
    }

    // Every other file of the suites: placeable WMF and EMF with a size, standard WMF without.
    std::size_t checked = 0;
    for (const std::string_view folder : {"libwmf-examples", "libemf2svg-emf", "libgdiplus-tests"}) {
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
    EXPECT_EQ(checked, 17u + 13u + 2u);
}

TEST(MetafileCorpus, CorruptedEmfFilesAreRefusedOrSized)
{
    // These files are corrupted in their records or in header fields the header check does not
    // read; the ones refused have a corrupted header record (its type or size), or are shorter
    // than the byte count their header gives.
    const std::set<std::string_view> kRefused = {
        "bad_corrupted_2014-12-02-215338.emf", "bad_corrupted_2014-12-02-215428.emf",
        "bad_corrupted_2016-02-02-220639.emf", "bad_corrupted_2016-02-02-225639.emf",
        "bad_corrupted_2017-02-11-230400.emf",
    };
    std::size_t checked = 0;
    std::set<std::string_view> refused;
    for (const auto& path : corpusFiles("malformed/libemf2svg-corrupted")) {
        if (path.extension() != ".emf") {
            continue;
        }
        const std::string name = path.filename().string();
        MetafileInfo have;
        const std::string error = errorOf([&] { have = readMetafileHeader(readFile(path)); });
        if (const auto known = kRefused.find(name); known != kRefused.end()) {
            refused.insert(*known);
            EXPECT_EQ(error, kNotValid) << name;
        } else {
            EXPECT_EQ(error, "(no error)") << name;
            EXPECT_TRUE(have.enhanced) << name;
        }
        ++checked;
    }
    EXPECT_EQ(refused, kRefused) << "every refused file was read";
    EXPECT_GE(checked, 10u);
}

} // namespace
} // namespace veltrask::images
