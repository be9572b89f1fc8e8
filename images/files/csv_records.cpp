// SPDX-License-Identifier: MIT
// Records of a CSV text as RFC 4180 writes them.
#include "images/files/csv_records.h"

namespace veltrask::images {
namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

std::string_view trimmedCsvText(std::string_view text)
{
    // Carriage returns are trimmed with the blanks at both ends; an all-blank text gives an empty
    // view.
    while (!text.empty() && (isBlank(text.front()) || text.front() == '\r')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (isBlank(text.back()) || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

CsvRecords::CsvRecords(std::string_view text) : m_text(text)
{
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    // A leading UTF-8 byte-order mark is stepped over, so the first field does not begin with it.
    if (m_text.starts_with(kByteOrderMark)) {
        m_at = kByteOrderMark.size();
    }
}

bool CsvRecords::next(CsvRecord& record)
{
    // Once every byte is read there are no more records, so a text ending in a line break gives no
    // empty record after it.
    if (m_at >= m_text.size()) {
        return false;
    }
    record = {};
    // The record takes the line it starts on; a quoted field spanning lines moves m_line on, so
    // the next record's number rises by more than one.
    record.line = m_line;
    skipBlanks();
    // A blank line, or one whose first non-blank is '#', comes back as a skipped record with no
    // fields, keeping its line number for the caller.
    if (atLineEnd() || peek() == '#') {
        // A comment is a line of its own; quotes in it open nothing.
        while (!atLineEnd()) {
            ++m_at;
        }
        endLine();
        record.skipped = true;
        return true;
    }
    for (;;) {
        record.fields.push_back(readField(record.problem));
        // Each comma opens another field, so "a,,b" gives three fields and a trailing comma gives
        // an empty last one.
        if (m_at < m_text.size() && m_text[m_at] == ',') {
            ++m_at;
            continue;
        }
        endLine();
        return true;
    }
}

char CsvRecords::peek() const
{
    return m_at < m_text.size() ? m_text[m_at] : '\0';
}

bool CsvRecords::atLineEnd() const
{
    // A '\r' ends a line only before '\n' or at the text's end; a lone '\r' elsewhere stays in the
    // field.
    return m_at >= m_text.size() || m_text[m_at] == '\n' ||
           (m_text[m_at] == '\r' && (m_at + 1 == m_text.size() || m_text[m_at + 1] == '\n'));
}

void CsvRecords::endLine()
{
    // Consumes "\r\n", "\n" or a final "\r"; only a '\n' counts as a new line.
    if (m_at < m_text.size() && m_text[m_at] == '\r') {
        ++m_at;
    }
    if (m_at < m_text.size() && m_text[m_at] == '\n') {
        ++m_at;
        ++m_line;
    }
}

void CsvRecords::skipBlanks()
{
    while (m_at < m_text.size() && isBlank(m_text[m_at])) {
        ++m_at;
    }
}

CsvField CsvRecords::readField(std::string& problem)
{
    CsvField field;
    const std::size_t start = m_at;
    skipBlanks();
    if (peek() != '"') {
        // An unquoted field goes back to its start, so its leading blanks stay in its text, and it
        // runs up to the next comma or line end.
        m_at = start;
        while (!atLineEnd() && m_text[m_at] != ',') {
            ++m_at;
        }
        field.text = std::string(m_text.substr(start, m_at - start));
        return field;
    }
    field.quoted = true;
    ++m_at;
    for (;;) {
        // An unclosed quote ends the field with what was read; only the record's first problem is
        // kept.
        if (m_at >= m_text.size()) {
            if (problem.empty()) {
                problem = "a quote is not closed";
            }
            return field;
        }
        const char c = m_text[m_at++];
        if (c == '"') {
            // Inside quotes, two quotes stand for one, while a single quote closes the field; line
            // breaks inside are kept in the text and counted.
            if (peek() != '"') {
                break;
            }
            ++m_at;
        } else if (c == '\n') {
            ++m_line;
        }
        field.text += c;
    }
    skipBlanks();
    // After the closing quote only blanks may come before a comma or line end; anything else is
    // skipped up to the next comma with a problem noted, so "\"a\"x,b" gives the fields "a" and
    // "b".
    if (!atLineEnd() && peek() != ',') {
        if (problem.empty()) {
            problem = "text after a closing quote";
        }
        while (!atLineEnd() && m_text[m_at] != ',') {
            ++m_at;
        }
    }
    return field;
}

} // namespace veltrask::images
