// SPDX-License-Identifier: MIT
// Running a program from a test: its exit status, its output and the most memory it held.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace veltrask::testing {

struct ProgramRun {
    int exitCode = -1; ///< 128 + the signal for a program a signal ended
    std::string out;
    std::string err;
    double peakMiB = 0; ///< the most resident memory the program had
};

inline std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// Starts a program (found on PATH when its name has no slash) with `variables` ("NAME=value")
/// added to the environment ahead of the inherited ones, so that they win, its standard output
/// and error going to the files `outPath` and `errPath`. Returns its process id, or -1 when it
/// cannot be started.
inline pid_t startProgram(std::vector<std::string> arguments, const std::filesystem::path& outPath,
                          const std::filesystem::path& errPath, std::vector<std::string> variables = {})
{
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    for (char** inherited = environ; *inherited != nullptr; ++inherited) {
        envp.push_back(*inherited);
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return started ? pid : -1;
}

/// Runs a program (found on PATH when its name has no slash) with `variables` ("NAME=value")
/// added to the environment ahead of the inherited ones, so that they win, and collects what it
/// printed through two files in `scratch`, which it removes again.
inline ProgramRun runProgram(std::vector<std::string> arguments, const std::filesystem::path& scratch,
                             std::vector<std::string> variables = {})
{
    const std::filesystem::path outPath = scratch / ".stdout";
    const std::filesystem::path errPath = scratch / ".stderr";
    const std::string program = arguments.front();
    ProgramRun run;
    const pid_t pid = startProgram(std::move(arguments), outPath, errPath, std::move(variables));
    if (pid != -1) {
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024;
    } else {
        run.err = std::string("cannot start ").append(program);
    }
    run.out += readText(outPath);
    run.err += readText(errPath);
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return run;
}

} // namespace veltrask::testing
