// SPDX-License-Identifier: MIT
// Carrying what the user set on a file (owner, group, mode, extended attributes) over to the file that replaces it.
#include "images/files/file_attributes.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace veltrask::images::file_detail {
namespace {

std::vector<std::string> attributeNames(int fd, const char* path)
{
    std::vector<char> list;
    for (;;) {
        const ssize_t size = fd >= 0 ? ::flistxattr(fd, nullptr, 0) : ::listxattr(path, nullptr, 0);
        if (size <= 0) {
            return {}; // none, or a file system without extended attributes
        }
        list.resize(static_cast<std::size_t>(size));
        const ssize_t got = fd >= 0 ? ::flistxattr(fd, list.data(), list.size()) : ::listxattr(path, list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) {
            return {};
        }
    }
    std::vector<std::string> names;
    for (std::size_t at = 0; at < list.size();) {
        names.emplace_back(list.data() + at);
        at += names.back().size() + 1;
    }
    return names;
}

std::optional<std::vector<char>> attributeValue(int fd, const char* path, const std::string& name)
{
    std::vector<char> value;
    for (;;) {
        const ssize_t size = fd >= 0 ? ::fgetxattr(fd, name.c_str(), nullptr, 0) : ::getxattr(path, name.c_str(), nullptr, 0);
        if (size < 0) {
            return std::nullopt;
        }
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = fd >= 0 ? ::fgetxattr(fd, name.c_str(), value.data(), value.size())
                                    : ::getxattr(path, name.c_str(), value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return value;
        }
        if (errno != ERANGE) {
            return std::nullopt;
        }
    }
}

} // namespace

// Ownership goes first, because a change of owner clears the set-user-ID and set-group-ID bits;
// the mode goes last, after an ACL may have set the group bits.
bool takeOverAttributes(const char* path, const struct stat& original, int fd)
{
    struct stat mine {};
    if (::fstat(fd, &mine) != 0) {
        return false;
    }
    if ((mine.st_uid != original.st_uid || mine.st_gid != original.st_gid) &&
        ::fchown(fd, original.st_uid, original.st_gid) != 0) {
        return false;
    }
    const std::vector<std::string> names = attributeNames(-1, path);
    for (const std::string& name : names) {
        const std::optional<std::vector<char>> value = attributeValue(-1, path, name);
        if (!value) {
            return false; // an attribute the user may not read cannot be carried over
        }
        if (attributeValue(fd, nullptr, name) == value) {
            continue; // a label the new file got anyway
        }
        if (::fsetxattr(fd, name.c_str(), value->data(), value->size(), 0) != 0) {
            return false;
        }
    }
    // The new file may have been given attributes of its own, such as the folder's default ACL.
    for (const std::string& name : attributeNames(fd, nullptr)) {
        if (std::find(names.begin(), names.end(), name) == names.end() && ::fremovexattr(fd, name.c_str()) != 0) {
            return false;
        }
    }
    if (::fchmod(fd, original.st_mode & 07777) != 0 || ::fstat(fd, &mine) != 0) {
        return false;
    }
    // The kernel quietly drops a set-group-ID bit that the user may not set.
    return mine.st_uid == original.st_uid && mine.st_gid == original.st_gid &&
           (mine.st_mode & 07777) == (original.st_mode & 07777);
}

} // namespace veltrask::images::file_detail
