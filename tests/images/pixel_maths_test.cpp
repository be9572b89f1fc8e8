// SPDX-License-Identifier: MIT
// Tests of the shared pixel rules: indexed depths, premultiplying alpha and undoing it.
#include "images/pixel_maths.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace veltrask::images {
namespace {

TEST(PixelMaths, IndexedDepthsAreOneTwoFourAndEightBits)
{
    for (int bits = 0; bits <= 64; ++bits) {
        const bool want = bits == 1 || bits == 2 || bits == 4 || bits == 8;
        EXPECT_EQ(isIndexedDepth(bits), want) << bits << " bits";
    }
}

TEST(PixelMaths, WorkedExamples)
{
    struct Case {
        std::string_view name;
        std::uint8_t colour;
        std::uint8_t alpha;
        std::uint8_t wantPremultiplied; // premultiplyColour(colour, alpha)
        std::uint8_t wantUnpremultiplied; // unpremultiplyColour(colour, alpha)
    };
    const Case kCases[] = {
        {"opaque keeps the colour", 200, 255, 200, 200},
        {"transparent gives black both ways", 200, 0, 0, 0},
        {"half alpha, rounded to nearest", 255, 128, 128, 255},
        {"a third, rounding down", 100, 85, 33, 255},
        {"a colour above its alpha is capped at 255", 90, 60, 21, 255},
        {"low alpha, division rounded half up", 1, 2, 0, 128},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(premultiplyColour(c.colour, c.alpha), c.wantPremultiplied)
            << c.name << ": premultiply " << int{c.colour} << " by " << int{c.alpha};
        EXPECT_EQ(unpremultiplyColour(c.colour, c.alpha), c.wantUnpremultiplied)
            << c.name << ": unpremultiply " << int{c.colour} << " by " << int{c.alpha};
    }
}

TEST(PixelMaths, UnpremultiplyingAPremultipliedColourAndPremultiplyingAgainRestoresIt)
{
    // Every valid premultiplied colour (at most its alpha) survives the way out to plain colour
    // and back, which is what a BMP written from a premultiplied bitmap and read again needs.
    for (unsigned alpha = 0; alpha <= 255; ++alpha) {
        for (unsigned colour = 0; colour <= alpha; ++colour) {
            const auto a = static_cast<std::uint8_t>(alpha);
            const auto p = static_cast<std::uint8_t>(colour);
            const std::uint8_t have = premultiplyColour(unpremultiplyColour(p, a), a);
            ASSERT_EQ(have, alpha == 0 ? 0 : p) << "colour " << colour << ", alpha " << alpha;
        }
    }
}

TEST(PixelMaths, RowsChangeTheColoursOfEachPixelAndKeepItsAlpha)
{
    std::array<std::uint8_t, 12> row{10, 20, 30, 255, 200, 100, 50, 128, 7, 8, 9, 0};
    premultiplyRow(row.data(), 3);
    EXPECT_EQ(row, (std::array<std::uint8_t, 12>{10, 20, 30, 255, 100, 50, 25, 128, 0, 0, 0, 0}));
    unpremultiplyRow(row.data(), 3);
    EXPECT_EQ(row, (std::array<std::uint8_t, 12>{10, 20, 30, 255, 199, 100, 50, 128, 0, 0, 0, 0}));
}

} // namespace
} // namespace veltrask::images
