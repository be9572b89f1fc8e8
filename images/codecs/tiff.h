// SPDX-License-Identifier: MIT
// TIFF reading with libtiff, from memory, at the picture's own depth where a bitmap has it.
#pragma once

#include "images/affine.h"
#include "images/bitmap.h"
#include "images/progress.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace veltrask::images {

/// Decodes the first image of a whole TIFF file (`data` is only read, never kept), turned so
/// that row 0 is the top row. Pictures a bitmap holds at the file's own depth keep it: bilevel
/// as pf1bit, 4-bit grey or palette as pf4bit, 8-bit grey or palette as pf8bit (grey levels
/// white first when the file says 0 is white, otherwise its colour map), 8-bit RGB as pf24bit,
/// 8-bit RGB with alpha as pf32bit premultiplied. Everything else (YCbCr, CMYK, 2, 16 bits and
/// other depths, separate planes, old JPEG, turned orientations, grey with alpha) goes through
/// libtiff's RGBA interface into pf24bit (blue, green, red), or pf32bit premultiplied
/// (AlphaPremultiplied() set) when the first extra sample is marked as alpha. Strips or tiles,
/// with every compression libtiff has. libtiff's warnings and errors are captured, never
/// printed. Throws EInvalidGraphic "Invalid image: <libtiff's message>" for what libtiff
/// refuses or fails to read (floating-point and odd depths among them), and EOutOfResources
/// when the picture passes maxImageBytes(), before its pixels are allocated. Rows read are
/// reported to `progress` as they go.
TBitmap decodeTiff(std::span<const std::uint8_t> data, Progress* progress = nullptr);

/// The position the GeoTIFF tags of the first image give, as a world file's affine (pixel
/// centres): ModelTransformation, or else ModelPixelScale with the first ModelTiepoint; the
/// raster type of the GeoKey directory says whether the model space point (0, 0) is the corner
/// of the first pixel (raster is area, the default) or its centre (raster is point). Gives
/// nothing when the file has no such tags, and nothing with `problem` set when they are there
/// but unusable (too few values, zero scale, not finite). Throws EInvalidGraphic for a file
/// libtiff cannot open.
std::optional<Affine> readGeoTiffAffine(std::span<const std::uint8_t> data, std::string& problem);

} // namespace veltrask::images
