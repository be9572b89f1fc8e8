// SPDX-License-Identifier: MIT
// Carrying what the user set on a file (owner, group, mode, extended attributes) over to the file that replaces it.
#pragma once

#include <sys/stat.h>

namespace veltrask::images::file_detail {

/// Puts the owner, group, extended attributes (ACLs and security labels among them) and mode of
/// the file `path`, as `original` describes it, on the file open as `fd`, and tells whether
/// every one of them is now the same.
bool takeOverAttributes(const char* path, const struct stat& original, int fd);

} // namespace veltrask::images::file_detail
