// SPDX-License-Identifier: MIT
// TPicture: loads an image file into the image class its extension names.
#pragma once

#include "images/bitmap.h"
#include "images/codecs/metafile.h"
#include "images/codecs/tiff.h"
#include "images/file_formats.h"
#include "images/image_file.h"
#include "images/progress.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace veltrask::images {

/// The class name of a kind, as error messages give it ("TBitmap", "TJPEGImage", "TPngImage",
/// "TWICImage", "TMetafile", "TIcon").
const char* graphicClassName(GraphicKind kind);

/// The image class for a file extension without its dot, any letter case (bmp, jpg, jpeg, png,
/// tif, tiff, wmf, emf, ico); nothing for others.
std::optional<GraphicKind> graphicKindForExtension(std::string_view extensionWithoutDot);

/// One loaded image: raster kinds hold their decoded bitmap, metafiles only their header.
struct TGraphic {
    GraphicKind kind = GraphicKind::Bitmap;
    TBitmap bitmap;        ///< the decoded picture (raster kinds)
    MetafileInfo metafile; ///< the header (metafiles)
    /// What the file's own position tags said (TIFF), read with the pixels; empty for others.
    GeoTiffPosition geoTiff;
    /// The pages the file holds (a TIFF of several: an atlas, a book); the bitmap is the first.
    std::int32_t pages = 1;
    /// The metadata blocks left out as damaged or too large (readEmbeddedMetadata's warning),
    /// one line each joined by "; "; empty when none was.
    std::string metadataWarning;
    std::int32_t Width() const;
    std::int32_t Height() const;
};

/// Holds at most one image.
class TPicture {
public:
    /// Loads `path` into the image class its extension (fileExtension) names. Throws EInvalidGraphic "Unknown
    /// picture file extension (.ext)", EFOpenError for a file that cannot be opened, or the
    /// codec's error. A failed load leaves the image held before.
    /// The decoding reports to `progress`, where the format allows, how much is done, and uses
    /// up to `threads` threads where the format allows (0: every core).
    void LoadFromFile(const std::filesystem::path& path, Progress* progress = nullptr, int threads = 0);

    bool Empty() const { return !m_graphic; }
    const TGraphic* Graphic() const { return m_graphic.get(); }
    std::int32_t Width() const { return m_graphic ? m_graphic->Width() : 0; }
    std::int32_t Height() const { return m_graphic ? m_graphic->Height() : 0; }

    /// Turns the picture into a Bitmap picture (dropping any other image; an empty picture gets
    /// an empty bitmap) and yields that bitmap, which the caller may move out. A metafile throws
    /// EConvertError and stays as it is. The picture no longer counts as the file it was loaded
    /// from, since the caller may change the bitmap.
    TBitmap& Bitmap();

    /// Makes the picture a Bitmap picture holding a copy of `bitmap` (sharing its pixels).
    void AssignBitmap(const TBitmap& bitmap);
    /// Makes the picture a copy of `other`: its image (pixels shared) and the file it came from.
    void Assign(const TPicture& other);

    void Clear();

    /// Whether the picture holds what LoadFromFile read from `path` (the same name) and the
    /// file there still has the stamp it had then, so that loading it again would give the
    /// same image. Reads no contents.
    bool HoldsUnchangedFile(const std::filesystem::path& path) const;

    /// Renders the image into `target`: a bitmap is copied with its format, JPEG, PNG, TIFF and
    /// icons are their decoded bitmaps. A metafile throws EConvertError "Cannot assign a
    /// TMetafile to a TBitmap"; an empty picture gives an empty bitmap.
    void AssignTo(TBitmap& target) const;

private:
    std::unique_ptr<TGraphic> m_graphic;
    // The file the image was loaded from, with its stamp at the time; empty for other images.
    std::filesystem::path m_loadedPath;
    std::optional<FileStamp> m_loadedStamp;
};

} // namespace veltrask::images
