// SPDX-License-Identifier: MIT
// The checks a projection file's text passes before PROJ reads it.
#include "images/map/crs_text.h"

#include <algorithm>

namespace veltrask::images {
namespace {

/// How quoted texts are read while brackets are counted.
enum class Quotes {
    None, ///< brackets inside quotes count too
    Wkt,  ///< "..." with "" for a quote inside
    Json, ///< "..." with \ before an escaped character
};

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isWordCharacter(char c)
{
    return isLetter(c) || isDigit(c) || c == '_';
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerCase(std::string_view text)
{
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower);
    return lowered;
}

std::string upperCase(std::string_view text)
{
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return upper;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && lowerCase(text.substr(0, prefix.size())) == prefix;
}

/// The deepest nesting of '[', '(' and '{' in `text`, quoted texts read as `quotes` says;
/// counting stops once it passes `deepest`.
int deepestNesting(std::string_view text, Quotes quotes, int deepest)
{
    int depth = 0;
    int reached = 0;
    for (std::size_t i = 0; i < text.size() && reached <= deepest; ++i) {
        const char c = text[i];
        if (c == '"' && quotes != Quotes::None) {
            // Skip to the quote that ends the text; an unclosed one runs to the end.
            for (++i; i < text.size(); ++i) {
                if (quotes == Quotes::Json && text[i] == '\\') {
                    ++i;
                } else if (text[i] == '"') {
                    if (quotes == Quotes::Wkt && i + 1 < text.size() && text[i + 1] == '"') {
                        ++i;
                    } else {
                        break;
                    }
                }
            }
        } else if (c == '[' || c == '(' || c == '{') {
            reached = std::max(reached, ++depth);
        } else if ((c == ']' || c == ')' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return reached;
}

/// A value PROJ would take for a file's or an address's name rather than for a grid in its own
/// data, which it names bare ("@null", "BETA2007.gsb").
bool namesAPath(std::string_view value)
{
    return value.find('/') != std::string_view::npos || value.find('\\') != std::string_view::npos ||
           value.starts_with('.') || value.starts_with('~') || value.starts_with("@.") || value.starts_with("@~");
}

/// The first "name=value" of a PROJ string anywhere in `text` (a whole PROJ string, or one
/// inside WKT's PROJ4 extension) that makes PROJ read a file of the text's choosing: "init=",
/// or a value that is a path or an address. PROJ takes blanks around '=' as part of it.
std::optional<std::string> fileNamedByParameters(std::string_view text)
{
    for (std::size_t equals = text.find('='); equals != std::string_view::npos; equals = text.find('=', equals + 1)) {
        std::size_t nameEnd = equals;
        while (nameEnd > 0 && isSpace(text[nameEnd - 1])) {
            --nameEnd;
        }
        std::size_t nameBegin = nameEnd;
        while (nameBegin > 0 && isWordCharacter(text[nameBegin - 1])) {
            --nameBegin;
        }
        std::size_t valueBegin = equals + 1;
        while (valueBegin < text.size() && isSpace(text[valueBegin])) {
            ++valueBegin;
        }
        std::size_t valueEnd = valueBegin;
        while (valueEnd < text.size() && !isSpace(text[valueEnd]) && text[valueEnd] != '"') {
            ++valueEnd;
        }
        const std::string name = lowerCase(text.substr(nameBegin, nameEnd - nameBegin));
        const std::string_view value = text.substr(valueBegin, valueEnd - valueBegin);
        if (name == "init" || namesAPath(value)) {
            return "+" + name + "=" + std::string(value);
        }
    }
    return std::nullopt;
}

/// The file named by the first PARAMETERFILE of WKT 2 that is a path, not a grid in PROJ's data.
std::optional<std::string> fileNamedByWkt(std::string_view text)
{
    const std::string lowered = lowerCase(text);
    for (std::size_t at = lowered.find("parameterfile"); at != std::string::npos;
         at = lowered.find("parameterfile", at + 1)) {
        // PARAMETERFILE["name","file"...]: the second quoted text.
        std::size_t quote = at;
        std::string_view file;
        for (int field = 0; field < 2; ++field) {
            const std::size_t open = text.find('"', quote);
            const std::size_t close = open == std::string_view::npos ? open : text.find('"', open + 1);
            if (close == std::string_view::npos) {
                return std::nullopt;
            }
            file = text.substr(open + 1, close - open - 1);
            quote = close + 1;
        }
        if (namesAPath(file)) {
            return std::string(file);
        }
    }
    return std::nullopt;
}

bool isAuthorityName(std::string_view text)
{
    return !text.empty() && text.size() <= 32 && isLetter(text.front()) &&
           std::all_of(text.begin(), text.end(), isWordCharacter);
}

bool isCodeText(std::string_view text)
{
    return !text.empty() && text.size() <= 32 &&
           std::all_of(text.begin(), text.end(), [](char c) { return isWordCharacter(c) || c == '.' || c == '-'; });
}

/// "AUTH:CODE", "AUTH:CODE+CODE" or "urn:ogc:def:crs:AUTH:VERSION:CODE" as a definition.
std::optional<CrsDefinition> authorityCode(std::string_view whole)
{
    std::string_view text = whole;
    constexpr std::string_view kUrn = "urn:ogc:def:crs:";
    std::string_view authority;
    std::string_view code;
    if (startsWithNoCase(text, kUrn)) {
        text.remove_prefix(kUrn.size());
        const std::size_t first = text.find(':');
        const std::size_t last = text.rfind(':');
        if (first == std::string_view::npos || last == first) {
            return std::nullopt;
        }
        authority = text.substr(0, first);
        code = text.substr(last + 1);
    } else {
        const std::size_t colon = text.find(':');
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        authority = text.substr(0, colon);
        code = text.substr(colon + 1);
    }
    std::string_view vertical;
    if (const std::size_t plus = code.find('+'); plus != std::string_view::npos) {
        vertical = code.substr(plus + 1);
        code = code.substr(0, plus);
        if (!isCodeText(vertical)) {
            return std::nullopt;
        }
    }
    if (!isAuthorityName(authority) || !isCodeText(code)) {
        return std::nullopt;
    }
    return CrsDefinition{.form = CrsTextForm::AuthorityCode,
                         .text = std::string(whole),
                         .authority = upperCase(authority),
                         .code = std::string(code),
                         .verticalCode = std::string(vertical)};
}

/// Whether `text` opens as WKT does: a keyword, then its bracket.
bool opensAsWkt(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && isWordCharacter(text[at])) {
        ++at;
    }
    while (at < text.size() && isSpace(text[at])) {
        ++at;
    }
    return at > 0 && isLetter(text.front()) && at < text.size() && (text[at] == '[' || text[at] == '(');
}

} // namespace

std::string printableExcerpt(std::string_view text, std::size_t longest)
{
    const bool cut = text.size() > longest;
    text = text.substr(0, longest);
    std::string shown;
    shown.reserve(text.size() + 3);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // C1 controls are U+0080 to U+009F, two bytes in UTF-8.
        if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            shown += '?';
            ++i;
        } else {
            shown += byte < 0x20 || byte == 0x7F ? '?' : text[i];
        }
    }
    if (cut) {
        shown += "...";
    }
    return shown;
}

std::optional<CrsDefinition> screenCrsText(std::string_view text, std::string& problem)
{
    // Editors on Windows start a text with a byte-order mark and end it with a line break.
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    while (!text.empty() && (isSpace(text.front()) || text.front() == '\0')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (isSpace(text.back()) || text.back() == '\0')) {
        text.remove_suffix(1);
    }
    if (text.empty() || text.find('\0') != std::string_view::npos) {
        problem = "it holds no coordinate reference system";
        return std::nullopt;
    }
    if (text.size() > kLongestCrsText) {
        problem = "it is longer than any coordinate reference system (" + std::to_string(text.size()) + " bytes)";
        return std::nullopt;
    }
    const auto whole = [&](CrsTextForm form) {
        CrsDefinition made;
        made.form = form;
        made.text = std::string(text);
        return made;
    };
    std::optional<CrsDefinition> definition;
    if (text.front() == '{') {
        definition = whole(CrsTextForm::ProjJson);
    } else if (text.front() == '+' || startsWithNoCase(text, "proj=") || startsWithNoCase(text, "init=")) {
        definition = whole(CrsTextForm::ProjString);
    } else if (opensAsWkt(text)) {
        definition = whole(CrsTextForm::Wkt);
    } else {
        definition = authorityCode(text);
    }
    if (!definition) {
        problem = "it is neither WKT, PROJJSON, a PROJ string nor an authority code such as EPSG:2180";
        return std::nullopt;
    }
    const int depth = std::max({deepestNesting(text, Quotes::None, kDeepestCrsNesting),
                                deepestNesting(text, Quotes::Wkt, kDeepestCrsNesting),
                                deepestNesting(text, Quotes::Json, kDeepestCrsNesting)});
    if (depth > kDeepestCrsNesting) {
        problem = "its brackets nest more than " + std::to_string(kDeepestCrsNesting) +
                  " deep, deeper than any coordinate reference system";
        return std::nullopt;
    }
    std::optional<std::string> file = fileNamedByParameters(text);
    if (!file && definition->form == CrsTextForm::Wkt) {
        file = fileNamedByWkt(text);
    }
    if (file) {
        problem = "it names a file for PROJ to read (" + printableExcerpt(*file, 60) +
                  "), which a projection file may not";
        return std::nullopt;
    }
    if (definition->form == CrsTextForm::ProjString) {
        if (lowerCase(text).find("proj=") == std::string::npos) {
            problem = "it is a PROJ string without +proj=";
            return std::nullopt;
        }
        if (lowerCase(text).find("type=crs") == std::string::npos) {
            definition->text += " +type=crs";
        }
    }
    return definition;
}

} // namespace veltrask::images
