// SPDX-License-Identifier: MIT
// EXIF blocks: checked, read for their orientation, rewritten for a result, and turned into a TIFF's own directories.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace veltrask::images {

/// Tags of the EXIF block that the result's rewriting touches, and TIFF's metadata tags.
inline constexpr std::uint16_t kTiffXmpTag = 700;
inline constexpr std::uint16_t kTiffIptcTag = 33723;
inline constexpr std::uint16_t kTiffIccProfileTag = 34675;
inline constexpr std::uint16_t kExifImageWidthTag = 256;
inline constexpr std::uint16_t kExifImageLengthTag = 257;
inline constexpr std::uint16_t kExifOrientationTag = 274;
inline constexpr std::uint16_t kExifIfdTag = 34665;
inline constexpr std::uint16_t kExifPixelXDimensionTag = 0xA002;
inline constexpr std::uint16_t kExifPixelYDimensionTag = 0xA003;

/// The EXIF block of a result of `width` x `height` pixels made from a picture whose EXIF block
/// is `sourceExif` (a TIFF structure from its byte-order mark on, without JPEG's "Exif\0\0"):
/// the same bytes, with PixelXDimension and PixelYDimension of the EXIF directory and, when the
/// first directory has them, ImageWidth and ImageLength set to the result's size, and the
/// Orientation, when present, set to 1 (the result's pixels stand as they are to be shown).
/// Every other byte stays where it was, so maker notes and thumbnails keep their offsets; a
/// SHORT size too large for 16 bits becomes a LONG in its own entry. Throws EInvalidGraphic
/// "EXIF block is damaged" for a block that is no TIFF structure, whose directories loop or
/// point outside it, or whose values lie outside it.
std::vector<std::uint8_t> exifForResult(std::span<const std::uint8_t> sourceExif, std::uint32_t width,
                                        std::uint32_t height);

/// The Orientation of the first directory (1 to 8); 1 when the block has none or gives a value
/// outside 1 to 8. Throws as exifForResult does for a damaged block.
int exifOrientation(std::span<const std::uint8_t> exif);

/// Throws as exifForResult does unless `exif` is a sound EXIF block.
void checkExif(std::span<const std::uint8_t> exif);

/// One field of a TIFF directory: its tag, type, count and values in the machine's byte order.
struct ExifField {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint64_t count = 0;
    std::vector<std::uint8_t> value;
};

/// The fields of an EXIF block that a TIFF result carries: `image` the descriptive tags of the
/// first directory (ImageDescription, Make, Model, Orientation, Software, DateTime, Artist,
/// Copyright), for the TIFF's own directory, and `exif` the EXIF directory's fields without its
/// pointers to further directories. Throws as exifForResult does.
struct ExifTiffFields {
    std::vector<ExifField> image;
    std::vector<ExifField> exif;
};
ExifTiffFields exifTiffFields(std::span<const std::uint8_t> exif);

/// The bytes of a directory holding `fields` (sorted by tag here) placed at file offset `at`,
/// its values right after it, in the machine's byte order, as classic TIFF or BigTIFF entries;
/// its size (exifDirectoryBytes) does not depend on `at`.
std::vector<std::uint8_t> placedExifDirectory(std::span<const ExifField> fields, std::uint64_t at, bool bigTiff);
std::uint64_t exifDirectoryBytes(std::span<const ExifField> fields, bool bigTiff);

/// Reads the directory at `offset` of a TIFF file (classic or BigTIFF, either byte order) as
/// fields in the machine's byte order, only the tags `only` names (every tag when it is empty);
/// IPTC's values (tag 33723) stay in the file's order, being a stream of bytes whatever their
/// type. Throws as exifForResult does for a directory outside the file, more than 65535
/// entries, values outside the file, and more than `maxBytes` of values.
std::vector<ExifField> readTiffDirectory(std::span<const std::uint8_t> file, std::uint64_t offset, std::uint64_t maxBytes,
                                         std::span<const std::uint16_t> only = {});
/// The offset of a TIFF file's first directory; throws as above.
std::uint64_t firstTiffDirectory(std::span<const std::uint8_t> file);

/// An EXIF block (little- or big-endian as the machine is) holding `image` in its first
/// directory and, when `exif` is not empty, an EXIF directory with `exif`; fields of BigTIFF's
/// own types and pointers to further directories are left out.
std::vector<std::uint8_t> exifBlockOf(std::span<const ExifField> image, std::span<const ExifField> exif);

} // namespace veltrask::images
