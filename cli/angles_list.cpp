// SPDX-License-Identifier: MIT
// The list of a batch: a CSV file of "input,angle" lines, each map turned by its own angle.
#include "cli/angles_list.h"

#include "images/files/csv_records.h"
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

using images::CsvRecord;
using images::CsvRecords;
using images::trimmedCsvText;

/// The input of a record: the one quoted field as it stands, or the fields before the angle
/// joined by the commas that separated them, blanks around the whole dropped.
std::string inputOf(const CsvRecord& record)
{
    const std::size_t count = record.fields.size() - 1;
    if (count == 1 && record.fields.front().quoted) {
        return record.fields.front().text;
    }
    std::string joined;
    for (std::size_t i = 0; i < count; ++i) {
        joined += (i == 0 ? "" : ",") + record.fields[i].text;
    }
    return std::string(trimmedCsvText(joined));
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
    for (CsvRecord record; records.next(record);) {
        if (record.skipped) {
            continue;
        }
        BatchItem item;
        item.where = listName + ":" + std::to_string(record.line);
        const std::string_view angleText =
            record.fields.size() < 2 ? std::string_view() : trimmedCsvText(record.fields.back().text);
        const std::optional<long double> degrees = angleDegreesFromText(angleText);
        std::string input;
        if (record.fields.size() >= 2) {
            const std::filesystem::path named(inputOf(record));
            input = (named.is_absolute() || folder.empty() || named.empty() ? named : folder / named).string();
        }
        // skew writes the header "input,angle"; lists of several runs joined hold it again.
        const bool headerAgain = angleText == "angle" && record.fields.size() == 2 && inputOf(record) == "input";
        const bool header = (first || headerAgain) && !degrees && (input.empty() || !isReadableFile(input));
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
