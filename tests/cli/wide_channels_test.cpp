// SPDX-License-Identifier: MIT
// Pictures of 16 bits a channel through veltrask-cli: turned and saved exactly as TIFF and PNG, rounded for JPEG and BMP.
#include "images/bitmap.h"
#include "images/map/map_file.h"
#include "images/rotate/rotate.h"
#include "tests/cli/cli_fixture.h"
#include "tests/gdal_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace veltrask::images {
namespace {

namespace fs = std::filesystem;

using WideChannelsTest = veltrask::testing::CliFixture;

/// Writes a 53 x 37 source of `kind` (tests/cli/wide_channels_source.py) as `path`.
void makeSource(const std::string& kind, const fs::path& path, const fs::path& scratch)
{
    const fs::path script = fs::path(VELTRASK_SOURCE_DIR) / "tests" / "cli" / "wide_channels_source.py";
    const auto made = veltrask::testing::runProgram({"/usr/bin/python3", script.string(), kind, path.string()}, scratch);
    ASSERT_EQ(made.exitCode, 0) << made.err;
}

/// Sample `channel` (file order: red, green, blue, alpha) of pixel (x, y) of a bitmap of 16 bits a
/// channel, or of 16-bit grey.
std::uint16_t bitmapSample(const TBitmap& bitmap, std::int32_t x, std::int32_t y, int channel)
{
    const int channels = bitmap.BitsPerPixel() / 16;
    const int stored = channels == 1 ? 0 : channel == 3 ? 3 : 2 - channel;
    std::uint16_t value = 0;
    std::memcpy(&value, bitmap.ScanLine(y) + 2 * (x * channels + stored), 2);
    return value;
}

/// Sample `band` (from 0) of pixel (x, y) of what GDAL read, bands one after another.
template <typename Sample>
Sample probeSample(const veltrask::testing::GdalProbe& probe, std::int32_t width, std::int32_t height, int band,
                   std::int32_t x, std::int32_t y)
{
    Sample value{};
    const std::size_t at = (static_cast<std::size_t>(band) * static_cast<std::size_t>(height) +
                            static_cast<std::size_t>(y)) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
    std::memcpy(&value, probe.values.data() + at * sizeof(Sample), sizeof(Sample));
    return value;
}

/// v x 255 / 65535 to the nearest whole number, worked out apart from the program's own rule.
int roundedLevel(std::uint16_t value)
{
    return static_cast<int>((2 * 255 * static_cast<std::uint64_t>(value) + 65535) / (2 * 65535));
}

/// Checks that GDAL reads `result` as `want` exactly: its size, as many UInt16 bands as `want`
/// has channels, and every sample.
void expectSamePixels(const fs::path& result, const TBitmap& want, const fs::path& scratch)
{
    const veltrask::testing::GdalProbe probe = veltrask::testing::probeWithGdal(result, scratch, true);
    ASSERT_EQ(probe.error, "");
    const int channels = want.BitsPerPixel() / 16;
    ASSERT_EQ(probe["size"], std::to_string(want.Width()) + " " + std::to_string(want.Height()));
    ASSERT_EQ(probe["bands"], std::to_string(channels));
    EXPECT_EQ(probe["band1.type"], "UInt16");
    ASSERT_EQ(probe.values.size(), static_cast<std::size_t>(want.Width()) * static_cast<std::size_t>(want.Height()) *
                                       static_cast<std::size_t>(channels) * 2);
    for (std::int32_t y = 0; y < want.Height(); ++y) {
        for (std::int32_t x = 0; x < want.Width(); ++x) {
            for (int c = 0; c < channels; ++c) {
                ASSERT_EQ(probeSample<std::uint16_t>(probe, want.Width(), want.Height(), c, x, y),
                          bitmapSample(want, x, y, c))
                    << "band " << c + 1 << " at " << x << "," << y;
            }
        }
    }
}

/// The source turned by `degrees` as the program turns it: `transparent` corners, or the fill of its class.
TBitmap turned(const TBitmap& source, double degrees, bool transparent = false)
{
    TBitmap copy = source;
    return turnMap(copy, {}, degrees, nullptr, transparent).bitmap;
}

struct Source {
    std::string kind;
    std::string name;
    std::string info; ///< how `info` names the layout
};

const Source kSources[] = {
    {"rgb48-strips", "source.tif", "RGB, 16 bits per channel (48 bits per pixel)"},
    {"rgb48-planes-lzw-big-endian", "source.tif", "RGB, 16 bits per channel (48 bits per pixel)"},
    {"rgb48-tiles-deflate", "source.tif", "RGB, 16 bits per channel (48 bits per pixel)"},
    {"rgba64-tiles-zstd-big-endian", "source.tif", "RGBA, 16 bits per channel (64 bits per pixel)"},
    {"png-rgb16", "source.png", "RGB, 16 bits per channel (48 bits per pixel)"},
    {"png-rgba16", "source.png", "RGBA, 16 bits per channel (64 bits per pixel)"},
};

TEST_F(WideChannelsTest, SixteenBitColoursLoadTurnAndSaveExactlyAsTiffAndPng)
{
    struct Output {
        std::string name;
        std::vector<std::string> options;
    };
    const Output kOutputs[] = {{"turned.tif", {}}, {"turned.png", {}}, {"turned-cog.tif", {"--cog"}}};
    const double kAngles[] = {0.0, 90.0, 33.3};
    for (const Source& s : kSources) {
        SCOPED_TRACE(s.kind);
        makeSource(s.kind, file(s.name), dir());
        const auto info = run({"info", file(s.name).string()});
        ASSERT_EQ(info.exitCode, 0) << info.err;
        EXPECT_NE(info.out.find(", " + s.info + ", "), std::string::npos) << info.out;
        // The program reads what GDAL reads, every sample whole.
        const TBitmap source = veltrask::testing::loadBitmap(file(s.name));
        expectSamePixels(file(s.name), source, dir());
        for (const double degrees : kAngles) {
            for (const Output& o : kOutputs) {
                if (!o.options.empty() && degrees != kAngles[2]) {
                    continue; // the Cloud Optimized layout once, at the odd angle
                }
                SCOPED_TRACE(std::to_string(degrees) + " degrees to " + o.name);
                std::vector<std::string> arguments = {"rotate", "--angle=" + std::to_string(degrees)};
                arguments.insert(arguments.end(), o.options.begin(), o.options.end());
                arguments.insert(arguments.end(), {file(s.name).string(), file(o.name).string()});
                const auto outcome = run(arguments);
                ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
                EXPECT_EQ(outcome.err, "");
                expectSamePixels(file(o.name), turned(source, degrees), dir());
            }
        }
    }
}

TEST_F(WideChannelsTest, PngOf16BitsAChannelComesBackAsItWent)
{
    for (const Source& s : kSources) {
        SCOPED_TRACE(s.kind);
        makeSource(s.kind, file(s.name), dir());
        const auto there = run({"convert", file(s.name).string(), file("copy.png").string()});
        ASSERT_EQ(there.exitCode, 0) << there.err;
        const auto back = run({"convert", file("copy.png").string(), file("back.tif").string()});
        ASSERT_EQ(back.exitCode, 0) << back.err;
        const TBitmap source = veltrask::testing::loadBitmap(file(s.name));
        expectSamePixels(file("copy.png"), source, dir());
        expectSamePixels(file("back.tif"), source, dir());
    }
}

TEST_F(WideChannelsTest, TransparentCornersMakeA48BitPictureRgba64)
{
    makeSource("rgb48-tiles-deflate", file("source.tif"), dir());
    const TBitmap source = veltrask::testing::loadBitmap(file("source.tif"));
    const TBitmap want = turned(source, 33.3, true);
    ASSERT_EQ(want.BitsPerPixel(), 64);
    // The corners are alpha 0, every source pixel opaque with its colours whole.
    EXPECT_EQ(bitmapSample(want, 0, 0, 3), 0);
    EXPECT_EQ(bitmapSample(want, want.Width() / 2, want.Height() / 2, 3), 65535);
    for (const std::string output : {"turned.png", "turned.tif"}) {
        SCOPED_TRACE(output);
        const auto outcome =
            run({"rotate", "--angle=33.3", "--fill=transparent", file("source.tif").string(), file(output).string()});
        ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
        expectSamePixels(file(output), want, dir());
    }
}

TEST_F(WideChannelsTest, JpegAndBmpGetRoundedPicturesWithOneWarning)
{
    struct Case {
        std::string kind;
        std::string source;
        std::vector<std::string> command; ///< before the two names
        std::string output;
        std::string type;
    };
    const Case kCases[] = {
        {"rgb48-strips", "source.tif", {"rotate", "--angle=33.3"}, "out.bmp", "BMP"},
        {"rgb48-strips", "source.tif", {"convert"}, "out.bmp", "BMP"},
        {"rgba64-tiles-zstd-big-endian", "source.tif", {"rotate", "--angle=90"}, "out.bmp", "BMP"},
        {"png-grey16", "source.png", {"convert"}, "out.bmp", "BMP"},
        {"png-grey16", "source.png", {"rotate", "--angle=33.3"}, "out.bmp", "BMP"},
        {"png-rgb16", "source.png", {"rotate", "--angle=33.3"}, "out.jpg", "JPEG"},
        {"png-grey16", "source.png", {"convert"}, "out.jpeg", "JPEG"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.kind + " " + c.command[0] + " to " + c.output);
        makeSource(c.kind, file(c.source), dir());
        std::vector<std::string> arguments = c.command;
        arguments.insert(arguments.end(), {file(c.source).string(), file(c.output).string()});
        const auto outcome = run(arguments);
        ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "veltrask-cli: warning: " + file(c.output).string() +
                                   ": the 16-bit values are rounded to 8 bits per channel: " + c.type + " holds no more\n");
        const veltrask::testing::GdalProbe probe = veltrask::testing::probeWithGdal(file(c.output), dir(), true);
        ASSERT_EQ(probe.error, "");
        EXPECT_EQ(probe["band1.type"], "Byte");
        if (c.type == "JPEG") {
            continue; // JPEG's own loss leaves no exact values to compare
        }
        const TBitmap source = veltrask::testing::loadBitmap(file(c.source));
        const TBitmap want = c.command[0] == "rotate" ? turned(source, c.command[1] == "--angle=90" ? 90 : 33.3) : source;
        // BMP keeps the colours of a picture with alpha, as it does at 8 bits a channel.
        const int channels = std::min(3, want.BitsPerPixel() / 16);
        ASSERT_EQ(probe["size"], std::to_string(want.Width()) + " " + std::to_string(want.Height()));
        ASSERT_EQ(probe["bands"], std::to_string(channels));
        for (std::int32_t y = 0; y < want.Height(); ++y) {
            for (std::int32_t x = 0; x < want.Width(); ++x) {
                for (int c2 = 0; c2 < channels; ++c2) {
                    ASSERT_EQ(probeSample<std::uint8_t>(probe, want.Width(), want.Height(), c2, x, y),
                              roundedLevel(bitmapSample(want, x, y, c2)))
                        << "band " << c2 + 1 << " at " << x << "," << y << ", 16-bit value "
                        << bitmapSample(want, x, y, c2);
                }
            }
        }
    }
}

} // namespace
} // namespace veltrask::images
