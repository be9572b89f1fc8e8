// SPDX-License-Identifier: MIT
// Image files: a bitmap encoded and stored so that a save never loses data.
#include "images/image_file.h"

#include "images/codecs/bmp.h"
#include "images/codecs/jpeg.h"
#include "images/codecs/png.h"
#include "images/files/temporary_files.h"
#include "images/sample_saving.h"
#include "platform/core/errors.h"

namespace veltrask::images {

void saveImageFile(const TBitmap& bitmap, const std::filesystem::path& path, ImageFileType type, const SaveOptions& options)
{
    if (bitmap.Empty()) {
        throw EInvalidGraphicOperation("Nothing to save: the image is empty");
    }
    // Values that the type would cut or take for colours are refused before the target is touched.
    requireSamplesFit(bitmap, path, type);
    // The writer is made first, so that a target the user may not write is refused before any
    // time goes into encoding. An encoder that fails leaves the target untouched.
    AtomicFileWriter file(path);
    // The one place a type meets its encoder (OutputType::encoder names it); every other question
    // about what a type holds is the output-type table's. A Cloud Optimized layout is asked of the
    // types whose row offers it, and the others keep their one layout.
    const bool cloudOptimized =
        options.tiffLayout == TiffLayout::CloudOptimized && outputTypeOf(type).cloudOptimizedLayout;
    switch (type) {
    case ImageFileType::Jpeg: writeJpeg(bitmap, file, {.rows = options.rows, .progress = options.progress}); break;
    case ImageFileType::Png:
        writePng(bitmap, file, {.threads = options.threads, .rows = options.rows, .progress = options.progress});
        break;
    case ImageFileType::Bmp: writeBmp(bitmap, file, options.rows, options.progress); break;
    case ImageFileType::Tiff:
        if (cloudOptimized) {
            writeCog(bitmap, file,
                     {.threads = options.threads,
                      .rows = options.rows,
                      .progress = options.progress,
                      .geo = options.geo,
                      .overviews = options.overviews,
                      .spoolFolder = file_detail::folderOf(savedFilePath(path))});
        } else {
            writeTiff(
                bitmap, file,
                {.threads = options.threads, .rows = options.rows, .progress = options.progress, .geo = options.geo});
        }
        break;
    }
    file.commit();
}

} // namespace veltrask::images
