// SPDX-License-Identifier: MIT
// The skew estimates and the judgement whether they give an answer.
#include "images/skew/find_skew.h"

#include "images/skew/edge_lines.h"
#include "images/skew/ink_image.h"
#include "images/skew/projection_sweep.h"
#include "images/skew/scanner_bed.h"
#include "images/skew/word_lines.h"
#include "images/threads.h"
#include "platform/core/errors.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>

namespace veltrask::images {
namespace {

// The reduced copy's longer side: enough for hundredths of a degree over a whole sheet, small
// enough to sweep in a few dozen milliseconds.
constexpr std::int32_t kReducedSide = 2000;
constexpr std::int32_t kSmallestSide = 48;
// The longer side of a finer copy for words whose letters are too low in the reduced one.
constexpr std::int32_t kFinerSide = 4000;
// Below this distance of ink and paper greys the picture has nothing drawn on it.
constexpr int kMinContrast = 24;
constexpr double kMinInkShare = 0.0005;
// How far a peak must rise above the sweep's typical score.
constexpr double kMinRowConfidence = 1.0;
constexpr double kMinEdgeConfidence = 0.15;
// A second peak this high (as a share of the first) may mean two skews, as on a two-page
// spread; the halves of the picture then decide.
constexpr double kMaxRival = 0.6;
// Halves whose angles differ by more than this, and by more than their intervals allow, hold
// two skews.
constexpr double kMinTwoSkewsDegrees = 0.3;
// Halves whose rows rise this far above their typical score hold many lines (text, not a
// few names on a sparse map), enough to overrule the whole width when both agree.
constexpr double kMinStrongHalf = 4.0;
// ...and whose peak is this sharp: a half of small type whose peak is broad may stick at no
// skew, where the shear moves no pixel.
constexpr double kMaxStrongHalfInterval = 0.12;
// Estimates further apart than this conflict whatever their intervals; nearer ones that do not
// overlap are judged by the third. Wider gaps on real scans came from a biased whole-width
// estimate (columns out of step, a weak map), where the third sided with the wrong one.
constexpr double kMaxTieDegrees = 0.3;

/// Degrees to hundredths with a '.', whatever the process locale (the window sets it from the
/// environment, and printf would follow it).
std::string degreesText(double degrees)
{
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, degrees, std::chars_format::fixed, 2);
    return error == std::errc() ? std::string(text, end) + "°" : std::string("?°");
}

/// Passes on one stage's progress as its share of the whole search, in thousandths.
class StageProgress final : public Progress {
public:
    StageProgress(Progress* whole, std::uint64_t from, std::uint64_t to) : m_whole(whole), m_from(from), m_to(to) {}
    void advance(std::uint64_t done, std::uint64_t total) noexcept override
    {
        if (total > 0) {
            reportProgress(m_whole, m_from + (m_to - m_from) * std::min(done, total) / total, kWhole);
        }
    }
    bool stopRequested() const noexcept override { return m_whole != nullptr && m_whole->stopRequested(); }

    static constexpr std::uint64_t kWhole = 1000;

private:
    Progress* m_whole;
    std::uint64_t m_from;
    std::uint64_t m_to;
};

/// A peak as an estimate in the answer's sign: the peaks give the lines' angle, clockwise, and
/// straightening turns them back.
SkewEstimate estimateOf(std::string name, const skew::Peak& peak)
{
    return {std::move(name), -peak.angleDegrees + 0.0, peak.intervalDegrees, peak.confidence, peak.rival};
}

bool overlap(const SkewEstimate& a, const SkewEstimate& b)
{
    return std::abs(a.angleDegrees - b.angleDegrees) <= a.intervalDegrees + b.intervalDegrees;
}

/// The part of `image` from (left, top) to before (right, bottom).
skew::InkImage partOf(const skew::InkImage& image, std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom)
{
    skew::InkImage part;
    part.width = right - left;
    part.height = bottom - top;
    part.reduction = image.reduction;
    part.contrast = image.contrast;
    part.ink.reserve(static_cast<std::size_t>(part.width) * static_cast<std::size_t>(part.height));
    for (std::int32_t y = top; y < bottom; ++y) {
        const auto row = image.ink.begin() + static_cast<std::ptrdiff_t>(y) * image.width;
        part.ink.insert(part.ink.end(), row + left, row + right);
    }
    for (const std::uint8_t value : part.ink) {
        part.inkPixels += value;
    }
    return part;
}

/// What the halves of the picture say when the whole has a second peak.
struct Halves {
    /// Two halves with lines give different skews.
    bool twoSkews = false;
    /// The rows of the left and right halves together, when either has clear lines: each
    /// holds fewer columns, whose lines out of step with another's no longer pull its peak.
    std::optional<SkewEstimate> rows;
    /// The rows of the left and right halves together, when both hold many lines with a sharp
    /// peak (kMinStrongHalf, kMaxStrongHalfInterval) and their intervals overlap: two independent estimates that confirm
    /// each other. (The intervals of a few names on a sparse map are narrower than their true
    /// spread.) A second peak in a half, which coarse type out of step with itself may give,
    /// does not matter here.
    std::optional<SkewEstimate> strongRows;
};

/// The mean of `estimates` weighted by the inverse squares of their intervals; the interval of
/// the mean is no sharper than the sharpest one's.
SkewEstimate weightedRows(const std::vector<SkewEstimate>& estimates)
{
    double weights = 0;
    double sum = 0;
    double sharpest = estimates[0].intervalDegrees;
    for (const SkewEstimate& estimate : estimates) {
        const double weight = 1 / (estimate.intervalDegrees * estimate.intervalDegrees);
        weights += weight;
        sum += weight * estimate.angleDegrees;
        sharpest = std::min(sharpest, estimate.intervalDegrees);
    }
    return SkewEstimate{"rows", sum / weights + 0.0, sharpest, estimates[0].confidence, estimates[0].rival};
}

/// Sweeps the rows of the left and right halves, then (unless `acrossOnly`) of the upper and
/// lower ones, and adds their estimates to `result`. A half without clear lines, as the blank
/// half of a page, has no say.
Halves judgeHalves(const skew::InkImage& ink, double rangeDegrees, int threads, SkewResult& result, bool acrossOnly = false)
{
    struct Half {
        const char* name;
        std::int32_t left, top, right, bottom;
    };
    const std::int32_t w = ink.width;
    const std::int32_t h = ink.height;
    const Half pairs[2][2] = {{{"rows, left half", 0, 0, w / 2, h}, {"rows, right half", w / 2, 0, w, h}},
                              {{"rows, upper half", 0, 0, w, h / 2}, {"rows, lower half", 0, h / 2, w, h}}};
    Halves halves;
    for (const auto& pair : pairs) {
        std::vector<SkewEstimate> clear;
        std::vector<SkewEstimate> strong;
        for (const Half& half : pair) {
            const skew::InkImage part = partOf(ink, half.left, half.top, half.right, half.bottom);
            if (part.width < kSmallestSide || part.height < kSmallestSide ||
                static_cast<double>(part.inkPixels) < kMinInkShare * static_cast<double>(part.ink.size())) {
                continue;
            }
            const SkewEstimate estimate = estimateOf(half.name, skew::sweepRowProjections(part, rangeDegrees, threads));
            result.estimates.push_back(estimate);
            if (estimate.confidence >= kMinRowConfidence && estimate.rival <= kMaxRival) {
                clear.push_back(estimate);
            }
            if (estimate.confidence >= kMinStrongHalf && estimate.intervalDegrees <= kMaxStrongHalfInterval) {
                strong.push_back(estimate);
            }
        }
        if (clear.size() == 2) {
            const double apart = std::abs(clear[0].angleDegrees - clear[1].angleDegrees);
            if (apart > kMinTwoSkewsDegrees && apart > 2 * (clear[0].intervalDegrees + clear[1].intervalDegrees)) {
                halves.twoSkews = true;
                return halves;
            }
        }
        if (&pair == &pairs[0] && strong.size() == 2 && overlap(strong[0], strong[1])) {
            halves.strongRows = weightedRows(strong);
        }
        if (&pair == &pairs[0] && !clear.empty()) {
            halves.rows = weightedRows(clear);
        }
        if (acrossOnly) {
            break;
        }
    }
    return halves;
}

std::string shareText(std::uint64_t part, std::size_t whole)
{
    const double percent = 100.0 * static_cast<double>(part) / static_cast<double>(std::max<std::size_t>(1, whole));
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, percent, std::chars_format::fixed, 1);
    return (error == std::errc() ? std::string(text, end) : std::string("?")) + "% of the picture";
}

/// The words of the picture, measured on a finer copy than `ink` when its letters are too low
/// for that and the finer copy stays small enough.
skew::WordLines measureWords(const TBitmap& bitmap, const skew::InkImage& ink, const SkewSettings& settings, int threads)
{
    skew::WordLines words = skew::measureWordLines(ink, settings.rangeDegrees, threads);
    if (ink.reduction > 1 && words.letterHeight > 0 && words.letterHeight < skew::kMinWordLetterHeight) {
        const auto wanted = static_cast<std::int32_t>(ink.reduction * words.letterHeight / skew::kMinWordLetterHeight);
        const std::int32_t reduction = std::max({1, wanted, skew::reductionFor(bitmap.Width(), bitmap.Height(), kFinerSide)});
        if (reduction < ink.reduction) {
            skew::InkImage finer = skew::makeInkImage(bitmap, reduction, threads);
            skew::clearScannerBed(finer);
            stopIfRequested(settings.progress);
            words = skew::measureWordLines(finer, settings.rangeDegrees, threads);
        }
    }
    return words;
}

SkewResult judge(const TBitmap& bitmap, const skew::InkImage& ink, const SkewSettings& settings, int threads, SkewResult result)
{
    const auto decline = [&](std::string reason) {
        result.reason = std::move(reason);
        return result;
    };
    StageProgress sweeps(settings.progress, 500, 1000);
    const skew::Peak rowPeak = skew::sweepRowProjections(ink, settings.rangeDegrees, threads);
    result.estimates.push_back(estimateOf("rows", rowPeak));
    sweeps.advance(1, 3);
    stopIfRequested(settings.progress);
    const skew::Peak edgePeak = skew::sweepEdgeLines(ink, settings.rangeDegrees, threads);
    result.estimates.push_back(estimateOf("edges", edgePeak));
    sweeps.advance(2, 3);
    stopIfRequested(settings.progress);
    SkewEstimate rows = result.estimates[0];
    // The whole width's rows, which the edges (also of the whole width) are held against when
    // the halves' rows take their place.
    const SkewEstimate wholeRows = rows;
    const SkewEstimate edges = result.estimates[1];
    if (rows.confidence < kMinRowConfidence || edges.confidence < kMinEdgeConfidence) {
        // No lines across the whole picture, but maybe words apart from each other, as the
        // names on a map without frame or grid, whose contours and roads run every way.
        const skew::WordLines words = measureWords(bitmap, ink, settings, threads);
        if (words.words > 0) {
            const double share = static_cast<double>(words.agreeing) / static_cast<double>(words.words);
            result.estimates.push_back({"words", -words.angleDegrees + 0.0, words.intervalDegrees, share, 0.0});
            result.notes.push_back(std::to_string(words.agreeing) + " of " + std::to_string(words.words) + " words agree");
        }
        if (!words.clear) {
            return decline("no lines or text");
        }
        result.notes.push_back("no clear lines across the picture; the answer is the words'");
        result.angleDegrees = result.estimates.back().angleDegrees;
        return result;
    }
    bool halvesJudged = false;
    if (rows.rival > kMaxRival || edges.rival > kMaxRival) {
        // Lines out of step from column to column give a second peak as well as two skews do,
        // and pull the first; the halves of the picture tell them apart.
        halvesJudged = true;
        const Halves halves = judgeHalves(ink, settings.rangeDegrees, threads, result);
        if (halves.twoSkews) {
            return decline("two different skews");
        }
        if (halves.strongRows && !overlap(*halves.strongRows, wholeRows)) {
            // Both halves have clear lines and agree, the whole width does not: the edges of
            // the whole width are pulled as its rows are, and the two halves confirm each other.
            result.notes.push_back("a second peak, but the halves agree: one skew; the answer is the rows of the left and right halves");
            result.angleDegrees = halves.strongRows->angleDegrees;
            return result;
        }
        if (halves.rows) {
            rows = *halves.rows;
            result.notes.push_back("a second peak, but the halves agree: one skew; the rows are those of the left and right halves, " +
                                   degreesText(rows.angleDegrees));
        } else {
            result.notes.push_back("a second peak, but the halves agree: one skew");
        }
        stopIfRequested(settings.progress);
    }
    // The rows, the most exact estimate on text and ruled lines, are the answer; the other
    // estimate that agrees with them confirms it.
    const auto answer = [&](const SkewEstimate& a, const SkewEstimate& b) {
        result.notes.push_back(a.name + " and " + b.name + " agree; the answer is the rows");
        result.angleDegrees = a.angleDegrees;
        return result;
    };
    if (!halvesJudged) {
        // Columns out of step pull the whole width's rows, and the edges of the whole width
        // with them, also without a second peak, the more the coarser the type. The left and
        // right halves each hold fewer columns: when both have many lines with a sharp peak and
        // agree with each other but not with the whole width, two independent estimates give
        // the answer.
        halvesJudged = true;
        const Halves halves = judgeHalves(ink, settings.rangeDegrees, threads, result, true);
        stopIfRequested(settings.progress);
        if (!halves.twoSkews && halves.strongRows && !overlap(*halves.strongRows, wholeRows)) {
            result.notes.push_back("the left and right halves agree, the whole width's rows do not: columns out of step pull "
                                   "them; the answer is the halves' rows");
            result.angleDegrees = halves.strongRows->angleDegrees;
            return result;
        }
        if (!halves.twoSkews && halves.rows && !overlap(rows, edges) && overlap(*halves.rows, edges)) {
            rows = *halves.rows;
            result.notes.push_back("the rows of the left and right halves, " + degreesText(rows.angleDegrees) +
                                   ", take the place of the whole width's");
        }
    }
    if (overlap(rows, edges)) {
        return answer(rows, edges);
    }
    if (overlap(wholeRows, edges)) {
        // The halves' rows take the whole width's place when they lie near the edges, which
        // columns out of step pull as they pull the whole width's rows; a single half of
        // uneven lines (handwriting) may lie far off, and the whole width stands.
        return answer(std::abs(rows.angleDegrees - edges.angleDegrees) <= kMaxTieDegrees ? rows : wholeRows, edges);
    }
    const std::string disagree = "the estimates disagree: " + degreesText(rows.angleDegrees) + " and " + degreesText(edges.angleDegrees);
    if (std::abs(rows.angleDegrees - edges.angleDegrees) > kMaxTieDegrees) {
        return decline(disagree);
    }
    const SkewEstimate baselines = estimateOf("baselines", skew::sweepBaselines(ink, settings.rangeDegrees, threads));
    result.estimates.push_back(baselines);
    // The baselines are part of the edges, so their agreement with the edges says little; with
    // the rows, two different pixel sets and scores find the lines across the page. Baselines
    // that overlap both bridge a small gap, and the rows stand.
    if (baselines.confidence >= kMinEdgeConfidence && overlap(baselines, rows)) {
        return answer(rows, baselines);
    }
    return decline(disagree + " (baselines " + degreesText(baselines.angleDegrees) + ")");
}

} // namespace

SkewResult findSkew(const TBitmap& bitmap, const SkewSettings& settings)
{
    if (!(settings.rangeDegrees > 0 && settings.rangeDegrees <= kMaxSkewRangeDegrees)) {
        throw EArgumentError("the skew range must be above 0 and at most 45 degrees");
    }
    const int threads = threadsFor(settings.threads);
    const std::int32_t reduction = skew::reductionFor(bitmap.Width(), bitmap.Height(), kReducedSide);
    SkewResult result;
    if (bitmap.Width() / reduction < kSmallestSide || bitmap.Height() / reduction < kSmallestSide) {
        result.reason = "picture too small";
        return result;
    }
    StageProgress reading(settings.progress, 0, 500);
    skew::InkImage ink = skew::makeInkImage(bitmap, reduction, threads, &reading);
    skew::clearScannerBed(ink);
    stopIfRequested(settings.progress);
    if (ink.surroundPixels > 0) {
        result.notes.push_back("left out a light surround of " + shareText(ink.surroundPixels, ink.ink.size()));
    }
    if (ink.bedPixels > 0) {
        result.notes.push_back("left out a dark bed or margin of " + shareText(ink.bedPixels, ink.ink.size()));
    }
    const double inkShare = static_cast<double>(ink.inkPixels) / static_cast<double>(ink.ink.size());
    if (ink.contrast < kMinContrast) {
        result.reason = "too little contrast";
        return result;
    }
    if (inkShare < kMinInkShare) {
        result.reason = "no lines or text";
        return result;
    }
    result = judge(bitmap, ink, settings, threads, std::move(result));
    reportProgress(settings.progress, StageProgress::kWhole, StageProgress::kWhole);
    return result;
}

} // namespace veltrask::images
