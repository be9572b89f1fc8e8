// SPDX-License-Identifier: MIT
// The light surround of a sheet: Otsu's classes in the middle, then a fill from the border through what is lighter than the paper.
#include "images/skew/outline.h"

#include <algorithm>

namespace veltrask::images::skew {
namespace {

// A surround smaller than this share of the picture is the grain of the paper at the border.
constexpr double kMinSurroundShare = 0.002;
// The share of the picture's middle quarter that the fill of a turn may cover.
constexpr double kMaxFillInMiddle = 0.02;

} // namespace

GreyClasses splitGreys(const std::array<std::uint64_t, 256>& histogram)
{
    double total = 0;
    double sum = 0;
    for (int i = 0; i < 256; ++i) {
        total += static_cast<double>(histogram[static_cast<std::size_t>(i)]);
        sum += static_cast<double>(i) * static_cast<double>(histogram[static_cast<std::size_t>(i)]);
    }
    double darkCount = 0;
    double darkSum = 0;
    double bestVariance = -1;
    GreyClasses classes;
    for (int i = 0; i < 255; ++i) {
        darkCount += static_cast<double>(histogram[static_cast<std::size_t>(i)]);
        darkSum += static_cast<double>(i) * static_cast<double>(histogram[static_cast<std::size_t>(i)]);
        const double lightCount = total - darkCount;
        if (darkCount == 0 || lightCount == 0) {
            continue;
        }
        const double darkMean = darkSum / darkCount;
        const double lightMean = (sum - darkSum) / lightCount;
        const double variance = darkCount * lightCount * (lightMean - darkMean) * (lightMean - darkMean);
        if (variance > bestVariance) {
            bestVariance = variance;
            classes.threshold = i;
            classes.contrast = static_cast<int>(lightMean - darkMean + 0.5);
        }
    }
    // The 90th percentile of the light class.
    std::uint64_t light = 0;
    for (int i = classes.threshold + 1; i < 256; ++i) {
        light += histogram[static_cast<std::size_t>(i)];
    }
    std::uint64_t below = 0;
    for (int i = classes.threshold + 1; i < 256; ++i) {
        below += histogram[static_cast<std::size_t>(i)];
        if (static_cast<double>(below) >= 0.9 * static_cast<double>(light)) {
            classes.lightHigh = i;
            break;
        }
    }
    return classes;
}

std::vector<std::uint8_t> lightSurround(const std::vector<std::uint8_t>& greys, std::int32_t width, std::int32_t height)
{
    if (width < 5 || height < 5) {
        return {};
    }
    const auto w = static_cast<std::size_t>(width);
    std::array<std::uint64_t, 256> middle{};
    for (std::int32_t y = height / 5; y < height - height / 5; ++y) {
        const std::uint8_t* row = greys.data() + static_cast<std::size_t>(y) * w;
        for (std::int32_t x = width / 5; x < width - width / 5; ++x) {
            ++middle[row[x]];
        }
    }
    const GreyClasses paper = splitGreys(middle);
    // Lighter than nearly all of the paper by more than its grain and a tenth of the print's
    // contrast: white around grey, not the lighter spots of one paper.
    const int lighter = paper.lightHigh + std::max(6, paper.contrast / 10);
    if (lighter >= 255) {
        return {};
    }
    std::vector<std::uint8_t> surround(greys.size(), 0);
    std::vector<std::size_t> pending;
    const auto seed = [&](std::size_t at) {
        if (greys[at] > lighter && surround[at] == 0) {
            surround[at] = 1;
            pending.push_back(at);
        }
    };
    for (std::size_t x = 0; x < w; ++x) {
        seed(x);
        seed((static_cast<std::size_t>(height) - 1) * w + x);
    }
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        seed(y * w);
        seed(y * w + w - 1);
    }
    std::size_t marked = 0;
    while (!pending.empty()) {
        const std::size_t at = pending.back();
        pending.pop_back();
        ++marked;
        const std::size_t x = at % w;
        if (x > 0) {
            seed(at - 1);
        }
        if (x + 1 < w) {
            seed(at + 1);
        }
        if (at >= w) {
            seed(at - w);
        }
        if (at + w < greys.size()) {
            seed(at + w);
        }
    }
    if (static_cast<double>(marked) < kMinSurroundShare * static_cast<double>(greys.size())) {
        return {};
    }
    return surround;
}

std::vector<std::uint8_t> evenFill(const std::vector<std::uint8_t>& greys, std::int32_t width, std::int32_t height)
{
    if (width < 5 || height < 5) {
        return {};
    }
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    const auto near = [](int a, int b) { return a - b <= 1 && b - a <= 1; };
    std::vector<std::uint8_t> fill(greys.size(), 0);
    std::vector<std::pair<std::size_t, std::uint8_t>> pending; // a pixel and its region's grey
    // A region starts where three neighbouring border pixels are even: sensor noise is not.
    const auto seed = [&](std::size_t before, std::size_t at, std::size_t after) {
        if (fill[at] == 0 && near(greys[before], greys[at]) && near(greys[after], greys[at])) {
            fill[at] = 1;
            pending.emplace_back(at, greys[at]);
        }
    };
    for (std::size_t x = 1; x + 1 < w; ++x) {
        seed(x - 1, x, x + 1);
        seed((h - 1) * w + x - 1, (h - 1) * w + x, (h - 1) * w + x + 1);
    }
    for (std::size_t y = 1; y + 1 < h; ++y) {
        seed((y - 1) * w, y * w, (y + 1) * w);
        seed((y - 1) * w + w - 1, y * w + w - 1, (y + 1) * w + w - 1);
    }
    std::size_t marked = 0;
    while (!pending.empty()) {
        const auto [at, grey] = pending.back();
        pending.pop_back();
        ++marked;
        const std::size_t x = at % w;
        const std::size_t neighbours[] = {x > 0 ? at - 1 : at, x + 1 < w ? at + 1 : at, at >= w ? at - w : at,
                                          at + w < greys.size() ? at + w : at};
        for (const std::size_t next : neighbours) {
            if (fill[next] == 0 && near(greys[next], greys[at]) && greys[next] - grey <= 2 && grey - greys[next] <= 2) {
                fill[next] = 1;
                pending.emplace_back(next, grey);
            }
        }
    }
    if (static_cast<double>(marked) < kMinSurroundShare * static_cast<double>(greys.size())) {
        return {};
    }
    // A fill lies around the scan; even grey that reaches into the middle is the paper itself
    // (clipped white, a bilevel or drawn page), which touches every letter.
    std::size_t middle = 0;
    for (std::size_t y = h / 4; y < h - h / 4; ++y) {
        for (std::size_t x = w / 4; x < w - w / 4; ++x) {
            middle += fill[y * w + x];
        }
    }
    if (static_cast<double>(middle) > kMaxFillInMiddle * static_cast<double>((h - h / 4 - h / 4) * (w - w / 4 - w / 4))) {
        return {};
    }
    return fill;
}

} // namespace veltrask::images::skew
