// SPDX-License-Identifier: MIT
// The table of stock texts: captions, button labels and error texts of the toolkit layer.
#pragma once

#include <string>

namespace veltrask::platform {

/// One stock text. The entry points at a constant, null-terminated UTF-16 text that lives as
/// long as the process. Everything that shows a stock text looks it up when it needs it and
/// keeps no copy, so pointing an entry at another text changes every later box and message.
/// The entries are ordinary writable data.
struct TResStringRec {
    const char16_t* text;
};

/// The text an entry points at, as UTF-16.
std::u16string LoadResString16(const TResStringRec& entry);
/// The text an entry points at, as UTF-8 (for exception messages).
std::string LoadResString(const TResStringRec& entry);

/// Replaces each "%s" of a UTF-8 pattern, in order, with the next argument; "%d" the same way.
std::string formatStockText(const std::string& pattern, std::initializer_list<std::string> arguments);

/// UTF-16 to UTF-8 and back; unpaired surrogates become U+FFFD.
std::string toUtf8(std::u16string_view text);
std::u16string toUtf16(std::string_view text);

// Message dialog captions and buttons.
extern TResStringRec SMsgDlgWarning;
extern TResStringRec SMsgDlgError;
extern TResStringRec SMsgDlgInformation;
extern TResStringRec SMsgDlgConfirm;
extern TResStringRec SMsgDlgYes;
extern TResStringRec SMsgDlgNo;
extern TResStringRec SMsgDlgOK;
extern TResStringRec SMsgDlgCancel;
extern TResStringRec SMsgDlgHelp;
extern TResStringRec SMsgDlgHelpNone;
extern TResStringRec SMsgDlgHelpHelp;
extern TResStringRec SMsgDlgAbort;
extern TResStringRec SMsgDlgRetry;
extern TResStringRec SMsgDlgIgnore;
extern TResStringRec SMsgDlgAll;
extern TResStringRec SMsgDlgNoToAll;
extern TResStringRec SMsgDlgYesToAll;

// Picture and bitmap errors.
extern TResStringRec SInvalidBitmap;      // "Bitmap image is not valid"
extern TResStringRec SInvalidIcon;        // "Icon image is not valid"
extern TResStringRec SInvalidMetafile;    // "Metafile is not valid"
extern TResStringRec SInvalidPixelFormat; // "Invalid pixel format"
extern TResStringRec SInvalidImage;       // "Invalid image"
extern TResStringRec SScanLine;           // "Scan line index out of range"
extern TResStringRec SUnknownExtension;   // "Unknown picture file extension (.%s)"
extern TResStringRec SAssignError;        // "Cannot assign a %s to a %s"
extern TResStringRec SJPEGError;          // "JPEG error #%d"
extern TResStringRec SImageTooLarge;      // picture over the memory limit

// File errors.
extern TResStringRec SFOpenErrorEx;       // "Cannot open file \"%s\". %s"
extern TResStringRec SFCreateErrorEx;     // "Cannot create file \"%s\". %s"
extern TResStringRec SReadError;          // "Stream read error"
extern TResStringRec SWriteError;         // "Stream write error"

// The file-name box.
extern TResStringRec SInvalidFileName;    // "Invalid file name - %s"

} // namespace veltrask::platform
