// SPDX-License-Identifier: MIT
// The stock text entries with their English defaults, and their lookup.
#include "platform/core/stock_texts.h"

#include <cstdint>

namespace veltrask::platform {

// Each entry starts at its English default and keeps it until something points the entry at
// another text.
TResStringRec SMsgDlgWarning{u"Warning"};
TResStringRec SMsgDlgError{u"Error"};
TResStringRec SMsgDlgInformation{u"Information"};
TResStringRec SMsgDlgConfirm{u"Confirm"};
TResStringRec SMsgDlgYes{u"&Yes"};
TResStringRec SMsgDlgNo{u"&No"};
TResStringRec SMsgDlgOK{u"OK"};
TResStringRec SMsgDlgCancel{u"Cancel"};
TResStringRec SMsgDlgHelp{u"&Help"};
TResStringRec SMsgDlgHelpNone{u"No help available"};
TResStringRec SMsgDlgHelpHelp{u"Help"};
TResStringRec SMsgDlgAbort{u"&Abort"};
TResStringRec SMsgDlgRetry{u"&Retry"};
TResStringRec SMsgDlgIgnore{u"&Ignore"};
TResStringRec SMsgDlgAll{u"&All"};
TResStringRec SMsgDlgNoToAll{u"N&o to All"};
TResStringRec SMsgDlgYesToAll{u"Yes to &All"};

// The placeholders here are filled by formatStockText strictly in order; SImageTooLarge takes four
// texts (width, height, bits per pixel, byte limit), each already turned into a string by the
// caller.
TResStringRec SInvalidBitmap{u"Bitmap image is not valid"};
TResStringRec SInvalidIcon{u"Icon image is not valid"};
TResStringRec SInvalidMetafile{u"Metafile is not valid"};
TResStringRec SInvalidPixelFormat{u"Invalid pixel format"};
TResStringRec SInvalidImage{u"Invalid image"};
TResStringRec SScanLine{u"Scan line index out of range"};
TResStringRec SUnknownExtension{u"Unknown picture file extension (.%s)"};
TResStringRec SAssignError{u"Cannot assign a %s to a %s"};
TResStringRec SJPEGError{u"JPEG error #%d"};
TResStringRec SImageTooLarge{u"Image too large: %s x %s pixels at %s bits per pixel exceed the limit of %s bytes"};

TResStringRec SFOpenErrorEx{u"Cannot open file \"%s\". %s"};
TResStringRec SFCreateErrorEx{u"Cannot create file \"%s\". %s"};
TResStringRec SReadError{u"Stream read error"};
TResStringRec SWriteError{u"Stream write error"};

TResStringRec SInvalidFileName{u"Invalid file name - %s"};

std::u16string LoadResString16(const TResStringRec& entry)
{
    // A null text pointer yields an empty string instead of building a string from null.
    return entry.text ? std::u16string(entry.text) : std::u16string();
}

std::string LoadResString(const TResStringRec& entry)
{
    return toUtf8(LoadResString16(entry));
}

std::string formatStockText(const std::string& pattern, std::initializer_list<std::string> arguments)
{
    std::string result;
    result.reserve(pattern.size() + 32);
    auto next = arguments.begin();
    // Placeholders left over once the arguments run out stay in the result as written, and surplus
    // arguments are dropped; "%%" is no escape, and a '%' at the very end is copied as is.
    // Example: "JPEG error #%d" with {"42"} gives "JPEG error #42".
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const bool placeholder = pattern[i] == '%' && i + 1 < pattern.size() &&
                                 (pattern[i + 1] == 's' || pattern[i + 1] == 'd');
        if (placeholder && next != arguments.end()) {
            result += *next++;
            // Skips the 's' or 'd' after the '%' that the argument replaced.
            ++i;
        } else {
            result += pattern[i];
        }
    }
    return result;
}

std::string toUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t code = text[i];
        // A high surrogate directly followed by a low one joins into one code point: D83D DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written in four bytes.
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<std::uint32_t>(text[i + 1]) - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        // The code point's range picks the byte count; for example U+0142 (below 0x800) gives 0xC5
        // 0x82.
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

std::u16string toUtf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte sets the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is
        // 4. A stray continuation byte or 0xF8 to 0xFF gives 0, so that byte alone becomes U+FFFD.
        int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        std::uint32_t code = 0xFFFD;
        if (length == 1) {
            code = lead;
        } else if (length > 1 && i + static_cast<std::size_t>(length) <= text.size()) {
            // 0x7F >> length keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three,
            // 0x07 for four.
            code = lead & (0x7Fu >> length);
            for (int k = 1; k < length; ++k) {
                const auto follow = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
                // A bad continuation byte ends the sequence: the bytes read so far give one
                // U+FFFD, and the bad byte is read again as the next lead.
                if ((follow & 0xC0) != 0x80) {
                    code = 0xFFFD;
                    length = k;
                    break;
                }
                code = (code << 6) | (follow & 0x3F);
            }
        } else {
            // A sequence cut short by the end of the text consumes only its lead byte as U+FFFD.
            length = 1;
        }
        i += static_cast<std::size_t>(length);
        // Code points above 0xFFFF split into a pair: 0x1F600 gives 0xF600, then D83D and DE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
    }
    return out;
}

} // namespace veltrask::platform
