// SPDX-License-Identifier: MIT
// RotateBitmap: turns a bitmap by any angle into an enlarged bitmap by nearest-pixel inverse mapping.
#pragma once

#include "images/bitmap.h"
#include "images/rows_ready.h"
#include "images/progress.h"

#include <array>
#include <cstdint>
#include <optional>
#include <functional>

namespace veltrask::images {

struct TPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const TPoint&, const TPoint&) = default;
};

struct RotateOptions {
    /// Threads that share the destination; 0 means every core (one for pictures below 64K
    /// pixels, where starting threads costs more than it saves). Never changes the result.
    int threads = 0;
    /// Told, from the calling thread, how many of the result's bands are done; none when null.
    Progress* progress = nullptr;
    /// The bytes of the pixel that fills the corners (the first bytes-per-pixel of them, after
    /// any conversion to 8 bits); nothing gives the fill value of the pixel class.
    std::optional<std::array<std::uint8_t, 8>> fill = std::nullopt;
};

/// Turns `source` by `angleRadians` (positive: counter-clockwise on screen) about its centre
/// into `destination`, enlarged so that the whole turned picture fits; every destination pixel
/// is a raw copy of the nearest source pixel or the fill value of the pixel class (rows top
/// first, 1 to 8 bytes a pixel moved uninterpreted). Pictures below 8 bits per pixel are
/// converted to 8 bits in place first, and stay converted. The destination's size, format,
/// palette, marks and pixels are all replaced; its row padding is zero. `rotatedCentre`
/// receives where `centre` (source pixels) lies in the result. A source format that cannot be
/// turned (pfCustom of 9 or more bits that are not whole bytes; pfDevice at a display depth other
/// than 1, 4, 8, 16, 24 or 32 bits) returns at once with nothing changed; an empty source gives
/// an empty copy. The work is shared by `options.threads` threads; the bytes never depend on it.
/// Throws EArgumentError when source and destination are one object or the angle is not
/// finite, and EOutOfResources when the result would pass the bitmap limit; both before
/// anything is converted or allocated. Bitmap errors (a conversion that the bitmap cannot do,
/// memory that cannot be had) pass through.
void RotateBitmap(TBitmap& source, TBitmap& destination, const TPoint& centre, double angleRadians,
                  TPoint& rotatedCentre, const RotateOptions& options = {});

/// The order in which a writer reads the rows of a picture.
enum class RowOrder : std::uint8_t {
    TopDown,  ///< row 0 first (JPEG, PNG)
    BottomUp, ///< the last row first (BMP)
};

/// What rotateBitmapOverlapped hands over: the destination, and which of its rows are final.
using TurnedRowsConsumer = std::function<void(const TBitmap& destination, const RowsReady& rows)>;

/// RotateBitmap whose result is consumed while it is being made. It takes the source and gives
/// its memory back as soon as the last row is turned. Once the destination has its size,
/// format and palette, `consume` runs on the calling thread while `options.threads` - 1
/// other threads turn the rows in `order`, a few hundred kilobytes at a time; rows that
/// `consume` waits for and that nobody has started yet are turned by the waiting thread. On one
/// thread this interleaves turning and consuming. After `consume` returns, the rest of the
/// turn is finished, so the destination and the rotated centre are exactly RotateBitmap's.
/// `consume` also runs when there is nothing to turn (no turn, a refused source, an empty one),
/// with every row ready. Errors before the destination is shaped are thrown before `consume`
/// runs; an error of the turn reaches `consume` through waitForRows; when `consume` throws,
/// the turn stops and the destination's rows are left partly turned.
void rotateBitmapOverlapped(TBitmap source, TBitmap& destination, const TPoint& centre, double angleRadians,
                            TPoint& rotatedCentre, const RotateOptions& options, RowOrder order,
                            const TurnedRowsConsumer& consume);

/// rotateBitmapOverlapped for a result that is written once and then dropped, so that the whole
/// result is never held: the rows that `consume` reports done (RowsReady::rowsDone, in `order`)
/// give their memory back, and the other threads turn at most about 32 MiB ahead of them (rows
/// that `consume` waits for are turned by the waiting thread in any case). The destination
/// handed to `consume` lives only for the call; reading a row after reporting it done is an
/// error. `rotatedCentre` is set as RotateBitmap sets it.
void rotateBitmapStreamed(TBitmap source, const TPoint& centre, double angleRadians, TPoint& rotatedCentre,
                          const RotateOptions& options, RowOrder order, const TurnedRowsConsumer& consume);

/// The same result computed literally, pixel by pixel in 80-bit arithmetic, in the order of the
/// steps (convert, assign, resize, fill, map); the reference the fast routine is tested against.
/// It refuses the same sources and arguments, but a result over the limit fails only when the
/// destination is resized, after the conversion and the assignment.
void rotateBitmapReference(TBitmap& source, TBitmap& destination, const TPoint& centre, double angleRadians,
                           TPoint& rotatedCentre);

/// The rotate command's angle: -(degrees * pi/180), the product formed in 80 bits with pi/180
/// rounded to 80 bits, negated, then rounded to 64 bits. A positive angle in degrees turns the
/// picture clockwise on screen. Degrees beyond the range of a 64-bit float give an infinity,
/// which RotateBitmap refuses.
double rotationRadiansFromDegrees(long double degrees);

} // namespace veltrask::images
