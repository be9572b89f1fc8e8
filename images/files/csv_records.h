// SPDX-License-Identifier: MIT
// Records of a CSV text as RFC 4180 writes them, for the lists and point files the programs read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace veltrask::images {

/// One field of a record as written: its text without the quotes, and whether it had them.
struct CsvField {
    std::string text;
    bool quoted = false;
};

/// One record of a text, with the line it starts on.
struct CsvRecord {
    std::vector<CsvField> fields;
    std::size_t line = 0;
    std::string problem; ///< a quote that does not close, or text after a closing quote
    bool skipped = false; ///< a blank record or a comment
};

/// `text` without the blanks and carriage returns around it.
std::string_view trimmedCsvText(std::string_view text);

/// Cuts a text into records as RFC 4180 says, one at a time: fields separated by commas,
/// records by LF or CRLF, a field in double quotes may hold commas, line breaks and doubled
/// quotes; a UTF-8 byte-order mark before the first record is skipped. A record that is blank
/// or whose first character is '#' is a comment (skipped), whose quotes open nothing.
class CsvRecords {
public:
    explicit CsvRecords(std::string_view text);

    /// The next record into `record`; false when the text is done.
    bool next(CsvRecord& record);

private:
    char peek() const;
    bool atLineEnd() const;
    void endLine();
    void skipBlanks();
    CsvField readField(std::string& problem);

    std::string_view m_text;
    std::size_t m_at = 0;
    std::size_t m_line = 1;
};

} // namespace veltrask::images
