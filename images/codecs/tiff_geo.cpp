// SPDX-License-Identifier: MIT
// The GeoTIFF tags of an open TIFF file read as a world file's affine.
#include "images/codecs/tiff_geo.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <cstdint>
#include <span>
#include <string_view>
#include <system_error>

namespace veltrask::images::tiff_detail {
namespace {

/// The values of a tag libtiff does not know by name (it keeps unknown tags with a count of
/// their own), or an empty span when the tag is missing or has another type.
template <typename Value>
std::span<const Value> tagValues(TIFF* tiff, ttag_t tag, TIFFDataType type)
{
    const TIFFField* field = TIFFFindField(tiff, tag, TIFF_ANY);
    if (field == nullptr || TIFFFieldDataType(field) != type || TIFFFieldPassCount(field) == 0) {
        return {};
    }
    void* data = nullptr;
    std::uint32_t count = 0;
    if (TIFFFieldReadCount(field) == TIFF_VARIABLE2) {
        if (TIFFGetField(tiff, tag, &count, &data) == 0) {
            return {};
        }
    } else {
        std::uint16_t shortCount = 0;
        if (TIFFGetField(tiff, tag, &shortCount, &data) == 0) {
            return {};
        }
        count = shortCount;
    }
    if (data == nullptr) {
        return {};
    }
    return {static_cast<const Value*>(data), count};
}

/// The text of an ASCII tag up to its first NUL, whether libtiff keeps the tag with a count of
/// its own (tags it does not know) or without one; nothing when the file has no such tag.
std::optional<std::string_view> asciiTag(TIFF* tiff, ttag_t tag)
{
    const TIFFField* field = TIFFFindField(tiff, tag, TIFF_ANY);
    if (field == nullptr || TIFFFieldDataType(field) != TIFF_ASCII) {
        return std::nullopt;
    }
    const char* text = nullptr;
    if (TIFFFieldPassCount(field) == 0) {
        if (TIFFGetField(tiff, tag, &text) == 0) {
            return std::nullopt;
        }
        return text == nullptr ? std::nullopt : std::optional<std::string_view>(text);
    }
    const std::span<const char> counted = tagValues<char>(tiff, tag, TIFF_ASCII);
    if (counted.data() == nullptr) {
        return std::nullopt;
    }
    // libtiff counts the closing NUL of an ASCII tag; the text ends at the first one.
    return std::string_view(counted.data(),
                            static_cast<std::size_t>(std::find(counted.begin(), counted.end(), '\0') - counted.begin()));
}

/// Whether the open file's GeoKey directory says that the raster's pixels are points.
bool rasterIsPoint(TIFF* tiff)
{
    return keysSayPixelIsPoint(tagValues<std::uint16_t>(tiff, kGeoKeyDirectoryTag, TIFF_SHORT));
}

} // namespace

std::optional<Affine> geoTiffAffine(TIFF* tiff, std::string& problem)
{
    const std::span<const double> transformation = tagValues<double>(tiff, kModelTransformationTag, TIFF_DOUBLE);
    const std::span<const double> scale = tagValues<double>(tiff, kModelPixelScaleTag, TIFF_DOUBLE);
    const std::span<const double> tiepoints = tagValues<double>(tiff, kModelTiepointTag, TIFF_DOUBLE);
    // The model maps raster space, in which the pixel (i, j) covers i to i + 1 and j to j + 1
    // when pixels are areas, and sits at (i, j) when they are points; a world file maps pixel
    // centres, which lie half a pixel further in for areas.
    const double half = rasterIsPoint(tiff) ? 0.0 : 0.5;
    Affine affine;
    if (!transformation.empty()) {
        if (transformation.size() < 16) {
            problem = "ModelTransformation holds " + std::to_string(transformation.size()) + " of 16 values";
            return std::nullopt;
        }
        const double* m = transformation.data();
        affine = {.a = m[0], .b = m[1], .c = m[3] + half * (m[0] + m[1]), .d = m[4], .e = m[5],
                  .f = m[7] + half * (m[4] + m[5])};
    } else if (!scale.empty() || !tiepoints.empty()) {
        if (scale.size() < 2 || tiepoints.size() < 6) {
            problem = scale.size() < 2 ? "ModelPixelScale is missing or short" : "ModelTiepoint is missing or short";
            return std::nullopt;
        }
        // The tie point (i, j) of raster space lies at (x, y); rows go down while y goes up.
        const double i = tiepoints[0];
        const double j = tiepoints[1];
        const double x = tiepoints[3];
        const double y = tiepoints[4];
        affine = {.a = scale[0], .b = 0, .c = x + (half - i) * scale[0], .d = 0, .e = -scale[1],
                  .f = y - (half - j) * scale[1]};
    } else {
        return std::nullopt;
    }
    for (const double value : {affine.a, affine.b, affine.c, affine.d, affine.e, affine.f}) {
        if (!std::isfinite(value)) {
            problem = "a value is not a finite number";
            return std::nullopt;
        }
    }
    if (hasNoArea(affine)) {
        problem = "its pixels have no area";
        return std::nullopt;
    }
    return affine;
}

GeoKeyDirectory geoKeyDirectory(TIFF* tiff)
{
    GeoKeyDirectory keys;
    const std::span<const std::uint16_t> directory = tagValues<std::uint16_t>(tiff, kGeoKeyDirectoryTag, TIFF_SHORT);
    if (directory.size() < 4) {
        return keys;
    }
    keys.directory.assign(directory.begin(), directory.end());
    const std::span<const double> doubles = tagValues<double>(tiff, kGeoDoubleParamsTag, TIFF_DOUBLE);
    keys.doubleParams.assign(doubles.begin(), doubles.end());
    keys.asciiParams = asciiTag(tiff, kGeoAsciiParamsTag).value_or(std::string_view());
    return keys;
}

std::optional<double> gdalNoData(TIFF* tiff)
{
    const std::optional<std::string_view> text = asciiTag(tiff, TIFFTAG_GDAL_NODATA);
    if (!text) {
        return std::nullopt;
    }
    std::string_view value = *text;
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\n')) {
        value.remove_suffix(1);
    }
    // from_chars takes no leading '+', which C's strtod (and so GDAL) does.
    if (value.starts_with('+')) {
        value.remove_prefix(1);
    }
    double number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc() || end != value.data() + value.size() || value.empty()) {
        return std::nullopt;
    }
    return number;
}


GeoTiffPositionTags positionTagsFor(const Affine& affine, bool pixelIsPoint)
{
    // The inverse of geoTiffAffine: a world file names pixel centres, the model's raster point
    // (0, 0) is the first pixel's corner for areas and its centre for points.
    const double half = pixelIsPoint ? 0.0 : 0.5;
    const double x = affine.c - half * (affine.a + affine.b);
    const double y = affine.f - half * (affine.d + affine.e);
    GeoTiffPositionTags tags;
    // The scale form holds only a north-up grid with positive scales; GDAL and our reader accept
    // negative ones, but other readers do not, so every other grid gets the full matrix.
    if (affine.b == 0 && affine.d == 0 && affine.a > 0 && affine.e < 0) {
        tags.pixelScale = {affine.a, -affine.e, 0};
        tags.tiepoint = {0, 0, 0, x, y, 0};
    } else {
        tags.transformation = {affine.a, affine.b, 0, x, affine.d, affine.e, 0, y, 0, 0, 0, 0, 0, 0, 0, 1};
    }
    return tags;
}

GeoKeyDirectory keysToWrite(const GeoKeyDirectory& keys)
{
    if (!keys.empty()) {
        return keys;
    }
    return rasterTypeKeys(false);
}

GeoTiffTagValues geoTiffTagValues(const std::optional<Affine>& affine, const GeoKeyDirectory& keys)
{
    GeoTiffTagValues values{.keys = keysToWrite(keys), .position = {}};
    if (affine) {
        values.position = positionTagsFor(*affine, keysSayPixelIsPoint(values.keys.directory));
    }
    return values;
}

namespace {

/// The GeoTIFF tags, which libtiff does not know by itself: a count is passed with each value.
const TIFFFieldInfo kGeoTiffFields[] = {
    {kModelPixelScaleTag, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char*>("ModelPixelScaleTag")},
    {kModelTiepointTag, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char*>("ModelTiepointTag")},
    {kModelTransformationTag, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char*>("ModelTransformationTag")},
    {kGeoKeyDirectoryTag, -1, -1, TIFF_SHORT, FIELD_CUSTOM, 1, 1, const_cast<char*>("GeoKeyDirectoryTag")},
    {kGeoDoubleParamsTag, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char*>("GeoDoubleParamsTag")},
    {kGeoAsciiParamsTag, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GeoASCIIParamsTag")},
};

bool setDoubles(TIFF* tiff, ttag_t tag, const std::vector<double>& values)
{
    return values.empty() || TIFFSetField(tiff, tag, static_cast<int>(values.size()), values.data()) != 0;
}

} // namespace

bool writeGeoTiffTags(TIFF* tiff, const std::optional<Affine>& affine, const GeoKeyDirectory& keys)
{
    if (TIFFMergeFieldInfo(tiff, kGeoTiffFields, static_cast<std::uint32_t>(std::size(kGeoTiffFields))) != 0) {
        return false;
    }
    const GeoTiffTagValues values = geoTiffTagValues(affine, keys);
    const GeoKeyDirectory& written = values.keys;
    const GeoTiffPositionTags& tags = values.position;
    if (!setDoubles(tiff, kModelPixelScaleTag, tags.pixelScale) || !setDoubles(tiff, kModelTiepointTag, tags.tiepoint) ||
        !setDoubles(tiff, kModelTransformationTag, tags.transformation)) {
        return false;
    }
    if (TIFFSetField(tiff, kGeoKeyDirectoryTag, static_cast<int>(written.directory.size()), written.directory.data()) == 0 ||
        !setDoubles(tiff, kGeoDoubleParamsTag, written.doubleParams)) {
        return false;
    }
    return written.asciiParams.empty() || TIFFSetField(tiff, kGeoAsciiParamsTag, written.asciiParams.c_str()) != 0;
}

} // namespace veltrask::images::tiff_detail
