// SPDX-License-Identifier: MIT
// The position of a map in the world beside its picture: world files, projection files, GeoTIFF tags.
#pragma once

#include "images/affine.h"
#include "images/codecs/tiff.h"
#include "images/image_file.h"
#include "images/map/side_files.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrask::images {

/// Reads the text of a world file: six numbers (a, d, b, e, c, f), one a line, with '.' as the
/// decimal point, an optional sign and exponent, blanks around them and blank lines ignored;
/// lines after the sixth number are ignored. Gives nothing, and says why in `problem`, for
/// fewer than six numbers, a line that is not a number, a number that is not finite or pixels
/// of no area (a e - b d = 0). Never throws.
std::optional<Affine> parseWorldFile(std::string_view text, std::string& problem);

/// The text of a world file for `affine`: six lines ending in '\n', each number in the shortest
/// form that reads back to exactly the same double (up to 17 significant digits), '.' as the
/// decimal point whatever the locale.
std::string formatWorldFile(const Affine& affine);

/// The world-file extension of a written format: ".jgw", ".pgw" or ".bpw".
const char* worldFileExtension(ImageFileType type);

/// The world-file names tried beside a picture read by its extension, in the order GDAL tries
/// them, so that a map opens here in the same place as in GIS programs: the extension's first
/// and last letter with 'w' (".tfw", ".jgw"), the whole extension with 'w' (".tifw", ".jpegw"),
/// for a JPEG also ".jpw", and ".wld" last, all lower case. A picture of a format that has no
/// world files gets only ".wld".
std::vector<std::string> sourceWorldFileExtensions(const std::filesystem::path& picture);

/// The projection file beside the picture at `picture` (its name with ".prj", either case),
/// or empty when there is none.
std::filesystem::path projectionFileBeside(const std::filesystem::path& picture);

/// Where writeMapPosition copies the projection file of a picture saved at `result`.
std::filesystem::path projectionFileOf(const std::filesystem::path& result);

/// Where a map lies, as the files of its picture say.
struct MapPosition {
    std::optional<Affine> affine;          ///< nothing: the picture has no known position
    std::filesystem::path affineFile;      ///< the world file, or the TIFF itself, it came from
    std::filesystem::path projectionFile;  ///< the projection file (.prj) beside it, or empty
    /// The GeoKey directory of the picture's own GeoTIFF tags (its CRS and raster type), kept
    /// as stored; for a picture without keys, the keys that name the system of the projection
    /// file beside it by its EPSG code; otherwise empty.
    GeoKeyDirectory geoKeys;
    /// A system given as text rather than in a file (placed by control points, the system typed
    /// or named by the points' file), where no EPSG code names it for the keys; written beside
    /// results as a projection file would be, in ESRI's WKT. Empty otherwise.
    std::string projectionText;
};

/// The value that marks no data in a saved picture (TBitmap::NoData), and how many of its
/// bands hold values that it marks (the colour bands, not an alpha band).
struct NoDataMark {
    std::optional<double> value;
    int bands = 1;
};

/// The no-data mark of `bitmap` as it is saved.
NoDataMark noDataMarkOf(const TBitmap& bitmap);

/// The position of the picture at `picture`, whose own file said `inside` about it (a TIFF's
/// GeoTIFF tags, which travel with its pixels; empty for other formats). Usable position tags
/// come first; otherwise a world file beside the picture, named as the picture with, in GDAL's
/// order, the first and last letter of its extension and 'w' (.bpw, .jgw, .pgw, .tfw), its
/// whole extension and 'w' (.bmpw, .jpgw, .jpegw, .pngw, .tifw, .tiffw), .jpw for a JPEG, and
/// .wld, each tried in lower and then in upper case, the first that exists. A projection file beside it (.prj,
/// either case) is noted. Tags or a sidecar that exist but cannot be used (unreadable, not six
/// numbers, incomplete GeoTIFF tags) are ignored and `warning` gets one line naming them and the
/// reason; otherwise `warning` is left empty. For a picture without GeoTIFF keys, the system
/// of the projection file becomes keys (geoKeysOfText); one it cannot name by an EPSG code adds
/// its reason to `warning` (the file itself is still copied beside results). Reads only the
/// small files beside the picture, never the picture itself, and never throws for them.
MapPosition readMapPosition(const std::filesystem::path& picture, const GeoTiffPosition& inside,
                            std::string& warning);

/// The position after RotateBitmap turned a `width` x `height` picture by `angleRadians`; the
/// projection file stays.
MapPosition turnedMapPosition(const MapPosition& position, std::int32_t width, std::int32_t height,
                              double angleRadians);

/// `position` as a TIFF result at `result` can carry it in its own tags. Keys that GIS programs
/// would refuse or read as no system (a damaged directory, a code of the wrong kind, a system
/// crsOfGeoKeys cannot express) are left out but for the raster type, which places the grid;
/// the position stays. `warning` then gets the line the other formats' side-cars give for such
/// keys, naming the result, the system and the reason; otherwise it is left as it is.
MapPosition positionForTiffTags(const MapPosition& position, const std::filesystem::path& result, std::string& warning);

/// The GeoTIFF tags that carry `position` inside a TIFF result: its affine and its GeoKey
/// directory as stored; nothing for a position with neither.
std::optional<GeoTiffTags> geoTiffTagsOf(const MapPosition& position);

/// The files of a position beside the picture saved at `result` as `type`: the world file with
/// the format's extension (nothing when the position has no affine); the projection file under
/// the picture's name with ".prj", copied byte for byte when the source had one that is a
/// regular file of a text screenCrsText lets through, else made from the GeoTIFF keys (ESRI
/// WKT); and GDAL's side-car (gdalSidecarOf) with the coordinate reference system as WKT and the
/// no-data mark, where GDAL reads them for PNG, JPEG and BMP pictures. A TIFF result carries its
/// position, system and nodata value in its own tags (geoTiffTagsOf), so nothing goes beside it
/// but a system the keys cannot name, in the side-car. The side files of an earlier picture of
/// that name that the new one does not have are removed (planSideFiles). A system that cannot be
/// expressed is not invented: nothing is written for it and the warning names it, the picture
/// and the reason; otherwise the warning is empty. A projection file that cannot be read is a
/// warning, as one PROJ cannot read is.
struct PreparedPosition {
    PreparedSideFiles files;
    std::string warning;
};

/// The files of the position prepared before the picture is saved at `result` (see
/// PreparedSideFiles): committed once the picture is in place, so that a failure of either
/// leaves the old picture with its old side files, or the new picture with its own. Throws
/// EFCreateError or EWriteError naming the side file that cannot be written.
PreparedPosition prepareMapPosition(const MapPosition& position, const std::filesystem::path& result,
                                   ImageFileType type, const NoDataMark& noData = {});

/// prepareMapPosition and commit at once, for a picture already in place.
std::string writeMapPosition(const MapPosition& position, const std::filesystem::path& result, ImageFileType type,
                             const NoDataMark& noData = {});

/// writeMapPosition for a picture that stays as it is (a scan placed by control points): every
/// file goes beside it, whatever its type, a TIFF's world file (.tfw) included, and nothing is
/// written into the picture.
std::string writeMapPositionBeside(const MapPosition& position, const std::filesystem::path& picture,
                                   ImageFileType type, const NoDataMark& noData = {});

} // namespace veltrask::images
