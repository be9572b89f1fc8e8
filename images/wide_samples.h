// SPDX-License-Identifier: MIT
// Pictures of 16 bits a channel: what they are, and the 8-bit picture a type that holds no more gets.
#pragma once

#include "images/bitmap.h"
#include "images/file_formats.h"

#include <filesystem>
#include <string>

namespace veltrask::images {

/// Whether `bitmap` holds colours of 16 bits a channel: 48 bits a pixel (blue, green, red) or 64
/// (blue, green, red, alpha), each sample an unsigned 16-bit integer in the machine's byte order,
/// without masks. The alpha of 64-bit pixels is always part of the picture: straight, or with
/// AlphaPremultiplied() the colours multiplied by it as a TIFF's associated alpha stores them.
bool hasWideChannels(const TBitmap& bitmap);

/// The layout `info` names for a picture of 16 bits a channel ("RGB, 16 bits per channel",
/// "RGBA, 16 bits per channel"); empty for any other picture.
std::string wideChannelsName(const TBitmap& bitmap);

/// Whether saving `bitmap` as `type` rounds it to 8 bits a channel: JPEG and BMP hold no more,
/// and take 16-bit colours and unsigned 16-bit values (as grey) that way.
bool roundsTo8Bits(const TBitmap& bitmap, ImageFileType type);

/// The picture at 8 bits a channel, each sample v as v x 255 / 65535 rounded to nearest
/// (roundTo8Bits): 48 bits become pf24bit; 64 bits pf32bit with straight alpha the writers keep
/// (AlphaKept; premultiplied colours divided back first); unsigned 16-bit values an 8-bit grey
/// picture (greyPalette). The resolution is kept, and a nodata value of whole 16-bit samples
/// becomes its rounded level. Any other picture is returned as it is.
TBitmap roundedTo8Bits(const TBitmap& bitmap);

/// The warning line of a save that rounded: "<path>: the 16-bit values are rounded to 8 bits per
/// channel: JPEG holds no more" (BMP for a BMP file).
std::string roundingWarning(const std::filesystem::path& path, ImageFileType type);

} // namespace veltrask::images
