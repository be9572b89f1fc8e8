// SPDX-License-Identifier: MIT
// The list of a batch: a CSV file of "input,angle" lines, each map turned by its own angle.
#include "cli/angles_list.h"

#include "images/image_file.h"
#include "images/rotate/rotate.h"
#include "platform/core/errors.h"
#include "platform/core/stock_texts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <system_error>

namespace veltrask::cli {
namespace {

/// One field of a record as written: its text without the quotes, and whether it had them.
struct Field {
    std::string text;
    bool quoted = false;
};

/// One record of the list, with the line it starts on.
struct Record {
    std::vector<Field> fields;
    std::size_t line = 0;
    std::string problem; ///< a quote that does not close, or text after a closing quote
    bool skipped = false; ///< a blank record or a comment
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (isBlank(text.front()) || text.front() == '\r')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (isBlank(text.back()) || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

/// Cuts the text into records as RFC 4180 says, one at a time.
class CsvRecords {
public:
    explicit CsvRecords(std::string_view text) : m_text(text)
    {
        constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
        if (m_text.starts_with(kByteOrderMark)) {
            m_at = kByteOrderMark.size();
        }
    }

    bool next(Record& record)
    {
        if (m_at >= m_text.size()) {
            return false;
        }
        record = {};
        record.line = m_line;
        skipBlanks();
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
            if (m_at < m_text.size() && m_text[m_at] == ',') {
                ++m_at;
                continue;
            }
            endLine();
            return true;
        }
    }

private:
    char peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }

    bool atLineEnd() const
    {
        return m_at >= m_text.size() || m_text[m_at] == '\n' ||
               (m_text[m_at] == '\r' && (m_at + 1 == m_text.size() || m_text[m_at + 1] == '\n'));
    }

    void endLine()
    {
        if (m_at < m_text.size() && m_text[m_at] == '\r') {
            ++m_at;
        }
        if (m_at < m_text.size() && m_text[m_at] == '\n') {
            ++m_at;
            ++m_line;
        }
    }

    void skipBlanks()
    {
        while (m_at < m_text.size() && isBlank(m_text[m_at])) {
            ++m_at;
        }
    }

    Field readField(std::string& problem)
    {
        Field field;
        const std::size_t start = m_at;
        skipBlanks();
        if (peek() != '"') {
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
            if (m_at >= m_text.size()) {
                if (problem.empty()) {
                    problem = "a quote is not closed";
                }
                return field;
            }
            const char c = m_text[m_at++];
            if (c == '"') {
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

    std::string_view m_text;
    std::size_t m_at = 0;
    std::size_t m_line = 1;
};

/// The input of a record: the one quoted field as it stands, or the fields before the angle
/// joined by the commas that separated them, blanks around the whole dropped.
std::string inputOf(const Record& record)
{
    const std::size_t count = record.fields.size() - 1;
    if (count == 1 && record.fields.front().quoted) {
        return record.fields.front().text;
    }
    std::string joined;
    for (std::size_t i = 0; i < count; ++i) {
        joined += (i == 0 ? "" : ",") + record.fields[i].text;
    }
    return std::string(trimmed(joined));
}

std::string systemMessage(int error)
{
    return std::generic_category().message(error);
}

[[noreturn]] void throwOpenError(const std::string& path, const std::string& reason)
{
    throw EFOpenError(platform::formatStockText(platform::LoadResString(platform::SFOpenErrorEx),
                                                {images::expandedFileName(path), reason}));
}

} // namespace

std::optional<long double> angleDegreesFromText(std::string_view text)
{
    long double degrees = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), degrees);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(images::rotationRadiansFromDegrees(degrees))) {
        return std::nullopt;
    }
    return degrees;
}

std::vector<BatchItem> parseAnglesList(std::string_view text, const std::filesystem::path& folder,
                                       const std::string& listName,
                                       const std::function<bool(const std::string&)>& isReadableFile)
{
    std::vector<BatchItem> items;
    CsvRecords records(text);
    bool first = true;
    for (Record record; records.next(record);) {
        if (record.skipped) {
            continue;
        }
        BatchItem item;
        item.where = listName + ":" + std::to_string(record.line);
        const std::string_view angleText =
            record.fields.size() < 2 ? std::string_view() : trimmed(record.fields.back().text);
        const std::optional<long double> degrees = angleDegreesFromText(angleText);
        std::string input;
        if (record.fields.size() >= 2) {
            const std::filesystem::path named(inputOf(record));
            input = (named.is_absolute() || folder.empty() || named.empty() ? named : folder / named).string();
        }
        const bool header = first && !degrees && (input.empty() || !isReadableFile(input));
        first = false;
        if (header && record.problem.empty()) {
            continue;
        }
        if (!record.problem.empty()) {
            item.problem = record.problem;
        } else if (record.fields.size() < 2) {
            item.problem = "not a line 'input,angle'";
        } else if (!degrees) {
            item.problem = "invalid angle '" + std::string(angleText) + "'";
        } else if (input.empty()) {
            item.problem = "no input named";
        } else if (input.find('\0') != std::string::npos) {
            item.problem = "the input's name holds a NUL byte";
        } else {
            item.input = input;
            item.angleDegrees = *degrees;
            item.where = input;
        }
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<BatchItem> readAnglesList(const std::string& listPath)
{
    // Without O_NONBLOCK a pipe given as the list would wait for a writer before fstat could
    // refuse it.
    const int fd = ::open(listPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throwOpenError(listPath, systemMessage(errno));
    }
    std::string text;
    try {
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            throwOpenError(listPath, systemMessage(errno));
        }
        if (S_ISDIR(info.st_mode)) {
            throwOpenError(listPath, systemMessage(EISDIR));
        }
        if (!S_ISREG(info.st_mode)) {
            throwOpenError(listPath, "Not a regular file");
        }
        text.reserve(static_cast<std::size_t>(info.st_size));
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                throw EReadError("cannot read \"" + images::expandedFileName(listPath) + "\": " + systemMessage(errno));
            }
            if (got == 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(got));
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    const std::filesystem::path path(listPath);
    return parseAnglesList(text, path.parent_path(), path.filename().string(), [](const std::string& input) {
        struct stat info {};
        return ::stat(input.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(input.c_str(), R_OK) == 0;
    });
}

} // namespace veltrask::cli
