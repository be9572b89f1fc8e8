// SPDX-License-Identifier: MIT
// Tests of the JPEG reader and writer: the written stream, round trips, limits and public files.
#include "images/bitmap.h"
#include "images/codecs/jpeg.h"
#include "images/codecs/png.h"
#include "platform/core/errors.h"

#include "codec_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace veltrask::images {
namespace {

using testing::corpusFiles;
using testing::kCorpus;
using testing::readFile;

// Forms the text an EJPEG carries for a libjpeg message code, as in "JPEG error #41", so that
// what() can be compared with JERR_ constants.
std::string jpegErrorText(int code)
{
    return "JPEG error #" + std::to_string(code);
}

/// A bitmap whose colours change slowly (JPEG keeps them close) at any pixel format.
TBitmap smoothBitmap(std::int32_t width, std::int32_t height, int bitsPerPixel)
{
    TBitmap bitmap = TBitmap::CreateDib(width, height, bitsPerPixel);
    // Palette depths get a full table of 2^bits entries (256 for 8 bits), so every index written
    // below has a colour.
    if (bitsPerPixel <= 8) {
        std::vector<PaletteEntry> table(std::size_t{1} << bitsPerPixel);
        for (std::size_t i = 0; i < table.size(); ++i) {
            // Spreads the entries evenly from 0 to 255; with 256 entries, entry i gets level i.
            const auto level = static_cast<std::uint8_t>(i * 255 / (table.size() - 1));
            // Neighbouring entries differ by a level or two in each colour, so neighbouring
            // indices look alike and JPEG keeps them close.
            table[i] = {level, static_cast<std::uint8_t>(level / 2), static_cast<std::uint8_t>(255 - level), 0};
        }
        bitmap.SetPalette(std::move(table));
    }
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (std::int32_t x = 0; x < width; ++x) {
            const auto ux = static_cast<std::size_t>(x);
            // The level rises along the diagonals and stays below 255. In a 20 x 10 picture the
            // bottom-right pixel, x 19 and y 9, gets 28 · 255 / 30 = 238.
            const unsigned level = static_cast<unsigned>(x + y) * 255u / static_cast<unsigned>(width + height);
            switch (bitsPerPixel) {
            // The 8-bit case stores the level as the palette index.
            case 8: row[ux] = static_cast<std::uint8_t>(level); break;
            case 16: {
                // Fifteen bits: the level's top five bits go into the two upper fields and their
                // complement into the lowest, with the top bit left 0. Level 238 gives five 29 and
                // pixel 0x77A2.
                const unsigned five = level >> 3;
                const unsigned pixel = five << 10 | five << 5 | (31 - five);
                // The pixel is stored low byte first.
                row[2 * ux] = static_cast<std::uint8_t>(pixel);
                row[2 * ux + 1] = static_cast<std::uint8_t>(pixel >> 8);
                break;
            }
            case 24:
            case 32: {
                // Three or four bytes per pixel; a 32-bit pixel's fourth byte is not written.
                const std::size_t step = static_cast<std::size_t>(bitsPerPixel / 8);
                row[step * ux] = static_cast<std::uint8_t>(level);
                row[step * ux + 1] = static_cast<std::uint8_t>(255 - level);
                row[step * ux + 2] = static_cast<std::uint8_t>(level / 2 + 64);
                break;
            }
            // Other depths get no pixels written.
            default: break;
            }
        }
    }
    return bitmap;
}

/// The largest and the mean absolute difference of the colour bytes of two same-size pictures.
struct Difference {
    unsigned largest = 0;
    double mean = 0;
};

Difference differenceOf(const TBitmap& a, const TBitmap& b)
{
    // Both sides go through toRgb24, so palette, 15-bit, grey and 32-bit pictures are compared as
    // the same three colour bytes.
    const TBitmap left = toRgb24(a);
    const TBitmap right = toRgb24(b);
    Difference difference;
    std::uint64_t total = 0;
    // The two pictures must be the same size, since the loops run over left's size only.
    for (std::int32_t y = 0; y < left.Height(); ++y) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(left.Width()) * 3; ++i) {
            // The bytes are widened to int first so that the subtraction cannot wrap.
            const int delta = std::abs(int{left.ScanLine(y)[i]} - int{right.ScanLine(y)[i]});
            difference.largest = std::max(difference.largest, static_cast<unsigned>(delta));
            total += static_cast<unsigned>(delta);
        }
    }
    // The mean is taken over every colour byte, width · height · 3 of them.
    difference.mean = static_cast<double>(total) / (3.0 * left.Width() * left.Height());
    return difference;
}

// --- Taking a JPEG stream apart ---------------------------------------------------------------

struct Segment {
    std::uint8_t marker = 0;
    std::vector<std::uint8_t> data; ///< without the length bytes
};

/// The marker segments from SOI up to and including SOS; empty when the stream does not start
/// with SOI or a length runs past the end.
std::vector<Segment> headerSegments(const std::vector<std::uint8_t>& file)
{
    // A stream must begin with the SOI bytes 0xFF 0xD8 and have room for a marker and length after
    // them.
    if (file.size() < 4 || file[0] != 0xFF || file[1] != 0xD8) {
        return {};
    }
    std::vector<Segment> segments;
    std::size_t at = 2;
    // Walks marker segments as long as each starts with 0xFF; anything else ends the walk with
    // what was found so far.
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        Segment segment;
        segment.marker = file[at + 1];
        // The length is big-endian and counts its own two bytes, but not the marker's.
        const std::size_t length = std::size_t{file[at + 2]} << 8 | file[at + 3];
        // A length below 2 cannot even cover itself. Either fault discards every segment, not just
        // this one.
        if (length < 2 || at + 2 + length > file.size()) {
            return {};
        }
        // Keeps the length - 2 bytes after the length field, so the next segment starts 2 + length
        // bytes on.
        segment.data.assign(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                            file.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
        segments.push_back(std::move(segment));
        at += 2 + length;
        // SOS is the last segment taken, since entropy-coded data, not marker segments, follows
        // it.
        if (segments.back().marker == 0xDA) {
            break;
        }
    }
    return segments;
}

/// The number of components its frame header gives, 0 when there is none.
int componentsOf(const std::vector<std::uint8_t>& file)
{
    for (const Segment& segment : headerSegments(file)) {
        // SOF markers are 0xC0 to 0xCF except 0xC4 (DHT), 0xC8 and 0xCC (DAC), which share the
        // range.
        const bool startOfFrame = segment.marker >= 0xC0 && segment.marker <= 0xCF && segment.marker != 0xC4 &&
                                  segment.marker != 0xC8 && segment.marker != 0xCC;
        if (startOfFrame && segment.data.size() >= 6) {
            // A frame header holds the precision (1 byte), then height and width (2 bytes each),
            // so the component count sits at index 5.
            return segment.data[5];
        }
    }
    return 0;
}

/// The quantisation tables of the JPEG standard's Annex K, in natural (row by row) order.
constexpr std::array<unsigned, 64> kLuminance{
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  //
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,  //
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,  //
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<unsigned, 64> kChrominance{
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, //
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99, //
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, //
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

/// The natural index of each coefficient in the zigzag order a DQT segment stores.
std::array<std::size_t, 64> zigzag()
{
    std::array<std::size_t, 64> order{};
    std::size_t k = 0;
    // sum is row plus column, from 0 to 14: one pass per anti-diagonal of the 8 x 8 block.
    for (int sum = 0; sum <= 14; ++sum) {
        // Odd diagonals run down and to the left, even ones up and to the right.
        for (int step = 0; step <= 14; ++step) {
            // On odd diagonals the row grows with step, moving down and left; on even ones it
            // shrinks. The order starts 0, 1, 8, 16, 9, 2.
            const int row = sum % 2 == 1 ? step : sum - step;
            const int column = sum - row;
            // Positions outside the block are skipped, so exactly 64 entries are filled.
            if (row >= 0 && row < 8 && column >= 0 && column < 8) {
                order[k++] = static_cast<std::size_t>(row * 8 + column);
            }
        }
    }
    return order;
}

/// A standard table scaled the IJG way for a quality: 5000/q percent below 50, 200 - 2q above;
/// rounded, at least 1, at most 255 when baseline tables are forced. In zigzag order.
std::vector<std::uint8_t> scaledTable(const std::array<unsigned, 64>& base, int quality)
{
    // Quality 90 gives 200 - 180 = 20 percent, and quality 25 gives 5000 / 25 = 200 percent.
    const unsigned percent = quality < 50 ? 5000u / static_cast<unsigned>(quality) : 200u - 2u * static_cast<unsigned>(quality);
    std::vector<std::uint8_t> table;
    // Walking zigzag() emits the values in the order a DQT segment stores them.
    for (std::size_t natural : zigzag()) {
        // Adding 50 before dividing by 100 rounds to nearest: luminance 16 at 20 percent gives
        // (320 + 50) / 100 = 3.
        const unsigned value = std::clamp((base[natural] * percent + 50) / 100, 1u, 255u);
        table.push_back(static_cast<std::uint8_t>(value));
    }
    return table;
}

TEST(JpegWriter, StreamIsBaselineWithTheQuality90Tables)
{
    struct Case {
        std::string_view name;
        // A plain function pointer, which the captureless lambdas in kCases convert to.
        TBitmap (*make)();
    };
    const Case kCases[] = {
        {"24 bits, 20 x 10", [] { return smoothBitmap(20, 10, 24); }},
        {"8-bit palette, 33 x 7", [] { return smoothBitmap(33, 7, 8); }},
        {"32 bits, 1 x 1", [] { return smoothBitmap(1, 1, 32); }},
    };
    // Quality 90 is the quality this test expects encodeJpeg to use.
    const std::vector<std::uint8_t> wantLuminance = scaledTable(kLuminance, 90);
    const std::vector<std::uint8_t> wantChrominance = scaledTable(kChrominance, 90);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const TBitmap bitmap = c.make();
        const std::vector<std::uint8_t> file = encodeJpeg(bitmap);
        ASSERT_GE(file.size(), 4u);
        EXPECT_EQ(file[file.size() - 2], 0xFF);
        EXPECT_EQ(file[file.size() - 1], 0xD9) << "the stream does not end with EOI";
        const std::vector<Segment> segments = headerSegments(file);
        ASSERT_FALSE(segments.empty());
        ASSERT_EQ(segments.back().marker, 0xDA) << "no SOS";

        std::map<int, std::vector<std::uint8_t>> tables;
        int frames = 0;
        for (const Segment& segment : segments) {
            if (segment.marker == 0xDB) {
                // One or more tables: a byte of precision (high nibble) and id, then 64 values.
                for (std::size_t at = 0; at + 65 <= segment.data.size(); at += 65) {
                    // The high nibble is the precision, which baseline requires to be 0 (8-bit
                    // values).
                    EXPECT_EQ(segment.data[at] >> 4, 0) << "have 16-bit table values, want 8-bit (baseline)";
                    // The low nibble is the table id; a later table with the same id replaces the
                    // earlier one in the map.
                    tables[segment.data[at] & 0x0F].assign(segment.data.begin() + static_cast<std::ptrdiff_t>(at + 1),
                                                            segment.data.begin() + static_cast<std::ptrdiff_t>(at + 65));
                }
            }
            const bool startOfFrame = segment.marker >= 0xC0 && segment.marker <= 0xCF && segment.marker != 0xC4 &&
                                      segment.marker != 0xC8 && segment.marker != 0xCC;
            if (startOfFrame) {
                ++frames;
                EXPECT_EQ(segment.marker, 0xC0) << "have SOF" << (segment.marker - 0xC0) << ", want SOF0 (baseline)";
                // The expected payload: precision 8, height and width big-endian, three
                // components, then for each component its id, its sampling as horizontal << 4 |
                // vertical, and its quantisation table id.
                const std::vector<std::uint8_t> want{8,
                                                     static_cast<std::uint8_t>(bitmap.Height() >> 8),
                                                     static_cast<std::uint8_t>(bitmap.Height()),
                                                     static_cast<std::uint8_t>(bitmap.Width() >> 8),
                                                     static_cast<std::uint8_t>(bitmap.Width()),
                                                     3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
                EXPECT_EQ(segment.data, want) << "SOF0: 8-bit YCbCr, 2x2 luminance sampling, tables 0/1/1";
            }
        }
        EXPECT_EQ(frames, 1);
        // Exactly tables 0 and 1 must appear, also for the palette and 32-bit sources, which are
        // written as colour too.
        ASSERT_EQ(tables.size(), 2u);
        EXPECT_EQ(tables[0], wantLuminance);
        EXPECT_EQ(tables[1], wantChrominance);
    }
}

TEST(JpegRoundTrip, EveryPixelFormatComesBackAsCloseColour)
{
    struct Case {
        std::string_view name;
        std::int32_t width;
        std::int32_t height;
        int bitsPerPixel;
    };
    const Case kCases[] = {
        {"24 bits, odd size", 37, 21, 24},
        {"24 bits, one pixel", 1, 1, 24},
        {"32 bits, fourth byte dropped", 16, 16, 32},
        {"15 bits, widened", 40, 9, 16},
        {"8-bit palette, palette colours", 30, 30, 8},
        {"8-bit palette, more rows than one band", 7, 200, 8},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const TBitmap source = smoothBitmap(c.width, c.height, c.bitsPerPixel);
        const TBitmap read = decodeJpeg(encodeJpeg(source));
        // Every source format, palette included, comes back as 24-bit.
        ASSERT_EQ(read.GetPixelFormat(), PixelFormat::pf24bit) << "have " << pixelFormatName(read.GetPixelFormat());
        ASSERT_EQ(read.Width(), c.width);
        ASSERT_EQ(read.Height(), c.height);
        const Difference difference = differenceOf(read, source);
        // Allowed are at most 24 levels per colour byte, and 3 on average.
        EXPECT_LE(difference.largest, 24u);
        EXPECT_LE(difference.mean, 3.0);
    }
}

TEST(JpegWriter, SideOver65500FailsWithError41AndEmptyBitmapGivesNothing)
{
    struct Case {
        std::string_view name;
        std::int32_t width;
        std::int32_t height;
        bool fails;
    };
    const Case kCases[] = {
        {"65501 x 1 is too wide", 65501, 1, true},
        {"1 x 65501 is too tall", 1, 65501, true},
        {"65500 x 1 is written", 65500, 1, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A single row or column is enough to test the side limit without needing much memory.
        const TBitmap bitmap = TBitmap::CreateDib(c.width, c.height, 24);
        // Either branch checks the case: a file for a failing case, or an exception for a passing
        // one, reports the mismatch.
        try {
            const std::vector<std::uint8_t> file = encodeJpeg(bitmap);
            EXPECT_FALSE(c.fails) << "have " << file.size() << " bytes, want JPEG error #41";
        } catch (const EJPEG& error) {
            EXPECT_TRUE(c.fails) << "have " << error.what();
            // The message must name exactly this code, not just be any EJPEG.
            EXPECT_EQ(std::string(error.what()), "JPEG error #41");
        }
    }
    // A bitmap without pixels gives an empty vector rather than an error, whether default-made or
    // of zero width.
    EXPECT_TRUE(encodeJpeg(TBitmap()).empty());
    EXPECT_TRUE(encodeJpeg(TBitmap::CreateDib(0, 5, 24)).empty());
}

TEST(JpegWriter, StreamGoesToTheSinkInPiecesAndTheSinksErrorComesThrough)
{
    // Noise compresses badly: a stream of a few megabytes.
    TBitmap noise = TBitmap::CreateDib(2000, 1500, 24);
    // A fixed seed gives the same noise, and so the same stream length, on every run.
    std::mt19937 random(7);
    for (std::int32_t y = 0; y < noise.Height(); ++y) {
        std::uint8_t* row = noise.ScanLine(y);
        // Three bytes a pixel in a 24-bit row.
        for (std::int32_t i = 0; i < 3 * noise.Width(); ++i) {
            row[i] = static_cast<std::uint8_t>(random());
        }
    }
    // Collects what writeJpeg hands over, counts the pieces, and throws once the total would pass
    // failAfter.
    struct Sink final : ByteSink {
        std::size_t failAfter = SIZE_MAX;
        std::vector<std::uint8_t> bytes;
        std::size_t writes = 0;
        void write(std::span<const std::uint8_t> part) override
        {
            // The check runs before appending, so bytes never grows beyond failAfter and a
            // throwing write keeps none of its piece.
            if (bytes.size() + part.size() > failAfter) {
                throw EWriteError("Stream write error");
            }
            bytes.insert(bytes.end(), part.begin(), part.end());
            ++writes;
            // No piece may exceed 1 MiB, so the stream must be handed on in bounded parts.
            EXPECT_LE(part.size(), std::size_t{1} << 20);
        }
    };
    Sink whole;
    writeJpeg(noise, whole);
    // A stream of a few megabytes, in pieces of at most 1 MiB, needs at least three writes.
    EXPECT_GE(whole.writes, 3u);
    EXPECT_EQ(decodeJpeg(whole.bytes).Width(), 2000);

    // 0 fails the first write, 1 MiB fails partway through, and one byte short of the whole stream
    // fails only at the end. The sink's error must come through wherever it happens.
    for (const std::size_t failAfter : {std::size_t{0}, std::size_t{1} << 20, whole.bytes.size() - 1}) {
        SCOPED_TRACE(failAfter);
        Sink failing;
        failing.failAfter = failAfter;
        EXPECT_THROW(writeJpeg(noise, failing), EWriteError);
    }

    Sink tooWide;
    EXPECT_THROW(writeJpeg(TBitmap::CreateDib(65501, 1, 24), tooWide), EJPEG);
    // The size limit is checked before the first byte reaches the sink.
    EXPECT_TRUE(tooWide.bytes.empty()) << "nothing is written before the size is refused";
}

// --- Reading public files ---------------------------------------------------------------------

TEST(JpegReader, LibjpegTurboTestImages)
{
    struct Case {
        std::string_view file;
        std::int32_t width;
        std::int32_t height;
        std::string_view error; ///< empty when the file loads
    };
    const Case kCases[] = {
        {"testorig.jpg", 227, 149, ""},
        {"testimgint.jpg", 227, 149, ""},
        {"testimgari.jpg", 227, 149, ""}, // arithmetic coding
        {"monkey12.jpg", 0, 0, "JPEG error #"}, // 12-bit samples: the 8-bit library refuses them
    };
    // testorig.jpg, decoded once, is the picture the other codings are compared with.
    const TBitmap original = decodeJpeg(readFile(kCorpus / "libjpeg-turbo-testimages" / "testorig.jpg"));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        try {
            const TBitmap bitmap = decodeJpeg(readFile(kCorpus / "libjpeg-turbo-testimages" / c.file));
            // ASSERT here ends the test, so a file that should fail but loads also skips the
            // remaining cases.
            ASSERT_TRUE(c.error.empty()) << "have a picture, want " << c.error;
            EXPECT_EQ(bitmap.GetPixelFormat(), PixelFormat::pf24bit);
            EXPECT_EQ(bitmap.Width(), c.width);
            EXPECT_EQ(bitmap.Height(), c.height);
            // The same picture coded three ways.
            const Difference difference = differenceOf(bitmap, original);
            EXPECT_LE(difference.mean, 3.0);
        } catch (const EJPEG& error) {
            EXPECT_FALSE(c.error.empty()) << "have " << error.what();
            // Only the prefix is checked; the exact code is not pinned down.
            EXPECT_TRUE(std::string_view(error.what()).starts_with(c.error)) << "have " << error.what();
        }
    }
}

TEST(JpegReader, ReferenceTestFilesMatchTheirPngRenderings)
{
    // Files that are not baseline or progressive 8-bit JPEG fail with libjpeg's error.
    struct Failure {
        std::string_view file;
        std::string_view why;
    };
    const Failure kFailures[] = {
        {"lossless/1/jpeg_lossless_sel1.jpg", "lossless JPEG (SOF3)"},
    };
    int compared = 0;
    // Only .jpg files are decoded; the other files found, the PNG renderings among them, are
    // skipped.
    for (const auto& path : corpusFiles("jpeg-decoder-reftest", true)) {
        if (path.extension() != ".jpg") {
            continue;
        }
        // Takes the name relative to the reference directory: rfind finds the directory's name,
        // and 21 is its length including the slash.
        const std::string name = path.generic_string().substr(path.generic_string().rfind("jpeg-decoder-reftest/") + 21);
        SCOPED_TRACE(name);
        // Files listed in kFailures must throw EJPEG instead of being compared.
        const auto failure = std::find_if(std::begin(kFailures), std::end(kFailures),
                                          [&](const Failure& f) { return f.file == name; });
        if (failure != std::end(kFailures)) {
            EXPECT_THROW(decodeJpeg(readFile(path)), EJPEG) << failure->why;
            continue;
        }
        TBitmap bitmap;
        ASSERT_NO_THROW(bitmap = decodeJpeg(readFile(path)));
        std::filesystem::path referencePath = path;
        // The rendering sits beside the JPEG, with the same name and a .png extension.
        referencePath.replace_extension(".png");
        const TBitmap reference = decodePng(readFile(referencePath));
        ASSERT_EQ(bitmap.Width(), reference.Width());
        ASSERT_EQ(bitmap.Height(), reference.Height());
        // A one-component (grey) frame decodes to 8-bit; anything else decodes to 24-bit.
        EXPECT_EQ(bitmap.GetPixelFormat(), componentsOf(readFile(path)) == 1 ? PixelFormat::pf8bit : PixelFormat::pf24bit);
        // Decoders may upsample chroma and round the inverse transform differently; the
        // pictures must still agree closely.
        const Difference difference = differenceOf(bitmap, reference);
        EXPECT_LE(difference.mean, 2.0) << "largest difference " << difference.largest;
        ++compared;
    }
    // At least 13 files must have been compared, so an emptied or moved corpus does not pass
    // silently.
    EXPECT_GE(compared, 13);
}

/// What other programs write, made here with libjpeg itself: a colour picture at quality 95 with
/// the usual 2 x 2 chroma subsampling, grey, progressive, CMYK as Adobe's programs store it
/// (inverted, with their APP14 marker), and with an ICC profile in APP2 segments.
struct Writer {
    std::string_view name;
    // The libjpeg input colour space; JCS_GRAYSCALE and JCS_CMYK change the component count and
    // what each row holds.
    J_COLOR_SPACE space = JCS_RGB;
    bool progressive = false;
    // Length of an ICC profile to embed; 0 writes none.
    std::size_t profileBytes = 0;
};

/// Encodes `picture` (24-bit) as `writer` does. Grey takes the mean of the three colours; CMYK
/// stores inverted ink values (no black), so that its samples are the picture's red, green and
/// blue. Returns the file and, in `expected`, the colours it holds.
std::vector<std::uint8_t> writtenBy(const Writer& writer, const TBitmap& picture, TBitmap& expected)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the output itself and reports its address and length through buffer and
    // size; the buffer is freed with std::free after copying.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(picture.Width());
    info.image_height = static_cast<JDIMENSION>(picture.Height());
    // One component for grey, four for CMYK, three otherwise.
    info.input_components = writer.space == JCS_GRAYSCALE ? 1 : writer.space == JCS_CMYK ? 4 : 3;
    info.in_color_space = writer.space;
    // jpeg_set_defaults reads in_color_space, so the colour space must be set before it.
    jpeg_set_defaults(&info);
    // Quality 95; TRUE forces table values that fit 8-bit baseline.
    jpeg_set_quality(&info, 95, TRUE);
    if (writer.progressive) {
        // Progression is set after the defaults, which would otherwise reset it.
        jpeg_simple_progression(&info);
    }
    jpeg_start_compress(&info, TRUE);
    // The profile goes in after jpeg_start_compress and before the first row. 70000 bytes do not
    // fit one APP2 segment, so libjpeg splits them.
    if (writer.profileBytes > 0) {
        std::vector<JOCTET> profile(writer.profileBytes);
        for (std::size_t i = 0; i < profile.size(); ++i) {
            // The profile bytes follow a simple pattern: i times 7, cut to a byte.
            profile[i] = static_cast<JOCTET>(i * 7);
        }
        jpeg_write_icc_profile(&info, profile.data(), static_cast<unsigned>(profile.size()));
    }
    expected = TBitmap::CreateDib(picture.Width(), picture.Height(), 24);
    // Sized for four components, the most any writer uses.
    std::vector<JSAMPLE> row(static_cast<std::size_t>(picture.Width()) * 4);
    for (std::int32_t y = 0; y < picture.Height(); ++y) {
        const std::uint8_t* bgr = picture.ScanLine(y);
        std::uint8_t* want = expected.ScanLine(y);
        for (std::size_t x = 0; x < static_cast<std::size_t>(picture.Width()); ++x) {
            // The picture is stored blue, green, red, while libjpeg is fed red, green, blue.
            const std::uint8_t b = bgr[3 * x], g = bgr[3 * x + 1], r = bgr[3 * x + 2];
            // An integer mean: (10 + 20 + 31) / 3 = 20.
            const auto grey = static_cast<std::uint8_t>((r + g + b) / 3);
            switch (writer.space) {
            case JCS_GRAYSCALE: row[x] = grey; break;
            case JCS_CMYK:
                row[4 * x] = r;
                row[4 * x + 1] = g;
                row[4 * x + 2] = b;
                // In the inverted form 255 means no black, so the first three values alone carry
                // the colour.
                row[4 * x + 3] = 255;
                break;
            default:
                row[3 * x] = r;
                row[3 * x + 1] = g;
                row[3 * x + 2] = b;
                break;
            }
            // The expected picture holds the colour written in blue, green, red order, with grey
            // spread to all three bytes.
            want[3 * x] = writer.space == JCS_GRAYSCALE ? grey : b;
            want[3 * x + 1] = writer.space == JCS_GRAYSCALE ? grey : g;
            want[3 * x + 2] = writer.space == JCS_GRAYSCALE ? grey : r;
        }
        // Rows are handed to libjpeg one at a time.
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<std::uint8_t> file(buffer, buffer + size);
    std::free(buffer);
    return file;
}

/// A picture whose colours change by a few levels from pixel to pixel at any size, as a scan's
/// do: subsampled chroma and quantisation then keep them close.
TBitmap gentleBitmap(std::int32_t side)
{
    TBitmap bitmap = TBitmap::CreateDib(side, side, 24);
    for (std::int32_t y = 0; y < side; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (std::int32_t x = 0; x < side; ++x) {
            const auto at = 3 * static_cast<std::size_t>(x);
            // With the largest side tested, 33, the channels stay within 60 to 220, 104 to 200 and
            // 100 to 228, so no value wraps at any side tested.
            row[at] = static_cast<std::uint8_t>(60 + 3 * x + 2 * y);
            row[at + 1] = static_cast<std::uint8_t>(200 - 2 * x - y);
            row[at + 2] = static_cast<std::uint8_t>(100 + x + 3 * y);
        }
    }
    return bitmap;
}

TEST(JpegReader, FilesOfOtherWritersAtEverySizeAroundTheBlocks)
{
    const Writer kWriters[] = {
        {"colour, chroma subsampled 2 x 2"},
        {"grey", JCS_GRAYSCALE},
        {"progressive", JCS_RGB, true},
        {"CMYK, inverted, with Adobe's marker", JCS_CMYK},
        {"an ICC profile of 70000 bytes in two APP2 segments", JCS_RGB, false, 70000},
    };
    // Sizes on both sides of the 8-pixel blocks and the 16-pixel subsampled units.
    const std::int32_t kSides[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 32, 33};
    for (const Writer& writer : kWriters) {
        for (const std::int32_t side : kSides) {
            SCOPED_TRACE(std::string(writer.name) + ", " + std::to_string(side) + " x " + std::to_string(side));
            TBitmap expected;
            // writtenBy fills expected with the colours the file should decode to.
            const std::vector<std::uint8_t> file = writtenBy(writer, gentleBitmap(side), expected);
            TBitmap bitmap;
            ASSERT_NO_THROW(bitmap = decodeJpeg(file));
            ASSERT_EQ(bitmap.Width(), side);
            ASSERT_EQ(bitmap.Height(), side);
            // Only grey files come back 8-bit.
            EXPECT_EQ(bitmap.GetPixelFormat(), writer.space == JCS_GRAYSCALE ? PixelFormat::pf8bit : PixelFormat::pf24bit);
            const Difference difference = differenceOf(bitmap, expected);
            EXPECT_LE(difference.mean, 2.0) << "largest difference " << difference.largest;
        }
    }
}

TEST(JpegReader, GreyPictureGetsAGreyTable)
{
    const TBitmap bitmap = decodeJpeg(readFile(kCorpus / "jpeg-decoder-reftest" / "grayscale_square.jpg"));
    ASSERT_EQ(bitmap.GetPixelFormat(), PixelFormat::pf8bit);
    ASSERT_EQ(bitmap.Palette().size(), 256u);
    for (std::size_t i = 0; i < 256; ++i) {
        // Entry i must be grey level i in every colour, with a zero fourth byte.
        const PaletteEntry want{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), 0};
        ASSERT_EQ(bitmap.Palette()[i], want) << "entry " << i;
    }
}

TEST(JpegReader, BrokenFilesFailWithLibjpegsCode)
{
    const std::vector<std::uint8_t> good = readFile(kCorpus / "libjpeg-turbo-testimages" / "testorig.jpg");
    ASSERT_FALSE(good.empty());
    // The frame header of testorig.jpg, found by its marker, with another size written into it.
    auto withSize = [&](std::uint16_t width, std::uint16_t height) {
        std::vector<std::uint8_t> file = good;
        // The search stops 9 bytes short of the end so that the size bytes written after the
        // marker stay inside the file. If no 0xFF 0xC0 is found, the file is returned unchanged.
        for (std::size_t at = 2; at + 9 < file.size(); ++at) {
            if (file[at] == 0xFF && file[at + 1] == 0xC0) {
                // After the marker come 2 length bytes and 1 precision byte, so the height sits at
                // +5 and +6 and the width at +7 and +8, big-endian.
                file[at + 5] = static_cast<std::uint8_t>(height >> 8);
                file[at + 6] = static_cast<std::uint8_t>(height);
                file[at + 7] = static_cast<std::uint8_t>(width >> 8);
                file[at + 8] = static_cast<std::uint8_t>(width);
                break;
            }
        }
        return file;
    };
    struct Case {
        std::string_view name;
        std::vector<std::uint8_t> file;
        int code;
    };
    const Case kCases[] = {
        {"empty input", {}, JERR_INPUT_EMPTY},
        {"no SOI marker", std::vector<std::uint8_t>(good.begin() + 2, good.end()), JERR_NO_SOI},
        {"cut after the frame header, before the first scan", std::vector<std::uint8_t>(good.begin(), good.begin() + 200),
         JERR_SOF_NO_SOS},
        {"a frame of 30000 x 30000 over 5 KB of data: refused before allocating", withSize(30000, 30000), JERR_INPUT_EOF},
        {"a frame of zero height", withSize(227, 0), JERR_EMPTY_IMAGE},
        {"a PNG file with a .jpg name", readFile(kCorpus / "pngsuite" / "basn2c08.png"), JERR_NO_SOI},
    };
    // Each case must throw EJPEG with exactly its libjpeg code; a returned picture counts as a
    // failure.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        try {
            decodeJpeg(c.file);
            ADD_FAILURE() << "have a picture, want " << jpegErrorText(c.code);
        } catch (const EJPEG& error) {
            EXPECT_EQ(std::string(error.what()), jpegErrorText(c.code));
        }
    }
}

/// Damaged JPEG files as fuzzers and broken transfers leave them, made from files of the three
/// codings (libjpeg-turbo's baseline and arithmetic test pictures, and a progressive one written
/// here): cut short, header bytes overwritten, bits of the coded data flipped, and marker
/// segments given lengths of 0, 1 and 65535. The same files every run.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> damagedJpegFiles()
{
    // writtenBy needs a bitmap to receive its expected colours; those are not needed here.
    TBitmap unused;
    const std::pair<std::string, std::vector<std::uint8_t>> kSources[] = {
        {"testorig.jpg", readFile(kCorpus / "libjpeg-turbo-testimages" / "testorig.jpg")},
        {"testimgari.jpg", readFile(kCorpus / "libjpeg-turbo-testimages" / "testimgari.jpg")},
        {"progressive", writtenBy({"progressive", JCS_RGB, true}, smoothBitmap(227, 149, 24), unused)},
    };
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    // A fixed seed makes the damage the same on every run.
    std::mt19937 random(20261213);
    for (const auto& [source, good] : kSources) {
        // The end of the headers: the first scan's data starts after its SOS segment.
        std::size_t headerEnd = 2;
        for (const Segment& segment : headerSegments(good)) {
            headerEnd += 4 + segment.data.size();
        }
        const auto name = [&](std::string_view how, std::size_t n) {
            return source + ": " + std::string(how) + " " + std::to_string(n);
        };
        for (std::size_t k = 1; k <= 10; ++k) {
            // Prefixes of 1/11 up to 10/11 of the file, never empty and never whole.
            files.emplace_back(name("cut to eleventh", k), std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() * k / 11)));
        }
        for (std::size_t k = 0; k < 10; ++k) {
            std::vector<std::uint8_t> file = good;
            // One to four random header bytes are replaced. The range starts at 2, so SOI is kept.
            for (std::size_t n = 1 + random() % 4; n > 0; --n) {
                file[2 + random() % (headerEnd - 2)] = static_cast<std::uint8_t>(random());
            }
            files.emplace_back(name("header bytes overwritten, try", k), std::move(file));
        }
        for (std::size_t k = 0; k < 10; ++k) {
            std::vector<std::uint8_t> file = good;
            for (std::size_t n = 1 + random() % 8; n > 0; --n) {
                // One to eight single bits are flipped in the coded data, between headerEnd and
                // the last two bytes, so the closing marker stays.
                file[headerEnd + random() % (good.size() - 2 - headerEnd)] ^= static_cast<std::uint8_t>(1u << random() % 8);
            }
            files.emplace_back(name("coded bits flipped, try", k), std::move(file));
        }
        // at follows the start of each segment's marker, so at + 2 and at + 3 are its length
        // bytes; for the first segment these are bytes 4 and 5.
        std::size_t at = 2;
        for (const Segment& segment : headerSegments(good)) {
            // Lengths 0 and 1 are too short to cover themselves, and 65535 runs far past the
            // segment.
            for (const unsigned length : {0u, 1u, 65535u}) {
                std::vector<std::uint8_t> file = good;
                file[at + 2] = static_cast<std::uint8_t>(length >> 8);
                file[at + 3] = static_cast<std::uint8_t>(length);
                files.emplace_back(name("length of the segment at byte", at) + " set to " + std::to_string(length), std::move(file));
            }
            at += 4 + segment.data.size();
        }
    }
    return files;
}

TEST(JpegReader, DamagedFilesLoadOrFailCleanly)
{
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files = damagedJpegFiles();
    for (const auto& [name, file] : files) {
        SCOPED_TRACE(name);
        try {
            // A file that loads must give some picture. EJPEG and EOutOfResources are the only
            // failures allowed; any other exception fails the test.
            const TBitmap bitmap = decodeJpeg(file);
            EXPECT_FALSE(bitmap.Empty());
        } catch (const EJPEG&) {
        } catch (const EOutOfResources&) {
        }
    }
    // Three sources with 30 damaged files each, plus three per header segment, give more than 100
    // files.
    EXPECT_GT(files.size(), 100u);
}

TEST(JpegReader, MalformedCorpusLoadsOrFailsCleanly)
{
    std::vector<std::filesystem::path> files;
    for (const auto& path : corpusFiles("malformed/jpeg-decoder-crashtest", true)) {
        if (path.extension() == ".jpg") {
            files.push_back(path);
        }
    }
    // The helper's result is kept as the number of files that decoded; every other file must fail
    // with an error text starting with "EJPEG: ".
    const int decoded = testing::expectEachLoadsOrIsRefused(
        files, [](std::span<const std::uint8_t> data) { return decodeJpeg(data); }, "EJPEG: ");
    EXPECT_GE(decoded, 10); // the crash-test files kept in tests/data all decode to something
}

} // namespace
} // namespace veltrask::images
