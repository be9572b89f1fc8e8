// SPDX-License-Identifier: MIT
// RotateBitmap: the exact rotation in integer arithmetic, copying runs and tiles on every core.
#include "images/rotate.h"

#include "images/rotate_internal.h"
#include "images/threads.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace veltrask::images {

using rotate_detail::AxisLine;
using rotate_detail::AxisModel;
using rotate_detail::Int128;
using rotate_detail::Piece;
using rotate_detail::PixelClass;
using rotate_detail::RotateTuning;
using rotate_detail::RowsAfterUse;
using rotate_detail::TurnGeometry;

namespace {

constexpr std::int64_t kOne = std::int64_t{1} << 32; // one source pixel on an integer line
constexpr std::uint64_t kFractionMask = static_cast<std::uint64_t>(kOne) - 1;
// Slopes that make runs: the fast axis moves by at least half a pixel per column and the slow
// one by at most 1/16 pixel, so runs are 16 pixels or longer.
constexpr std::int64_t kFastSlope = kOne / 2;
constexpr std::int64_t kSlowSlope = kOne / 16;
constexpr int kDefaultBandRows = 32;
constexpr int kDefaultTileColumns = 192;
constexpr int kMaxThreads = 64;
constexpr int kPrefetchRowsAhead = 2;
constexpr std::uint64_t kHugePageBytes = std::uint64_t{2} << 20;
constexpr std::uint64_t kPageBytes = 4096;
// How far a streamed turn may run ahead of its writer.
constexpr std::uint64_t kStreamAheadBytes = std::uint64_t{32} << 20;
constexpr std::int64_t kSmallPicturePixels = std::int64_t{1} << 16;

constexpr Int128 kInt64Max = std::numeric_limits<std::int64_t>::max();

/// Floor and ceiling of n / d for d != 0 (64-bit division when n fits, which is the usual case).
Int128 floorDiv(Int128 n, std::int64_t d)
{
    if (n > -kInt64Max && n < kInt64Max) {
        const auto narrow = static_cast<std::int64_t>(n);
        std::int64_t q = narrow / d;
        if ((narrow % d != 0) && ((narrow < 0) != (d < 0))) {
            --q;
        }
        return q;
    }
    Int128 q = n / d;
    if ((n % d != 0) && ((n < 0) != (d < 0))) {
        --q;
    }
    return q;
}

Int128 ceilDiv(Int128 n, std::int64_t d)
{
    return -floorDiv(-n, d);
}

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

template <int K>
inline void copyPixel(std::uint8_t* to, const std::uint8_t* from, std::size_t bytes)
{
    if constexpr (K == 0) {
        std::memcpy(to, from, bytes);
    } else {
        std::memcpy(to, from, K);
    }
}

template <int K>
inline std::size_t pixelBytes(std::size_t bytes)
{
    return K == 0 ? bytes : static_cast<std::size_t>(K);
}

/// Copies `count` pixels with the cells of two integer lines, taking a cell of -1 as 0.
template <int K>
void copyClampedPixels(const Job& job, std::uint8_t*& to, std::int64_t& zx, std::int64_t dzx, std::int64_t& zy,
                       std::int64_t dzy, std::int64_t count)
{
    const std::size_t k = pixelBytes<K>(static_cast<std::size_t>(job.bytesPerPixel));
    for (std::int64_t i = 0; i < count; ++i) {
        const auto column = static_cast<std::size_t>(std::max<std::int64_t>(0, zx >> 32));
        const auto row = static_cast<std::size_t>(std::max<std::int64_t>(0, zy >> 32));
        copyPixel<K>(to, job.sourceBits + row * job.sourceStride + column * k, k);
        to += k;
        zx += dzx;
        zy += dzy;
    }
}

/// Pixel by pixel: both cells from their integer lines (a run of exact cells is a line with
/// step 0). The cell -1, which the truncating halving maps to 0, can only occur at the ends of
/// a segment (the lines are monotone); those pixels are copied apart, so that the main loop
/// needs no clamping.
template <int K>
void copyPixels(const Job& job, std::uint8_t* to, std::int64_t zx, std::int64_t dzx, std::int64_t zy, std::int64_t dzy,
                std::int64_t count)
{
    std::int64_t leading = 0;
    while (leading < count && (zx + leading * dzx < 0 || zy + leading * dzy < 0)) {
        ++leading;
    }
    copyClampedPixels<K>(job, to, zx, dzx, zy, dzy, leading);
    count -= leading;
    std::int64_t body = count;
    if (dzx < 0) {
        body = std::min(body, zx / -dzx + 1);
    }
    if (dzy < 0) {
        body = std::min(body, zy / -dzy + 1);
    }
    body = std::max<std::int64_t>(body, 0);

    const std::size_t k = pixelBytes<K>(static_cast<std::size_t>(job.bytesPerPixel));
    const std::uint8_t* bits = job.sourceBits;
    const std::size_t stride = job.sourceStride;
    const auto at = [&](std::int64_t x, std::int64_t y) {
        return bits + (static_cast<std::uint64_t>(y) >> 32) * stride + (static_cast<std::uint64_t>(x) >> 32) * k;
    };
    std::int64_t i = 0;
    for (; i + 4 <= body; i += 4) {
        const std::uint8_t* p0 = at(zx, zy);
        const std::uint8_t* p1 = at(zx + dzx, zy + dzy);
        const std::uint8_t* p2 = at(zx + 2 * dzx, zy + 2 * dzy);
        const std::uint8_t* p3 = at(zx + 3 * dzx, zy + 3 * dzy);
        copyPixel<K>(to, p0, k);
        copyPixel<K>(to + k, p1, k);
        copyPixel<K>(to + 2 * k, p2, k);
        copyPixel<K>(to + 3 * k, p3, k);
        to += 4 * k;
        zx += 4 * dzx;
        zy += 4 * dzy;
    }
    for (; i < body; ++i) {
        copyPixel<K>(to, at(zx, zy), k);
        to += k;
        zx += dzx;
        zy += dzy;
    }
    copyClampedPixels<K>(job, to, zx, dzx, zy, dzy, count - body);
}

/// Copies `bytes` bytes forward in 16-byte pieces (the last one may overlap the one before):
/// runs near 0 are a few dozen bytes, too short for a library call to pay off.
inline void copyRun(std::uint8_t* to, const std::uint8_t* from, std::size_t bytes)
{
    if (bytes >= 16) {
        std::size_t i = 0;
        for (; i + 16 < bytes; i += 16) {
            std::memcpy(to + i, from + i, 16);
        }
        std::memcpy(to + bytes - 16, from + bytes - 16, 16);
    } else if (bytes >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + bytes - 8, from + bytes - 8, 8);
    } else if (bytes >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + bytes - 4, from + bytes - 4, 4);
    } else {
        for (std::size_t i = 0; i < bytes; ++i) {
            to[i] = from[i];
        }
    }
}

/// Columns for which the cell of a fast line (|dz| between 1/2 and 1 pixel) moves by exactly
/// one pixel per column, starting with the current one, and never below cell 0.
inline std::int64_t consecutiveColumns(std::int64_t z, std::int64_t dz, std::int64_t limit)
{
    const std::int64_t cell = z >> 32;
    if (cell < 0) {
        return 1; // the cell -1 is clamped to 0, which the next column may take again
    }
    const std::uint64_t fraction = static_cast<std::uint64_t>(z) & kFractionMask;
    if (dz > 0) {
        // z + n*dz = z + n*2^32 - n*slip: the cell is cell + n while the fraction covers n*slip.
        const auto slip = static_cast<std::uint64_t>(kOne - dz);
        return slip == 0 ? limit : std::min<std::int64_t>(limit, static_cast<std::int64_t>(fraction / slip) + 1);
    }
    const auto slip = static_cast<std::uint64_t>(kOne + dz);
    const std::int64_t run =
        slip == 0 ? limit : std::min<std::int64_t>(limit, static_cast<std::int64_t>((kFractionMask - fraction) / slip) + 1);
    return std::min(run, cell + 1);
}

/// The runs of equal cells of a slow line (|dz| below one pixel per column), one after the
/// other without a division per run: with 2^32 - 1 = q*|dz| + r, a run that starts at fraction
/// f (measured in the direction of travel) lasts q + 1 - [f > r] columns and the next one
/// starts at fraction f + length*|dz| - 2^32 (a Bresenham recurrence). That is
/// f + (q + 1)*|dz| - 2^32, less |dz| after a short run: no multiplication per run, so the
/// chain from one run to the next is a compare and two additions.
class SteadyRuns {
public:
    SteadyRuns(std::int64_t z, std::int64_t dz)
    {
        if (dz == 0) {
            m_left = std::numeric_limits<std::int64_t>::max();
            return;
        }
        // Falling lines are counted on the complement, which rises with the same cell changes.
        const std::uint64_t fraction = static_cast<std::uint64_t>(dz > 0 ? z : ~z) & kFractionMask;
        m_step = static_cast<std::uint64_t>(dz > 0 ? dz : -dz);
        m_whole = kFractionMask / m_step;
        m_rest = kFractionMask % m_step;
        m_left = static_cast<std::int64_t>((kFractionMask - fraction) / m_step) + 1;
        m_next = fraction + static_cast<std::uint64_t>(m_left) * m_step - static_cast<std::uint64_t>(kOne);
        m_longMove = (m_whole + 1) * m_step - static_cast<std::uint64_t>(kOne);
    }

    /// Columns left in the current run, the current one included.
    std::int64_t left() const { return m_left; }

    /// Moves on by `columns` (at most left()); true when that ends the run, and so the cell
    /// moves by one.
    bool advance(std::int64_t columns)
    {
        m_left -= columns;
        if (m_left != 0) {
            return false;
        }
        const std::uint64_t fraction = m_next;
        const bool shorter = fraction > m_rest;
        const std::uint64_t afterLong = fraction + m_longMove; // the fraction after q + 1 columns
        m_left = static_cast<std::int64_t>(m_whole + 1) - (shorter ? 1 : 0);
        m_next = shorter ? afterLong - m_step : afterLong;
        return true;
    }

private:
    std::int64_t m_left = 0;
    std::uint64_t m_step = 0;
    std::uint64_t m_whole = 0;
    std::uint64_t m_rest = 0;
    std::uint64_t m_next = 0;
    std::uint64_t m_longMove = 0; ///< (q + 1)*|dz| - 2^32 modulo 2^64 (it may be negative)
};

/// Near 0 or pi: the row cell is steady and the column cell moves by one per column, so whole
/// runs of a source row are copied forward or backward.
///
/// At one byte a pixel a run is a few dozen bytes, so the bookkeeping between runs costs as
/// much as the copy: it is kept to cells counted in integers. The column cells form chains of
/// +-1 steps thousands of pixels long, measured once each; inside a chain the column cell
/// moves with the run, and the row cell moves by one whenever a run of the row line ends (its
/// slope is below 1/16, so it never moves by more). The cell -1 is taken as 0 where the source
/// address is formed.
template <int K>
void copyRowRuns(const Job& job, std::uint8_t* to, std::int64_t zx, std::int64_t dzx, std::int64_t zy, std::int64_t dzy,
                 std::int64_t count)
{
    const std::size_t k = pixelBytes<K>(static_cast<std::size_t>(job.bytesPerPixel));
    const std::uint8_t* bits = job.sourceBits;
    const std::size_t stride = job.sourceStride;
    // The row two below reads nearly the same columns of the source row two further on; hints
    // never fault, so the address is only formed, not checked.
    const auto ahead = static_cast<std::uintptr_t>(job.runPrefetchBytes);
    const bool forward = dzx > 0;
    SteadyRuns rows(zy, dzy);
    std::int64_t row = zy >> 32;
    const std::int64_t rowStep = dzy > 0 ? 1 : -1;
    while (count > 0) {
        const std::int64_t chain = consecutiveColumns(zx, dzx, count);
        std::int64_t column = zx >> 32;
        for (std::int64_t left = chain; left > 0;) {
            const std::int64_t run = std::min(left, rows.left());
            const std::size_t bytes = static_cast<std::size_t>(run) * k;
            const std::uint8_t* from = bits + static_cast<std::size_t>(std::max<std::int64_t>(0, row)) * stride +
                                       static_cast<std::size_t>(std::max<std::int64_t>(0, column)) * k;
            if (ahead != 0) {
                const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(from) + ahead;
                __builtin_prefetch(reinterpret_cast<const void*>(address), 0, 2);
                __builtin_prefetch(reinterpret_cast<const void*>(address + bytes), 0, 2);
            }
            if (forward) {
                copyRun(to, from, bytes);
                to += bytes;
                column += run;
            } else {
                for (std::int64_t i = 0; i < run; ++i) {
                    copyPixel<K>(to, from, k);
                    to += k;
                    from -= k;
                }
                column -= run;
            }
            left -= run;
            if (rows.advance(run)) {
                row += rowStep;
            }
        }
        zx += chain * dzx;
        count -= chain;
    }
}

/// Near +-pi/2: the column cell is steady and the row cell moves by one per column, so runs of
/// a source column are copied with the source stride (a transposition).
template <int K>
void copyColumnRuns(const Job& job, std::uint8_t* to, std::int64_t zx, std::int64_t dzx, std::int64_t zy, std::int64_t dzy,
                    std::int64_t count)
{
    const std::size_t k = pixelBytes<K>(static_cast<std::size_t>(job.bytesPerPixel));
    const std::size_t stride = job.sourceStride;
    std::int64_t chain = consecutiveColumns(zy, dzy, count);
    SteadyRuns columns(zx, dzx);
    while (count > 0) {
        const std::int64_t run = std::min(std::min(chain, columns.left()), count);
        const auto row = static_cast<std::size_t>(std::max<std::int64_t>(0, zy >> 32));
        const auto column = static_cast<std::size_t>(std::max<std::int64_t>(0, zx >> 32));
        const std::uint8_t* from = job.sourceBits + row * stride + column * k;
        if (dzy > 0) {
            for (std::int64_t i = 0; i < run; ++i) {
                copyPixel<K>(to, from, k);
                to += k;
                from += stride;
            }
        } else {
            for (std::int64_t i = 0; i < run; ++i) {
                copyPixel<K>(to, from, k);
                to += k;
                from -= stride;
            }
        }
        zx += run * dzx;
        zy += run * dzy;
        count -= run;
        columns.advance(run);
        chain -= run;
        if (chain == 0 && count > 0) {
            chain = consecutiveColumns(zy, dzy, count);
        }
    }
}

template <int K>
void copySegment(const Job& job, std::uint8_t* to, std::int64_t zx, std::int64_t dzx, std::int64_t zy, std::int64_t dzy,
                 std::int64_t count)
{
    if (!job.tuning.pixelLoopsOnly) {
        const std::int64_t slopeX = dzx < 0 ? -dzx : dzx;
        const std::int64_t slopeY = dzy < 0 ? -dzy : dzy;
        if (slopeX >= kFastSlope && slopeY <= kSlowSlope) {
            copyRowRuns<K>(job, to, zx, dzx, zy, dzy, count);
            return;
        }
        if (slopeY >= kFastSlope && slopeX <= kSlowSlope) {
            copyColumnRuns<K>(job, to, zx, dzx, zy, dzy, count);
            return;
        }
    }
    copyPixels<K>(job, to, zx, dzx, zy, dzy, count);
}

void copySegmentAnyWidth(const Job& job, std::uint8_t* to, std::int64_t zx, std::int64_t dzx, std::int64_t zy,
                         std::int64_t dzy, std::int64_t count)
{
    switch (job.bytesPerPixel) {
    case 1: copySegment<1>(job, to, zx, dzx, zy, dzy, count); break;
    case 2: copySegment<2>(job, to, zx, dzx, zy, dzy, count); break;
    case 3: copySegment<3>(job, to, zx, dzx, zy, dzy, count); break;
    case 4: copySegment<4>(job, to, zx, dzx, zy, dzy, count); break;
    default: copySegment<0>(job, to, zx, dzx, zy, dzy, count); break;
    }
}

/// Plans one axis of a row and narrows [first, last) to the columns inside the source on it.
void planAxis(const Job& job, const AxisModel& model, std::int64_t ty, AxisRow& axis, std::int64_t& first,
              std::int64_t& last)
{
    const std::int64_t nw = job.turnedWidth;
    AxisLine line;
    if (!job.tuning.exactRowsOnly) {
        line = rotate_detail::planAxisLine(model, ty);
    }
    axis.integer = line.integer;
    axis.cursor = 0;
    axis.pieces.clear();
    if (line.integer) {
        axis.dz = line.dz;
        Int128 from = 0;
        Int128 to = nw; // exclusive
        if (line.dz == 0) {
            if (line.z0 < line.zLow || line.z0 > line.zHigh) {
                to = 0;
            }
        } else if (line.dz > 0) {
            from = ceilDiv(line.zLow - line.z0, line.dz);
            to = floorDiv(line.zHigh - line.z0, line.dz) + 1;
        } else {
            from = ceilDiv(line.zHigh - line.z0, line.dz);
            to = floorDiv(line.zLow - line.z0, line.dz) + 1;
        }
        // The bounds can lie far outside the row; clamp them before narrowing to 64 bits.
        first = static_cast<std::int64_t>(std::clamp<Int128>(from, first, nw));
        last = static_cast<std::int64_t>(std::clamp<Int128>(to, 0, last));
        // z at the first column inside the source, if any (the caller fixes it when the other
        // axis narrows the range further).
        axis.z = 0;
        if (first < last) {
            axis.z = static_cast<std::int64_t>(line.z0 + static_cast<Int128>(first) * line.dz);
        }
        return;
    }
    rotate_detail::exactPieces(model, ty, axis.pieces);
    // Cells are monotone, so the pieces inside the source are consecutive.
    std::int64_t from = nw;
    std::int64_t to = nw;
    const std::size_t count = axis.pieces.size();
    for (std::size_t i = 0; i < count; ++i) {
        const Piece& piece = axis.pieces[i];
        const std::int64_t end = i + 1 < count ? axis.pieces[i + 1].column : nw;
        if (piece.cell >= 0 && piece.cell < model.extent) {
            from = std::min<std::int64_t>(from, piece.column);
            to = end;
        }
    }
    if (from >= to) {
        from = to = 0;
    }
    first = std::max(first, from);
    last = std::min(last, to);
}

void fillPixels(const Job& job, std::uint8_t* to, std::int64_t count)
{
    if (count <= 0) {
        return;
    }
    const auto bytes = static_cast<std::size_t>(count) * static_cast<std::size_t>(job.bytesPerPixel);
    switch (job.bytesPerPixel) {
    case 1: std::memset(to, job.fill[0], bytes); break;
    case 2:
        for (std::size_t i = 0; i < bytes; i += 2) {
            to[i] = job.fill[0];
            to[i + 1] = job.fill[1];
        }
        break;
    default: std::memset(to, 0xFF, bytes); break;
    }
}

void planRow(const Job& job, std::int64_t row, RowPlan& plan, std::uint8_t* target)
{
    const std::int64_t nw = job.turnedWidth;
    const std::int64_t ty = 2 * row - job.turnedHeight + 1;
    std::int64_t first = 0;
    std::int64_t last = nw;
    planAxis(job, job.xModel, ty, plan.x, first, last);
    const std::int64_t xFirst = first;
    planAxis(job, job.yModel, ty, plan.y, first, last);
    if (first >= last) {
        first = last = 0;
    } else if (plan.x.integer && first != xFirst) {
        plan.x.z += (first - xFirst) * plan.x.dz;
    }
    plan.c0 = static_cast<std::int32_t>(first);
    plan.c1 = static_cast<std::int32_t>(last);
    plan.target = target;

    // The fill left and right of the source, and zero padding, are written now, by the thread
    // that owns the row.
    const auto k = static_cast<std::size_t>(job.bytesPerPixel);
    fillPixels(job, plan.target, first);
    fillPixels(job, plan.target + static_cast<std::size_t>(last) * k, nw - last);
    const std::size_t used = static_cast<std::size_t>(nw) * k;
    for (std::size_t i = used; i < job.targetStride; ++i) {
        plan.target[i] = 0; // at most 3 bytes
    }
}

/// The line of one axis at column `column` of a planned row, and how far it stays a line.
inline void axisAt(AxisRow& axis, std::int32_t c0, std::int32_t column, std::int64_t& z, std::int64_t& dz,
                   std::int32_t& end)
{
    if (axis.integer) {
        z = axis.z + static_cast<std::int64_t>(column - c0) * axis.dz;
        dz = axis.dz;
        return;
    }
    const std::vector<Piece>& pieces = axis.pieces;
    while (axis.cursor + 1 < pieces.size() && pieces[axis.cursor + 1].column <= column) {
        ++axis.cursor;
    }
    z = static_cast<std::int64_t>(pieces[axis.cursor].cell) << 32;
    dz = 0;
    if (axis.cursor + 1 < pieces.size()) {
        end = std::min(end, pieces[axis.cursor + 1].column);
    }
}

/// Copies the source pixels of columns [from, to) of a planned row (inside c0 to c1).
void copyRange(const Job& job, RowPlan& plan, std::int32_t from, std::int32_t to)
{
    const auto k = static_cast<std::size_t>(job.bytesPerPixel);
    std::int32_t column = from;
    while (column < to) {
        std::int32_t end = to;
        std::int64_t zx = 0;
        std::int64_t dzx = 0;
        std::int64_t zy = 0;
        std::int64_t dzy = 0;
        axisAt(plan.x, plan.c0, column, zx, dzx, end);
        axisAt(plan.y, plan.c0, column, zy, dzy, end);
        copySegmentAnyWidth(job, plan.target + static_cast<std::size_t>(column) * k, zx, dzx, zy, dzy, end - column);
        column = end;
    }
}

/// Asks for the source lines that columns [from, to) of a planned row will read, one address
/// every `step` columns, into the second-level cache, so that they arrive while other pixels
/// are being copied: the hardware cannot foresee these jumps between source rows.
void prefetchRange(const Job& job, const RowPlan& plan, std::int32_t from, std::int32_t to, std::int32_t step)
{
    const auto k = static_cast<std::size_t>(job.bytesPerPixel);
    // Each axis as a line through its cell at `from`: a run of exact cells is a line of step 0
    // that is moved on to the next run when the column passes it.
    std::size_t cursorX = 0;
    std::size_t cursorY = 0;
    const auto start = [&](const AxisRow& axis, std::size_t& cursor, std::int32_t column, std::int64_t& z,
                           std::int64_t& dz, std::int32_t& until) {
        if (axis.integer) {
            z = axis.z + static_cast<std::int64_t>(column - plan.c0) * axis.dz;
            dz = axis.dz * step;
            until = std::numeric_limits<std::int32_t>::max();
            return;
        }
        while (cursor + 1 < axis.pieces.size() && axis.pieces[cursor + 1].column <= column) {
            ++cursor;
        }
        z = static_cast<std::int64_t>(std::max(0, axis.pieces[cursor].cell)) << 32;
        dz = 0;
        until = cursor + 1 < axis.pieces.size() ? axis.pieces[cursor + 1].column : std::numeric_limits<std::int32_t>::max();
    };
    std::int64_t zx = 0;
    std::int64_t dzx = 0;
    std::int64_t zy = 0;
    std::int64_t dzy = 0;
    std::int32_t untilX = 0;
    std::int32_t untilY = 0;
    start(plan.x, cursorX, from, zx, dzx, untilX);
    start(plan.y, cursorY, from, zy, dzy, untilY);
    for (std::int32_t column = from; column < to; column += step) {
        if (column >= untilX) {
            start(plan.x, cursorX, column, zx, dzx, untilX);
        }
        if (column >= untilY) {
            start(plan.y, cursorY, column, zy, dzy, untilY);
        }
        const auto sourceColumn = static_cast<std::size_t>(std::max<std::int64_t>(0, zx >> 32));
        const auto sourceRow = static_cast<std::size_t>(std::max<std::int64_t>(0, zy >> 32));
        __builtin_prefetch(job.sourceBits + sourceRow * job.sourceStride + sourceColumn * k, 0, 2);
        zx += dzx;
        zy += dzy;
    }
    // A function whose only effect is prefetching looks free of side effects to the optimiser,
    // which would then drop every call to it; an empty volatile statement keeps it.
    asm volatile("");
}

/// One band of rows: every row is planned and filled first, then the band is copied tile by
/// tile, so that the source lines that neighbouring rows share are still in the cache, while
/// the lines of the next tile are prefetched. Near 0 and pi a tile is a whole row: the source
/// runs are read in order, and the lines a run of the row two below will need are prefetched
/// as the run is copied (copyRowRuns).
void processBand(const Job& job, std::int64_t band, std::vector<RowPlan>& plans)
{
    const std::int64_t firstRow = band * job.bandRows;
    const std::int64_t rows = std::min<std::int64_t>(job.bandRows, job.turnedHeight - firstRow);
    std::int32_t from = std::numeric_limits<std::int32_t>::max();
    std::int32_t to = 0;
    for (std::int64_t i = 0; i < rows; ++i) {
        RowPlan& plan = plans[static_cast<std::size_t>(i)];
        planRow(job, firstRow + i, plan, job.targetBits + static_cast<std::size_t>(firstRow + i) * job.targetStride);
        if (plan.c0 < plan.c1) {
            from = std::min(from, plan.c0);
            to = std::max(to, plan.c1);
        }
    }
    for (std::int64_t tile = from; tile < to; tile += job.tileColumns) {
        const std::int64_t tileEnd = std::min<std::int64_t>(to, tile + job.tileColumns);
        for (std::int64_t i = 0; i < rows; ++i) {
            RowPlan& plan = plans[static_cast<std::size_t>(i)];
            const std::int64_t start = std::max<std::int64_t>(tile, plan.c0);
            const std::int64_t end = std::min<std::int64_t>(tileEnd, plan.c1);
            if (start < end) {
                copyRange(job, plan, static_cast<std::int32_t>(start), static_cast<std::int32_t>(end));
            }
            if (job.prefetchTiles && i % job.prefetchRowStep == 0) {
                const std::int64_t nextStart = std::max<std::int64_t>(tileEnd, plan.c0);
                const std::int64_t nextEnd = std::min<std::int64_t>(tileEnd + job.tileColumns, plan.c1);
                if (nextStart < nextEnd) {
                    prefetchRange(job, plan, static_cast<std::int32_t>(nextStart), static_cast<std::int32_t>(nextEnd),
                                  job.prefetchColumns);
                }
            }
        }
    }
}

/// Gives the destination the source's format, palette and marks at the turned size. Storage of
/// the right size and depth is kept (every byte of it is written again); otherwise the old
/// storage is released first and new, untouched pages are taken; so is storage a copy shares,
/// which would otherwise be copied only to be written over.
void shapeDestination(TBitmap& destination, const TBitmap& source, std::int32_t width, std::int32_t height)
{
    const bool sourceDevice = source.GetPixelFormat() == PixelFormat::pfDevice;
    const bool reuse = destination.Width() == width && destination.Height() == height &&
                       destination.BitsPerPixel() == source.BitsPerPixel() && destination.Masks() == source.Masks() &&
                       (destination.GetPixelFormat() == PixelFormat::pfDevice) == sourceDevice &&
                       !destination.SharesPixels();
    if (!reuse) {
        destination.Reallocate(0, 0, 8);
        // On an empty bitmap setting the format only sets the device mark.
        destination.SetPixelFormat(sourceDevice ? PixelFormat::pfDevice : PixelFormat::pf8bit);
        destination.Reallocate(width, height, source.BitsPerPixel(), source.Masks());
    }
    destination.SetPalette(source.Palette());
    if (source.Transparent()) {
        destination.SetTransparentColor(source.TransparentColor());
    } else {
        destination.ClearTransparency();
    }
    destination.SetAlphaPremultiplied(source.AlphaPremultiplied());
    destination.SetCoreHeader(source.CoreHeader());
    destination.SetPixelResolution(source.PixelResolution());
}

int workerCount(const RotateOptions& options, std::int64_t pixels, std::int64_t bands)
{
    std::int64_t threads = options.threads;
    if (threads <= 0) {
        threads = pixels < kSmallPicturePixels ? 1 : threadsFor(0);
    }
    return static_cast<int>(std::clamp<std::int64_t>(std::min<std::int64_t>(threads, bands), 1, kMaxThreads));
}

/// Shares the bands of one turn between threads. Threads take consecutive bands covering at
/// least one huge page (2 MiB) of the result at a time: two threads writing into the same new
/// page would wait for each other's page fault. These units are handed out in the order in
/// which a writer reads the rows, and a thread that waits for rows that nobody has started
/// turns them itself, so that a writer never idles while there is turning to do.
class TurnRunner final : public RowsReady {
public:
    /// `whenTurned`, when given, runs once the last unit is finished, on the thread that
    /// finished it.
    /// `progress` is told how many units are finished, on the thread that makes the runner.
    TurnRunner(const Job& job, RowOrder order, std::function<void()> whenTurned, Progress* progress,
               RowsAfterUse rowsAfterUse)
        : m_job(job), m_order(order), m_whenTurned(std::move(whenTurned)), m_progress(progress),
          m_caller(std::this_thread::get_id()), m_streamed(rowsAfterUse == RowsAfterUse::Released)
    {
        m_bands = (job.turnedHeight + job.bandRows - 1) / job.bandRows;
        const std::uint64_t bandBytes = static_cast<std::uint64_t>(job.bandRows) * job.targetStride;
        m_bandsPerUnit = job.tuning.bandsPerUnit > 0
                             ? std::int64_t{job.tuning.bandsPerUnit}
                             : static_cast<std::int64_t>(std::max<std::uint64_t>(
                                   1, (kHugePageBytes + bandBytes - 1) / std::max<std::uint64_t>(bandBytes, 1)));
        m_units = (m_bands + m_bandsPerUnit - 1) / m_bandsPerUnit;
        m_finished.assign(static_cast<std::size_t>(m_units), false);
        const std::uint64_t unitBytes = bandBytes * static_cast<std::uint64_t>(m_bandsPerUnit);
        m_unitsAhead = job.tuning.unitsAhead > 0
                           ? std::int64_t{job.tuning.unitsAhead}
                           : static_cast<std::int64_t>(std::max<std::uint64_t>(2, kStreamAheadBytes / std::max<std::uint64_t>(unitBytes, 1)));
        m_throttled = m_streamed;
        m_keptTo = static_cast<std::uint64_t>(job.turnedHeight) * job.targetStride;
    }

    std::int64_t bands() const { return m_bands; }
    std::int64_t units() const { return m_units; }

    /// Turns units until none is left to start or the turn has failed; for a streamed result,
    /// no further ahead of the consumer than allowed until the consumer is finished.
    void runAll() const
    {
        std::vector<RowPlan> plans(static_cast<std::size_t>(m_job.bandRows));
        while (awaitRoom() && runNext(plans)) {
        }
    }

    /// Hands out no more units; those under way are finished.
    void stop() const
    {
        const std::scoped_lock lock(m_mutex);
        stopLocked();
    }

    /// The consumer reads no more rows: the rest of the turn runs freely.
    void consumerFinished() const
    {
        const std::scoped_lock lock(m_mutex);
        m_throttled = false;
        m_changed.notify_all();
    }

    void rowsDone(std::int32_t first, std::int32_t last) const override
    {
        if (!m_streamed || first >= last) {
            return;
        }
        const std::scoped_lock lock(m_mutex);
        // Rows are reported in the writer's order; the rows done so far are one run from the
        // writer's first row.
        const std::int64_t height = m_job.turnedHeight;
        if (m_order == RowOrder::TopDown) {
            if (first <= m_rowsDone) {
                m_rowsDone = std::max<std::int64_t>(m_rowsDone, last);
            }
        } else if (last >= height - m_rowsDone) {
            m_rowsDone = std::max<std::int64_t>(m_rowsDone, height - first);
        }
        m_changed.notify_all();
        releaseRows();
    }

    /// Throws the turn's failure, if any.
    void rethrowFailure() const
    {
        const std::scoped_lock lock(m_mutex);
        if (m_failure) {
            std::rethrow_exception(m_failure);
        }
    }

    void waitForRows(std::int32_t first, std::int32_t last) const override
    {
        if (first >= last) {
            return;
        }
        // Units are finished in order of position; the rows need every position up to this one.
        const std::int64_t needed = std::max(positionOfRow(first), positionOfRow(last - 1));
        std::vector<RowPlan> plans;
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                if (m_failure) {
                    std::rethrow_exception(m_failure);
                }
                if (m_donePositions > needed) {
                    return;
                }
                if (m_next.load(std::memory_order_relaxed) > needed) {
                    // Everything needed is under way on other threads.
                    m_changed.wait(lock, [&] { return m_failure || m_donePositions > needed; });
                    continue;
                }
            }
            if (plans.empty()) {
                plans.resize(static_cast<std::size_t>(m_job.bandRows));
            }
            runNext(plans);
        }
    }

private:
    /// stop() with the lock held.
    void stopLocked() const
    {
        m_next.store(m_units, std::memory_order_relaxed);
        m_throttled = false;
        m_changed.notify_all();
    }

    /// Waits while a streamed turn is as far ahead of the consumer as it may go. False when
    /// there is nothing more to start.
    bool awaitRoom() const
    {
        if (!m_streamed) {
            return true;
        }
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] {
            const std::int64_t next = m_next.load(std::memory_order_relaxed);
            return m_failure || !m_throttled || next >= m_units || next < positionsDone() + m_unitsAhead;
        });
        return !m_failure && m_next.load(std::memory_order_relaxed) < m_units;
    }

    /// The positions whose rows the consumer has all done. Called with the lock held.
    std::int64_t positionsDone() const
    {
        const std::int64_t height = m_job.turnedHeight;
        const std::int64_t rowsPerUnit = m_job.bandRows * m_bandsPerUnit;
        if (m_order == RowOrder::TopDown) {
            return m_rowsDone >= height ? m_units : m_rowsDone / rowsPerUnit;
        }
        const std::int64_t lowest = height - m_rowsDone; // the lowest row done
        return m_units - (lowest + rowsPerUnit - 1) / rowsPerUnit;
    }

    /// Gives back the memory of the rows done, in whole huge pages so that the pages still in
    /// use stay huge. Called with the lock held.
    void releaseRows() const
    {
        const auto stride = static_cast<std::uint64_t>(m_job.targetStride);
        const auto base = reinterpret_cast<std::uintptr_t>(m_job.targetBits);
        if (m_order == RowOrder::TopDown) {
            const std::uint64_t end = (base + static_cast<std::uint64_t>(m_rowsDone) * stride) / kHugePageBytes * kHugePageBytes;
            const std::uint64_t begin = (base + m_keptFrom + kPageBytes - 1) / kPageBytes * kPageBytes;
            if (end > begin) {
                ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
                m_keptFrom = end - base;
            }
        } else {
            const std::uint64_t lowest = static_cast<std::uint64_t>(m_job.turnedHeight - m_rowsDone);
            const std::uint64_t begin = (base + lowest * stride + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
            const std::uint64_t end = (base + m_keptTo) / kPageBytes * kPageBytes;
            if (end > begin) {
                ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
                m_keptTo = begin - base;
            }
        }
    }

    std::int64_t unitAt(std::int64_t position) const
    {
        return m_order == RowOrder::TopDown ? position : m_units - 1 - position;
    }

    std::int64_t positionOfRow(std::int32_t row) const
    {
        const std::int64_t unit = row / m_job.bandRows / m_bandsPerUnit;
        return m_order == RowOrder::TopDown ? unit : m_units - 1 - unit;
    }

    bool runNext(std::vector<RowPlan>& plans) const
    {
        const std::int64_t position = m_next.fetch_add(1, std::memory_order_relaxed);
        if (position >= m_units) {
            return false;
        }
        try {
            const std::int64_t unit = unitAt(position);
            if (unit == m_job.tuning.failingUnit) {
                throw std::bad_alloc();
            }
            const std::int64_t last = std::min(m_bands, (unit + 1) * m_bandsPerUnit);
            for (std::int64_t band = unit * m_bandsPerUnit; band < last; ++band) {
                processBand(m_job, band, plans);
            }
        } catch (...) {
            const std::scoped_lock lock(m_mutex);
            if (!m_failure) {
                m_failure = std::current_exception();
            }
            stopLocked();
            return false;
        }
        bool turned = false;
        std::int64_t finishedUnits = 0;
        {
            // The lock also publishes the unit's pixels to the threads that wait for them.
            const std::scoped_lock lock(m_mutex);
            m_finished[static_cast<std::size_t>(position)] = true;
            finishedUnits = ++m_finishedUnits;
            const std::int64_t before = m_donePositions;
            while (m_donePositions < m_units && m_finished[static_cast<std::size_t>(m_donePositions)]) {
                ++m_donePositions;
            }
            if (m_donePositions != before) {
                m_changed.notify_all();
                // Only one thread moves the count to the end.
                turned = m_donePositions == m_units;
            }
        }
        if (turned && m_whenTurned) {
            m_whenTurned();
        }
        // Progress is told on the thread that started the turn only, which shares the work.
        if (std::this_thread::get_id() == m_caller) {
            reportProgress(m_progress, static_cast<std::uint64_t>(finishedUnits), static_cast<std::uint64_t>(m_units));
        }
        return true;
    }

    const Job& m_job;
    RowOrder m_order;
    std::function<void()> m_whenTurned;
    Progress* m_progress;
    std::thread::id m_caller;
    std::int64_t m_bands = 0;
    std::int64_t m_bandsPerUnit = 1;
    std::int64_t m_units = 0;
    mutable std::atomic<std::int64_t> m_next{0};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    mutable std::vector<bool> m_finished;
    mutable std::int64_t m_donePositions = 0; ///< every position below it is finished
    mutable std::int64_t m_finishedUnits = 0;
    mutable std::exception_ptr m_failure;
    // A streamed result: how far the consumer has come, and which of the result's bytes
    // [m_keptFrom, m_keptTo) still have their memory.
    bool m_streamed = false;
    std::int64_t m_unitsAhead = 0;
    mutable bool m_throttled = false;
    mutable std::int64_t m_rowsDone = 0; ///< counted from the writer's first row
    mutable std::uint64_t m_keptFrom = 0;
    mutable std::uint64_t m_keptTo = 0;
};

/// Rows that are all final already.
class AllRowsReady final : public RowsReady {
public:
    void waitForRows(std::int32_t, std::int32_t) const override {}
};

/// Runs the turn on `threads` threads, handing the destination to `consume` (when given) on the
/// calling thread while the other threads turn. `whenTurned` runs as soon as no source pixel
/// is needed any more.
void runTurn(const Job& job, const TBitmap& destination, const RotateOptions& options, RowOrder order,
             const TurnedRowsConsumer* consume, std::function<void()> whenTurned, RowsAfterUse rowsAfterUse)
{
    const TurnRunner runner(job, order, std::move(whenTurned), options.progress, rowsAfterUse);
    const int threads = workerCount(options, job.turnedWidth * job.turnedHeight, runner.bands());
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(static_cast<std::size_t>(threads - 1));
        for (int worker = 1; worker < threads; ++worker) {
            helpers.emplace_back([&runner] { runner.runAll(); });
        }
        if (consume != nullptr) {
            try {
                (*consume)(destination, runner);
            } catch (...) {
                runner.stop();
                throw;
            }
            runner.consumerFinished();
        }
        runner.runAll();
    }
    runner.rethrowFailure();
    reportProgress(options.progress, static_cast<std::uint64_t>(runner.units()), static_cast<std::uint64_t>(runner.units()));
}

} // namespace

namespace rotate_detail {

void rotateBitmapTuned(TBitmap& source, TBitmap& destination, const TPoint& centre, double angleRadians,
                       TPoint& rotatedCentre, const RotateOptions& options, const RotateTuning& tuning, RowOrder order,
                       const TurnedRowsConsumer* consume, SourceAfterTurn after, RowsAfterUse rowsAfterUse)
{
    const bool release = after == SourceAfterTurn::Released;
    const auto consumeWhole = [&] {
        if (consume != nullptr) {
            (*consume)(destination, AllRowsReady());
        }
    };
    requireDistinctBitmaps(source, destination);
    const PixelClass pixelClass = classifySource(source);
    if (pixelClass.refused) {
        consumeWhole();
        return;
    }
    requireFiniteAngle(angleRadians);
    const std::int32_t width = source.Width();
    const std::int32_t height = source.Height();
    const TurnGeometry geometry = computeTurnGeometry(width, height, angleRadians);
    // A result that cannot be had is refused before the source is converted or anything is
    // allocated, so the refusal changes nothing.
    if (geometry.turns) {
        requireTurnedSizeFits(geometry, pixelClass.convertTo8Bits ? 8 : source.BitsPerPixel());
    }
    if (pixelClass.convertTo8Bits) {
        source.SetPixelFormat(PixelFormat::pf8bit);
    }
    if (!geometry.turns) {
        if (release) {
            destination = std::move(source);
            source = TBitmap();
        } else {
            destination = source;
        }
        rotatedCentre = turnedCentre(centre, width, height, geometry);
        consumeWhole();
        return;
    }

    const auto turnedWidth = static_cast<std::int32_t>(geometry.turnedWidth);
    const auto turnedHeight = static_cast<std::int32_t>(geometry.turnedHeight);
    shapeDestination(destination, source, turnedWidth, turnedHeight);

    Job job;
    // The source is only read: through a const bitmap, so that pixels shared with a copy stay shared.
    job.sourceBits = std::as_const(source).Bits();
    job.sourceStride = source.StrideBytes();
    job.targetBits = destination.Bits();
    job.targetStride = destination.StrideBytes();
    job.bytesPerPixel = pixelClass.bytesPerPixel;
    job.turnedWidth = turnedWidth;
    job.turnedHeight = turnedHeight;
    job.xModel = makeAxisModel(geometry.cosine, -geometry.sine, width, turnedWidth, turnedHeight);
    job.yModel = makeAxisModel(geometry.sine, geometry.cosine, height, turnedWidth, turnedHeight);
    std::fill(std::begin(job.fill), std::end(job.fill), std::uint8_t{255});
    if (job.bytesPerPixel == 1) {
        job.fill[0] = std::as_const(source).ScanLine(height - 1)[0];
    } else if (job.bytesPerPixel == 2) {
        job.fill[1] = 0;
    }
    job.tuning = tuning;
    job.bandRows = tuning.bandRows > 0 ? tuning.bandRows : kDefaultBandRows;
    // Near 0 and pi the rows read their source rows in order and need no tiles.
    const bool rowRuns = std::fabs(geometry.sine) <= 1.0f / 16;
    job.tileColumns = tuning.tileColumns > 0 ? tuning.tileColumns : (rowRuns ? turnedWidth : kDefaultTileColumns);
    // Prefetching (see prefetchRange). Near 0 and pi each run of a row starts a new line in
    // another source row: the lines of the row two below are asked for. Elsewhere the lines of
    // the next tile are asked for while the current one is copied. Neighbouring destination
    // rows read source rows 1/|S| pixels apart, so every few rows meet every source line; along
    // a row a new source row starts every 1/|S| columns and a new line every (64/k)/|C|.
    const double s = std::max(std::fabs(geometry.sine), 1e-9f);
    const double c = std::max(std::fabs(geometry.cosine), 1e-9f);
    const double linePixels = 64.0 / job.bytesPerPixel;
    job.prefetchTiles = !rowRuns;
    if (rowRuns) {
        // Two rows down is two source rows on, up or down with the sign of C.
        job.runPrefetchBytes = (geometry.cosine > 0 ? 1 : -1) * kPrefetchRowsAhead * static_cast<std::ptrdiff_t>(job.sourceStride);
    }
    job.prefetchRowStep = static_cast<int>(std::clamp(std::floor(linePixels * s), 1.0, static_cast<double>(job.bandRows)));
    job.prefetchColumns = static_cast<int>(std::clamp(std::floor(std::min(1.0 / s, linePixels / c)), 1.0, linePixels));
    std::function<void()> releaseSource;
    if (release) {
        releaseSource = [&source] { source = TBitmap(); };
    }
    runTurn(job, destination, options, order, consume, std::move(releaseSource),
            consume != nullptr ? rowsAfterUse : RowsAfterUse::Kept);

    rotatedCentre = turnedCentre(centre, width, height, geometry);
}

} // namespace rotate_detail

void RotateBitmap(TBitmap& source, TBitmap& destination, const TPoint& centre, double angleRadians,
                  TPoint& rotatedCentre, const RotateOptions& options)
{
    rotate_detail::rotateBitmapTuned(source, destination, centre, angleRadians, rotatedCentre, options, {});
}

void rotateBitmapOverlapped(TBitmap source, TBitmap& destination, const TPoint& centre, double angleRadians,
                            TPoint& rotatedCentre, const RotateOptions& options, RowOrder order,
                            const TurnedRowsConsumer& consume)
{
    rotate_detail::rotateBitmapTuned(source, destination, centre, angleRadians, rotatedCentre, options, {}, order,
                                     &consume, rotate_detail::SourceAfterTurn::Released);
}

void rotateBitmapStreamed(TBitmap source, const TPoint& centre, double angleRadians, TPoint& rotatedCentre,
                          const RotateOptions& options, RowOrder order, const TurnedRowsConsumer& consume)
{
    TBitmap destination;
    rotate_detail::rotateBitmapTuned(source, destination, centre, angleRadians, rotatedCentre, options, {}, order,
                                     &consume, rotate_detail::SourceAfterTurn::Released,
                                     rotate_detail::RowsAfterUse::Released);
}

} // namespace veltrask::images
