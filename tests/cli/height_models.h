// SPDX-License-Identifier: MIT
// Small elevation models for the command-line tests: made in code, written with libtiff, and the turn they must give.
#pragma once

#include "images/bitmap.h"
#include "images/rotate/rotate.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace veltrask::images {

inline constexpr std::int32_t kModelWidth = 37;
inline constexpr std::int32_t kModelHeight = 26;

/// A height at each pixel: every value distinct from its neighbours, negative ones for signed
/// samples, and never the fill that the turn gives measured values without a nodata value (255
/// for 16-bit samples, a NaN for floats), so that a corner cannot pass for a copied pixel.
inline double heightAt(SampleFormat format, std::int32_t x, std::int32_t y)
{
    const int step = 7 * x + 311 * y;
    switch (format) {
    case SampleFormat::UInt16: return 1000 + step;
    case SampleFormat::Int16: return -4000 + step;
    case SampleFormat::Float32: return -12.25 + 0.5 * step;
    case SampleFormat::Colour: break;
    }
    return 0;
}

/// The model as a bitmap of its own samples with `noData` as its nodata value, held at two inner
/// pixels when the samples can hold it.
inline TBitmap heightModel(SampleFormat format, std::optional<double> noData)
{
    TBitmap bitmap = TBitmap::CreateDib(kModelWidth, kModelHeight, sampleBits(format));
    bitmap.SetSamples(format);
    bitmap.SetNoData(noData);
    const auto hole = noDataPixel(bitmap);
    const auto bytes = static_cast<std::size_t>(sampleBits(format) / 8);
    for (std::int32_t y = 0; y < kModelHeight; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (std::int32_t x = 0; x < kModelWidth; ++x) {
            std::uint8_t* pixel = row + static_cast<std::size_t>(x) * bytes;
            const double value = heightAt(format, x, y);
            if (hole && ((x == 5 && y == 4) || (x == 20 && y == 13))) {
                std::memcpy(pixel, hole->data(), bytes);
            } else if (format == SampleFormat::Float32) {
                const auto sample = static_cast<float>(value);
                std::memcpy(pixel, &sample, 4);
            } else if (format == SampleFormat::Int16) {
                const auto sample = static_cast<std::int16_t>(value);
                std::memcpy(pixel, &sample, 2);
            } else {
                const auto sample = static_cast<std::uint16_t>(value);
                std::memcpy(pixel, &sample, 2);
            }
        }
    }
    return bitmap;
}

/// Writes the model as a one-band TIFF with libtiff: strips of three rows, no compression,
/// GDAL's nodata tag holding `noDataText` (none when empty).
inline void writeModelTiff(const std::filesystem::path& path, const TBitmap& model, const std::string& noDataText)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    const int bits = model.BitsPerPixel();
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(model.Width()));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(model.Height()));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT,
                 model.Samples() == SampleFormat::Float32 ? SAMPLEFORMAT_IEEEFP
                 : model.Samples() == SampleFormat::Int16 ? SAMPLEFORMAT_INT
                                                          : SAMPLEFORMAT_UINT);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 3);
    if (!noDataText.empty()) {
        // Debian's libtiff names GDAL's tag but does not know how to write it until told.
        static const TIFFFieldInfo kNoDataField[] = {
            {TIFFTAG_GDAL_NODATA, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALNoDataValue")}};
        TIFFMergeFieldInfo(tiff, kNoDataField, 1);
        ASSERT_EQ(TIFFSetField(tiff, TIFFTAG_GDAL_NODATA, noDataText.c_str()), 1);
    }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(model.Width()) * static_cast<std::size_t>(bits / 8));
    for (std::int32_t y = 0; y < model.Height(); ++y) {
        std::memcpy(row.data(), model.ScanLine(y), row.size());
        ASSERT_GE(TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0), 0);
    }
    TIFFClose(tiff);
}

/// What the turn by `angleDegrees` (not a quarter turn) must give: the reference turn of the
/// model, each pixel it fills with the class fill (which no height equals) being nodata when
/// the model has a nodata value its samples hold.
inline std::vector<std::uint8_t> wantedTurn(const TBitmap& model, double angleDegrees)
{
    TBitmap source = model;
    TBitmap turned;
    TPoint centre;
    rotateBitmapReference(source, turned, {model.Width() / 2, model.Height() / 2},
                          rotationRadiansFromDegrees(angleDegrees), centre);
    const std::size_t bytes = static_cast<std::size_t>(model.BitsPerPixel() / 8);
    std::array<std::uint8_t, 8> classFill{};
    std::memcpy(classFill.data(), turned.ScanLine(0), bytes); // a corner of every turn by 30 degrees
    const auto noData = noDataPixel(model);
    std::vector<std::uint8_t> values;
    for (std::int32_t y = 0; y < turned.Height(); ++y) {
        const std::uint8_t* row = turned.ScanLine(y);
        for (std::int32_t x = 0; x < turned.Width(); ++x) {
            const std::uint8_t* pixel = row + static_cast<std::size_t>(x) * bytes;
            // Without a nodata value the corners keep the class fill.
            const bool corner = noData && std::memcmp(pixel, classFill.data(), bytes) == 0;
            values.insert(values.end(), corner ? noData->data() : pixel, (corner ? noData->data() : pixel) + bytes);
        }
    }
    return values;
}

} // namespace veltrask::images
