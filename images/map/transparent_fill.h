// SPDX-License-Identifier: MIT
// Transparent corners: a source made able to hold a transparent pixel, that pixel, and the formats that keep it.
#pragma once

#include "images/bitmap.h"
#include "images/file_formats.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace veltrask::images {

/// Makes `source` able to hold a pixel that GIS programs and viewers take as no picture at all,
/// and returns that pixel's bytes for the turn's fill (RotateOptions::fill). Every pixel the
/// source has keeps its colour or value exactly:
/// - palette pictures (1, 2, 4 and 8 bits, widened to 8) keep an entry no pixel uses, or gain
///   one, of a colour no other entry has, and the transparency mark names it (PNG writes it as
///   tRNS); a source whose mark already names an entry uses that entry. When all 256 indices
///   are in use, the picture becomes 32-bit colour with alpha as below;
/// - colours of 16 bits a channel become 64 bits, alpha 65535 beside a 48-bit source's colours
///   and kept in a 64-bit source; the fill is all zero;
/// - other colour pictures become 32 bits with a kept alpha (TBitmap::AlphaKept): the colours
///   as toRgb24 gives them, alpha 255, or 0 for pixels of the transparency mark's colour, which
///   the alpha then replaces; a 32-bit source that holds alpha (premultiplied, or kept) keeps
///   it. The fill is all zero;
/// - measured values: the fill is the nodata value; a source without one gets the value GIS
///   programs use for it where no pixel holds it (NaN for floats, the type's lowest value for
///   integers) and NoData() says so.
/// The types that hold transparency with their extensions, from the output-type table, the last
/// joined by `lastJoin` (" or "): "PNG or TIFF (.png, .tif, .tiff)".
std::string typesWithTransparency(std::string_view lastJoin);

/// Throws EInvalidGraphicOperation for measured values without nodata that already use that
/// value, before anything is changed. A storage the turn refuses is left as it is (zero fill).
std::array<std::uint8_t, 8> makeTransparentFill(TBitmap& source);

/// The pixel for the corners of a turn of `source` that keeps its colours (no transparent
/// corners asked for): its nodata value's pixel where its samples hold it (noDataPixel); for
/// measured values without one, a value no pixel holds, which NoData() then names, so that GIS
/// programs leave the corners out rather than read them as heights: NaN for floats (else the
/// lowest float), the type's lowest value for integers, else its highest, else any unused one.
/// Nothing (the pixel class's fill) for colour pictures without nodata, for a nodata value the
/// samples cannot hold, and for measured values that use every value.
std::optional<std::array<std::uint8_t, 8>> noDataFill(TBitmap& source);

/// Whether a file of `type` holds transparent pixels (OutputType::transparency: PNG and TIFF do,
/// JPEG and BMP do not).
bool holdsTransparency(ImageFileType type);

/// The types that hold transparency with their extensions, from the output-type table, the last
/// joined by `lastJoin` (" or "): "PNG or TIFF (.png, .tif, .tiff)".
std::string typesWithTransparency(std::string_view lastJoin);

/// Throws EInvalidGraphicOperation "cannot save '<path>' with transparent corners: JPEG and BMP
/// have no transparency; save as PNG or TIFF (.png, .tif, .tiff)", the types named from the
/// output-type table, when holdsTransparency(type) is false.
void requireTransparency(const std::filesystem::path& path, ImageFileType type);

} // namespace veltrask::images
