// SPDX-License-Identifier: MIT
// Whole-job benchmark: a scan and six control points to a north-up tiled GeoTIFF, veltrask-cli georef beside
// gdal_translate -gcp followed by gdalwarp -order 1, as QGIS's Georeferencer runs them.
#include "bench/job_support.h"
#include "images/image_file.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using veltrask::bench::makeMap;
using veltrask::bench::Run;
using veltrask::bench::runProgram;
using veltrask::bench::runSideBySide;
using veltrask::bench::SideBySide;

constexpr std::int32_t kWidth = 8000;
constexpr std::int32_t kHeight = 6000;
constexpr int kRuns = 5;
/// How far the sheet lies askew on the scanner, in degrees.
constexpr double kSkewDegrees = 4.3;
/// The most of GDAL's time, and of its peak memory, that Veltrask may take.
constexpr double kTargetTime = 0.35;
// Compared with Veltrask's median peak memory over GDAL's. 300 MiB against 600 MiB gives 0.5,
// which is within the target; anything above 0.6 prints missed.
constexpr double kTargetMemory = 0.6;

struct Point {
    double column;
    double row;
    double x;
    double y;
};

// main, runJob and printSummary share this state through setup(). main fills the paths, gdal and
// gcps before the benchmark runs. runJob stores outcome, which stays empty if a run failed or the
// benchmark never ran.
struct Setup {
    fs::path folder;
    fs::path scan;
    fs::path points;
    std::vector<Point> gcps;
    bool gdal = false;
    std::optional<SideBySide> outcome;
};

Setup& setup()
{
    static Setup instance;
    return instance;
}

/// The scan (a map sheet with 2 m pixels in EPSG:2180, askew) and six points near its corners
/// and edge midpoints, placed exactly.
void writeInputs(Setup& s)
{
    veltrask::images::saveImageFile(makeMap(kWidth, kHeight), s.scan, veltrask::images::ImageFileType::Tiff, {});
    // Each point is its pixel position turned by the skew and scaled by 2 m, with y falling as
    // rows grow. For (0.05, 0.05), column 400 and row 300 give x ≈ 600842.7 and y ≈ 499461.7. The
    // mapping is affine, so a first-order fit passes through all six points.
    const double radians = kSkewDegrees * std::numbers::pi / 180;
    std::ofstream csv(s.points);
    // 17 significant digits are enough for each double to read back as the same value.
    csv.precision(17);
    csv << "col,row,x,y\n";
    for (const auto& [u, v] : {std::pair{0.05, 0.05}, {0.95, 0.05}, {0.95, 0.95}, {0.05, 0.95}, {0.5, 0.05}, {0.5, 0.95}}) {
        const double column = u * kWidth;
        const double row = v * kHeight;
        const double x = 600000 + 2 * (column * std::cos(radians) + row * std::sin(radians));
        const double y = 500000 + 2 * (column * std::sin(radians) - row * std::cos(radians));
        // The same points stay in memory, because runJob builds gdal_translate's -gcp arguments
        // from gcps and not from the CSV.
        s.gcps.push_back({column, row, x, y});
        csv << column << ',' << row << ',' << x << ',' << y << '\n';
    }
}

// runOne(true) runs veltrask-cli georef on the scan and the CSV. runOne(false) runs GDAL's two
// steps through an intermediate TIFF that carries the points.
void runJob(benchmark::State& state)
{
    Setup& s = setup();
    const fs::path output = s.folder / "north.tif";
    const fs::path withGcps = s.folder / "scan-gcps.tif";
    const auto runOne = [&](bool veltrask) {
        Run run;
        if (veltrask) {
            run = runProgram({VELTRASK_CLI, "georef", "--points=" + s.points.string(), "--crs=EPSG:2180", "--north-up",
                              s.scan.string(), output.string()});
        } else {
            // gdal_translate only attaches the CRS and the six points to a copy of the scan.
            // gdalwarp then resamples that copy north-up with a first-order fit and
            // nearest-neighbour sampling.
            std::vector<std::string> translate = {"gdal_translate", "-q", "-a_srs", "EPSG:2180"};
            for (const Point& p : s.gcps) {
                translate.insert(translate.end(), {"-gcp", std::to_string(p.column), std::to_string(p.row),
                                                   std::to_string(p.x), std::to_string(p.y)});
            }
            translate.insert(translate.end(), {s.scan.string(), withGcps.string()});
            const Run first = runProgram(translate);
            const Run second =
                runProgram({"gdalwarp", "-q", "-overwrite", "-order", "1", "-r", "near", "-co", "TILED=YES", "-co",
                            "COMPRESS=DEFLATE", "-multi", "-wo", "NUM_THREADS=ALL_CPUS", withGcps.string(), output.string()});
            // The two GDAL programs count as one job: their times add, and their memory is the
            // larger of the two peaks, since they run one after the other.
            run = {.ok = first.ok && second.ok,
                   .seconds = first.seconds + second.seconds,
                   .peakMiB = std::max(first.peakMiB, second.peakMiB)};
            fs::remove(withGcps);
        }
        // Removing the output and flushing pending writes, both untimed, keeps each run from
        // paying for the previous run's disk work.
        fs::remove(output);
        ::sync();
        return run;
    };
    // With gdal false only Veltrask runs; outcome is nullopt when any run failed.
    s.outcome = runSideBySide(state, runOne, s.gdal, "gdal");
}

void printSummary(double loadBefore, double loadAfter)
{
    const Setup& s = setup();
    std::printf("\nWhole job: a %d x %d 24-bit TIFF scan askew by %.1f degrees and six control points to a north-up tiled "
                "Deflate GeoTIFF;\nmedian of %d runs after one untimed run each, the programs in turns, the disk flushed "
                "between runs. GDAL: gdal_translate -gcp (x6) -a_srs,\nthen gdalwarp -order 1 -r near -co TILED=YES -co "
                "COMPRESS=DEFLATE -multi -wo NUM_THREADS=ALL_CPUS; its time is the two programs', its memory the\n"
                "larger one's. Machine: %u cores; load average %.1f before, %.1f after.\n\n",
                kWidth, kHeight, kSkewDegrees, kRuns, std::thread::hardware_concurrency(), loadBefore, loadAfter);
    // No outcome means the benchmark failed or did not run, so only the header paragraph is
    // printed.
    if (!s.outcome) {
        return;
    }
    std::printf("| job | Veltrask | GDAL | time ratio (target) | memory ratio (target) |\n|---|---|---|---|---|\n");
    // theirsSeconds is 0 when GDAL was not found, and the ratios would then divide by zero. For
    // example, 2.1 s against 7.0 s gives a time ratio of 0.30, under 0.35.
    if (s.outcome->theirsSeconds > 0) {
        const double time = s.outcome->oursSeconds / s.outcome->theirsSeconds;
        const double memory = s.outcome->oursMiB / s.outcome->theirsMiB;
        std::printf("| scan + points -> north-up GeoTIFF | %.2f s, %.0f MiB | %.2f s, %.0f MiB | %.2f (%.2f%s) | %.2f "
                    "(%.2f%s) |\n",
                    s.outcome->oursSeconds, s.outcome->oursMiB, s.outcome->theirsSeconds, s.outcome->theirsMiB, time,
                    kTargetTime, time <= kTargetTime ? "" : ", missed", memory, kTargetMemory,
                    memory <= kTargetMemory ? "" : ", missed");
    } else {
        std::printf("| scan + points -> north-up GeoTIFF | %.2f s, %.0f MiB | not installed | | |\n",
                    s.outcome->oursSeconds, s.outcome->oursMiB);
    }
}

} // namespace

// The folder and the inputs must exist before the benchmark runs, since runJob reads the scan, the
// CSV and gcps from the shared Setup. The folder is removed only after the summary.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Setup& s = setup();
    s.folder = veltrask::bench::benchFolder("veltrask-georef-bench");
    if (s.folder.empty()) {
        return 1;
    }
    s.scan = s.folder / "scan.tif";
    s.points = s.folder / "points.csv";
    // Both GDAL programs must answer --version, with their stderr sent to /dev/null; if either one
    // fails, Veltrask runs alone.
    s.gdal = runProgram({"gdalwarp", "--version"}, true).ok && runProgram({"gdal_translate", "--version"}, true).ok;
    if (!s.gdal) {
        std::fprintf(stderr, "gdal_translate or gdalwarp was not found (Debian: gdal-bin): Veltrask runs alone.\n");
    }
    writeInputs(s);
    // Registers the single benchmark with kRuns iterations and manual time, runs it, then calls
    // printSummary with the load averages taken around it.
    veltrask::bench::runJobBenchmark("scan + points -> north-up GeoTIFF", kRuns, runJob, printSummary);
    benchmark::Shutdown();
    fs::remove_all(s.folder);
    return 0;
}
