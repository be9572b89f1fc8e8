// SPDX-License-Identifier: MIT
// BMP reading and writing: round trips at every depth, the written layout, RLE, malformed files, the corpus.
#include "images/codecs/bmp.h"
#include "images/codecs/png.h"

#include "bitmap_fixtures.h"
#include "codec_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string_view>

namespace veltrask::images {
namespace {

using testing::appendHex;
using testing::ByteWriter;
using testing::corpusFile;
using testing::corpusFiles;
using testing::errorOf;
using testing::patternedBitmap;
using testing::readFile;
using testing::readLittleEndian;
using testing::usedRowBytes;

// The single message every refused file in these tests must produce, compared verbatim with the
// text that errorOf returns.
constexpr std::string_view kNotValid = "EInvalidGraphic: Bitmap image is not valid";
// A 5-6-5 layout in a 16-bit pixel: red in bits 11 to 15, green in 5 to 10, blue in 0 to 4; the
// tests expect it to give pf16bit.
constexpr BitFields kMasks565{0xF800, 0x07E0, 0x001F};
// Four bits each for red, green and blue, with the top four bits outside every mask; the tests
// expect pfCustom for it.
constexpr BitFields kMasks4444{0x0F00, 0x00F0, 0x000F};
// Red in the lowest byte and blue in the third, so a 32-bit picture with these masks does not
// match plain pf32bit and is expected as pfCustom.
constexpr BitFields kMasksBgr32{0x000000FF, 0x0000FF00, 0x00FF0000};

// ----- building files and reading bitmaps -----

/// The fields of a BMP file to build; the defaults make a valid 1 x 1 8-bit picture.
struct BmpFields {
    // The value 12 makes bmpFile write the core layout; any other value gets the 40-byte field
    // set, then cut or zero-padded to this many bytes.
    std::uint32_t headerBytes = 40;
    // Signed as in the information header; the core branch writes it into a 16-bit field instead.
    std::int32_t width = 1;
    // A negative value is written unchanged and stands for a top-down file in the reader tests.
    std::int32_t height = 1;
    std::uint16_t planes = 1;
    std::uint16_t bitsPerPixel = 8;
    // Written as is; the tests use 1 with 8 bits and 2 with 4 bits for RLE, 3 for bit fields, and
    // 4, 5 and 6 for the other cases named in them.
    std::uint32_t compression = 0;
    // Written at offset 46; zero leaves the table length to the reader.
    std::uint32_t colorsUsed = 0;
    std::vector<std::uint32_t> headerMasks{};      ///< at offset 40 of a header of 52 bytes or more
    std::vector<std::uint32_t> masksAfterHeader{}; ///< after a 40-byte header
    std::vector<std::uint8_t> table{};           ///< the colour table as stored
    std::size_t gapBytes = 0;                    ///< unused bytes between the table and the pixels
    std::optional<std::uint32_t> pixelOffset{};    ///< bfOffBits, when it is not to tell the truth
    // Appended after the table and gap; its size also enters the file-size field.
    std::vector<std::uint8_t> pixels{};
};

// Builds the headers into one writer first so that their size is known, then puts the 14-byte file
// header in front of them. With the defaults, the header is 40 bytes and there is no table, so the
// pixels start at 14 + 40 = 54 and the file-size field holds 54 plus the pixel bytes.
std::vector<std::uint8_t> bmpFile(const BmpFields& f)
{
    ByteWriter header;
    header.u32(f.headerBytes);
    // The 12-byte core layout holds only the size, width, height, planes and depth, each after the
    // size as a 16-bit field, with no compression, colour count or masks.
    if (f.headerBytes == 12) {
        header.u16(static_cast<std::uint32_t>(f.width)).u16(static_cast<std::uint32_t>(f.height)).u16(f.planes).u16(f.bitsPerPixel);
    } else {
        // The information fields in order: width, height, planes, depth, compression and an image
        // size of 0, then two resolutions of 0, the colour count and an important-colour count of
        // 0, which makes 40 bytes with the size.
        header.i32(f.width).i32(f.height).u16(f.planes).u16(f.bitsPerPixel).u32(f.compression).u32(0);
        header.i32(0).i32(0).u32(f.colorsUsed).u32(0);
        // Masks placed here start at offset 40, so they survive only when headerBytes leaves room
        // for them after the resize below; with headerBytes 40 they are written and then cut off
        // again.
        for (const std::uint32_t mask : f.headerMasks) {
            header.u32(mask);
        }
        header.data().resize(f.headerBytes); // cut (OS/2 16-byte header) or pad with zeros
    }
    // These follow the header as cut, so with a 40-byte header they sit where a reader looks for
    // BI_BITFIELDS masks; the core branch writes them too.
    for (const std::uint32_t mask : f.masksAfterHeader) {
        header.u32(mask);
    }
    // The table bytes are stored exactly as given, so a test chooses 3- or 4-byte entries itself;
    // the gap is zero bytes the true offset steps over.
    header.bytes(f.table).zeros(f.gapBytes);

    ByteWriter file;
    // The true pixel offset: the 14-byte file header plus the header, masks, table and gap built
    // so far.
    const auto pixelsAt = static_cast<std::uint32_t>(14 + header.size());
    // The file size always counts the real pixels, even when pixelOffset points elsewhere, so a
    // test changes only one field at a time.
    file.u8('B').u8('M').u32(static_cast<std::uint32_t>(pixelsAt + f.pixels.size())).u32(0);
    // bfOffBits takes the override when one is set and the true offset otherwise.
    file.u32(f.pixelOffset.value_or(pixelsAt)).bytes(header.data()).bytes(f.pixels);
    return std::move(file.data());
}

/// The stored bytes of row y up to its last pixel, as hex ("0a0b").
std::string rowHex(const TBitmap& bitmap, std::int32_t y)
{
    // usedRowBytes stops at the last pixel, so padding bytes never enter the comparison. A width-3
    // row at 8 bits gives three bytes such as "010001", not four.
    const std::size_t used = usedRowBytes(bitmap);
    std::string hex;
    for (std::size_t i = 0; i < used; ++i) {
        // Each byte adds two hex digits, so 0x2A gives "2a".
        appendHex(hex, bitmap.ScanLine(y)[i]);
    }
    return hex;
}

/// The palette indices of a 4- or 8-bit bitmap, one hex digit a pixel, row 0 first.
std::vector<std::string> indexGrid(const TBitmap& bitmap)
{
    // Row 0 is ScanLine(0), the top row, which matches the top-row-first expectations of the RLE
    // cases.
    std::vector<std::string> rows;
    for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
        std::string row;
        for (std::int32_t x = 0; x < bitmap.Width(); ++x) {
            const auto ux = static_cast<std::size_t>(x);
            // At 8 bits each byte is one pixel; otherwise two pixels share byte x / 2.
            const std::uint8_t byte = bitmap.ScanLine(y)[bitmap.BitsPerPixel() == 8 ? ux : ux / 2];
            // At 4 bits an even x takes the high nibble and an odd x the low one, so the byte 0x12
            // gives 1 at x = 0 and 2 at x = 1.
            const unsigned index = bitmap.BitsPerPixel() == 8 ? byte : (ux % 2 == 0 ? byte >> 4 : byte & 15u);
            // Masking with 15 keeps the lookup inside the 16 digits; an 8-bit index above 15 shows
            // only its low nibble, so the cases keep their indices below 16.
            row += "0123456789abcdef"[index & 15];
        }
        rows.push_back(row);
    }
    return rows;
}

// Joins the rows with "/" so that one EXPECT_EQ prints the whole grid, as "4444/2233/1111".
std::string joined(const std::vector<std::string>& rows)
{
    std::string text;
    for (const std::string& row : rows) {
        // No slash goes before the first row.
        text += (text.empty() ? "" : "/") + row;
    }
    return text;
}

/// Compares everything a BMP carries: size, storage, table, core mark and every stored byte.
void expectSameBitmap(const TBitmap& have, const TBitmap& want, std::string_view name)
{
    // Every failure below carries the case name, because one test calls this function for many
    // cases.
    SCOPED_TRACE(name);
    ASSERT_EQ(have.Width(), want.Width());
    ASSERT_EQ(have.Height(), want.Height());
    EXPECT_EQ(have.BitsPerPixel(), want.BitsPerPixel());
    EXPECT_EQ(have.Masks(), want.Masks());
    EXPECT_EQ(pixelFormatName(have.GetPixelFormat()), std::string_view(pixelFormatName(want.GetPixelFormat())));
    EXPECT_EQ(have.Palette(), want.Palette());
    EXPECT_EQ(have.CoreHeader(), want.CoreHeader());
    // The stride is compared before the rows, because the memcmp below uses want's stride for both
    // bitmaps.
    ASSERT_EQ(have.StrideBytes(), want.StrideBytes());
    for (std::int32_t y = 0; y < want.Height(); ++y) {
        // The whole stride is compared, padding bytes included, so the writer and reader must also
        // agree on what padding holds.
        ASSERT_EQ(0, std::memcmp(have.ScanLine(y), want.ScanLine(y), want.StrideBytes())) << "row " << y << " differs";
    }
}

/// Records how much an encoder writes, and its largest single write.
class RecordingSink final : public ByteSink {
public:
    // Keeps only counts and no bytes, so a multi-megabyte picture can be streamed without holding
    // its file.
    void write(std::span<const std::uint8_t> bytes) override
    {
        // The sum of all writes, to compare with the size the file should have.
        m_total += bytes.size();
        // The biggest single write, which the chunking test bounds.
        m_largestWrite = std::max(m_largestWrite, bytes.size());
    }
    std::uint64_t m_total = 0;
    std::size_t m_largestWrite = 0;
};

// ----- writing -----

TEST(BmpWriter, EveryStorageReadsBackWithIdenticalBytesAndPalette)
{
    struct Case {
        std::string_view name;
        std::int32_t width;
        std::int32_t height;
        int bitsPerPixel;
        BitFields masks;
        std::size_t paletteEntries;
        bool core;
        PixelFormat format;
    };
    // The cases cover odd widths where rows need padding, short and full tables, the masks that
    // choose among 16- and 32-bit formats, and the four depths the core header can hold.
    const Case kCases[] = {
        {"1 bit, odd width 13, full table", 13, 5, 1, {}, 2, false, PixelFormat::pf1bit},
        {"1 bit, width 33 spills into a second 32-bit word", 33, 2, 1, {}, 2, false, PixelFormat::pf1bit},
        {"2 bits (pfCustom) keep their 4-entry table", 7, 3, 2, {}, 4, false, PixelFormat::pfCustom},
        {"4 bits, odd width 7, short table of 5", 7, 4, 4, {}, 5, false, PixelFormat::pf4bit},
        {"8 bits, width 5, full table", 5, 3, 8, {}, 256, false, PixelFormat::pf8bit},
        {"8 bits, short table of 12", 6, 2, 8, {}, 12, false, PixelFormat::pf8bit},
        {"16 bits plain is pf15bit", 3, 3, 16, {}, 0, false, PixelFormat::pf15bit},
        {"16 bits 565 masks is pf16bit", 3, 2, 16, kMasks565, 0, false, PixelFormat::pf16bit},
        {"16 bits 4444 masks is pfCustom", 5, 2, 16, kMasks4444, 0, false, PixelFormat::pfCustom},
        {"24 bits, odd width 3", 3, 4, 24, {}, 0, false, PixelFormat::pf24bit},
        {"24 bits, width 1 (row padded from 3 to 4 bytes)", 1, 7, 24, {}, 0, false, PixelFormat::pf24bit},
        {"32 bits plain is pf32bit", 3, 2, 32, {}, 0, false, PixelFormat::pf32bit},
        {"32 bits with swapped masks is pfCustom", 2, 2, 32, kMasksBgr32, 0, false, PixelFormat::pfCustom},
        {"core header, 1 bit", 9, 3, 1, {}, 2, true, PixelFormat::pf1bit},
        {"core header, 4 bits", 5, 2, 4, {}, 16, true, PixelFormat::pf4bit},
        {"core header, 8 bits, full table", 3, 3, 8, {}, 256, true, PixelFormat::pf8bit},
        {"core header, 24 bits", 3, 2, 24, {}, 0, true, PixelFormat::pf24bit},
    };
    for (const Case& c : kCases) {
        TBitmap bitmap = patternedBitmap(c.width, c.height, c.bitsPerPixel, c.masks, c.paletteEntries);
        // Only the core cases ask for the 12-byte header; the round trip also checks that the mark
        // comes back from the file.
        bitmap.SetCoreHeader(c.core);
        // Checks the fixture's format before the codec is tested, so a changed fixture fails here
        // with the case name instead of as a codec difference.
        ASSERT_EQ(bitmap.GetPixelFormat(), c.format) << c.name;
        const TBitmap readBack = decodeBmp(encodeBmp(bitmap));
        expectSameBitmap(readBack, bitmap, c.name);
    }
}

// Each case checks the file length and then fields at fixed offsets as little-endian numbers. For
// the 4-bit case, three pixels take 12 bits, so 2 bytes padded to 4 per row, and 8 bytes for the
// image; three table entries take 12 bytes, so the pixels start at 14 + 40 + 12 = 66 and the file
// holds 66 + 8 = 74 bytes.
TEST(BmpWriter, LayoutFieldByField)
{
    struct Field {
        std::string_view name;
        std::size_t offset;
        std::size_t bytes;
        std::uint32_t value;
    };
    struct Case {
        std::string_view name;
        TBitmap bitmap;
        std::size_t fileBytes;
        std::vector<Field> fields;
    };

    // 3 x 2 at 4 bits with a table of three colours.
    TBitmap fourBit = TBitmap::CreateDib(3, 2, 4);
    // The expected values at offsets 54 to 65 show each entry's four members written in order as
    // four bytes: {1, 2, 3, 4} reads back as 0x04030201.
    fourBit.SetPalette({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}});
    // Two 4-bit pixels per byte, high nibble first: the top row holds indices 1, 2, 3, and the low
    // nibble of 0x30 is the unused half of the last byte.
    fourBit.ScanLine(0)[0] = 0x12;
    fourBit.ScanLine(0)[1] = 0x30;
    // Row 1 is the bottom row, so it is written first, at offset 66, while row 0 follows at 70.
    fourBit.ScanLine(1)[0] = 0x45;
    fourBit.ScanLine(1)[1] = 0x60;
    // 2 x 1 at 16 bits, 565.
    TBitmap bitFields = TBitmap::CreateDib(2, 1, 16, kMasks565);
    // Little-endian 16-bit pixels: pixel 0 is 0x001F (all blue) and pixel 1 is 0xF800 (all red),
    // so the 4-byte row reads as 0xF800001F.
    bitFields.ScanLine(0)[0] = 0x1F;
    bitFields.ScanLine(0)[3] = 0xF8;
    // 2 x 1 at 8 bits, read from a core-header file.
    TBitmap core = TBitmap::CreateDib(2, 1, 8);
    core.SetPalette({{1, 2, 3, 0}, {4, 5, 6, 0}});
    core.SetCoreHeader(true);
    // Pixel 0 takes index 1 and pixel 1 keeps index 0, so the 2-byte row padded to 4 reads as
    // 0x00000001 at offset 14 + 12 + 2 × 3 = 32, and the file is 36 bytes.
    core.ScanLine(0)[0] = 1;

    const Case kCases[] = {
        {"4 bits with a colour table",
         fourBit,
         74,
         {
             {"signature BM", 0, 2, 0x4D42},
             {"file size", 2, 4, 74},
             {"reserved", 6, 4, 0},
             {"pixel offset after headers and table", 10, 4, 66},
             {"information header size", 14, 4, 40},
             {"width", 18, 4, 3},
             {"height positive: bottom row first", 22, 4, 2},
             {"planes", 26, 2, 1},
             {"bits per pixel", 28, 2, 4},
             {"compression BI_RGB", 30, 4, 0},
             {"image size", 34, 4, 8},
             {"horizontal resolution", 38, 4, 0},
             {"vertical resolution", 42, 4, 0},
             {"colours used: the entries of the table", 46, 4, 3},
             {"important colours", 50, 4, 0},
             {"table entry 0 as blue, green, red, reserved", 54, 4, 0x04030201},
             {"table entry 1", 58, 4, 0x08070605},
             {"table entry 2", 62, 4, 0x0C0B0A09},
             {"bottom row first, padded to 4 bytes", 66, 4, 0x00006045},
             {"top row last", 70, 4, 0x00003012},
         }},
        {"16 bits with bit-field masks",
         bitFields,
         70,
         {
             {"file size", 2, 4, 70},
             {"pixel offset after the masks", 10, 4, 66},
             {"information header size", 14, 4, 40},
             {"bits per pixel", 28, 2, 16},
             {"compression BI_BITFIELDS", 30, 4, 3},
             {"image size", 34, 4, 4},
             {"colours used: no table", 46, 4, 0},
             {"red mask", 54, 4, 0xF800},
             {"green mask", 58, 4, 0x07E0},
             {"blue mask", 62, 4, 0x001F},
             {"the row", 66, 4, 0xF800001F},
         }},
        {"8 bits read with the core header",
         core,
         36,
         {
             {"file size", 2, 4, 36},
             {"pixel offset after 3-byte entries", 10, 4, 32},
             {"core header size", 14, 4, 12},
             {"width as 16 bits", 18, 2, 2},
             {"height as 16 bits", 20, 2, 1},
             {"planes", 22, 2, 1},
             {"bits per pixel", 24, 2, 8},
             {"table entry 0 as blue, green, red", 26, 3, 0x030201},
             {"table entry 1", 29, 3, 0x060504},
             {"the row, padded to 4 bytes", 32, 4, 0x00000001},
         }},
    };
    // The size is an ASSERT, so the field reads below stay inside the file when its length is
    // wrong.
    for (const Case& c : kCases) {
        const std::vector<std::uint8_t> file = encodeBmp(c.bitmap);
        ASSERT_EQ(file.size(), c.fileBytes) << c.name;
        for (const Field& field : c.fields) {
            EXPECT_EQ(readLittleEndian(file, field.offset, field.bytes), field.value) << c.name << ": " << field.name;
        }
    }
}

// Each bitmap asks for the core header but has something the 12-byte form cannot hold, so the
// writer must fall back to the 40-byte information header, with the size 40 at offset 14, and the
// file must still read back with the same width and masks.
TEST(BmpWriter, PicturesTheCoreHeaderCannotDescribeGetTheInformationHeader)
{
    struct Case {
        std::string_view name;
        std::int32_t width;
        int bitsPerPixel;
        BitFields masks;
    };
    // The 16-bit width field ends at 65535, so a width of 65536 needs the 32-bit field.
    const Case kCases[] = {
        {"width 65536 does not fit 16 bits", 65536, 8, {}},
        {"16 bits per pixel have no core form", 4, 16, {}},
        {"32 bits per pixel have no core form", 4, 32, {}},
        {"bit-field masks have no core form", 4, 16, kMasks565},
    };
    for (const Case& c : kCases) {
        // A height of 1 keeps the 65536-wide picture at 64 KiB of 8-bit pixels.
        TBitmap bitmap = TBitmap::CreateDib(c.width, 1, c.bitsPerPixel, c.masks);
        bitmap.SetCoreHeader(true);
        const std::vector<std::uint8_t> file = encodeBmp(bitmap);
        EXPECT_EQ(readLittleEndian(file, 14, 4), 40u) << c.name;
        const TBitmap readBack = decodeBmp(file);
        EXPECT_EQ(readBack.Width(), c.width) << c.name;
        EXPECT_EQ(readBack.Masks(), bitmap.Masks()) << c.name;
    }
}

TEST(BmpWriter, IndexedBitmapWithoutTableGetsABlackTableOfFullLength)
{
    // Every index past a table shows black, so a full black table shows the same picture and
    // keeps readers that ignore the pixel offset in step.
    const TBitmap bitmap = patternedBitmap(3, 2, 4, {}, 0);
    // A table-less 4-bit bitmap must still be written with a table.
    const std::vector<std::uint8_t> file = encodeBmp(bitmap);
    // 2^4 = 16 entries for 4 bits per pixel.
    EXPECT_EQ(readLittleEndian(file, 46, 4), 16u) << "colours used";
    // 14 + 40 + 16 × 4 = 118: the pixels start right after the 64-byte table.
    EXPECT_EQ(readLittleEndian(file, 10, 4), 14u + 40u + 16u * 4u) << "pixel offset";
    const TBitmap readBack = decodeBmp(file);
    // The table reads back as 16 default entries.
    EXPECT_EQ(readBack.Palette(), std::vector<PaletteEntry>(16));
}

TEST(BmpWriter, PremultipliedPixelsAreWrittenUnpremultipliedWithoutChangingTheBitmap)
{
    TBitmap bitmap = TBitmap::CreateDib(4, 1, 32);
    const std::uint8_t pixels[] = {10, 20, 30, 0, 64, 32, 128, 128, 200, 100, 50, 255, 1, 2, 3, 4};
    std::memcpy(bitmap.ScanLine(0), pixels, sizeof pixels);
    bitmap.SetAlphaPremultiplied(true);
    // A snapshot to compare with after encoding, which shows whether encodeBmp touched the pixels.
    const TBitmap before = bitmap;

    const std::vector<std::uint8_t> file = encodeBmp(bitmap);

    // The expected bytes come from unpremultiplied() itself, so the test checks that the writer
    // agrees with that function rather than with fixed numbers.
    const TBitmap want = unpremultiplied(bitmap);
    // 54 header bytes and one 16-byte row, with neither table nor masks at plain 32 bits.
    ASSERT_EQ(file.size(), 54u + 16u);
    EXPECT_EQ(0, std::memcmp(file.data() + 54, want.ScanLine(0), 16)) << "pixels differ from unpremultiplied()";
    EXPECT_EQ(0, std::memcmp(bitmap.ScanLine(0), before.ScanLine(0), 16)) << "the bitmap was changed";
    // The premultiplied mark is left set as well.
    EXPECT_TRUE(bitmap.AlphaPremultiplied());
}

TEST(BmpWriter, EmptyBitmapWritesNothing)
{
    // A default bitmap and one of width 0 both give an empty vector, not a file with headers and
    // no pixels.
    EXPECT_TRUE(encodeBmp(TBitmap()).empty());
    EXPECT_TRUE(encodeBmp(TBitmap::CreateDib(0, 5, 8)).empty());
}

TEST(BmpWriter, RowsAreStreamedInChunksOfAboutOneMebibyte)
{
    // 1500 × 3 = 4500 bytes per row, already a multiple of 4, times 1000 rows.
    const TBitmap bitmap = patternedBitmap(1500, 1000, 24, {}, 0); // 4.5 MB of pixels
    RecordingSink sink;
    writeBmp(bitmap, sink);
    // Nothing but the 54-byte headers and the pixel rows may be written.
    EXPECT_EQ(sink.m_total, 54u + bitmap.ImageBytes());
    // 1 << 20 is 1 MiB; the file's 4.5 MB must reach the sink in several smaller writes.
    EXPECT_LE(sink.m_largestWrite, std::size_t{1} << 20) << "one write held more than 1 MiB";
}

TEST(BmpWriter, SizeFieldsOfAFileOver4GiBAreZero)
{
    // 32768 x 32769 at 32 bits is 4 GiB and 128 KiB of pixels. The pages are never written, so
    // the bitmap costs address space only, and the sink stops the writer after the headers.
    struct HeadersOnly final : ByteSink {
        // An exception type thrown only to stop the writer after its first write.
        struct Enough {};
        // Keeps the first write and throws, so head holds exactly what the writer sent first; the
        // size check below shows that this is the 54 header bytes.
        void write(std::span<const std::uint8_t> bytes) override
        {
            head.assign(bytes.begin(), bytes.end());
            throw Enough{};
        }
        std::vector<std::uint8_t> head;
    };
    // 32768 × 32769 × 4 = 4,295,098,368 bytes, which is 4 GiB plus 128 KiB and one row too many
    // for a 32-bit size field.
    const TBitmap bitmap = TBitmap::CreateDib(32768, 32769, 32);
    HeadersOnly sink;
    EXPECT_THROW(writeBmp(bitmap, sink), HeadersOnly::Enough);
    ASSERT_EQ(sink.head.size(), 54u);
    // A file size that does not fit 32 bits is written as 0.
    EXPECT_EQ(readLittleEndian(sink.head, 2, 4), 0u) << "file size";
    // The pixel offset still fits and keeps its value, 54.
    EXPECT_EQ(readLittleEndian(sink.head, 10, 4), 54u) << "pixel offset";
    EXPECT_EQ(readLittleEndian(sink.head, 18, 4), 32768u) << "width";
    EXPECT_EQ(readLittleEndian(sink.head, 22, 4), 32769u) << "height";
    // The image-size field gets 0 for the same reason as the file size.
    EXPECT_EQ(readLittleEndian(sink.head, 34, 4), 0u) << "image size";
}

// ----- reading hand-made files -----

TEST(BmpReader, RleStreams)
{
    struct Case {
        std::string_view name;
        std::uint16_t bitsPerPixel;
        std::int32_t width;
        std::int32_t height;
        std::vector<std::uint8_t> stream;
        std::vector<std::string> want; ///< palette indices, top row first
    };
    // Streams use the RLE escapes: 0,0 ends a row, 0,1 ends the picture, 0,2 is followed by a
    // right and up delta, and 0,n with n of 3 or more starts an absolute run. In the delta case,
    // 1,1 puts index 1 at the bottom left; 0,2,2,1 moves two right and one up, to x = 3 of the
    // middle row; 1,2 writes index 2 there; and 0,1 ends the picture, giving "0000/0002/1000".
    const Case kCases[] = {
        {"encoded runs and end-of-line fill rows from the bottom up", 8, 4, 3,
         {4, 1, 0, 0, 2, 2, 2, 3, 0, 0, 4, 4, 0, 1}, {"4444", "2233", "1111"}},
        {"absolute run copies its bytes and skips its padding byte", 8, 4, 3,
         {0, 3, 5, 6, 7, 0, 1, 8, 0, 1}, {"0000", "0000", "5678"}},
        {"delta moves right and up, skipped pixels stay index 0", 8, 4, 3,
         {1, 1, 0, 2, 2, 1, 1, 2, 0, 1}, {"0000", "0002", "1000"}},
        {"run past the row end is clipped, not wrapped", 8, 4, 3,
         {6, 3, 0, 0, 1, 4, 0, 1}, {"0000", "4000", "3333"}},
        {"absolute run past the row end is clipped", 8, 4, 3,
         {0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 1, 6, 0, 1}, {"0000", "6000", "1234"}},
        {"delta past the top row ends the picture", 8, 4, 3,
         {1, 7, 0, 2, 0, 5, 1, 8}, {"0000", "0000", "7000"}},
        {"end of bitmap leaves the other pixels at index 0", 8, 4, 3,
         {2, 9, 0, 1}, {"0000", "0000", "9900"}},
        {"a stream that ends after its last row needs no end-of-bitmap", 8, 4, 3,
         {4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 0}, {"3333", "2222", "1111"}},
        {"run on the top row past the image end is clipped", 8, 4, 3,
         {0, 0, 0, 0, 9, 5, 0, 1}, {"5555", "0000", "0000"}},
        {"RLE4 run alternates the two nibbles of its byte", 4, 5, 2,
         {5, 0x12, 0, 0, 3, 0x34, 0, 1}, {"34300", "12121"}},
        {"RLE4 absolute run of odd length, padded to 16 bits", 4, 5, 2,
         {0, 5, 0x12, 0x34, 0x50, 0, 0, 1}, {"00000", "12345"}},
        {"RLE4 run past the row end is clipped", 4, 5, 2,
         {9, 0x12, 0, 0, 1, 0x70, 0, 1}, {"70000", "12121"}},
    };
    for (const Case& c : kCases) {
        BmpFields fields;
        fields.width = c.width;
        fields.height = c.height;
        fields.bitsPerPixel = c.bitsPerPixel;
        // Compression 1 is RLE8 and 2 is RLE4, chosen from the depth so each case needs only its
        // stream.
        fields.compression = c.bitsPerPixel == 8 ? 1 : 2;
        // One black entry is enough: indexGrid reads stored indices, not colours, so indices past
        // the table still show in the grid.
        fields.colorsUsed = 1;
        fields.table = {0, 0, 0, 0};
        fields.pixels = c.stream;
        const TBitmap bitmap = decodeBmp(bmpFile(fields));
        // Both sides are joined so a failure prints the whole grid at once.
        EXPECT_EQ(joined(indexGrid(bitmap)), joined(c.want)) << c.name;
        // RLE pictures keep their depth instead of being widened.
        EXPECT_EQ(bitmap.BitsPerPixel(), c.bitsPerPixel) << c.name;
    }
}

TEST(BmpReader, HeadersTablesAndMasks)
{
    struct Case {
        std::string_view name;
        BmpFields fields;
        PixelFormat format;
        BitFields masks;
        std::vector<PaletteEntry> palette;
        bool core;
        std::vector<std::string> rows; ///< stored bytes up to the last pixel, top row first, hex
    };
    // Two 4-byte entries; the cases expect them back as {1, 2, 3, 0} and {4, 5, 6, 0}.
    const std::vector<std::uint8_t> twoEntries = {1, 2, 3, 0, 4, 5, 6, 0};
    // Each case builds one file from BmpFields and lists the format, masks, table, core mark and
    // stored rows the reader must produce. In the core case the 6 table bytes become two 3-byte
    // entries and the width-3 row is read as "010001", its fourth byte being padding.
    const Case kCases[] = {
        {"rows are stored bottom row first",
         {.width = 2, .height = 2, .colorsUsed = 2, .table = twoEntries, .pixels = {0, 1, 0, 0, 1, 1, 0, 0}},
         PixelFormat::pf8bit, {}, {{1, 2, 3, 0}, {4, 5, 6, 0}}, false, {"0101", "0001"}},
        {"a negative height stores the top row first",
         {.width = 2, .height = -2, .colorsUsed = 2, .table = twoEntries, .pixels = {0, 1, 0, 0, 1, 1, 0, 0}},
         PixelFormat::pf8bit, {}, {{1, 2, 3, 0}, {4, 5, 6, 0}}, false, {"0001", "0101"}},
        {"core header: 3-byte entries, table cut at the pixel offset, core mark set",
         {.headerBytes = 12, .width = 3, .bitsPerPixel = 8, .table = {1, 2, 3, 4, 5, 6}, .pixels = {1, 0, 1, 0}},
         PixelFormat::pf8bit, {}, {{1, 2, 3, 0}, {4, 5, 6, 0}}, true, {"010001"}},
        {"OS/2 16-byte header: implicit table cut at the pixel offset",
         {.headerBytes = 16, .bitsPerPixel = 1, .table = {9, 9, 9, 0}, .pixels = {0x80, 0, 0, 0}},
         PixelFormat::pf1bit, {}, {{9, 9, 9, 0}}, false, {"80"}},
        {"a stated count of used colours keeps a short table",
         {.bitsPerPixel = 4, .colorsUsed = 1, .table = {7, 8, 9, 0}, .pixels = {0x00, 0, 0, 0}},
         PixelFormat::pf4bit, {}, {{7, 8, 9, 0}}, false, {"00"}},
        {"a stated count beyond the depth keeps 2^bits entries",
         {.bitsPerPixel = 1, .colorsUsed = 3, .table = {1, 1, 1, 0, 2, 2, 2, 0, 3, 3, 3, 0}, .pixels = {0x80, 0, 0, 0}},
         PixelFormat::pf1bit, {}, {{1, 1, 1, 0}, {2, 2, 2, 0}}, false, {"80"}},
        {"unused bytes before the pixel offset are skipped",
         {.colorsUsed = 1, .table = {5, 5, 5, 0}, .gapBytes = 6, .pixels = {0x2A, 0, 0, 0}},
         PixelFormat::pf8bit, {}, {{5, 5, 5, 0}}, false, {"2a"}},
        {"the last row may lack its padding",
         {.width = 1, .height = 2, .colorsUsed = 1, .table = {0, 0, 0, 0}, .pixels = {7, 0, 0, 0, 9}},
         PixelFormat::pf8bit, {}, {{0, 0, 0, 0}}, false, {"09", "07"}},
        {"2 bits per pixel are kept as pfCustom with their table",
         {.width = 3, .bitsPerPixel = 2, .colorsUsed = 2, .table = twoEntries, .pixels = {0x64, 0, 0, 0}},
         PixelFormat::pfCustom, {}, {{1, 2, 3, 0}, {4, 5, 6, 0}}, false, {"64"}},
        {"565 masks after a 40-byte header give pf16bit",
         {.bitsPerPixel = 16, .compression = 3, .masksAfterHeader = {0xF800, 0x07E0, 0x001F}, .pixels = {0x34, 0x12, 0, 0}},
         PixelFormat::pf16bit, kMasks565, {}, false, {"3412"}},
        {"555 masks after a 40-byte header are plain pf15bit",
         {.bitsPerPixel = 16, .compression = 3, .masksAfterHeader = {0x7C00, 0x03E0, 0x001F}, .pixels = {1, 2, 0, 0}},
         PixelFormat::pf15bit, {}, {}, false, {"0102"}},
        {"alpha bit fields: four masks after a 40-byte header",
         {.bitsPerPixel = 32, .compression = 6, .masksAfterHeader = {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
          .pixels = {1, 2, 3, 4}},
         PixelFormat::pf32bit, {}, {}, false, {"01020304"}},
        {"a V4 header carries its masks itself",
         {.headerBytes = 108, .bitsPerPixel = 32, .compression = 3, .headerMasks = {0xFF, 0xFF00, 0xFF0000},
          .pixels = {1, 2, 3, 4}},
         PixelFormat::pfCustom, kMasksBgr32, {}, false, {"01020304"}},
        {"a V5 header's masks do not count without BI_BITFIELDS",
         {.headerBytes = 124, .bitsPerPixel = 16, .headerMasks = {0xF800, 0x07E0, 0x001F}, .pixels = {1, 2, 0, 0}},
         PixelFormat::pf15bit, {}, {}, false, {"0102"}},
        // A V5 header's fields after the masks: colour space type, end points, gammas, intent,
        // and the place and size of the colour profile, counted from the start of the header.
        {"a V5 header with a colour profile embedded after the pixels",
         {.headerBytes = 124, .bitsPerPixel = 24,
          .headerMasks = {0, 0, 0, 0, 0x4D424544 /* MBED */, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 128, 64},
          .pixels = [] {
              // The 4-byte row comes first, then 64 bytes standing for the profile. The header
              // starts at file offset 14 and the pixels at 14 + 124 = 138, so the profile offset
              // 128 lands at 14 + 128 = 142, right after the row, with the size 64 stated in the
              // header.
              std::vector<std::uint8_t> bytes = {1, 2, 3, 0};
              bytes.resize(4 + 64, 0xC5);
              return bytes;
          }()},
         PixelFormat::pf24bit, {}, {}, false, {"010203"}},
        {"a V5 header naming a linked colour profile after the pixels",
         {.headerBytes = 124, .bitsPerPixel = 24,
          .headerMasks = {0, 0, 0, 0, 0x4C494E4B /* LINK */, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 128, 17},
          .pixels = {1, 2, 3, 0, 'C', ':', '\\', 't', 'e', 'm', 'p', '\\', 't', 'e', 's', 't', '.', 'i', 'c', 'c', 0}},
         PixelFormat::pf24bit, {}, {}, false, {"010203"}},
        {"a 52-byte header with 4444 masks is pfCustom",
         {.headerBytes = 52, .bitsPerPixel = 16, .compression = 3, .headerMasks = {0x0F00, 0x00F0, 0x000F},
          .pixels = {1, 2, 0, 0}},
         PixelFormat::pfCustom, kMasks4444, {}, false, {"0102"}},
        {"a table at 24 bits is skipped",
         {.bitsPerPixel = 24, .colorsUsed = 2, .table = twoEntries, .pixels = {1, 2, 3, 0}},
         PixelFormat::pf24bit, {}, {}, false, {"010203"}},
    };
    for (const Case& c : kCases) {
        // bmpFile gives the bytes and decodeBmp reads them straight back.
        const TBitmap bitmap = decodeBmp(bmpFile(c.fields));
        EXPECT_EQ(pixelFormatName(bitmap.GetPixelFormat()), std::string_view(pixelFormatName(c.format))) << c.name;
        EXPECT_EQ(bitmap.Masks(), c.masks) << c.name;
        EXPECT_EQ(bitmap.Palette(), c.palette) << c.name;
        EXPECT_EQ(bitmap.CoreHeader(), c.core) << c.name;
        std::vector<std::string> rows;
        for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
            // Rows are compared as stored bytes up to the last pixel, so padding bytes play no
            // part.
            rows.push_back(rowHex(bitmap, y));
        }
        EXPECT_EQ(joined(rows), joined(c.rows)) << c.name;
    }
}

TEST(BmpReader, MalformedFilesAreRefused)
{
    // A 2 x 2 8-bit file with one table entry and two 4-byte rows, which loads; every case changes
    // one thing in it or in its bytes.
    const BmpFields valid{.width = 2, .height = 2, .colorsUsed = 1, .table = {0, 0, 0, 0}, .pixels = std::vector<std::uint8_t>(8)};
    // Copies the valid fields, applies one change and builds the file, so each case differs from a
    // loadable file in one place.
    const auto with = [&](auto change) {
        BmpFields fields = valid;
        change(fields);
        return bmpFile(fields);
    };
    // Truncates a file to size bytes, to end it inside a given header.
    const auto cut = [](std::vector<std::uint8_t> bytes, std::size_t size) {
        bytes.resize(size);
        return bytes;
    };
    struct Case {
        std::string_view name;
        std::vector<std::uint8_t> file;
        std::string_view want;
    };
    // Only the second signature byte changes, so the file is valid apart from "BM".
    std::vector<std::uint8_t> notBm = bmpFile(valid);
    notBm[1] = 'A';
    // Worked numbers: each row needs 2 pixel bytes, and only the last may lack its padding, so 4 +
    // 2 = 6 bytes are needed and 5 are refused. A stated table of 200 entries needs 800 bytes, but
    // the pixel offset 58 leaves room for one. The RLE case needs 100000 × 100000 bytes, which is
    // 10^10 and over the 8589934592-byte limit in the expected message, and its stream is only the
    // end-of-bitmap escape.
    const Case kCases[] = {
        {"no BM signature", notBm, kNotValid},
        {"empty file", {}, kNotValid},
        {"file ends inside the file header", cut(bmpFile(valid), 10), kNotValid},
        {"file ends inside the information header", cut(bmpFile(valid), 30), kNotValid},
        {"header size 66 belongs to no version", with([](BmpFields& f) { f.headerBytes = 66; }), kNotValid},
        {"width 0", with([](BmpFields& f) { f.width = 0; }), kNotValid},
        {"negative width", with([](BmpFields& f) { f.width = -2; }), kNotValid},
        {"height 0", with([](BmpFields& f) { f.height = 0; }), kNotValid},
        {"height -2^31 has no positive counterpart",
         with([](BmpFields& f) { f.height = std::numeric_limits<std::int32_t>::min(); }), kNotValid},
        {"2 planes", with([](BmpFields& f) { f.planes = 2; }), kNotValid},
        {"3 bits per pixel", with([](BmpFields& f) { f.bitsPerPixel = 3; }), kNotValid},
        {"64 bits per pixel are refused", with([](BmpFields& f) { f.bitsPerPixel = 64; }), kNotValid},
        {"RLE8 at 4 bits per pixel", with([](BmpFields& f) { f.bitsPerPixel = 4; f.compression = 1; }), kNotValid},
        {"RLE stored top-down", with([](BmpFields& f) { f.height = -2; f.compression = 1; }), kNotValid},
        {"embedded JPEG", with([](BmpFields& f) { f.bitsPerPixel = 24; f.compression = 4; }), kNotValid},
        {"embedded PNG", with([](BmpFields& f) { f.bitsPerPixel = 24; f.compression = 5; }), kNotValid},
        {"bit fields at 8 bits per pixel", with([](BmpFields& f) { f.compression = 3; f.masksAfterHeader = {1, 2, 4}; }),
         kNotValid},
        {"OS/2 Huffman compression in a 64-byte header",
         with([](BmpFields& f) { f.headerBytes = 64; f.bitsPerPixel = 1; f.compression = 3; }), kNotValid},
        {"pixel offset inside the information header", with([](BmpFields& f) { f.pixelOffset = 20; }), kNotValid},
        {"pixel offset past the file end", with([](BmpFields& f) { f.pixelOffset = 1000; }), kNotValid},
        {"a stated table longer than the file",
         with([](BmpFields& f) { f.colorsUsed = 200; f.pixelOffset = 14 + 40 + 4; }), kNotValid},
        {"pixel data one byte short of the last pixel", with([](BmpFields& f) { f.pixels.resize(5); }), kNotValid},
        {"huge width and height with a few bytes of pixels",
         with([](BmpFields& f) { f.width = 0x7FFFFFFF; f.height = 0x7FFFFFFF; f.bitsPerPixel = 24; }), kNotValid},
        {"RLE stream ends before its end-of-bitmap and its last row",
         with([](BmpFields& f) { f.compression = 1; f.pixels = {2, 1, 0, 0}; }), kNotValid},
        {"RLE absolute run cut off by the file end",
         with([](BmpFields& f) { f.compression = 1; f.pixels = {0, 4, 1, 2}; }), kNotValid},
        {"RLE delta cut off by the file end", with([](BmpFields& f) { f.compression = 1; f.pixels = {0, 2, 1}; }),
         kNotValid},
        {"RLE picture over the memory limit is refused before its stream is read",
         with([](BmpFields& f) { f.width = 100000; f.height = 100000; f.compression = 1; f.pixels = {0, 1}; }),
         "EOutOfResources: Image too large: 100000 x 100000 pixels at 8 bits per pixel exceed the limit of 8589934592 bytes"},
    };
    for (const Case& c : kCases) {
        // errorOf turns whatever the decoder throws into text, so the cases compare messages and
        // not exception types.
        EXPECT_EQ(errorOf([&] { decodeBmp(c.file); }), c.want) << c.name;
    }
}

// ----- the public corpus -----

struct CorpusCase {
    std::string_view file;
    std::int32_t width;
    std::int32_t height;
    PixelFormat format;
};

// Loads one corpus file, checks its size and format, then writes it with encodeBmp and reads it
// again to compare every stored byte.
void expectLoads(const CorpusCase& c)
{
    SCOPED_TRACE(c.file);
    const std::vector<std::uint8_t> data = readFile(corpusFile(c.file));
    // An empty read means the file was not found, and the decoder checks below would then only
    // report a refused file.
    ASSERT_FALSE(data.empty());
    TBitmap bitmap;
    // The decode runs inside errorOf, so an exception fails the check with its message instead of
    // ending the test.
    ASSERT_EQ(errorOf([&] { bitmap = decodeBmp(data); }), "(no error)");
    EXPECT_EQ(bitmap.Width(), c.width);
    EXPECT_EQ(bitmap.Height(), c.height);
    EXPECT_EQ(pixelFormatName(bitmap.GetPixelFormat()), std::string_view(pixelFormatName(c.format)));
    // What was read is written again in its own format and reads back the same.
    expectSameBitmap(decodeBmp(encodeBmp(bitmap)), bitmap, "written and read again");
}

TEST(BmpCorpus, BmpSuiteGoodFilesLoadWithTheirSizeAndFormat)
{
    const CorpusCase kCases[] = {
        {"bmpsuite/g/pal1.bmp", 127, 64, PixelFormat::pf1bit},
        {"bmpsuite/g/pal1bg.bmp", 127, 64, PixelFormat::pf1bit},
        {"bmpsuite/g/pal1wb.bmp", 127, 64, PixelFormat::pf1bit},
        {"bmpsuite/g/pal4.bmp", 127, 64, PixelFormat::pf4bit},
        {"bmpsuite/g/pal4gs.bmp", 127, 64, PixelFormat::pf4bit},
        {"bmpsuite/g/pal4rle.bmp", 127, 64, PixelFormat::pf4bit},
        {"bmpsuite/g/pal8-0.bmp", 127, 64, PixelFormat::pf8bit},
        {"bmpsuite/g/pal8.bmp", 127, 64, PixelFormat::pf8bit},
        {"bmpsuite/g/pal8gs.bmp", 127, 64, PixelFormat::pf8bit},
        {"bmpsuite/g/pal8nonsquare.bmp", 127, 32, PixelFormat::pf8bit},
        {"bmpsuite/g/pal8os2.bmp", 127, 64, PixelFormat::pf8bit},
        {"bmpsuite/g/pal8rle.bmp", 127, 64, PixelFormat::pf8bit},
        {"bmpsuite/g/pal8topdown.bmp", 127, 64, PixelFormat::pf8bit},
        {"bmpsuite/g/pal8v4.bmp", 127, 64, PixelFormat::pf8bit},
        {"bmpsuite/g/pal8v5.bmp", 127, 64, PixelFormat::pf8bit},
        {"bmpsuite/g/pal8w124.bmp", 124, 61, PixelFormat::pf8bit},
        {"bmpsuite/g/pal8w125.bmp", 125, 62, PixelFormat::pf8bit},
        {"bmpsuite/g/pal8w126.bmp", 126, 63, PixelFormat::pf8bit},
        {"bmpsuite/g/rgb16-565.bmp", 127, 64, PixelFormat::pf16bit},
        {"bmpsuite/g/rgb16-565pal.bmp", 127, 64, PixelFormat::pf16bit},
        {"bmpsuite/g/rgb16.bmp", 127, 64, PixelFormat::pf15bit},
        {"bmpsuite/g/rgb16bfdef.bmp", 127, 64, PixelFormat::pf15bit},
        {"bmpsuite/g/rgb24.bmp", 127, 64, PixelFormat::pf24bit},
        {"bmpsuite/g/rgb24pal.bmp", 127, 64, PixelFormat::pf24bit},
        {"bmpsuite/g/rgb32.bmp", 127, 64, PixelFormat::pf32bit},
        {"bmpsuite/g/rgb32bf.bmp", 127, 64, PixelFormat::pfCustom},
        {"bmpsuite/g/rgb32bfdef.bmp", 127, 64, PixelFormat::pf32bit},
    };
    // Each listed file must load with its stated size and format.
    for (const CorpusCase& c : kCases) {
        expectLoads(c);
    }
    // Compared by file name only, since corpusFiles and corpusFile may give the path in different
    // forms.
    std::set<std::string> listed;
    for (const CorpusCase& c : kCases) {
        listed.insert(corpusFile(c.file).filename().string());
    }
    // Every file in the folder must be listed, so a file added to the corpus fails this test until
    // a case for it is written.
    for (const auto& path : corpusFiles("bmpsuite/g")) {
        EXPECT_TRUE(listed.contains(path.filename().string())) << path << " is not checked";
    }
}

TEST(BmpCorpus, OtherValidFilesLoadWithTheirSizeAndFormat)
{
    const CorpusCase kCases[] = {
        {"image-rs/bmp/Core_1_Bit.bmp", 435, 353, PixelFormat::pf1bit},
        {"image-rs/bmp/Core_4_Bit.bmp", 435, 353, PixelFormat::pf4bit},
        {"image-rs/bmp/Core_8_Bit.bmp", 435, 353, PixelFormat::pf8bit},
        {"image-rs/bmp/Info_1_Bit.bmp", 6, 6, PixelFormat::pf1bit},
        {"image-rs/bmp/Info_1_Bit_Top_Down.bmp", 6, 6, PixelFormat::pf1bit},
        {"image-rs/bmp/Info_4_Bit.bmp", 6, 6, PixelFormat::pf4bit},
        {"image-rs/bmp/Info_4_Bit_Top_Down.bmp", 6, 6, PixelFormat::pf4bit},
        {"image-rs/bmp/Info_8_Bit.bmp", 6, 6, PixelFormat::pf8bit},
        {"image-rs/bmp/Info_8_Bit_Top_Down.bmp", 6, 6, PixelFormat::pf8bit},
        {"image-rs/bmp/Info_A8_R8_G8_B8.bmp", 6, 6, PixelFormat::pf32bit},
        {"image-rs/bmp/Info_A8_R8_G8_B8_Top_Down.bmp", 6, 6, PixelFormat::pf32bit},
        {"image-rs/bmp/Info_R8_G8_B8.bmp", 6, 6, PixelFormat::pf24bit},
        {"image-rs/bmp/Info_R8_G8_B8_Top_Down.bmp", 6, 6, PixelFormat::pf24bit},
        {"image-rs/bmp/Info_X1_R5_G5_B5.bmp", 6, 6, PixelFormat::pf15bit},
        {"image-rs/bmp/Info_X1_R5_G5_B5_Top_Down.bmp", 6, 6, PixelFormat::pf15bit},
        {"image-rs/bmp/V3_A1_R5_G5_B5.bmp", 6, 6, PixelFormat::pf15bit},
        {"image-rs/bmp/V3_A1_R5_G5_B5_Top_Down.bmp", 6, 6, PixelFormat::pf15bit},
        {"image-rs/bmp/V3_A4_R4_G4_B4.bmp", 6, 6, PixelFormat::pfCustom},
        {"image-rs/bmp/V3_A4_R4_G4_B4_Top_Down.bmp", 6, 6, PixelFormat::pfCustom},
        {"image-rs/bmp/V3_R5_G6_B5.bmp", 6, 6, PixelFormat::pf16bit},
        {"image-rs/bmp/V3_R5_G6_B5_Top_Down.bmp", 6, 6, PixelFormat::pf16bit},
        {"image-rs/bmp/V3_X4_R4_G4_B4.bmp", 6, 6, PixelFormat::pfCustom},
        {"image-rs/bmp/V3_X4_R4_G4_B4_Top_Down.bmp", 6, 6, PixelFormat::pfCustom},
        {"image-rs/bmp/V3_X8_R8_G8_B8.bmp", 6, 6, PixelFormat::pfCustom},
        {"image-rs/bmp/V3_X8_R8_G8_B8_Top_Down.bmp", 6, 6, PixelFormat::pfCustom},
        {"image-rs/bmp/V4_24_Bit.bmp", 435, 353, PixelFormat::pf24bit},
        {"image-rs/bmp/V4_A8_R8_G8_B8.bmp", 16, 16, PixelFormat::pf32bit},
        {"image-rs/bmp/V4_R5_G6_B5.bmp", 16, 16, PixelFormat::pf16bit},
        {"image-rs/bmp/V5_24_Bit.bmp", 435, 353, PixelFormat::pf24bit},
        {"image-rs/bmp/V5_A1_R5_G5_B5.bmp", 16, 16, PixelFormat::pf15bit},
        {"image-rs/bmp/V5_A8_R8_G8_B8_Rgb.bmp", 32, 32, PixelFormat::pf32bit},
        {"image-rs/bmp/imagemagick_invalid_run_length_issue_2321.bmp", 25, 22, PixelFormat::pf8bit},
        {"image-rs/bmp/lenient/V5_A8_R8_G8_B8_Rgb_BadMask.bmp", 4, 4, PixelFormat::pf32bit},
        {"image-rs/bmp/lenient/rle_overflow.bmp", 2, 2, PixelFormat::pf8bit},
        {"pillow/hopper.bmp", 128, 128, PixelFormat::pf24bit},
        {"pillow/hopper_rle8.bmp", 128, 128, PixelFormat::pf8bit},
        {"pillow/hopper_rle8_grayscale.bmp", 256, 10, PixelFormat::pf8bit},
        {"pillow/mmap_error.bmp", 127, 64, PixelFormat::pf8bit},
        {"pillow/rgb32bf-abgr.bmp", 127, 64, PixelFormat::pfCustom},
        {"pillow/rgb32bf-rgba.bmp", 127, 64, PixelFormat::pfCustom},
        {"zigimg-test-suite/bmp/simple_v4.bmp", 8, 1, PixelFormat::pf24bit},
        {"zigimg-test-suite/bmp/windows_rgba_v5.bmp", 240, 160, PixelFormat::pf32bit},
        {"libgdiplus-tests/test.bmp", 100, 68, PixelFormat::pf24bit},
        {"libjpeg-turbo-testimages/shira_bird8.bmp", 192, 144, PixelFormat::pf24bit},
        {"libjpeg-turbo-testimages/vgl_6434_0018a.bmp", 119, 96, PixelFormat::pf24bit},
        {"libjpeg-turbo-testimages/vgl_6548_0026a.bmp", 128, 95, PixelFormat::pf24bit},
    };
    // Here only the listed files are checked; no folder is compared against the list.
    for (const CorpusCase& c : kCases) {
        expectLoads(c);
    }
}

TEST(BmpCorpus, PixelsMatchTheSuitesReferenceRenderings)
{
    struct Case {
        std::string_view file;
        std::string_view reference; ///< in bmpsuite/html
        int tolerance;              ///< largest difference of a colour byte
    };
    // Channels narrower than 8 bits are widened by repeating their top bits; the reference
    // renderings scale them, which differs by 1 now and then. The "-0" renderings show the
    // pixels an RLE stream skips as palette index 0, as this reader leaves them.
    const Case kCases[] = {
        {"g/pal1.bmp", "pal1.png", 0},
        {"g/pal1wb.bmp", "pal1.png", 0},
        {"g/pal1bg.bmp", "pal1bg.png", 0},
        {"g/pal4.bmp", "pal4.png", 0},
        {"g/pal4gs.bmp", "pal4gs.png", 0},
        {"g/pal4rle.bmp", "pal4.png", 0},
        {"g/pal8.bmp", "pal8.png", 0},
        {"g/pal8-0.bmp", "pal8.png", 0},
        {"g/pal8gs.bmp", "pal8gs.png", 0},
        {"g/pal8rle.bmp", "pal8.png", 0},
        {"g/pal8w126.bmp", "pal8w126.png", 0},
        {"g/pal8w125.bmp", "pal8w125.png", 0},
        {"g/pal8w124.bmp", "pal8w124.png", 0},
        {"g/pal8topdown.bmp", "pal8.png", 0},
        {"g/pal8nonsquare.bmp", "pal8nonsquare-e.png", 0},
        {"g/pal8os2.bmp", "pal8.png", 0},
        {"g/pal8v4.bmp", "pal8.png", 0},
        {"g/pal8v5.bmp", "pal8.png", 0},
        {"g/rgb16.bmp", "rgb16.png", 1},
        {"g/rgb16bfdef.bmp", "rgb16.png", 1},
        {"g/rgb16-565.bmp", "rgb16-565.png", 1},
        {"g/rgb16-565pal.bmp", "rgb16-565.png", 1},
        {"g/rgb24.bmp", "rgb24.png", 0},
        {"g/rgb24pal.bmp", "rgb24.png", 0},
        {"g/rgb32.bmp", "rgb24.png", 0},
        {"g/rgb32bfdef.bmp", "rgb24.png", 0},
        {"g/rgb32bf.bmp", "rgb24.png", 0},
        {"q/pal1p1.bmp", "pal1p1.png", 0},
        {"q/pal2.bmp", "pal2.png", 0},
        {"q/pal2color.bmp", "pal2color.png", 0},
        {"q/pal4rletrns.bmp", "pal4rletrns-0.png", 0},
        {"q/pal4rlecut.bmp", "pal4rlecut-0.png", 0},
        {"q/pal8rletrns.bmp", "pal8rletrns-0.png", 0},
        {"q/pal8rlecut.bmp", "pal8rlecut-0.png", 0},
        {"q/pal8offs.bmp", "pal8.png", 0},
        {"q/pal8oversizepal.bmp", "pal8.png", 0},
        {"q/pal8os2-sz.bmp", "pal8.png", 0},
        {"q/pal8os2-hs.bmp", "pal8.png", 0},
        {"q/pal8os2sp.bmp", "pal8.png", 0},
        {"q/pal8os2v2.bmp", "pal8.png", 0},
        {"q/pal8os2v2-16.bmp", "pal8.png", 0},
        {"q/pal8os2v2-sz.bmp", "pal8.png", 0},
        {"q/pal8os2v2-40sz.bmp", "pal8.png", 0},
        {"q/rgb16-231.bmp", "rgb16-231.png", 0},
        {"q/rgb16-3103.bmp", "rgb16-3103.png", 1},
        {"q/rgb24largepal.bmp", "rgb24.png", 0},
        {"q/rgb32h52.bmp", "rgb24.png", 0},
        {"q/rgb32-xbgr.bmp", "rgb24.png", 0},
        {"q/rgb32-111110.bmp", "rgb24.png", 1},
        {"q/rgb32-7187.bmp", "rgb32-7187.png", 1},
        {"b/rgb16-880.bmp", "rgb16-880.png", 0},
    };
    // File paths and reference names are relative to the suite folder; the references are in its
    // html folder.
    const std::string suite = "bmpsuite/";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        // Both pictures are turned into 24-bit RGB, so different storages and depths compare byte
        // by byte.
        const TBitmap have = toRgb24(decodeBmp(readFile(corpusFile(suite + std::string(c.file)))));
        const TBitmap want = toRgb24(decodePng(readFile(corpusFile(suite + "html/" + std::string(c.reference)))));
        // ASSERTs, so the loops below never read past the smaller picture.
        ASSERT_EQ(have.Width(), want.Width());
        ASSERT_EQ(have.Height(), want.Height());
        int largest = 0;
        for (std::int32_t y = 0; y < want.Height(); ++y) {
            // Three bytes per pixel up to the width, so row padding is left out.
            for (std::size_t i = 0; i < 3 * static_cast<std::size_t>(want.Width()); ++i) {
                // The bytes are promoted to int before subtracting, so std::abs sees a signed
                // difference of up to 255.
                largest = std::max(largest, std::abs(have.ScanLine(y)[i] - want.ScanLine(y)[i]));
            }
        }
        // Reports the largest difference over the whole picture, not the first one, so one failure
        // shows how far off the picture is.
        EXPECT_LE(largest, c.tolerance) << "have a colour byte " << largest << " away from the reference, want at most "
                                        << c.tolerance;
    }
}

TEST(BmpCorpus, BadQuestionableAndMalformedFilesAreRefusedOrLoadSanely)
{
    // Names as built below, folder plus file name; each file listed here must be refused with
    // kNotValid and every other file must load.
    const std::set<std::string_view> kRefused = {
        "bmpsuite/b/badbitcount.bmp",   // 32768 bits per pixel
        "bmpsuite/b/badheadersize.bmp", // header of 66 bytes
        "bmpsuite/b/badplanes.bmp",
        "bmpsuite/b/badwidth.bmp",      // negative width
        "bmpsuite/b/reallybig.bmp",     // far more pixels than data
        "bmpsuite/b/rletopdown.bmp",
        "bmpsuite/b/shortfile.bmp",     // pixel data cut off
        "bmpsuite/q/pal1huffmsb.bmp",   // OS/2 Huffman 1D
        "bmpsuite/q/rgb24jpeg.bmp",
        "bmpsuite/q/rgb24png.bmp",
        "bmpsuite/q/rgb24rle24.bmp",    // OS/2 RLE24
        "bmpsuite/q/rgba64.bmp",
        "bmpsuite/x/ba-bm.bmp",         // OS/2 bitmap array, "BA"
        "malformed/image-rs/bad/bmp/Bad_clrsUsed.bmp", // a stated table far past the file end
        "malformed/image-rs/bad/bmp/Bad_height.bmp",
        "malformed/image-rs/bad/bmp/Bad_unusual_extend_buffer_usage.bmp",
        "malformed/image-rs/bad/bmp/Bad_width.bmp",
        "malformed/pillow/l2rgb_read.bmp",
        "pillow/clipboard.dib",         // no file header
    };
    // A map keyed by folder and file name, so each file is checked once and in a fixed order.
    std::map<std::string, std::filesystem::path> files; // name in the corpus -> path
    for (const std::string_view folder : {"bmpsuite/b", "bmpsuite/q", "bmpsuite/x", "malformed/image-rs/bad/bmp"}) {
        for (const auto& path : corpusFiles(folder)) {
            // The key is built the same way as the strings in kRefused, so the two can be matched.
            files[std::string(folder) + "/" + path.filename().string()] = path;
        }
    }
    // Three files from folders that are not scanned whole; the row-overflow RLE file is not in
    // kRefused, so it must load.
    for (const std::string_view file :
         {"malformed/pillow/l2rgb_read.bmp", "malformed/pillow/hopper_rle8_row_overflow.bmp", "pillow/clipboard.dib"}) {
        files[std::string(file)] = corpusFile(file);
    }
    // A floor on the count, so an empty or missing corpus folder fails here instead of passing
    // with nothing checked.
    ASSERT_GE(files.size(), 65u);
    // `kRefused` lists the files this reader refuses, so that a change of policy shows up here.
    std::vector<std::filesystem::path> paths;
    std::set<std::filesystem::path> refused;
    for (const auto& [name, path] : files) {
        paths.push_back(path);
        // A name in kRefused that no scanned file has is simply never matched.
        if (kRefused.contains(name)) {
            refused.insert(path);
        }
    }
    // Passes the paths, the decoder, the expected refusal message, a check for each loaded bitmap
    // and a test telling which paths must be refused.
    testing::expectEachLoadsOrIsRefused(
        paths, [](std::span<const std::uint8_t> data) { return decodeBmp(data); }, kNotValid,
        [](const TBitmap& bitmap) {
            // A loaded picture must have positive width and height.
            EXPECT_GT(bitmap.Width(), 0);
            EXPECT_GT(bitmap.Height(), 0);
            // It must also convert to 24-bit RGB without changing its width.
            EXPECT_EQ(toRgb24(bitmap).Width(), bitmap.Width());
        },
        [&](const std::filesystem::path& path) { return refused.contains(path); });
}

} // namespace
} // namespace veltrask::images
