// SPDX-License-Identifier: MIT
// TIFF reading with libtiff, from memory, at the picture's own depth where a bitmap has it.
#pragma once

#include "images/affine.h"
#include "images/bitmap.h"
#include "images/codecs/geo_keys.h"
#include "images/progress.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace veltrask::images {

/// What the GeoTIFF tags of a file's first image say about its place in the world.
struct GeoTiffPosition {
    /// The position as a world file's affine (pixel centres); nothing when the file has no
    /// position tags, or when they are there but unusable.
    std::optional<Affine> affine;
    /// Why the position tags cannot be used (too few values, zero scale, not finite); empty
    /// when there are none or they were used.
    std::string problem;
    /// The GeoKey directory (the CRS and raster type), whether or not the position was usable.
    GeoKeyDirectory keys;
};

/// Decodes the first image of a whole TIFF file (`data` is only read, never kept), turned so
/// that row 0 is the top row. Pictures a bitmap holds at the file's own depth keep it: bilevel
/// as pf1bit, 4-bit grey or palette as pf4bit, 8-bit grey or palette as pf8bit (grey levels
/// white first when the file says 0 is white, otherwise its colour map), 8-bit RGB as pf24bit,
/// 8-bit RGB with alpha as pf32bit premultiplied. A single band of measured values (grey, no
/// colour map) keeps every value: 16-bit unsigned or signed integers and 32-bit floats in 16-
/// or 32-bit storage with Samples() UInt16, Int16 or Float32, in the machine's byte order.
/// 8-bit RGB in planes apart and YCbCr in JPEG are read at their own depth too, row by row.
/// 16-bit RGB and RGB with alpha, interleaved or in planes, keep every value at 48 and 64 bits a
/// pixel (blue, green, red, alpha; associated alpha as AlphaPremultiplied()); signed 8-bit
/// samples, bands beside a grey band or beside 16-bit RGB that are not alpha, and 16-bit RGB
/// that cannot be read at its own depth are refused naming what the file holds.
/// Everything else (other YCbCr, CMYK, 2 bits and other depths, old JPEG, turned
/// orientations, 8-bit grey with alpha) goes through libtiff's RGBA interface into
/// pf24bit (blue, green, red), or pf32bit premultiplied (AlphaPremultiplied() set) when the
/// first extra sample is marked as alpha. Strips or tiles, with every compression and predictor
/// libtiff has. GDAL's nodata tag, where it reads as a number, becomes NoData() for every kind of
/// picture. libtiff's warnings and errors are captured, never printed. Throws EInvalidGraphic
/// "Invalid image: <what the file holds>" for rasters that cannot be held without losing values
/// (more than four bands; 64-bit, 32-bit integer and complex samples; floats other than one
/// band of 32 bits) before any pixel is read, "Invalid image: <libtiff's message>" for what
/// libtiff refuses or fails to read, and EOutOfResources when the picture passes
/// maxImageBytes(), before its pixels are allocated. The limit holds for the whole read: the
/// pixels, the reader's buffers and what libtiff takes for the file's layout (the places of
/// its strips or tiles, a strip or tile where its codec or the RGBA interface decodes one
/// whole) are counted together before any of them is taken, and an allocation libtiff itself
/// turns down is refused in the same words. Rows read are reported to `progress` as they go.
///
/// The file's stated resolution travels in the bitmap; when `position` is given, it receives
/// the GeoTIFF position, read from the same open file, so that a map is read once with
/// everything it says about itself. The position is read as the GeoTIFF tags define it:
/// ModelTransformation, or else ModelPixelScale with the first ModelTiepoint; the raster type
/// of the GeoKey directory says whether the model space point (0, 0) is the corner of the first
/// pixel (raster is area, the default) or its centre (raster is point).
TBitmap decodeTiff(std::span<const std::uint8_t> data, Progress* progress = nullptr,
                   GeoTiffPosition* position = nullptr);

/// decodeTiff for one page of a file of several: the image whose directory begins at
/// `directoryOffset` (as tiffPageOffsets finds it; 0 for the first), with its own depth,
/// palette, nodata value, resolution and position tags.
TBitmap decodeTiffPage(std::span<const std::uint8_t> data, std::uint64_t directoryOffset,
                       Progress* progress = nullptr, GeoTiffPosition* position = nullptr);

} // namespace veltrask::images
