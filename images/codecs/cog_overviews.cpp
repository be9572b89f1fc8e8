// SPDX-License-Identifier: MIT
// The overviews of a Cloud Optimized GeoTIFF: their sizes, and their pixels taken or averaged from the level above.
#include "images/codecs/cog_overviews.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace veltrask::images::tiff_detail {
namespace {

/// The mean of `count` values whose sum is `sum`, rounded half up.
template <typename Sum>
Sum roundedMean(Sum sum, Sum count)
{
    // The sum is offset by half the count before the integer division, so halves round up: a sum
    // of 7 over 2 values gives (7 + 1) / 2 = 4. The count must not be 0.
    return (sum + count / 2) / count;
}

/// Averages single samples of type `Value` (16-bit integers or 32-bit floats).
template <typename Value>
void averageSamples(const Averaging& averaging, const std::uint8_t* upper, const std::uint8_t* lower,
                    std::int32_t aboveWidth, std::int32_t left, std::int32_t right, std::uint8_t* to)
{
    // The flag is kept apart from the value because the fallback 0.0 is only a placeholder and
    // must never be compared as if it were nodata.
    const bool hasNoData = averaging.noData.has_value();
    const double noData = averaging.noData.value_or(0.0);
    for (std::int32_t x = left; x < right; ++x) {
        double sum = 0;
        int count = 0;
        for (const std::uint8_t* row : {upper, lower}) {
            if (row == nullptr) {
                continue;
            }
            // Columns 2x and 2x + 1 are read, clipped at aboveWidth. With aboveWidth 5, pixel 2
            // reads only column 4.
            for (std::int32_t from = 2 * x; from < std::min(2 * x + 2, aboveWidth); ++from) {
                Value value{};
                // The rows are plain bytes with no alignment promised for Value, so each sample is
                // copied out rather than read through a cast pointer.
                std::memcpy(&value, row + static_cast<std::size_t>(from) * sizeof(Value), sizeof(Value));
                const auto number = static_cast<double>(value);
                // Only floats can give NaN here. An integer sample is left out only when it equals
                // the nodata value.
                if (std::isnan(number) || (hasNoData && number == noData)) {
                    continue;
                }
                sum += number;
                ++count;
            }
        }
        Value result{};
        // Integer samples with no nodata value and nothing counted become 0, since integer types
        // have no quiet NaN.
        if (count == 0) {
            // Nothing but nodata: the block stays nodata (NaN for floats without a value).
            result = hasNoData ? static_cast<Value>(noData)
                               : static_cast<Value>(std::numeric_limits<Value>::has_quiet_NaN
                                                        ? std::numeric_limits<Value>::quiet_NaN()
                                                        : Value{});
        } else if constexpr (std::is_floating_point_v<Value>) {
            // Floats keep the exact mean with no rounding.
            result = static_cast<Value>(sum / count);
        } else {
            // The floor of the mean plus 0.5 rounds half up, also for negatives. Int16 values -3
            // and -4 have a mean of -3.5, which gives floor(-3.0) = -3.
            result = static_cast<Value>(std::floor(sum / count + 0.5));
        }
        std::memcpy(to + static_cast<std::size_t>(x) * sizeof(Value), &result, sizeof(Value));
    }
}

/// The means of whole 2 x 2 blocks of pixels of `Channels` bytes, with no value left out: the
/// common case, in a loop the compiler can turn into vector instructions.
template <std::size_t Channels>
void averageWholeBlocks(const std::uint8_t* __restrict upper, const std::uint8_t* __restrict lower,
                        std::int32_t left, std::int32_t right, std::uint8_t* __restrict to)
{
    // Each output byte is handled on its own. Byte i is channel i % Channels of pixel i /
    // Channels, and it comes from the same channel of source pixels 2 * pixel and 2 * pixel + 1.
    // With Channels 3 and i = 7, that is pixel 2, channel 1, source bytes 13 and 16.
    for (std::size_t i = static_cast<std::size_t>(left) * Channels; i < static_cast<std::size_t>(right) * Channels; ++i) {
        const std::size_t pixel = i / Channels;
        const std::size_t first = 2 * pixel * Channels + i % Channels;
        const unsigned sum = unsigned{upper[first]} + upper[first + Channels] + lower[first] + lower[first + Channels];
        // Adding 2 before dividing by 4 rounds half up: a sum of 10 gives 3.
        to[i] = static_cast<std::uint8_t>((sum + 2) / 4);
    }
}

/// Averages pixels of `channels` bytes, each byte on its own; bytes equal to the nodata value are
/// left out.
void averageBytes(const Averaging& averaging, const std::uint8_t* upper, const std::uint8_t* lower,
                  std::int32_t aboveWidth, std::int32_t left, std::int32_t right, std::uint8_t* to)
{
    const auto channels = static_cast<std::size_t>(averaging.channels);
    // A nodata value applies to bytes only if it is a whole number from 0 to 255. Values such as
    // -9999 or 1.5 leave every byte in the mean.
    const bool hasNoData = averaging.noData && *averaging.noData >= 0 && *averaging.noData <= 255 &&
                           *averaging.noData == std::floor(*averaging.noData);
    const auto noData = static_cast<unsigned>(hasNoData ? *averaging.noData : 0);
    // The vector path needs every value counted and a partner row, so nodata or a missing lower
    // row sends all pixels through the general loop.
    if (!hasNoData && lower != nullptr) {
        // aboveWidth / 2 counts the output pixels whose two columns both exist. With aboveWidth 7
        // that is 3, and pixel 3 (column 6 alone) goes to the general loop. The clamp keeps the
        // range inside [left, right].
        const std::int32_t whole = std::clamp(aboveWidth / 2, left, right);
        switch (channels) {
        case 1: averageWholeBlocks<1>(upper, lower, left, whole, to); break;
        case 3: averageWholeBlocks<3>(upper, lower, left, whole, to); break;
        // averagingOf gives Bytes only 1, 3 or 4 channels, so the default case serves 4.
        default: averageWholeBlocks<4>(upper, lower, left, whole, to); break;
        }
        // Pixels from `whole` on, the clipped right edge, continue in the general loop below.
        left = whole;
    }
    for (std::int32_t x = left; x < right; ++x) {
        const std::int32_t last = std::min(2 * x + 2, aboveWidth);
        for (std::size_t c = 0; c < channels; ++c) {
            unsigned sum = 0;
            unsigned count = 0;
            for (const std::uint8_t* row : {upper, lower}) {
                if (row == nullptr) {
                    continue;
                }
                for (std::int32_t from = 2 * x; from < last; ++from) {
                    const unsigned value = row[static_cast<std::size_t>(from) * channels + c];
                    if (hasNoData && value == noData) {
                        continue;
                    }
                    sum += value;
                    ++count;
                }
            }
            to[static_cast<std::size_t>(x) * channels + c] =
                static_cast<std::uint8_t>(count == 0 ? noData : roundedMean(sum, count));
        }
    }
}

/// Averages blue, green, red and straight alpha: each colour weighted by its pixel's alpha, so
/// that transparent pixels lend the mean no colour.
void averageStraightAlpha(const std::uint8_t* upper, const std::uint8_t* lower, std::int32_t aboveWidth,
                          std::int32_t left, std::int32_t right, std::uint8_t* to)
{
    for (std::int32_t x = left; x < right; ++x) {
        const std::int32_t last = std::min(2 * x + 2, aboveWidth);
        unsigned weighted[3] = {0, 0, 0};
        unsigned plain[3] = {0, 0, 0};
        unsigned alphaSum = 0;
        unsigned count = 0;
        for (const std::uint8_t* row : {upper, lower}) {
            if (row == nullptr) {
                continue;
            }
            for (std::int32_t from = 2 * x; from < last; ++from) {
                const std::uint8_t* pixel = row + 4 * static_cast<std::size_t>(from);
                for (int c = 0; c < 3; ++c) {
                    // Each colour is multiplied by its pixel's alpha. Four products of at most 255
                    // * 255 fit easily in unsigned.
                    weighted[c] += pixel[c] * unsigned{pixel[3]};
                    plain[c] += pixel[c];
                }
                alphaSum += pixel[3];
                ++count;
            }
        }
        std::uint8_t* pixel = to + 4 * static_cast<std::size_t>(x);
        for (int c = 0; c < 3; ++c) {
            // When every pixel is fully transparent, the plain mean keeps the colours. Otherwise
            // the result is sum(colour * alpha) / sum(alpha). Two pixels of 200 at alpha 255 plus
            // two of 0 at alpha 0 give 102000 / 510 = 200.
            pixel[c] = static_cast<std::uint8_t>(alphaSum == 0 ? roundedMean(plain[c], count)
                                                               : roundedMean(weighted[c], alphaSum));
        }
        // Alpha is the plain mean over all counted pixels, transparent ones included. The example
        // above gives (510 + 2) / 4 = 128.
        pixel[3] = static_cast<std::uint8_t>(roundedMean(alphaSum, count));
    }
}

} // namespace

// Each level's size is worked out from the picture's size and the doubled factor, rounding up. For
// 1000 x 300 with tileSide 256, the levels are 1000 x 300 (factor 1), 500 x 150 (factor 2) and 250
// x 75 (factor 4).
std::vector<OverviewLevel> overviewLevels(std::int32_t width, std::int32_t height, std::int32_t tileSide)
{
    std::vector<OverviewLevel> levels{{width, height, 1}};
    while (levels.back().width > tileSide || levels.back().height > tileSide) {
        // The factor is doubled in 64 bits so that it cannot overflow before the division.
        const std::int64_t factor = std::int64_t{levels.back().factor} * 2;
        levels.push_back({static_cast<std::int32_t>((width + factor - 1) / factor),
                          static_cast<std::int32_t>((height + factor - 1) / factor), static_cast<std::int32_t>(factor)});
    }
    return levels;
}

std::int32_t nearestSource(std::int32_t index, std::int32_t factor, std::int32_t size)
{
    // The block's centre is index * factor + factor / 2, clamped for a partial last block. With
    // factor 4 and size 10, index 2 gives 10, clamped to 9.
    const std::int64_t centre = std::int64_t{index} * factor + factor / 2;
    return static_cast<std::int32_t>(std::min<std::int64_t>(centre, size - 1));
}

std::optional<Averaging> averagingOf(const TBitmap& bitmap, const Layout& layout, OverviewResampling resampling,
                                     std::optional<double> noData)
{
    // Returning nothing means the overviews keep Nearest.
    if (resampling != OverviewResampling::Average) {
        return std::nullopt;
    }
    // Single-channel numeric samples are averaged whatever their layout.
    switch (bitmap.Samples()) {
    case SampleFormat::UInt16: return Averaging{.samples = Averaging::Samples::UInt16, .channels = 1, .noData = noData};
    case SampleFormat::Int16: return Averaging{.samples = Averaging::Samples::Int16, .channels = 1, .noData = noData};
    case SampleFormat::Float32: return Averaging{.samples = Averaging::Samples::Float32, .channels = 1, .noData = noData};
    case SampleFormat::Colour: break;
    }
    if (layout.colourMap || layout.bitsPerSample != 8 || layout.fetch == Fetch::Widened) {
        return std::nullopt; // palette indices, packed pixels and bit fields are not averaged
    }
    switch (layout.fetch) {
    case Fetch::Bytes: return Averaging{.samples = Averaging::Samples::Bytes, .channels = 1, .noData = noData};
    case Fetch::BgrToRgb: return Averaging{.samples = Averaging::Samples::Bytes, .channels = 3, .noData = noData};
    case Fetch::BgraToRgba:
        // Unassociated alpha is weighted by alpha, and nodata is dropped for it.
        if (layout.extraSample == EXTRASAMPLE_UNASSALPHA) {
            return Averaging{.samples = Averaging::Samples::StraightAlpha, .channels = 4, .noData = std::nullopt};
        }
        return Averaging{.samples = Averaging::Samples::Bytes, .channels = 4, .noData = noData};
    case Fetch::Straightened:
        // Premultiplied colours average as they are: the mean of premultiplied pixels is the
        // premultiplied mean.
        return Averaging{.samples = Averaging::Samples::Bytes, .channels = 4, .noData = std::nullopt};
    // Widened storage and 16-bit-a-channel fetches fall through to nothing, so they keep Nearest.
    case Fetch::Widened:
    case Fetch::Bgr16ToRgb16:
    case Fetch::Bgra16ToRgba16: break;
    }
    return std::nullopt;
}

TBitmap overviewBitmap(const TBitmap& like, std::int32_t width, std::int32_t height)
{
    // The overview copies the picture's depth, masks, palette, samples, nodata and alpha settings,
    // so the picture's one Layout also fits the overview's rows.
    TBitmap bitmap = TBitmap::CreateDib(width, height, like.BitsPerPixel(), like.Masks());
    bitmap.SetPalette(like.Palette());
    bitmap.SetSamples(like.Samples());
    bitmap.SetNoData(like.NoData());
    bitmap.SetAlphaPremultiplied(like.AlphaPremultiplied());
    bitmap.SetAlphaKept(like.AlphaKept());
    return bitmap;
}

std::vector<std::int32_t> nearestColumns(std::int32_t factor, std::int32_t width, std::int32_t levelWidth)
{
    // The entries never decrease as x grows, because the block centre grows and the clamp is
    // monotone. The writer relies on this when it runs lower_bound over them.
    std::vector<std::int32_t> columns(static_cast<std::size_t>(levelWidth));
    for (std::int32_t x = 0; x < levelWidth; ++x) {
        columns[static_cast<std::size_t>(x)] = nearestSource(x, factor, width);
    }
    return columns;
}

namespace {

/// takeNearest for whole pixels of `Bytes` bytes, a size the compiler knows.
template <std::size_t Bytes>
void takeWholePixels(const std::uint8_t* __restrict from, const std::int32_t* sources, std::int32_t first,
                     std::int32_t last, std::uint8_t* __restrict to)
{
    // x and sources[x] are absolute pixel positions in their rows, not offsets from `first`.
    for (std::int32_t x = first; x < last; ++x) {
        std::memcpy(to + static_cast<std::size_t>(x) * Bytes, from + static_cast<std::size_t>(sources[x]) * Bytes, Bytes);
    }
}

} // namespace

void takeNearest(const std::uint8_t* from, const std::vector<std::int32_t>& sources, std::int32_t first,
                 std::int32_t last, std::uint8_t* to, int bits)
{
    // Depths of whole bytes go to fixed-size copies. Only 1, 2 and 4 bits reach the bit loop
    // below.
    switch (bits) {
    case 8: takeWholePixels<1>(from, sources.data(), first, last, to); return;
    case 16: takeWholePixels<2>(from, sources.data(), first, last, to); return;
    case 24: takeWholePixels<3>(from, sources.data(), first, last, to); return;
    case 32: takeWholePixels<4>(from, sources.data(), first, last, to); return;
    case 48: takeWholePixels<6>(from, sources.data(), first, last, to); return;
    case 64: takeWholePixels<8>(from, sources.data(), first, last, to); return;
    default: break;
    }
    // Pixels of 1, 2 or 4 bits, the first in the high bits of a byte.
    const unsigned mask = (1u << bits) - 1u;
    for (std::int32_t x = first; x < last; ++x) {
        const std::int64_t fromBit = std::int64_t{sources[static_cast<std::size_t>(x)]} * bits;
        const std::int64_t toBit = std::int64_t{x} * bits;
        // With 4 bits and source pixel 3, fromBit is 12, so the code reads byte 1 shifted by 8 - 4
        // - 4 = 0, which is its low nibble.
        const unsigned value = (static_cast<unsigned>(from[fromBit / 8]) >> (8 - bits - fromBit % 8)) & mask;
        const int shift = static_cast<int>(8 - bits - toBit % 8);
        std::uint8_t& target = to[toBit / 8];
        // The byte is read, changed and written back, so the neighbouring pixels that share it are
        // kept. Callers that write packed pixels from several threads must take turns.
        target = static_cast<std::uint8_t>((target & ~(mask << shift)) | (value << shift));
    }
}

void averageRow(const Averaging& averaging, const std::uint8_t* upper, const std::uint8_t* lower,
                std::int32_t aboveWidth, std::int32_t left, std::int32_t right, std::uint8_t* to)
{
    // `channels` is only used by the Bytes case. The other cases fix their own sample layout.
    switch (averaging.samples) {
    case Averaging::Samples::Bytes: averageBytes(averaging, upper, lower, aboveWidth, left, right, to); break;
    case Averaging::Samples::StraightAlpha: averageStraightAlpha(upper, lower, aboveWidth, left, right, to); break;
    case Averaging::Samples::UInt16: averageSamples<std::uint16_t>(averaging, upper, lower, aboveWidth, left, right, to); break;
    case Averaging::Samples::Int16: averageSamples<std::int16_t>(averaging, upper, lower, aboveWidth, left, right, to); break;
    case Averaging::Samples::Float32: averageSamples<float>(averaging, upper, lower, aboveWidth, left, right, to); break;
    }
}

} // namespace veltrask::images::tiff_detail
