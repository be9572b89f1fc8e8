// SPDX-License-Identifier: MIT
// Batches split into parts for the tasks of a cluster: disjoint, complete and stable parts, tasks
// run side by side, a killed task run again, the Slurm script and the GNU parallel recipe.
#include "cli/angles_list.h"
#include "cli/batch_part.h"
#include "cli/batch_plan.h"
#include "images/image_file.h"
#include "tests/cli/cli_fixture.h"
#include "tests/images/skew_fixtures.h"
#include "tests/program_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace veltrask::cli {
namespace {

namespace fs = std::filesystem;
using veltrask::testing::ProgramRun;
using veltrask::testing::readText;
using veltrask::testing::runProgram;
using veltrask::testing::startProgram;

TEST(BatchPart, KAndNAreReadAsWritten)
{
    struct Case {
        std::string_view text;
        std::optional<BatchPart> want;
    };
    const Case kCases[] = {
        {"1/1", BatchPart{1, 1}},
        {"3/100", BatchPart{3, 100}},
        {"100/100", BatchPart{100, 100}},
        {"0/3", std::nullopt},
        {"4/3", std::nullopt},
        {"a/b", std::nullopt},
        {"1/0", std::nullopt},
        {"0/0", std::nullopt},
        {"", std::nullopt},
        {"1", std::nullopt},
        {"1/", std::nullopt},
        {"/3", std::nullopt},
        {"1/3 ", std::nullopt},
        {" 1/3", std::nullopt},
        {"+1/3", std::nullopt},
        {"-1/3", std::nullopt},
        {"1/3/5", std::nullopt},
        {"1.0/3", std::nullopt},
        {"1/4294967296", std::nullopt},
    };
    for (const Case& c : kCases) {
        const std::optional<BatchPart> have = batchPartFromText(c.text);
        ASSERT_EQ(have.has_value(), c.want.has_value()) << "'" << c.text << "'";
        if (have) {
            EXPECT_EQ(have->index, c.want->index) << c.text;
            EXPECT_EQ(have->count, c.want->count) << c.text;
            EXPECT_EQ(batchPartText(*have), c.text);
        }
    }
}

/// The list of a survey of `sheets` map sheets, in folders of 1000, each with its own angle.
std::string sheetList(int sheets)
{
    std::string list = "input,angle\n# sheets of the survey, angles from skew\n";
    char line[64];
    for (int i = 0; i < sheets; ++i) {
        std::snprintf(line, sizeof line, "%04d/sheet-%06d.tif,%d.%03d\n", 1900 + i / 1000, i, i % 7 - 3, i % 1000);
        list += line;
    }
    return list;
}

TEST(BatchPart, AHundredThousandLineListSplitsIntoDisjointCompleteStableParts)
{
    const std::vector<BatchItem> items =
        parseAnglesList(sheetList(100000), "survey", "list.csv", [](const std::string&) { return false; });
    ASSERT_EQ(items.size(), 100000u);
    std::map<std::string, std::size_t> lineOf;
    for (std::size_t i = 0; i < items.size(); ++i) {
        lineOf[items[i].input] = i;
    }
    ASSERT_EQ(lineOf.size(), items.size());
    struct Case {
        std::uint32_t parts;
        double mostOff; ///< the largest share a part may be off the even split
    };
    const Case kCases[] = {{1, 0}, {2, 0.01}, {7, 0.02}, {100, 0.1}, {1000, 0.4}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.parts) + " parts");
        std::vector<int> taken(items.size(), 0);
        std::vector<std::size_t> sizes(c.parts, 0);
        if (c.parts <= 7) {
            // The parts as a task takes them.
            for (std::uint32_t k = 1; k <= c.parts; ++k) {
                const std::vector<BatchItem> part = itemsOfPart(items, {k, c.parts});
                std::size_t previous = 0;
                for (const BatchItem& item : part) {
                    const std::size_t line = lineOf.at(item.input);
                    EXPECT_TRUE(line >= previous) << "a part keeps the list's order";
                    previous = line;
                    ++taken[line];
                }
                sizes[k - 1] = part.size();
            }
        } else {
            // Many parts: each line's part once, by the same rule, rather than every part's pass.
            for (std::size_t line = 0; line < items.size(); ++line) {
                const std::uint32_t k = batchPartOf(batchKeyOf(items[line]), c.parts);
                ASSERT_TRUE(k >= 1 && k <= c.parts);
                ++taken[line];
                ++sizes[k - 1];
            }
        }
        const std::size_t smallest = *std::min_element(sizes.begin(), sizes.end());
        const std::size_t largest = *std::max_element(sizes.begin(), sizes.end());
        EXPECT_EQ(std::count(taken.begin(), taken.end(), 1), static_cast<std::ptrdiff_t>(items.size()))
            << "every line in exactly one part";
        const double even = static_cast<double>(items.size()) / c.parts;
        EXPECT_LE(static_cast<double>(largest) - even, c.mostOff * even) << "largest " << largest;
        EXPECT_LE(even - static_cast<double>(smallest), c.mostOff * even) << "smallest " << smallest;
    }
    // The parts are a function of the names alone: these are what every machine computes, in
    // every run, now and after any change to the program that must not move a running batch.
    // They were computed apart from this code, by the formula written out in Python.
    struct Pinned {
        std::string_view key;
        std::uint32_t parts;
        std::uint32_t want;
    };
    const Pinned kPinned[] = {
        {"sheet-000000", 100, 64}, {"sheet-000001", 100, 10}, {"sheet-099999", 100, 91},
        {"sheet-000000", 7, 4},    {"map", 2, 2},             {"list.csv:8", 3, 2},
    };
    for (const Pinned& p : kPinned) {
        EXPECT_EQ(batchPartOf(p.key, p.parts), p.want) << p.key << " of " << p.parts << " parts";
    }
    std::vector<std::size_t> sevenths;
    for (std::uint32_t k = 1; k <= 7; ++k) {
        sevenths.push_back(itemsOfPart(items, {k, 7}).size());
    }
    EXPECT_EQ(sevenths, (std::vector<std::size_t>{14200, 14343, 14402, 14403, 14390, 14092, 14170}));
}

TEST(BatchPart, LinesWhoseResultsCouldReplaceOneAnotherShareAPart)
{
    // Each writes out/map.*, and all of them out/map.prj: the task that has them all judges them
    // as the whole batch would, and no two tasks write one file.
    const std::vector<BatchItem> items = parseAnglesList("a/map.png,1\nb/map.jpg,2\nc/map.tif,3\nmap.png,4\nmap.x,five\n",
                                                         "", "list.csv", [](const std::string&) { return false; });
    ASSERT_EQ(items.size(), 5u);
    for (std::uint32_t parts = 2; parts <= 64; ++parts) {
        const std::uint32_t part = batchPartOf(batchKeyOf(items[0]), parts);
        for (std::size_t i = 1; i < 4; ++i) {
            EXPECT_EQ(batchPartOf(batchKeyOf(items[i]), parts), part) << items[i].input << " of " << parts << " parts";
        }
    }
    EXPECT_EQ(batchKeyOf(items[4]), "list.csv:5") << "a line that names no input goes by where it stands";
}

/// A small picture of its own for each seed, written as PNG at `path` (folders made as needed).
void writeMap(const fs::path& path, int seed, int width = 24, int height = 16)
{
    fs::create_directories(path.parent_path());
    images::TBitmap bitmap = images::TBitmap::CreateDib(width + seed % 5, height + seed % 3, 24);
    for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (std::size_t i = 0; i < bitmap.StrideBytes(); ++i) {
            row[i] = static_cast<std::uint8_t>(i * 13 + static_cast<std::size_t>(y) * 7 + static_cast<std::size_t>(seed) * 61);
        }
    }
    images::saveImageFile(bitmap, path, images::ImageFileType::Png);
}

/// The names of the files in a folder.
std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

/// A program started in the background, its output going to files.
struct Started {
    pid_t pid = 0;
    fs::path out;
    fs::path err;
};

class BatchParts : public veltrask::testing::CliFixture {
protected:
    /// A list of `maps` maps in two folders, with comments as skew --verbose writes them.
    fs::path writeList(int maps, int width = 24, int height = 16) const
    {
        std::string list = "input,angle\n";
        for (int i = 0; i < maps; ++i) {
            const std::string name = (i % 2 == 0 ? "east/" : "west/") + std::string("sheet-") + std::to_string(i) + ".png";
            writeMap(file("scans/" + name), i, width, height);
            list += "# " + name + ": two estimates agree\n" + name + "," + std::to_string(i * 11 % 90 - 45) + ".5\n";
        }
        write("scans/list.csv", list);
        return file("scans/list.csv");
    }

    /// The results the K-th of N parts of the list writes, as the program's own rule gives them.
    static std::set<std::string> resultsOfPart(const fs::path& list, BatchPart part)
    {
        std::set<std::string> names;
        for (const BatchItem& item : itemsOfPart(readAnglesList(list.string()), part)) {
            names.insert(fs::path(item.input).stem().string() + ".png");
        }
        return names;
    }

    Started start(std::vector<std::string> arguments, const std::string& name,
                  std::vector<std::string> variables = {}) const
    {
        Started started{0, file(name + ".out"), file(name + ".err")};
        started.pid = startProgram(std::move(arguments), started.out, started.err, std::move(variables));
        EXPECT_NE(started.pid, -1) << name;
        return started;
    }

    static ProgramRun finish(const Started& started)
    {
        ProgramRun run;
        int status = 0;
        ::waitpid(started.pid, &status, 0);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.out = readText(started.out);
        run.err = readText(started.err);
        return run;
    }

    /// The command line of task `task` of a Slurm job array that runs scripts/slurm-rotate with
    /// `arguments`, as Slurm starts it: its variables set and veltrask-cli on the PATH (through
    /// env, which replaces the PATH where a second one in the environment would not).
    static std::vector<std::string> slurmTask(int task, const std::vector<std::string>& arguments)
    {
        const char* path = std::getenv("PATH");
        std::vector<std::string> command = {
            "env", "SLURM_ARRAY_TASK_ID=" + std::to_string(task), "SLURM_CPUS_PER_TASK=1",
            "PATH=" + fs::path(VELTRASK_CLI).parent_path().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"),
            "bash", VELTRASK_SOURCE_DIR "/scripts/slurm-rotate"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return command;
    }

    /// Every file of `folder` has the bytes of the file of its name in `reference`.
    void expectSameFiles(const fs::path& folder, const fs::path& reference) const
    {
        for (const std::string& name : namesIn(folder)) {
            EXPECT_EQ(readText(folder / name), readText(reference / name)) << name;
        }
    }
};

TEST_F(BatchParts, TasksRunSideBySideTurnEveryLineOnceAndEachSaysItsPart)
{
    const int maps = 30;
    const fs::path list = writeList(maps);
    const ProgramRun whole = run({"rotate", "--angles=" + list.string(), "--out-dir=" + file("whole").string()});
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    ASSERT_EQ(namesIn(file("whole")).size(), static_cast<std::size_t>(maps));

    // Four tasks at once into one folder, as the tasks of a job array on four nodes.
    const std::uint32_t parts = 4;
    std::vector<Started> tasks;
    for (std::uint32_t k = 1; k <= parts; ++k) {
        tasks.push_back(start({VELTRASK_CLI, "rotate", "--angles=" + list.string(), "--out-dir=" + file("shared").string(),
                               "--part=" + std::to_string(k) + "/4", "--skip-existing", "--threads=1"},
                              "task" + std::to_string(k)));
    }
    std::size_t doneByAll = 0;
    std::set<std::string> expectedByAll;
    for (std::uint32_t k = 1; k <= parts; ++k) {
        const ProgramRun task = finish(tasks[k - 1]);
        const std::set<std::string> expected = resultsOfPart(list, {k, parts});
        EXPECT_EQ(task.exitCode, 0) << task.err;
        EXPECT_EQ(task.out, "veltrask-cli: part " + std::to_string(k) + "/4 (" + std::to_string(expected.size()) + " of " +
                                std::to_string(maps) + " lines): " + std::to_string(expected.size()) +
                                " done, 0 skipped, 0 failed\n");
        doneByAll += expected.size();
        expectedByAll.insert(expected.begin(), expected.end());
    }
    // Thirty results, thirty writes between the tasks: none was written twice.
    EXPECT_EQ(doneByAll, static_cast<std::size_t>(maps));
    EXPECT_EQ(expectedByAll, namesIn(file("whole")));
    EXPECT_EQ(namesIn(file("shared")), namesIn(file("whole")));
    expectSameFiles(file("shared"), file("whole"));

    // Each part alone, twice, into a folder of its own: the same files each run, those the rule
    // gives, and no file in two parts.
    std::map<std::string, int> partsOfFile;
    for (std::uint32_t k = 1; k <= parts; ++k) {
        for (const std::string run : {"first", "second"}) {
            const fs::path folder = file(run + std::to_string(k));
            const ProgramRun task = this->run({"rotate", "--angles=" + list.string(), "--out-dir=" + folder.string(),
                                               "--part=" + std::to_string(k) + "/4"});
            ASSERT_EQ(task.exitCode, 0) << task.err;
            EXPECT_EQ(namesIn(folder), resultsOfPart(list, {k, parts})) << run << " run of part " << k;
        }
        for (const std::string& name : namesIn(file("first" + std::to_string(k)))) {
            ++partsOfFile[name];
        }
    }
    EXPECT_EQ(partsOfFile.size(), static_cast<std::size_t>(maps));
    for (const auto& [name, count] : partsOfFile) {
        EXPECT_EQ(count, 1) << name;
    }
}

TEST_F(BatchParts, AKilledSlurmTaskSubmittedAgainFinishesItsPartAndWritesNothingTwice)
{
    // Enough maps that the task is still at work when its first result appears.
    const int maps = 40;
    const fs::path list = writeList(maps, 400, 300);
    const ProgramRun whole = run({"rotate", "--angles=" + list.string(), "--out-dir=" + file("whole").string()});
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    const fs::path out = file("turned");
    const std::set<std::string> firstPart = resultsOfPart(list, {1, 2});
    ASSERT_GE(firstPart.size(), 2u);

    // Task 1 of 2 is killed as soon as its first result is there, as a time limit would.
    const Started killed = start(slurmTask(1, {"2", list.string(), out.string()}), "killed");
    const auto anyResult = [&] {
        return std::any_of(firstPart.begin(), firstPart.end(), [&](const std::string& name) { return fs::exists(out / name); });
    };
    while (!anyResult() && ::waitpid(killed.pid, nullptr, WNOHANG) == 0) {
        std::this_thread::yield();
    }
    ::kill(killed.pid, SIGKILL);
    ::waitpid(killed.pid, nullptr, 0);

    // What it left is whole results of its own part, each kept as it is by the next run.
    std::map<std::string, std::pair<ino_t, fs::file_time_type>> left;
    for (const std::string& name : namesIn(out)) {
        EXPECT_TRUE(firstPart.contains(name)) << name << " is not of part 1";
        if (!firstPart.contains(name)) {
            continue;
        }
        struct stat info {};
        ::stat((out / name).c_str(), &info);
        left[name] = {info.st_ino, fs::last_write_time(out / name)};
    }
    ASSERT_GE(left.size(), 1u);

    const ProgramRun again = runProgram(slurmTask(1, {"2", list.string(), out.string()}), dir());
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, "veltrask-cli: part 1/2 (" + std::to_string(firstPart.size()) + " of " + std::to_string(maps) +
                             " lines): " + std::to_string(firstPart.size() - left.size()) + " done, " +
                             std::to_string(left.size()) + " skipped, 0 failed\n");
    EXPECT_EQ(namesIn(out), firstPart);
    for (const auto& [name, written] : left) {
        struct stat info {};
        ::stat((out / name).c_str(), &info);
        EXPECT_EQ(info.st_ino, written.first) << name << " was written again";
        EXPECT_EQ(fs::last_write_time(out / name), written.second) << name << " was written again";
    }

    // The other task finishes the list.
    const ProgramRun second = runProgram(slurmTask(2, {"2", list.string(), out.string()}), dir());
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(namesIn(out), namesIn(file("whole")));
    expectSameFiles(out, file("whole"));

    // Outside a job array the script says what it wants.
    const ProgramRun bare =
        runProgram({"bash", VELTRASK_SOURCE_DIR "/scripts/slurm-rotate", "2", list.string(), out.string()}, dir());
    EXPECT_NE(bare.exitCode, 0);
    EXPECT_NE(bare.err.find("not a task of a job array"), std::string::npos) << bare.err;
}

TEST_F(BatchParts, GnuParallelRunsThePartsOfOneAllocation)
{
    const int maps = 12;
    const fs::path list = writeList(maps);
    const ProgramRun whole = run({"rotate", "--angles=" + list.string(), "--out-dir=" + file("whole").string()});
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    // The recipe of the README, with three parts on two job slots.
    const std::vector<std::string> recipe = {
        "parallel", "--joblog", file("parts.log").string(), "--resume-failed", "-j", "2",
        VELTRASK_CLI, "rotate", "--angles=" + list.string(), "--out-dir=" + file("turned").string(),
        "--part={}/3", "--skip-existing", "--threads=1", ":::", "1", "2", "3"};
    const ProgramRun parallel = runProgram(recipe, dir());
    ASSERT_EQ(parallel.exitCode, 0) << parallel.err;
    EXPECT_EQ(namesIn(file("turned")), namesIn(file("whole")));
    expectSameFiles(file("turned"), file("whole"));
    for (const std::string part : {"1/3", "2/3", "3/3"}) {
        EXPECT_NE(parallel.out.find("veltrask-cli: part " + part + " ("), std::string::npos) << parallel.out;
    }
    // Run again, the log finds nothing to do.
    const ProgramRun again = runProgram(recipe, dir());
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, "");
}

TEST_F(BatchParts, SkewPartsTogetherAreTheWholeListAndTheirJoinedListsTurnEveryScan)
{
    using namespace images::skewfixtures;
    std::vector<std::string> scans;
    for (int i = 0; i < 6; ++i) {
        const std::string name = file("scans/page-" + std::to_string(i) + ".png").string();
        fs::create_directories(file("scans"));
        images::saveImageFile(toBitmap(turnBicubic(textPage(480, 620, static_cast<std::uint32_t>(i + 1)), 1.5 * i - 4, 480, 620),
                                       Depth::Grey),
                              name, images::ImageFileType::Png);
        scans.push_back(name);
    }
    std::vector<std::string> arguments = {"skew"};
    arguments.insert(arguments.end(), scans.begin(), scans.end());
    const ProgramRun whole = run(arguments);
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    std::multiset<std::string> wholeLines;
    std::istringstream wholeText(whole.out);
    for (std::string line; std::getline(wholeText, line);) {
        wholeLines.insert(line);
    }

    std::multiset<std::string> partLines;
    std::string joined;
    for (std::uint32_t k = 1; k <= 3; ++k) {
        std::vector<std::string> partArguments = {"skew", "--part=" + std::to_string(k) + "/3"};
        partArguments.insert(partArguments.end(), scans.begin(), scans.end());
        const ProgramRun part = run(partArguments);
        ASSERT_EQ(part.exitCode, 0) << part.err;
        EXPECT_TRUE(part.out.starts_with("input,angle\n")) << part.out;
        std::istringstream text(part.out);
        std::size_t files = 0;
        for (std::string line; std::getline(text, line);) {
            if (line != "input,angle") {
                partLines.insert(line);
                ++files;
                const std::string name = line.substr(0, line.find(','));
                EXPECT_EQ(batchPartOf(name, 3), k) << name << " in part " << k;
            }
        }
        joined += part.out;
    }
    wholeLines.erase("input,angle");
    EXPECT_EQ(partLines, wholeLines) << "the parts' lines, each once, are the whole list's";

    // The parts' lists joined, each with its header, turn every scan.
    write("angles.csv", joined);
    const ProgramRun turned = run({"rotate", "--angles=" + file("angles.csv").string(), "--out-dir=" + file("out").string()});
    EXPECT_EQ(turned.exitCode, 0) << turned.err;
    EXPECT_EQ(turned.out, "veltrask-cli: 6 done, 0 skipped, 0 failed\n");
}

} // namespace
} // namespace veltrask::cli
