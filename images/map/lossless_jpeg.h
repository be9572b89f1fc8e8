// SPDX-License-Identifier: MIT
// JPEG results of JPEG maps made from the compressed file itself: a quarter turn or a copy, so
// that no sample is quantised a second time.
#pragma once

#include "images/file_formats.h"
#include "images/map/canvas.h"
#include "images/map/map_file.h"
#include "images/map/world_file.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace veltrask::images {

/// A JPEG result made from a JPEG file's compressed blocks, ready to be saved.
struct LosslessJpeg {
    /// How the picture was turned, which moves its position as turnAndSaveMap moves it.
    struct Turn {
        std::int32_t sourceWidth = 0;
        std::int32_t sourceHeight = 0;
        double angleRadians = 0;
        /// The canvas kept, when the job names one other than Fit (it is then the whole turn).
        std::optional<CropRect> crop;
    };

    /// The whole result file.
    std::vector<std::uint8_t> bytes;
    /// Nothing for a copy, whose position stays as saveMap keeps it.
    std::optional<Turn> turn;
    /// The source's no-data mark as it is saved: none, on one band for grey, else three.
    NoDataMark noData;
    /// Where the source lies and what could not be used of its side files, as loadMap reads them.
    MapPosition position;
    std::string warning;
};

/// The quarter turns clockwise, 0 to 3, that `angleDegrees` (positive: clockwise on screen)
/// makes when it is a whole multiple of 90° of at most a million degrees. Within that range
/// RotateBitmap's turn by such an angle puts every source pixel, unchanged, at its place in a
/// picture of the source's size or its sides swapped. Nothing for any other angle.
std::optional<int> quarterTurnsOf(long double angleDegrees);

/// turnAndSaveMap's result for the JPEG file at `input` turned by `angleDegrees` and saved as
/// `type`, made on its compressed blocks (turnJpegLosslessly): the samples are those the
/// re-encoding would start from, not quantised again, and the file's markers go along. Nothing,
/// having written nothing, when this would not give what turnAndSaveMap gives: a file not read as
/// JPEG by its extension, a result other than JPEG, an angle that is not a quarter turn, options
/// that change the picture or its position (a canvas that cuts the turn, transparent corners, a
/// north-up position), a size whose blocks cannot all be turned, or a file that decodeJpeg would
/// refuse or that TurboJPEG does not read cleanly (damage, even damage the decoder passes with a
/// warning); the caller then runs the ordinary job, which also reports the file's error. Throws the errors of opening the file, as loading it would.
std::optional<LosslessJpeg> turnJpegFileLosslessly(const std::filesystem::path& input, long double angleDegrees,
                                                   ImageFileType type, const TurnAndSaveOptions& options = {});

/// saveMap's result for the JPEG file at `input` converted to `type`: for a JPEG, the file's
/// own bytes, once TurboJPEG has read every block of it (turnJpegLosslessly by 0), with
/// resultMarkers' markers. Nothing as turnJpegFileLosslessly gives it.
std::optional<LosslessJpeg> copyJpegFileLosslessly(const std::filesystem::path& input, ImageFileType type);

/// Saves `result` as the JPEG file `path` with its position beside it, moved as its turn says:
/// the same side files, steps and guarantees as saveMap and turnAndSaveMap (prepareMapPosition
/// before the picture, AtomicFileWriter for it, the side files put in place after it), with
/// their errors. Returns their warning.
std::string saveLosslessJpeg(const LosslessJpeg& result, const std::filesystem::path& path);

} // namespace veltrask::images
