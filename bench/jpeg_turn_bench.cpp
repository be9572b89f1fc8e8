// SPDX-License-Identifier: MIT
// Whole-job benchmark: a large JPEG turned by quarter turns and copied on its compressed blocks by
// veltrask-cli, beside jpegtran doing the same.
#include "bench/job_support.h"
#include "images/codecs/jpeg.h"
#include "images/codecs/jpeg_transform.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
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

// A multiple of the 16 x 16 blocks of 4:2:0 both ways, so that every quarter turn is perfect.
constexpr std::int32_t kWidth = 8000;
// 8000 = 500 x 16 and 6000 = 375 x 16.
constexpr std::int32_t kHeight = 6000;
// With jpegtran present, each job makes 5 timed runs of each program after one untimed run of
// each.
constexpr int kRuns = 5;
/// The most of jpegtran's time that Veltrask may take.
constexpr double kTargetTime = 1.0;

/// One job: what Veltrask is asked for beside what jpegtran is.
struct Job {
    const char* name;
    // These arguments go after the program path and before the input and output paths.
    std::vector<std::string> veltraskCommand;
    // They come before jpegtran's own -perfect -copy all -outfile options, and are empty for the
    // plain copy.
    std::vector<std::string> jpegtranOptions;
    std::optional<SideBySide> outcome;
    // The output size from the latest run of each program, overwritten on every run; it is 0 if
    // the file could not be sized.
    std::uintmax_t oursBytes = 0;
    std::uintmax_t theirsBytes = 0;
    /// Processor time (user and system) of each timed run: on a machine busy with other work it
    /// tells the programs' own cost better than the wall time does.
    std::vector<double> oursProcessor;
    // Until runJob trims it, each list also holds the untimed first run as its first entry.
    std::vector<double> theirsProcessor;
};

/// The processor time, user and system, of the children that have ended so far.
double childrenProcessorSeconds()
{
    // RUSAGE_CHILDREN sums only children already waited for. runProgram waits for its child, so
    // the difference between two calls made around it is that child's time. For example, 3 s and
    // 250000 µs make 3.25 s.
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/// The median of `values`, 0 for none.
double medianOrZero(const std::vector<double>& values)
{
    // median indexes the middle of its input, so an empty list must not reach it. With jpegtran
    // absent, theirsProcessor stays empty.
    return values.empty() ? 0 : veltrask::bench::median(values);
}

struct Setup {
    fs::path folder;
    fs::path map;
    bool jpegtran = false;
    std::uintmax_t mapBytes = 0;
    // Jobs run in this order and are registered by index. Each initializer leaves outcome, the
    // byte counts and the processor lists empty.
    std::vector<Job> jobs = {
        {"JPEG -> JPEG, 90 degrees", {"rotate", "--angle=90"}, {"-rotate", "90"}, {}, 0, 0, {}, {}},
        {"JPEG -> JPEG, 180 degrees", {"rotate", "--angle=180"}, {"-rotate", "180"}, {}, 0, 0, {}, {}},
        {"JPEG -> JPEG, convert (a copy)", {"convert"}, {}, {}, 0, 0, {}, {}},
    };
};

Setup& setup()
{
    static Setup instance;
    return instance;
}

/// The map as the project's writer encodes it (quality 90, 4:2:0), with a comment and an Exif
/// block as a camera or scanner leaves them, which both programs copy.
void writeMap(Setup& s)
{
    // The map is encoded once by the project's own writer, then given two marker segments that
    // both programs carry into their outputs.
    const std::vector<std::uint8_t> encoded = veltrask::images::encodeJpeg(makeMap(kWidth, kHeight));
    const std::string comment = "sheet 41, scanned at 400 dpi";
    const std::vector<veltrask::images::JpegMarker> markers = {
        {.code = 0xFE, .data = {comment.begin(), comment.end()}},
        {.code = 0xE1, .data = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0}},
    };
    const std::vector<std::uint8_t> file = veltrask::images::withJpegMarkers(encoded, markers);
    std::ofstream(s.map, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    // Kept for the summary, which prints the input size in MB.
    s.mapBytes = file.size();
}

void runJob(benchmark::State& state, std::size_t index)
{
    Setup& s = setup();
    Job& job = s.jobs[index];
    const fs::path output = s.folder / "turned.jpg";
    const auto runOne = [&](bool veltrask) {
        std::vector<std::string> command;
        if (veltrask) {
            command = {VELTRASK_CLI};
            command.insert(command.end(), job.veltraskCommand.begin(), job.veltraskCommand.end());
            command.insert(command.end(), {s.map.string(), output.string()});
        } else {
            command = {"jpegtran"};
            command.insert(command.end(), job.jpegtranOptions.begin(), job.jpegtranOptions.end());
            // The input comes last because -outfile takes the output path as its value.
            command.insert(command.end(), {"-perfect", "-copy", "all", "-outfile", output.string(), s.map.string()});
        }
        const double processorBefore = childrenProcessorSeconds();
        const Run run = runProgram(command);
        (veltrask ? job.oursProcessor : job.theirsProcessor).push_back(childrenProcessorSeconds() - processorBefore);
        std::error_code sizeError;
        // The error_code overload reports a missing output as 0 bytes instead of throwing.
        const std::uintmax_t bytes = fs::file_size(output, sizeError);
        (veltrask ? job.oursBytes : job.theirsBytes) = sizeError ? 0 : bytes;
        fs::remove(output);
        ::sync();
        return run;
    };
    // runSideBySide calls runOne once untimed per program before the timed turns, so each
    // processor list gains an extra first entry.
    job.outcome = runSideBySide(state, runOne, s.jpegtran, "jpegtran");
    // The first run of each is untimed.
    if (!job.oursProcessor.empty()) {
        // Dropping that entry leaves only timed runs, so the processor medians cover the same runs
        // as the wall-time medians.
        job.oursProcessor.erase(job.oursProcessor.begin());
    }
    if (!job.theirsProcessor.empty()) {
        job.theirsProcessor.erase(job.theirsProcessor.begin());
    }
}

void printSummary(double loadBefore, double loadAfter)
{
    const Setup& s = setup();
    std::printf("\nLossless JPEG jobs: a %d x %d map (4:2:0, quality 90, %.1f MB) turned and copied on its compressed "
                "blocks;\nmedian of %d runs after one untimed run each, the two programs in turns, the disk flushed "
                "between runs.\njpegtran -perfect -copy all (with -rotate 90 or 180, or nothing for the copy); "
                "Veltrask's time includes flushing its file\nto disk (fsync), jpegtran's does not.\nMachine: %u cores; "
                "load average %.1f before, %.1f after.\n\n",
                kWidth, kHeight, static_cast<double>(s.mapBytes) / 1e6, kRuns, std::thread::hardware_concurrency(),
                loadBefore, loadAfter);
    std::printf("| job | Veltrask | jpegtran | time ratio (target %.2f) | processor time ratio | memory ratio |\n"
                "|---|---|---|---|---|---|\n",
                kTargetTime);
    for (const Job& job : s.jobs) {
        if (!job.outcome) {
            continue;
        }
        const SideBySide& o = *job.outcome;
        // theirsSeconds is 0 when jpegtran was not found; the row then shows Veltrask alone, with
        // no ratios.
        if (o.theirsSeconds <= 0) {
            std::printf("| %s | %.2f s (processor %.2f s), %.0f MiB, %.1f MB | not installed | | | |\n", job.name,
                        o.oursSeconds, medianOrZero(job.oursProcessor), o.oursMiB, static_cast<double>(job.oursBytes) / 1e6);
            continue;
        }
        // For example, 0.80 s against 1.00 s gives 0.80, within the target of 1.0; a ratio of 1.2
        // would print missed.
        const double time = o.oursSeconds / o.theirsSeconds;
        const double oursProcessor = medianOrZero(job.oursProcessor);
        // The processor ratio is printed as 0 when jpegtran's median processor time is 0, which
        // avoids a division by zero.
        const double theirsProcessor = medianOrZero(job.theirsProcessor);
        std::printf("| %s | %.2f s (processor %.2f s), %.0f MiB, %.1f MB | %.2f s (processor %.2f s), %.0f MiB, %.1f MB "
                    "| %.2f%s | %.2f | %.2f |\n",
                    job.name, o.oursSeconds, oursProcessor, o.oursMiB, static_cast<double>(job.oursBytes) / 1e6,
                    o.theirsSeconds, theirsProcessor, o.theirsMiB, static_cast<double>(job.theirsBytes) / 1e6, time,
                    time <= kTargetTime ? "" : " (missed)", theirsProcessor > 0 ? oursProcessor / theirsProcessor : 0,
                    o.oursMiB / o.theirsMiB);
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Setup& s = setup();
    s.folder = veltrask::bench::benchFolder("veltrask-jpeg-turn-bench");
    if (s.folder.empty()) {
        return 1;
    }
    s.map = s.folder / "map.jpg";
    // jpegtran's -version output is discarded. A non-zero exit or a failed spawn leaves jpegtran
    // false.
    s.jpegtran = runProgram({"jpegtran", "-version"}, true).ok;
    if (!s.jpegtran) {
        std::fprintf(stderr, "jpegtran was not found (Debian: libjpeg-turbo-progs): Veltrask runs alone.\n");
    }
    // The input must exist before any benchmark is registered and run.
    writeMap(s);
    for (std::size_t i = 0; i < s.jobs.size(); ++i) {
        benchmark::RegisterBenchmark(s.jobs[i].name, [i](benchmark::State& state) { runJob(state, i); })
            ->Iterations(kRuns)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    // The load averages taken around all three jobs go into the summary header.
    const double loadBefore = veltrask::bench::loadAverage();
    benchmark::RunSpecifiedBenchmarks();
    printSummary(loadBefore, veltrask::bench::loadAverage());
    benchmark::Shutdown();
    fs::remove_all(s.folder);
    return 0;
}
