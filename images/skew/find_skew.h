// SPDX-License-Identifier: MIT
// findSkew: the angle that straightens a scanned page or map sheet, or why there is none.
#pragma once

#include "images/bitmap.h"
#include "images/progress.h"

#include <optional>
#include <string>

namespace veltrask::images {

/// The widest range of skews the finder can be asked to look through, each way.
inline constexpr double kMaxSkewRangeDegrees = 45;

struct SkewSettings {
    /// Skews from -rangeDegrees to rangeDegrees are looked for (above 0, at most kMaxSkewRangeDegrees).
    double rangeDegrees = 15;
    /// Threads to share the work; 0 means every core.
    int threads = 0;
    /// Asked between the steps of the search whether to stop (the search then throws
    /// WorkStopped); the search reports no progress of its own. May be null.
    const Progress* progress = nullptr;
};

/// What the finder concluded.
struct SkewResult {
    /// The turn that straightens the picture, in degrees, clockwise on screen positive (what
    /// `rotate --angle` takes); nothing when no skew could be found reliably.
    std::optional<double> angleDegrees;
    /// Why there is no angle ("no lines or text", "two different skews", ...); empty with one.
    std::string reason;
};

/// Finds the skew of `bitmap` (any pixel format) from a reduced bilevel copy by two independent
/// estimates, the differential square sum of row projections and the gathering of ink edges
/// along rows and columns; it answers only when both find a clear peak at the same angle.
/// Throws EArgumentError for a range outside (0, kMaxSkewRangeDegrees], std::bad_alloc when
/// the reduced copy cannot be had.
SkewResult findSkew(const TBitmap& bitmap, const SkewSettings& settings = {});

} // namespace veltrask::images
