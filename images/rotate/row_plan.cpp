// SPDX-License-Identifier: MIT
// The fast rotation's exact integer model of one destination row, and the exact runs it falls back to.
#include "images/rotate/job.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace veltrask::images::rotate_detail {

// Why the integer lines give the same cells as the 80-bit steps.
//
// Take one axis: the steps compute v = tx*a + ty*b (a = C, b = -S for the column; a = S, b = C
// for the row), round it to an integer rx with ties to even and halve rx - 1 + W with
// truncation (W is the source extent of the axis). tx and ty are below 2^31 in magnitude (the
// turned sides fit 32-bit integers; larger results are refused), and S and C are floats with
// 24-bit significands, so both products have at most 55 significant bits and are exact in 80
// bits. Only the sum is rounded, once, to a 64-bit significand; call that fl(v).
//
// 1. Cells as intervals. Column j >= 1 takes rx = 2j + 1 - W and 2j + 2 - W, so it takes the
//    values v between the half-integers 2j - W + 1/2 and 2j - W + 5/2. At such a half-integer
//    ties to even give the upper cell when W is odd and the lower one when W is even, the same
//    for every j. With M = (v + W - 1/2) * 2^31 the cell is therefore floor(M / 2^32), except
//    that when M is a multiple of 2^32 and W is even the value belongs to the cell below: the
//    cell is (M - 1) >> 32 for even W when M is an integer. Column 0 also takes rx = -W (the
//    halving truncates -1/2 to 0), so the source begins at v = -W - 1/2, M = -2^31 (the tie
//    rounds to -W, inside, for even W only). rx = W + 1 and beyond leave it: it ends at
//    v = W + 1/2, M = W * 2^32 (the tie rounds to W, inside, for even W only). The line z that
//    planAxisLine (internal.h) builds is M, M - 1 (even W, M an integer) or floor(M)
//    (case 3), and zLow and zHigh are these two bounds expressed for that z.
//
// 2. When a * 2^31 is an integer, tx*a*2^31 is an integer for every column and moves by
//    a * 2^32 per column, so along the row M(c) = M(0) + c * a * 2^32 exactly. If ty*b*2^31 is
//    an integer too, v*2^31 is an integer below 2^63 in magnitude, so v has at most 63
//    significant bits above 2^-31: fl(v) = v, and the cell follows from M alone (case 1).
//
// 3. If ty*b*2^31 has a fractional part f (0 < f < 1), every v of the row lies at least
//    d = min(f, 1 - f) * 2^-31 from the grid of multiples of 2^-31, and all half-integers are on
//    that grid. With |v| < 2^e over the picture, fl moves v by at most half a unit in the last of
//    64 places, at most 2^(e-65). When d > 2^(e-65), fl(v) is neither a half-integer nor on the
//    other side of one, so round(fl(v)) = round(v), there are no ties, and the cell is
//    floor(M / 2^32) with M replaced by its floor (the integer line). When d <= 2^(e-65) the
//    80-bit sum could land on a boundary (this really happens for large pictures, see the
//    tests), and the row is evaluated exactly instead. b itself is on the 2^-31 grid unless the
//    angle lies within 2^-8 of a multiple of pi/2, so only then can a row need this; for a
//    picture of 8000 x 6000 pixels e is 15, and the chance is about 2^-18 a row.
//
// 4. a * 2^31 is an integer whenever |a| >= 2^-8 (the last bit of a float's significand is
//    then worth 2^-31 or more) and when a is 0. Otherwise the angle lies within 2^-8 of a multiple of pi/2 and the
//    axis's cell changes at most once every 128 columns; those rows are cut into runs of equal
//    cells found by exactCell (exactPieces), checked where the cell changes. The cell is monotone
//    in the column (products exact, fl and rounding monotone, truncating halving monotone), so
//    checking both sides of a change proves the whole run.
//
// 5. Ranges: |v| <= (NW - 1)|a| + (NH - 1)|b| < NW + NH < 2^33, so |M| < 2^65 is kept in 128
//    bits while a row is planned; inside the source M lies between -2^32 and W * 2^32 < 2^63 and
//    the pixel loops step it in 64 bits.

AxisModel makeAxisModel(float a, float b, std::int32_t extent, std::int64_t turnedWidth, std::int64_t turnedHeight)
{
    AxisModel model;
    model.a = a;
    model.b = b;
    model.extent = extent;
    model.turnedWidth = turnedWidth;
    // |tx| <= NW - 1, |ty| <= NH - 1 and |a|, |b| <= 1, so |v| <= NW + NH - 2 < 2^e.
    model.magnitudeBits = static_cast<int>(std::bit_width(static_cast<std::uint64_t>(turnedWidth + turnedHeight)));
    const double scaled = std::ldexp(static_cast<double>(a), 31);
    model.aOnGrid = scaled == std::trunc(scaled);
    model.aScaled = model.aOnGrid ? static_cast<std::int64_t>(scaled) : 0;
    const double bScaled = std::ldexp(static_cast<double>(b), 31);
    model.bOnGrid = bScaled == std::trunc(bScaled);
    model.bScaled = model.bOnGrid ? static_cast<std::int64_t>(bScaled) : 0;
    model.window = std::ldexp(1.0L, model.magnitudeBits - 34);
    return model;
}

std::int32_t lineCell(const AxisLine& line, std::int32_t extent, std::int64_t c)
{
    const Int128 z = line.z0 + static_cast<Int128>(c) * line.dz;
    if (z < line.zLow) {
        return -1;
    }
    if (z > line.zHigh) {
        return extent;
    }
    return static_cast<std::int32_t>(std::max<std::int64_t>(0, static_cast<std::int64_t>(z) >> 32));
}

namespace {

/// The value of tx*a + ty*b at which the cell leaves `cell` in the direction the row moves, or
/// infinity when it never does.
double cellBoundary(std::int32_t cell, std::int32_t extent, bool increasing)
{
    const double w = extent;
    if (increasing) {
        if (cell >= extent) {
            return std::numeric_limits<double>::infinity();
        }
        if (cell < 0) {
            return -w - 0.5;
        }
        return 2.0 * cell + 2.5 - w;
    }
    if (cell < 0) {
        return std::numeric_limits<double>::infinity();
    }
    if (cell >= extent) {
        return w + 0.5;
    }
    if (cell == 0) {
        return -w - 0.5;
    }
    return 2.0 * cell + 0.5 - w;
}

} // namespace

void exactPieces(const AxisModel& model, std::int64_t ty, std::vector<Piece>& pieces)
{
    pieces.clear();
    const std::int64_t nw = model.turnedWidth;
    const auto cellAt = [&](std::int64_t c) { return exactCell(2 * c - nw + 1, ty, model.a, model.b, model.extent); };
    const bool increasing = model.a > 0;
    const double rowValue = static_cast<double>(ty) * static_cast<double>(model.b);

    std::int64_t c = 0;
    std::int32_t cell = cellAt(0);
    for (;;) {
        pieces.push_back({static_cast<std::int32_t>(c), cell});
        const double boundary = cellBoundary(cell, model.extent, increasing);
        if (model.a == 0 || std::isinf(boundary)) {
            break; // the cell cannot change any more along this row
        }
        // A guess from double arithmetic of the first column past the boundary; exact
        // evaluation then confirms it or walks to the true column.
        const double crossing = ((boundary - rowValue) / static_cast<double>(model.a) + static_cast<double>(nw - 1)) / 2.0;
        std::int64_t guess = nw;
        if (crossing < static_cast<double>(nw)) {
            guess = std::max<std::int64_t>(c + 1, static_cast<std::int64_t>(std::floor(std::max(crossing, -1.0))) + 1);
        }
        guess = std::min(guess, nw);

        // Find the first column after c whose cell differs (nw when none): lo keeps the cell,
        // hi differs (or is nw).
        std::int64_t lo = c;
        std::int64_t hi = guess;
        if (guess < nw && cellAt(guess) == cell) {
            lo = guess;
            std::int64_t step = 1;
            for (;;) {
                hi = lo + step;
                if (hi >= nw) {
                    hi = nw;
                    break;
                }
                if (cellAt(hi) != cell) {
                    break;
                }
                lo = hi;
                step *= 2;
            }
        } else if (guess - 1 > c && cellAt(guess - 1) != cell) {
            hi = guess - 1;
        } else {
            lo = guess - 1;
        }
        while (hi - lo > 1) {
            const std::int64_t middle = lo + (hi - lo) / 2;
            if (cellAt(middle) == cell) {
                lo = middle;
            } else {
                hi = middle;
            }
        }
        if (hi >= nw) {
            break;
        }
        c = hi;
        cell = cellAt(c);
    }
}

namespace {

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
    default: {
        // Wider pixels repeat their fill bytes (a nodata height, a transparent colour).
        const auto k = static_cast<std::size_t>(job.bytesPerPixel);
        for (std::size_t i = 0; i < bytes; i += k) {
            std::memcpy(to + i, job.fill, k);
        }
        break;
    }
    }
}

} // namespace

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

} // namespace veltrask::images::rotate_detail
