// SPDX-License-Identifier: MIT
// The extension table and the lookups the picture loader, the window and the command line share.
#include "images/file_formats.h"

#include <array>
#include <iterator>

namespace veltrask::images {
namespace {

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

} // namespace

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
        if (format.writer == type) {
            return format.extension;
        }
    }
    return {};
}

std::string fileExtension(std::string_view name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || name.find_first_of("\\/:", dot + 1) != std::string_view::npos) {
        return {};
    }
    if (dot == 0 || name[dot - 1] == '/') {
        return {};
    }
    return std::string(name.substr(dot));
}

std::optional<ImageFileType> outputTypeForName(std::string_view name)
{
    const std::string extension = fileExtension(name);
    const FileFormat* format = extension.empty() ? nullptr : findFileFormat(std::string_view(extension).substr(1));
    return format != nullptr ? format->writer : std::nullopt;
}

SaveTarget saveTargetForName(const std::string& name, int chosenType)
{
    if (!fileExtension(name).empty()) {
        return {name, outputTypeForName(name).value_or(ImageFileType::Jpeg)};
    }
    const bool offered = chosenType >= 1 && chosenType <= static_cast<int>(std::size(kSaveDialogTypes));
    const ImageFileType type = offered ? kSaveDialogTypes[chosenType - 1] : ImageFileType::Jpeg;
    return {name + "." + upperAscii(defaultExtension(type)), type};
}

bool isAcceptedExtension(std::string_view extensionWithoutDot)
{
    const std::string wanted = upperAscii(extensionWithoutDot);
    for (const FileFormat& format : kFileFormats) {
        const std::string extension = upperAscii(format.extension);
        if ((format.window == WindowAcceptance::Exact && wanted == extension) ||
            (format.window == WindowAcceptance::AsPrefix && wanted.starts_with(extension))) {
            return true;
        }
    }
    return false;
}

} // namespace veltrask::images
