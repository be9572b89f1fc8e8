// SPDX-License-Identifier: MIT
// findSkew: the angle that straightens a scanned page or map sheet, or why there is none.
#pragma once

#include "images/bitmap.h"
#include "images/progress.h"

#include <optional>
#include <string>
#include <vector>

namespace veltrask::images {

/// The widest range of skews the finder can be asked to look through, each way.
inline constexpr double kMaxSkewRangeDegrees = 45;

struct SkewSettings {
    /// Skews from -rangeDegrees to rangeDegrees are looked for (above 0, at most kMaxSkewRangeDegrees).
    double rangeDegrees = 15;
    /// Threads to share the work; 0 means every core.
    int threads = 0;
    /// Told how far the search has come (from the calling thread, in thousandths) and asked
    /// between its steps whether to stop (the search then throws WorkStopped). May be null.
    Progress* progress = nullptr;
};

/// One estimate of the skew and how sure of itself it is.
struct SkewEstimate {
    /// "rows", "edges", "baselines", or one of them with the part of the picture it looked at
    /// ("rows, left half").
    std::string name;
    /// The straightening turn it gives, as SkewResult::angleDegrees.
    double angleDegrees = 0;
    /// How precisely it places its peak, in degrees each way.
    double intervalDegrees = 0;
    /// How far its peak rises above the typical score, in units of that score.
    double confidence = 0;
    /// The height of its best other peak a degree or more away, as a share of this one's.
    double rival = 0;
};

/// What the finder concluded.
struct SkewResult {
    /// The turn that straightens the picture, in degrees, clockwise on screen positive (what
    /// `rotate --angle` takes); nothing when no skew could be found reliably.
    std::optional<double> angleDegrees;
    /// Why there is no angle ("no lines or text", "two different skews", ...); empty with one.
    std::string reason;
    /// Every estimate made, in the order made; empty when the picture was refused before any.
    std::vector<SkewEstimate> estimates;
    /// What else the finder saw and did, one sentence each ("left out a light surround of 12% of
    /// the picture", "rows and edges agree; the answer is the rows").
    std::vector<std::string> notes;
};

/// Finds the skew of `bitmap` (any pixel format) from a reduced bilevel copy, after leaving out
/// a light surround, a dark bed and dark margins, by two independent estimates, the
/// differential square sum of row projections and the gathering of ink edges along rows and
/// columns. They agree when their intervals overlap; when they do not but lie within 0.3°, a third
/// estimate, the lower edges alone, may side with the rows. The answer is always the rows'
/// (those of the left and right halves when the whole has a second peak and the halves agree).
/// It declines on a picture without clear lines, on one whose halves hold different skews, and
/// when the estimates truly conflict. Throws EArgumentError for a range outside
/// (0, kMaxSkewRangeDegrees], std::bad_alloc when the reduced copy cannot be had, WorkStopped
/// when asked to stop.
SkewResult findSkew(const TBitmap& bitmap, const SkewSettings& settings = {});

} // namespace veltrask::images
