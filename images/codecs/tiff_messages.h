// SPDX-License-Identifier: MIT
// libtiff's messages kept for our own errors instead of printed: the reader and the writer share them.
#pragma once

#include <tiffio.h>

#include <array>
#include <cstdarg>

namespace veltrask::images::tiff_detail {

/// One message of libtiff, as text; empty until one is kept.
using TiffMessage = std::array<char, 512>;

/// Keeps the first message only: it names the cause, later ones tend to be its consequences.
/// libtiff names the function that reports as the message's module; that name says nothing to
/// the user and is left out. Any other module is kept in front ("module: text").
void keepFirstMessage(TiffMessage& text, const char* module, const char* format, va_list arguments);

/// Whether a message of libtiff (its printf format) turns down an allocation for passing the
/// limit of its open options, its own or libjpeg's on its behalf.
bool refusesAllocation(const char* format);

/// Silences libtiff's process-wide handlers, which print to stderr: a few of its code paths
/// report through them rather than through the handlers of the handle.
void silenceGlobalHandlers();

} // namespace veltrask::images::tiff_detail
