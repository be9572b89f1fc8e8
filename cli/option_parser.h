// SPDX-License-Identifier: MIT
// The command line split into options and operands as getopt_long splits it, over a table of options.
#pragma once

#include <charconv>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace veltrask::cli {

struct Options;

/// One option of the command line: how it is spelt, which commands take it, its line in --help
/// and what it sets.
struct OptionSpec {
    std::string_view name;  ///< the long name, without "--"
    char shortName;         ///< 0 when the option has no one-letter form
    std::string_view value; ///< the value's name in --help, empty when the option takes none
    /// The commands that take it, separated by '|': a command's name ("skew"), or its name and
    /// an option that must be given with it ("rotate --deskew"). Empty: every command.
    std::string_view takenBy;
    std::string_view help; ///< one paragraph: --help wraps it
    /// Checks the value (empty for an option that takes none) and sets what the option sets;
    /// throws UsageError for a value it cannot take.
    void (*set)(Options& options, const std::string& value);
};

/// A command line that cannot be run; the message goes after "veltrask-cli: ".
struct UsageError {
    std::string message;
};

/// An option as given, with its value when it takes one.
struct GivenOption {
    std::string_view name;
    std::string value;
};

/// Splits the arguments into options and operands as getopt_long does: options and operands
/// may be mixed, "--name=value" and "--name value" are the same, a long name may be shortened
/// to an unambiguous beginning, the argument after an option that takes a value is that value
/// even when it begins with '-', and "--" ends the options. Throws UsageError for an unknown
/// or ambiguous option, a value where none is taken, or a missing value.
std::pair<std::vector<GivenOption>, std::vector<std::string>> splitArguments(const std::vector<std::string>& arguments,
                                                                             std::span<const OptionSpec> table);

/// `text` broken at its blanks into lines of at most `width` columns (a longer word stands
/// alone), each line after the first beginning with `indent` blanks; the first line begins in
/// column `start`, after what stands before it.
std::string wrappedText(std::string_view text, std::size_t start, std::size_t indent, std::size_t width);

/// The options part of --help: one line per option of `table`, its help text (after the
/// commands that take the option, when not all do: "rotate, georef --north-up: ...") beginning
/// in column 30 and wrapped there to lines of at most 100 columns.
std::string optionsHelp(std::span<const OptionSpec> table);

/// The whole of `text` as a number; throws UsageError "invalid value for <option>: '<text>'"
/// otherwise.
template <typename Number>
Number parseNumber(std::string_view option, std::string_view text)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        throw UsageError{"invalid value for " + std::string(option) + ": '" + std::string(text) + "'"};
    }
    return value;
}

} // namespace veltrask::cli
