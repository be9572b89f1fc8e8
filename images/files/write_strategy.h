// SPDX-License-Identifier: MIT
// How a save puts its bytes in place of a file, chosen from what it found on disk.
#pragma once

#include <cstdint>

namespace veltrask::images::file_detail {

/// The temporary file a save could make in its target's folder.
enum class TemporaryFile : std::uint8_t {
    Unnamed, ///< an unnamed file (O_TMPFILE), given a name only once it is complete
    Named,   ///< a hidden named file, where the file system has no unnamed files
    None,    ///< no new file at all: the folder cannot take one
};

/// What a save found on disk before it wrote anything.
struct DiskFindings {
    bool targetExists = false;
    /// The names the existing target has (hard links).
    std::uint64_t targetLinks = 1;
    TemporaryFile temporary = TemporaryFile::None;
    /// Whether the existing target's owner, group, mode and extended attributes are all on the
    /// temporary file now. Asked only of a target of one name that got a temporary file.
    bool attributesCarried = false;
};

/// How the bytes take the target's place.
enum class WriteStrategy : std::uint8_t {
    /// Into the unnamed temporary file, which is then linked under the target's name (a new
    /// file) or under a hidden name that is renamed over the target.
    RenameUnnamed,
    /// Into the named temporary file, which is then renamed over the target.
    RenameNamed,
    /// Collected in memory and written over the existing file, which keeps its inode: for
    /// several hard links, a folder that takes no new file, or attributes that could not be
    /// carried over. Only the rename can make a save all or nothing, so this is the last resort.
    InPlace,
    /// None: a new file in a folder that takes no new file.
    Refuse,
};

/// The strategy for what a save found. Renaming wins wherever it loses nothing of the user's.
WriteStrategy chooseWriteStrategy(const DiskFindings& found);

} // namespace veltrask::images::file_detail
