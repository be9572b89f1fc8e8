// SPDX-License-Identifier: MIT
// The skew finder on drawn pages and map sheets, turned by known angles with a resampling turn.
#include "images/skew/find_skew.h"
#include "images/skew/ink_image.h"
#include "platform/core/errors.h"
#include "tests/images/skew_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>

namespace veltrask::images {
namespace {

using namespace skewfixtures;

enum class Sheet { Page, TwoColumns, Table, Map, PageOnBed, MapOnBed };

Canvas drawn(Sheet sheet, std::uint32_t seed)
{
    switch (sheet) {
    case Sheet::Page:
    case Sheet::PageOnBed:
        return textPage(640, 820, seed);
    case Sheet::TwoColumns:
        return textPage(820, 640, seed, 2);
    case Sheet::Table:
        return textPage(640, 820, seed, 1, true);
    case Sheet::Map:
    case Sheet::MapOnBed:
        return mapSheet(900, 700, seed);
    }
    return Canvas(1, 1);
}

/// The sheet as a scanner would give it when it lay turned by `angleDegrees`.
TBitmap scanned(Sheet sheet, std::uint32_t seed, double angleDegrees, Depth depth)
{
    const Canvas flat = drawn(sheet, seed);
    if (sheet == Sheet::PageOnBed || sheet == Sheet::MapOnBed) {
        return toBitmap(onScannerBed(flat, angleDegrees, 60), depth);
    }
    return toBitmap(turnBicubic(flat, angleDegrees, flat.width, flat.height), depth);
}

struct TurnedCase {
    const char* name;
    Sheet sheet;
    Depth depth;
    double angleDegrees; ///< how the sheet lay: clockwise on screen
    double toleranceDegrees;
};

constexpr TurnedCase kCases[] = {
    {"grey page, slightly turned", Sheet::Page, Depth::Grey, 0.4, 0.02},
    {"bilevel page", Sheet::Page, Depth::Bilevel, -2.75, 0.02},
    {"colour page, far turned", Sheet::Page, Depth::Colour, 13.6, 0.02},
    {"two columns", Sheet::TwoColumns, Depth::Grey, -7.3, 0.02},
    {"ruled table", Sheet::Table, Depth::Bilevel, 5.15, 0.02},
    {"colour map", Sheet::Map, Depth::Colour, 3.7, 0.02},
    {"grey map, far turned", Sheet::Map, Depth::Grey, -11.45, 0.02},
    {"bilevel map", Sheet::Map, Depth::Bilevel, 8.05, 0.02},
    {"page on a dark scanner bed", Sheet::PageOnBed, Depth::Grey, -1.2, 0.02},
    {"map on a dark scanner bed", Sheet::MapOnBed, Depth::Colour, 14.8, 0.02},
};

TEST(FindSkew, StraightensTurnedPagesAndMaps)
{
    for (const TurnedCase& c : kCases) {
        const SkewResult result = findSkew(scanned(c.sheet, 7, c.angleDegrees, c.depth));
        ASSERT_TRUE(result.angleDegrees.has_value()) << c.name << ": have no skew found (" << result.reason << ")";
        // The straightening turn undoes how the sheet lay.
        EXPECT_NEAR(*result.angleDegrees, -c.angleDegrees, c.toleranceDegrees)
            << c.name << ": have " << *result.angleDegrees << "°, want " << -c.angleDegrees << "°";
    }
}

// The bug: a grey scan turned onto a white canvas gave the turn of its outline (4.1 degrees
// off), not of its text, because Otsu's threshold fell between the grey paper and the white
// corners and the whole scan became one block of ink.
TEST(FindSkew, AGreyScanOnAWhiteCanvasIsJudgedByItsTextNotItsOutline)
{
    struct Case {
        const char* name;
        float paperGrey;
        double textDegrees;
        double turnDegrees;
        int textLines; ///< 0: a full page
    };
    const Case kGreyCases[] = {
        {"mid-grey paper, text skewed against the turn", 150, -4.1, 6.0, 0},
        {"light grey paper", 200, 2.5, -3.0, 0},
        {"dark grey paper, text straight on it", 120, 0.0, 4.1, 0},
        {"a few lines of text on mid-grey paper", 150, 0.0, 4.1, 6},
        {"a few lines of text skewed on grey paper", 170, -1.5, 4.1, 4},
    };
    for (const Case& c : kGreyCases) {
        Canvas sheet = textPage(640, 820, 21);
        if (c.textLines > 0) {
            // The lines below the first few are paper.
            sheet.fillRect(0, 820 * 0.08 + c.textLines * 11 * 1.7, 640, 820, kWhite);
        }
        const SkewResult result = findSkew(toBitmap(greyScanOnWhiteCanvas(sheet, c.paperGrey, c.textDegrees, c.turnDegrees), Depth::Grey));
        ASSERT_TRUE(result.angleDegrees.has_value()) << c.name << ": have no skew found (" << result.reason << ")";
        const double want = -(c.textDegrees + c.turnDegrees);
        EXPECT_NEAR(*result.angleDegrees, want, 0.05) << c.name << ": have " << *result.angleDegrees << "°, want " << want
                                                      << "° (the outline's would be " << -c.turnDegrees << "°)";
    }
    // A scan on a dark bed, turned onto white: the fill cuts the bed off the picture's border,
    // and the bed's straight outer edge, the scan's own border, is still no line of the content.
    for (const double turn : {12.5, -4.0}) {
        const Canvas bed = onScannerBed(mapSheet(900, 700, 44), 0.8, 60);
        const double radians = turn * std::numbers::pi / 180;
        const int width = static_cast<int>(bed.width * std::abs(std::cos(radians)) + bed.height * std::abs(std::sin(radians)));
        const int height = static_cast<int>(bed.width * std::abs(std::sin(radians)) + bed.height * std::abs(std::cos(radians)));
        const SkewResult result = findSkew(toBitmap(turnBicubic(bed, turn, width, height), Depth::Colour));
        ASSERT_TRUE(result.angleDegrees.has_value()) << "bed turned " << turn << "°: have no skew found (" << result.reason << ")";
        EXPECT_NEAR(*result.angleDegrees, -(0.8 + turn), 0.05) << "bed turned " << turn << "° (its outline's would be " << -turn << "°)";
    }
    // Blank grey paper has nothing but its outline to measure: no answer.
    const SkewResult blank = findSkew(toBitmap(greyScanOnWhiteCanvas(blankPage(640, 820, 4), 150, 0, 4.1), Depth::Grey));
    EXPECT_FALSE(blank.angleDegrees.has_value()) << "have " << blank.angleDegrees.value_or(0) << "°";
    EXPECT_EQ(blank.reason, "too little contrast");
}

// The bug: a map without a frame, whose grid, broad river and roads run off its edges and join
// there into one network, had that network taken for a dark bed holding the border and left
// out (the river's width made it look solid); what was left, names and bits of contour lines,
// gave two estimates that disagreed.
TEST(FindSkew, AMapWhoseLinesRunOffItsEdgesIsNoScannerBed)
{
    const Canvas map = framelessMap(900, 700, 51);
    struct Case {
        double angleDegrees;
        Depth depth;
    };
    for (const Case c : {Case{0.6, Depth::Colour}, Case{-4.3, Depth::Grey}, Case{9.7, Depth::Colour}}) {
        const SkewResult result = findSkew(toBitmap(turnBicubic(map, c.angleDegrees, map.width, map.height), c.depth));
        ASSERT_TRUE(result.angleDegrees.has_value()) << c.angleDegrees << "°: have no skew found (" << result.reason << ")";
        EXPECT_NEAR(*result.angleDegrees, -c.angleDegrees, 0.03) << c.angleDegrees << "°";
        for (const std::string& note : result.notes) {
            EXPECT_EQ(note.find("dark bed"), std::string::npos) << c.angleDegrees << "°: " << note;
        }
    }
}

TEST(FindSkew, ColumnsOutOfStepAreOneSkewAndASpreadIsTwo)
{
    const Canvas columns = columnsOutOfStep(900, 700, 31);
    for (const double angle : {0.0, 1.4, -6.2}) {
        const SkewResult result = findSkew(toBitmap(turnBicubic(columns, angle, columns.width, columns.height), Depth::Grey));
        ASSERT_TRUE(result.angleDegrees.has_value()) << angle << "°: have no skew found (" << result.reason << ")";
        EXPECT_NEAR(*result.angleDegrees, -angle, 0.03) << angle << "°";
    }
    const SkewResult spreadResult =
        findSkew(toBitmap(spread(textPage(500, 700, 1), 2.0, textPage(500, 700, 2), -3.0), Depth::Grey));
    EXPECT_FALSE(spreadResult.angleDegrees.has_value()) << "have " << spreadResult.angleDegrees.value_or(0) << "°";
    EXPECT_EQ(spreadResult.reason, "two different skews");
}

// Columns out of step in coarse type pull the peak of the whole width's rows, and its edges'
// with it, without a second peak (a two-column page at 200 dpi was judged 0.3° off, and these
// up to 0.5° off): the left and right halves, each with one column, both have many lines and a
// sharp peak and agree with each other, and give the answer.
TEST(FindSkew, CoarseColumnsOutOfStepAreJudgedByTheirHalves)
{
    struct Case {
        int shift;
        double angleDegrees;
    };
    for (const Case c : {Case{5, 1.3}, Case{5, -4.6}, Case{13, 9.1}, Case{13, 1.3}}) {
        const Canvas page = halfSize(columnsOutOfStep(1400, 1800, 31, c.shift));
        const SkewResult result = findSkew(toBitmap(turnBicubic(page, c.angleDegrees, page.width, page.height), Depth::Grey));
        ASSERT_TRUE(result.angleDegrees.has_value()) << c.shift << " px, " << c.angleDegrees << "°: have no skew found (" << result.reason << ")";
        EXPECT_NEAR(*result.angleDegrees, -c.angleDegrees, 0.1) << c.shift << " px, " << c.angleDegrees << "°";
    }
}

// A sparse map without frame or grid: contour lines, roads and a river wind every way, and
// nothing runs straight across the sheet but the names. Each name's slope is measured on its
// own, and the names that agree give the answer where the sweeps of the whole sheet find no
// clear lines.
TEST(FindSkew, ASparseMapIsJudgedByItsNames)
{
    const Canvas map = namesMap(900, 700, 63);
    for (const double angle : {8.2, -12.6, 10.4, -9.7}) {
        const SkewResult result = findSkew(toBitmap(turnBicubic(map, angle, map.width, map.height), Depth::Colour));
        ASSERT_TRUE(result.angleDegrees.has_value()) << angle << "°: have no skew found (" << result.reason << ")";
        EXPECT_NEAR(*result.angleDegrees, -angle, 0.05) << angle << "°";
        ASSERT_FALSE(result.estimates.empty());
        EXPECT_EQ(result.estimates.back().name, "words") << angle << "°";
    }
}

// A scanner whose carriage runs askew leans the upright strokes and frames against the lines
// across: the edge estimate, which looks at both, lies a little off the rows. Near estimates
// like these are an answer (the rows'), not a disagreement.
TEST(FindSkew, CloseEstimatesAgree)
{
    struct Case {
        const char* name;
        Canvas sheet;
        double shearDegrees;
        double angleDegrees;
    };
    const Case kShearCases[] = {
        {"ruled table, shear 0.25°", textPage(640, 820, 41, 1, true), 0.25, 3.3},
        {"map, shear -0.3°", mapSheet(900, 700, 42), -0.3, -2.2},
        {"two columns, shear 0.2°", textPage(820, 640, 43, 2), 0.2, 7.9},
    };
    for (const Case& c : kShearCases) {
        const Canvas scan = turnBicubic(sheared(c.sheet, c.shearDegrees), c.angleDegrees, c.sheet.width, c.sheet.height);
        const SkewResult result = findSkew(toBitmap(scan, Depth::Grey));
        ASSERT_TRUE(result.angleDegrees.has_value()) << c.name << ": have no skew found (" << result.reason << ")";
        // The lines across decide; the upright ones lean by the shear.
        EXPECT_NEAR(*result.angleDegrees, -c.angleDegrees, 0.05) << c.name;
        ASSERT_GE(result.estimates.size(), 2u) << c.name;
        for (const SkewEstimate& estimate : result.estimates) {
            EXPECT_GT(estimate.intervalDegrees, 0) << c.name << ", " << estimate.name;
            EXPECT_LT(estimate.intervalDegrees, 0.3) << c.name << ", " << estimate.name;
        }
    }
}

TEST(FindSkew, AnUnturnedPageNeedsNoTurn)
{
    const SkewResult result = findSkew(toBitmap(textPage(640, 820, 3), Depth::Grey));
    ASSERT_TRUE(result.angleDegrees.has_value()) << result.reason;
    EXPECT_NEAR(*result.angleDegrees, 0.0, 0.02);
}

TEST(FindSkew, ARangeSettingReachesFurther)
{
    const TBitmap map = scanned(Sheet::Map, 11, 31.5, Depth::Grey);
    const SkewResult wide = findSkew(map, {.rangeDegrees = 45});
    ASSERT_TRUE(wide.angleDegrees.has_value()) << wide.reason;
    EXPECT_NEAR(*wide.angleDegrees, -31.5, 0.05);
    // Within the default range the right answer cannot be given; a wrong one must not be.
    const SkewResult narrow = findSkew(map);
    if (narrow.angleDegrees) {
        EXPECT_NEAR(*narrow.angleDegrees, 31.5 - 90, 1.0) << "have " << *narrow.angleDegrees;
    }
}

TEST(FindSkew, RefusesARangeOutsideItsLimits)
{
    const TBitmap page = toBitmap(textPage(200, 200, 1), Depth::Grey);
    EXPECT_THROW(findSkew(page, {.rangeDegrees = 46}), EArgumentError);
    EXPECT_THROW(findSkew(page, {.rangeDegrees = 0}), EArgumentError);
    EXPECT_THROW(findSkew(page, {.rangeDegrees = std::nan("")}), EArgumentError);
}

struct DoubtfulCase {
    const char* name;
    std::function<TBitmap()> picture;
    /// Angles that would be right; any other answer fails the case.
    std::vector<double> rightDegrees;
    /// The reason of a decline, when only one is right.
    std::string reason = {};
};

TEST(FindSkew, AnswersOnlyWhenSure)
{
    const DoubtfulCase cases[] = {
        {"blank page", [] { return toBitmap(blankPage(640, 820, 5), Depth::Grey); }, {}, "too little contrast"},
        {"photograph", [] { return toBitmap(photograph(400, 300, 5), Depth::Colour); }, {}, "no lines or text"},
        {"tiny picture", [] { return toBitmap(textPage(40, 30, 5), Depth::Grey); }, {}, "picture too small"},
        {"two-page spread with two skews",
         [] { return toBitmap(spread(textPage(500, 700, 1), 2.0, textPage(500, 700, 2), -3.0), Depth::Grey); },
         {-2.0, 3.0}},
        {"dark low-contrast scan",
         [] {
             Canvas page = turnBicubic(textPage(640, 820, 9), 4.0, 640, 820);
             for (Colour& pixel : page.pixels) {
                 pixel = {40 + pixel.red * 0.15f, 40 + pixel.green * 0.15f, 40 + pixel.blue * 0.15f};
             }
             return toBitmap(page, Depth::Grey);
         },
         {-4.0}},
    };
    for (const DoubtfulCase& c : cases) {
        const SkewResult result = findSkew(c.picture());
        if (!result.angleDegrees) {
            EXPECT_FALSE(result.reason.empty()) << c.name;
            if (!c.reason.empty()) {
                EXPECT_EQ(result.reason, c.reason) << c.name;
            }
            continue;
        }
        EXPECT_TRUE(c.reason.empty()) << c.name << ": have " << *result.angleDegrees << "°, want no answer (" << c.reason << ")";
        bool right = false;
        for (const double want : c.rightDegrees) {
            right = right || std::abs(*result.angleDegrees - want) <= 1.0;
        }
        EXPECT_TRUE(right) << c.name << ": have " << *result.angleDegrees << "°, want no answer or one of the right angles";
    }
}

TEST(InkImage, ReducesAnyDepthAlike)
{
    // The same sheet in three depths gives nearly the same ink.
    const Canvas page = textPage(400, 300, 4);
    const skew::InkImage grey = skew::makeInkImage(toBitmap(page, Depth::Grey), 2, 2);
    for (const Depth depth : {Depth::Bilevel, Depth::Colour}) {
        const skew::InkImage other = skew::makeInkImage(toBitmap(page, depth), 2, 3);
        ASSERT_EQ(other.width, 200);
        ASSERT_EQ(other.height, 150);
        std::size_t differing = 0;
        for (std::size_t i = 0; i < grey.ink.size(); ++i) {
            differing += grey.ink[i] != other.ink[i] ? 1u : 0u;
        }
        EXPECT_LT(differing, grey.ink.size() / 50) << "depth " << static_cast<int>(depth);
    }
}

} // namespace
} // namespace veltrask::images
