// SPDX-License-Identifier: MIT
// libtiff's messages kept for our own errors instead of printed: the reader and the writer share them.
#include "images/codecs/tiff_messages.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace veltrask::images::tiff_detail {

void keepFirstMessage(TiffMessage& text, const char* module, const char* format, va_list arguments)
{
    if (text[0] != '\0') {
        return;
    }
    std::size_t used = 0;
    if (module != nullptr && module[0] != '\0') {
        const int written = std::snprintf(text.data(), text.size(), "%s: ", module);
        used = written > 0 ? std::min(static_cast<std::size_t>(written), text.size() - 1) : 0;
    }
    // libtiff's messages come with a printf format; its numbers are integers, which the locale
    // does not touch.
    std::vsnprintf(text.data() + used, text.size() - used, format, arguments);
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
