// SPDX-License-Identifier: MIT
// The hidden names of a save's temporary files, and the sweep of those that killed saves left behind.
#include "images/files/temporary_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace veltrask::images::file_detail {
namespace {

constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kRandomLetters = 6;
/// A name may have at most 255 bytes: the dot before, the dot after and the random letters.
constexpr std::size_t kMaxKeptBytes = 255 - 2 - kRandomLetters;
/// How much older than the save a temporary file must be: a save at work creates its file and
/// locks it a moment later, and in that moment only its age tells it from a stale one.
constexpr std::int64_t kMinimumAgeNanoseconds = std::int64_t{10} * 1'000'000'000;

bool isLetterOrDigit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

/// The files (device, inode) that the processes this one may look into hold open. Processes of
/// other users stay closed to it; the lock and the age cover saves of ours among them.
std::set<std::pair<dev_t, ino_t>> filesOpenInProcesses()
{
    std::set<std::pair<dev_t, ino_t>> open;
    DIR* processes = ::opendir("/proc");
    if (processes == nullptr) {
        return open;
    }
    while (const dirent* process = ::readdir(processes)) {
        if (process->d_name[0] < '1' || process->d_name[0] > '9') {
            continue;
        }
        const std::string fdFolder = std::string("/proc/") + process->d_name + "/fd";
        DIR* descriptors = ::opendir(fdFolder.c_str());
        if (descriptors == nullptr) {
            continue;
        }
        while (const dirent* descriptor = ::readdir(descriptors)) {
            if (descriptor->d_name[0] == '.') {
                continue;
            }
            struct stat info {};
            if (::stat((fdFolder + "/" + descriptor->d_name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
                open.emplace(info.st_dev, info.st_ino);
            }
        }
        ::closedir(descriptors);
    }
    ::closedir(processes);
    return open;
}

/// Whether `name` (a name within a folder) is one that hiddenTemporaryName gives for `finalName`.
bool isHiddenTemporaryNameFor(std::string_view name, std::string_view finalName)
{
    const std::string_view kept = finalName.substr(0, kMaxKeptBytes);
    if (name.size() != kept.size() + 2 + kRandomLetters || name.front() != '.' || name.substr(1, kept.size()) != kept ||
        name[1 + kept.size()] != '.') {
        return false;
    }
    for (const char c : name.substr(2 + kept.size())) {
        if (!isLetterOrDigit(c)) {
            return false;
        }
    }
    return true;
}

} // namespace

std::filesystem::path folderOf(const std::filesystem::path& path)
{
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

std::string hiddenTemporaryName(const std::filesystem::path& final)
{
    std::uint8_t random[kRandomLetters] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        const auto seed = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15u ^
                          static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        for (std::size_t i = 0; i < sizeof random; ++i) {
            random[i] = static_cast<std::uint8_t>(seed >> (8 * i));
        }
    }
    std::string name = ".";
    name += final.filename().string().substr(0, kMaxKeptBytes);
    name += '.';
    for (const std::uint8_t byte : random) {
        name += kLetters[byte % (sizeof kLetters - 1)];
    }
    return (folderOf(final) / name).string();
}

void removeStaleTemporaryFiles(const std::filesystem::path& final, std::int64_t saveStartNanoseconds)
{
    const std::filesystem::path folder = folderOf(final);
    const std::string finalName = final.filename().string();
    std::vector<std::pair<std::string, struct stat>> candidates;
    DIR* entries = ::opendir(folder.c_str());
    if (entries == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        struct stat info {};
        if (!isHiddenTemporaryNameFor(entry->d_name, finalName) ||
            ::fstatat(::dirfd(entries), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        const std::int64_t changed = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
        if (S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == ::geteuid() &&
            changed + kMinimumAgeNanoseconds < saveStartNanoseconds) {
            candidates.emplace_back(entry->d_name, info);
        }
    }
    ::closedir(entries);
    if (candidates.empty()) {
        return;
    }
    const std::set<std::pair<dev_t, ino_t>> open = filesOpenInProcesses();
    for (const auto& [name, info] : candidates) {
        if (open.contains({info.st_dev, info.st_ino})) {
            continue;
        }
        const std::filesystem::path path = folder / name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat now {};
        // The lock is held while the name is removed, so that no save of ours can take the file
        // up in between; the name must still be the file that was looked at.
        const bool idle = ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno == ENOLCK || errno == EOPNOTSUPP;
        if (idle && ::fstat(fd, &now) == 0 && now.st_dev == info.st_dev && now.st_ino == info.st_ino &&
            now.st_mtim.tv_sec == info.st_mtim.tv_sec && now.st_mtim.tv_nsec == info.st_mtim.tv_nsec) {
            ::unlink(path.c_str());
        }
        ::close(fd);
    }
}

} // namespace veltrask::images::file_detail
