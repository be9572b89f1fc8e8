// SPDX-License-Identifier: MIT
// The copy kernels of the fast rotation: runs, transposed runs and single pixels, band by band in tiles.
#include "images/rotate/job.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace veltrask::images::rotate_detail {
namespace {

constexpr std::int64_t kOne = std::int64_t{1} << 32; // one source pixel on an integer line
constexpr std::uint64_t kFractionMask = static_cast<std::uint64_t>(kOne) - 1;
// Slopes that make runs: the fast axis moves by at least half a pixel per column and the slow
// one by at most 1/16 pixel, so runs are 16 pixels or longer.
constexpr std::int64_t kFastSlope = kOne / 2;
constexpr std::int64_t kSlowSlope = kOne / 16;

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
    // 16 bits a channel: RGB and RGBA.
    case 6: copySegment<6>(job, to, zx, dzx, zy, dzy, count); break;
    case 8: copySegment<8>(job, to, zx, dzx, zy, dzy, count); break;
    default: copySegment<0>(job, to, zx, dzx, zy, dzy, count); break;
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

} // namespace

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

} // namespace veltrask::images::rotate_detail
