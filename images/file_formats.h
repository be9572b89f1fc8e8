// SPDX-License-Identifier: MIT
// The one table of picture file extensions (which class reads each, whether the window takes it, how it is
// written) and the one table of output types (what a file of each type the writers produce can hold).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

/// Which measured values (single-band heights and the like, TBitmap::Samples) a type keeps exactly.
struct MeasuredValues {
    bool unsigned16 = false; ///< SampleFormat::UInt16
    bool signed16 = false;   ///< SampleFormat::Int16
    bool float32 = false;    ///< SampleFormat::Float32
};

/// One row of the output-type table: what a file of one type, as the writers produce it, can
/// hold. Every part of the program that asks what a type keeps (the save's refusals and
/// warnings, the map job, the batch plan, the window, --help) reads it here, and the README's
/// format table is checked against it.
///
/// exifXmpIptc says whether a type keeps EXIF and XMP; PNG has no standard place for IPTC, which
/// its results leave out with a warning (metadataNotKept).
struct OutputType {
    ImageFileType type;
    std::string_view name;    ///< "JPEG": how messages and --help name the type
    std::string_view encoder; ///< what encodes it, in words
    /// The bits per pixel at which a colour picture is written unchanged (bit n - 1 for n bits);
    /// a picture of any other storage is converted (toRgb24) first. For 32 bits PNG and TIFF
    /// want an alpha band that is not all opaque, and write an opaque picture at 24.
    std::uint64_t depths = 0;
    bool exact = false;        ///< every pixel kept as it is (JPEG's compression loses detail)
    bool transparency = false; ///< transparent pixels: an alpha band, a transparent palette entry or colour
    MeasuredValues measured;   ///< measured values kept exactly; the others are refused
    bool colour16 = false;     ///< colour of 16 bits a band (48- and 64-bit RGB and RGBA)
    bool iccProfile = false;   ///< an embedded ICC colour profile
    bool exifXmpIptc = false;  ///< EXIF, XMP and IPTC records
    /// The position and its coordinate reference system inside the file (GeoTIFF tags); the
    /// other types get a world file (FileFormat::worldFileExtension) and side files beside them.
    bool positionInside = false;
    bool pages = false;                ///< several pictures (pages) in one file
    bool bottomUp = false;             ///< the rows are stored bottom row first, and written in that order
    bool cloudOptimizedLayout = false; ///< may be written as a Cloud Optimized GeoTIFF (--cog, TiffLayout)
};

/// Every row of the output-type table, in the order of ImageFileType.
std::span<const OutputType> outputTypes();

/// The row of `type`.
const OutputType& outputTypeOf(ImageFileType type);

/// Whether `type` writes a colour picture of `bitsPerPixel` unchanged.
bool keepsDepth(const OutputType& type, int bitsPerPixel);

/// Every type the writers produce, in the table's order.
std::vector<ImageFileType> everyOutputType();

/// The types whose row passes `test`, in the table's order.
template <typename Test>
std::vector<ImageFileType> outputTypesWhere(Test test)
{
    std::vector<ImageFileType> types;
    for (const OutputType& row : outputTypes()) {
        if (test(row)) {
            types.push_back(row.type);
        }
    }
    return types;
}

/// The extensions a file of `type` may have, lower case with the dot: ".tif", ".tiff".
std::vector<std::string> outputExtensions(ImageFileType type);

/// Words as a list: "a", "a or b", "a, b or c" with `lastJoin` " or ".
std::string joinedList(const std::vector<std::string>& words, std::string_view lastJoin);

/// The names of `types` as a list: "PNG or TIFF".
std::string outputTypeNames(const std::vector<ImageFileType>& types, std::string_view lastJoin);

/// The extensions of `types` as a list: ".png, .tif or .tiff".
std::string outputExtensionList(const std::vector<ImageFileType>& types, std::string_view lastJoin);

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
