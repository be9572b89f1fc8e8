// SPDX-License-Identifier: MIT
// Letters gathered into words, each word's slope by the sharpness of its darkness profile.
#include "images/skew/word_lines.h"

#include "images/skew/parallel_indices.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <numeric>

namespace veltrask::images::skew {
namespace {

// A letter is a piece of ink no longer than this share of the picture's longer side each way
// (a capital of 14 pt at 300 dpi on a reduced A4 page is a sixtieth)...
constexpr double kMaxLetterShare = 0.025;
// ...of at least this many pixels (less is a dot, a speck or noise).
constexpr std::size_t kMinLetterPixels = 6;
// Letters follow each other in a word with gaps below this share of their typical height and
// overlap by this share of the lower one.
constexpr double kLetterGap = 0.8;
constexpr double kLetterOverlap = 0.3;
// A word has at least this many letters and is this many letter heights long; a line of it
// may rise across its length by the slope of the widest range looked through.
constexpr std::size_t kMinLetters = 3;
constexpr double kMinWordLength = 4;
constexpr double kMaxWordHeight = 2.5;
constexpr std::size_t kMaxWords = 200;
// The profile is kept in quarters of a pixel and blurred by 0.7 pixels, so that a whole-pixel
// shear of the pixels' grid is no sharper than a slope between.
constexpr int kSubSteps = 4;
constexpr double kBlurPixels = 0.7;
constexpr double kCoarseStepDegrees = 0.5;
constexpr double kFineStepDegrees = 0.05;
// Words within this of the median of all agree with it; enough of them make the answer.
constexpr double kConsensusDegrees = 0.5;
constexpr std::size_t kMinAgreeing = 8;
constexpr double kMinIntervalDegrees = 0.02;

struct Box {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0; // right and bottom exclusive
    std::int32_t width() const { return right - left; }
    std::int32_t height() const { return bottom - top; }
};

Box joined(const Box& a, const Box& b)
{
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

struct Letter {
    Box box;
    std::size_t first = 0; ///< its pixels in the pool
    std::size_t count = 0;
};

/// The letters of the picture: its pieces of ink (joined through any of the eight neighbours)
/// small enough each way, with their pixels' indices.
std::vector<Letter> findLetters(const InkImage& image, std::vector<std::size_t>& pool)
{
    const std::int32_t limit = std::max<std::int32_t>(4, static_cast<std::int32_t>(kMaxLetterShare * std::max(image.width, image.height)));
    const auto width = static_cast<std::size_t>(image.width);
    std::vector<std::uint8_t> seen(image.ink);
    std::vector<std::size_t> pending;
    std::vector<Letter> letters;
    for (std::size_t start = 0; start < seen.size(); ++start) {
        if (seen[start] != 1) {
            continue;
        }
        seen[start] = 2;
        pending.push_back(start);
        const std::size_t first = pool.size();
        Box box{static_cast<std::int32_t>(start % width), static_cast<std::int32_t>(start / width), 0, 0};
        box.right = box.left + 1;
        box.bottom = box.top + 1;
        bool small = true;
        while (!pending.empty()) {
            const std::size_t at = pending.back();
            pending.pop_back();
            const auto x = static_cast<std::int32_t>(at % width);
            const auto y = static_cast<std::int32_t>(at / width);
            if (small) {
                box = joined(box, {x, y, x + 1, y + 1});
                small = box.width() <= limit && box.height() <= limit;
                pool.push_back(at);
            }
            for (std::int32_t dy = -1; dy <= 1; ++dy) {
                for (std::int32_t dx = -1; dx <= 1; ++dx) {
                    const std::int32_t nx = x + dx;
                    const std::int32_t ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= image.width || ny >= image.height) {
                        continue;
                    }
                    const std::size_t next = static_cast<std::size_t>(ny) * width + static_cast<std::size_t>(nx);
                    if (seen[next] == 1) {
                        seen[next] = 2;
                        pending.push_back(next);
                    }
                }
            }
        }
        if (small && pool.size() - first >= kMinLetterPixels) {
            letters.push_back({box, first, pool.size() - first});
        } else {
            pool.resize(first);
        }
    }
    return letters;
}

std::size_t rootOf(std::vector<std::size_t>& parent, std::size_t i)
{
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

struct Word {
    Box box;
    std::vector<std::size_t> letters;
};

/// The letters gathered into words: each joined to the letters that follow it closely on about
/// the same row.
/// The value that half the weight lies at or below, of (value, weight) pairs.
double weightedMedian(std::vector<std::pair<double, double>> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    double total = 0;
    for (const auto& [value, weight] : values) {
        total += weight;
    }
    double below = 0;
    for (const auto& [value, weight] : values) {
        below += weight;
        if (2 * below >= total) {
            return value;
        }
    }
    return values.back().first;
}

/// The typical height of a letter: the median of the letters' heights.
double typicalHeight(const std::vector<Letter>& letters)
{
    std::vector<std::pair<double, double>> heights;
    for (const Letter& letter : letters) {
        heights.emplace_back(letter.box.height(), 1.0);
    }
    return weightedMedian(heights);
}

std::vector<Word> gatherWords(const InkImage& image, const std::vector<Letter>& letters, double letterHeight, double rangeDegrees)
{
    if (letters.empty()) {
        return {};
    }
    const auto gap = static_cast<std::int32_t>(std::ceil(kLetterGap * letterHeight));
    // A grid of cells, each listing the letters whose box (widened by the gap) reaches it.
    const std::int32_t cell = std::max<std::int32_t>(16, 2 * (static_cast<std::int32_t>(letterHeight) + gap));
    const std::int32_t columns = image.width / cell + 1;
    const std::int32_t rows = image.height / cell + 1;
    std::vector<std::vector<std::size_t>> cells(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
    for (std::size_t i = 0; i < letters.size(); ++i) {
        const Box& b = letters[i].box;
        for (std::int32_t cy = b.top / cell; cy <= (b.bottom - 1) / cell; ++cy) {
            for (std::int32_t cx = std::max(0, b.left - gap) / cell; cx <= std::min(image.width - 1, b.right - 1 + gap) / cell; ++cx) {
                cells[static_cast<std::size_t>(cy) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(cx)].push_back(i);
            }
        }
    }
    std::vector<std::size_t> parent(letters.size());
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    for (const std::vector<std::size_t>& members : cells) {
        for (std::size_t a = 0; a < members.size(); ++a) {
            for (std::size_t b = a + 1; b < members.size(); ++b) {
                const Box& p = letters[members[a]].box;
                const Box& q = letters[members[b]].box;
                const std::int32_t apart = std::max(q.left - p.right, p.left - q.right);
                const std::int32_t overlap = std::min(p.bottom, q.bottom) - std::max(p.top, q.top);
                if (apart <= gap && overlap >= kLetterOverlap * std::min(p.height(), q.height())) {
                    parent[rootOf(parent, members[a])] = rootOf(parent, members[b]);
                }
            }
        }
    }
    std::vector<Word> groups(letters.size());
    for (std::size_t i = 0; i < letters.size(); ++i) {
        Word& word = groups[rootOf(parent, i)];
        word.box = word.letters.empty() ? letters[i].box : joined(word.box, letters[i].box);
        word.letters.push_back(i);
    }
    const double rise = std::tan(rangeDegrees * std::numbers::pi / 180);
    std::vector<Word> words;
    for (Word& word : groups) {
        if (word.letters.size() >= kMinLetters && word.box.width() >= kMinWordLength * letterHeight &&
            word.box.height() <= kMaxWordHeight * letterHeight + word.box.width() * rise) {
            words.push_back(std::move(word));
        }
    }
    std::sort(words.begin(), words.end(), [](const Word& a, const Word& b) { return a.box.width() > b.box.width(); });
    if (words.size() > kMaxWords) {
        words.resize(kMaxWords);
    }
    return words;
}

/// A word's pixels, from its middle, with the darkness of each below the paper around it.
struct WordPixels {
    std::vector<float> x, y, weight;
    double halfWidth = 0, halfHeight = 0;
};

WordPixels pixelsOf(const InkImage& image, const std::vector<Letter>& letters, const std::vector<std::size_t>& pool, const Word& word)
{
    // The word's box widened by two pixels: its letters' pixels and their neighbours, the edges
    // where the grey passes from ink to paper.
    const Box box{std::max(0, word.box.left - 2), std::max(0, word.box.top - 2), std::min(image.width, word.box.right + 2),
                  std::min(image.height, word.box.bottom + 2)};
    const auto boxWidth = static_cast<std::size_t>(box.width());
    std::vector<std::uint8_t> near(boxWidth * static_cast<std::size_t>(box.height()), 0);
    const auto width = static_cast<std::size_t>(image.width);
    for (const std::size_t index : word.letters) {
        const Letter& letter = letters[index];
        for (std::size_t i = letter.first; i < letter.first + letter.count; ++i) {
            const auto x = static_cast<std::int32_t>(pool[i] % width) - box.left;
            const auto y = static_cast<std::int32_t>(pool[i] / width) - box.top;
            for (std::int32_t dy = -1; dy <= 1; ++dy) {
                for (std::int32_t dx = -1; dx <= 1; ++dx) {
                    if (x + dx >= 0 && y + dy >= 0 && x + dx < box.width() && y + dy < box.height()) {
                        near[static_cast<std::size_t>(y + dy) * boxWidth + static_cast<std::size_t>(x + dx)] = 1;
                    }
                }
            }
        }
    }
    // The paper is the grey that nine tenths of the box are darker than or as dark as.
    std::array<std::uint32_t, 256> histogram{};
    for (std::int32_t y = box.top; y < box.bottom; ++y) {
        for (std::int32_t x = box.left; x < box.right; ++x) {
            ++histogram[image.grey[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)]];
        }
    }
    const std::uint64_t total = static_cast<std::uint64_t>(box.width()) * static_cast<std::uint64_t>(box.height());
    std::uint64_t below = 0;
    int paper = 255;
    for (int grey = 0; grey < 256; ++grey) {
        below += histogram[static_cast<std::size_t>(grey)];
        if (10 * below >= 9 * total) {
            paper = grey;
            break;
        }
    }
    WordPixels pixels;
    pixels.halfWidth = box.width() / 2.0;
    pixels.halfHeight = box.height() / 2.0;
    for (std::int32_t y = 0; y < box.height(); ++y) {
        for (std::int32_t x = 0; x < box.width(); ++x) {
            if (near[static_cast<std::size_t>(y) * boxWidth + static_cast<std::size_t>(x)] == 0) {
                continue;
            }
            const int grey = image.grey[static_cast<std::size_t>(y + box.top) * width + static_cast<std::size_t>(x + box.left)];
            if (grey < paper) {
                pixels.x.push_back(static_cast<float>(x + 0.5 - pixels.halfWidth));
                pixels.y.push_back(static_cast<float>(y + 0.5 - pixels.halfHeight));
                pixels.weight.push_back(static_cast<float>(paper - grey));
            }
        }
    }
    return pixels;
}

/// The scratch of one thread: the profile, its blur and the kernel.
struct Scratch {
    std::vector<double> profile;
    std::vector<double> blurred;
};

std::vector<double> blurKernel()
{
    const double sigma = kBlurPixels * kSubSteps;
    const auto radius = static_cast<int>(std::ceil(3 * sigma));
    std::vector<double> kernel;
    for (int i = -radius; i <= radius; ++i) {
        kernel.push_back(std::exp(-i * i / (2 * sigma * sigma)));
    }
    return kernel;
}

/// The sharpness of a word's row profile at the slope `tangent`: the sum of squared differences
/// of its blurred profile in quarters of a pixel.
double sharpness(const WordPixels& pixels, double tangent, double maxTangent, const std::vector<double>& kernel, Scratch& scratch)
{
    const auto radius = static_cast<std::int32_t>(kernel.size() / 2);
    const double reach = pixels.halfHeight + pixels.halfWidth * maxTangent + 2;
    const auto length = static_cast<std::size_t>(2 * reach * kSubSteps) + 2 * static_cast<std::size_t>(radius) + 4;
    scratch.profile.assign(length, 0.0);
    const double origin = reach * kSubSteps + radius + 1;
    for (std::size_t i = 0; i < pixels.x.size(); ++i) {
        const double at = (pixels.y[i] - pixels.x[i] * tangent) * kSubSteps + origin;
        const auto bin = static_cast<std::size_t>(at);
        const double part = at - static_cast<double>(bin);
        scratch.profile[bin] += pixels.weight[i] * (1 - part);
        scratch.profile[bin + 1] += pixels.weight[i] * part;
    }
    scratch.blurred.assign(length, 0.0);
    for (std::size_t i = static_cast<std::size_t>(radius); i + static_cast<std::size_t>(radius) < length; ++i) {
        double sum = 0;
        for (std::size_t k = 0; k < kernel.size(); ++k) {
            sum += scratch.profile[i + k - static_cast<std::size_t>(radius)] * kernel[k];
        }
        scratch.blurred[i] = sum;
    }
    double score = 0;
    for (std::size_t i = 1; i < length; ++i) {
        const double difference = scratch.blurred[i] - scratch.blurred[i - 1];
        score += difference * difference;
    }
    return score;
}

double tangentOf(double degrees)
{
    return std::tan(degrees * std::numbers::pi / 180);
}

/// The slope of one word's lines in degrees: a coarse sweep of the range, a fine one about its
/// best, and a parabola through the top.
double wordSlope(const WordPixels& pixels, double rangeDegrees, const std::vector<double>& kernel, Scratch& scratch)
{
    const double maxTangent = tangentOf(rangeDegrees + kCoarseStepDegrees);
    double best = 0;
    double bestScore = -1;
    const int steps = static_cast<int>(std::ceil(rangeDegrees / kCoarseStepDegrees));
    for (int i = -steps; i <= steps; ++i) {
        const double angle = std::clamp(i * kCoarseStepDegrees, -rangeDegrees, rangeDegrees);
        const double score = sharpness(pixels, tangentOf(angle), maxTangent, kernel, scratch);
        if (score > bestScore) {
            bestScore = score;
            best = angle;
        }
    }
    const int fineSteps = static_cast<int>(std::lround(kCoarseStepDegrees / kFineStepDegrees));
    std::vector<double> scores;
    for (int i = -fineSteps; i <= fineSteps; ++i) {
        scores.push_back(sharpness(pixels, tangentOf(best + i * kFineStepDegrees), maxTangent, kernel, scratch));
    }
    const auto top = static_cast<std::size_t>(std::max_element(scores.begin(), scores.end()) - scores.begin());
    double offset = 0;
    if (top > 0 && top + 1 < scores.size()) {
        const double curvature = scores[top - 1] - 2 * scores[top] + scores[top + 1];
        if (curvature < 0) {
            offset = std::clamp(0.5 * (scores[top - 1] - scores[top + 1]) / curvature, -0.5, 0.5);
        }
    }
    return best + (static_cast<double>(top) - fineSteps + offset) * kFineStepDegrees;
}

} // namespace

WordLines measureWordLines(const InkImage& image, double rangeDegrees, int threads)
{
    WordLines result;
    if (image.grey.size() != image.ink.size()) {
        return result;
    }
    std::vector<std::size_t> pool;
    const std::vector<Letter> letters = findLetters(image, pool);
    result.letterHeight = typicalHeight(letters);
    const std::vector<Word> words = gatherWords(image, letters, result.letterHeight, rangeDegrees);
    if (words.empty()) {
        return result;
    }
    const std::vector<double> kernel = blurKernel();
    std::vector<double> slopes(words.size());
    std::vector<Scratch> scratch(workersFor(words.size(), threads));
    forEachIndex(words.size(), threads, [&](std::size_t i, std::size_t worker) {
        slopes[i] = wordSlope(pixelsOf(image, letters, pool, words[i]), rangeDegrees, kernel, scratch[worker]);
    });
    // Each word counts by its length: the longer, the more precisely placed its slope, and the
    // bits of broken lines that pass for short words count for little.
    std::vector<std::pair<double, double>> weighted;
    double total = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        weighted.emplace_back(slopes[i], words[i].box.width());
        total += words[i].box.width();
    }
    const double median = weightedMedian(weighted);
    std::vector<std::pair<double, double>> agreeing;
    double agreeingWeight = 0;
    for (const auto& [slope, weight] : weighted) {
        if (std::abs(slope - median) <= kConsensusDegrees) {
            agreeing.emplace_back(slope, weight);
            agreeingWeight += weight;
        }
    }
    result.words = words.size();
    result.agreeing = agreeing.size();
    result.angleDegrees = weightedMedian(agreeing);
    double mean = 0;
    for (const auto& [slope, weight] : agreeing) {
        mean += slope * weight / agreeingWeight;
    }
    double spread = 0;
    for (const auto& [slope, weight] : agreeing) {
        spread += (slope - mean) * (slope - mean) * weight / agreeingWeight;
    }
    spread = std::sqrt(spread);
    // The median's spread is about 1.25 times the mean's.
    result.intervalDegrees = std::max(kMinIntervalDegrees, 1.25 * spread / std::sqrt(static_cast<double>(agreeing.size())));
    result.clear = agreeing.size() >= kMinAgreeing && 2 * agreeingWeight >= total;
    return result;
}

} // namespace veltrask::images::skew
