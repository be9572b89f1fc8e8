// SPDX-License-Identifier: MIT
// veltrask-cli on PNG files shaped to take memory outside the picture: every buffer counts against --max-image-bytes.
#include "tests/cli/png_build.h"
#include "tests/program_run.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace veltrask::images {
namespace {

namespace fs = std::filesystem;

using veltrask::testing::Deflater;
using veltrask::testing::PngFileWriter;

TEST(PngMemory, APictureTakesNoMoreThanTheLimitAndASmallConstantWhateverItsShape)
{
    struct Case {
        std::string_view name;
        std::uint32_t width;
        std::uint32_t height;
        std::vector<std::uint8_t> trns;  ///< palette alpha; partial alpha makes 32-bit pixels
        std::uint64_t maxImageBytes;
        int wantExit;
        std::string_view wantText;       ///< in the output (exit 0) or the error (exit 1)
    };
    const Case kCases[] = {
        // 400 MB of bitmap rows at the limit; a pointer to each row would take 800 MB more.
        {"1 x 100,000,000 pixels at 1 bit", 1, 100'000'000, {}, 400'000'000, 0, ": 1 x 100000000, pf1bit"},
        // 200 MB of 32-bit pixels, and as much again for libpng's row of expanded samples.
        {"one row of 50,000,000 palette pixels with partial alpha", 50'000'000, 1, {128}, 250'000'000, 1,
         "Image too large: 50000000 x 1 pixels at 32 bits per pixel exceed the limit of 250000000 bytes"},
    };
    std::string pattern = (fs::temp_directory_path() / "veltrask-png-memory-XXXXXX").string();
    const fs::path dir = ::mkdtemp(pattern.data());
    // What the program takes before it reads any picture (its code and libraries, and with the
    // sanitisers their shadow memory), so that the constant measured is the reading's own.
    const double startMiB = veltrask::testing::runProgram({VELTRASK_CLI, "--help"}, dir).peakMiB;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / "map.png";
        {
            PngFileWriter png(path);
            png.header(c.width, c.height, 1, 3);
            const std::uint8_t palette[] = {0, 0, 0, 255, 255, 255};
            png.chunk("PLTE", palette);
            if (!c.trns.empty()) {
                png.chunk("tRNS", c.trns);
            }
            png.imageData([&](const Deflater::Sink& sink) {
                Deflater deflater(sink, 9);
                // Rows of filter type 0 and index 0: zeros throughout.
                const std::uint64_t total = std::uint64_t{c.height} * (1 + (std::uint64_t{c.width} + 7) / 8);
                const std::vector<std::uint8_t> zeros(std::size_t{1} << 20, 0);
                for (std::uint64_t done = 0; done < total; done += zeros.size()) {
                    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), total - done));
                    deflater.add(std::span(zeros).first(take), done + take == total ? Z_FINISH : Z_NO_FLUSH);
                }
            });
            png.end();
        }
        const veltrask::testing::ProgramRun run = veltrask::testing::runProgram(
            {VELTRASK_CLI, "info", "--max-image-bytes=" + std::to_string(c.maxImageBytes), path.string()}, dir);
        EXPECT_EQ(run.exitCode, c.wantExit) << run.err;
        const std::string& shown = c.wantExit == 0 ? run.out : run.err;
        EXPECT_NE(shown.find(c.wantText), std::string::npos) << "have " << shown << "want " << c.wantText;
        const double limitMiB = static_cast<double>(c.maxImageBytes) / (1 << 20);
        EXPECT_LT(run.peakMiB - startMiB, limitMiB + 48)
            << "peaked at " << run.peakMiB << " MiB, " << startMiB << " MiB at the start, under a limit of " << limitMiB
            << " MiB";
        fs::remove(path);
    }
    fs::remove_all(dir);
}

} // namespace
} // namespace veltrask::images
