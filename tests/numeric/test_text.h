// SPDX-License-Identifier: MIT
// Helpers shared by the numeric tests: readable UTF-16 in failure messages and a scoped decimal separator.
#pragma once

#include "numeric/number_text.h"
#include "platform/core/stock_texts.h"

#include <string>

namespace veltrask::numeric::testing {

/// The text in double quotes with every blank shown as '␣', so that columns can be counted.
inline std::string Show(const std::u16string& text)
{
    std::string shown = "\"";
    for (const char16_t c : text) {
        shown += c == u' ' ? std::string("␣") : platform::toUtf8(std::u16string(1, c));
    }
    return shown + "\"";
}

/// Sets the user's decimal separator for one scope and puts the previous one back.
class ScopedSeparator {
public:
    explicit ScopedSeparator(char16_t separator) : m_previous(UserDecimalSeparator())
    {
        setUserDecimalSeparator(separator);
    }
    ~ScopedSeparator() { setUserDecimalSeparator(m_previous); }
    ScopedSeparator(const ScopedSeparator&) = delete;
    ScopedSeparator& operator=(const ScopedSeparator&) = delete;

private:
    char16_t m_previous;
};

/// The text with every ',' replaced by `separator`: the tables are written for ','.
inline std::u16string WithSeparator(std::u16string text, char16_t separator)
{
    for (char16_t& c : text) {
        if (c == u',') {
            c = separator;
        }
    }
    return text;
}

} // namespace veltrask::numeric::testing
