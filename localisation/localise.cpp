// SPDX-License-Identifier: MIT
// The Polish stock texts and the start-up step that installs them.
#include "localisation/localise.h"

#include "platform/core/format_settings.h"

#include <array>

namespace veltrask::localisation {
namespace {

using platform::TResStringRec;

struct Replacement {
    TResStringRec* entry;
    const char16_t* text;
};

// In the order of replacement. '&' marks the accelerator of a button label.
const std::array<Replacement, 22> kPolish{{
    {&platform::SMsgDlgWarning, u"Ostrzeżenie"},
    {&platform::SMsgDlgError, u"Błąd"},
    {&platform::SMsgDlgInformation, u"Informacja"},
    {&platform::SMsgDlgConfirm, u"Pytanie"},
    {&platform::SMsgDlgYes, u"&Tak"},
    {&platform::SMsgDlgNo, u"&Nie"},
    {&platform::SMsgDlgOK, u"&OK"},
    {&platform::SMsgDlgCancel, u"&Anuluj"},
    {&platform::SMsgDlgHelp, u"&Pomoc"},
    {&platform::SMsgDlgHelpNone, u"Pomoc niedostępna"},
    {&platform::SMsgDlgHelpHelp, u"Pomoc"},
    {&platform::SMsgDlgAbort, u"Pr&zerwij"},
    {&platform::SMsgDlgRetry, u"Powtó&rz"},
    {&platform::SMsgDlgIgnore, u"&Ignoruj"},
    {&platform::SMsgDlgAll, u"&Wszystko"},
    {&platform::SMsgDlgNoToAll, u"N&ie wszyst."},
    {&platform::SMsgDlgYesToAll, u"&Tak wszyst."},
    {&platform::SInvalidBitmap, u"Obraz bitmapy nie jest poprawny"},
    {&platform::SInvalidIcon, u"Obraz ikony nie jest poprawny"},
    {&platform::SInvalidMetafile, u"Metaplik jest niepoprawny"},
    {&platform::SInvalidPixelFormat, u"Niepoprawny format w pikselach"},
    {&platform::SInvalidImage, u"Niepoprawny obraz"},
}};

} // namespace

void ReplaceStockText(TResStringRec& entry, const char16_t* text)
{
    entry.text = text;
}

void LocaliseStockTexts()
{
    // Our format settings are read once and never reloaded; making sure they are read now pins
    // them to the values of the process's start, before anything can show a number.
    platform::loadFormatSettings();
    for (const Replacement& replacement : kPolish) {
        ReplaceStockText(*replacement.entry, replacement.text);
    }
}

} // namespace veltrask::localisation
