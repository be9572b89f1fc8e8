// SPDX-License-Identifier: MIT
// The words of file errors: a path as messages name it, and the system's text for an error number.
#include "images/files/file_errors.h"

#include "platform/core/errors.h"
#include "platform/core/stock_texts.h"

#include <system_error>

namespace veltrask::images {

std::string expandedFileName(const std::filesystem::path& path)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return (error ? path : absolute.lexically_normal()).string();
}

namespace file_detail {

std::string systemMessage(int error)
{
    return std::generic_category().message(error);
}

[[noreturn]] void throwWriteError()
{
    throw EWriteError(platform::LoadResString(platform::SWriteError));
}

[[noreturn]] void throwCreateError(const std::filesystem::path& target, int error)
{
    throw EFCreateError(platform::formatStockText(platform::LoadResString(platform::SFCreateErrorEx),
                                                  {expandedFileName(target), systemMessage(error)}));
}

} // namespace file_detail
} // namespace veltrask::images
