// SPDX-License-Identifier: MIT
// Whole-job benchmark: a GeoTIFF turned into a tiled Deflate GeoTIFF by veltrask-cli rotate beside gdalwarp doing the same turn.
#include "bench/job_support.h"
#include "images/codecs/tiff_writer.h"
#include "images/image_file.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using veltrask::bench::makeMap;
using veltrask::bench::runSideBySide;
using veltrask::bench::SideBySide;
using veltrask::bench::Run;
using veltrask::bench::runProgram;
using veltrask::images::Affine;
using veltrask::images::GeoTiffTags;
using veltrask::images::TBitmap;

constexpr std::int32_t kWidth = 8000;
constexpr std::int32_t kHeight = 6000;
constexpr int kRuns = 5;
constexpr double kDegrees = 30;
/// The most of gdalwarp's time that Veltrask may take.
constexpr double kTargetRatio = 0.5;

struct Setup {
    fs::path folder;
    fs::path map;        ///< the north-up GeoTIFF that Veltrask turns
    fs::path turnedCopy; ///< the same pixels whose geotransform carries the turn, for gdalwarp
    bool gdalwarp = false;
    std::optional<SideBySide> outcome;
};

Setup& setup()
{
    static Setup instance;
    return instance;
}

// A projected CRS (EPSG:2180) and pixels as areas, as a surveyed map would have.
const veltrask::images::GeoKeyDirectory kKeys{
    .directory = {1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 2180}, .doubleParams = {}, .asciiParams = {}};

/// Writes the two inputs: the map north up with 1 m pixels, and the same file whose pixels are
/// placed turned clockwise by the angle, so that gdalwarp, warping it onto a north-up grid of 1 m
/// pixels by nearest neighbour, turns the picture as Veltrask does (positive: clockwise).
void writeInputs(Setup& s)
{
    const TBitmap map = makeMap(kWidth, kHeight);
    const GeoTiffTags northUp{.affine = Affine{.a = 1, .b = 0, .c = 500000.5, .d = 0, .e = -1, .f = 600000.5}, .keys = kKeys};
    veltrask::images::saveImageFile(map, s.map, veltrask::images::ImageFileType::Tiff, {.geo = &northUp});
    const double radians = kDegrees * std::numbers::pi / 180;
    const double cosine = std::cos(radians);
    const double sine = std::sin(radians);
    const GeoTiffTags turned{.affine = Affine{.a = cosine, .b = -sine, .c = 500000, .d = -sine, .e = -cosine, .f = 600000},
                             .keys = kKeys};
    veltrask::images::saveImageFile(map, s.turnedCopy, veltrask::images::ImageFileType::Tiff, {.geo = &turned});
}

void runJob(benchmark::State& state)
{
    Setup& s = setup();
    const fs::path output = s.folder / "turned.tif";
    // One run of a program; untimed afterwards, what it left for the disk to write is written,
    // so that no run waits for the one before it.
    const auto runOne = [&](bool veltrask) {
        const Run run = runProgram(
            veltrask ? std::vector<std::string>{VELTRASK_CLI, "rotate", "--angle=" + std::to_string(kDegrees),
                                                s.map.string(), output.string()}
                     : std::vector<std::string>{"gdalwarp", "-q", "-overwrite", "-r", "near", "-tr", "1", "1", "-co",
                                                "TILED=YES", "-co", "COMPRESS=DEFLATE", s.turnedCopy.string(),
                                                output.string()});
        fs::remove(output);
        ::sync();
        return run;
    };
    s.outcome = runSideBySide(state, runOne, s.gdalwarp, "gdalwarp");
}

void printSummary(double loadBefore, double loadAfter)
{
    const Setup& s = setup();
    std::printf("\nWhole job: %d x %d 24-bit GeoTIFF (tiled, Deflate), turned %.0f degrees into a tiled Deflate "
                "GeoTIFF; median of %d runs after one untimed run each,\nthe two programs in turns, the disk flushed "
                "between runs. gdalwarp -r near -co TILED=YES -co COMPRESS=DEFLATE warps a copy whose\ngeotransform "
                "carries the turn onto a north-up grid of the same pixel size. Veltrask's time includes flushing its "
                "file to disk (fsync),\ngdalwarp's does not.\nMachine: %u cores; load average %.1f before, %.1f after.\n\n",
                kWidth, kHeight, kDegrees, kRuns, std::thread::hardware_concurrency(), loadBefore, loadAfter);
    if (!s.outcome) {
        return;
    }
    std::printf("| job | Veltrask | gdalwarp | time ratio | target |\n|---|---|---|---|---|\n");
    if (s.outcome->theirsSeconds > 0) {
        const double ratio = s.outcome->oursSeconds / s.outcome->theirsSeconds;
        std::printf("| GeoTIFF -> tiled Deflate GeoTIFF | %.2f s, %.0f MiB | %.2f s, %.0f MiB | %.2f | at most %.2f%s |\n",
                    s.outcome->oursSeconds, s.outcome->oursMiB, s.outcome->theirsSeconds, s.outcome->theirsMiB,
                    ratio, kTargetRatio, ratio <= kTargetRatio ? "" : " (missed)");
    } else {
        std::printf("| GeoTIFF -> tiled Deflate GeoTIFF | %.2f s, %.0f MiB | not installed | | |\n",
                    s.outcome->oursSeconds, s.outcome->oursMiB);
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Setup& s = setup();
    s.folder = veltrask::bench::benchFolder("veltrask-gdalwarp-bench");
    if (s.folder.empty()) {
        return 1;
    }
    s.map = s.folder / "map.tif";
    s.turnedCopy = s.folder / "map-turned-geotransform.tif";
    s.gdalwarp = runProgram({"gdalwarp", "--version"}, true).ok;
    if (!s.gdalwarp) {
        std::fprintf(stderr, "gdalwarp was not found (Debian: gdal-bin): Veltrask runs alone.\n");
    }
    writeInputs(s);
    veltrask::bench::runJobBenchmark("GeoTIFF -> tiled Deflate GeoTIFF", kRuns, runJob, printSummary);
    benchmark::Shutdown();
    fs::remove_all(s.folder);
    return 0;
}
