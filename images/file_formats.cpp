// SPDX-License-Identifier: MIT
// The extension table, the output-type table and the lookups the picture loader, the writers, the window and
// the command line share.
#include "images/file_formats.h"

#include <array>
#include <initializer_list>
#include <iterator>
#include <utility>

namespace veltrask::images {
namespace {

// Row order matters: defaultExtension takes the first row of a type, so JPEG defaults to "jpg" and
// TIFF to "tif", and outputExtensions lists a type's extensions in this order. Metafiles and icons
// have no writer and no world file.
constexpr std::array<FileFormat, 9> kFileFormats{{
    {"bmp", GraphicKind::Bitmap, WindowAcceptance::Exact, ImageFileType::Bmp, ".bpw"},
    {"jpg", GraphicKind::Jpeg, WindowAcceptance::Exact, ImageFileType::Jpeg, ".jgw"},
    {"jpeg", GraphicKind::Jpeg, WindowAcceptance::Exact, ImageFileType::Jpeg, ".jgw"},
    {"png", GraphicKind::Png, WindowAcceptance::Exact, ImageFileType::Png, ".pgw"},
    // The window's test looks only at the first three letters of a TIFF name's extension.
    {"tif", GraphicKind::Tiff, WindowAcceptance::AsPrefix, ImageFileType::Tiff, ".tfw"},
    {"tiff", GraphicKind::Tiff, WindowAcceptance::AsPrefix, ImageFileType::Tiff, ".tfw"},
    {"wmf", GraphicKind::Metafile, WindowAcceptance::No, std::nullopt, ""},
    {"emf", GraphicKind::Metafile, WindowAcceptance::No, std::nullopt, ""},
    {"ico", GraphicKind::Icon, WindowAcceptance::No, std::nullopt, ""},
}};

/// The bits of OutputType::depths for these bits per pixel.
constexpr std::uint64_t depthBits(std::initializer_list<int> bitsPerPixel)
{
    // Sets bit depth - 1 for each depth, so {1, 4, 8} gives bits 0, 3 and 7, that is 137; each
    // depth must lie in 1 to 64 for the shift to stay inside the 64 bits.
    std::uint64_t bits = 0;
    for (const int depth : bitsPerPixel) {
        bits |= std::uint64_t{1} << (depth - 1);
    }
    return bits;
}

// One row a type, in the order of ImageFileType.
constexpr std::array<OutputType, 4> kOutputTypes{{
    {.type = ImageFileType::Jpeg,
     .name = "JPEG",
     .encoder = "libjpeg-turbo, quality 90, baseline tables",
     .depths = depthBits({24}),
     .exact = false,
     .transparency = false,
     .measured = {},
     .colour16 = false,
     .iccProfile = true,
     .exifXmpIptc = true,
     .positionInside = false,
     .pages = false,
     .bottomUp = false,
     .cloudOptimizedLayout = false},
    {.type = ImageFileType::Png,
     .name = "PNG",
     .encoder = "Veltrask's PNG writer: zlib at level 7, the Sub filter, on every thread",
     .depths = depthBits({1, 4, 8, 24, 32}),
     .exact = true,
     .transparency = true,
     .measured = {.unsigned16 = true, .signed16 = false, .float32 = false},
     .colour16 = true,
     .iccProfile = true,
     .exifXmpIptc = true,
     .positionInside = false,
     .pages = false,
     .bottomUp = false,
     .cloudOptimizedLayout = false},
    {.type = ImageFileType::Bmp,
     .name = "BMP",
     .encoder = "Veltrask's BMP writer",
     .depths = depthBits({1, 4, 8, 16, 24, 32}),
     .exact = true,
     .transparency = false,
     .measured = {},
     .colour16 = false,
     .iccProfile = false,
     .exifXmpIptc = false,
     .positionInside = false,
     .pages = false,
     .bottomUp = true,
     .cloudOptimizedLayout = false},
    {.type = ImageFileType::Tiff,
     .name = "TIFF",
     .encoder = "libtiff, its tiles deflated by libdeflate on every thread; with --cog Veltrask's own writer",
     .depths = depthBits({1, 4, 8, 24, 32}),
     .exact = true,
     .transparency = true,
     .measured = {.unsigned16 = true, .signed16 = true, .float32 = true},
     .colour16 = true,
     .iccProfile = true,
     .exifXmpIptc = true,
     .positionInside = true,
     .pages = true,
     .bottomUp = false,
     .cloudOptimizedLayout = true},
}};

} // namespace

std::span<const OutputType> outputTypes()
{
    return kOutputTypes;
}

const OutputType& outputTypeOf(ImageFileType type)
{
    // Searches by the row's own type rather than indexing by the enum's value.
    for (const OutputType& row : kOutputTypes) {
        if (row.type == type) {
            return row;
        }
    }
    return kOutputTypes.front(); // every ImageFileType has its row; the table test holds it so
}

std::vector<ImageFileType> everyOutputType()
{
    // A test that passes every row yields every type, in the table's order.
    return outputTypesWhere([](const OutputType&) { return true; });
}

bool keepsDepth(const OutputType& type, int bitsPerPixel)
{
    // The range check comes first so that the shift stays between 0 and 63; for PNG, 24 bits tests
    // bit 23, which is set, while 16 bits tests bit 15, which is clear, so a 16-bit picture is
    // converted.
    return bitsPerPixel >= 1 && bitsPerPixel <= 64 && (type.depths >> (bitsPerPixel - 1) & 1) != 0;
}

std::vector<std::string> outputExtensions(ImageFileType type)
{
    // Collects every extension row whose writer is `type`, each with a dot before it; JPEG gives
    // ".jpg" and ".jpeg", and a type with no row gives an empty list.
    std::vector<std::string> extensions;
    for (const FileFormat& format : kFileFormats) {
        if (format.writer == type) {
            extensions.push_back(std::string(".").append(format.extension));
        }
    }
    return extensions;
}

std::string joinedList(const std::vector<std::string>& words, std::string_view lastJoin)
{
    std::string text;
    // A separator goes before every word but the first: the last word gets `lastJoin`, the others
    // ", "; {"a", "b", "c"} with " or " gives "a, b or c", one word stands alone and no words give
    // an empty text.
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) {
            text.append(i + 1 == words.size() ? lastJoin : std::string_view(", "));
        }
        text.append(words[i]);
    }
    return text;
}

std::string outputTypeNames(const std::vector<ImageFileType>& types, std::string_view lastJoin)
{
    std::vector<std::string> names;
    for (const ImageFileType type : types) {
        names.emplace_back(outputTypeOf(type).name);
    }
    return joinedList(names, lastJoin);
}

std::string outputExtensionList(const std::vector<ImageFileType>& types, std::string_view lastJoin)
{
    std::vector<std::string> extensions;
    for (const ImageFileType type : types) {
        // All extensions of all types form one list, so `lastJoin` appears only once, before the
        // very last extension, not between types.
        for (std::string& extension : outputExtensions(type)) {
            extensions.push_back(std::move(extension));
        }
    }
    return joinedList(extensions, lastJoin);
}

std::string upperAscii(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
}

std::string lowerAscii(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

std::span<const FileFormat> fileFormats()
{
    return kFileFormats;
}

const FileFormat* findFileFormat(std::string_view extensionWithoutDot)
{
    // Both sides are upper-cased, so "JPG", "Jpg" and "jpg" all find the "jpg" row; the first
    // matching row is returned.
    const std::string wanted = upperAscii(extensionWithoutDot);
    for (const FileFormat& format : kFileFormats) {
        if (upperAscii(format.extension) == wanted) {
            return &format;
        }
    }
    return nullptr;
}

std::string_view defaultExtension(ImageFileType type)
{
    for (const FileFormat& format : kFileFormats) {
        // The first row written as `type` gives its extension; a type with no row gets an empty
        // view.
        if (format.writer == type) {
            return format.extension;
        }
    }
    return {};
}

std::string fileExtension(std::string_view name)
{
    const std::size_t dot = name.rfind('.');
    // The last dot is taken, so "a.tar.png" gives ".png"; a separator after it means the dot lies
    // in a folder's name, as in "maps.v2/photo", which gives nothing.
    if (dot == std::string_view::npos || name.find_first_of("\\/:", dot + 1) != std::string_view::npos) {
        return {};
    }
    // Testing dot == 0 first keeps the index dot - 1 inside the name.
    if (dot == 0 || name[dot - 1] == '/') {
        return {};
    }
    return std::string(name.substr(dot));
}

std::optional<ImageFileType> outputTypeForName(std::string_view name)
{
    const std::string extension = fileExtension(name);
    // substr(1) drops the dot fileExtension keeps; a name without an extension never reaches the
    // lookup.
    const FileFormat* format = extension.empty() ? nullptr : findFileFormat(std::string_view(extension).substr(1));
    // An unknown extension and a known one without a writer (".wmf") both give nothing.
    return format != nullptr ? format->writer : std::nullopt;
}

SaveTarget saveTargetForName(const std::string& name, int chosenType)
{
    // Any extension, even one the writers do not know such as ".gif", keeps the name as given, and
    // the type falls back to JPEG.
    if (!fileExtension(name).empty()) {
        return {name, outputTypeForName(name).value_or(ImageFileType::Jpeg)};
    }
    // chosenType counts from 1: with 2, "map" becomes "map.PNG" written as PNG; 0 or 5 give
    // "map.JPG" as JPEG.
    const bool offered = chosenType >= 1 && chosenType <= static_cast<int>(std::size(kSaveDialogTypes));
    const ImageFileType type = offered ? kSaveDialogTypes[chosenType - 1] : ImageFileType::Jpeg;
    return {name + "." + upperAscii(defaultExtension(type)), type};
}

bool isAcceptedExtension(std::string_view extensionWithoutDot)
{
    const std::string wanted = upperAscii(extensionWithoutDot);
    for (const FileFormat& format : kFileFormats) {
        const std::string extension = upperAscii(format.extension);
        // An Exact row needs the whole extension to match, while an AsPrefix row passes any
        // extension beginning with its own, so "TIF", "TIFF" and "TIFX" all pass through the "tif"
        // row; rows marked No never pass.
        if ((format.window == WindowAcceptance::Exact && wanted == extension) ||
            (format.window == WindowAcceptance::AsPrefix && wanted.starts_with(extension))) {
            return true;
        }
    }
    return false;
}

} // namespace veltrask::images
