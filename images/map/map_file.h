// SPDX-License-Identifier: MIT
// The map job both programs run: a picture read with its place in the world, turned with it, saved with its sidecars.
#pragma once

#include "images/bitmap.h"
#include "images/file_formats.h"
#include "images/image_file.h"
#include "images/map/canvas.h"
#include "images/map/world_file.h"
#include "images/picture.h"
#include "images/progress.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace veltrask::images {

/// A map as it was read: the picture, where it lies, and what could not be used of the rest.
struct MapFile {
    TPicture picture;
    MapPosition position;
    /// One line naming position tags or a file beside the picture that could not be used, and
    /// why; empty when there was none. The map is read without it. The caller decides whether
    /// and where to show it.
    std::string warning;
};

/// Loads the picture at `path` into the image class its extension names (TPicture::LoadFromFile,
/// with its errors, reporting to `progress` and decoding on up to `threads` threads), and where
/// it lies (mapPositionOf). The file is read once: a TIFF's position tags come with its pixels.
MapFile loadMap(const std::filesystem::path& path, Progress* progress = nullptr, int threads = 0);

/// Where the picture that `picture` holds, loaded from `path`, lies: the position its own file
/// gave with the pixels, else the world file beside it, with the projection file beside it
/// (readMapPosition). Reads only the small files beside the picture; `warning` as in MapFile.
MapPosition mapPositionOf(const TPicture& picture, const std::filesystem::path& path, std::string& warning);

/// A turned map: the result and where it lies.
struct TurnedMap {
    TBitmap bitmap;
    MapPosition position;
};

/// Turns `source`, lying at `position`, by `angleDegrees` (positive: clockwise on screen, as the
/// window's field and the command line's --angle give it) about its centre into a canvas that
/// holds the whole turned picture (RotateBitmap, with its errors; a source it cannot turn gives
/// an empty result), and moves the position along with it. With `transparentCorners` the
/// corners are transparent (makeTransparentFill, which converts `source` as it needs, with its
/// errors); otherwise the corners get noDataFill's pixel: a source's nodata value where its
/// pixels can hold it, or for measured values without one a value no pixel holds, which becomes
/// the nodata value of `source` and the result; others get the pixel class's fill.
/// `source` is converted in place when the turn needs more bits per pixel.
TurnedMap turnMap(TBitmap& source, const MapPosition& position, long double angleDegrees,
                  Progress* progress = nullptr, bool transparentCorners = false);

/// Saves a map: the picture as `type` (saveImageFile, with its guarantees and errors), then its
/// position beside it (writeMapPosition). Returns writeMapPosition's warning (one line naming a
/// coordinate reference system that could not be written, or empty); the caller decides whether
/// and where to show it.
std::string saveMap(const TBitmap& bitmap, const MapPosition& position, const std::filesystem::path& path,
                    ImageFileType type, const SaveOptions& options = {});

struct TurnAndSaveOptions {
    /// Threads for the turn and the encoding; 0 means every core. The files never depend on it.
    int threads = 0;
    /// Called on the calling thread when the first turned rows are ready and the writing
    /// begins; gives where the writing reports how far it has come (which, as the turn runs
    /// beside the writing, is also how far the turn is), or null. May be empty.
    std::function<Progress*()> writingBegins = {};
    /// The part of the turned canvas that is saved. Any but Fit waits for the whole turn and
    /// holds it, and the position follows the cut exactly.
    Canvas canvas = Canvas::Fit;
    /// Corners that GIS programs and viewers take as no picture (makeTransparentFill); a type
    /// that cannot hold them is refused (requireTransparency) before anything is turned.
    bool transparentCorners = false;
    /// A north-up result's pixel size: the turned position is made exactly north-up with it
    /// (northUpAffine: rotation terms 0, this size both ways, the turned origin), for a turn by
    /// the angle that brings a control-point fit's columns to east. Nothing: the turned position.
    std::optional<double> northUpPixelSize = std::nullopt;
    /// A TIFF result's layout and overviews, as SaveOptions gives them.
    TiffLayout tiffLayout = TiffLayout::Tiled;
    OverviewResampling overviews = OverviewResampling::Nearest;
};

/// turnMap and saveMap in one pass, for a result that is written and not kept: the writer
/// starts on the first turned rows while the rest are still being turned, reading them in its
/// own order (BMP files hold the bottom row first). The turn keeps only a little ahead of the
/// writing and rows once written give their memory back, so the whole result is never held;
/// the source's memory goes as soon as the turn is done. The files are exactly saveMap's of
/// turnMap's result. Throws EInvalidGraphicOperation "cannot turn a picture of <format> (<n>
/// bits per pixel)" for a source the turn refuses, and requireSamplesFit's refusal for measured
/// values `type` cannot hold (before the turn), both before anything is written. Returns
/// saveMap's warning.
std::string turnAndSaveMap(TBitmap source, const MapPosition& position, long double angleDegrees,
                           const std::filesystem::path& path, ImageFileType type,
                           const TurnAndSaveOptions& options = {});

/// Writes a picture, turned or being turned, with the options a map's save gives it (its
/// rows, progress, GeoTIFF tags, TIFF layout): saveImageFile for a file of its own, or the next
/// page of a TIFF of several.
using PictureWriter = std::function<void(const TBitmap& bitmap, const SaveOptions& options)>;

/// What turnAndWriteMap leaves to its caller: the warning, and the position's side files made
/// ready but not yet put in place.
struct TurnedAndWritten {
    std::string warning;
    PreparedPosition sideFiles;
};

/// turnAndSaveMap with the picture handed to `write` (as the turn goes on, with the same
/// checks, refusals and position) and the side files of the result at `path` returned, to be
/// committed once the picture is in place.
TurnedAndWritten turnAndWriteMap(TBitmap source, const MapPosition& position, long double angleDegrees,
                                 const std::filesystem::path& path, ImageFileType type,
                                 const TurnAndSaveOptions& options, const PictureWriter& write);

} // namespace veltrask::images
