// SPDX-License-Identifier: MIT
// The file-system situations a save must respect, shared by the command-line and window tests.
#pragma once

#include "images/bitmap.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace veltrask::testing {

namespace fs = std::filesystem;

/// Who saves: root, or an ordinary user (nobody, when the tests run as root; the tester
/// otherwise).
enum class Saver { Root, OrdinaryUser };

inline bool runningAsRoot()
{
    return ::geteuid() == 0;
}

/// The ordinary user's ids: nobody's when the tests run as root, else the tester's own.
struct UserIds {
    uid_t uid;
    gid_t gid;
};

inline UserIds ordinaryUser()
{
    if (!runningAsRoot()) {
        return {::getuid(), ::getgid()};
    }
    const passwd* nobody = ::getpwnam("nobody");
    return nobody ? UserIds{nobody->pw_uid, nobody->pw_gid} : UserIds{65534, 65534};
}

/// A group that is neither root's nor the ordinary user's, to see a group carried over.
inline gid_t otherGroup()
{
    const group* disk = ::getgrnam("disk");
    return disk ? disk->gr_gid : 6;
}

inline std::string readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const fs::path& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/// Gives a file or folder to the ordinary user (when the tests run as root) with a mode.
inline void giveToUser(const fs::path& path, mode_t mode)
{
    const UserIds user = ordinaryUser();
    if (runningAsRoot()) {
        EXPECT_EQ(::lchown(path.c_str(), user.uid, user.gid), 0) << path;
    }
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

/// Everything a save might change about one entry of a folder.
struct Entry {
    char type = '?';        // 'f' file, 'l' link, 'd' folder
    ino_t inode = 0;
    nlink_t links = 0;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string content;    // a file's bytes, or a link's text
    std::map<std::string, std::string> attributes;

    bool operator==(const Entry&) const = default;
};

inline std::map<std::string, std::string> attributesOf(const fs::path& path)
{
    std::map<std::string, std::string> attributes;
    std::string names(65536, '\0');
    const ssize_t size = ::llistxattr(path.c_str(), names.data(), names.size());
    for (std::size_t at = 0; size > 0 && at < static_cast<std::size_t>(size);) {
        const std::string name(names.data() + at);
        at += name.size() + 1;
        std::string value(65536, '\0');
        const ssize_t length = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        value.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
        attributes[name] = value;
    }
    return attributes;
}

/// The entries of a folder and its sub-folders by relative name.
using Snapshot = std::map<std::string, Entry>;

inline Snapshot snapshotOf(const fs::path& folder)
{
    Snapshot snapshot;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        struct stat info {};
        if (::lstat(item.path().c_str(), &info) != 0) {
            continue;
        }
        Entry entry;
        entry.type = S_ISLNK(info.st_mode) ? 'l' : S_ISDIR(info.st_mode) ? 'd' : 'f';
        entry.inode = info.st_ino;
        entry.links = info.st_nlink;
        entry.mode = info.st_mode & 07777;
        entry.uid = info.st_uid;
        entry.gid = info.st_gid;
        if (entry.type == 'l') {
            entry.content = fs::read_symlink(item.path()).string();
        } else if (entry.type == 'f') {
            entry.content = readBytes(item.path());
        }
        entry.attributes = attributesOf(item.path());
        snapshot[item.path().lexically_relative(folder).string()] = entry;
    }
    return snapshot;
}

/// The access ACL "user::rw- user:<ordinary user>:rw- group::r-- mask::rw- other::r--" in the
/// kernel's extended-attribute form.
inline std::string accessAcl()
{
    std::string acl;
    const auto add = [&acl](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            acl += static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    };
    add(2, 4); // version
    const struct {
        std::uint16_t tag, permissions;
        std::uint32_t id;
    } entries[] = {{0x01, 6, 0xFFFFFFFF}, {0x02, 6, ordinaryUser().uid}, {0x04, 4, 0xFFFFFFFF},
                   {0x10, 6, 0xFFFFFFFF}, {0x20, 4, 0xFFFFFFFF}};
    for (const auto& entry : entries) {
        add(entry.tag, 2);
        add(entry.permissions, 2);
        add(entry.id, 4);
    }
    return acl;
}

constexpr std::string_view kOldBytes = "the old picture, which a refused or failed save keeps";

/// One situation of the table: what the folder holds, what the save is told, and what it must
/// give.
struct SaveTargetCase {
    std::string_view name;
    Saver saver;
    void (*prepare)(const fs::path& folder);
    std::string_view target;                       // the name given to the save
    std::string_view wantError;                    // "" when the save succeeds; "%s" is the full name
    std::vector<std::string_view> newPictureAt;    // names that then hold the new picture
    bool sameInode = false;                        // the replaced file keeps its inode
};

inline std::vector<SaveTargetCase> saveTargetCases()
{
    return {
        {"a symbolic link: the file it names is replaced, the link stays", Saver::Root,
         [](const fs::path& f) {
             writeBytes(f / "map.png", kOldBytes);
             fs::create_symlink("map.png", f / "link.png");
         },
         "link.png", "", {"map.png"}},
        {"a chain of links through a folder: the last file is replaced", Saver::Root,
         [](const fs::path& f) {
             fs::create_directory(f / "maps");
             writeBytes(f / "maps/map.png", kOldBytes);
             fs::create_symlink("map.png", f / "maps/inner.png");
             fs::create_symlink("maps/inner.png", f / "outer.png");
         },
         "outer.png", "", {"maps/map.png"}},
        {"a dangling link creates the file it names", Saver::Root,
         [](const fs::path& f) { fs::create_symlink("new.png", f / "link.png"); }, "link.png", "", {"new.png"}},
        {"a file with two hard links: both names see the new picture, same inode", Saver::Root,
         [](const fs::path& f) {
             writeBytes(f / "map.png", kOldBytes);
             fs::create_hard_link(f / "map.png", f / "copy.png");
         },
         "map.png", "", {"map.png", "copy.png"}, true},
        {"mode 0444 as root: refused", Saver::Root,
         [](const fs::path& f) {
             writeBytes(f / "map.png", kOldBytes);
             fs::permissions(f / "map.png", fs::perms(0444));
         },
         "map.png", "Cannot create file \"%s\". Permission denied", {}},
        {"mode 0444 through a link as root: refused, the link untouched", Saver::Root,
         [](const fs::path& f) {
             writeBytes(f / "map.png", kOldBytes);
             fs::permissions(f / "map.png", fs::perms(0444));
             fs::create_symlink("map.png", f / "link.png");
         },
         "link.png", "Cannot create file \"%s\". Permission denied", {}},
        {"mode 0444 of the user's own file in the user's folder: refused", Saver::OrdinaryUser,
         [](const fs::path& f) {
             fs::create_directory(f / "own");
             giveToUser(f / "own", 0755);
             writeBytes(f / "own/map.png", kOldBytes);
             giveToUser(f / "own/map.png", 0444);
         },
         "own/map.png", "Cannot create file \"%s\". Permission denied", {}},
        {"a writable file in a read-only folder: written in place", Saver::OrdinaryUser,
         [](const fs::path& f) {
             fs::create_directory(f / "locked");
             writeBytes(f / "locked/map.png", kOldBytes);
             giveToUser(f / "locked/map.png", 0644);
             giveToUser(f / "locked", 0555);
         },
         "locked/map.png", "", {"locked/map.png"}, true},
        {"a new file in a read-only folder: refused", Saver::OrdinaryUser,
         [](const fs::path& f) {
             fs::create_directory(f / "locked");
             giveToUser(f / "locked", 0555);
         },
         "locked/map.png", "Cannot create file \"%s\". Permission denied", {}},
        {"another user's file the user may not write: refused", Saver::OrdinaryUser,
         [](const fs::path& f) {
             fs::create_directory(f / "shared");
             giveToUser(f / "shared", 0755);
             writeBytes(f / "shared/map.png", kOldBytes);
             if (runningAsRoot()) {
                 EXPECT_EQ(::chown((f / "shared/map.png").c_str(), 0, 0), 0);
             }
             fs::permissions(f / "shared/map.png", fs::perms(0644));
         },
         "shared/map.png", "Cannot create file \"%s\". Permission denied", {}},
        {"mode 0640, another owner and group kept", Saver::Root,
         [](const fs::path& f) {
             writeBytes(f / "map.png", kOldBytes);
             EXPECT_EQ(::chown((f / "map.png").c_str(), ordinaryUser().uid, otherGroup()), 0);
             fs::permissions(f / "map.png", fs::perms(0640));
         },
         "map.png", "", {"map.png"}},
        {"a user. extended attribute and an ACL kept", Saver::Root,
         [](const fs::path& f) {
             writeBytes(f / "map.png", kOldBytes);
             const std::string acl = accessAcl();
             EXPECT_EQ(::setxattr((f / "map.png").c_str(), "user.veltrask.note", "mapa 1:25000", 12, 0), 0);
             EXPECT_EQ(::setxattr((f / "map.png").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
         },
         "map.png", "", {"map.png"}},
        {"the user's own file with an attribute, replaced by the user", Saver::OrdinaryUser,
         [](const fs::path& f) {
             fs::create_directory(f / "own");
             giveToUser(f / "own", 0755);
             writeBytes(f / "own/map.png", kOldBytes);
             giveToUser(f / "own/map.png", 0600);
             EXPECT_EQ(::setxattr((f / "own/map.png").c_str(), "user.veltrask.note", "mapa", 4, 0), 0);
         },
         "own/map.png", "", {"own/map.png"}},
    };
}

/// Checks the folder after a save of `c` against its snapshot before: the files named in
/// newPictureAt hold `newPicture` with their mode, owner, group and attributes as before; a
/// refused save gives `wantMessage`; everything else is as it was, and nothing is left behind.
inline void expectSaveOutcome(const SaveTargetCase& c, const fs::path& folder, const Snapshot& before,
                              const std::string& haveMessage, const std::string& newPicture)
{
    std::string wantMessage(c.wantError);
    if (const std::size_t at = wantMessage.find("%s"); at != std::string::npos) {
        wantMessage.replace(at, 2, (folder / c.target).lexically_normal().string());
    }
    EXPECT_EQ(haveMessage, wantMessage) << "have \"" << haveMessage << "\", want \"" << wantMessage << "\"";
    const Snapshot after = snapshotOf(folder);
    for (const auto& [name, entry] : after) {
        const bool replaced = std::find(c.newPictureAt.begin(), c.newPictureAt.end(), name) != c.newPictureAt.end();
        const auto old = before.find(name);
        if (!replaced) {
            EXPECT_TRUE(old != before.end()) << "have a new entry " << name << ", want nothing left behind";
            if (old != before.end()) {
                EXPECT_TRUE(entry == old->second) << name << " changed, want it as it was";
            }
            continue;
        }
        EXPECT_EQ(entry.type, 'f') << name;
        EXPECT_TRUE(entry.content == newPicture) << name << ": have " << entry.content.size()
                                                 << " bytes, want the new picture of " << newPicture.size();
        if (old != before.end()) {
            EXPECT_EQ(entry.mode, old->second.mode) << name << ": mode";
            EXPECT_EQ(entry.uid, old->second.uid) << name << ": owner";
            EXPECT_EQ(entry.gid, old->second.gid) << name << ": group";
            EXPECT_EQ(entry.links, old->second.links) << name << ": number of links";
            EXPECT_TRUE(entry.attributes == old->second.attributes) << name << ": extended attributes";
            if (c.sameInode) {
                EXPECT_EQ(entry.inode, old->second.inode) << name << ": have another inode, want the same file";
            }
        }
    }
    for (const std::string_view name : c.newPictureAt) {
        EXPECT_TRUE(after.contains(std::string(name))) << "have no " << name << ", want the new picture there";
    }
    for (const auto& [name, entry] : before) {
        EXPECT_TRUE(after.contains(name)) << name << " vanished";
    }
}

/// A fresh folder every user may enter, removed with what it holds.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "veltrask-save-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
        fs::permissions(m_path, fs::perms(0755));
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        for (const auto& item : fs::recursive_directory_iterator(m_path, ignored)) {
            if (item.is_directory(ignored) && !item.is_symlink(ignored)) {
                fs::permissions(item.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
            }
        }
        fs::remove_all(m_path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

/// Gives the process a mount namespace of its own, so that the small file systems of the tests
/// are seen by it and its children only. Must run while the process has one thread. Tells
/// whether mounting is possible.
inline bool privateMountsReady()
{
    static const bool ready = [] {
        if (!runningAsRoot() || ::unshare(CLONE_NEWNS) != 0) {
            return false;
        }
        return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    return ready;
}

/// A tmpfs of `bytes` mounted on a new folder for as long as the object lives.
class SmallFileSystem {
public:
    SmallFileSystem(const fs::path& where, std::size_t bytes) : m_path(where)
    {
        fs::create_directory(m_path);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        m_mounted = ::mount("tmpfs", m_path.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallFileSystem()
    {
        if (m_mounted) {
            ::umount2(m_path.c_str(), MNT_DETACH);
        }
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return m_mounted; }

private:
    fs::path m_path;
    bool m_mounted = false;
};

/// A picture of noise that does not compress, `width` x `height` at 24 bits.
inline images::TBitmap noise(std::int32_t width, std::int32_t height, std::uint32_t seed)
{
    images::TBitmap bitmap = images::TBitmap::CreateDib(width, height, 24);
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (std::size_t i = 0; i < bitmap.StrideBytes(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            row[i] = static_cast<std::uint8_t>(seed >> 24);
        }
    }
    return bitmap;
}

/// Saves onto a full tmpfs of 32 KiB, over a file with one link and over a file with two, and
/// checks that each save fails with "Stream write error" and leaves the folder as it was.
/// `save` writes the new picture (larger than the file system) to the path it is given and
/// returns the error message it met. The target is named `name` (its extension may choose the format).
inline void expectFullFileSystemKeepsTheOldFile(const std::function<std::string(const fs::path&)>& save,
                                                const std::string& name = "map.png")
{
    if (!privateMountsReady()) {
        GTEST_SKIP() << (runningAsRoot() ? "no tmpfs can be mounted here" : "mounting a small file system needs root");
    }
    struct Case {
        std::string_view name;
        bool twoLinks;
    };
    const Case kCases[] = {
        {"one link: the temporary file finds the disk full", false},
        {"two links: the space is reserved before the old bytes are overwritten", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.name));
        ScratchFolder folder;
        const SmallFileSystem small(folder.path() / "small", 32768);
        if (!small.mounted()) {
            GTEST_SKIP() << "no tmpfs can be mounted here";
        }
        const fs::path target = folder.path() / "small" / name;
        writeBytes(target, kOldBytes);
        if (c.twoLinks) {
            fs::create_hard_link(target, folder.path() / "small" / ("copy-" + name));
        }
        const Snapshot before = snapshotOf(folder.path());
        EXPECT_EQ(save(target), "Stream write error");
        EXPECT_TRUE(snapshotOf(folder.path()) == before) << "the old file changed or something was left behind";
    }
}

} // namespace veltrask::testing
