// SPDX-License-Identifier: MIT
// The words of file errors: a path as messages name it, and the system's text for an error number.
#pragma once

#include <filesystem>
#include <string>

namespace veltrask::images {

/// The full expanded form of a path, as error messages name it.
std::string expandedFileName(const std::filesystem::path& path);

namespace file_detail {

/// The system's text for the error number `error`, such as "Permission denied".
std::string systemMessage(int error);

/// Throws EFCreateError "Cannot create file "<full path of target>". <system message>".
[[noreturn]] void throwCreateError(const std::filesystem::path& target, int error);

/// Throws EWriteError "Stream write error".
[[noreturn]] void throwWriteError();

} // namespace file_detail
} // namespace veltrask::images
