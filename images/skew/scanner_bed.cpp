// SPDX-License-Identifier: MIT
// The ink that touches most of the border, filled from the border and cleared.
#include "images/skew/scanner_bed.h"

#include <vector>

namespace veltrask::images::skew {

namespace {

// A bed surrounds the sheet: at least this share of the border is ink. A frame line or a dark
// area cut by the picture's edge covers far less.
constexpr double kBedBorderShare = 0.4;

} // namespace

bool clearScannerBed(InkImage& image)
{
    const std::int32_t width = image.width;
    const std::int32_t height = image.height;
    if (width < 3 || height < 3) {
        return false;
    }
    const auto index = [width](std::int32_t x, std::int32_t y) {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
    };
    std::vector<std::size_t> border;
    for (std::int32_t x = 0; x < width; ++x) {
        border.push_back(index(x, 0));
        border.push_back(index(x, height - 1));
    }
    for (std::int32_t y = 1; y + 1 < height; ++y) {
        border.push_back(index(0, y));
        border.push_back(index(width - 1, y));
    }
    std::size_t inkOnBorder = 0;
    for (const std::size_t at : border) {
        inkOnBorder += image.ink[at];
    }
    if (static_cast<double>(inkOnBorder) < kBedBorderShare * static_cast<double>(border.size())) {
        return false;
    }
    // Fill from every ink pixel of the border through ink (four neighbours), clearing as it goes.
    std::vector<std::size_t> pending;
    for (const std::size_t at : border) {
        if (image.ink[at] != 0) {
            image.ink[at] = 0;
            pending.push_back(at);
        }
    }
    const auto size = static_cast<std::size_t>(width);
    std::uint64_t cleared = 0;
    while (!pending.empty()) {
        const std::size_t at = pending.back();
        pending.pop_back();
        ++cleared;
        const std::size_t x = at % size;
        const std::size_t neighbours[] = {x > 0 ? at - 1 : at, x + 1 < size ? at + 1 : at, at >= size ? at - size : at,
                                          at + size < image.ink.size() ? at + size : at};
        for (const std::size_t next : neighbours) {
            if (image.ink[next] != 0) {
                image.ink[next] = 0;
                pending.push_back(next);
            }
        }
    }
    image.inkPixels -= cleared;
    return true;
}

} // namespace veltrask::images::skew
