// SPDX-License-Identifier: MIT
// The two skew estimates and the judgement whether they give an answer.
#include "images/skew/find_skew.h"

#include "images/skew/edge_lines.h"
#include "images/skew/ink_image.h"
#include "images/skew/projection_sweep.h"
#include "images/skew/scanner_bed.h"
#include "images/threads.h"
#include "platform/core/errors.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace veltrask::images {
namespace {

// The reduced copy's longer side: enough for hundredths of a degree over a whole sheet, small
// enough to sweep in a few dozen milliseconds.
constexpr std::int32_t kReducedSide = 2000;
constexpr std::int32_t kSmallestSide = 48;
// Below this distance of ink and paper greys the picture has nothing drawn on it.
constexpr int kMinContrast = 24;
constexpr double kMinInkShare = 0.0005;
// How far a peak must rise above the sweep's typical score.
constexpr double kMinRowConfidence = 1.0;
constexpr double kMinEdgeConfidence = 0.2;
// A second peak this high (as a share of the first) means two skews, as on a two-page spread.
constexpr double kMaxRival = 0.6;
// The estimates must agree to this many degrees.
constexpr double kAgreementDegrees = 0.15;

/// Degrees to hundredths with a '.', whatever the process locale (the window sets it from the
/// environment, and printf would follow it).
std::string degreesText(double degrees)
{
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, degrees, std::chars_format::fixed, 2);
    return error == std::errc() ? std::string(text, end) + "°" : std::string("?°");
}

SkewResult noSkew(std::string reason)
{
    return {std::nullopt, std::move(reason)};
}

} // namespace

SkewResult findSkew(const TBitmap& bitmap, const SkewSettings& settings)
{
    if (!(settings.rangeDegrees > 0 && settings.rangeDegrees <= kMaxSkewRangeDegrees)) {
        throw EArgumentError("the skew range must be above 0 and at most 45 degrees");
    }
    const int threads = threadsFor(settings.threads);
    const std::int32_t reduction = skew::reductionFor(bitmap.Width(), bitmap.Height(), kReducedSide);
    if (bitmap.Width() / reduction < kSmallestSide || bitmap.Height() / reduction < kSmallestSide) {
        return noSkew("picture too small");
    }
    skew::InkImage ink = skew::makeInkImage(bitmap, reduction, threads, settings.progress);
    skew::clearScannerBed(ink);
    stopIfRequested(settings.progress);
    const double inkShare = static_cast<double>(ink.inkPixels) / static_cast<double>(ink.ink.size());
    if (ink.contrast < kMinContrast) {
        return noSkew("too little contrast");
    }
    if (inkShare < kMinInkShare) {
        return noSkew("no lines or text");
    }
    const skew::Peak rows = skew::sweepRowProjections(ink, settings.rangeDegrees, threads);
    stopIfRequested(settings.progress);
    const skew::Peak edges = skew::sweepEdgeLines(ink, settings.rangeDegrees, threads);
    if (rows.confidence < kMinRowConfidence || edges.confidence < kMinEdgeConfidence) {
        return noSkew("no lines or text");
    }
    if (rows.rival > kMaxRival || edges.rival > kMaxRival) {
        return noSkew("two different skews");
    }
    if (std::abs(rows.angleDegrees - edges.angleDegrees) > kAgreementDegrees) {
        return noSkew("the estimates disagree: " + degreesText(-rows.angleDegrees) + " and " +
                      degreesText(-edges.angleDegrees));
    }
    // The estimates give the angle of the lines, clockwise; straightening turns them back.
    return {-rows.angleDegrees + 0.0, {}};
}

} // namespace veltrask::images
