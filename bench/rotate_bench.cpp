// SPDX-License-Identifier: MIT
// Benchmarks of RotateBitmap on 8000 x 6000 pictures against memcpy of the result and the plain routine.
#include "images/pixel_buffer.h"
#include "images/rotate/rotate.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using veltrask::images::PixelBuffer;
using veltrask::images::RotateBitmap;
using veltrask::images::rotateBitmapReference;
using veltrask::images::rotationRadiansFromDegrees;
using veltrask::images::TBitmap;
using veltrask::images::TPoint;

// The source picture's width; the summary header and both pixel counts are tied to this and
// kHeight.
constexpr std::int32_t kWidth = 8000;
constexpr std::int32_t kHeight = 6000;
// The plain routine takes seconds on the whole picture; it runs on a crop with 1/64 of the
// pixels and its time is scaled by the ratio of the results' pixel counts.
constexpr std::int32_t kCropWidth = 1000;
// 1000 x 750 is an eighth of each side, so 750 000 pixels against 48 000 000, which is 1/64 of the
// full picture.
constexpr std::int32_t kCropHeight = 750;

// One row of the summary: a depth and an angle to time, and figures measured for peers that are
// printed beside it but never timed here.
struct Case {
    const char* name;
    int bitsPerPixel;
    // Given in degrees and turned into radians by rotationRadiansFromDegrees at each use.
    long double degrees;
    // Printed as is and divided by this program's fresh-result median to give the last column.
    double peerMs;      // the fastest peer on this machine
    const char* peer;
    double peerMemcpyMs; // memcpy of the result measured with the peers
};

// Each case registers five benchmarks in main and gives one summary row, in this order.
const Case kCases[] = {
    {"24-bit 30deg", 24, 30, 291, "OpenCV, 2 threads", 25},
    {"24-bit 1deg", 24, 1, 92, "Pillow", 14},
    {"24-bit 90deg", 24, 90, 97, "Pillow", 14},
    {"32-bit 30deg", 32, 30, 302, "Pillow", 36},
    {"8-bit 30deg", 8, 30, 99, "OpenCV, 2 threads", 12},
    {"8-bit 1deg", 8, 1, 51, "OpenCV, 2 threads", 5},
};

/// A picture of random bytes (a fixed sequence), made once per size and depth.
const TBitmap& picture(std::int32_t width, std::int32_t height, int bitsPerPixel)
{
    // Keeps every picture for the whole run. Entries are keyed by "width x height x depth", so the
    // full picture and the crop of one depth are made once each and shared by all benchmarks.
    static std::map<std::string, TBitmap> pictures;
    const std::string key = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(bitsPerPixel);
    auto found = pictures.find(key);
    // Only a missing key pays for making the picture. The reference returned stays valid after
    // later inserts, because std::map never moves its nodes.
    if (found == pictures.end()) {
        TBitmap bitmap = TBitmap::CreateDib(width, height, bitsPerPixel);
        // A fixed start for the xorshift sequence below. Every run fills each size and depth with
        // the same bytes, so timings compare across runs.
        std::uint64_t state = 0x9E3779B97F4A7C15ull;
        // Whole 8-byte words only; when ImageBytes is not a multiple of 8, the last 1 to 7 bytes
        // are not written by this loop.
        for (std::size_t i = 0; i + 8 <= bitmap.ImageBytes(); i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(bitmap.Bits() + i, &state, 8);
        }
        // 8-bit DIBs are given a 256-entry palette of default entries; the benchmarks time pixel
        // work, not colours.
        if (bitsPerPixel == 8) {
            bitmap.SetPalette(std::vector<veltrask::images::PaletteEntry>(256));
        }
        // Moves the bitmap into the map and repoints found at the stored copy, so the return below
        // covers both paths.
        found = pictures.emplace(key, std::move(bitmap)).first;
    }
    return found->second;
}

// Rotates a blank source of the given size to learn how big the result of this case is. It returns
// the result's byte count and writes its pixel count through pixels. Each call does a full
// rotation, so it is kept out of timed loops.
std::uint64_t resultBytes(const Case& c, std::int32_t width, std::int32_t height, std::int64_t* pixels)
{
    TBitmap source = TBitmap::CreateDib(width, height, c.bitsPerPixel);
    TBitmap result;
    TPoint rotated;
    // Turns about the picture's centre, as rotate and rotatePlain do, so the size matches what
    // they produce.
    RotateBitmap(source, result, {width / 2, height / 2}, rotationRadiansFromDegrees(c.degrees), rotated);
    *pixels = static_cast<std::int64_t>(result.Width()) * result.Height();
    return result.ImageBytes();
}

// Fresh empties the result before every timed turn; Reused lets each turn write into the previous
// turn's bitmap.
enum class Destination { Fresh, Reused };

// Times RotateBitmap on the full 8000 x 6000 picture. The threads value is handed on as is; main
// passes 0 for the default and 1 for a single thread.
void rotate(benchmark::State& state, const Case& c, Destination destination, int threads)
{
    // Taken from the cache outside the loop, so making the picture is never timed.
    TBitmap source = picture(kWidth, kHeight, c.bitsPerPixel);
    TBitmap result;
    TPoint rotated;
    const double angle = rotationRadiansFromDegrees(c.degrees);
    for (auto _ : state) {
        if (destination == Destination::Fresh) {
            // As the rotate command does: the result bitmap is emptied before each turn, so the
            // turn takes new pages (their faults are part of the time).
            state.PauseTiming();
            // The reset happens while the clock is paused; only the rotation and its allocation
            // inside RotateBitmap count.
            result = TBitmap();
            state.ResumeTiming();
        }
        RotateBitmap(source, result, {kWidth / 2, kHeight / 2}, angle, rotated, {.threads = threads});
        // Keeps the compiler from treating the result as unused and dropping the rotation.
        benchmark::DoNotOptimize(result.Bits());
    }
    // Pixels of the result, not of the source, so the items rate is result pixels per second.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(result.Width()) * result.Height());
}

// A floor for the rotation: copying as many bytes as the result holds between two buffers that are
// already written and faulted in.
void copyResultBytes(benchmark::State& state, const Case& c)
{
    std::int64_t pixels = 0;
    // The sizes come from one untimed rotation of a blank picture of the full size.
    const std::uint64_t bytes = resultBytes(c, kWidth, kHeight, &pixels);
    PixelBuffer from(static_cast<std::size_t>(bytes));
    PixelBuffer to(static_cast<std::size_t>(bytes));
    // Both buffers are written before timing starts, so page faults are not inside the copy loop.
    std::memset(from.mutableData(), 1, from.size());
    std::memset(to.mutableData(), 2, to.size());
    for (auto _ : state) {
        std::memcpy(to.mutableData(), from.data(), to.size());
        // Forces the copy's stores to count as visible memory effects, so the copy is not removed.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

// Times rotateBitmapReference on the 1000 x 750 crop; main scales its time up to the full picture
// for the summary.
void rotatePlain(benchmark::State& state, const Case& c)
{
    TBitmap source = picture(kCropWidth, kCropHeight, c.bitsPerPixel);
    TBitmap result;
    TPoint rotated;
    const double angle = rotationRadiansFromDegrees(c.degrees);
    for (auto _ : state) {
        rotateBitmapReference(source, result, {kCropWidth / 2, kCropHeight / 2}, angle, rotated);
        benchmark::DoNotOptimize(result.Bits());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(result.Width()) * result.Height());
}

/// Prints the usual table and keeps each benchmark's time per iteration for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // Runs as each benchmark's results come in, before the console prints them.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // With repetitions the median is kept (page faults and other programs make single
        // turns vary); without, the plain measurement.
        for (const Run& run : runs) {
            // A failed benchmark leaves no entry, so the summary reads 0 for it.
            if (run.error_occurred) {
                continue;
            }
            // With Repetitions(5) and ReportAggregatesOnly(true) only aggregates arrive, and the
            // median is one of them. The plain routine has no repetitions, so it comes as a single
            // iteration run.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || (run.run_type == Run::RT_Iteration && run.repetitions <= 1)) {
                // Keyed by the registered name, such as "24-bit 30deg/rotate". Milliseconds,
                // because each benchmark is registered with kMillisecond.
                m_milliseconds[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Returns 0 for a name that never ran, for example one left out by --benchmark_filter.
    double milliseconds(const std::string& name) const
    {
        const auto found = m_milliseconds.find(name);
        return found == m_milliseconds.end() ? 0.0 : found->second;
    }

private:
    // Median or single-run real time per iteration, keyed by benchmark name.
    std::map<std::string, double> m_milliseconds;
};

// Builds "case/what". main uses it to register each benchmark and again to look it up in the
// reporter, so the two strings must match.
std::string name(const Case& c, const char* what)
{
    return std::string(c.name) + "/" + what;
}

} // namespace

int main(int argc, char** argv)
{
    // Real time, because multi-threaded turns use more than one core. Five repetitions of at least
    // half a second each give the median the reporter keeps.
    const auto timed = [](benchmark::internal::Benchmark* benchmark) {
        benchmark->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true);
    };
    for (const Case& c : kCases) {
        timed(benchmark::RegisterBenchmark(name(c, "rotate").c_str(), rotate, c, Destination::Fresh, 0));
        timed(benchmark::RegisterBenchmark(name(c, "rotate, reused result").c_str(), rotate, c, Destination::Reused, 0));
        timed(benchmark::RegisterBenchmark(name(c, "rotate, 1 thread").c_str(), rotate, c, Destination::Fresh, 1));
        timed(benchmark::RegisterBenchmark(name(c, "memcpy of the result").c_str(), copyResultBytes, c));
        // Three fixed iterations with no repetitions, because the plain routine is slow even on
        // the crop.
        benchmark::RegisterBenchmark(name(c, "plain routine, 1000x750 crop").c_str(), rotatePlain, c)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
    }
    // Called after registration so command-line flags such as filters apply to the benchmarks
    // registered above.
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nSummary, 8000 x 6000 source, medians, all cores unless noted (ms per turn; \"rotate\" takes\n"
                "a new result bitmap each time, as the rotate command does; \"reused\" turns into the same one):\n");
    std::printf("%-13s %8s %8s %9s %8s %8s %9s %10s %11s %8s  %s\n", "case", "rotate", "reused", "1 thread",
                "Mpx/s", "memcpy", "x memcpy", "plain est", "x faster", "peer", "peer / rotate");
    for (const Case& c : kCases) {
        // A value of 0 here means the benchmark was filtered out or failed.
        const double fresh = reporter.milliseconds(name(c, "rotate"));
        const double reused = reporter.milliseconds(name(c, "rotate, reused result"));
        const double single = reporter.milliseconds(name(c, "rotate, 1 thread"));
        const double copy = reporter.milliseconds(name(c, "memcpy of the result"));
        const double crop = reporter.milliseconds(name(c, "plain routine, 1000x750 crop"));
        if (fresh == 0.0) {
            continue; // filtered out
        }
        std::int64_t fullPixels = 0;
        std::int64_t cropPixels = 0;
        // These rotations run after all timing is done and only measure result sizes.
        resultBytes(c, kWidth, kHeight, &fullPixels);
        resultBytes(c, kCropWidth, kCropHeight, &cropPixels);
        // Scales the crop time by the ratio of result pixels. For example, 50 ms on the crop with
        // a ratio of 64 gives an estimate of 3200 ms.
        const double plain = crop * static_cast<double>(fullPixels) / static_cast<double>(cropPixels);
        // Mpx/s is result pixels / 1000 / milliseconds. For example, 48 000 000 pixels in 100 ms
        // prints 480.
        std::printf("%-13s %8.1f %8.1f %9.1f %8.0f %8.1f %9.2f %10.0f %11.1f %8.0f  %.2f (%s)\n", c.name, fresh, reused,
                    single, static_cast<double>(fullPixels) / 1000.0 / fresh, copy, copy > 0 ? fresh / copy : 0.0,
                    plain, plain / fresh, c.peerMs, c.peerMs / fresh, c.peer);
    }
    benchmark::Shutdown();
    return 0;
}
