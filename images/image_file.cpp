// SPDX-License-Identifier: MIT
// Image files: a bitmap encoded and stored so that a save never loses data.
#include "images/image_file.h"

#include "images/codecs/bmp.h"
#include "images/codecs/jpeg.h"
#include "images/codecs/png.h"
#include "images/files/temporary_files.h"
#include "images/sample_saving.h"
#include "images/wide_samples.h"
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
    if (roundsTo8Bits(bitmap, type)) {
        // JPEG and BMP hold 8 bits a channel: the picture is rounded to them whole, once every
        // row is final (the map job rounds its source before the turn, so this is for callers
        // that hand 16-bit pictures straight to a writer).
        if (options.rows != nullptr) {
            options.rows->waitForRows(0, bitmap.Height());
        }
        const TBitmap rounded = roundedTo8Bits(bitmap);
        if (type == ImageFileType::Jpeg) {
            writeJpeg(rounded, file, {.progress = options.progress});
        } else {
            writeBmp(rounded, file, nullptr, options.progress);
        }
        file.commit();
        return;
    }
    if (type == ImageFileType::Jpeg) {
        writeJpeg(bitmap, file, {.rows = options.rows, .progress = options.progress});
    } else if (type == ImageFileType::Png) {
        writePng(bitmap, file, {.threads = options.threads, .rows = options.rows, .progress = options.progress});
    } else if (type == ImageFileType::Tiff && options.tiffLayout == TiffLayout::CloudOptimized) {
        writeCog(bitmap, file,
                 {.threads = options.threads, .rows = options.rows, .progress = options.progress, .geo = options.geo,
                  .overviews = options.overviews, .spoolFolder = file_detail::folderOf(savedFilePath(path))});
    } else if (type == ImageFileType::Tiff) {
        writeTiff(bitmap, file,
                  {.threads = options.threads, .rows = options.rows, .progress = options.progress, .geo = options.geo});
    } else {
        writeBmp(bitmap, file, options.rows, options.progress);
    }
    file.commit();
}

} // namespace veltrask::images
