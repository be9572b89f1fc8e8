// SPDX-License-Identifier: MIT
// What the whole-job benchmarks share: running a program with its time and memory, and the enlarged sample map.
#pragma once

#include "bench/load_average.h"
#include "images/bitmap.h"
#include "images/codecs/png.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace veltrask::bench {

using veltrask::images::TBitmap;

/// One run of a program: its wall time and its peak resident memory.
struct Run {
    bool ok = false;
    double seconds = 0;
    double peakMiB = 0;
};

inline Run runProgram(std::vector<std::string> arguments, bool quiet = false)
{
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    Run run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) == pid) {
            run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes
            run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

/// The benchmarks' map: the sample map enlarged (bilinear) to `width` x `height` pixels of 24 bits
/// (VELTRASK_SAMPLE_MAP names the sample).
inline TBitmap makeMap(std::int32_t width, std::int32_t height)
{
    std::ifstream in(VELTRASK_SAMPLE_MAP, std::ios::binary);
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const TBitmap sample = veltrask::images::decodePng(file);
    TBitmap map = TBitmap::CreateDib(width, height, 24);
    const double scaleX = static_cast<double>(sample.Width()) / width;
    const double scaleY = static_cast<double>(sample.Height()) / height;
    for (std::int32_t y = 0; y < height; ++y) {
        const double sy = std::clamp((y + 0.5) * scaleY - 0.5, 0.0, sample.Height() - 1.0);
        const auto y0 = static_cast<std::int32_t>(sy);
        const std::int32_t y1 = std::min(y0 + 1, sample.Height() - 1);
        const double wy = sy - y0;
        const std::uint8_t* top = sample.ScanLine(y0);
        const std::uint8_t* bottom = sample.ScanLine(y1);
        std::uint8_t* row = map.ScanLine(y);
        for (std::int32_t x = 0; x < width; ++x) {
            const double sx = std::clamp((x + 0.5) * scaleX - 0.5, 0.0, sample.Width() - 1.0);
            const auto x0 = static_cast<std::int32_t>(sx);
            const std::int32_t x1 = std::min(x0 + 1, sample.Width() - 1);
            const double wx = sx - x0;
            for (int c = 0; c < 3; ++c) {
                const double value = (1 - wy) * ((1 - wx) * top[3 * x0 + c] + wx * top[3 * x1 + c]) +
                                     wy * ((1 - wx) * bottom[3 * x0 + c] + wx * bottom[3 * x1 + c]);
                row[3 * x + c] = static_cast<std::uint8_t>(value + 0.5);
            }
        }
    }
    return map;
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

/// The medians of Veltrask's runs and of the reference program's (0 when it did not run).
struct SideBySide {
    double oursSeconds = 0;
    double oursMiB = 0;
    double theirsSeconds = 0;
    double theirsMiB = 0;
};

/// Times Veltrask's job (`runOne(true)`) beside the reference's (`runOne(false)`, when
/// `withReference`) in one benchmark, each iteration's time being Veltrask's. One untimed run of
/// each comes first: memory that the machine has left idle for a while can be much slower to
/// touch again (virtual machines hand it back to their host), and whichever program ran first
/// would pay for it. Then the two take turns, and start in turns, so that load from other work
/// falls on both alike. Sets the counters peak_MiB and, with the reference, `<reference>_s`,
/// `<reference>_peak_MiB` and ratio. Nothing, after telling `state`, when a run fails.
inline std::optional<SideBySide> runSideBySide(benchmark::State& state, const std::function<Run(bool veltrask)>& runOne,
                                               bool withReference, const std::string& reference)
{
    runOne(true);
    if (withReference) {
        runOne(false);
    }
    std::vector<double> ours;
    std::vector<double> oursMiB;
    std::vector<double> theirs;
    std::vector<double> theirsMiB;
    int iteration = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool veltrask = (turn == 0) == (iteration % 2 == 0);
            if (!veltrask && !withReference) {
                continue;
            }
            const Run run = runOne(veltrask);
            if (!run.ok) {
                state.SkipWithError(veltrask ? "veltrask-cli failed" : (reference + " failed").c_str());
                return std::nullopt;
            }
            (veltrask ? ours : theirs).push_back(run.seconds);
            (veltrask ? oursMiB : theirsMiB).push_back(run.peakMiB);
            if (veltrask) {
                state.SetIterationTime(run.seconds);
            }
        }
        ++iteration;
    }
    SideBySide outcome{.oursSeconds = median(ours), .oursMiB = median(oursMiB)};
    state.counters["peak_MiB"] = outcome.oursMiB;
    if (!theirs.empty()) {
        outcome.theirsSeconds = median(theirs);
        outcome.theirsMiB = median(theirsMiB);
        state.counters[reference + "_s"] = outcome.theirsSeconds;
        state.counters[reference + "_peak_MiB"] = outcome.theirsMiB;
        state.counters["ratio"] = outcome.oursSeconds / outcome.theirsSeconds;
    }
    return outcome;
}

/// A new folder for a benchmark's files, `<temporary folder>/<prefix>-XXXXXX`; empty, after
/// saying why, when none can be made.
inline std::filesystem::path benchFolder(const std::string& prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return {};
    }
    return pattern;
}

/// Runs one whole-job benchmark, `name`, of `runs` timed iterations of `job`, then
/// `summary(load average before, after)`.
inline void runJobBenchmark(const char* name, int runs, void (*job)(benchmark::State&),
                            const std::function<void(double, double)>& summary)
{
    benchmark::RegisterBenchmark(name, job)->Iterations(runs)->UseManualTime()->Unit(benchmark::kMillisecond);
    const double loadBefore = loadAverage();
    benchmark::RunSpecifiedBenchmarks();
    summary(loadBefore, loadAverage());
}

} // namespace veltrask::bench
