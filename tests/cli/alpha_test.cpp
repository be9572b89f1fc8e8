// SPDX-License-Identifier: MIT
// veltrask-cli on pictures with translucent pixels, made and read back by Pillow: a PNG result keeps
// the alpha with straight colours, JPEG and BMP results get the colours divided back, and an opaque
// picture stays RGB.
#include "tests/cli/cli_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace veltrask::images {
namespace {

using AlphaTest = veltrask::testing::CliFixture;

/// Runs a Python script with Pillow in the test's folder; its standard output is the test's verdict.
veltrask::testing::ProgramRun pillow(const std::filesystem::path& folder, const std::string& script)
{
    // Debian's python3-pil is built for the system's own interpreter, whatever python3 the path finds.
    return veltrask::testing::runProgram({"/usr/bin/python3", "-c", script}, folder);
}

TEST_F(AlphaTest, TranslucentPixelsKeepTheirAlphaAndStraightColours)
{
    // Every alpha level over a few colours, and an opaque RGBA picture.
    const veltrask::testing::ProgramRun made = pillow(dir(), R"(
from PIL import Image
im = Image.new('RGBA', (256, 64))
for x in range(256):
    for y in range(64):
        im.putpixel((x, y), ((x * 7 + y) % 256, (200 + y) % 256, 50 + y, x))
im.save('translucent.png')
Image.new('RGBA', (40, 30), (200, 100, 50, 255)).save('opaque.png')
Image.new('RGBA', (64, 64), (200, 100, 50, 128)).save('flat.png')
)");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    for (const auto& [source, result] : {std::pair{"translucent.png", "turned.png"}, std::pair{"translucent.png", "turned.bmp"},
                                         std::pair{"opaque.png", "opaque-turned.png"}, std::pair{"flat.png", "flat.jpg"}}) {
        const veltrask::testing::ProgramRun turned = run({"rotate", "--angle=90", source, result});
        ASSERT_EQ(turned.exitCode, 0) << turned.err;
    }
    // A quarter turn moves whole pixels: result (x, y) holds source (y, 63 - x). Storing colours
    // premultiplied by alpha costs at most half a level over alpha 128 of the straight colour.
    const veltrask::testing::ProgramRun checked = pillow(dir(), R"(
from PIL import Image
src = Image.open('translucent.png')
png = Image.open('turned.png')
assert png.mode == 'RGBA', png.mode
bmp = Image.open('turned.bmp').convert('RGB')
for x in range(64):
    for y in range(256):
        r, g, b, a = src.getpixel((y, 63 - x))
        have = png.getpixel((x, y))
        assert have[3] == a, (x, y, have, a)
        for result in (have[:3], bmp.getpixel((x, y))):
            if a == 0:
                assert result == (0, 0, 0), (x, y, result)
            elif a >= 128:
                assert all(abs(h - w) <= 1 for h, w in zip(result, (r, g, b))), (x, y, result, (r, g, b, a))
opaque = Image.open('opaque-turned.png')
assert opaque.mode == 'RGB', opaque.mode
assert set(opaque.getdata()) == {(200, 100, 50)}
jpeg = Image.open('flat.jpg').convert('RGB')
assert all(abs(h - w) <= 3 for h, w in zip(jpeg.getpixel((32, 32)), (200, 100, 50))), jpeg.getpixel((32, 32))
print('ok')
)");
    EXPECT_EQ(checked.exitCode, 0) << checked.err;
    EXPECT_EQ(checked.out, "ok\n") << checked.err;
}

} // namespace
} // namespace veltrask::images
