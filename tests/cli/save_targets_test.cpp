// SPDX-License-Identifier: MIT
// veltrask-cli saving onto links, protected files and folders, full disks, with kills and races.
#include "images/image_file.h"
#include "tests/images/save_targets.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include <string>
#include <vector>

namespace veltrask::images {
namespace {

using namespace veltrask::testing;

struct Outcome {
    int status = -1; // the exit code, or 128 + the signal that ended the program
    std::string message;
};

struct RunOptions {
    Saver saver = Saver::Root;
    rlim_t fileSizeLimit = RLIM_INFINITY;
};

pid_t startCli(std::vector<std::string> arguments, const RunOptions& options, int errFd)
{
    arguments.insert(arguments.begin(), VELTRASK_CLI);
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // Opened while the tests are still root: the ordinary user may not be able to reach the
    // build folder, but may run the program itself.
    const int program = ::open(VELTRASK_CLI, O_RDONLY | O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid != 0) {
        ::close(program);
        return pid;
    }
    // The child: only async-signal-safe calls from here on.
    ::dup2(errFd, 2);
    if (options.saver == Saver::OrdinaryUser && runningAsRoot()) {
        const UserIds user = ordinaryUser();
        if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) {
            ::_exit(126);
        }
    }
    if (options.fileSizeLimit != RLIM_INFINITY) {
        const rlimit size{options.fileSizeLimit, options.fileSizeLimit};
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::setrlimit(RLIMIT_FSIZE, &size);
    }
    ::fexecve(program, argv.data(), environ);
    ::_exit(127);
}

int waitFor(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string readAll(int fd)
{
    std::string text;
    char chunk[4096];
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
}

/// Runs veltrask-cli with `arguments`, whose last one is the output; the message is what it
/// says about the output on stderr ("" on success).
Outcome run(const std::vector<std::string>& arguments, const RunOptions& options = {})
{
    int pipeFds[2];
    EXPECT_EQ(::pipe(pipeFds), 0);
    const pid_t pid = startCli(arguments, options, pipeFds[1]);
    ::close(pipeFds[1]);
    const std::string err = readAll(pipeFds[0]);
    ::close(pipeFds[0]);
    Outcome outcome{waitFor(pid), err};
    const std::string prefix = "veltrask-cli: " + arguments.back() + ": ";
    if (outcome.message.starts_with(prefix)) {
        outcome.message.erase(0, prefix.size());
    }
    if (!outcome.message.empty() && outcome.message.back() == '\n') {
        outcome.message.pop_back();
    }
    return outcome;
}

/// How a traced run of veltrask-cli ended.
struct TracedRun {
    int callsAfterOpening = 0; // system calls entered after the temporary file was opened
    long killedIn = -1;        // the system call it was killed on entering, or -1
    bool traced = true;        // false where the sandbox forbids tracing
};

bool isRename(long call)
{
#ifdef SYS_rename
    if (call == SYS_rename) {
        return true;
    }
#endif
    return call == SYS_renameat || call == SYS_renameat2;
}

/// Runs veltrask-cli under ptrace and kills it with SIGKILL as it enters its `killAt`-th system
/// call after the one that opened its unnamed temporary file (0: never), so that the kill falls
/// at a known step of the save and not at a moment chosen by a clock.
TracedRun runKilledAt(std::vector<std::string> arguments, int killAt)
{
    arguments.insert(arguments.begin(), VELTRASK_CLI);
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(devNull, 2);
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::raise(SIGSTOP);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(devNull);
    TracedRun run;
    int status = 0;
    ::waitpid(pid, &status, WUNTRACED);
    if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
        // A sandbox that forbids tracing: the child stopped itself untraced.
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        run.traced = false;
        return run;
    }
    bool opened = false;
    int pendingSignal = 0;
    for (;;) {
        ::ptrace(PTRACE_SYSCALL, pid, nullptr, pendingSignal);
        pendingSignal = 0;
        if (::waitpid(pid, &status, 0) != pid || WIFEXITED(status) || WIFSIGNALED(status)) {
            break;
        }
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            pendingSignal = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info info {};
        ::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info);
        if (info.op != PTRACE_SYSCALL_INFO_ENTRY) {
            continue;
        }
        const auto call = static_cast<long>(info.entry.nr);
        if (!opened) {
            opened = call == SYS_openat && (info.entry.args[2] & O_TMPFILE) == O_TMPFILE;
            continue;
        }
        if (++run.callsAfterOpening == killAt) {
            run.killedIn = call;
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) == pid && !WIFEXITED(status) && !WIFSIGNALED(status)) {
            }
            break;
        }
    }
    return run;
}

/// The source pictures, readable by every user, and what each command makes of them.
class CliSaveTargets : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_source = m_sources.path() / "source.png";
        m_other = m_sources.path() / "other.png";
        saveImageFile(noise(160, 120, 1), m_source, ImageFileType::Png);
        saveImageFile(noise(150, 110, 2), m_other, ImageFileType::Png);
        fs::permissions(m_source, fs::perms(0644));
        fs::permissions(m_other, fs::perms(0644));
    }

    // What `command` writes for `source` into a new file.
    std::string reference(const std::vector<std::string>& command, const fs::path& source) const
    {
        const fs::path out = m_sources.path() / "reference.png";
        std::vector<std::string> arguments = command;
        arguments.push_back(source.string());
        arguments.push_back(out.string());
        EXPECT_EQ(run(arguments).status, 0);
        std::string bytes = readBytes(out);
        fs::remove(out);
        return bytes;
    }

    ScratchFolder m_sources;
    fs::path m_source;
    fs::path m_other;
};

const std::vector<std::string> kCommands[] = {{"convert"}, {"rotate", "--angle=90"}};

TEST_F(CliSaveTargets, EachFileSystemCaseThroughConvertAndRotate)
{
    if (!runningAsRoot()) {
        GTEST_SKIP() << "these cases give files to other users and groups, which needs root";
    }
    for (const std::vector<std::string>& command : kCommands) {
        const std::string newPicture = reference(command, m_source);
        ASSERT_GT(newPicture.size(), 1000u);
        for (const SaveTargetCase& c : saveTargetCases()) {
            SCOPED_TRACE(command.front() + ": " + std::string(c.name));
            ScratchFolder folder;
            c.prepare(folder.path());
            const Snapshot before = snapshotOf(folder.path());
            std::vector<std::string> arguments = command;
            arguments.push_back(m_source.string());
            arguments.push_back((folder.path() / c.target).string());
            const Outcome outcome = run(arguments, {.saver = c.saver});
            EXPECT_EQ(outcome.status, c.wantError.empty() ? 0 : 1) << outcome.message;
            expectSaveOutcome(c, folder.path(), before, outcome.message, newPicture);
        }
    }
}

TEST_F(CliSaveTargets, FullFileSystemKeepsTheOldFileAndLeavesNothing)
{
    // The new picture has 57600 pixel bytes, which do not compress: more than the file system holds.
    for (const std::string name : {"map.png", "map.tif"}) {
        SCOPED_TRACE(name);
        expectFullFileSystemKeepsTheOldFile(
            [&](const fs::path& target) {
                const Outcome outcome = run({"convert", m_source.string(), target.string()});
                EXPECT_EQ(outcome.status, 1);
                return outcome.message;
            },
            name);
    }
}

TEST_F(CliSaveTargets, SaveKilledHalfWayLeavesTheTargetAndNothingElse)
{
    // A file size limit below the new picture's size: the kernel ends the program with SIGXFSZ
    // (no handler, as SIGKILL would) at the write that passes the limit, half-way through the
    // file. A file written in place checks the limit before it overwrites anything.
    struct Case {
        std::string_view name;
        bool twoLinks;
        int wantStatus;
        std::string_view wantMessage;
    };
    const Case kCases[] = {
        {"one link: killed while writing the temporary file", false, 128 + SIGXFSZ, ""},
        {"two links: refused before the old bytes are overwritten", true, 1, "Stream write error"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.name));
        ScratchFolder folder;
        const fs::path target = folder.path() / "map.png";
        writeBytes(target, std::string(20000, 'o'));
        if (c.twoLinks) {
            fs::create_hard_link(target, folder.path() / "copy.png");
        }
        const Snapshot before = snapshotOf(folder.path());
        const Outcome outcome = run({"convert", m_source.string(), target.string()}, {.fileSizeLimit = 32768});
        EXPECT_EQ(outcome.status, c.wantStatus) << outcome.message;
        if (!c.wantMessage.empty()) {
            EXPECT_EQ(outcome.message, c.wantMessage);
        }
        EXPECT_TRUE(snapshotOf(folder.path()) == before) << "the old file changed or something was left behind";
    }
}

TEST_F(CliSaveTargets, KilledAtAnyStepTheTargetIsOldOrNewAndWhole)
{
    // One run per system call of the save, each killed with SIGKILL as it enters that call. A
    // kill on entering the rename, after the complete file got its hidden name, is the one step
    // that leaves that file behind; the target is whole at every step.
    const fs::path source = m_sources.path() / "source.bmp";
    ASSERT_EQ(run({"convert", m_source.string(), source.string()}).status, 0);
    const std::string newPicture = reference({"convert"}, source);
    struct Case {
        std::string_view name;
        bool exists;
    };
    const Case kCases[] = {
        {"a file replaced", true},
        {"a new file", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.name));
        ScratchFolder folder;
        const fs::path target = folder.path() / "map.png";
        const std::vector<std::string> arguments = {"convert", source.string(), target.string()};
        const auto prepare = [&] {
            if (c.exists) {
                writeBytes(target, kOldBytes);
            } else {
                fs::remove(target);
            }
        };
        prepare();
        const TracedRun counted = runKilledAt(arguments, 0);
        if (!counted.traced) {
            GTEST_SKIP() << "programs cannot be traced here";
        }
        const int calls = counted.callsAfterOpening;
        ASSERT_GT(calls, 3) << "the temporary file was never opened";
        bool killedInRename = false;
        for (int killAt = 1; killAt <= calls; ++killAt) {
            prepare();
            const TracedRun traced = runKilledAt(arguments, killAt);
            const std::string have = fs::exists(target) ? readBytes(target) : "(none)";
            EXPECT_TRUE(have == newPicture || have == (c.exists ? std::string(kOldBytes) : "(none)"))
                << "killed at call " << killAt << " (" << traced.killedIn << "): have " << have.size()
                << " bytes, want the old or the new file whole";
            for (const auto& entry : fs::directory_iterator(folder.path())) {
                if (entry.path() == target) {
                    continue;
                }
                killedInRename = killedInRename || isRename(traced.killedIn);
                EXPECT_TRUE(isRename(traced.killedIn) && readBytes(entry.path()) == newPicture)
                    << "killed at call " << killAt << " (" << traced.killedIn << "): have "
                    << entry.path().filename() << " left behind";
                fs::remove(entry.path());
            }
        }
        EXPECT_EQ(killedInRename, c.exists) << "only a replaced file passes through a hidden name";
    }
}

TEST_F(CliSaveTargets, TwoSavesAtOnceGiveOneWholeFile)
{
    const std::string first = reference({"convert"}, m_source);
    const std::string second = reference({"convert"}, m_other);
    struct Case {
        std::string_view name;
        bool twoLinks;
    };
    const Case kCases[] = {
        {"one link: replaced by rename", false},
        {"two links: written in place", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.name));
        ScratchFolder folder;
        const fs::path target = folder.path() / "map.png";
        writeBytes(target, kOldBytes);
        if (c.twoLinks) {
            fs::create_hard_link(target, folder.path() / "copy.png");
        }
        for (int round = 0; round < 8; ++round) {
            const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            const pid_t a = startCli({"convert", m_source.string(), target.string()}, {}, devNull);
            const pid_t b = startCli({"convert", m_other.string(), target.string()}, {}, devNull);
            ::close(devNull);
            EXPECT_EQ(waitFor(a), 0);
            EXPECT_EQ(waitFor(b), 0);
            const std::string have = readBytes(target);
            EXPECT_TRUE(have == first || have == second)
                << "round " << round << ": have " << have.size() << " bytes, want one of the two whole files";
            EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), c.twoLinks ? 2 : 1)
                << "nothing is left behind";
            if (c.twoLinks) {
                EXPECT_EQ(readBytes(folder.path() / "copy.png"), have);
            }
        }
    }
}

} // namespace
} // namespace veltrask::images

int main(int argc, char** argv)
{
    // Before any thread exists: the small file systems stay inside this process and its children.
    veltrask::testing::privateMountsReady();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
