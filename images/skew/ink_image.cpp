// SPDX-License-Identifier: MIT
// The reduced bilevel copy: block means of grey, then Otsu's threshold.
#include "images/skew/ink_image.h"

#include "images/skew/outline.h"
#include "images/skew/parallel_indices.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <optional>

namespace veltrask::images::skew {
namespace {

constexpr std::uint32_t grey(std::uint32_t red, std::uint32_t green, std::uint32_t blue)
{
    // Rec. 601 weights in 1/256ths: a map's light colour fills stay light, its dark lines dark.
    return (red * 77 + green * 150 + blue * 29) >> 8;
}

/// Reads grey rows of any bitmap: palette and 24/32-bit colour storage directly, the rest
/// (measured values among them) through 24-bit bands (one object per thread).
class GreyRows {
public:
    GreyRows(const TBitmap& bitmap, std::int32_t bandRows) : m_bitmap(bitmap)
    {
        const int bits = bitmap.BitsPerPixel();
        if (bits <= 8) {
            const auto& palette = bitmap.Palette();
            m_table.fill(0);
            for (std::size_t i = 0; i < palette.size() && i < m_table.size(); ++i) {
                m_table[i] = static_cast<std::uint8_t>(grey(palette[i].red, palette[i].green, palette[i].blue));
            }
        } else if (bitmap.Samples() != SampleFormat::Colour || !(bits == 24 || (bits == 32 && bitmap.Masks().empty()))) {
            // Measured values, too, are no colour bytes: they are read as the grey of their stretch.
            m_bands.emplace(bitmap, bandRows);
        }
    }

    /// Adds the grey of each pixel of source row `y` to `sums[x / reduction]`, for the first
    /// `sums.size() * reduction` pixels. `bandTop` is the first row of the band `y` lies in.
    void add(std::int32_t y, std::int32_t bandTop, std::int32_t reduction, std::vector<std::uint32_t>& sums)
    {
        const std::int32_t width = static_cast<std::int32_t>(sums.size()) * reduction;
        const int bits = m_bitmap.BitsPerPixel();
        if (m_bands) {
            if (m_bandTop != bandTop) {
                m_bands->convert(bandTop);
                m_bandTop = bandTop;
            }
            addRgb(m_bands->converted().ScanLine(y - bandTop), 3, width, reduction, sums);
            return;
        }
        const std::uint8_t* row = m_bitmap.ScanLine(y);
        if (bits == 24 || bits == 32) {
            addRgb(row, bits / 8, width, reduction, sums);
            return;
        }
        const int perByte = 8 / bits;
        const unsigned mask = (1u << bits) - 1u;
        for (std::int32_t x = 0; x < width; ++x) {
            const int shift = 8 - bits * (x % perByte + 1);
            const unsigned index = (static_cast<unsigned>(row[x / perByte]) >> shift) & mask;
            sums[static_cast<std::size_t>(x / reduction)] += m_table[index];
        }
    }

private:
    static void addRgb(const std::uint8_t* row, int bytesPerPixel, std::int32_t width, std::int32_t reduction,
                       std::vector<std::uint32_t>& sums)
    {
        if (reduction == 1) {
            for (std::int32_t x = 0; x < width; ++x, row += bytesPerPixel) {
                sums[static_cast<std::size_t>(x)] += grey(row[2], row[1], row[0]);
            }
            return;
        }
        for (std::size_t block = 0; block < sums.size(); ++block) {
            std::uint32_t red = 0;
            std::uint32_t green = 0;
            std::uint32_t blue = 0;
            for (std::int32_t i = 0; i < reduction; ++i, row += bytesPerPixel) {
                blue += row[0];
                green += row[1];
                red += row[2];
            }
            sums[block] += grey(red, green, blue);
        }
    }

    const TBitmap& m_bitmap;
    std::array<std::uint8_t, 256> m_table{};
    std::optional<Rgb24Bands> m_bands;
    std::int32_t m_bandTop = -1;
};

} // namespace

std::int32_t reductionFor(std::int32_t width, std::int32_t height, std::int32_t longestSide)
{
    const std::int32_t longer = std::max(width, height);
    return std::max<std::int32_t>(1, (longer + longestSide - 1) / longestSide);
}

InkImage makeInkImage(const TBitmap& bitmap, std::int32_t reduction, int threads, Progress* progress)
{
    InkImage image;
    image.reduction = reduction;
    image.width = bitmap.Width() / reduction;
    image.height = bitmap.Height() / reduction;
    if (image.width <= 0 || image.height <= 0) {
        image.width = image.height = 0;
        return image;
    }
    const auto width = static_cast<std::size_t>(image.width);
    std::vector<std::uint8_t> greys(width * static_cast<std::size_t>(image.height));
    // Bands of reduced rows, a few dozen per thread, so the threads end together.
    constexpr std::int32_t kRowsPerPiece = 16;
    const std::size_t pieces = static_cast<std::size_t>((image.height + kRowsPerPiece - 1) / kRowsPerPiece);
    const std::size_t workers = workersFor(pieces, threads);
    std::vector<std::array<std::uint64_t, 256>> histograms(workers);
    std::vector<std::vector<std::uint32_t>> sums(workers, std::vector<std::uint32_t>(width));
    std::vector<std::unique_ptr<GreyRows>> readers;
    for (std::size_t i = 0; i < workers; ++i) {
        histograms[i].fill(0);
        readers.push_back(std::make_unique<GreyRows>(bitmap, reduction));
    }
    const std::uint32_t area = static_cast<std::uint32_t>(reduction) * static_cast<std::uint32_t>(reduction);
    std::atomic<std::size_t> piecesDone{0};
    forEachIndex(pieces, threads, [&](std::size_t piece, std::size_t worker) {
        // The pieces may not throw: once a stop is asked for, the rest are skipped, and the
        // stop is thrown below, on the calling thread.
        if (progress != nullptr && progress->stopRequested()) {
            return;
        }
        const std::int32_t first = static_cast<std::int32_t>(piece) * kRowsPerPiece;
        const std::int32_t last = std::min(image.height, first + kRowsPerPiece);
        for (std::int32_t y = first; y < last; ++y) {
            std::vector<std::uint32_t>& rowSums = sums[worker];
            std::fill(rowSums.begin(), rowSums.end(), 0u);
            for (std::int32_t i = 0; i < reduction; ++i) {
                readers[worker]->add(y * reduction + i, y * reduction, reduction, rowSums);
            }
            std::uint8_t* out = greys.data() + static_cast<std::size_t>(y) * width;
            for (std::size_t x = 0; x < width; ++x) {
                out[x] = static_cast<std::uint8_t>(rowSums[x] / area);
                ++histograms[worker][out[x]];
            }
        }
        // Worker 0 is the calling thread, the only one that may tell the progress.
        const std::size_t done = ++piecesDone;
        if (worker == 0) {
            reportProgress(progress, done, pieces);
        }
    });
    stopIfRequested(progress);
    std::array<std::uint64_t, 256> histogram{};
    for (const auto& part : histograms) {
        for (std::size_t i = 0; i < 256; ++i) {
            histogram[i] += part[i];
        }
    }
    // The light surround of a grey sheet is neither paper nor ink of the content: the threshold
    // is taken without it, and it becomes paper.
    const std::vector<std::uint8_t> surround = lightSurround(greys, image.width, image.height);
    if (!surround.empty()) {
        for (std::size_t i = 0; i < greys.size(); ++i) {
            if (surround[i] != 0) {
                --histogram[greys[i]];
                ++image.surroundPixels;
            }
        }
    }
    image.fill = evenFill(greys, image.width, image.height);
    const GreyClasses classes = splitGreys(histogram);
    image.grey = greys;
    image.contrast = classes.contrast;
    for (std::size_t i = 0; i < greys.size(); ++i) {
        greys[i] = greys[i] <= classes.threshold && (surround.empty() || surround[i] == 0) ? 1 : 0;
        image.inkPixels += greys[i];
    }
    image.ink = std::move(greys);
    return image;
}

} // namespace veltrask::images::skew
