// SPDX-License-Identifier: MIT
// libtiff's messages kept for our own errors instead of printed: the reader and the writer share them.
#pragma once

#include <tiffio.h>

#include <array>
#include <cstdarg>

namespace veltrask::images::tiff_detail {

/// One message of libtiff, as text; empty until one is kept.
using TiffMessage = std::array<char, 512>;

/// Keeps the first message only ("module: text"): it names the cause, later ones tend to be its
/// consequences.
void keepFirstMessage(TiffMessage& text, const char* module, const char* format, va_list arguments);

/// Silences libtiff's process-wide handlers, which print to stderr: a few of its code paths
/// report through them rather than through the handlers of the handle.
void silenceGlobalHandlers();

} // namespace veltrask::images::tiff_detail
