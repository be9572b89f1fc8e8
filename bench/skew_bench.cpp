// SPDX-License-Identifier: MIT
// veltrask-skew-bench: the skew finder beside Leptonica's pixFindSkewSweepAndSearch on the same
// pictures: simple drawn pages and map sheets, then the real-scan set (bench/scan_set.h), each
// turned by random known angles, by the program's own turn onto a white canvas up to 13 degrees
// and by a bicubic resampling turn up to 3. Prints the accuracy of both, scored without ground
// truth as found(turned) - found(source) + applied angle, by kind of scan and per 3-degree band,
// with every decline and every answer far off; then times both on an 8000 x 6000 scan, the
// finder alone after reading and the whole veltrask-cli skew process against Leptonica's read
// and search of the same file, on two threads and on one.
//
// VELTRASK_SKEW_SCANS=REGEX measures only the scans of the set whose name matches, and nothing
// else; VELTRASK_SKEW_SCAN_DIR=DIR also saves each scan there as PNG, to look at;
// VELTRASK_SKEW_SEED=N repeats the scans and turns of an earlier run; VELTRASK_SKEW_TIMING_ONLY
// measures only the speed.
#include "bench/load_average.h"
#include "bench/scan_set.h"
#include "images/image_file.h"
#include "images/picture.h"
#include "images/rotate/rotate.h"
#include "images/skew/find_skew.h"
#include "tests/images/skew_fixtures.h"

#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <random>
#include <thread>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace veltrask::images;
using namespace veltrask::images::skewfixtures;
using veltrask::bench::loadAverage;
namespace scans = veltrask::bench::scans;

constexpr double kRangeDegrees = 15;
constexpr int kBands = 5; // of 3 degrees each, 0 to 15
constexpr int kAnglesPerBand = 3;
constexpr int kSourcesPerKind = 4;
constexpr int kScanWidth = 8000;
constexpr int kScanHeight = 6000;

/// Leptonica's answer in our sign (the turn that straightens, clockwise positive, as its own
/// pixRotate takes it), or nothing below the confidence its deskewing asks for.
std::optional<double> leptonicaSkew(PIX* pix1)
{
    l_float32 angle = 0;
    l_float32 confidence = 0;
    if (pixFindSkewSweepAndSearch(pix1, &angle, &confidence, 4, 2, static_cast<l_float32>(kRangeDegrees), 1.0f, 0.01f) != 0 ||
        confidence < 3.0f) {
        return std::nullopt;
    }
    return static_cast<double>(angle);
}

/// Our bitmap as Leptonica's 1-bit picture, through its own conversion of grey.
std::optional<double> leptonicaSkewOf(const TBitmap& bitmap)
{
    const TBitmap rgb = toRgb24(bitmap);
    PIX* grey = pixCreate(rgb.Width(), rgb.Height(), 8);
    for (int y = 0; y < rgb.Height(); ++y) {
        const std::uint8_t* row = rgb.ScanLine(y);
        for (int x = 0; x < rgb.Width(); ++x) {
            const int value = (row[3 * x + 2] * 77 + row[3 * x + 1] * 150 + row[3 * x] * 29) >> 8;
            pixSetPixel(grey, x, y, static_cast<l_uint32>(value));
        }
    }
    PIX* bilevel = pixConvertTo1(grey, 130);
    const std::optional<double> angle = leptonicaSkew(bilevel);
    pixDestroy(&bilevel);
    pixDestroy(&grey);
    return angle;
}

struct Sample {
    bool map = false;
    double applied = 0;
    std::optional<double> ours;   ///< the score, when both finds answered
    std::optional<double> theirs;
};

struct Tally {
    std::vector<double> errors;
    int unanswered = 0;
};

void printTally(const char* what, Tally tally)
{
    std::vector<double>& e = tally.errors;
    std::sort(e.begin(), e.end());
    const auto share = [&](double limit) {
        return e.empty() ? 0.0 : 100.0 * static_cast<double>(std::count_if(e.begin(), e.end(), [&](double v) { return v <= limit; })) / static_cast<double>(e.size());
    };
    std::printf("| %s | %zu | %d | %.3f° | %.0f%% | %.0f%% | %.3f° |\n", what, e.size(), tally.unanswered,
                e.empty() ? 0.0 : e[e.size() / 2], share(0.1), share(0.2), e.empty() ? 0.0 : e.back());
}

void measureAccuracy()
{
    std::mt19937 random(20261213);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<Sample> samples;
    const Depth depths[] = {Depth::Grey, Depth::Colour, Depth::Bilevel};
    for (int kind = 0; kind < 2; ++kind) {
        for (int s = 0; s < kSourcesPerKind; ++s) {
            const auto seed = static_cast<std::uint32_t>(100 + s);
            const Canvas sheet = kind == 0 ? textPage(1240, 1754, seed, 1 + s % 2, s == 3) : mapSheet(1800, 1300, seed);
            const Depth depth = depths[s % 3];
            const TBitmap source = toBitmap(sheet, depth);
            const SkewResult oursSource = findSkew(source);
            const std::optional<double> theirsSource = leptonicaSkewOf(source);
            for (int band = 0; band < kBands; ++band) {
                for (int i = 0; i < kAnglesPerBand; ++i) {
                    const double magnitude = 3.0 * band + 3.0 * unit(random);
                    const double applied = unit(random) < 0.5 ? -magnitude : magnitude;
                    const TBitmap turned = toBitmap(turnBicubic(sheet, applied, sheet.width, sheet.height), depth);
                    const SkewResult ours = findSkew(turned);
                    const std::optional<double> theirs = leptonicaSkewOf(turned);
                    Sample sample{kind == 1, applied, {}, {}};
                    if (ours.angleDegrees && oursSource.angleDegrees) {
                        sample.ours = *ours.angleDegrees - *oursSource.angleDegrees + applied;
                    }
                    if (theirs && theirsSource) {
                        sample.theirs = *theirs - *theirsSource + applied;
                    }
                    samples.push_back(sample);
                }
            }
        }
    }
    std::printf("\nAccuracy: %d pages (1240 x 1754) and %d map sheets (1800 x 1300), grey, colour and bilevel, "
                "each turned by %d random angles in each 3° band up to 15° (bicubic, white fill).\n"
                "Score |found(turned) - found(source) + applied|; an unanswered picture is left out of the figures "
                "and counted.\n\n",
                kSourcesPerKind, kSourcesPerKind, kAnglesPerBand);
    std::printf("| set | scored | no answer | median | within 0.1° | within 0.2° | worst |\n|---|---|---|---|---|---|---|\n");
    for (int finder = 0; finder < 2; ++finder) {
        for (int kind = 0; kind < 2; ++kind) {
            Tally tally;
            std::map<int, Tally> bands;
            for (const Sample& sample : samples) {
                if (sample.map != (kind == 1)) {
                    continue;
                }
                const std::optional<double>& score = finder == 0 ? sample.ours : sample.theirs;
                if (score) {
                    tally.errors.push_back(std::abs(*score));
                } else {
                    ++tally.unanswered;
                }
            }
            printTally((std::string(finder == 0 ? "Veltrask" : "Leptonica") + (kind == 0 ? ", pages" : ", maps")).c_str(), tally);
        }
        for (int band = 0; band < kBands; ++band) {
            Tally tally;
            for (const Sample& sample : samples) {
                if (std::abs(sample.applied) < 3.0 * band || std::abs(sample.applied) >= 3.0 * (band + 1)) {
                    continue;
                }
                const std::optional<double>& score = finder == 0 ? sample.ours : sample.theirs;
                if (score) {
                    tally.errors.push_back(std::abs(*score));
                } else {
                    ++tally.unanswered;
                }
            }
            const std::string name = std::string(finder == 0 ? "Veltrask" : "Leptonica") + ", " +
                                     std::to_string(3 * band) + "-" + std::to_string(3 * band + 3) + "°";
            printTally(name.c_str(), tally);
        }
    }
    std::printf("\n");
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------------------------
// The real-scan set.

/// A bitmap as 8-bit grey when it holds no colour, else 24-bit: what a bicubic turn gives back.
bool holdsColour(const TBitmap& bitmap)
{
    return bitmap.BitsPerPixel() > 8;
}

/// `source` turned clockwise by `angleDegrees` about its centre into a canvas of its own size
/// by bicubic resampling (Keys, a = -0.5) with white outside, as a resampling editor would.
TBitmap turnedBicubic(const TBitmap& source, double angleDegrees)
{
    const TBitmap rgb = toRgb24(source);
    const bool colour = holdsColour(source);
    const int width = rgb.Width();
    const int height = rgb.Height();
    TBitmap result = TBitmap::CreateDib(width, height, colour ? 24 : 8);
    if (!colour) {
        result.SetPalette(greyPalette());
    }
    const double cosine = std::cos(angleDegrees * std::numbers::pi / 180);
    const double sine = std::sin(angleDegrees * std::numbers::pi / 180);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* out = result.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const double dx = x + 0.5 - width / 2.0;
            const double dy = y + 0.5 - height / 2.0;
            const double sx = dx * cosine + dy * sine + width / 2.0 - 0.5;
            const double sy = -dx * sine + dy * cosine + height / 2.0 - 0.5;
            const int ix = static_cast<int>(std::floor(sx));
            const int iy = static_cast<int>(std::floor(sy));
            double sum[3] = {0, 0, 0};
            for (int j = -1; j <= 2; ++j) {
                const double wy = cubic(sy - (iy + j));
                const int py = iy + j;
                for (int i = -1; i <= 2; ++i) {
                    const double w = wy * cubic(sx - (ix + i));
                    const int px = ix + i;
                    for (int c = 0; c < 3; ++c) {
                        const double value = px >= 0 && py >= 0 && px < width && py < height ? rgb.ScanLine(py)[3 * px + c] : 255.0;
                        sum[c] += w * value;
                    }
                }
            }
            const auto byte = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
            if (colour) {
                out[3 * x] = byte(sum[0]);
                out[3 * x + 1] = byte(sum[1]);
                out[3 * x + 2] = byte(sum[2]);
            } else {
                out[x] = byte(sum[1]);
            }
        }
    }
    return result;
}

/// `source` turned clockwise by `angleDegrees` by the program's own turn (every pixel a copy of
/// one source pixel), enlarged, onto white.
TBitmap turnedExactly(const TBitmap& source, double angleDegrees)
{
    TBitmap from = source;
    TBitmap result;
    TPoint centre{from.Width() / 2, from.Height() / 2};
    TPoint turnedCentre;
    std::array<std::uint8_t, 8> white{};
    white.fill(255);
    // A 1-bit scan turns as 8-bit; its white is the palette's last entry.
    RotateBitmap(from, result, centre, rotationRadiansFromDegrees(angleDegrees), turnedCentre, {.fill = white});
    return result;
}

struct ScanCase {
    std::string scan;
    scans::Kind kind = scans::Kind::Page;
    double applied = 0;
    bool resampled = false;
    std::optional<double> ours;
    std::string oursReason;
    std::optional<double> theirs;
};

void printScanTally(const char* what, const std::vector<const ScanCase*>& cases, bool oursFinder)
{
    std::vector<double> errors;
    int declined = 0;
    for (const ScanCase* c : cases) {
        const std::optional<double>& score = oursFinder ? c->ours : c->theirs;
        if (score) {
            errors.push_back(std::abs(*score));
        } else {
            ++declined;
        }
    }
    std::sort(errors.begin(), errors.end());
    const auto share = [&](double limit) {
        return errors.empty() ? 0.0
                              : 100.0 * static_cast<double>(std::count_if(errors.begin(), errors.end(), [&](double v) { return v <= limit; })) /
                                    static_cast<double>(errors.size());
    };
    const auto over = std::count_if(errors.begin(), errors.end(), [](double v) { return v > 1.0; });
    std::printf("| %s | %s | %zu | %d (%.0f%%) | %.3f° | %.0f%% | %.0f%% | %ld | %.3f° |\n", what, oursFinder ? "Veltrask" : "Leptonica", cases.size(),
                declined, cases.empty() ? 0.0 : 100.0 * declined / static_cast<double>(cases.size()), errors.empty() ? 0.0 : errors[errors.size() / 2],
                share(0.1), share(0.2), static_cast<long>(over), errors.empty() ? 0.0 : errors.back());
}

void measureScanSet()
{
    if (const std::string missing = scans::missingFont(); !missing.empty()) {
        std::printf("The real-scan set needs %s (scripts/install-deps --bench); left out.\n", missing.c_str());
        return;
    }
    const char* only = std::getenv("VELTRASK_SKEW_SCANS");
    const std::regex keep(only != nullptr ? only : ".*");
    const char* folder = std::getenv("VELTRASK_SKEW_SCAN_DIR");
    // New scans and turns each run, unless VELTRASK_SKEW_SEED asks to repeat one.
    const char* seedText = std::getenv("VELTRASK_SKEW_SEED");
    const auto seed = seedText != nullptr ? static_cast<std::uint32_t>(std::strtoul(seedText, nullptr, 10))
                                          : static_cast<std::uint32_t>(std::random_device{}());
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<ScanCase> cases;
    for (int index = 0; index < scans::scanCount(); ++index) {
        if (!std::regex_search(scans::scanName(index), keep)) {
            continue;
        }
        const scans::Scan sheet = scans::makeScan(index, seed);
        if (folder != nullptr) {
            saveImageFile(sheet.bitmap, fs::path(folder) / (std::to_string(index) + ".png"), ImageFileType::Png);
        }
        const SkewResult oursSource = findSkew(sheet.bitmap);
        const std::optional<double> theirsSource = leptonicaSkewOf(sheet.bitmap);
        // One exact turn in each 3° band up to 13°, and a resampling turn up to 3°.
        std::vector<std::pair<double, bool>> turns;
        for (int band = 0; band < kBands; ++band) {
            const double magnitude = 3.0 * band + std::min(3.0, 13.0 - 3.0 * band) * unit(random);
            turns.emplace_back(unit(random) < 0.5 ? -magnitude : magnitude, false);
        }
        turns.emplace_back((unit(random) * 2 - 1) * 3, true);
        for (const auto& [applied, resampled] : turns) {
            const TBitmap turned = resampled ? turnedBicubic(sheet.bitmap, applied) : turnedExactly(sheet.bitmap, applied);
            const SkewResult ours = findSkew(turned);
            const std::optional<double> theirs = leptonicaSkewOf(turned);
            ScanCase c{sheet.name, sheet.kind, applied, resampled, {}, {}, {}};
            if (ours.angleDegrees && oursSource.angleDegrees) {
                c.ours = *ours.angleDegrees - *oursSource.angleDegrees + applied;
            } else {
                c.oursReason = !oursSource.angleDegrees ? "source: " + oursSource.reason : ours.reason;
            }
            if (theirs && theirsSource) {
                c.theirs = *theirs - *theirsSource + applied;
            }
            cases.push_back(c);
        }
        std::fflush(stdout);
    }
    std::printf("\nThe real-scan set (seed %u): %d kinds of scans drawn with Debian's fonts, laid on the glass with a "
                "skew of their own, blurred, noised, some JPEG-compressed; each turned by the program's turn onto white "
                "once in each 3° band up to 13° and by a bicubic turn up to 3°.\n\n",
                seed, scans::scanCount());
    std::printf("| set | finder | cases | declined | median | within 0.1° | within 0.2° | over 1° | worst |\n"
                "|---|---|---|---|---|---|---|---|---|\n");
    const char* kinds[] = {"pages", "maps", "hard scans"};
    for (int finder = 0; finder < 2; ++finder) {
        for (int kind = 0; kind < 3; ++kind) {
            std::vector<const ScanCase*> chosen;
            for (const ScanCase& c : cases) {
                if (static_cast<int>(c.kind) == kind) {
                    chosen.push_back(&c);
                }
            }
            printScanTally(kinds[kind], chosen, finder == 0);
        }
        for (int band = 0; band < kBands; ++band) {
            std::vector<const ScanCase*> chosen;
            for (const ScanCase& c : cases) {
                if (c.kind != scans::Kind::Hard && std::abs(c.applied) >= 3.0 * band && std::abs(c.applied) < 3.0 * (band + 1)) {
                    chosen.push_back(&c);
                }
            }
            const std::string name = "pages and maps, " + std::to_string(3 * band) + "-" + std::to_string(3 * band + 3) + "°";
            printScanTally(name.c_str(), chosen, finder == 0);
        }
    }
    std::printf("\nVeltrask's declines and answers more than 0.1° off:\n\n");
    for (const ScanCase& c : cases) {
        if (!c.ours || std::abs(*c.ours) > 0.1) {
            std::printf("- %s, turned %.2f°%s: %s", c.scan.c_str(), c.applied, c.resampled ? " (bicubic)" : "",
                        c.ours ? "" : c.oursReason.c_str());
            if (c.ours) {
                std::printf("off by %.3f°", *c.ours);
            }
            std::printf("%s\n", c.theirs ? (" (Leptonica off by " + std::to_string(*c.theirs) + "°)").c_str() : " (Leptonica: none)");
        }
    }
    std::printf("\n");
    std::fflush(stdout);
}

struct Scan {
    fs::path folder;
    fs::path file;
    TBitmap bitmap;
    double applied = 7.3;
};

Scan& scan()
{
    static Scan s;
    return s;
}

/// The processor time of the whole process so far, in milliseconds: all threads together.
double processCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}

void finderAfterReading(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    double angle = 0;
    // Google Benchmark's CPU time is the main thread's; on a busy machine the processor time of
    // all threads tells better what the finder costs, and the wall time on idle cores follows.
    const double cpuBefore = processCpuMilliseconds();
    for (auto _ : state) {
        const SkewResult result = findSkew(scan().bitmap, {.rangeDegrees = kRangeDegrees, .threads = threads});
        angle = result.angleDegrees.value_or(std::nan(""));
    }
    state.counters["all_threads_cpu_ms"] = (processCpuMilliseconds() - cpuBefore) / static_cast<double>(state.iterations());
    state.counters["error_deg"] = std::abs(angle + scan().applied);
}

void leptonicaAfterReading(benchmark::State& state)
{
    PIX* pix = pixRead(scan().file.c_str());
    PIX* bilevel = pixConvertTo1(pix, 130);
    double angle = 0;
    for (auto _ : state) {
        angle = leptonicaSkew(bilevel).value_or(std::nan(""));
    }
    state.counters["error_deg"] = std::abs(angle + scan().applied);
    pixDestroy(&bilevel);
    pixDestroy(&pix);
}

/// The wall time of Leptonica's read, binarisation and search of the scan, in milliseconds.
double leptonicaReadAndFindMilliseconds()
{
    const auto start = std::chrono::steady_clock::now();
    PIX* pix = pixRead(scan().file.c_str());
    PIX* bilevel = pixConvertTo1(pix, 130);
    benchmark::DoNotOptimize(leptonicaSkew(bilevel));
    pixDestroy(&bilevel);
    pixDestroy(&pix);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

/// The wall time of a whole veltrask-cli skew process on the scan, in milliseconds; NaN when it
/// failed.
double cliMilliseconds(const char* threadsOption)
{
    std::string program = VELTRASK_CLI;
    std::string command = "skew";
    std::string threads = threadsOption;
    std::string file = scan().file.string();
    std::vector<char*> argv = {program.data(), command.data()};
    if (!threads.empty()) {
        argv.push_back(threads.data());
    }
    argv.push_back(file.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    int status = 0;
    const bool started = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    if (started) {
        waitpid(child, &status, 0);
    }
    const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    return started && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : std::nan("");
}

/// The whole veltrask-cli skew process beside Leptonica's read and search of the same file, run
/// by turns so that both meet the same load, on all cores and with --threads=1: the medians and
/// their ratios.
void measureWholeProcess()
{
    constexpr int kRuns = 5;
    std::vector<double> cli, cliOne, leptonica;
    for (int run = 0; run < kRuns; ++run) {
        cli.push_back(cliMilliseconds(""));
        leptonica.push_back(leptonicaReadAndFindMilliseconds());
        cliOne.push_back(cliMilliseconds("--threads=1"));
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const double lept = median(leptonica);
    std::printf("\nWhole process, median of %d runs by turns (load average %.1f): veltrask-cli skew %.0f ms, with "
                "--threads=1 %.0f ms; Leptonica read, binarise and search %.0f ms.\nRatios: %.2f on all cores (target "
                "0.5 or less), %.2f on one thread (target 0.8 or less).\n",
                kRuns, loadAverage(), median(cli), median(cliOne), lept, median(cli) / lept, median(cliOne) / lept);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Leptonica warns on stderr of every sweep whose best lies at its edge; its answers tell enough.
    setMsgSeverity(L_SEVERITY_ERROR);
    std::string pattern = (fs::temp_directory_path() / "veltrask-skew-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::printf("Machine: %u cores; load average %.1f before.\n", std::thread::hardware_concurrency(), loadAverage());
    const bool timingOnly = std::getenv("VELTRASK_SKEW_TIMING_ONLY") != nullptr;
    if (std::getenv("VELTRASK_SKEW_SCANS") == nullptr && !timingOnly) {
        measureAccuracy();
    }
    if (!timingOnly) {
        measureScanSet();
    }
    if (std::getenv("VELTRASK_SKEW_SCANS") != nullptr) {
        fs::remove_all(pattern);
        return 0;
    }
    Scan& s = scan();
    s.folder = pattern;
    s.file = s.folder / "scan.png";
    {
        const Canvas sheet = mapSheet(kScanWidth - 400, kScanHeight - 400, 8);
        saveImageFile(toBitmap(onScannerBed(sheet, s.applied, 200), Depth::Colour), s.file, ImageFileType::Png);
    }
    TPicture picture;
    picture.LoadFromFile(s.file);
    s.bitmap = std::move(picture.Bitmap());
    std::printf("Speed: an %d x %d 24-bit map scan on a scanner bed, turned by %.1f°, read from PNG.\n", kScanWidth,
                kScanHeight, s.applied);
    benchmark::RegisterBenchmark("finder after reading/threads", finderAfterReading)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2);
    benchmark::RegisterBenchmark("Leptonica search after reading and binarising", leptonicaAfterReading)->Unit(benchmark::kMillisecond)->MinTime(2);
    benchmark::RunSpecifiedBenchmarks();
    measureWholeProcess();
    std::printf("Load average %.1f after (the machine is shared: figures under load run slow).\n", loadAverage());
    benchmark::Shutdown();
    fs::remove_all(s.folder);
    return 0;
}
