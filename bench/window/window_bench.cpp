// SPDX-License-Identifier: MIT
// The window on a large 24-bit map, offscreen: peak and settled memory and time of showing and turning it by 30°.
#include "app/veltrask_u.h"

#include "app/status_bar.h"
#include "images/image_file.h"
#include "numeric/qt/Floatedit.h"
#include "platform/qt/file_name_edit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using veltrask::app::TForm1;
using veltrask::images::TBitmap;

constexpr double kMiB = 1024.0 * 1024.0;

std::int32_t g_width = 8000;
std::int32_t g_height = 6000;

// A figure of /proc/self/status in bytes ("VmRSS", "VmHWM").
double statusBytes(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0) {
            return std::strtod(line.c_str() + key.size() + 1, nullptr) * 1024.0;
        }
    }
    return 0;
}

// Starts a new peak: the kernel sets the high-water mark back to the resident size.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Gives freed heap back, so that the figures count what is held, not what the heap keeps.
double heldBytes()
{
    malloc_trim(0);
    return statusBytes("VmRSS");
}

// A 24-bit BMP map of the benchmark's size with varied pixels, written once per run.
fs::path writeMap(const fs::path& folder)
{
    const fs::path path = folder / "mapa.bmp";
    TBitmap map = TBitmap::CreateDib(g_width, g_height, 24);
    for (std::int32_t y = 0; y < g_height; ++y) {
        std::uint8_t* row = map.ScanLine(y);
        for (std::size_t i = 0; i < map.StrideBytes(); ++i) {
            row[i] = static_cast<std::uint8_t>(i * 7 + static_cast<std::size_t>(y) * 13);
        }
    }
    veltrask::images::saveImageFile(map, path, veltrask::images::ImageFileType::Bmp);
    return path;
}

// Seconds that `veltrask-cli rotate --angle=30` of the map to a BMP takes, writing included.
double commandLineSeconds(const fs::path& map, const fs::path& output)
{
    std::vector<std::string> arguments{VELTRASK_CLI, "rotate", "--angle=30", map.string(), output.string()};
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return 0;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

void ShowAndTurnInTheWindow(benchmark::State& state)
{
    const fs::path folder = fs::temp_directory_path() / ("veltrask-window-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path map = writeMap(folder);
    const double sourceBytes = static_cast<double>(g_width) * 3 * g_height;

    for (auto _ : state) {
        const double baseline = heldBytes();
        auto form = std::make_unique<TForm1>(QStringList{});
        form->show();

        // Showing: the name in the box, then the timer's tick shows the file.
        form->fn->SetFileName(QString::fromStdString(map.string()));
        resetPeak();
        QElapsedTimer timer;
        timer.start();
        form->Timer1Timer();
        const double showSeconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        const double showPeak = statusBytes("VmHWM") - baseline;
        QApplication::processEvents();

        // Turning by 30°: the button pressed.
        form->alfaEd->setText(QStringLiteral("30"));
        resetPeak();
        timer.start();
        form->ObróćBtn->click();
        const double turnSeconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        const double turnPeak = statusBytes("VmHWM") - baseline;
        QApplication::processEvents();
        const double settled = heldBytes() - baseline;
        const double resultBytes = static_cast<double>(form->dest->ImageBytes());
        form.reset();

        const double cliSeconds = commandLineSeconds(map, folder / "wynik.bmp");
        state.SetIterationTime(turnSeconds);
        state.counters["show s"] = showSeconds;
        state.counters["show peak/(src+200M)"] = showPeak / (sourceBytes + 200 * kMiB);
        state.counters["show peak MiB"] = showPeak / kMiB;
        state.counters["turn s"] = turnSeconds;
        state.counters["turn/cli"] = cliSeconds > 0 ? turnSeconds / cliSeconds : 0;
        state.counters["turn peak/(2src+res+200M)"] = turnPeak / (2 * sourceBytes + resultBytes + 200 * kMiB);
        state.counters["turn peak/(src+res)"] = turnPeak / (sourceBytes + resultBytes);
        state.counters["settled/(src+res)"] = settled / (sourceBytes + resultBytes);
        state.counters["turn peak MiB"] = turnPeak / kMiB;
    }
    fs::remove_all(folder);
}

} // namespace

int main(int argc, char** argv)
{
    // --size=WxH chooses the map (8000x6000 unless given); the rest goes to Google Benchmark.
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--size=", 0) == 0) {
            g_width = std::atoi(argument.c_str() + 7);
            g_height = std::atoi(argument.c_str() + argument.find('x') + 1);
        } else {
            rest.push_back(argv[i]);
        }
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int restCount = static_cast<int>(rest.size());
    QApplication application(restCount, rest.data());
    benchmark::RegisterBenchmark(("window " + std::to_string(g_width) + "x" + std::to_string(g_height) + " 24-bit, 30deg").c_str(),
                                 ShowAndTurnInTheWindow)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
