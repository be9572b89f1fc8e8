// SPDX-License-Identifier: MIT
// JPEG maps turned by quarter turns and copied into JPEG files through the real veltrask-cli: the
// compressed blocks are kept with the file's markers where the size allows, and everything else is
// as before.
#include "images/codecs/jpeg.h"
#include "images/image_file.h"
#include "images/map/world_file.h"
#include "images/rotate/rotate.h"
#include "tests/cli/cli_fixture.h"
#include "tests/images/map_fixtures.h"
#include "tests/metadata_fixtures.h"
#include "tests/program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio> // jpeglib.h needs FILE
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <jpeglib.h>

namespace veltrask::images {
namespace {

namespace fs = std::filesystem;
using veltrask::testing::readText;

/// The markers every source carries: a comment, an Exif block (APP1, its first directory empty)
/// and an ICC profile (APP2).
const std::string kComment = "scanned 1923, sheet 41";
const std::vector<std::uint8_t> kExif = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};

/// How a source is coded: luma sampling (chroma at 1 x 1), grey, progressive.
struct Coding {
    int horizontalSampling = 2;
    int verticalSampling = 2;
    bool grey = false;
    bool progressive = false;
};

/// A map-like picture: a smooth background with thin dark lines and a few sharp blocks, so that
/// a second quantisation shows.
TBitmap mapPicture(std::int32_t width, std::int32_t height)
{
    TBitmap picture = TBitmap::CreateDib(width, height, 24);
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* row = picture.ScanLine(y);
        for (std::int32_t x = 0; x < width; ++x) {
            const bool line = x % 23 == 5 || y % 19 == 7 || (x + 2 * y) % 41 == 0;
            const bool block = (x / 6 + y / 5) % 7 == 3;
            row[3 * x] = static_cast<std::uint8_t>(line ? 40 : block ? 200 : 150 + x % 50);
            row[3 * x + 1] = static_cast<std::uint8_t>(line ? 30 : block ? 60 : 170 + y % 40);
            row[3 * x + 2] = static_cast<std::uint8_t>(line ? 20 : block ? 90 : 190 + (x + y) % 30);
        }
    }
    return picture;
}

/// `picture` written with libjpeg at quality 95 as `coding` says, with the three markers.
std::vector<std::uint8_t> encodedSource(const TBitmap& picture, const Coding& coding)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(picture.Width());
    info.image_height = static_cast<JDIMENSION>(picture.Height());
    info.input_components = coding.grey ? 1 : 3;
    info.in_color_space = coding.grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    info.comp_info[0].h_samp_factor = coding.grey ? 1 : coding.horizontalSampling;
    info.comp_info[0].v_samp_factor = coding.grey ? 1 : coding.verticalSampling;
    if (coding.progressive) {
        jpeg_simple_progression(&info);
    }
    jpeg_start_compress(&info, TRUE);
    jpeg_write_marker(&info, JPEG_COM, reinterpret_cast<const JOCTET*>(kComment.data()),
                      static_cast<unsigned>(kComment.size()));
    jpeg_write_marker(&info, JPEG_APP0 + 1, kExif.data(), static_cast<unsigned>(kExif.size()));
    const std::vector<std::uint8_t> profile = veltrask::testing::iccProfile("Sheet 41 scanner", true, 300);
    jpeg_write_icc_profile(&info, profile.data(), static_cast<unsigned>(profile.size()));
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(picture.Width()));
    for (std::int32_t y = 0; y < picture.Height(); ++y) {
        const std::uint8_t* bgr = picture.ScanLine(y);
        for (std::size_t x = 0; x < grey.size(); ++x) {
            grey[x] = static_cast<std::uint8_t>((bgr[3 * x] + bgr[3 * x + 1] + bgr[3 * x + 2]) / 3);
        }
        JSAMPROW rows[] = {coding.grey ? grey.data() : const_cast<std::uint8_t*>(bgr)};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<std::uint8_t> file(buffer, buffer + size);
    std::free(buffer);
    return file;
}

/// What libjpeg itself reads in a result: its markers, its first quantisation table, its coding,
/// and the warnings (recovered damage) that decoding all of it gives.
struct ReadBack {
    std::vector<std::pair<int, std::vector<std::uint8_t>>> markers;
    std::array<UINT16, DCTSIZE2> luminanceTable{};
    bool progressive = false;
    long warnings = 0;
};

ReadBack readBack(const std::vector<std::uint8_t>& file)
{
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_save_markers(&info, JPEG_COM, 0xFFFF);
    for (int app = 0; app < 16; ++app) {
        jpeg_save_markers(&info, JPEG_APP0 + app, 0xFFFF);
    }
    jpeg_read_header(&info, TRUE);
    ReadBack back;
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next) {
        back.markers.push_back({marker->marker, {marker->data, marker->data + marker->data_length}});
    }
    std::copy_n(info.quant_tbl_ptrs[0]->quantval, DCTSIZE2, back.luminanceTable.begin());
    back.progressive = info.progressive_mode != 0;
    jpeg_start_decompress(&info);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(info.output_width) * static_cast<std::size_t>(info.output_components));
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
    }
    jpeg_finish_decompress(&info);
    back.warnings = errors.num_warnings;
    jpeg_destroy_decompress(&info);
    return back;
}

bool holdsMarker(const ReadBack& back, int code, const std::vector<std::uint8_t>& data)
{
    return std::find(back.markers.begin(), back.markers.end(), std::pair{code, data}) != back.markers.end();
}

/// The quantised DCT coefficients of each component of a JPEG file, block by block (rows of
/// blocks top first, each block's 64 values in natural order).
struct Component {
    JDIMENSION widthInBlocks = 0;
    JDIMENSION heightInBlocks = 0;
    std::vector<JCOEF> values;

    const JCOEF* block(JDIMENSION column, JDIMENSION row) const
    {
        return values.data() + (static_cast<std::size_t>(row) * widthInBlocks + column) * DCTSIZE2;
    }
};

std::vector<Component> coefficientsOf(const std::vector<std::uint8_t>& file)
{
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&info);
    std::vector<Component> components;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        Component read{.widthInBlocks = component.width_in_blocks, .heightInBlocks = component.height_in_blocks, .values = {}};
        for (JDIMENSION row = 0; row < component.height_in_blocks; ++row) {
            JBLOCKARRAY blocks = info.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&info), arrays[c], row, 1, FALSE);
            for (JDIMENSION column = 0; column < component.width_in_blocks; ++column) {
                read.values.insert(read.values.end(), blocks[0][column], blocks[0][column] + DCTSIZE2);
            }
        }
        components.push_back(std::move(read));
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return components;
}

/// Whether every quantised coefficient of `result` is the one of `source` that a clockwise turn
/// by `quarterTurns` brings there: the block moved, its frequencies transposed for a quarter
/// turn, and the sign of the odd frequencies along a reversed axis changed.
bool holdsTurnedCoefficients(const std::vector<std::uint8_t>& source, const std::vector<std::uint8_t>& result,
                             int quarterTurns)
{
    const std::vector<Component> from = coefficientsOf(source);
    const std::vector<Component> to = coefficientsOf(result);
    if (from.size() != to.size()) {
        return false;
    }
    for (std::size_t c = 0; c < from.size(); ++c) {
        const Component& s = from[c];
        const Component& r = to[c];
        const bool swap = quarterTurns % 2 == 1;
        if (r.widthInBlocks != (swap ? s.heightInBlocks : s.widthInBlocks) ||
            r.heightInBlocks != (swap ? s.widthInBlocks : s.heightInBlocks)) {
            return false;
        }
        for (JDIMENSION by = 0; by < r.heightInBlocks; ++by) {
            for (JDIMENSION bx = 0; bx < r.widthInBlocks; ++bx) {
                const JCOEF* want = quarterTurns == 1   ? s.block(by, s.heightInBlocks - 1 - bx)
                                    : quarterTurns == 2 ? s.block(s.widthInBlocks - 1 - bx, s.heightInBlocks - 1 - by)
                                    : quarterTurns == 3 ? s.block(s.widthInBlocks - 1 - by, bx)
                                                        : s.block(bx, by);
                const JCOEF* have = r.block(bx, by);
                for (int v = 0; v < DCTSIZE; ++v) {
                    for (int u = 0; u < DCTSIZE; ++u) {
                        // Row v, column u of the result's block from the source's.
                        const int index = swap ? u * DCTSIZE + v : v * DCTSIZE + u;
                        const bool negate = quarterTurns == 1 ? u % 2 == 1
                                            : quarterTurns == 2 ? (u + v) % 2 == 1
                                            : quarterTurns == 3 ? v % 2 == 1
                                                                : false;
                        if (have[v * DCTSIZE + u] != (negate ? -want[index] : want[index])) {
                            return false;
                        }
                    }
                }
            }
        }
    }
    return true;
}

/// How far `result` is from `source` turned clockwise by `quarterTurns`: the largest difference
/// of a sample and the share of samples that differ at all. Both are decoded pictures of the same
/// depth; a result of the wrong size is a failure.
struct Difference {
    int largest = 0;
    double changedShare = 0;
};

Difference differenceFromTurned(const TBitmap& source, const TBitmap& result, int quarterTurns)
{
    const bool swap = quarterTurns % 2 == 1;
    EXPECT_EQ(result.Width(), swap ? source.Height() : source.Width());
    EXPECT_EQ(result.Height(), swap ? source.Width() : source.Height());
    EXPECT_EQ(result.BitsPerPixel(), source.BitsPerPixel());
    if (result.Width() != (swap ? source.Height() : source.Width()) || result.BitsPerPixel() != source.BitsPerPixel()) {
        return {256, 1};
    }
    const int bytes = source.BitsPerPixel() / 8;
    const std::int32_t w = source.Width();
    const std::int32_t h = source.Height();
    Difference difference;
    std::size_t changed = 0;
    for (std::int32_t y = 0; y < result.Height(); ++y) {
        for (std::int32_t x = 0; x < result.Width(); ++x) {
            // The source pixel that a clockwise turn brings to (x, y).
            std::int32_t sx = x;
            std::int32_t sy = y;
            switch (quarterTurns) {
            case 1: sx = y; sy = h - 1 - x; break;
            case 2: sx = w - 1 - x; sy = h - 1 - y; break;
            case 3: sx = w - 1 - y; sy = x; break;
            default: break;
            }
            for (int b = 0; b < bytes; ++b) {
                const int delta = std::abs(result.ScanLine(y)[x * bytes + b] - source.ScanLine(sy)[sx * bytes + b]);
                difference.largest = std::max(difference.largest, delta);
                changed += delta != 0 ? 1 : 0;
            }
        }
    }
    difference.changedShare =
        static_cast<double>(changed) / (static_cast<double>(result.Width()) * result.Height() * bytes);
    return difference;
}

/// The message of the error that loading `path` gives, as the program prints it; empty when it loads.
std::string loadError(const fs::path& path)
{
    try {
        static_cast<void>(veltrask::testing::loadBitmap(path));
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

/// Today's re-encoding of `path` turned by `angleDegrees`: decoded, turned by RotateBitmap and
/// encoded with the writer's settings.
std::vector<std::uint8_t> reencoded(const fs::path& path, long double angleDegrees)
{
    TBitmap source = veltrask::testing::loadBitmap(path);
    TBitmap turned;
    TPoint centre;
    RotateBitmap(source, turned, {source.Width() / 2, source.Height() / 2}, rotationRadiansFromDegrees(angleDegrees),
                 centre);
    return encodeJpeg(turned);
}

std::vector<std::uint8_t> bytesOf(const fs::path& path)
{
    const std::string text = readText(path);
    return {text.begin(), text.end()};
}

class LosslessJpegTest : public veltrask::testing::CliFixture {
protected:
    void writeSource(const std::string& name, std::int32_t width, std::int32_t height, const Coding& coding) const
    {
        const std::vector<std::uint8_t> bytes = encodedSource(mapPicture(width, height), coding);
        std::ofstream(file(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
};

TEST_F(LosslessJpegTest, QuarterTurnsAndCopiesKeepTheBlocksAndTheMarkers)
{
    struct Case {
        std::string_view name;
        std::int32_t width;
        std::int32_t height;
        Coding coding;
        std::string command; ///< "rotate" with `angle`, or "convert"
        std::string angle;
        int quarterTurns;
        double changedShare; ///< the most samples that the decoders' rounding may change
    };
    // The blocks are the source's; the decoder's rounding is not the same along rows and columns
    // (the integer IDCT's two passes, the upsampling of chroma, whose rounding alternates from
    // sample to sample), so a turned picture decodes up to 3 levels off at some places. On these
    // small pictures of thin lines that is a few per cent of the samples, and the most where
    // chroma is subsampled; on a whole map sheet it is under 1% for grey and 4:4:4.
    const Case kCases[] = {
        {"4:2:0, a quarter turn", 64, 48, {}, "rotate", "90", 1, 0.12},
        {"4:2:0, a half turn", 64, 48, {}, "rotate", "180", 2, 0.12},
        {"4:2:0, three quarters", 64, 48, {}, "rotate", "270", 3, 0.12},
        {"4:2:0, a quarter turn back", 64, 48, {}, "rotate", "-90", 3, 0.12},
        {"4:2:0, five quarters", 64, 48, {}, "rotate", "450", 1, 0.12},
        {"4:2:0, 270 wide, its right edge whole", 64, 40, {}, "rotate", "270", 3, 0.12},
        {"4:4:4, a quarter turn", 56, 40, {.horizontalSampling = 1, .verticalSampling = 1}, "rotate", "90", 1, 0.06},
        {"4:4:4, a half turn", 56, 40, {.horizontalSampling = 1, .verticalSampling = 1}, "rotate", "180", 2, 0.01},
        {"4:2:2, three quarters", 48, 40, {.horizontalSampling = 2, .verticalSampling = 1}, "rotate", "270", 3, 0.3},
        {"grey, a quarter turn", 40, 24, {.grey = true}, "rotate", "90", 1, 0.05},
        {"grey, a half turn", 40, 24, {.grey = true}, "rotate", "180", 2, 0.01},
        {"progressive 4:2:0, a quarter turn", 64, 48, {.progressive = true}, "rotate", "90", 1, 0.12},
        {"progressive grey, three quarters", 40, 24, {.grey = true, .progressive = true}, "rotate", "-90", 3, 0.05},
        {"no turn", 64, 48, {}, "rotate", "0", 0, 0},
        {"a whole turn", 64, 48, {}, "rotate", "360", 0, 0},
        {"convert", 33, 17, {}, "convert", "", 0, 0},
        {"convert, progressive grey", 40, 24, {.grey = true, .progressive = true}, "convert", "", 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        writeSource("source.jpg", c.width, c.height, c.coding);
        const fs::path output = file("result.jpg");
        const veltrask::testing::ProgramRun outcome =
            c.command == "convert" ? run({"convert", file("source.jpg").string(), output.string()})
                                   : run({"rotate", "--angle=" + c.angle, file("source.jpg").string(), output.string()});
        ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        const std::vector<std::uint8_t> source = bytesOf(file("source.jpg"));
        const std::vector<std::uint8_t> result = bytesOf(output);
        if (c.quarterTurns == 0) {
            EXPECT_EQ(result, source) << "without a turn the file is copied";
        }
        EXPECT_TRUE(holdsTurnedCoefficients(source, result, c.quarterTurns)) << "no sample is quantised again";
        const ReadBack back = readBack(result);
        const ReadBack sourceBack = readBack(source);
        EXPECT_EQ(back.warnings, 0) << "the result decodes without damage";
        // A quarter turn transposes the blocks and so the table (kept in natural order).
        std::array<UINT16, DCTSIZE2> table = sourceBack.luminanceTable;
        for (int i = 0; i < DCTSIZE2 && c.quarterTurns % 2 == 1; ++i) {
            table[static_cast<std::size_t>(i)] = sourceBack.luminanceTable[static_cast<std::size_t>(i % DCTSIZE * DCTSIZE + i / DCTSIZE)];
        }
        EXPECT_EQ(back.luminanceTable, table) << "the blocks keep their quantisation";
        EXPECT_EQ(back.progressive, c.coding.progressive);
        EXPECT_TRUE(holdsMarker(back, JPEG_COM, {kComment.begin(), kComment.end()}));
        EXPECT_TRUE(holdsMarker(back, JPEG_APP0 + 1, kExif));
        EXPECT_EQ(std::count_if(back.markers.begin(), back.markers.end(),
                                [](const auto& marker) { return marker.first == JPEG_APP0 + 2; }),
                  1)
            << "the ICC profile";
        EXPECT_EQ(back.markers, sourceBack.markers) << "every marker, in the source's order";

        const TBitmap decodedSource = veltrask::testing::loadBitmap(file("source.jpg"));
        const TBitmap decodedResult = veltrask::testing::loadBitmap(output);
        const Difference difference = differenceFromTurned(decodedSource, decodedResult, c.quarterTurns);
        EXPECT_LE(difference.largest, 3) << "only the decoder's rounding may differ";
        EXPECT_LE(difference.changedShare, c.changedShare);
    }
}

TEST_F(LosslessJpegTest, SizesWhoseBlocksCannotAllTurnAndCutsAreEncodedAgainAsBefore)
{
    struct Case {
        std::string_view name;
        std::int32_t width;
        std::int32_t height;
        Coding coding;
        std::string angle;
        std::vector<std::string> options;
    };
    const Case kCases[] = {
        {"33 x 17, 4:2:0, a quarter turn", 33, 17, {}, "90", {}},
        {"33 x 17, 4:2:0, a half turn", 33, 17, {}, "180", {}},
        {"33 x 17, 4:2:0, three quarters", 33, 17, {}, "270", {}},
        {"64 x 40, 4:2:0: the bottom edge is half a block", 64, 40, {}, "90", {}},
        {"grey 20 x 12", 20, 12, {.grey = true}, "-90", {}},
        {"a quarter turn cut to the source's size", 64, 48, {}, "90", {"--canvas=same"}},
        {"a quarter turn cut to the part without fill", 64, 48, {}, "90", {"--canvas=inscribed"}},
        {"not a quarter turn", 64, 48, {}, "90.5", {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        writeSource("source.jpg", c.width, c.height, c.coding);
        std::vector<std::string> arguments = {"rotate", "--angle=" + c.angle};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), {file("source.jpg").string(), file("result.jpg").string()});
        const veltrask::testing::ProgramRun outcome = run(arguments);
        ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
        const ReadBack back = readBack(bytesOf(file("result.jpg")));
        EXPECT_TRUE(back.markers.empty() || back.markers.front().first == JPEG_APP0) << "only the writer's JFIF";
        if (c.options.empty()) {
            EXPECT_EQ(bytesOf(file("result.jpg")), reencoded(file("source.jpg"), std::stold(c.angle)));
        }
    }

    // A half turn cut to the source's size cuts nothing, and keeps the blocks.
    writeSource("source.jpg", 64, 48, {});
    const veltrask::testing::ProgramRun same =
        run({"rotate", "--angle=180", "--canvas=same", file("source.jpg").string(), file("result.jpg").string()});
    ASSERT_EQ(same.exitCode, 0) << same.err;
    EXPECT_EQ(readBack(bytesOf(file("result.jpg"))).markers, readBack(bytesOf(file("source.jpg"))).markers);
}

TEST_F(LosslessJpegTest, DamagedJpegsGiveTheErrorsTheyGaveBefore)
{
    writeSource("whole.jpg", 64, 48, {});
    writeSource("progressive.jpg", 64, 48, {.progressive = true});
    const std::vector<std::uint8_t> whole = bytesOf(file("whole.jpg"));
    const std::vector<std::uint8_t> progressive = bytesOf(file("progressive.jpg"));
    const auto writeBytes = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(file(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    // Where a marker first comes at or after `from`: the frame (SOF) or a scan (SOS).
    const auto find = [](const std::vector<std::uint8_t>& bytes, std::uint8_t code, std::size_t from = 0) {
        for (std::size_t i = from; i + 1 < bytes.size(); ++i) {
            if (bytes[i] == 0xFF && bytes[i + 1] == code) {
                return i;
            }
        }
        return bytes.size();
    };
    writeBytes("header only.jpg", {whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(find(whole, 0xDA))});
    std::vector<std::uint8_t> noFrame = whole;
    noFrame[find(noFrame, 0xC0) + 1] = 0xC7; // a lossless frame, which libjpeg does not decode
    writeBytes("lossless frame.jpg", noFrame);
    std::vector<std::uint8_t> badScan = progressive;
    // The second scan names a component the frame does not have.
    const std::size_t secondScan = find(badScan, 0xDA, find(badScan, 0xDA) + 2);
    ASSERT_LT(secondScan + 5, badScan.size());
    badScan[secondScan + 5] = 9;
    writeBytes("bad scan.jpg", badScan);
    writeBytes("not a jpeg.jpg", {'G', 'I', 'F', '8', '9', 'a', 0, 0});
    writeBytes("empty.jpg", {});

    for (const std::string name : {"header only.jpg", "lossless frame.jpg", "bad scan.jpg", "not a jpeg.jpg", "empty.jpg"}) {
        SCOPED_TRACE(name);
        const std::string error = loadError(file(name));
        ASSERT_NE(error, "") << "the file is damaged";
        for (const std::string angle : {"90", "0"}) {
            const veltrask::testing::ProgramRun turned =
                run({"rotate", "--angle=" + angle, file(name).string(), file("result.jpg").string()});
            EXPECT_EQ(turned.exitCode, 1);
            EXPECT_EQ(turned.err, "veltrask-cli: " + file(name).string() + ": " + error + "\n");
        }
        const veltrask::testing::ProgramRun converted = run({"convert", file(name).string(), file("result.jpg").string()});
        EXPECT_EQ(converted.exitCode, 1);
        EXPECT_EQ(converted.err, "veltrask-cli: " + file(name).string() + ": " + error + "\n");
        EXPECT_FALSE(fs::exists(file("result.jpg")));
    }

    // Damage the decoder recovers from (the data ends half way) is decoded and encoded again, as before.
    writeBytes("half.jpg", {whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)});
    ASSERT_EQ(loadError(file("half.jpg")), "");
    const veltrask::testing::ProgramRun half = run({"rotate", "--angle=90", file("half.jpg").string(), file("result.jpg").string()});
    ASSERT_EQ(half.exitCode, 0) << half.err;
    EXPECT_EQ(half.err, "");
    EXPECT_EQ(bytesOf(file("result.jpg")), reencoded(file("half.jpg"), 90));
}

TEST_F(LosslessJpegTest, PositionBesideAQuarterTurnIsTheOneTheReencodingWrites)
{
    // The same map twice: as a JPEG, which is turned on its blocks, and as the PNG of its decoded
    // pixels, which is turned and encoded again; both with the same world and projection files.
    writeSource("map.jpg", 64, 48, {});
    saveImageFile(veltrask::testing::loadBitmap(file("map.jpg")), file("map.png"), ImageFileType::Png, {});
    const std::string world = formatWorldFile({.a = 0.5, .b = 0.125, .c = 431250.75, .d = 0.25, .e = -0.75, .f = 5672100.5});
    write("map.jgw", world);
    write("map.pgw", world);
    write("map.prj", testing::kPolandPrj);
    for (const std::string angle : {"90", "180", "-90", "0"}) {
        SCOPED_TRACE(angle);
        fs::create_directory(file("kept"));
        fs::create_directory(file("encoded"));
        const veltrask::testing::ProgramRun kept =
            run({"rotate", "--angle=" + angle, file("map.jpg").string(), file("kept/turned.jpg").string()});
        ASSERT_EQ(kept.exitCode, 0) << kept.err;
        const veltrask::testing::ProgramRun encoded =
            run({"rotate", "--angle=" + angle, file("map.png").string(), file("encoded/turned.jpg").string()});
        ASSERT_EQ(encoded.exitCode, 0) << encoded.err;
        EXPECT_EQ(kept.err, encoded.err);
        EXPECT_TRUE(holdsMarker(readBack(bytesOf(file("kept/turned.jpg"))), JPEG_APP0 + 1, kExif)) << "kept its blocks";
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(file("encoded"))) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"turned.jgw", "turned.jpg", "turned.jpg.aux.xml", "turned.prj"}));
        for (const std::string& name : names) {
            if (name != "turned.jpg") {
                EXPECT_EQ(readText(file("kept/" + name)), readText(file("encoded/" + name))) << name;
            }
        }
        fs::remove_all(file("kept"));
        fs::remove_all(file("encoded"));
    }
}

TEST_F(LosslessJpegTest, BatchesTurnJpegsOnTheirBlocks)
{
    writeSource("north.jpg", 64, 48, {});
    writeSource("odd.jpg", 33, 17, {});
    write("list.csv", "input,angle\nnorth.jpg,-90\nodd.jpg,90\n");
    const veltrask::testing::ProgramRun listed =
        run({"rotate", "--angles=" + file("list.csv").string(), "--out-dir=" + file("out").string()});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_TRUE(holdsMarker(readBack(bytesOf(file("out/north.jpg"))), JPEG_COM, {kComment.begin(), kComment.end()}));
    EXPECT_EQ(bytesOf(file("out/odd.jpg")), reencoded(file("odd.jpg"), 90));

    const veltrask::testing::ProgramRun files =
        run({"rotate", "--angle=180", "--out-dir=" + file("files").string(), file("north.jpg").string()});
    ASSERT_EQ(files.exitCode, 0) << files.err;
    EXPECT_EQ(readBack(bytesOf(file("files/north.jpg"))).markers, readBack(bytesOf(file("north.jpg"))).markers);
}

} // namespace
} // namespace veltrask::images
