// SPDX-License-Identifier: MIT
// The one table of picture file extensions: which class reads each, whether the window takes it, how it is written.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace veltrask::images {

/// The image classes a picture can hold.
enum class GraphicKind { Bitmap, Jpeg, Png, Tiff, Metafile, Icon };

/// The formats the writers produce.
enum class ImageFileType { Jpeg, Png, Bmp };

/// How the window's file test treats an extension.
enum class WindowAcceptance {
    No,       ///< the window refuses the file
    Exact,    ///< the window takes exactly this extension
    AsPrefix, ///< the window takes this extension and any longer one that begins with it
};

/// One row of the extension table.
struct FileFormat {
    std::string_view extension;                ///< lower case, without the dot: "jpg"
    GraphicKind reader;                        ///< the class TPicture::LoadFromFile loads it into
    WindowAcceptance window;                   ///< whether the window's file test passes it
    std::optional<ImageFileType> writer;       ///< the writer a name with this extension gets
    std::string_view worldFileExtension;       ///< the georeference file beside it (".jgw"); may be empty
};

/// Every extension the program knows, in the order the readers are listed.
std::span<const FileFormat> fileFormats();

/// The text with the letters a to z upper-cased and every other byte (UTF-8 included) kept:
/// extensions are compared in plain ASCII, whatever the user's locale.
std::string upperAscii(std::string_view text);

/// The same with the letters A to Z lower-cased.
std::string lowerAscii(std::string_view text);

/// The row of an extension given without its dot, any letter case; nothing for others.
const FileFormat* findFileFormat(std::string_view extensionWithoutDot);

/// The extension (lower case, without the dot) that a file written as `type` gets by default.
std::string_view defaultExtension(ImageFileType type);

/// Whether the window takes a file of this extension (without its dot, any letter case): bmp,
/// jpg, jpeg, png and anything beginning with tif.
bool isAcceptedExtension(std::string_view extensionWithoutDot);

} // namespace veltrask::images
