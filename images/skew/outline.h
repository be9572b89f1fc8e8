// SPDX-License-Identifier: MIT
// What lies around the content: a light fill beyond a grey scan's edge, found before the ink is judged.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace veltrask::images::skew {

/// The greys' light class as Otsu's threshold splits `histogram`: the threshold (the last grey
/// of the dark class), the distance of the two classes' means, and the grey below which 90% of
/// the light class lies.
struct GreyClasses {
    int threshold = 0;
    int contrast = 0;
    int lightHigh = 255;
};
GreyClasses splitGreys(const std::array<std::uint64_t, 256>& histogram);

/// Marks (1) the pixels of a reduced grey picture (width x height, row by row) that are lighter
/// than its paper and are reached from the picture's border through such pixels: the canvas
/// around a grey or yellowed scan that an earlier turn filled with white, or the white lid
/// around a sheet laid on the glass. The paper is judged in the middle of the picture, where the
/// content is; a sheet whose paper is as light as anything around it gives no marks. Without
/// this, Otsu's threshold could fall between the paper and such a fill and the whole sheet
/// would be one block of ink whose edges are the outline, not the content. Returns an empty
/// vector when nothing is marked.
std::vector<std::uint8_t> lightSurround(const std::vector<std::uint8_t>& greys, std::int32_t width, std::int32_t height);

/// Marks (1) the fill of an earlier turn: the pixels of one even grey (within a grey or two,
/// as the block means of a flat fill are, through JPEG too) reached from a run of such pixels on
/// the picture's border, and not reaching into the middle of the picture, where the content
/// is: even grey there is the scan's own flat paper (clipped white, a bilevel page). A dark bed or margin
/// that the fill cut away from the picture's border still touches the fill, and is found by
/// that (clearScannerBed). Returns an empty vector when nothing is marked.
std::vector<std::uint8_t> evenFill(const std::vector<std::uint8_t>& greys, std::int32_t width, std::int32_t height);

} // namespace veltrask::images::skew
