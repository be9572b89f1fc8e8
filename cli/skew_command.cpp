// SPDX-License-Identifier: MIT
// The skew command: load, find, print one CSV line per file.
#include "cli/skew_command.h"

#include "cli/for_file.h"
#include "cli/standard_output.h"

#include "images/picture.h"
#include "images/skew/find_skew.h"
#include "platform/core/errors.h"

#include <array>
#include <charconv>
#include <cmath>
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

} // namespace

int runSkew(const std::vector<std::string>& files, double rangeDegrees, int threads, std::ostream& out,
            std::ostream& err)
{
    out << "input,angle\n";
    bool allRead = true;
    for (const std::string& file : files) {
        allRead = forFile(err, file, [&] {
            const images::SkewResult result = skewOfFile(file, rangeDegrees, threads);
            if (result.angleDegrees) {
                out << csvField(file) << ',' << skewAngleText(*result.angleDegrees) << '\n';
            } else {
                out << "# " << commentName(file) << ": no skew found (" << result.reason << ")\n";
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
