// SPDX-License-Identifier: MIT
// Image files: a bitmap saved as a file of a type, through the file plumbing of images/files/.
#pragma once

#include "images/bitmap.h"
#include "images/codecs/cog_writer.h"
#include "images/codecs/tiff_writer.h"
#include "images/file_formats.h"
#include "images/files/file_errors.h"
#include "images/files/file_writer.h"
#include "images/files/mapped_file.h"
#include "images/rows_ready.h"
#include "images/progress.h"

#include <filesystem>

namespace veltrask::images {

struct SaveOptions {
    /// Threads that encode (PNG compresses on all of them); 0 means every core. The file never
    /// depends on it.
    int threads = 0;
    /// For a bitmap whose rows are still being made: the writer reads each row only once it is
    /// final. Null when every row is final.
    const RowsReady* rows = nullptr;
    /// Told how far the encoding has come; none when null.
    Progress* progress = nullptr;
    /// Where the picture lies, for the formats that carry it inside the file (TIFF, as GeoTIFF
    /// tags); ignored by the others. None when null.
    const GeoTiffTags* geo = nullptr;
    /// TIFF only: a Cloud Optimized GeoTIFF (writeCog, its tiles waiting beside the target) in
    /// place of the plain tiled layout (writeTiff); ignored by the other types.
    TiffLayout tiffLayout = TiffLayout::Tiled;
    /// How a Cloud Optimized GeoTIFF's overviews are made.
    OverviewResampling overviews = OverviewResampling::Nearest;
};

/// Encodes `bitmap` as `type` and stores it under `path` through AtomicFileWriter. A target that
/// cannot be written is refused (EFCreateError) before anything is encoded, and so are measured
/// values that `type` cannot hold (requireSamplesFit). A picture of 16 bits a channel, or of
/// unsigned 16-bit values, saved as JPEG or BMP is written rounded to 8 bits (roundedTo8Bits),
/// without a word: the map job (saveMap, turnAndSaveMap) warns of it. Throws the
/// encoder's error (EJPEG, ...), EFCreateError or EWriteError; on any failure the target is left
/// as it was.
void saveImageFile(const TBitmap& bitmap, const std::filesystem::path& path, ImageFileType type,
                   const SaveOptions& options = {});

} // namespace veltrask::images
