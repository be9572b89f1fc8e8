// SPDX-License-Identifier: MIT
// libtiff's messages kept for our own errors instead of printed: the reader and the writer share them.
#include "images/codecs/tiff_messages.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string_view>

namespace veltrask::images::tiff_detail {

namespace {

/// A name of a C function or of our handle ("TIFFReadDirectory", "_TIFFmallocExt", "TIFF"): a
/// letter or underscore, then letters, digits and underscores.
bool isPlainName(std::string_view text)
{
    const auto nameCharacter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    return !text.empty() && !(text[0] >= '0' && text[0] <= '9') && std::all_of(text.begin(), text.end(), nameCharacter);
}

} // namespace

void keepFirstMessage(TiffMessage& text, const char* module, const char* format, va_list arguments)
{
    if (text[0] != '\0') {
        return;
    }
    std::size_t used = 0;
    if (module != nullptr && module[0] != '\0' && !isPlainName(module)) {
        const int written = std::snprintf(text.data(), text.size(), "%s: ", module);
        used = written > 0 ? std::min(static_cast<std::size_t>(written), text.size() - 1) : 0;
    }
    // libtiff's messages come with a printf format; its numbers are integers, which the locale
    // does not touch.
    std::vsnprintf(text.data() + used, text.size() - used, format, arguments);
}

bool refusesAllocation(const char* format)
{
    // "Memory allocation of %lu bytes is beyond the %lu byte limit defined in open options", and
    // libjpeg's memory for a progressive or multi-scan strip past the same limit.
    const std::string_view text = format != nullptr ? format : "";
    return text.find("byte limit defined in open options") != std::string_view::npos ||
           text.find("would require libjpeg to allocate") != std::string_view::npos;
}

void silenceGlobalHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

} // namespace veltrask::images::tiff_detail
