// SPDX-License-Identifier: MIT
// Whole-job benchmark: a GeoTIFF turned into a tiled Deflate GeoTIFF and into a Cloud Optimized GeoTIFF by veltrask-cli rotate,
// and a scan of 16 bits a channel into a tiled Deflate GeoTIFF, beside gdalwarp at its fastest doing the same turn.
#include "bench/job_support.h"
#include "images/codecs/tiff_writer.h"
#include "images/image_file.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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
/// The most of gdalwarp's time, of its peak memory and of its file's size that Veltrask may take.
constexpr double kTargetTime = 0.3;
constexpr double kTargetMemory = 0.6;
constexpr double kTargetSize = 1.05;
/// The most of gdalwarp's time that the job on 16 bits a channel may take; its memory is judged
/// against the source's pixels and a fixed margin instead (printSummary).
constexpr double kTargetTimeWide = 0.5;
constexpr double kMarginMiB = 32;

/// gdalwarp at its fastest: warping and compressing on every core.
const std::vector<std::string> kAllCores = {"-multi", "-wo", "NUM_THREADS=ALL_CPUS", "-co", "NUM_THREADS=ALL_CPUS"};

/// One job: what Veltrask is asked for beside what gdalwarp is.
struct Job {
    const char* name;
    std::vector<std::string> veltraskOptions;
    std::vector<std::string> gdalwarpOptions;
    std::optional<SideBySide> outcome;
    std::uintmax_t oursBytes = 0;
    std::uintmax_t theirsBytes = 0;
    bool wide = false; ///< the inputs of 16 bits a channel
};

struct Setup {
    fs::path folder;
    fs::path map;        ///< the north-up GeoTIFF that Veltrask turns
    fs::path turnedCopy; ///< the same pixels whose geotransform carries the turn, for gdalwarp
    fs::path wideMap;        ///< the map at 16 bits a channel
    fs::path wideTurnedCopy; ///< and its copy for gdalwarp
    bool gdalwarp = false;
    std::vector<Job> jobs = {
        {"GeoTIFF -> tiled Deflate GeoTIFF", {}, {"-co", "TILED=YES", "-co", "COMPRESS=DEFLATE"}, {}, 0, 0, false},
        {"GeoTIFF -> Cloud Optimized GeoTIFF", {"--cog"}, {"-of", "COG", "-co", "COMPRESS=DEFLATE"}, {}, 0, 0, false},
        {"16-bit RGB GeoTIFF -> tiled Deflate GeoTIFF", {}, {"-co", "TILED=YES", "-co", "COMPRESS=DEFLATE"}, {}, 0, 0,
         true},
    };
};

Setup& setup()
{
    static Setup instance;
    return instance;
}

// A projected CRS (EPSG:2180) and pixels as areas, as a surveyed map would have.
const veltrask::images::GeoKeyDirectory kKeys{
    .directory = {1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 2180}, .doubleParams = {}, .asciiParams = {}};

/// The map at 16 bits a channel, as a scanner gives it: each 8-bit level widened (v x 257) with
/// a few low bits of noise, so that the low bytes do not compress away.
TBitmap widened(const TBitmap& map)
{
    TBitmap wide = TBitmap::CreateDib(map.Width(), map.Height(), 48);
    for (std::int32_t y = 0; y < map.Height(); ++y) {
        const std::uint8_t* from = map.ScanLine(y);
        std::uint8_t* to = wide.ScanLine(y);
        std::uint32_t noise = 0x9E3779B9u * static_cast<std::uint32_t>(y + 1);
        for (std::int32_t i = 0; i < 3 * map.Width(); ++i) {
            noise = noise * 1664525u + 1013904223u;
            const std::uint32_t level = from[i] * 257u;
            const auto sample = static_cast<std::uint16_t>(std::min<std::uint32_t>(65535, level + (noise >> 27)));
            std::memcpy(to + 2 * i, &sample, 2);
        }
    }
    return wide;
}

/// Writes the inputs: the map north up with 1 m pixels, and the same file whose pixels are
/// placed turned clockwise by the angle, so that gdalwarp, warping it onto a north-up grid of 1 m
/// pixels by nearest neighbour, turns the picture as Veltrask does (positive: clockwise); and the
/// two again at 16 bits a channel.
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
    const TBitmap wide = widened(map);
    veltrask::images::saveImageFile(wide, s.wideMap, veltrask::images::ImageFileType::Tiff, {.geo = &northUp});
    veltrask::images::saveImageFile(wide, s.wideTurnedCopy, veltrask::images::ImageFileType::Tiff, {.geo = &turned});
}

void runJob(benchmark::State& state, std::size_t index)
{
    Setup& s = setup();
    Job& job = s.jobs[index];
    const fs::path output = s.folder / "turned.tif";
    // One run of a program; untimed afterwards, what it left for the disk to write is written,
    // so that no run waits for the one before it.
    const auto runOne = [&](bool veltrask) {
        std::vector<std::string> command;
        if (veltrask) {
            command = {VELTRASK_CLI, "rotate", "--angle=" + std::to_string(kDegrees)};
            command.insert(command.end(), job.veltraskOptions.begin(), job.veltraskOptions.end());
            command.insert(command.end(), {(job.wide ? s.wideMap : s.map).string(), output.string()});
        } else {
            command = {"gdalwarp", "-q", "-overwrite", "-r", "near", "-tr", "1", "1"};
            command.insert(command.end(), job.gdalwarpOptions.begin(), job.gdalwarpOptions.end());
            command.insert(command.end(), kAllCores.begin(), kAllCores.end());
            command.insert(command.end(), {(job.wide ? s.wideTurnedCopy : s.turnedCopy).string(), output.string()});
        }
        const Run run = runProgram(command);
        std::error_code sizeError;
        const std::uintmax_t bytes = fs::file_size(output, sizeError);
        (veltrask ? job.oursBytes : job.theirsBytes) = sizeError ? 0 : bytes;
        fs::remove(output);
        ::sync();
        return run;
    };
    job.outcome = runSideBySide(state, runOne, s.gdalwarp, "gdalwarp");
}

const char* missed(bool met)
{
    return met ? "" : " (missed)";
}

void printSummary(double loadBefore, double loadAfter)
{
    const Setup& s = setup();
    std::printf("\nWhole job: %d x %d 24-bit GeoTIFF (tiled, Deflate), turned %.0f degrees into a tiled Deflate "
                "GeoTIFF and into a Cloud Optimized GeoTIFF, and the same at 16 bits a channel into a tiled Deflate "
                "GeoTIFF; median of %d runs after one untimed run each,\nthe two "
                "programs in turns, the disk flushed between runs. gdalwarp -r near -multi -wo NUM_THREADS=ALL_CPUS -co "
                "NUM_THREADS=ALL_CPUS (with -co TILED=YES -co COMPRESS=DEFLATE,\nor -of COG -co COMPRESS=DEFLATE) warps "
                "a copy whose geotransform carries the turn onto a north-up grid of the same pixel size.\nVeltrask's time "
                "includes flushing its file to disk (fsync), gdalwarp's does not.\nMachine: %u cores; load average %.1f "
                "before, %.1f after.\n\n",
                kWidth, kHeight, kDegrees, kRuns, std::thread::hardware_concurrency(), loadBefore, loadAfter);
    std::printf("| job | Veltrask | gdalwarp | time ratio (target %.2f) | memory ratio (target %.2f) | size ratio (target %.2f) |\n"
                "|---|---|---|---|---|---|\n",
                kTargetTime, kTargetMemory, kTargetSize);
    for (const Job& job : s.jobs) {
        if (!job.outcome) {
            continue;
        }
        const SideBySide& o = *job.outcome;
        if (o.theirsSeconds <= 0) {
            std::printf("| %s | %.2f s, %.0f MiB, %.1f MB | not installed | | | |\n", job.name, o.oursSeconds, o.oursMiB,
                        static_cast<double>(job.oursBytes) / 1e6);
            continue;
        }
        const double time = o.oursSeconds / o.theirsSeconds;
        const double memory = o.oursMiB / o.theirsMiB;
        const double size = static_cast<double>(job.oursBytes) / static_cast<double>(job.theirsBytes);
        if (job.wide) {
            // Memory: the source's pixels, a fixed margin and the writer's tiles in flight.
            const double sourceMiB = static_cast<double>(kWidth) * kHeight * 6 / (1 << 20);
            std::printf("| %s | %.2f s, %.0f MiB, %.1f MB | %.2f s, %.0f MiB, %.1f MB | %.2f%s (target %.2f) | source "
                        "%.0f MiB + %.0f MiB (target %.0f MiB + the writer's tiles) | %.2f%s |\n",
                        job.name, o.oursSeconds, o.oursMiB, static_cast<double>(job.oursBytes) / 1e6, o.theirsSeconds,
                        o.theirsMiB, static_cast<double>(job.theirsBytes) / 1e6, time, missed(time <= kTargetTimeWide),
                        kTargetTimeWide, sourceMiB, o.oursMiB - sourceMiB, kMarginMiB, size, missed(size <= kTargetSize));
            continue;
        }
        std::printf("| %s | %.2f s, %.0f MiB, %.1f MB | %.2f s, %.0f MiB, %.1f MB | %.2f%s | %.2f%s | %.2f%s |\n", job.name,
                    o.oursSeconds, o.oursMiB, static_cast<double>(job.oursBytes) / 1e6, o.theirsSeconds, o.theirsMiB,
                    static_cast<double>(job.theirsBytes) / 1e6, time, missed(time <= kTargetTime), memory,
                    missed(memory <= kTargetMemory), size, missed(size <= kTargetSize));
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
    s.wideMap = s.folder / "map-16-bit.tif";
    s.wideTurnedCopy = s.folder / "map-16-bit-turned-geotransform.tif";
    s.gdalwarp = runProgram({"gdalwarp", "--version"}, true).ok;
    if (!s.gdalwarp) {
        std::fprintf(stderr, "gdalwarp was not found (Debian: gdal-bin): Veltrask runs alone.\n");
    }
    writeInputs(s);
    for (std::size_t i = 0; i < s.jobs.size(); ++i) {
        benchmark::RegisterBenchmark(s.jobs[i].name, [i](benchmark::State& state) { runJob(state, i); })
            ->Iterations(kRuns)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    const double loadBefore = veltrask::bench::loadAverage();
    benchmark::RunSpecifiedBenchmarks();
    printSummary(loadBefore, veltrask::bench::loadAverage());
    benchmark::Shutdown();
    fs::remove_all(s.folder);
    return 0;
}
