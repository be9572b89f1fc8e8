// SPDX-License-Identifier: MIT
// The command line split into options and operands as getopt_long splits it, over a table of options.
#include "cli/option_parser.h"

#include <algorithm>

namespace veltrask::cli {
namespace {

/// The option called `name` in full or by an unambiguous beginning, as getopt_long finds it.
const OptionSpec& findLongOption(std::span<const OptionSpec> table, std::string_view name)
{
    const OptionSpec* found = nullptr;
    int matches = 0;
    for (const OptionSpec& option : table) {
        if (option.name == name) {
            return option;
        }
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
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            operands.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument[1] == '-') {
            const std::size_t equals = argument.find('=');
            const OptionSpec& option = findLongOption(table, std::string_view(argument).substr(2, equals - 2));
            const std::string shown = std::string("--").append(option.name);
            if (option.value.empty()) {
                if (equals != std::string::npos) {
                    throw UsageError{"option '" + shown + "' takes no value"};
                }
                options.push_back({option.name, {}});
            } else if (equals != std::string::npos) {
                options.push_back({option.name, argument.substr(equals + 1)});
            } else if (i + 1 < arguments.size()) {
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
                    options.push_back({option.name, argument.substr(at + 1)});
                    break;
                } else if (i + 1 < arguments.size()) {
                    options.push_back({option.name, arguments[++i]});
                } else {
                    throw UsageError{"option '-" + std::string(1, option.shortName) + "' needs a value"};
                }
            }
        }
    }
    return {std::move(options), std::move(operands)};
}

std::string optionsHelp(std::span<const OptionSpec> table)
{
    std::string text;
    for (const OptionSpec& option : table) {
        std::string left = option.shortName != 0 ? std::string("  -") + option.shortName + ", " : std::string(6, ' ');
        left.append("--").append(option.name);
        if (!option.value.empty()) {
            left.append("=").append(option.value);
        }
        left.resize(std::max<std::size_t>(left.size() + 1, 29), ' ');
        // A help text of several lines continues under its first line.
        for (const char c : option.help) {
            if (c == '\n') {
                left.append("\n").append(29, ' ');
            } else {
                left += c;
            }
        }
        text += left + '\n';
    }
    return text;
}

} // namespace veltrask::cli
