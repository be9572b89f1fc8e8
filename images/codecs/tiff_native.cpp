// SPDX-License-Identifier: MIT
// TIFF pictures read at their own depth: strip rows or tiles, interleaved or plane by plane, straight
// into the bitmap through a buffer of one row or one tile.
#include "images/codecs/tiff_read.h"

#include "images/pixel_maths.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace veltrask::images::tiff_detail {
namespace {

/// Scanlines read between two progress reports.
constexpr std::uint32_t kProgressRows = 64;

/// Writes `count` pixels of file samples (`from`, in the file's layout) as bitmap pixels at `to`.
void emitPixels(const NativeLayout& layout, const std::uint8_t* from, std::uint8_t* to, std::size_t count)
{
    switch (layout.order) {
    case SampleOrder::Packed:
        std::memcpy(to, from, (count * static_cast<std::size_t>(layout.sampleBits) + 7) / 8);
        return;
    case SampleOrder::Rgb:
    case SampleOrder::RgbDropExtra:
        copyRgbAsBgr(from, layout.order == SampleOrder::Rgb ? 3 : 4, to, count);
        return;
    case SampleOrder::RgbAssociatedAlpha:
        copyRgbaAsBgra(from, to, count);
        return;
    case SampleOrder::Rgb16:
    case SampleOrder::Rgba16: {
        // libtiff hands 16-bit samples over in the machine's byte order, whatever the file's.
        const std::size_t channels = layout.order == SampleOrder::Rgb16 ? 3 : 4;
        for (std::size_t i = 0; i < count; ++i, from += 2 * channels, to += 2 * channels) {
            std::memcpy(to, from + 4, 2);
            std::memcpy(to + 2, from + 2, 2);
            std::memcpy(to + 4, from, 2);
            if (channels == 4) {
                std::memcpy(to + 6, from + 6, 2);
            }
        }
        return;
    }
    case SampleOrder::RgbUnassociatedAlpha:
        // Multiplied in with rounding, as libtiff's RGBA interface does for the same files.
        for (std::size_t i = 0; i < count; ++i, from += 4, to += 4) {
            const std::uint8_t alpha = from[3];
            to[0] = premultiplyColour(from[2], alpha);
            to[1] = premultiplyColour(from[1], alpha);
            to[2] = premultiplyColour(from[0], alpha);
            to[3] = alpha;
        }
        return;
    }
}

/// The byte of a bitmap pixel (blue, green, red, alpha) that sample `plane` of the file (red,
/// green, blue, alpha) fills.
constexpr std::size_t kPlaneByte[] = {2, 1, 0, 3};

/// Writes `count` samples of one plane as one byte of each bitmap pixel of `pixelBytes` bytes.
void emitPlane(const std::uint8_t* from, std::uint8_t* to, std::size_t count, std::size_t pixelBytes, std::size_t byte)
{
    to += byte;
    for (std::size_t i = 0; i < count; ++i, to += pixelBytes) {
        *to = from[i];
    }
}

/// Writes `count` 16-bit samples of one plane as the 16-bit sample `channel` of each bitmap
/// pixel of `pixelBytes` bytes.
void emitPlane16(const std::uint8_t* from, std::uint8_t* to, std::size_t count, std::size_t pixelBytes,
                 std::size_t channel)
{
    to += 2 * channel;
    for (std::size_t i = 0; i < count; ++i, to += pixelBytes, from += 2) {
        std::memcpy(to, from, 2);
    }
}

} // namespace

TBitmap readNative(TiffReader& reader, const NativeLayout& layout, std::int32_t width, std::int32_t height,
                   Progress* progress)
{
    TIFF* tiff = reader.tiff();
    const bool tiled = TIFFIsTiled(tiff) != 0;
    // One row or one tile of one plane at a time, in a buffer of ours; libtiff's floating-point
    // predictor takes a copy of as much while it undoes the prediction.
    const std::uint64_t unitBytes = tiled ? TIFFTileSize64(tiff) : TIFFScanlineSize64(tiff);
    if (unitBytes == 0) {
        reader.fail();
    }
    reader.setPicture(width, height, layout.bitsPerPixel);
    reader.requireMemory(2 * unitBytes);
    TBitmap bitmap = TBitmap::CreateDib(width, height, layout.bitsPerPixel);
    bitmap.SetPalette(layout.palette);
    bitmap.SetAlphaPremultiplied(layout.order == SampleOrder::RgbAssociatedAlpha ||
                                 layout.order == SampleOrder::RgbUnassociatedAlpha || layout.associatedAlpha);
    const auto targetRow = [&](std::uint32_t fileRow) {
        const auto row = static_cast<std::int32_t>(fileRow);
        return bitmap.ScanLine(layout.bottomUp ? height - 1 - row : row);
    };
    const auto outBits = static_cast<std::size_t>(layout.bitsPerPixel);
    const auto inBits = static_cast<std::size_t>(layout.planes ? layout.channelBits : layout.sampleBits);
    const auto rows = static_cast<std::uint32_t>(height);
    const auto columns = static_cast<std::uint32_t>(width);
    // Samples stored apart are read a plane at a time, each plane from its top row to its bottom
    // row, so that no strip is decoded twice; a fourth sample that is not alpha is not read.
    const bool colourOnly = layout.order == SampleOrder::Rgb || layout.order == SampleOrder::RgbDropExtra ||
                            layout.order == SampleOrder::Rgb16;
    const std::uint16_t planes = !layout.planes ? 1 : colourOnly ? 3 : 4;
    const auto emit = [&](std::uint16_t plane, const std::uint8_t* from, std::uint8_t* to, std::size_t count) {
        if (layout.planes && layout.channelBits == 16) {
            emitPlane16(from, to, count, outBits / 8, kPlaneByte[plane]);
        } else if (layout.planes) {
            emitPlane(from, to, count, outBits / 8, kPlaneByte[plane]);
        } else {
            emitPixels(layout, from, to, count);
        }
    };
    const std::uint64_t totalRows = std::uint64_t{planes} * rows;

    if (!tiled) {
        if (unitBytes < (std::uint64_t{columns} * inBits + 7) / 8) {
            reader.fail();
        }
        std::vector<std::uint8_t> row(static_cast<std::size_t>(unitBytes));
        for (std::uint16_t plane = 0; plane < planes; ++plane) {
            for (std::uint32_t y = 0; y < rows; ++y) {
                if (TIFFReadScanline(tiff, row.data(), y, plane) < 0) {
                    reader.fail();
                }
                emit(plane, row.data(), targetRow(y), columns);
                if ((y + 1) % kProgressRows == 0 || y + 1 == rows) {
                    reportProgress(progress, std::uint64_t{plane} * rows + y + 1, totalRows);
                    stopIfRequested(progress);
                }
            }
        }
    } else {
        std::uint32_t tileWidth = 0;
        std::uint32_t tileHeight = 0;
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
        // A tile of a 1- or 4-bit picture must start on a whole byte of the bitmap's row.
        if (tileWidth == 0 || tileHeight == 0 || tileWidth * inBits % 8 != 0) {
            reader.fail("bad tile size");
        }
        const std::uint64_t tileRowBytes = TIFFTileRowSize64(tiff);
        if (tileRowBytes == 0 || tileRowBytes * tileHeight > unitBytes) {
            reader.fail();
        }
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(unitBytes));
        for (std::uint16_t plane = 0; plane < planes; ++plane) {
            for (std::uint32_t top = 0; top < rows; top += tileHeight) {
                const std::uint32_t tileRows = std::min(tileHeight, rows - top);
                for (std::uint32_t left = 0; left < columns; left += tileWidth) {
                    const std::uint32_t tileColumns = std::min(tileWidth, columns - left);
                    if (TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, left, top, 0, plane), tile.data(),
                                            static_cast<tmsize_t>(unitBytes)) < 0) {
                        reader.fail();
                    }
                    for (std::uint32_t y = 0; y < tileRows; ++y) {
                        emit(plane, tile.data() + static_cast<std::size_t>(y * tileRowBytes),
                             targetRow(top + y) + left * outBits / 8, tileColumns);
                    }
                }
                reportProgress(progress, std::uint64_t{plane} * rows + top + tileRows, totalRows);
                stopIfRequested(progress);
            }
        }
    }
    if (layout.planes && layout.order == SampleOrder::RgbUnassociatedAlpha) {
        // Multiplied in once every plane is in, as for interleaved samples.
        for (std::int32_t y = 0; y < height; ++y) {
            premultiplyRow(bitmap.ScanLine(y), width);
        }
    }
    return bitmap;
}

} // namespace veltrask::images::tiff_detail
