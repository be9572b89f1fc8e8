// SPDX-License-Identifier: MIT
// The list of a batch: a CSV file of "input,angle" lines (or "input,angle,page"), each map or page turned by its own angle.
#include "cli/angles_list.h"

#include "images/codecs/tiff_pages.h"
#include "images/files/csv_records.h"
#include "images/image_file.h"
#include "images/rotate/rotate.h"
#include "platform/core/errors.h"
#include "platform/core/stock_texts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <map>
#include <system_error>

namespace veltrask::cli {
namespace {

using images::CsvRecord;
using images::CsvRecords;
using images::trimmedCsvText;

/// The input of a record whose first `count` fields name it: the one quoted field as it
/// stands, or the fields joined by the commas that separated them, blanks around the whole dropped.
std::string inputOf(const CsvRecord& record, std::size_t count)
{
    // A single quoted field is returned exactly as written, so its blanks and commas stay part of
    // the name. Otherwise the fields are rejoined with commas, so an unquoted name that the reader
    // split is rebuilt: fields "a", " b" with count 2 give "a, b". The caller passes a count of at
    // least 1.
    if (count == 1 && record.fields.front().quoted) {
        return record.fields.front().text;
    }
    std::string joined;
    for (std::size_t i = 0; i < count; ++i) {
        joined += (i == 0 ? "" : ",") + record.fields[i].text;
    }
    return std::string(trimmedCsvText(joined));
}

/// Whether the record's fields are exactly `names`, unquoted.
bool isHeader(const CsvRecord& record, std::initializer_list<std::string_view> names)
{
    // The counts must match, so "input,angle" never passes for "input,angle,page". A quoted field
    // never counts, so a quoted "input" stays data.
    if (record.fields.size() != names.size()) {
        return false;
    }
    std::size_t i = 0;
    for (const std::string_view name : names) {
        const auto& field = record.fields[i++];
        if (field.quoted || trimmedCsvText(field.text) != name) {
            return false;
        }
    }
    return true;
}

/// A page number of the list: a whole number from 1 to the most pages a file is read with.
std::optional<std::int32_t> pageFromText(std::string_view text)
{
    std::int64_t page = 0;
    // The text is read into 64 bits so that numbers past the 32-bit range are refused by the bound
    // check rather than wrapping. The whole text must be consumed, so "3x", " 3" and "+3" are
    // refused.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), page);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || page < 1 ||
        page > static_cast<std::int64_t>(images::kMaxTiffPages)) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(page);
}

std::string systemMessage(int error)
{
    // The errno value becomes its system message text.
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
    // The test is on the converted radians, so a degree text that parses but gives non-finite
    // radians is refused too. Any trailing characters are also refused: "30" and "-12.5" pass,
    // "30°" does not.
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
    // Whether the lines have a page column: from a header "input,angle,page" on.
    bool paged = false;
    for (CsvRecord record; records.next(record);) {
        // A skipped record leaves `first` set, so the first record that is kept can still be a
        // header.
        if (record.skipped) {
            continue;
        }
        // This header can stand on any line and turns on the page column from there on. A record
        // with a reader problem is never taken as a header.
        if (record.problem.empty() && isHeader(record, {"input", "angle", "page"})) {
            paged = true;
            first = false;
            continue;
        }
        BatchItem item;
        // A failing line is named by list and line number. A good one is later named by its input
        // instead.
        item.where = listName + ":" + std::to_string(record.line);
        // The columns after the input: the angle, and in a list of pages the page.
        const std::size_t after = paged ? 2 : 1;
        const bool enough = record.fields.size() >= after + 1;
        // The angle and page are counted from the end, so an unquoted name may hold commas. With a
        // page column, "a,b,30,2" gives input "a,b", angle "30" and page "2".
        const std::string_view angleText =
            !enough ? std::string_view() : trimmedCsvText(record.fields[record.fields.size() - after].text);
        const std::string_view pageText =
            paged && enough ? trimmedCsvText(record.fields.back().text) : std::string_view();
        const std::optional<long double> degrees = angleDegreesFromText(angleText);
        std::string input;
        if (enough) {
            const std::filesystem::path named(inputOf(record, record.fields.size() - after));
            // A relative name is resolved against the list's folder: "map.tif" in a list in /data
            // becomes /data/map.tif.
            input = (named.is_absolute() || folder.empty() || named.empty() ? named : folder / named).string();
        }
        // skew writes the header "input,angle"; lists of several runs joined hold it again.
        const bool twoColumns = isHeader(record, {"input", "angle"});
        // The second test also catches a repeated header with quoted fields, since both parts are
        // compared after trimming or as quoted. It applies only while no page column is on.
        const bool headerAgain = twoColumns || (angleText == "angle" && !paged && record.fields.size() == 2 &&
                                                inputOf(record, 1) == "input");
        // A line is dropped as a header only if its angle does not parse and its input is not a
        // readable file. A first line "Name,Degrees" is dropped, but "map.bmp,abc" with map.bmp
        // present is reported as an invalid angle.
        const bool header = (first || headerAgain) && !degrees && (input.empty() || !isReadableFile(input));
        first = false;
        if (header && record.problem.empty()) {
            if (twoColumns) {
                // A plain "input,angle" header after a paged one turns the page column off again.
                paged = false;
            }
            continue;
        }
        // An empty page text gives no page. That is an error only when a page text was actually
        // given.
        const std::optional<std::int32_t> page = pageFromText(pageText);
        // The first failing check sets the message, in this order.
        if (!record.problem.empty()) {
            item.problem = record.problem;
        } else if (!enough) {
            item.problem = paged ? "not a line 'input,angle,page'" : "not a line 'input,angle'";
        } else if (!degrees) {
            item.problem = "invalid angle '" + std::string(angleText) + "'";
        } else if (input.empty()) {
            item.problem = "no input named";
        } else if (input.find('\0') != std::string::npos) {
            item.problem = "the input's name holds a NUL byte";
        } else if (!pageText.empty() && !page) {
            item.problem = "invalid page '" + std::string(pageText) + "'";
        } else {
            item.input = input;
            item.angleDegrees = *degrees;
            item.where = input;
            // A paged item also records its angle per page. Without a page, the whole file is
            // turned by angleDegrees.
            if (page) {
                item.pages.push_back({*page, *degrees});
            }
        }
        items.push_back(std::move(item));
    }
    return gatherPages(std::move(items));
}

std::vector<BatchItem> gatherPages(std::vector<BatchItem> items)
{
    std::vector<BatchItem> gathered;
    // Where the item that gathers each input's pages stands in `gathered`.
    std::map<std::string, std::size_t> pagesOf;
    for (BatchItem& item : items) {
        // Items with a problem or without a single page pass through in place. So one input listed
        // with and without a page stays as two items.
        if (!item.problem.empty() || item.pages.size() != 1) {
            gathered.push_back(std::move(item));
            continue;
        }
        // The first item with a page for an input becomes the gatherer and keeps its place and its
        // angleDegrees. For example, a.tif p1 10°, b.tif, a.tif p2 20° gives [a.tif {1:10°,
        // 2:20°}, b.tif].
        const auto [at, added] = pagesOf.try_emplace(item.input, gathered.size());
        if (added) {
            gathered.push_back(std::move(item));
            continue;
        }
        // `pages` is used only in branches that do not add to `gathered`.
        std::vector<ListedPage>& pages = gathered[at->second].pages;
        const ListedPage listed = item.pages.front();
        if (std::any_of(pages.begin(), pages.end(), [&](const ListedPage& p) { return p.page == listed.page; })) {
            // A repeated page keeps its own place as an error item. Its page is cleared so that
            // nothing of it is converted.
            item.problem = "page " + std::to_string(listed.page) + " of " + item.input + " is listed twice";
            item.pages.clear();
            gathered.push_back(std::move(item));
        } else {
            pages.push_back(listed);
        }
    }
    return gathered;
}

std::vector<BatchItem> readAnglesList(const std::string& listPath)
{
    // Without O_NONBLOCK a pipe given as the list would wait for a writer before fstat could
    // refuse it.
    const int fd = ::open(listPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Checking the open descriptor with fstat means the checks and the reading see the same
        // file.
        throwOpenError(listPath, systemMessage(errno));
    }
    std::string text;
    try {
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            throwOpenError(listPath, systemMessage(errno));
        }
        if (S_ISDIR(info.st_mode)) {
            // A directory gets the system's own message. Pipes, devices and other non-regular
            // files get a fixed text.
            throwOpenError(listPath, systemMessage(EISDIR));
        }
        if (!S_ISREG(info.st_mode)) {
            throwOpenError(listPath, "Not a regular file");
        }
        // The size only guides the reservation. Reading always goes on until end of file.
        text.reserve(static_cast<std::size_t>(info.st_size));
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            // A read cut short by a signal is retried.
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
        // The descriptor is closed before any exception goes on. On success it is closed after the
        // loop.
        throw;
    }
    ::close(fd);
    const std::filesystem::path path(listPath);
    return parseAnglesList(text, path.parent_path(), path.filename().string(), [](const std::string& input) {
        struct stat info {};
        // The input must exist, be a regular file and be readable by this process. Only then can a
        // line that looks like a header still count as data.
        return ::stat(input.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(input.c_str(), R_OK) == 0;
    });
}

} // namespace veltrask::cli
