// SPDX-License-Identifier: MIT
// One turn's shared plan: what the row planning, the copy kernels and the band scheduler pass each other.
#pragma once

#include "images/rotate/internal.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace veltrask::images::rotate_detail {

constexpr int kDefaultBandRows = 32;

/// One axis of one destination row: an integer line (z at the row's first source column, and
/// its step) or runs of exact cells.
struct AxisRow {
    bool integer = false;
    std::int64_t z = 0;
    std::int64_t dz = 0;
    std::vector<Piece> pieces;
    std::size_t cursor = 0;
};

/// A destination row: columns c0 to c1 - 1 take source pixels, the others the fill.
struct RowPlan {
    std::int32_t c0 = 0;
    std::int32_t c1 = 0;
    std::uint8_t* target = nullptr;
    AxisRow x;
    AxisRow y;
};

/// Everything the workers share; read only while they run.
struct Job {
    const std::uint8_t* sourceBits = nullptr;
    std::size_t sourceStride = 0;
    std::uint8_t* targetBits = nullptr;
    std::size_t targetStride = 0;
    int bytesPerPixel = 0;
    std::int64_t turnedWidth = 0;
    std::int64_t turnedHeight = 0;
    AxisModel xModel;
    AxisModel yModel;
    std::uint8_t fill[8] = {};
    RotateTuning tuning;
    int bandRows = kDefaultBandRows;
    std::int64_t tileColumns = 0;
    bool prefetchTiles = false;
    std::ptrdiff_t runPrefetchBytes = 0;
    int prefetchRowStep = 1;
    int prefetchColumns = 1;
};

/// Plans destination row `row` into `plan`, whose pixels start at `target`, and writes the
/// fill left and right of the source and the row's padding (row_plan.cpp).
void planRow(const Job& job, std::int64_t row, RowPlan& plan, std::uint8_t* target);

/// Plans and copies one band of `job.bandRows` rows; `plans` holds a plan for each of them
/// (copy_kernels.cpp).
void processBand(const Job& job, std::int64_t band, std::vector<RowPlan>& plans);

/// Runs the turn on `options.threads` threads, handing the destination to `consume` (when given)
/// on the calling thread while the other threads turn. `whenTurned` runs as soon as no source
/// pixel is needed any more (band_scheduler.cpp).
void runTurn(const Job& job, const TBitmap& destination, const RotateOptions& options, RowOrder order,
             const TurnedRowsConsumer* consume, std::function<void()> whenTurned, RowsAfterUse rowsAfterUse);

} // namespace veltrask::images::rotate_detail
