// SPDX-License-Identifier: MIT
// The map job: loading a map with its position, turning both, saving the picture with its sidecars.
#include "images/map/map_file.h"

#include "images/embedded_metadata.h"
#include "images/map/control_point_fit.h"
#include "images/map/transparent_fill.h"
#include "images/rotate/rotate.h"
#include "images/sample_saving.h"
#include "images/wide_samples.h"
#include "platform/core/errors.h"

#include <utility>

namespace veltrask::images {
namespace {

/// A warning that may already hold one line, with the next.
std::string joinedWarnings(std::string first, const std::string& next)
{
    if (!first.empty() && !next.empty()) {
        first += "; ";
    }
    return first + next;
}

} // namespace

MapFile loadMap(const std::filesystem::path& path, Progress* progress, int threads)
{
    MapFile map;
    map.picture.LoadFromFile(path, progress, threads);
    map.position = mapPositionOf(map.picture, path, map.warning);
    map.warning = joinedWarnings(map.picture.Graphic()->metadataWarning, map.warning);
    return map;
}

MapPosition mapPositionOf(const TPicture& picture, const std::filesystem::path& path, std::string& warning)
{
    const TGraphic* graphic = picture.Graphic();
    return readMapPosition(path, graphic != nullptr ? graphic->geoTiff : GeoTiffPosition{}, warning);
}

TurnedMap turnMap(TBitmap& source, const MapPosition& position, long double angleDegrees, Progress* progress,
                  bool transparentCorners)
{
    // Asked-for transparent corners come first; else a map with a nodata value gets it in the
    // corners, so that GIS programs leave them out.
    const RotateOptions rotateOptions{.progress = progress,
                                      .fill = transparentCorners ? makeTransparentFill(source) : noDataFill(source)};
    const std::int32_t width = source.Width();
    const std::int32_t height = source.Height();
    const double angle = rotationRadiansFromDegrees(angleDegrees);
    TurnedMap turned;
    TPoint rotatedCentre;
    RotateBitmap(source, turned.bitmap, {width / 2, height / 2}, angle, rotatedCentre, rotateOptions);
    turned.position = turnedMapPosition(position, width, height, angle);
    return turned;
}

namespace {

/// The position as a result of `type` at `path` keeps it: the tags of a type that holds it inside
/// (a TIFF's GeoTIFF tags) take only keys GIS programs read, with a warning for the rest;
/// side-cars check theirs as they are written.
MapPosition positionToSave(const MapPosition& position, const std::filesystem::path& path, ImageFileType type,
                           std::string& warning)
{
    return outputTypeOf(type).positionInside ? positionForTiffTags(position, path, warning) : position;
}

/// `bitmap`, whose alpha the writers keep when it has pixels that are not opaque (a PNG or TIFF
/// source's translucency): PNG and TIFF results get it with straight colours, and JPEG and BMP
/// results the colours divided back. An opaque picture is written as RGB.
TBitmap withTranslucencyKept(TBitmap bitmap)
{
    if (hasTranslucentPixels(bitmap)) {
        bitmap.SetAlphaKept(true);
    }
    return bitmap;
}

} // namespace

std::string saveMap(const TBitmap& bitmap, const MapPosition& position, const std::filesystem::path& path,
                    ImageFileType type, const SaveOptions& options)
{
    std::string warning;
    const MapPosition saved = positionToSave(position, path, type, warning);
    const std::optional<GeoTiffTags> geo = geoTiffTagsOf(saved);
    SaveOptions withPosition = options;
    withPosition.geo = geo ? &*geo : nullptr;
    // JPEG and BMP take 16-bit pictures rounded to 8 bits a channel, which the user is told.
    const bool rounds = roundsTo8Bits(bitmap, type);
    const TBitmap written = rounds ? roundedTo8Bits(bitmap) : bitmap;
    PreparedPosition sideFiles = prepareMapPosition(saved, path, type, noDataMarkOf(written));
    saveImageFile(withTranslucencyKept(written), path, type, withPosition);
    sideFiles.files.commit();
    if (rounds) {
        warning = joinedWarnings(roundingWarning(path, type), warning);
    }
    return joinedWarnings(joinedWarnings(std::move(warning), sideFiles.warning),
                          metadataNotKept(bitmap.Metadata().get(), type));
}

std::string turnAndSaveMap(TBitmap source, const MapPosition& position, long double angleDegrees,
                           const std::filesystem::path& path, ImageFileType type, const TurnAndSaveOptions& options)
{
    TurnedAndWritten written = turnAndWriteMap(
        std::move(source), position, angleDegrees, path, type, options,
        [&](const TBitmap& turned, const SaveOptions& saveOptions) { saveImageFile(turned, path, type, saveOptions); });
    written.sideFiles.files.commit();
    return std::move(written.warning);
}

TurnedAndWritten turnAndWriteMap(TBitmap source, const MapPosition& position, long double angleDegrees,
                                 const std::filesystem::path& path, ImageFileType type,
                                 const TurnAndSaveOptions& options, const PictureWriter& write)
{
    // Measured values or transparency the type cannot hold are refused before any time goes into the turn.
    requireSamplesFit(source, path, type);
    if (options.transparentCorners) {
        requireTransparency(path, type);
    }
    // JPEG and BMP hold 8 bits a channel: a 16-bit source is rounded before the turn, which
    // copies pixels whole, so the result is the rounded turn and the turn moves half the bytes.
    std::string warning;
    if (roundsTo8Bits(source, type)) {
        // Values without nodata get theirs first, as the turn would give them, so that the
        // corners are that value's level.
        if (!options.transparentCorners) {
            noDataFill(source);
        }
        source = roundedTo8Bits(source);
        warning = roundingWarning(path, type);
    }
    source = withTranslucencyKept(std::move(source));
    const std::string metadataWarning = metadataNotKept(source.Metadata().get(), type);
    const RotateOptions rotateOptions{
        .threads = options.threads,
        .fill = options.transparentCorners ? makeTransparentFill(source) : noDataFill(source)};
    const std::int32_t width = source.Width();
    const std::int32_t height = source.Height();
    const double angle = rotationRadiansFromDegrees(angleDegrees);
    MapPosition turnedPosition = turnedMapPosition(positionToSave(position, path, type, warning), width, height, angle);
    if (options.northUpPixelSize && turnedPosition.affine) {
        turnedPosition.affine = northUpAffine(*turnedPosition.affine, *options.northUpPixelSize);
    }
    MapPosition savedPosition = turnedPosition;
    const std::string format = std::string(pixelFormatName(source.GetPixelFormat())) + " (" +
                               std::to_string(source.BitsPerPixel()) + " bits per pixel)";
    // Taken now: the source goes to the turn, and the result carries the same value.
    const NoDataMark noData = noDataMarkOf(source);
    // The side files are made ready before the picture is written, and put in place after it.
    PreparedPosition sideFiles;
    TPoint rotatedCentre;
    const RowOrder order = outputTypeOf(type).bottomUp ? RowOrder::BottomUp : RowOrder::TopDown;
    rotateBitmapStreamed(
        std::move(source), {width / 2, height / 2}, angle, rotatedCentre, rotateOptions, order,
        [&](const TBitmap& turned, const RowsReady& rows) {
            if (turned.Empty()) {
                throw EInvalidGraphicOperation("cannot turn a picture of " + format);
            }
            Progress* progress = options.writingBegins ? options.writingBegins() : nullptr;
            if (options.canvas != Canvas::Fit) {
                // A part of the turn is cut out once the whole turn is made; the rows the writer
                // waits for are turned by this thread.
                rows.waitForRows(0, turned.Height());
                const CropRect crop = canvasCrop(options.canvas, width, height, turned.Width(), turned.Height(), angle);
                savedPosition = croppedPosition(turnedPosition, crop);
                sideFiles = prepareMapPosition(savedPosition, path, type, noData);
                const std::optional<GeoTiffTags> geo = geoTiffTagsOf(savedPosition);
                write(cropped(turned, crop),
                              {.threads = options.threads, .progress = progress, .geo = geo ? &*geo : nullptr,
                               .tiffLayout = options.tiffLayout, .overviews = options.overviews});
                return;
            }
            sideFiles = prepareMapPosition(savedPosition, path, type, noData);
            const std::optional<GeoTiffTags> geo = geoTiffTagsOf(savedPosition);
            write(turned,
                          {.threads = options.threads, .rows = &rows, .progress = progress, .geo = geo ? &*geo : nullptr,
                           .tiffLayout = options.tiffLayout, .overviews = options.overviews});
        });
    std::string joined = joinedWarnings(joinedWarnings(std::move(warning), sideFiles.warning), metadataWarning);
    return {std::move(joined), std::move(sideFiles)};
}

} // namespace veltrask::images
