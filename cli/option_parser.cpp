// SPDX-License-Identifier: MIT
// The command line split into options and operands as getopt_long splits it, over a table of options.
#include "cli/option_parser.h"

#include <algorithm>

namespace veltrask::cli {
namespace {

/// The option called `name` in full or by an unambiguous beginning, as getopt_long finds it.
const OptionSpec& findLongOption(std::span<const OptionSpec> table, std::string_view name)
{
    // The exact name wins at once; otherwise every option whose name begins with the given text is
    // counted, so a beginning shared by two options is refused rather than guessed.
    const OptionSpec* found = nullptr;
    int matches = 0;
    for (const OptionSpec& option : table) {
        // An exact name returns before any counting, so "--angle" is --angle even though "angle"
        // also begins "angles"; "--ang" matches both and is ambiguous.
        if (option.name == name) {
            return option;
        }
        // An empty name, as from "--=5", counts as no beginning, so it ends as an unknown option
        // instead of matching every row.
        if (!name.empty() && option.name.starts_with(name)) {
            found = &option;
            ++matches;
        }
    }
    if (matches > 1) {
        throw UsageError{"option '--" + std::string(name) + "' is ambiguous"};
    }
    if (found == nullptr) {
        throw UsageError{"unknown option '--" + std::string(name) + "'"};
    }
    return *found;
}

const OptionSpec& findShortOption(std::span<const OptionSpec> table, char letter)
{
    for (const OptionSpec& option : table) {
        // Rows without a one-letter form have shortName 0 and are passed over, so no letter, not
        // even a zero byte, can select them.
        if (option.shortName != 0 && option.shortName == letter) {
            return option;
        }
    }
    throw UsageError{"unknown option '-" + std::string(1, letter) + "'"};
}

} // namespace

std::pair<std::vector<GivenOption>, std::vector<std::string>> splitArguments(const std::vector<std::string>& arguments,
                                                                             std::span<const OptionSpec> table)
{
    std::vector<GivenOption> options;
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Empty arguments, a lone "-" and anything not beginning with '-' are operands, as is
        // every argument after "--".
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            operands.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument[1] == '-') {
            // Without '=', equals is npos and equals - 2 wraps to a length past the end, so the
            // name runs to the end: "--angle=5" gives "angle" with value "5", and "--angle" gives
            // "angle".
            const std::size_t equals = argument.find('=');
            const OptionSpec& option = findLongOption(table, std::string_view(argument).substr(2, equals - 2));
            // Messages name the option by its full name, even when it was given shortened.
            const std::string shown = std::string("--").append(option.name);
            if (option.value.empty()) {
                if (equals != std::string::npos) {
                    throw UsageError{"option '" + shown + "' takes no value"};
                }
                options.push_back({option.name, {}});
            } else if (equals != std::string::npos) {
                options.push_back({option.name, argument.substr(equals + 1)});
            } else if (i + 1 < arguments.size()) {
                // The next argument is the value whatever it begins with: "--angle -5" sets the
                // angle to -5, and i steps past it so it is not read again.
                options.push_back({option.name, arguments[++i]});
            } else {
                throw UsageError{"option '" + shown + "' needs a value"};
            }
        } else {
            // A group of one-letter options, "-hV"; a letter that takes a value takes the rest.
            for (std::size_t at = 1; at < argument.size(); ++at) {
                const OptionSpec& option = findShortOption(table, argument[at]);
                if (option.value.empty()) {
                    options.push_back({option.name, {}});
                } else if (at + 1 < argument.size()) {
                    // The rest of the group after a letter that takes a value is that value, so no
                    // further letters of the group are read.
                    options.push_back({option.name, argument.substr(at + 1)});
                    break;
                } else if (i + 1 < arguments.size()) {
                    // A value-taking letter at the end of its group takes the next argument; at +
                    // 1 then equals the size, so the letter loop ends.
                    options.push_back({option.name, arguments[++i]});
                } else {
                    throw UsageError{"option '-" + std::string(1, option.shortName) + "' needs a value"};
                }
            }
        }
    }
    return {std::move(options), std::move(operands)};
}

std::string wrappedText(std::string_view text, std::size_t start, std::size_t indent, std::size_t width)
{
    std::string wrapped;
    // column counts whole-line columns from start, so the first line's limit includes what the
    // caller printed before the text.
    std::size_t column = start;
    bool lineHasWords = false;
    for (std::size_t at = 0; at < text.size();) {
        // find gives npos when no blank is left; min clamps the last word to the text's end.
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string_view word = text.substr(at, end - at);
        // A break comes only once a line has a word, so a word longer than width stands alone;
        // with a column of 96 and width 100, a 5-letter word needs 102 columns and moves to the
        // next line.
        if (lineHasWords && column + 1 + word.size() > width) {
            wrapped.append("\n").append(indent, ' ');
            column = indent;
            lineHasWords = false;
        }
        if (lineHasWords) {
            wrapped += ' ';
            ++column;
        }
        wrapped.append(word);
        column += word.size();
        lineHasWords = true;
        // Skips the blank; after the last word at passes the size and the loop ends. Two blanks in
        // a row give an empty word, so the extra blank is kept.
        at = end + 1;
    }
    return wrapped;
}

std::string optionsHelp(std::span<const OptionSpec> table)
{
    // The help of an option begins in column 30 (on the next line when the option is longer)
    // and is wrapped there to lines of at most 100 columns.
    constexpr std::size_t kHelpColumn = 29;
    constexpr std::size_t kLineWidth = 100;
    std::string text;
    for (const OptionSpec& option : table) {
        // "  -h, " and six blanks are both six columns wide, so the long names line up whether or
        // not an option has a letter.
        std::string line = option.shortName != 0 ? std::string("  -") + option.shortName + ", " : std::string(6, ' ');
        line.append("--").append(option.name);
        if (!option.value.empty()) {
            line.append("=").append(option.value);
        }
        // A spelling of 29 columns or more, such as "      --overviews=nearest|average" at 33,
        // gets a line of its own, and its help starts in column 29 of the next line.
        if (line.size() >= kHelpColumn) {
            text += line + '\n';
            line.clear();
        }
        // This only pads: a line that was long enough to be cut short was cleared just above.
        line.resize(kHelpColumn, ' ');
        // The commands that take the option, when not all do, go before its help.
        std::string help;
        for (const char c : option.takenBy) {
            // Each '|' becomes ", ", so "rotate|georef --north-up" reads "rotate, georef
            // --north-up".
            help += c == '|' ? std::string(", ") : std::string(1, c);
        }
        help.append(help.empty() ? "" : ": ").append(option.help);
        // The padded line already fills the first 29 columns, so the help's first line starts
        // there and its later lines are indented to the same column.
        text += line + wrappedText(help, kHelpColumn, kHelpColumn, kLineWidth) + '\n';
    }
    return text;
}

} // namespace veltrask::cli
