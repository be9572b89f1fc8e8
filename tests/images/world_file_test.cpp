// SPDX-License-Identifier: MIT
// Tests of map positions: the turned affine against the rotation itself, world files, GeoTIFF tags.
#include "images/affine.h"
#include "images/bitmap.h"
#include "images/rotate/rotate.h"
#include "images/map/map_file.h"
#include "images/map/world_file.h"

#include "map_fixtures.h"

#include "tests/scratch_folder.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltrask::images {
namespace {

namespace fs = std::filesystem;
using testing::kPolandPrj;
using testing::mapPixel;
using testing::WorldPoint;

/// A source placed obliquely, with pixels that are neither square nor upright, so that every
/// coefficient takes part.
constexpr Affine kPlacement{.a = 0.5, .b = 0.125, .c = 431250.75, .d = 0.25, .e = -0.75, .f = 5672100.5};

/// The source pixel coordinates (centres at whole numbers) of a world point under `affine`.
WorldPoint toPixels(const Affine& affine, WorldPoint world)
{
    // The affine maps a pixel (x, y) to (a*x + b*y + c, d*x + e*y + f). After the offset is
    // removed, the 2 x 2 part is inverted by its determinant, which for kPlacement is 0.5 * -0.75
    // - 0.125 * 0.25 = -0.40625.
    const double x = world.x - affine.c;
    const double y = world.y - affine.f;
    const double determinant = affine.a * affine.e - affine.b * affine.d;
    return {(affine.e * x - affine.b * y) / determinant, (affine.a * y - affine.d * x) / determinant};
}

/// A 32-bit source whose every pixel holds its own index, so that a result pixel names the
/// source pixel it was copied from; the fill (all bytes 255) names none.
TBitmap numberedSource(std::int32_t width, std::int32_t height)
{
    // The index is y * width + x, stored in 4 bytes; sides of at most 90 never reach 0xFFFFFFFF.
    TBitmap bitmap = TBitmap::CreateDib(width, height, 32);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint32_t index = static_cast<std::uint32_t>(y) * static_cast<std::uint32_t>(width) +
                                        static_cast<std::uint32_t>(x);
            std::memcpy(bitmap.ScanLine(y) + 4 * static_cast<std::size_t>(x), &index, 4);
        }
    }
    return bitmap;
}

/// The source index that result pixel (c, r) of a turned numberedSource holds.
std::uint32_t pixelIndex(const TBitmap& result, std::int32_t c, std::int32_t r)
{
    std::uint32_t index = 0;
    std::memcpy(&index, result.ScanLine(r) + 4 * static_cast<std::size_t>(c), 4);
    return index;
}

/// Whether a turned numberedSource is one of the four quarter-turn permutations of its
/// `width` x `height` source (the identity included), judged by its pixels alone.
bool isQuarterTurnPermutation(const TBitmap& result, std::int32_t width, std::int32_t height)
{
    const std::int32_t w = width;
    const std::int32_t h = height;
    // The source pixel that result pixel (c, r) holds under each quarter turn.
    const std::function<std::pair<std::int32_t, std::int32_t>(std::int32_t, std::int32_t)> kTurns[] = {
        [](std::int32_t c, std::int32_t r) { return std::pair{c, r}; },
        [w, h](std::int32_t c, std::int32_t r) { return std::pair{w - 1 - c, h - 1 - r}; },
        [h](std::int32_t c, std::int32_t r) { return std::pair{r, h - 1 - c}; },
        [w](std::int32_t c, std::int32_t r) { return std::pair{w - 1 - r, c}; },
    };
    for (std::size_t k = 0; k < std::size(kTurns); ++k) {
        // The first two turns keep w x h and the last two give h x w; a turn whose size differs is
        // skipped without looking at pixels.
        const bool upright = k < 2;
        if (result.Width() != (upright ? w : h) || result.Height() != (upright ? h : w)) {
            continue;
        }
        bool all = true;
        for (std::int32_t r = 0; r < result.Height() && all; ++r) {
            for (std::int32_t c = 0; c < result.Width() && all; ++c) {
                const auto [sx, sy] = kTurns[k](c, r);
                // The pixel loops stop at the first pixel that disagrees.
                all = pixelIndex(result, c, r) == static_cast<std::uint32_t>(sy * w + sx);
            }
        }
        if (all) {
            return true;
        }
    }
    return false;
}

struct Turn {
    std::string name;
    std::int32_t width;
    std::int32_t height;
    double angleRadians;
};

// The fixed seed 12 makes the 40 random cases the same on every run. Their sides run from 1 to 90
// and their angles from -7 to 7 radians, which is more than a whole turn either way.
std::vector<Turn> turns()
{
    const double pi = std::acos(-1.0);
    std::vector<Turn> cases = {
        {"quarter turn clockwise", 37, 23, rotationRadiansFromDegrees(90)},
        {"quarter turn counter-clockwise", 23, 37, rotationRadiansFromDegrees(-90)},
        {"half turn", 31, 20, rotationRadiansFromDegrees(180)},
        {"deskew by 0.3 degrees", 400, 90, rotationRadiansFromDegrees(0.3L)},
        {"deskew by -1.7 degrees", 160, 120, rotationRadiansFromDegrees(-1.7L)},
        {"30 degrees, odd and even sides", 41, 30, rotationRadiansFromDegrees(30)},
        {"too small to turn: a copy", 50, 40, 0.01},
        {"pi/6 on a 4 x 3 picture", 4, 3, pi / 6},
    };
    std::mt19937 random(12);
    std::uniform_real_distribution<double> angle(-7.0, 7.0);
    std::uniform_int_distribution<std::int32_t> side(1, 90);
    for (int i = 0; i < 40; ++i) {
        const std::int32_t width = side(random);
        const std::int32_t height = side(random);
        const double radians = angle(random);
        cases.push_back({"random " + std::to_string(width) + " x " + std::to_string(height) + " at " +
                             std::to_string(radians) + " rad",
                         width, height, radians});
    }
    return cases;
}

TEST(TurnedAffine, EveryCopiedPixelLiesWithinHalfASourcePixelOfItsSource)
{
    // Along each source axis the result pixel's centre lies within half a pixel of the centre
    // of the source pixel it holds, so within half a pixel diagonal; only the column (row) 0
    // that the rotation's truncating halving also gives for the doubled coordinate -W (-H)
    // lies up to a whole pixel before it.
    constexpr double kSlack = 1e-9;
    for (const Turn& turn : turns()) {
        SCOPED_TRACE(turn.name);
        TBitmap source = numberedSource(turn.width, turn.height);
        TBitmap result;
        TPoint rotatedCentre;
        RotateBitmap(source, result, {turn.width / 2, turn.height / 2}, turn.angleRadians, rotatedCentre);
        const Affine turned = turnedAffine(kPlacement, turn.width, turn.height, turn.angleRadians);
        int copied = 0;
        for (std::int32_t r = 0; r < result.Height(); ++r) {
            for (std::int32_t c = 0; c < result.Width(); ++c) {
                std::uint32_t index = 0;
                std::memcpy(&index, result.ScanLine(r) + 4 * static_cast<std::size_t>(c), 4);
                // 0xFFFFFFFF is the fill, so it names no source pixel.
                if (index == 0xFFFFFFFF) {
                    continue;
                }
                ++copied;
                // The index gives back the source column and row: width 41 and index 100 give (18,
                // 2).
                const double sx = index % static_cast<std::uint32_t>(turn.width);
                const double sy = index / static_cast<std::uint32_t>(turn.width);
                // The result pixel goes to the world through the turned affine and back through
                // the placement, so dx and dy are measured in source pixels.
                const WorldPoint at = toPixels(kPlacement, mapPixel(turned, c, r));
                const double dx = at.x - sx;
                const double dy = at.y - sy;
                const bool xFolded = sx == 0 && dx < -0.5;
                const bool yFolded = sy == 0 && dy < -0.5;
                ASSERT_TRUE((dx <= 0.5 + kSlack && dx >= -0.5 - kSlack) || (xFolded && dx >= -1 - kSlack))
                    << "result (" << c << ", " << r << ") holds source (" << sx << ", " << sy << ") but maps to ("
                    << at.x << ", " << at.y << ")";
                ASSERT_TRUE((dy <= 0.5 + kSlack && dy >= -0.5 - kSlack) || (yFolded && dy >= -1 - kSlack))
                    << "result (" << c << ", " << r << ") holds source (" << sx << ", " << sy << ") but maps to ("
                    << at.x << ", " << at.y << ")";
            }
        }
        EXPECT_GT(copied, 0);
    }
}

TEST(TurnedAffine, MatchesThePointTheRotationMapsBackTo)
{
    // For a turn that happens, the result pixel (c, r) maps back to the source point
    // ((u + W) / 2 - 3/4, (v + H) / 2 - 3/4) with u, v the rotation's unrounded doubled
    // coordinates; that point, placed by the source's affine, is where the turned affine must
    // put (c, r), to 1e-9 of a pixel. The placement lies near the origin here, where a double
    // holds world positions far finer than that.
    const Affine placement{.a = kPlacement.a, .b = kPlacement.b, .c = 3, .d = kPlacement.d, .e = kPlacement.e, .f = -2};
    for (const Turn& turn : turns()) {
        SCOPED_TRACE(turn.name);
        TBitmap source = numberedSource(turn.width, turn.height);
        TBitmap result;
        TPoint rotatedCentre;
        RotateBitmap(source, result, {turn.width / 2, turn.height / 2}, turn.angleRadians, rotatedCentre);
        const Affine turned = turnedAffine(placement, turn.width, turn.height, turn.angleRadians);
        // A copy has the source's size and every one of its bytes.
        const bool copy = result.Width() == turn.width && result.Height() == turn.height &&
                          std::memcmp(result.Bits(), source.Bits(), source.ImageBytes()) == 0;
        // An exact permutation has no rounding error to centre: each pixel lies on its source.
        const bool permutation = isQuarterTurnPermutation(result, turn.width, turn.height);
        // Sine and cosine are rounded through float, and the expected point uses them at that
        // precision.
        const long double sine = static_cast<float>(std::sin(static_cast<long double>(turn.angleRadians)));
        const long double cosine = static_cast<float>(std::cos(static_cast<long double>(turn.angleRadians)));
        // The probes are two top corners, the bottom-left corner and an inner pixel.
        for (const auto& [c, r] : {std::pair{0, 0}, std::pair{result.Width() - 1, 0}, std::pair{0, result.Height() - 1},
                                  std::pair{result.Width() / 2, result.Height() / 3}}) {
            WorldPoint want = mapPixel(placement, c, r);
            // For a permutation, the expected point is the world position of the source pixel
            // held; for a copy it stays where (c, r) itself lies.
            if (permutation) {
                const std::uint32_t index = pixelIndex(result, c, r);
                want = mapPixel(placement, index % static_cast<std::uint32_t>(turn.width),
                                index / static_cast<std::uint32_t>(turn.width));
            } else if (!copy) {
                // These are doubled offsets from the result's centre: with W = 5, c = 0 gives -4
                // and c = 2 gives 0.
                const long double tx = 2 * c - result.Width() + 1;
                const long double ty = 2 * r - result.Height() + 1;
                const long double u = tx * cosine - ty * sine;
                const long double v = tx * sine + ty * cosine;
                want = mapPixel(placement, static_cast<double>((u + turn.width) / 2 - 0.75L),
                                static_cast<double>((v + turn.height) / 2 - 0.75L));
            }
            const WorldPoint have = mapPixel(turned, c, r);
            // Adding the placement's offsets back before toPixels cancels them, leaving the
            // difference expressed in source pixels.
            const WorldPoint error = toPixels(placement, {have.x - want.x + placement.c, have.y - want.y + placement.f});
            EXPECT_LE(std::hypot(error.x, error.y), 1e-9)
                << "(" << c << ", " << r << "): have (" << have.x << ", " << have.y << "), want (" << want.x << ", "
                << want.y << ")";
        }
    }
}

TEST(TurnedAffine, ExactTurnsPutEveryPixelOnItsSourceWithExactTerms)
{
    // Quarter and half turns move whole pixels: the turned affine puts each result pixel's
    // centre exactly on the world position of the source pixel it holds, with the source's own
    // terms negated or swapped and the rest exactly zero. The north-up placement has pixels of
    // 0.5 by 0.75 at (1000.25, 2000.5); every number here is a short binary fraction, so the
    // world positions are exact and compared with ==.
    constexpr Affine kNorthUp{.a = 0.5, .b = 0, .c = 1000.25, .d = 0, .e = -0.75, .f = 2000.5};
    // A placement turned by a quarter in the world, which a clockwise quarter turn brings north-up.
    constexpr Affine kQuarterPlaced{.a = 0, .b = -0.5, .c = 1000.25, .d = -0.75, .e = 0, .f = 2000.5};
    const double pi = std::acos(-1.0);
    struct Case {
        std::string_view name;
        std::int32_t width;
        std::int32_t height;
        double angleRadians;
        Affine wantNorthUp;
        bool quarterPlacedComesNorthUp;
    };
    // Worked terms: a quarter turn of 37 x 23 moves the origin down by 0.75 * 22 to f = 1984, and
    // a half turn moves it east by 0.5 * 36 to c = 1018.25. pi / 2 gives the same form of terms as
    // the -90 and 270 cases, not the 90 one.
    const Case kCases[] = {
        {"90 clockwise, odd sides", 37, 23, rotationRadiansFromDegrees(90), {0, 0.5, 1000.25, 0.75, 0, 1984}, true},
        {"90 clockwise, even sides", 24, 16, rotationRadiansFromDegrees(90), {0, 0.5, 1000.25, 0.75, 0, 1989.25}, true},
        {"-270, odd width, even height", 31, 20, rotationRadiansFromDegrees(-270), {0, 0.5, 1000.25, 0.75, 0, 1986.25},
         true},
        {"90 counter-clockwise, even width, odd height", 20, 31, rotationRadiansFromDegrees(-90),
         {0, -0.5, 1009.75, -0.75, 0, 2000.5}, false},
        {"270 clockwise, odd sides", 23, 37, rotationRadiansFromDegrees(270), {0, -0.5, 1011.25, -0.75, 0, 2000.5},
         false},
        {"180, odd sides", 37, 23, rotationRadiansFromDegrees(180), {-0.5, 0, 1018.25, 0, 0.75, 1984}, false},
        {"-180, even sides", 24, 16, rotationRadiansFromDegrees(-180), {-0.5, 0, 1011.75, 0, 0.75, 1989.25}, false},
        {"360, even width, odd height", 24, 23, rotationRadiansFromDegrees(360), kNorthUp, false},
        {"-360, odd width, even height", 37, 16, rotationRadiansFromDegrees(-360), kNorthUp, false},
        {"450 (a quarter turn past a whole one)", 24, 23, rotationRadiansFromDegrees(450),
         {0, 0.5, 1000.25, 0.75, 0, 1984}, true},
        {"pi / 2 in radians", 37, 23, pi / 2, {0, -0.5, 1018.25, -0.75, 0, 2000.5}, false},
        {"0: a copy", 37, 23, 0, kNorthUp, false},
        {"one pixel at 1.2 rad", 1, 1, 1.2, {0, -0.5, 1000.25, -0.75, 0, 2000.5}, false},
    };
    for (const Case& turn : kCases) {
        SCOPED_TRACE(turn.name);
        TBitmap source = numberedSource(turn.width, turn.height);
        TBitmap result;
        TPoint rotatedCentre;
        RotateBitmap(source, result, {turn.width / 2, turn.height / 2}, turn.angleRadians, rotatedCentre);
        // Exact terms are only expected where the rotation itself moves whole pixels.
        ASSERT_TRUE(isQuarterTurnPermutation(result, turn.width, turn.height))
            << "the rotation itself is no exact permutation of " << turn.width << " x " << turn.height;
        const Affine northUp = turnedAffine(kNorthUp, turn.width, turn.height, turn.angleRadians);
        EXPECT_EQ(northUp, turn.wantNorthUp) << "have " << formatWorldFile(northUp) << "want "
                                             << formatWorldFile(turn.wantNorthUp);
        const Affine quarterPlaced = turnedAffine(kQuarterPlaced, turn.width, turn.height, turn.angleRadians);
        // Only the cases marked true turn the quarter-placed source back to north-up: b and d
        // exactly zero, a positive and e negative.
        if (turn.quarterPlacedComesNorthUp) {
            EXPECT_EQ(quarterPlaced.b, 0.0) << formatWorldFile(quarterPlaced);
            EXPECT_EQ(quarterPlaced.d, 0.0) << formatWorldFile(quarterPlaced);
            EXPECT_GT(quarterPlaced.a, 0) << formatWorldFile(quarterPlaced);
            EXPECT_LT(quarterPlaced.e, 0) << formatWorldFile(quarterPlaced);
        }
        // No "-0" in a world file: a zero term is a plain zero.
        for (const Affine& affine : {northUp, quarterPlaced}) {
            EXPECT_EQ(formatWorldFile(affine).find("-0\n"), std::string::npos) << formatWorldFile(affine);
        }
        // For every placement and every pixel, the world positions must agree exactly, not just to
        // within a tolerance.
        for (const Affine& placement : {kNorthUp, kQuarterPlaced, kPlacement}) {
            const Affine turned = turnedAffine(placement, turn.width, turn.height, turn.angleRadians);
            for (std::int32_t r = 0; r < result.Height(); ++r) {
                for (std::int32_t c = 0; c < result.Width(); ++c) {
                    const std::uint32_t index = pixelIndex(result, c, r);
                    const std::uint32_t sx = index % static_cast<std::uint32_t>(turn.width);
                    const std::uint32_t sy = index / static_cast<std::uint32_t>(turn.width);
                    const WorldPoint have = mapPixel(turned, c, r);
                    const WorldPoint want = mapPixel(placement, sx, sy);
                    ASSERT_TRUE(have.x == want.x && have.y == want.y)
                        << "result (" << c << ", " << r << ") holds source (" << sx << ", " << sy << "): have ("
                        << have.x << ", " << have.y << "), want (" << want.x << ", " << want.y << ")";
                }
            }
        }
    }
}

TEST(WorldFileText, ReadsSixNumbersWithAPointAndRefusesTheRest)
{
    struct Case {
        std::string_view name;
        std::string_view text;
        bool valid;
        Affine want;
        std::string_view problem;
    };
    const Case kCases[] = {
        {"plain lines", "0.5\n0\n0\n-0.5\n431000.25\n5672000.75\n", true, {0.5, 0, 431000.25, 0, -0.5, 5672000.75}, ""},
        {"Windows line ends, blanks, signs and exponents", "  +2.5E-1\r\n1e-3 \r\n\r\n-1e-3\r\n-2.5e-1\r\n1\r\n-2\r\n",
         true, {0.25, -0.001, 1, 0.001, -0.25, -2}, ""},
        {"no line end after the last number, a seventh line ignored", "1\n0\n0\n-1\n10\n20\nnotes", true,
         {1, 0, 10, 0, -1, 20}, ""},
        {"a decimal comma", "0,5\n0\n0\n-0.5\n1\n2\n", false, {}, "line 1 is not a number"},
        {"five numbers", "1\n0\n0\n-1\n10\n", false, {}, "it holds 5 of the six numbers"},
        {"empty", "", false, {}, "it holds 0 of the six numbers"},
        {"a word", "1\n0\n0\n-1\neast\n20\n", false, {}, "line 5 is not a number"},
        {"two signs", "1\n0\n0\n--1\n10\n20\n", false, {}, "line 4 is not a number"},
        {"infinity", "1\n0\n0\n-1\ninf\n20\n", false, {}, "line 5 is not a number"},
        {"pixels of no area", "1\n1\n1\n1\n10\n20\n", false, {}, "its pixels have no area"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string problem;
        const std::optional<Affine> have = parseWorldFile(c.text, problem);
        ASSERT_EQ(have.has_value(), c.valid) << "problem: " << problem;
        if (c.valid) {
            EXPECT_EQ(*have, c.want);
        } else {
            EXPECT_EQ(problem, c.problem);
        }
    }
}

// Every term must survive the trip to text and back as the same double, with a point and never a
// comma.
TEST(WorldFileText, WritesEveryDigitThatMattersWithAPoint)
{
    const Affine affine{.a = 1.0 / 3, .b = -1e-7, .c = 431250.123456789, .d = 2.5e-12, .e = -0.1, .f = 5672100.000000001};
    const std::string text = formatWorldFile(affine);
    EXPECT_EQ(text.find(','), std::string::npos) << text;
    EXPECT_NE(text.find("0.3333333333333333\n"), std::string::npos) << "have " << text;
    std::string problem;
    const std::optional<Affine> back = parseWorldFile(text, problem);
    ASSERT_TRUE(back) << problem;
    EXPECT_EQ(*back, affine) << "have " << formatWorldFile(*back) << "want " << text;
}

// --- Sidecar files ------------------------------------------------------------------------------

struct GeoTags {
    // An empty vector means the tag is not written at all.
    std::vector<double> scale;
    std::vector<double> tiepoints;
    std::vector<double> transformation;
    bool pixelIsPoint = false;
};

/// A 4 x 3 grey TIFF with the given GeoTIFF tags, written by libtiff.
void writeGeoTiff(const fs::path& path, const GeoTags& tags)
{
    // The four GeoTIFF tags are registered as custom arrays of variable length, so TIFFSetField
    // accepts them by number.
    static const TIFFFieldInfo kFields[] = {
        {33550, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char*>("ModelPixelScale")},
        {33922, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char*>("ModelTiepoint")},
        {34264, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char*>("ModelTransformation")},
        {34735, -1, -1, TIFF_SHORT, FIELD_CUSTOM, 1, 1, const_cast<char*>("GeoKeyDirectory")},
    };
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    // ASSERT_NE returns from this void function on failure, before any use of the handle.
    ASSERT_NE(tiff, nullptr);
    TIFFMergeFieldInfo(tiff, kFields, 4);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    // One strip of 3 rows holds the whole 4 x 3 picture, which is the 12 zero bytes written below.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 3);
    if (!tags.scale.empty()) {
        TIFFSetField(tiff, 33550, static_cast<int>(tags.scale.size()), tags.scale.data());
    }
    if (!tags.tiepoints.empty()) {
        TIFFSetField(tiff, 33922, static_cast<int>(tags.tiepoints.size()), tags.tiepoints.data());
    }
    if (!tags.transformation.empty()) {
        TIFFSetField(tiff, 34264, static_cast<int>(tags.transformation.size()), tags.transformation.data());
    }
    // Version 1.1.0, one key: GTRasterTypeGeoKey stored in place.
    const std::uint16_t keys[] = {1, 1, 0, 1, 1025, 0, 1, static_cast<std::uint16_t>(tags.pixelIsPoint ? 2 : 1)};
    TIFFSetField(tiff, 34735, 8, keys);
    const std::uint8_t pixels[12] = {};
    TIFFWriteEncodedStrip(tiff, 0, const_cast<std::uint8_t*>(pixels), 12);
    TIFFClose(tiff);
}

/// The position the map job finds for `picture`: a TIFF is loaded, its position tags coming
/// with its pixels; for other formats only the files beside it are read, so that the picture
/// itself need not exist.
MapPosition positionOf(const fs::path& picture, std::string& warning)
{
    // Only a lower-case ".tif" is loaded as a picture, so ".tiff" and "J.PNG" are read from their
    // side files alone.
    if (picture.extension() == ".tif") {
        MapFile map = loadMap(picture);
        warning = map.warning;
        return map.position;
    }
    return readMapPosition(picture, {}, warning);
}

TEST(SideFilePlan, LeavesTheNewPicturesFilesAndNoneOfTheOldOnes)
{
    using Kind = SideFileStep::Kind;
    const auto write = [](std::string name, std::string text) {
        return SideFileStep{.kind = Kind::Write, .name = std::move(name), .text = std::move(text)};
    };
    const auto remove = [](std::string name) { return SideFileStep{.kind = Kind::Remove, .name = std::move(name), .text = {}}; };
    const SideFileTexts everything{.worldFile = "W", .projection = "P", .gdalSidecar = "S"};
    struct Case {
        std::string_view name;
        std::string picture;
        ImageFileType type;
        SideFileTexts texts;
        std::vector<std::string> present;
        std::vector<SideFileStep> want;
    };
    // Files of another format or another stem, such as map.tfw or mapa.pgw, are never touched. A
    // file present in another case, such as map.PGW, is removed under its own spelling. When a
    // picture with another extension shares the stem, the shared .wld and .prj stay.
    const Case kCases[] = {
        {"a position: its three files", "map.png", ImageFileType::Png, everything, {},
         {write("map.pgw", "W"), write("map.prj", "P"), write("map.png.aux.xml", "S")}},
        {"a position over an older one: replaced, other spellings left", "map.png", ImageFileType::Png, everything,
         {"map.png", "map.pgw", "map.pngw", "map.wld", "map.prj", "map.png.aux.xml"},
         {write("map.pgw", "W"), write("map.prj", "P"), write("map.png.aux.xml", "S")}},
        {"no position over one: every file of the old one goes", "map.png", ImageFileType::Png, {},
         {"map.png", "map.PGW", "map.pngw", "map.wld", "map.prj", "map.png.aux.xml", "map.tfw", "mapa.pgw"},
         {remove("map.PGW"), remove("map.pngw"), remove("map.wld"), remove("map.prj"), remove("map.png.aux.xml")}},
        {"no position beside another picture of the stem: the shared files stay", "map.png", ImageFileType::Png, {},
         {"map.png", "map.pgw", "map.wld", "map.PRJ", "map.jpg", "map.png.aux.xml", "map.jpg.aux.xml"},
         {remove("map.pgw"), remove("map.png.aux.xml")}},
        {"a JPEG's three spellings", "scan.jpeg", ImageFileType::Jpeg, {},
         {"scan.jgw", "scan.jpegw", "scan.jpw", "scan.jpgw"},
         {remove("scan.jgw"), remove("scan.jpegw"), remove("scan.jpw")}},
        {"a GeoTIFF with its position in its tags: the old world file and side-car go", "map.tif", ImageFileType::Tiff,
         {}, {"map.tfw", "map.tif.aux.xml"}, {remove("map.tfw"), remove("map.tif.aux.xml")}},
        {"a position without a system: a stale projection file goes", "map.bmp", ImageFileType::Bmp,
         {.worldFile = "W", .projection = {}, .gdalSidecar = {}}, {"map.prj", "map.bpw"},
         {write("map.bpw", "W"), remove("map.prj")}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(planSideFiles(c.picture, c.type, c.texts, c.present), c.want);
    }
}

using SidecarTest = veltrask::testing::ScratchFolderTest;

// The two world files differ only in pixel size, 2 against 3, so position.affine->a tells which
// one was read.
constexpr std::string_view kWorld = "2\n0\n0\n-2\n100\n200\n";
constexpr std::string_view kOtherWorld = "3\n0\n0\n-3\n100\n200\n";

TEST_F(SidecarTest, TheFormatsOwnWorldFileComesBeforeWld)
{
    struct Case {
        std::string_view name;
        std::string picture;
        std::vector<std::pair<std::string, std::string_view>> sidecars;
        std::optional<double> wantScale;
        std::string_view wantWarningStart;
    };
    const Case kCases[] = {
        {"png with .pgw and .wld", "a.png", {{"a.pgw", kWorld}, {"a.wld", kOtherWorld}}, 2, ""},
        {"jpeg with .wld only", "b.jpeg", {{"b.wld", kOtherWorld}}, 3, ""},
        {"bmp with an upper-case .BPW", "c.bmp", {{"c.BPW", kWorld}}, 2, ""},
        {"tif without tags, with .tfw", "d.tif", {{"d.tfw", kWorld}}, 2, ""},
        {"png with a world file of another format", "e.png", {{"e.jgw", kWorld}}, std::nullopt, ""},
        {"no sidecar: no position, no warning", "f.png", {}, std::nullopt, ""},
        {"a broken .pgw: one warning, no position", "g.png", {{"g.pgw", "1\n0\n0\n"}, {"g.wld", kWorld}},
         std::nullopt, "g.pgw: the world file is ignored: it holds 3 of the six numbers"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        for (const auto& [name, text] : c.sidecars) {
            write(name, text);
        }
        // A .tif is loaded, so it must be a real TIFF; with no tags its position can only come
        // from the side file.
        if (c.picture.ends_with(".tif")) {
            writeGeoTiff(file(c.picture), {});
        }
        std::string warning;
        const MapPosition position = positionOf(file(c.picture), warning);
        ASSERT_EQ(position.affine.has_value(), c.wantScale.has_value());
        if (c.wantScale) {
            EXPECT_EQ(position.affine->a, *c.wantScale);
        }
        if (c.wantWarningStart.empty()) {
            EXPECT_EQ(warning, "");
        } else {
            // Only the end of the warning is fixed; what comes before it is not compared.
            EXPECT_TRUE(warning.ends_with(c.wantWarningStart)) << "have " << warning;
        }
    }
}

TEST_F(SidecarTest, WorldFileSpellingsAreTriedInGdalsOrder)
{
    // First and last letter of the extension with 'w', the whole extension with 'w', .jpw for
    // a JPEG, then .wld: the order in which GDAL looks, so that both find the same file.
    struct Case {
        std::string_view name;
        std::string picture;
        std::vector<std::pair<std::string, std::string_view>> sidecars;
        std::optional<double> wantScale;
    };
    const Case kCases[] = {
        {"tif with .tifw", "a.tif", {{"a.tifw", kWorld}}, 2},
        {"tif: .tfw before .tifw", "b.tif", {{"b.tfw", kWorld}, {"b.tifw", kOtherWorld}}, 2},
        {"tiff: .tiffw before .wld", "c.tiff", {{"c.tiffw", kWorld}, {"c.wld", kOtherWorld}}, 2},
        {"tiff with an upper-case .TFW", "d.tiff", {{"d.TFW", kWorld}}, 2},
        {"jpg: .jpgw before .jpw", "e.jpg", {{"e.jpgw", kWorld}, {"e.jpw", kOtherWorld}}, 2},
        {"jpeg: .jgw before .jpegw", "f.jpeg", {{"f.jgw", kWorld}, {"f.jpegw", kOtherWorld}}, 2},
        {"jpeg: .jpw before .wld", "g.jpeg", {{"g.jpw", kWorld}, {"g.wld", kOtherWorld}}, 2},
        {"png with an upper-case .PNGW", "h.png", {{"h.PNGW", kWorld}}, 2},
        {"bmp: .bmpw before .wld", "i.bmp", {{"i.bmpw", kWorld}, {"i.wld", kOtherWorld}}, 2},
        {"an upper-case picture name with a lower-case .pgw", "J.PNG", {{"J.pgw", kWorld}}, 2},
        {"png: .jpw belongs to JPEG only", "k.png", {{"k.jpw", kWorld}}, std::nullopt},
        {"png: .tifw belongs to TIFF only", "l.png", {{"l.tifw", kWorld}}, std::nullopt},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        for (const auto& [name, text] : c.sidecars) {
            write(name, text);
        }
        if (c.picture.ends_with(".tif")) {
            writeGeoTiff(file(c.picture), {});
        }
        std::string warning;
        const MapPosition position = positionOf(file(c.picture), warning);
        EXPECT_EQ(warning, "");
        // On failure, the message shows which position was read.
        ASSERT_EQ(position.affine.has_value(), c.wantScale.has_value())
            << "have " << (position.affine ? formatWorldFile(*position.affine) : "no position");
        if (c.wantScale) {
            EXPECT_EQ(position.affine->a, *c.wantScale) << "read from " << position.affineFile;
        }
    }
}

// The position read beside map.png is written beside a JPEG result under that format's spelling,
// .jgw, and the projection file is copied byte for byte, CRLF included.
TEST_F(SidecarTest, WorldFileAndProjectionAreWrittenBesideTheResult)
{
    // map.png may be empty because a PNG's position is read from its side files only.
    write("map.png", "");
    write("map.pgw", kWorld);
    write("map.prj", "PROJCS[\"ETRS89 / Poland CS92\"]\r\n");
    std::string warning;
    const MapPosition position = positionOf(file("map.png"), warning);
    ASSERT_TRUE(position.affine);
    EXPECT_EQ(position.projectionFile, file("map.prj"));
    fs::create_directory(file("out"));
    writeMapPosition(position, file("out/turned.jpg"), ImageFileType::Jpeg);
    std::ifstream world(file("out/turned.jgw"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(world), {}), kWorld);
    std::ifstream projection(file("out/turned.prj"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(projection), {}), "PROJCS[\"ETRS89 / Poland CS92\"]\r\n");

    // Without a position nothing is written.
    writeMapPosition({}, file("out/plain.bmp"), ImageFileType::Bmp);
    EXPECT_FALSE(fs::exists(file("out/plain.bpw")));
}

TEST_F(SidecarTest, AProjectionFileBecomesGeoTiffKeysWhereThePictureHasNone)
{
    // A transverse Mercator on a meridian that no EPSG system uses.
    constexpr std::string_view kLocalPrj =
        "PROJCS[\"Local_TM\",GEOGCS[\"GCS_ETRS_1989\",DATUM[\"D_ETRS_1989\",SPHEROID[\"GRS_1980\",6378137.0,"
        "298.257222101]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],"
        "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",0.0],PARAMETER[\"False_Northing\",0.0],"
        "PARAMETER[\"Central_Meridian\",19.5],PARAMETER[\"Scale_Factor\",1.0],PARAMETER[\"Latitude_Of_Origin\",0.0],"
        "UNIT[\"Meter\",1.0]]";
    // This is exactly the directory that writeGeoTiff writes for a raster that is an area.
    const std::vector<std::uint16_t> kRasterTypeOnly = {1, 1, 0, 1, 1025, 0, 1, 1};
    struct Case {
        std::string_view name;
        std::string picture;
        std::string_view projection;
        std::optional<std::uint16_t> wantProjectedCode; ///< nothing: no keys made
        std::vector<std::uint16_t> wantDirectory;       ///< when no code: the keys found
        std::string_view wantWarningEnd;
    };
    const Case kCases[] = {
        {"PNG with ArcGIS's .prj of Poland CS92", "a.png", kPolandPrj, 2180, {}, ""},
        {"BMP with a .prj that no EPSG code names: no keys, and no warning, as the file travels whole", "b.bmp",
         kLocalPrj, std::nullopt, {}, ""},
        {"JPEG with a .prj PROJ cannot read", "c.jpg", "PROJCS[\"ETRS89 / Poland CS92\"]", std::nullopt, {},
         "c.prj: the projection file gives no GeoTIFF keys: proj_create: missing CONVERSION node"},
        {"a TIFF's own keys come first", "d.tif", kPolandPrj, std::nullopt, kRasterTypeOnly, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The .prj and .wld are named after the picture's stem.
        write(fs::path(c.picture).replace_extension(".prj").string(), c.projection);
        write(fs::path(c.picture).replace_extension(".wld").string(), kWorld);
        if (c.picture.ends_with(".tif")) {
            writeGeoTiff(file(c.picture), {});
        }
        std::string warning;
        const MapPosition position = positionOf(file(c.picture), warning);
        EXPECT_TRUE(position.affine);
        if (c.wantProjectedCode) {
            // After a header of four shorts, each key takes four shorts, so shorts 16 to 19 are
            // the fourth key, with its value at short 19.
            ASSERT_GE(position.geoKeys.directory.size(), 20U);
            EXPECT_EQ(position.geoKeys.directory[16], 3072) << "ProjectedCSTypeGeoKey";
            EXPECT_EQ(position.geoKeys.directory[19], *c.wantProjectedCode);
        } else {
            EXPECT_EQ(position.geoKeys.directory, c.wantDirectory);
        }
        if (c.wantWarningEnd.empty()) {
            EXPECT_EQ(warning, "");
        } else {
            EXPECT_TRUE(warning.ends_with(c.wantWarningEnd)) << "have " << warning;
        }
    }
}

// --- GeoTIFF ---------------------------------------------------------------------------------

TEST_F(SidecarTest, GeoTiffTagsGiveTheCentreOfTheFirstPixel)
{
    struct Case {
        std::string_view name;
        GeoTags tags;
        std::optional<Affine> want;
        std::string_view warningEnd;
    };
    // With scale (2, 3) and tie (0, 0) at (1000, 5000), an area raster moves to the first pixel's
    // centre: c = 1000 + 2/2 = 1001 and f = 5000 - 3/2 = 4998.5. A tie at pixel (1, 2) gives c =
    // 1000 - 2 + 1 = 999 and f = 5000 + 6 - 1.5 = 5004.5. The transformation moves by half of each
    // column's sum: c = 1000 + (2 + 1)/2 = 1001.5 and f = 5000 + (1 - 3)/2 = 4999.
    const Case kCases[] = {
        {"scale and tie point, raster is area", {{2, 3, 0}, {0, 0, 0, 1000, 5000, 0}, {}, false},
         Affine{.a = 2, .b = 0, .c = 1001, .d = 0, .e = -3, .f = 4998.5}, ""},
        {"scale and tie point, raster is point", {{2, 3, 0}, {0, 0, 0, 1000, 5000, 0}, {}, true},
         Affine{.a = 2, .b = 0, .c = 1000, .d = 0, .e = -3, .f = 5000}, ""},
        {"tie point at pixel (1, 2)", {{2, 3, 0}, {1, 2, 0, 1000, 5000, 0}, {}, false},
         Affine{.a = 2, .b = 0, .c = 999, .d = 0, .e = -3, .f = 5004.5}, ""},
        {"transformation, raster is area",
         {{}, {}, {2, 1, 0, 1000, 1, -3, 0, 5000, 0, 0, 0, 0, 0, 0, 0, 1}, false},
         Affine{.a = 2, .b = 1, .c = 1001.5, .d = 1, .e = -3, .f = 4999}, ""},
        {"scale without tie point", {{2, 3, 0}, {}, {}, false}, std::nullopt, "ModelTiepoint is missing or short"},
        {"short transformation", {{}, {}, {2, 1, 0, 1000}, false}, std::nullopt, "ModelTransformation holds 4 of 16 values"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const fs::path path = file("geo.tif");
        writeGeoTiff(path, c.tags);
        std::string warning;
        const MapPosition position = positionOf(path, warning);
        ASSERT_EQ(position.affine.has_value(), c.want.has_value()) << "warning: " << warning;
        if (c.want) {
            EXPECT_EQ(*position.affine, *c.want) << "have " << formatWorldFile(*position.affine);
            EXPECT_EQ(warning, "");
        } else {
            EXPECT_TRUE(warning.ends_with(c.warningEnd)) << "have " << warning;
        }
    }
}

TEST_F(SidecarTest, AGeoTiffIsReadOnceItsPositionComingWithItsPixels)
{
    // The picture is loaded, then its file is gone: the position the job finds can only have
    // come with the pixels, not from a second reading of the TIFF.
    const fs::path path = file("geo.tif");
    writeGeoTiff(path, {{2, 3, 0}, {0, 0, 0, 1000, 5000, 0}, {}, false});
    // The affine is checked on the loaded graphic before the file is removed, so the later
    // position cannot come from the file on disk.
    TPicture picture;
    picture.LoadFromFile(path);
    ASSERT_EQ(picture.Graphic()->geoTiff.affine, (Affine{.a = 2, .b = 0, .c = 1001, .d = 0, .e = -3, .f = 4998.5}));
    fs::remove(path);
    std::string warning;
    const MapPosition position = mapPositionOf(picture, path, warning);
    ASSERT_TRUE(position.affine) << "warning: " << warning;
    EXPECT_EQ(*position.affine, (Affine{.a = 2, .b = 0, .c = 1001, .d = 0, .e = -3, .f = 4998.5}))
        << "have " << formatWorldFile(*position.affine);
    // affineFile still names the TIFF, even though it no longer exists on disk.
    EXPECT_EQ(position.affineFile, path);
    EXPECT_EQ(warning, "");
}

} // namespace
} // namespace veltrask::images
