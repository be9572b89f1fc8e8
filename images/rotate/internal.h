// SPDX-License-Identifier: MIT
// The arithmetic that the plain and the fast rotation share, and the fast routine's exact line model.
#pragma once

#include "images/bitmap.h"
#include "images/rotate/rotate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace veltrask::images::rotate_detail {

__extension__ typedef __int128 Int128;

/// How a source's pixels move: `bytesPerPixel` raw bytes each, after an optional conversion of
/// a picture below 8 bits to 8 bits. `refused` means the routine returns at once.
struct PixelClass {
    bool refused = false;
    bool convertTo8Bits = false;
    int bytesPerPixel = 0;
};

/// The class of `source` by its pixel format. pfDevice takes the class of the display depth the
/// bitmap was made at; a depth that is not whole bytes (other than 1 and 4) is refused, because
/// its rows do not hold whole pixels of 2, 3 or 4 bytes.
PixelClass classifySource(const TBitmap& source);

/// Everything that the steps compute once per call from the size and the angle.
struct TurnGeometry {
    float sine = 0;   ///< S, sin(angle) rounded to a 32-bit float
    float cosine = 0; ///< C, cos(angle) rounded to a 32-bit float
    std::int64_t turnedWidth = 0;  ///< NW = |round(H*S)| + |round(W*C)|
    std::int64_t turnedHeight = 0; ///< NH = |round(W*S)| + |round(H*C)|
    bool turns = false;            ///< |angle| * max(W, H) > 1, and the source is not empty
};

/// S, C, NW, NH and the turn test for a `width` x `height` source, in 80-bit arithmetic with
/// ties to even. An empty source never turns: no pixel of it could be copied.
TurnGeometry computeTurnGeometry(std::int32_t width, std::int32_t height, double angleRadians);

/// Throws EArgumentError when the two bitmaps are one object.
void requireDistinctBitmaps(const TBitmap& source, const TBitmap& destination);

/// Throws EArgumentError when the angle is infinite or not a number (its sine and cosine, and so
/// the turned size, would be meaningless).
void requireFiniteAngle(double angleRadians);

/// Throws EOutOfResources when the turned size does not fit a bitmap: a side above 2^31 - 1 or
/// pixels past maxImageBytes() at `bitsPerPixel`. Allocates nothing.
void requireTurnedSizeFits(const TurnGeometry& geometry, int bitsPerPixel);

/// Where `centre` lies in the result: (NW div 2, NH div 2) moved by the turned offset of the
/// centre from (W div 2, H div 2), in polar form with 64-bit floats.
TPoint turnedCentre(const TPoint& centre, std::int32_t width, std::int32_t height, const TurnGeometry& geometry);

/// One doubled source coordinate exactly as the steps compute it: round(tx*a + ty*b) with both
/// products and their sum in 80-bit arithmetic and ties to even. For the column a = C and
/// b = -S (tx*C - ty*S); for the row a = S and b = C (tx*S + ty*C).
inline std::int64_t roundedTurnedCoordinate(std::int64_t tx, std::int64_t ty, float a, float b)
{
    const long double value = static_cast<long double>(tx) * static_cast<long double>(a) +
                              static_cast<long double>(ty) * static_cast<long double>(b);
    return std::llrint(value);
}

/// The source column (or row) that a doubled coordinate `rounded` selects in a source `extent`
/// pixels wide, extended so that it is monotone: -1 below the source, `extent` past it. The
/// halving truncates toward zero, so rounded = -extent still gives 0.
inline std::int32_t sourceCell(std::int64_t rounded, std::int32_t extent)
{
    if (rounded < -static_cast<std::int64_t>(extent)) {
        return -1;
    }
    if (rounded > extent) {
        return extent;
    }
    return static_cast<std::int32_t>((rounded - 1 + extent) / 2);
}

/// The exact cell of destination column `tx` in the row `ty` (both doubled offsets).
inline std::int32_t exactCell(std::int64_t tx, std::int64_t ty, float a, float b, std::int32_t extent)
{
    return sourceCell(roundedTurnedCoordinate(tx, ty, a, b), extent);
}

/// One axis of the mapping along one destination row, as the fast routine models it: the
/// doubled coordinate tx*a + ty*b with ty fixed and tx = 2c - NW + 1.
///
/// When a * 2^31 is an integer the row is an integer line: z(c) = z0 + c * dz with
/// dz = a * 2^32, and the cell of column c is max(0, z(c) >> 32) when zLow <= z(c) <= zHigh,
/// -1 below and `extent` above. The line is exact (see row_plan.cpp for the argument) unless
/// the row constant ty*b lies so close to the 2^-31 grid that the 80-bit sum could round onto
/// a rounding boundary; such a row, and every row when a * 2^31 is not an integer, is `exact`
/// = false and is evaluated with exactCell.
struct AxisLine {
    bool integer = false;
    Int128 z0 = 0;
    std::int64_t dz = 0;
    std::int64_t zLow = 0;
    std::int64_t zHigh = 0;
};

/// The coefficients of one axis and the bounds that the exactness argument needs.
struct AxisModel {
    float a = 0;              ///< coefficient of tx
    float b = 0;              ///< coefficient of ty
    std::int32_t extent = 0;  ///< source width (column axis) or height (row axis)
    std::int64_t turnedWidth = 0;
    /// An integer e with |tx*a + ty*b| < 2^e over the whole destination.
    int magnitudeBits = 0;
    bool aOnGrid = false;     ///< a * 2^31 is an integer
    std::int64_t aScaled = 0; ///< a * 2^31 when aOnGrid
    bool bOnGrid = false;     ///< b * 2^31 is an integer
    std::int64_t bScaled = 0; ///< b * 2^31 when bOnGrid
    /// Rows whose ty*b*2^31 lies within this distance of an integer are evaluated exactly.
    long double window = 0;
};

AxisModel makeAxisModel(float a, float b, std::int32_t extent, std::int64_t turnedWidth, std::int64_t turnedHeight);

/// The integer line of the row `ty`, or integer = false when the row must be evaluated exactly.
/// `ty` may be any doubled row offset with |ty| < 2^31. Defined here so that it is inlined into
/// the planning of every row: called out of line, its 128-bit z0 came back through memory in
/// two halves and the wide reload of it stalled each call, a third of the planning time.
inline AxisLine planAxisLine(const AxisModel& model, std::int64_t ty)
{
    AxisLine line;
    if (!model.aOnGrid) {
        return line;
    }
    // ty*b*2^31: an integer below 2^62 when b is on the grid; otherwise it has at most 55
    // significant bits, so it is exact in 80 bits, and so are its floor and the distances below.
    std::int64_t whole = 0;
    bool onGrid = true;
    if (model.bOnGrid) {
        whole = ty * model.bScaled;
    } else {
        const long double rowScaled = static_cast<long double>(ty) * static_cast<long double>(model.b) * 0x1p31L;
        const long double rowFloor = std::floor(rowScaled);
        whole = static_cast<std::int64_t>(rowFloor);
        onGrid = rowScaled == rowFloor;
        // The distance to the nearest integer. Each difference below is exact whenever it is at
        // most 1/2, the only case in which it can be the smaller one (subtracting the floor or
        // the ceiling drops integer bits; near 0 one of the two is the value itself).
        if (!onGrid) {
            const long double below = rowScaled - rowFloor;
            const long double above = std::ceil(rowScaled) - rowScaled;
            const long double distance = std::min(below, above);
            if (distance <= model.window) {
                return line;
            }
        }
    }
    const std::int64_t aScaled = model.aScaled;
    const std::int64_t firstTx = 1 - model.turnedWidth;
    const bool evenExtent = model.extent % 2 == 0;
    const Int128 offset = static_cast<Int128>(2 * static_cast<std::int64_t>(model.extent) - 1) << 30;
    line.integer = true;
    line.z0 = static_cast<Int128>(firstTx) * aScaled + whole + offset;
    line.dz = 2 * aScaled;
    line.zHigh = (static_cast<std::int64_t>(model.extent) << 32) - 1;
    constexpr std::int64_t kHalf = std::int64_t{1} << 31;
    if (onGrid) {
        if (evenExtent) {
            line.z0 -= 1;
            line.zLow = -kHalf - 1;
        } else {
            line.zLow = -kHalf + 1;
        }
    } else {
        line.zLow = -kHalf;
    }
    return line;
}

/// The cell of column `c` on an integer line (the fast routine's arithmetic, for tests).
std::int32_t lineCell(const AxisLine& line, std::int32_t extent, std::int64_t c);

/// One run of equal cells along a row: columns from `column` to the next piece's column.
struct Piece {
    std::int32_t column = 0;
    std::int32_t cell = 0;
};

/// The cells of columns 0 to NW - 1 of the row `ty` as runs, found with exactCell: a guess of
/// where the cell changes is checked (and corrected) by exact evaluation, which is valid
/// because the cell is monotone in the column. Replaces `pieces`.
void exactPieces(const AxisModel& model, std::int64_t ty, std::vector<Piece>& pieces);

/// Knobs that the tests use to drive every path of the fast routine on small pictures; they
/// never change the result.
struct RotateTuning {
    /// Evaluate every row with exactCell runs, as rows near a rounding boundary are.
    bool exactRowsOnly = false;
    /// Copy pixel by pixel, never whole runs.
    bool pixelLoopsOnly = false;
    /// Rows per band (the unit handed to a thread) and columns per tile; 0 picks the default.
    int bandRows = 0;
    int tileColumns = 0;
    /// Consecutive bands a thread takes at a time; 0 picks enough for a huge page of the result.
    int bandsPerUnit = 0;
    /// For a result written once: how many units the turn may run ahead of the rows the writer
    /// has reported done; 0 picks about 32 MiB.
    int unitsAhead = 0;
    /// Makes the turn of this unit fail with std::bad_alloc, as running out of memory would; -1:
    /// none. For the tests of a failing turn.
    int failingUnit = -1;
};

/// What becomes of the source once the turn no longer needs it.
enum class SourceAfterTurn : std::uint8_t {
    Kept,     ///< as RotateBitmap leaves it
    Released, ///< emptied, its memory given back while the result is still being consumed
};

/// What becomes of the result's rows once the consumer has reported them done.
enum class RowsAfterUse : std::uint8_t {
    Kept,     ///< the whole result stays, as RotateBitmap leaves it
    Released, ///< their memory is given back, and the turn keeps only a little ahead of them
};

/// RotateBitmap with `tuning`; with `consume` and SourceAfterTurn::Released, rotateBitmapOverlapped,
/// and with RowsAfterUse::Released as well, rotateBitmapStreamed.
void rotateBitmapTuned(TBitmap& source, TBitmap& destination, const TPoint& centre, double angleRadians,
                       TPoint& rotatedCentre, const RotateOptions& options, const RotateTuning& tuning,
                       RowOrder order = RowOrder::TopDown, const TurnedRowsConsumer* consume = nullptr,
                       SourceAfterTurn after = SourceAfterTurn::Kept, RowsAfterUse rowsAfterUse = RowsAfterUse::Kept);

} // namespace veltrask::images::rotate_detail
