// SPDX-License-Identifier: MIT
// The skew command: load, find, print one CSV line per file.
#include "cli/skew_command.h"

#include "cli/for_file.h"
#include "cli/standard_output.h"

#include "images/map/map_pages.h"
#include "images/picture.h"
#include "images/skew/find_skew.h"
#include "platform/core/errors.h"

#include <array>
#include <charconv>
#include <cmath>
#include <exception>
#include <new>
#include <ostream>

namespace veltrask::cli {

std::string skewAngleText(double degrees)
{
    // Thousandths keep the finder's precision and read back exactly as typed; adding 0.0 turns
    // a rounded -0 into 0.
    const double rounded = std::round(degrees * 1000.0) / 1000.0 + 0.0;
    std::array<char, 32> digits{};
    const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), rounded);
    return error == std::errc() ? std::string(digits.data(), end) : std::string("0");
}

std::string csvField(const std::string& text)
{
    const bool quoted = text.find_first_of(",\"\r\n") != std::string::npos ||
                        (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.back() == ' ' ||
                                           text.back() == '\t' || text.front() == '#'));
    if (!quoted) {
        return text;
    }
    std::string field = "\"";
    for (const char c : text) {
        field += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return field + '"';
}

namespace {

/// A name on a comment line: line breaks would end the comment, so they are shown as '?'.
std::string commentName(std::string name)
{
    for (char& c : name) {
        if (c == '\n' || c == '\r') {
            c = '?';
        }
    }
    return name;
}

/// The skew of one file; throws what loading throws.
images::SkewResult skewOfFile(const std::string& file, double rangeDegrees, int threads)
{
    images::TPicture picture;
    picture.LoadFromFile(file, nullptr, threads);
    return images::findSkew(picture.Bitmap(), {.rangeDegrees = rangeDegrees, .threads = threads});
}

/// A number with `decimals` places and a '.', whatever the locale.
std::string fixedText(double value, int decimals)
{
    std::array<char, 32> digits{};
    const auto [end, error] =
        std::to_chars(digits.data(), digits.data() + digits.size(), value + 0.0, std::chars_format::fixed, decimals);
    return error == std::errc() ? std::string(digits.data(), end) : std::string("?");
}

/// The comment lines that say what the finder measured and decided for `name`.
void writeDetails(std::ostream& out, const std::string& name, const images::SkewResult& result)
{
    for (const images::SkewEstimate& estimate : result.estimates) {
        out << "# " << name << ": " << estimate.name << ' ' << fixedText(estimate.angleDegrees, 3) << "° ± "
            << fixedText(estimate.intervalDegrees, 3) << "° (peak " << fixedText(estimate.confidence, 2)
            << ", second peak " << fixedText(estimate.rival, 2) << ")\n";
    }
    for (const std::string& note : result.notes) {
        out << "# " << name << ": " << note << '\n';
    }
}

} // namespace

int runSkew(const std::vector<std::string>& files, double rangeDegrees, int threads, SkewListing listing,
            std::ostream& out, std::ostream& err)
{
    // A list of files of one page each is as it always was; a file of several pages gives the
    // list a page column, empty for the files of one page.
    bool paged = false;
    for (const std::string& file : files) {
        try {
            paged = paged || images::pageCountOf(file) > 1;
        } catch (const std::exception&) {
            // Reported when the file itself is read.
        }
    }
    out << (paged ? "input,angle,page\n" : "input,angle\n");
    bool allRead = true;
    for (const std::string& file : files) {
        allRead = forFile(err, file, [&] {
            // Each page of a file of several is judged on its own: "NAME page 3" in comments.
            const auto writeResult = [&](const images::SkewResult& result, std::int32_t page) {
                const std::string name =
                    commentName(file) + (page == 0 ? std::string() : " page " + std::to_string(page));
                if (listing == SkewListing::Verbose) {
                    writeDetails(out, name, result);
                }
                if (result.angleDegrees) {
                    out << csvField(file) << ',' << skewAngleText(*result.angleDegrees);
                    if (paged) {
                        out << ',' << (page == 0 ? std::string() : std::to_string(page));
                    }
                    out << '\n';
                } else {
                    out << "# " << name << ": no skew found (" << result.reason << ")\n";
                }
            };
            if (paged && images::pageCountOf(file) > 1) {
                images::readEachPage(file, [&](std::int32_t page, images::MapPage& read) {
                    writeResult(images::findSkew(read.bitmap, {.rangeDegrees = rangeDegrees, .threads = threads}),
                                page);
                });
            } else {
                writeResult(skewOfFile(file, rangeDegrees, threads), 0);
            }
        }) && allRead;
        // Each line is complete as soon as its file is judged, for a long folder watched
        // through a pipe; a list that cannot be written ends the command.
        if (!flushOutput(out, err)) {
            return 1;
        }
    }
    return allRead ? 0 : 1;
}

} // namespace veltrask::cli
