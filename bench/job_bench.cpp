// SPDX-License-Identifier: MIT
// Whole-job benchmark: veltrask-cli rotate beside OpenCV's Python binding, file in, turn 30 degrees, file out.
#include "bench/job_support.h"
#include "images/bitmap.h"
#include "images/image_file.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using veltrask::images::ImageFileType;
using veltrask::images::TBitmap;
using veltrask::bench::makeMap;
using veltrask::bench::loadAverage;
using veltrask::bench::runSideBySide;
using veltrask::bench::SideBySide;
using veltrask::bench::Run;
using veltrask::bench::runProgram;

constexpr std::int32_t kWidth = 8000;
constexpr std::int32_t kHeight = 6000;
// Each iteration runs both programs once, so with OpenCV present every job makes 10 timed runs
// plus 2 untimed ones.
constexpr int kRuns = 5;
// Passed as text to both programs: inside --angle= for veltrask-cli, and as the last argument to
// the OpenCV script.
constexpr const char* kDegrees = "30";

struct Job {
    const char* name;
    const char* extension;
    ImageFileType type;
    double targetRatio; ///< the most of OpenCV's time that Veltrask may take
};

// One benchmark per entry. The extension names the input and output files, and the type chooses
// the writer used for the input.
const Job kJobs[] = {
    {"BMP -> BMP", ".bmp", ImageFileType::Bmp, 0.35},
    {"JPEG -> JPEG q90", ".jpg", ImageFileType::Jpeg, 0.30},
    {"PNG -> PNG", ".png", ImageFileType::Png, 0.30},
};

/// The Python interpreter that has OpenCV: $VELTRASK_PYTHON, python3 on the path, or the
/// system's own python3, for which Debian's python3-opencv is built.
std::optional<std::string> findOpenCvPython()
{
    // Candidates are tried in order, and the first interpreter that can import cv2 wins. The probe
    // runs quietly, so a missing interpreter or module only yields a failed Run.
    std::vector<std::string> candidates;
    if (const char* chosen = std::getenv("VELTRASK_PYTHON")) {
        candidates.emplace_back(chosen);
    }
    candidates.emplace_back("python3");
    candidates.emplace_back("/usr/bin/python3");
    for (const std::string& candidate : candidates) {
        if (runProgram({candidate, "-c", "import cv2"}, true).ok) {
            return candidate;
        }
    }
    return std::nullopt;
}

// outcomes has one slot per entry of kJobs, indexed alike. A slot stays empty when that job failed
// or was not run.
struct Setup {
    fs::path folder;
    std::optional<std::string> python;
    std::vector<std::optional<SideBySide>> outcomes = std::vector<std::optional<SideBySide>>(std::size(kJobs));
};

Setup& setup()
{
    static Setup instance;
    return instance;
}

void runJob(benchmark::State& state, std::size_t index)
{
    const Job& job = kJobs[index];
    Setup& s = setup();
    const std::string input = (s.folder / (std::string("map") + job.extension)).string();
    const std::string output = (s.folder / (std::string("turned") + job.extension)).string();
    // One run of a program; untimed afterwards, what it left for the disk to write is written,
    // so that no run waits for the one before it.
    const auto runOne = [&](bool veltrask) {
        // The OpenCV side runs the script VELTRASK_OPENCV_JOB under the interpreter found at
        // start-up. runOne(false) is called only when python has a value, because runSideBySide
        // receives python.has_value().
        const Run run = runProgram(veltrask ? std::vector<std::string>{VELTRASK_CLI, "rotate",
                                                                      std::string("--angle=") + kDegrees, input, output}
                                            : std::vector<std::string>{*s.python, VELTRASK_OPENCV_JOB, input, output, kDegrees});
        // Deleting the output after each run means the next run writes a new file instead of
        // overwriting one.
        fs::remove(output);
        ::sync();
        return run;
    };
    s.outcomes[index] = runSideBySide(state, runOne, s.python.has_value(), "opencv");
}

void printSummary(double loadBefore, double loadAfter)
{
    const Setup& s = setup();
    std::printf("\nWhole job: %d x %d 24-bit map, file in, turn %s degrees, file out; median of %d runs after "
                "one untimed run each,\nthe two programs in turns, the disk flushed between runs. Veltrask's "
                "time includes flushing its file\nto disk (fsync), OpenCV's does not.\nMachine: %u cores; load average %.1f before, %.1f after.\n\n",
                kWidth, kHeight, kDegrees, kRuns, std::thread::hardware_concurrency(), loadBefore, loadAfter);
    std::printf("| job | Veltrask | OpenCV (Python, all cores) | time ratio | target |\n|---|---|---|---|---|\n");
    for (std::size_t i = 0; i < std::size(kJobs); ++i) {
        const std::optional<SideBySide>& outcome = s.outcomes[i];
        if (!outcome) {
            continue;
        }
        // theirsSeconds is 0 when OpenCV was not found. For example, 0.9 s against 3.0 s gives
        // 0.30, which meets the JPEG and PNG targets of 0.30 and the BMP target of 0.35.
        if (outcome->theirsSeconds > 0) {
            const double ratio = outcome->oursSeconds / outcome->theirsSeconds;
            std::printf("| %s | %.2f s, %.0f MiB | %.2f s, %.0f MiB | %.2f | at most %.2f%s |\n", kJobs[i].name,
                        outcome->oursSeconds, outcome->oursMiB, outcome->theirsSeconds, outcome->theirsMiB,
                        ratio, kJobs[i].targetRatio, ratio <= kJobs[i].targetRatio ? "" : " (missed)");
        } else {
            std::printf("| %s | %.2f s, %.0f MiB | not installed | | |\n", kJobs[i].name, outcome->oursSeconds,
                        outcome->oursMiB);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Setup& s = setup();
    // mkdtemp replaces the trailing XXXXXX in the buffer with a unique name and creates the
    // folder, so the string then holds that folder's path.
    std::string pattern = (fs::temp_directory_path() / "veltrask-job-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    s.folder = pattern;
    s.python = findOpenCvPython();
    if (!s.python) {
        std::fprintf(stderr, "OpenCV's Python binding was not found (Debian: python3-opencv): Veltrask runs alone.\n");
    }
    {
        // The inputs are written by our own writers: PNG at level 7, JPEG at quality 90.
        const TBitmap map = makeMap(kWidth, kHeight);
        // The bitmap lives inside this block so that its 8000 x 6000 x 3 = 144,000,000 bytes go
        // out of scope before any timing starts. All three inputs come from the same pixels.
        for (const Job& job : kJobs) {
            veltrask::images::saveImageFile(map, s.folder / (std::string("map") + job.extension), job.type);
        }
    }
    for (std::size_t i = 0; i < std::size(kJobs); ++i) {
        // The lambda captures i by value, so each registered benchmark keeps its own job index
        // after the loop ends.
        benchmark::RegisterBenchmark(kJobs[i].name, [i](benchmark::State& state) { runJob(state, i); })
            ->Iterations(kRuns)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    const double loadBefore = loadAverage();
    benchmark::RunSpecifiedBenchmarks();
    printSummary(loadBefore, loadAverage());
    benchmark::Shutdown();
    // The folder and its inputs are removed only after every benchmark and the summary have run.
    fs::remove_all(s.folder);
    return 0;
}
