// SPDX-License-Identifier: MIT
// veltrask-cli on a PNG whose image data goes on long after its rows: the rest is never inflated.
#include "tests/cli/png_build.h"
#include "tests/program_run.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace veltrask::images {
namespace {

namespace fs = std::filesystem;

using veltrask::testing::Deflater;
using veltrask::testing::PngFileWriter;

// A 1 x 1 picture whose zlib stream then holds 96 GiB of zeros in 96 MB of file. Inflating all
// of it takes minutes on any machine (libpng did that, then took the picture), far beyond this
// test's time limit (see png_trailing_data.cmake); a reader that stops at the end of the rows
// judges the file as soon as it has checked its chunks.
TEST(PngTrailingData, ImageDataBeyondTheRowsIsSkippedNotInflated)
{
    struct Case {
        std::string_view name;
        std::uint8_t bitDepth;
        std::uint8_t colourType;
        std::vector<std::uint8_t> row; ///< the filter byte and the samples
    };
    const Case kCases[] = {
        {"8-bit RGB, the kind read on two threads", 8, 2, {0, 10, 20, 30}},
        {"1-bit palette, the kind libpng reads", 1, 3, {0, 0x80}},
    };
    std::string pattern = (fs::temp_directory_path() / "veltrask-png-trailing-XXXXXX").string();
    const fs::path dir = ::mkdtemp(pattern.data());
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / "map.png";
        {
            PngFileWriter png(path);
            png.header(1, 1, c.bitDepth, c.colourType);
            if (c.colourType == 3) {
                const std::uint8_t palette[] = {0, 0, 0, 255, 255, 255};
                png.chunk("PLTE", palette);
            }
            png.imageData([&](const Deflater::Sink& sink) {
                // After a full flush deflate refers to nothing before it, so the compressed form
                // of a mebibyte of zeros may be repeated as often as wanted.
                std::vector<std::uint8_t> zerosDeflated;
                {
                    Deflater rows(sink, 9);
                    rows.add(c.row, Z_FULL_FLUSH);
                    Deflater zeros([&](std::span<const std::uint8_t> bytes) {
                        zerosDeflated.insert(zerosDeflated.end(), bytes.begin(), bytes.end());
                    }, 9);
                    zeros.add(std::vector<std::uint8_t>(std::size_t{1} << 20, 0), Z_FULL_FLUSH);
                }
                // The second stream's zlib header (2 bytes) is not part of the repeated blocks.
                const std::span<const std::uint8_t> block = std::span(zerosDeflated).subspan(2);
                for (int i = 0; i < 96 * 1024; ++i) {
                    sink(block);
                }
                // A final empty block; the checksum at the end cannot match, and a reader that
                // stopped at the rows never looks at it.
                const std::uint8_t finalBlock[] = {0x03, 0x00, 0, 0, 0, 0};
                sink(finalBlock);
            });
            png.end();
        }
        const veltrask::testing::ProgramRun run = veltrask::testing::runProgram({VELTRASK_CLI, "info", path.string()}, dir);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find(": 1 x 1, "), std::string::npos) << run.out;
        fs::remove(path);
    }
    fs::remove_all(dir);
}

} // namespace
} // namespace veltrask::images
