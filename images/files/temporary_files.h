// SPDX-License-Identifier: MIT
// The hidden names of a save's temporary files, and the sweep of those that killed saves left behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace veltrask::images::file_detail {

/// The folder that holds the file named `path`: "." for a name without one.
std::filesystem::path folderOf(const std::filesystem::path& path);

/// A fresh hidden name beside `final` for a temporary file of a save to it: ".NAME.XXXXXX", the
/// X six random letters or digits, NAME the final name's first 247 bytes (a name may have 255).
std::string hiddenTemporaryName(const std::filesystem::path& final);

/// Removes from the folder of `final` the temporary files that earlier saves to `final` left
/// behind when they were killed: files named as hiddenTemporaryName names them, regular, of
/// one link, owned by this process's user, last changed well before `saveStartNanoseconds`
/// (the time on the file system's clock when this save began), not locked by a save at work
/// (a save locks its named temporary file while it lives) and open in no process this one may
/// look into. Anything in doubt is left; never throws.
void removeStaleTemporaryFiles(const std::filesystem::path& final, std::int64_t saveStartNanoseconds);

} // namespace veltrask::images::file_detail
