// SPDX-License-Identifier: MIT
// The user's decimal separator, read from the environment's locale once and then held for the whole run.
#include "platform/core/format_settings.h"

#include "platform/core/stock_texts.h"

#include <langinfo.h>
#include <locale.h>

#include <string>

namespace veltrask::platform {
namespace {

/// The one copy of the separator. It is filled on first use, which start-up makes happen
/// through loadFormatSettings before Qt changes the process locale; later changes of the
/// environment or of the process locale never reach it.
char16_t& Separator()
{
    static char16_t separator = readDecimalSeparator("");
    return separator;
}

} // namespace

char16_t readDecimalSeparator(const char* localeName)
{
    // A locale object of our own reads the category without setlocale, so the process locale
    // that Qt and the rest of the program rely on is never changed, not even for a moment.
    locale_t numeric = newlocale(LC_NUMERIC_MASK, localeName, nullptr);
    if (numeric == nullptr) {
        return u'.';
    }
    const char* radix = nl_langinfo_l(RADIXCHAR, numeric);
    const std::u16string separator = radix != nullptr ? toUtf16(radix) : std::u16string();
    freelocale(numeric);
    if (separator.size() != 1 || separator[0] == u'\uFFFD') {
        return u'.';
    }
    return separator[0];
}

char16_t UserDecimalSeparator()
{
    return Separator();
}

void loadFormatSettings()
{
    Separator();
}

void setUserDecimalSeparator(char16_t separator)
{
    Separator() = separator;
}

} // namespace veltrask::platform
