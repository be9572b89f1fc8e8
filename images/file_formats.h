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
enum class ImageFileType { Jpeg, Png, Bmp, Tiff };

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

/// The text with the letters a to z upper-cased and every other byte (UTF-8 included) kept:
/// extensions are compared in plain ASCII, whatever the user's locale.
std::string upperAscii(std::string_view text);

/// The same with the letters A to Z lower-cased.
std::string lowerAscii(std::string_view text);

/// Every row of the table.
std::span<const FileFormat> fileFormats();

/// The row of an extension given without its dot, any letter case; nothing for others.
const FileFormat* findFileFormat(std::string_view extensionWithoutDot);

/// The extension (lower case, without the dot) that a file written as `type` gets by default.
std::string_view defaultExtension(ImageFileType type);

/// The extension of a name: the text from its last '.' to its end, dot included, letter case
/// kept. Empty when the name has no dot, when a '\\', '/' or ':' follows the last one (the dot
/// belongs to a folder's name), and when the dot begins the file's own name (".png" and
/// "maps/.png" are hidden files without an extension). The one rule for every name the program
/// looks at: the window's file test, the picture loader, the writers and the sidecars.
std::string fileExtension(std::string_view name);

/// The writer for an output name by its extension, any letter case: .jpg/.jpeg JPEG, .png PNG,
/// .bmp BMP, .tif/.tiff TIFF; nothing for any other extension.
std::optional<ImageFileType> outputTypeForName(std::string_view name);

/// The file types a save offers for a name given without an extension, in the order of the
/// window's save dialog (its type 1 first).
inline constexpr ImageFileType kSaveDialogTypes[] = {ImageFileType::Jpeg, ImageFileType::Png, ImageFileType::Bmp,
                                                     ImageFileType::Tiff};

/// What a save writes, and under which name.
struct SaveTarget {
    std::string name;
    ImageFileType type;
};

/// The window's save rule. A name with an extension is kept exactly as given, and the extension
/// chooses the format (JPEG for any extension the writers do not know). A name without one is
/// saved as the dialog's file type `chosenType` (counted from 1 in kSaveDialogTypes; any other
/// number gives JPEG) and gets that type's default extension in upper case (".PNG").
SaveTarget saveTargetForName(const std::string& name, int chosenType);

/// Whether the window takes a file of this extension (without its dot, any letter case): bmp,
/// jpg, jpeg, png and anything beginning with tif.
bool isAcceptedExtension(std::string_view extensionWithoutDot);

} // namespace veltrask::images
