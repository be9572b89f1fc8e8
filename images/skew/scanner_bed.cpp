// SPDX-License-Identifier: MIT
// Dark ink that holds a stretch of the border, filled from the border and cleared.
#include "images/skew/scanner_bed.h"

#include <vector>

namespace veltrask::images::skew {

namespace {

// A bed surrounds the sheet: at least this share of the border is ink. A frame line or a dark
// area cut by the picture's edge covers far less.
constexpr double kBedBorderShare = 0.4;
// A dark margin, the bed on one or two sides, or the fill of an earlier turn in a corner holds
// at least this share of the border by itself...
constexpr double kMarginBorderShare = 0.02;
// ...and is a solid area: this many of its pixels for each of its border pixels lie two
// pixels or more inside it each way. A line that the picture's edge cuts or that runs along it,
// a frame and the network of lines joined to it, are thinner than that.
constexpr double kMarginDepth = 3;
constexpr std::int32_t kErosion = 2;
// ...solid where it meets the border, too: at least this share of its border pixels lie that
// deep inside it. A network of lines that reaches the border in many places (a map's grid,
// contours, roads and rivers without a frame) may hold thick lines, a river or a road, whose
// pixels are deep enough, but it meets the border with thin lines and the ends of thick ones.
constexpr double kMarginSolidBorder = 0.5;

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
    const std::size_t borderLength = border.size();
    std::size_t inkOnBorder = 0;
    for (const std::size_t at : border) {
        inkOnBorder += image.ink[at];
    }
    const bool surrounded = static_cast<double>(inkOnBorder) >= kBedBorderShare * static_cast<double>(border.size());
    const auto size = static_cast<std::size_t>(width);
    // The fill of an earlier turn is outside the scan as the picture's border is: what touches
    // it touches the scan's own border.
    const auto onPictureBorder = [&](std::size_t at) {
        const std::size_t x = at % size;
        return x == 0 || x + 1 == size || at < size || at + size >= image.ink.size();
    };
    const auto onBorder = [&](std::size_t at) {
        if (onPictureBorder(at)) {
            return true;
        }
        return !image.fill.empty() &&
               (image.fill[at - 1] != 0 || image.fill[at + 1] != 0 || image.fill[at - size] != 0 || image.fill[at + size] != 0);
    };
    if (!image.fill.empty()) {
        for (std::size_t at = 0; at < image.ink.size(); ++at) {
            if (image.ink[at] != 0 && image.fill[at] == 0 && onBorder(at)) {
                border.push_back(at);
            }
        }
    }
    // Each piece of ink that touches the border is gathered (marked 2 meanwhile), then cleared
    // when it is a bed or a margin, else given back.
    std::vector<std::size_t> piece;
    std::vector<std::size_t> pending;
    std::vector<std::size_t> kept;
    bool cleared = false;
    for (const std::size_t start : border) {
        if (image.ink[start] != 1) {
            continue;
        }
        piece.clear();
        image.ink[start] = 2;
        pending.push_back(start);
        std::size_t touching = 0;
        bool reachesPictureBorder = false;
        while (!pending.empty()) {
            const std::size_t at = pending.back();
            pending.pop_back();
            piece.push_back(at);
            touching += onBorder(at) ? 1u : 0u;
            reachesPictureBorder = reachesPictureBorder || onPictureBorder(at);
            const std::size_t x = at % size;
            const std::size_t neighbours[] = {x > 0 ? at - 1 : at, x + 1 < size ? at + 1 : at, at >= size ? at - size : at,
                                              at + size < image.ink.size() ? at + size : at};
            for (const std::size_t next : neighbours) {
                if (image.ink[next] == 1) {
                    image.ink[next] = 2;
                    pending.push_back(next);
                }
            }
        }
        bool margin = static_cast<double>(touching) >= kMarginBorderShare * static_cast<double>(borderLength) &&
                      static_cast<double>(piece.size()) >= kMarginDepth * static_cast<double>(touching);
        if (margin) {
            // Beyond the picture's edge, and the fill of an earlier turn beyond the scan's,
            // count as the piece, so that a bed is not thinned there.
            const auto inPiece = [&](std::int64_t x, std::int64_t y) {
                if (x < 0 || y < 0 || x >= width || y >= height) {
                    return true;
                }
                const std::size_t at = index(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
                return image.ink[at] == 2 || (!image.fill.empty() && image.fill[at] != 0);
            };
            std::size_t deep = 0;
            std::size_t deepOnBorder = 0;
            for (const std::size_t at : piece) {
                const auto x = static_cast<std::int64_t>(at % size);
                const auto y = static_cast<std::int64_t>(at / size);
                bool inside = true;
                for (std::int64_t k = 1; k <= kErosion && inside; ++k) {
                    inside = inPiece(x - k, y) && inPiece(x + k, y) && inPiece(x, y - k) && inPiece(x, y + k);
                }
                deep += inside ? 1u : 0u;
                deepOnBorder += inside && onBorder(at) ? 1u : 0u;
            }
            margin = static_cast<double>(deep) >= kMarginDepth * static_cast<double>(touching) &&
                     static_cast<double>(deepOnBorder) >= kMarginSolidBorder * static_cast<double>(touching);
        }
        if ((surrounded && reachesPictureBorder) || margin) {
            for (const std::size_t at : piece) {
                image.ink[at] = 0;
            }
            image.inkPixels -= piece.size();
            image.bedPixels += piece.size();
            cleared = true;
        } else {
            kept.insert(kept.end(), piece.begin(), piece.end());
        }
    }
    for (const std::size_t at : kept) {
        image.ink[at] = 1;
    }
    return cleared;
}

} // namespace veltrask::images::skew
