// SPDX-License-Identifier: MIT
// Tests of turning and writing at once: rows are handed over final, and the files are the serial ones.
#include "images/codecs/bmp.h"
#include "images/codecs/cog_writer.h"
#include "images/codecs/jpeg.h"
#include "images/codecs/png.h"
#include "images/codecs/tiff_writer.h"
#include "images/rotate/rotate.h"
#include "images/rotate/internal.h"
#include "platform/core/errors.h"

#include "bitmap_fixtures.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace veltrask::images {
namespace {

using rotate_detail::RotateTuning;
using testing::usedRowBytes;

/// A picture with flat areas, stripes and sparse noise, like a map; random palette at 1 to 8 bits.
TBitmap mapLike(std::int32_t width, std::int32_t height, int bitsPerPixel, std::uint32_t seed = 3)
{
    // The fixed seed gives the same picture on every call, which is why the serial and the
    // overlapped runs can be compared byte for byte.
    std::mt19937 random(seed);
    TBitmap bitmap = TBitmap::CreateDib(width, height, bitsPerPixel);
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        // Only the bytes that hold pixels are filled; the padding at the end of each row is left
        // as CreateDib made it.
        for (std::size_t i = 0; i < usedRowBytes(bitmap); ++i) {
            // Bytes fall into blocks of 53 along the row and 11 down the rows, each block taking
            // one of six levels, 0 to 185 in steps of 37. For example, i = 110 and y = 25 give (2
            // + 2) % 6 * 37 = 148.
            const auto area = static_cast<std::uint8_t>((i / 53 + static_cast<std::size_t>(y) / 11) % 6 * 37);
            // About one byte in 32 is replaced by a random byte, which adds the sparse noise.
            row[i] = random() % 32 == 0 ? static_cast<std::uint8_t>(random()) : area;
        }
    }
    // Paletted depths get 2^bits entries, for example 16 entries at 4 bits, with random colours.
    if (bitsPerPixel <= 8) {
        std::vector<PaletteEntry> table(std::size_t{1} << bitsPerPixel);
        for (PaletteEntry& entry : table) {
            entry = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                     static_cast<std::uint8_t>(random()), 0};
        }
        bitmap.SetPalette(std::move(table));
    }
    return bitmap;
}

/// Whole storage equal: size, depth, palette and every byte, padding included.
bool sameBitmap(const TBitmap& a, const TBitmap& b)
{
    // ImageBytes covers the padding too, so two bitmaps whose only difference is in their padding
    // count as different.
    return a.Width() == b.Width() && a.Height() == b.Height() && a.BitsPerPixel() == b.BitsPerPixel() &&
           a.Palette() == b.Palette() && a.ImageBytes() == b.ImageBytes() &&
           std::memcmp(a.Bits(), b.Bits(), a.ImageBytes()) == 0;
}

// The consumer copies each run of rows at the moment waitForRows returns. If the turn changed a
// row after handing it over, the copy would differ from the reference made by a single-threaded
// RotateBitmap.
TEST(TurnAndWrite, RowsHandedOverAreFinalAndTheResultIsRotateBitmaps)
{
    struct Case {
        std::string_view name;
        std::int32_t width;
        std::int32_t height;
        int bitsPerPixel;
        long double degrees;
        RowOrder order;
        int threads;
        RotateTuning tuning;
        std::int32_t readRows; ///< rows the consumer waits for at a time
    };
    // The band sizes, units, thread counts and read sizes vary across cases. Row order and read
    // size decide where each wait starts.
    const Case kCases[] = {
        {"24 bits top down, one thread, bands of 2 rows", 300, 200, 24, 30, RowOrder::TopDown, 1, {.bandRows = 2, .bandsPerUnit = 1}, 5},
        {"24 bits top down, two threads, bands of 2 rows", 300, 200, 24, 30, RowOrder::TopDown, 2, {.bandRows = 2, .bandsPerUnit = 1}, 5},
        {"24 bits bottom up, two threads, bands of 3 rows", 300, 200, 24, -40, RowOrder::BottomUp, 2, {.bandRows = 3, .bandsPerUnit = 2}, 7},
        {"8 bits bottom up, three threads, one row at a time", 257, 190, 8, 12.5, RowOrder::BottomUp, 3, {.bandRows = 1, .bandsPerUnit = 1}, 1},
        {"32 bits near a half turn, two threads, whole rows as runs", 211, 150, 32, 179.5, RowOrder::TopDown, 2, {.bandRows = 4, .bandsPerUnit = 1}, 64},
        {"1 bit (turned at 8 bits), two threads", 333, 120, 1, 75, RowOrder::TopDown, 2, {.bandRows = 2, .bandsPerUnit = 3}, 9},
        {"24 bits, default bands, two threads", 1500, 1100, 24, 30, RowOrder::TopDown, 2, {}, 16},
        {"24 bits, default bands, bottom up, two threads", 1500, 1100, 24, 30, RowOrder::BottomUp, 2, {}, 16},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const TBitmap original = mapLike(c.width, c.height, c.bitsPerPixel);
        const double angle = rotationRadiansFromDegrees(c.degrees);
        const TPoint centre{c.width / 2, c.height / 2};
        TBitmap plainSource = original;
        TBitmap want;
        TPoint wantCentre;
        // The single-threaded plain rotation is the reference for every case.
        RotateBitmap(plainSource, want, centre, angle, wantCentre, {.threads = 1});

        TBitmap source = original;
        TBitmap have;
        TPoint haveCentre;
        TBitmap seen; // the rows as the consumer saw them when they were handed over
        int calls = 0;
        const TurnedRowsConsumer consume = [&](const TBitmap& turned, const RowsReady& rows) {
            ++calls;
            seen = TBitmap::CreateDib(turned.Width(), turned.Height(), turned.BitsPerPixel());
            const std::int32_t height = turned.Height();
            // Rows are read in steps of readRows, and std::min shortens the last step when the
            // height is not a multiple.
            for (std::int32_t done = 0; done < height; done += c.readRows) {
                const std::int32_t count = std::min(c.readRows, height - done);
                // Bottom up, the steps start from the end: height 100 and readRows 7 make the
                // first step cover rows 93 to 99.
                const std::int32_t first = c.order == RowOrder::TopDown ? done : height - done - count;
                rows.waitForRows(first, first + count);
                // The copy spans count full strides, so the padding of the handed-over rows is
                // checked as well.
                std::memcpy(seen.ScanLine(first), turned.ScanLine(first),
                            static_cast<std::size_t>(count) * turned.StrideBytes());
            }
        };
        rotate_detail::rotateBitmapTuned(source, have, centre, angle, haveCentre, {.threads = c.threads}, c.tuning,
                                         c.order, &consume);
        EXPECT_EQ(calls, 1);
        // seen was created without a palette; giving it want's palette makes sameBitmap judge only
        // the stored bytes.
        seen.SetPalette(want.Palette());
        EXPECT_TRUE(sameBitmap(seen, want)) << "a row was handed over before it was final";
        EXPECT_TRUE(sameBitmap(have, want)) << "the result differs from RotateBitmap's";
        EXPECT_EQ(haveCentre, wantCentre);
    }
}

/// A file written by one of the writers, from a bitmap whose rows may still be in the making.
std::vector<std::uint8_t> encode(std::string_view format, const TBitmap& bitmap, int threads, const RowsReady* rows)
{
    // Any format name not matched here falls through to JPEG. threads reaches the PNG, TIFF and
    // COG writers only, and a null rows means the bitmap is already complete.
    if (format == "BMP") {
        MemorySink sink;
        writeBmp(bitmap, sink, rows);
        return std::move(sink.bytes());
    }
    if (format == "PNG") {
        return encodePng(bitmap, {.threads = threads, .rows = rows});
    }
    if (format == "TIFF") {
        return encodeTiff(bitmap, {.threads = threads, .rows = rows});
    }
    // "COG" builds its overviews with nearest-neighbour sampling, while "COG averaged" uses
    // averaging.
    if (format == "COG" || format == "COG averaged") {
        return encodeCog(bitmap, {.threads = threads,
                                  .rows = rows,
                                  .overviews = format == "COG" ? OverviewResampling::Nearest : OverviewResampling::Average});
    }
    return encodeJpeg(bitmap, {.rows = rows});
}

// Each writer fed rows as the turn finishes them, whether the result is kept or only streamed,
// must give exactly the file it writes from a finished bitmap.
TEST(TurnAndWrite, FilesAreTheSerialOnesByteForByte)
{
    struct Case {
        std::string_view name;
        std::string_view format;
        int bitsPerPixel;
        int threads;
    };
    // 1400 x 1000 turned by 30 degrees: about 6 MiB of result, several units of the turn and
    // several slices of PNG data.
    const Case kCases[] = {
        {"BMP, one thread", "BMP", 24, 1},
        {"BMP, two threads", "BMP", 24, 2},
        {"BMP 8 bits, two threads", "BMP", 8, 2},
        {"PNG, one thread", "PNG", 24, 1},
        {"PNG, two threads", "PNG", 24, 2},
        {"PNG 8 bits, two threads", "PNG", 8, 2},
        {"JPEG, one thread", "JPEG", 24, 1},
        {"JPEG, two threads", "JPEG", 24, 2},
        {"JPEG 32 bits (converted in bands), two threads", "JPEG", 32, 2},
        {"TIFF, one thread", "TIFF", 24, 1},
        {"TIFF 8 bits, two threads", "TIFF", 8, 2},
        {"TIFF 16 bits (widened in tiles), three threads", "TIFF", 16, 3},
        {"COG, one thread", "COG", 24, 1},
        {"COG 4 bits, two threads", "COG", 4, 2},
        {"COG averaged, three threads", "COG averaged", 24, 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const TBitmap original = mapLike(1400, 1000, c.bitsPerPixel);
        const double angle = rotationRadiansFromDegrees(30);
        const TPoint centre{700, 500};
        TBitmap serialSource = original;
        TBitmap serialResult;
        TPoint serialCentre;
        RotateBitmap(serialSource, serialResult, centre, angle, serialCentre, {.threads = c.threads});
        const std::vector<std::uint8_t> serial = encode(c.format, serialResult, c.threads, nullptr);

        std::vector<std::uint8_t> overlapped;
        TBitmap result;
        TPoint rotatedCentre;
        // BMP is written bottom up, so its rows are handed over in that order; every other format
        // takes them top down.
        const RowOrder order = c.format == "BMP" ? RowOrder::BottomUp : RowOrder::TopDown;
        // The writer runs inside the consumer with &rows, so it waits for each row it reaches
        // while the turn is still filling later rows.
        rotateBitmapOverlapped(original, result, centre, angle, rotatedCentre, {.threads = c.threads}, order,
                               [&](const TBitmap& turned, const RowsReady& rows) {
                                   overlapped = encode(c.format, turned, c.threads, &rows);
                               });
        EXPECT_FALSE(serial.empty());
        EXPECT_TRUE(overlapped == serial) << "have " << overlapped.size() << " bytes, want " << serial.size();

        std::vector<std::uint8_t> streamed;
        TPoint streamedCentre;
        // rotateBitmapStreamed takes no destination bitmap, so the encoded bytes and the centre
        // are its only outputs.
        rotateBitmapStreamed(original, centre, angle, streamedCentre, {.threads = c.threads}, order,
                             [&](const TBitmap& turned, const RowsReady& rows) {
                                 streamed = encode(c.format, turned, c.threads, &rows);
                             });
        EXPECT_TRUE(streamed == serial) << "streamed: have " << streamed.size() << " bytes, want " << serial.size();
        EXPECT_EQ(streamedCentre, serialCentre);
    }
}

/// Whether any page of [from, to) (offsets into `bits`, which starts a page) has memory.
bool anyResident(const std::uint8_t* bits, std::uint64_t from, std::uint64_t to)
{
    // A page size of 4096 is assumed. from is rounded up and to is rounded down, so only pages
    // lying wholly inside the range are asked about: 5000 to 20000 gives 8192 to 16384, which is
    // two pages.
    const std::uint64_t page = 4096;
    from = (from + page - 1) / page * page;
    to = to / page * page;
    if (from >= to) {
        return false;
    }
    std::vector<unsigned char> resident((to - from) / page);
    // mincore needs a page-aligned start, which is why bits must begin a page. A failure counts as
    // resident, so the caller's expectation fails along with the test.
    if (::mincore(const_cast<std::uint8_t*>(bits + from), to - from, resident.data()) != 0) {
        ADD_FAILURE() << "mincore failed";
        return true;
    }
    // The low bit of each entry marks a page that is resident.
    return std::any_of(resident.begin(), resident.end(), [](unsigned char flags) { return (flags & 1) != 0; });
}

// With both Released options, the turn may run only a bounded distance ahead of the consumer, and
// rows the consumer has finished stop holding memory.
TEST(TurnAndWrite, StreamedTurnStaysNearTheWriterAndWrittenRowsGiveTheirMemoryBack)
{
    // About 17 MiB of result in units of 4 rows, the turn allowed 2 units ahead of the writer.
    const TBitmap original = mapLike(2000, 1500, 24);
    const double angle = rotationRadiansFromDegrees(30);
    const TPoint centre{1000, 750};
    TBitmap plainSource = original;
    TBitmap want;
    TPoint wantCentre;
    RotateBitmap(plainSource, want, centre, angle, wantCentre, {.threads = 1});
    // A huge page is taken as 2 MiB.
    const std::uint64_t huge = std::uint64_t{2} << 20;
    const std::uint64_t stride = want.StrideBytes();
    const std::uint64_t unitsAheadBytes = 3 * 4 * stride; // the units allowed ahead, and one under way

    for (const RowOrder order : {RowOrder::TopDown, RowOrder::BottomUp}) {
        SCOPED_TRACE(order == RowOrder::TopDown ? "top down" : "bottom up");
        TBitmap source = original;
        TBitmap destination;
        TPoint rotatedCentre;
        int checks = 0;
        const TurnedRowsConsumer consume = [&](const TBitmap& turned, const RowsReady& rows) {
            const std::int32_t height = turned.Height();
            const std::uint64_t bytes = static_cast<std::uint64_t>(height) * stride;
            // The consumer reads 16 rows at a time, checks them against the reference and marks
            // them done.
            for (std::int32_t done = 0; done < height; done += 16) {
                const std::int32_t count = std::min(16, height - done);
                const std::int32_t first = order == RowOrder::TopDown ? done : height - done - count;
                rows.waitForRows(first, first + count);
                ASSERT_EQ(std::memcmp(turned.ScanLine(first), want.ScanLine(first), static_cast<std::size_t>(count) * stride), 0)
                    << "rows from " << first;
                // rowsDone reports the rows as written, which is what lets their memory be
                // released.
                rows.rowsDone(first, first + count);
                // The memory check runs after each 256 rows, skipping the first step.
                if (done % 256 != 0 || done == 0) {
                    continue;
                }
                // A slow writer: time for the other thread to run ahead, were it let.
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
                // Written rows have no memory but for the huge page the writer is in; rows far
                // beyond the writer were never touched.
                const std::uint64_t written = static_cast<std::uint64_t>(done + count) * stride;
                // Whole huge pages before the one holding the writer, less one more: written = 5
                // MiB gives 4 MiB - 2 MiB = 2 MiB, and any written below 2 MiB gives 0.
                const std::uint64_t released = written / huge * huge - std::min(written / huge * huge, huge);
                // Pages past the writer, plus the units allowed ahead, plus two huge pages of
                // slack, must not have been touched yet.
                const std::uint64_t ahead = written + unitsAheadBytes + 2 * huge;
                if (order == RowOrder::TopDown) {
                    EXPECT_FALSE(anyResident(turned.Bits(), 0, released)) << "at row " << done;
                    EXPECT_FALSE(anyResident(turned.Bits(), ahead, bytes)) << "at row " << done;
                } else {
                    // Bottom up, the picture is mirrored: the written rows sit at the end of the
                    // buffer, and the untouched rows sit at its start.
                    EXPECT_FALSE(anyResident(turned.Bits(), bytes - released, bytes)) << "at row " << first;
                    if (ahead < bytes) {
                        EXPECT_FALSE(anyResident(turned.Bits(), 0, bytes - ahead)) << "at row " << first;
                    }
                }
                ++checks;
            }
        };
        rotate_detail::rotateBitmapTuned(source, destination, centre, angle, rotatedCentre, {.threads = 2},
                                         {.bandRows = 4, .bandsPerUnit = 1, .unitsAhead = 2}, order, &consume,
                                         rotate_detail::SourceAfterTurn::Released,
                                         rotate_detail::RowsAfterUse::Released);
        // At least five checks ensure the memory expectations were actually reached.
        EXPECT_GE(checks, 5);
        EXPECT_EQ(rotatedCentre, wantCentre);
    }
}

// When nothing is turned, whether at angle 0 or with a 12-bit storage that is refused, the
// consumer is still called once, and waiting for every row returns.
TEST(TurnAndWrite, ConsumerSeesEveryRowReadyWhenNothingIsTurned)
{
    struct Case {
        std::string_view name;
        TBitmap (*make)();
        long double degrees;
        std::int32_t wantWidth;
    };
    const Case kCases[] = {
        {"angle 0: the source itself", [] { return mapLike(40, 30, 24); }, 0, 40},
        {"a refused storage: the destination stays empty", [] { return TBitmap::CreateDib(5, 5, 12); }, 30, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const TBitmap original = c.make();
        TBitmap result;
        TPoint rotatedCentre;
        // A width of -1 afterwards would mean the consumer never ran.
        std::int32_t width = -1;
        rotateBitmapOverlapped(original, result, {0, 0}, rotationRadiansFromDegrees(c.degrees), rotatedCentre,
                               {.threads = 2}, RowOrder::TopDown, [&](const TBitmap& turned, const RowsReady& rows) {
                                   rows.waitForRows(0, turned.Height());
                                   width = turned.Width();
                               });
        EXPECT_EQ(width, c.wantWidth);
        EXPECT_EQ(result.Width(), c.wantWidth);
        // At angle 0 the result must be the source byte for byte.
        if (c.wantWidth > 0) {
            EXPECT_TRUE(sameBitmap(result, original));
        }
    }
}

// failingUnit makes the turn throw std::bad_alloc partway through. The waiting consumer receives
// it from waitForRows, and the whole call ends with it, with one or two threads and with rows kept
// or released.
TEST(TurnAndWrite, FailingTurnReachesTheConsumerAndStopsEveryThread)
{
    const TBitmap original = mapLike(600, 500, 24);
    for (const auto rowsAfterUse : {rotate_detail::RowsAfterUse::Kept, rotate_detail::RowsAfterUse::Released}) {
        for (const int threads : {1, 2}) {
            SCOPED_TRACE(threads);
            TBitmap source = original;
            TBitmap result;
            TPoint rotatedCentre;
            bool consumerSawIt = false;
            const TurnedRowsConsumer consume = [&](const TBitmap& turned, const RowsReady& rows) {
                try {
                    for (std::int32_t first = 0; first < turned.Height(); first += 8) {
                        rows.waitForRows(first, std::min(turned.Height(), first + 8));
                        rows.rowsDone(first, std::min(turned.Height(), first + 8));
                    }
                } catch (const std::bad_alloc&) {
                    consumerSawIt = true;
                    // The rethrow lets the outer EXPECT_THROW see the same error.
                    throw;
                }
            };
            EXPECT_THROW(rotate_detail::rotateBitmapTuned(source, result, {300, 250}, rotationRadiansFromDegrees(30),
                                                          rotatedCentre, {.threads = threads},
                                                          {.bandRows = 2, .bandsPerUnit = 1, .unitsAhead = 2, .failingUnit = 40},
                                                          RowOrder::TopDown, &consume, rotate_detail::SourceAfterTurn::Kept,
                                                          rowsAfterUse),
                         std::bad_alloc);
            EXPECT_TRUE(consumerSawIt);
        }
    }
}

// A consumer that throws ends the call with its own EWriteError, whether it fails before reading
// any row or after part of the picture.
TEST(TurnAndWrite, ConsumerThatFailsStopsTheTurnAndItsErrorComesThrough)
{
    struct Case {
        std::string_view name;
        int threads;
        std::int32_t rowsBeforeFailing;
    };
    const Case kCases[] = {
        {"fails at once, one thread", 1, 0},
        {"fails at once, two threads", 2, 0},
        {"fails half way, two threads", 2, 300},
    };
    const TBitmap original = mapLike(600, 500, 24);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TBitmap source = original;
        TBitmap result;
        TPoint rotatedCentre;
        const TurnedRowsConsumer failing = [&](const TBitmap&, const RowsReady& rows) {
            // With rowsBeforeFailing of 0 the range is empty, so nothing is waited for.
            rows.waitForRows(0, c.rowsBeforeFailing);
            throw EWriteError("Stream write error");
        };
        EXPECT_THROW(rotate_detail::rotateBitmapTuned(source, result, {300, 250}, rotationRadiansFromDegrees(30),
                                                      rotatedCentre, {.threads = c.threads},
                                                      {.bandRows = 2, .bandsPerUnit = 1}, RowOrder::TopDown, &failing),
                     EWriteError);
    }
}

} // namespace
} // namespace veltrask::images
