// SPDX-License-Identifier: MIT
// RotateBitmap and its overlapped and streamed forms: checks, the destination's shape and the turn's plan.
#include "images/rotate/rotate.h"

#include "images/rotate/job.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace veltrask::images {
namespace rotate_detail {
namespace {

constexpr int kDefaultTileColumns = 192;
constexpr int kPrefetchRowsAhead = 2;

/// Rows that are all final already.
class AllRowsReady final : public RowsReady {
public:
    void waitForRows(std::int32_t, std::int32_t) const override {}
};

/// Gives the destination the source's format, palette and marks at the turned size. Storage of
/// the right size and depth is kept (every byte of it is written again); otherwise the old
/// storage is released first and new, untouched pages are taken; so is storage a copy shares,
/// which would otherwise be copied only to be written over.
void shapeDestination(TBitmap& destination, const TBitmap& source, std::int32_t width, std::int32_t height)
{
    const bool sourceDevice = source.GetPixelFormat() == PixelFormat::pfDevice;
    const bool reuse = destination.Width() == width && destination.Height() == height &&
                       destination.BitsPerPixel() == source.BitsPerPixel() && destination.Masks() == source.Masks() &&
                       (destination.GetPixelFormat() == PixelFormat::pfDevice) == sourceDevice &&
                       !destination.SharesPixels();
    if (!reuse) {
        destination.Reallocate(0, 0, 8);
        // On an empty bitmap setting the format only sets the device mark.
        destination.SetPixelFormat(sourceDevice ? PixelFormat::pfDevice : PixelFormat::pf8bit);
        destination.Reallocate(width, height, source.BitsPerPixel(), source.Masks());
    }
    destination.SetPalette(source.Palette());
    if (source.Transparent()) {
        destination.SetTransparentColor(source.TransparentColor());
    } else {
        destination.ClearTransparency();
    }
    destination.SetAlphaPremultiplied(source.AlphaPremultiplied());
    destination.SetAlphaKept(source.AlphaKept());
    destination.SetCoreHeader(source.CoreHeader());
    destination.SetPixelResolution(source.PixelResolution());
    destination.SetSamples(source.Samples());
    destination.SetNoData(source.NoData());
    destination.SetMetadata(source.Metadata());
}

} // namespace

void rotateBitmapTuned(TBitmap& source, TBitmap& destination, const TPoint& centre, double angleRadians,
                       TPoint& rotatedCentre, const RotateOptions& options, const RotateTuning& tuning, RowOrder order,
                       const TurnedRowsConsumer* consume, SourceAfterTurn after, RowsAfterUse rowsAfterUse)
{
    const bool release = after == SourceAfterTurn::Released;
    const auto consumeWhole = [&] {
        if (consume != nullptr) {
            (*consume)(destination, AllRowsReady());
        }
    };
    requireDistinctBitmaps(source, destination);
    const PixelClass pixelClass = classifySource(source);
    if (pixelClass.refused) {
        consumeWhole();
        return;
    }
    requireFiniteAngle(angleRadians);
    const std::int32_t width = source.Width();
    const std::int32_t height = source.Height();
    const TurnGeometry geometry = computeTurnGeometry(width, height, angleRadians);
    // A result that cannot be had is refused before the source is converted or anything is
    // allocated, so the refusal changes nothing.
    if (geometry.turns) {
        requireTurnedSizeFits(geometry, pixelClass.convertTo8Bits ? 8 : source.BitsPerPixel());
    }
    if (pixelClass.convertTo8Bits) {
        source.SetPixelFormat(PixelFormat::pf8bit);
    }
    if (!geometry.turns) {
        if (release) {
            destination = std::move(source);
            source = TBitmap();
        } else {
            destination = source;
        }
        rotatedCentre = turnedCentre(centre, width, height, geometry);
        consumeWhole();
        return;
    }

    const auto turnedWidth = static_cast<std::int32_t>(geometry.turnedWidth);
    const auto turnedHeight = static_cast<std::int32_t>(geometry.turnedHeight);
    shapeDestination(destination, source, turnedWidth, turnedHeight);

    Job job;
    // The source is only read: through a const bitmap, so that pixels shared with a copy stay shared.
    job.sourceBits = std::as_const(source).Bits();
    job.sourceStride = source.StrideBytes();
    job.targetBits = destination.Bits();
    job.targetStride = destination.StrideBytes();
    job.bytesPerPixel = pixelClass.bytesPerPixel;
    job.turnedWidth = turnedWidth;
    job.turnedHeight = turnedHeight;
    job.xModel = makeAxisModel(geometry.cosine, -geometry.sine, width, turnedWidth, turnedHeight);
    job.yModel = makeAxisModel(geometry.sine, geometry.cosine, height, turnedWidth, turnedHeight);
    std::fill(std::begin(job.fill), std::end(job.fill), std::uint8_t{255});
    if (options.fill) {
        std::copy(options.fill->begin(), options.fill->end(), std::begin(job.fill));
    } else if (job.bytesPerPixel == 1) {
        job.fill[0] = std::as_const(source).ScanLine(height - 1)[0];
    } else if (job.bytesPerPixel == 2) {
        job.fill[1] = 0;
    }
    job.tuning = tuning;
    job.bandRows = tuning.bandRows > 0 ? tuning.bandRows : kDefaultBandRows;
    // Near 0 and pi the rows read their source rows in order and need no tiles.
    const bool rowRuns = std::fabs(geometry.sine) <= 1.0f / 16;
    job.tileColumns = tuning.tileColumns > 0 ? tuning.tileColumns : (rowRuns ? turnedWidth : kDefaultTileColumns);
    // Prefetching (see prefetchRange). Near 0 and pi each run of a row starts a new line in
    // another source row: the lines of the row two below are asked for. Elsewhere the lines of
    // the next tile are asked for while the current one is copied. Neighbouring destination
    // rows read source rows 1/|S| pixels apart, so every few rows meet every source line; along
    // a row a new source row starts every 1/|S| columns and a new line every (64/k)/|C|.
    const double s = std::max(std::fabs(geometry.sine), 1e-9f);
    const double c = std::max(std::fabs(geometry.cosine), 1e-9f);
    const double linePixels = 64.0 / job.bytesPerPixel;
    job.prefetchTiles = !rowRuns;
    if (rowRuns) {
        // Two rows down is two source rows on, up or down with the sign of C.
        job.runPrefetchBytes = (geometry.cosine > 0 ? 1 : -1) * kPrefetchRowsAhead * static_cast<std::ptrdiff_t>(job.sourceStride);
    }
    job.prefetchRowStep = static_cast<int>(std::clamp(std::floor(linePixels * s), 1.0, static_cast<double>(job.bandRows)));
    job.prefetchColumns = static_cast<int>(std::clamp(std::floor(std::min(1.0 / s, linePixels / c)), 1.0, linePixels));
    std::function<void()> releaseSource;
    if (release) {
        releaseSource = [&source] { source = TBitmap(); };
    }
    runTurn(job, destination, options, order, consume, std::move(releaseSource),
            consume != nullptr ? rowsAfterUse : RowsAfterUse::Kept);

    rotatedCentre = turnedCentre(centre, width, height, geometry);
}

} // namespace rotate_detail

void RotateBitmap(TBitmap& source, TBitmap& destination, const TPoint& centre, double angleRadians,
                  TPoint& rotatedCentre, const RotateOptions& options)
{
    rotate_detail::rotateBitmapTuned(source, destination, centre, angleRadians, rotatedCentre, options, {});
}

void rotateBitmapOverlapped(TBitmap source, TBitmap& destination, const TPoint& centre, double angleRadians,
                            TPoint& rotatedCentre, const RotateOptions& options, RowOrder order,
                            const TurnedRowsConsumer& consume)
{
    rotate_detail::rotateBitmapTuned(source, destination, centre, angleRadians, rotatedCentre, options, {}, order,
                                     &consume, rotate_detail::SourceAfterTurn::Released);
}

void rotateBitmapStreamed(TBitmap source, const TPoint& centre, double angleRadians, TPoint& rotatedCentre,
                          const RotateOptions& options, RowOrder order, const TurnedRowsConsumer& consume)
{
    TBitmap destination;
    rotate_detail::rotateBitmapTuned(source, destination, centre, angleRadians, rotatedCentre, options, {}, order,
                                     &consume, rotate_detail::SourceAfterTurn::Released,
                                     rotate_detail::RowsAfterUse::Released);
}

} // namespace veltrask::images

