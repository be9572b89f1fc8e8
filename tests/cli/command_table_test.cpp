// SPDX-License-Identifier: MIT
// The command table of veltrask-cli: its forms, its options and the manual page agree, and misplaced options are named.
#include "cli/commands.h"
#include "cli/options.h"
#include "images/bitmap.h"
#include "tests/cli/cli_fixture.h"
#include "tests/program_run.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace veltrask::cli {
namespace {

using veltrask::testing::readText;

/// The options a text names, "--name", in order.
std::vector<std::string> optionsNamed(const std::string& text)
{
    // The pattern takes a lowercase letter and then lowercase letters and dashes, so "=DIR",
    // brackets and "..." stay outside the name. For example, "--out-dir=DIR [--range] FILE..."
    // gives "out-dir" and then "range".
    static const std::regex option("--([a-z][a-z-]*)");
    std::vector<std::string> names;
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) {
        // Group 1 is the name without its leading dashes. This is the form that OptionSpec::name
        // and the test messages use.
        names.push_back((*it)[1]);
    }
    return names;
}

/// A line of roff source as it reads: dashes unescaped, font changes and joins left out.
std::string plainRoff(std::string line)
{
    // Roff writes a literal minus as "\-". Unescaping comes first, so "\-\-angle" reads "--angle"
    // before anything else matches it.
    line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
    // This drops the \fB, \fI, \fR and \fP font switches and the \c joins. For example, ".BI
    // \-\-angle= DEG" becomes ".BI --angle= DEG".
    line = std::regex_replace(line, std::regex(R"(\\f[BIRP]|\\c)"), "");
    return line;
}

/// The arguments of a roff macro line (".BI \-\-angle= DEG"), joined as the macro prints them.
std::string macroText(const std::string& line)
{
    std::string text;
    bool quoted = false;
    // The loop starts past the first space, which skips the macro name. On a line with no space,
    // npos + 1 wraps to 0, so the i > 0 test stops at once and the text is empty.
    for (std::size_t i = line.find(' ') + 1; i > 0 && i < line.size(); ++i) {
        const char c = line[i];
        // Quote marks are never copied. They only switch whether spaces are kept, so ".B "-h,
        // --help"" gives "-h, --help", while ".BI --angle= DEG" joins to "--angle=DEG".
        if (c == '"') {
            quoted = !quoted;
        } else if (c != ' ' || quoted) {
            text += c;
        }
    }
    return text;
}

// This splits the text on newlines. A final newline adds no empty last line, because getline fails
// at the end.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The page is read from the source tree, not from an installed copy, so the test checks the page
// that ships with the code.
std::string manual()
{
    return readText(VELTRASK_SOURCE_DIR "/dist/man/veltrask-cli.1");
}

/// The tags of the OPTIONS section of the manual: "--angle=DEG", "-h, --help".
std::set<std::string> manualOptionTags(const std::string& page)
{
    std::set<std::string> tags;
    bool inOptions = false;
    bool tag = false;
    for (const std::string& line : linesOf(page)) {
        if (line.starts_with(".SH")) {
            // Any other .SH heading ends the OPTIONS section, so a .TP in a later section adds no
            // tag.
            inOptions = line == ".SH OPTIONS";
        } else if (inOptions && line == ".TP") {
            // A .TP only marks that the next line is its tag. The paragraph text after that tag is
            // never read.
            tag = true;
        } else if (tag) {
            // The tag line goes through plainRoff first and then macroText. For example, ".BI
            // \-\-angle= DEG" becomes "--angle=DEG", the shape built by the manual test below.
            tags.insert(macroText(plainRoff(line)));
            tag = false;
        }
    }
    return tags;
}

/// The options of each command in the manual's SYNOPSIS, whose forms each begin with
/// ".B veltrask-cli COMMAND" and end at ".br".
std::map<std::string, std::set<std::string>> manualSynopsis(const std::string& page)
{
    std::map<std::string, std::set<std::string>> commands;
    bool inSynopsis = false;
    std::string command;
    for (const std::string& line : linesOf(page)) {
        if (line.starts_with(".SH")) {
            inSynopsis = line == ".SH SYNOPSIS";
            // The heading line itself is not scanned for options.
            continue;
        }
        if (!inSynopsis) {
            continue;
        }
        const std::string plain = plainRoff(line);
        // The check runs on the unescaped text, so font switches inside the program name do not
        // hide a form.
        if (plain.starts_with(".B veltrask-cli")) {
            std::istringstream words(plain.substr(std::string(".B veltrask-cli").size()));
            // The first word after the program name is the command. Indexing the map creates its
            // entry even if the form names no option, so a command that is absent from SYNOPSIS
            // stays distinct from one with no options.
            words >> command;
            commands[command];
        }
        if (line == ".br") {
            // The .br ends the form. Lines after it that come before the next ".B veltrask-cli"
            // add options to no command.
            command.clear();
        }
        if (!command.empty()) {
            // This also scans the form's opening line, so options written after the command on
            // that same line count.
            for (const std::string& option : optionsNamed(plain)) {
                commands[command].insert(option);
            }
        }
    }
    return commands;
}

// This is a linear search by long name. On a miss, it records a failure without stopping and
// returns the table's first option so the caller can go on. That fallback needs a non-empty table.
const OptionSpec& optionNamed(std::string_view name)
{
    for (const OptionSpec& option : cliOptions()) {
        if (option.name == name) {
            return option;
        }
    }
    ADD_FAILURE() << "no option --" << name << " in the table";
    return cliOptions().front();
}

// The names come out in the set's sorted order with single spaces, so the failure messages compare
// easily.
std::string joined(const std::set<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : " ") + name;
    }
    return text;
}

// Each form is judged as a whole. Every option in the form goes into the given list before any
// option is checked, so an option that a command takes only beside another one (a canvas with
// --north-up) is asked about with its companion present.
TEST(CommandTable, EachFormNamesOptionsThatItsCommandTakesWithTheOthersOfTheForm)
{
    for (const CommandSpec& command : cliCommands()) {
        for (const std::string_view form : command.forms) {
            SCOPED_TRACE(std::string(command.name) + " " + std::string(form));
            Options options;
            const std::vector<std::string> names = optionsNamed(std::string(form));
            for (const std::string& name : names) {
                options.given.push_back(optionNamed(name).name);
            }
            for (const std::string& name : names) {
                EXPECT_TRUE(takesOption(command.name, optionNamed(name), options)) << "--" << name;
            }
        }
    }
}

TEST(CommandTable, EachCommandThatTakesAnOptionShowsItInAForm)
{
    for (const OptionSpec& option : cliOptions()) {
        // An empty takenBy means the option is not tied to any command, so no form has to show it.
        if (option.takenBy.empty()) {
            continue; // every command takes it: the forms need not repeat it
        }
        // takenBy holds places split by '|'. Each place is a command name, optionally followed by
        // " --" and a companion option. For example, "georef --north-up" gives command "georef"
        // and with "north-up", because find(' ') + 3 skips the space and the two dashes.
        std::string_view places = option.takenBy;
        while (!places.empty()) {
            // If there is no '|', find returns npos, and the min makes the place the whole
            // remaining text.
            const std::size_t bar = std::min(places.find('|'), places.size());
            const std::string place(places.substr(0, bar));
            // Taking the min keeps the last place from stepping past the end when it has no bar
            // after it.
            places.remove_prefix(std::min(bar + 1, places.size()));
            const std::string commandName = place.substr(0, place.find(' '));
            const std::string with = place.find(' ') == std::string::npos ? "" : place.substr(place.find(' ') + 3);
            bool shown = false;
            bool known = false;
            for (const CommandSpec& command : cliCommands()) {
                if (command.name != commandName) {
                    continue;
                }
                known = true;
                for (const std::string_view form : command.forms) {
                    const std::vector<std::string> names = optionsNamed(std::string(form));
                    const auto has = [&](const std::string& name) {
                        return std::find(names.begin(), names.end(), name) != names.end();
                    };
                    // A place counts as shown once any form of that command names the option, and
                    // also its companion if it has one.
                    shown = shown || (has(std::string(option.name)) && (with.empty() || has(with)));
                }
            }
            // This catches a takenBy that names a command the table does not have. In that case
            // shown also stays false.
            EXPECT_TRUE(known) << "--" << option.name << " names the command '" << commandName << "'";
            EXPECT_TRUE(shown) << "--" << option.name << " is taken by " << place << " but no form of it shows it";
        }
    }
}

TEST(CommandTable, TheManualDescribesEveryOptionOfTheTableAndNoOther)
{
    std::set<std::string> table;
    for (const OptionSpec& option : cliOptions()) {
        std::string tag;
        // Tags are built the way the manual writes them. For example, short name 'h' and name
        // "help" give "-h, --help", while name "angle" with value "DEG" gives "--angle=DEG". The
        // set comparison then catches options missing from the page as well as entries left over
        // in it.
        if (option.shortName != 0) {
            tag.append("-").append(1, option.shortName).append(", ");
        }
        tag.append("--").append(option.name);
        if (!option.value.empty()) {
            tag.append("=").append(option.value);
        }
        table.insert(tag);
    }
    const std::set<std::string> described = manualOptionTags(manual());
    EXPECT_EQ(described, table) << "manual: " << joined(described) << "\ntable: " << joined(table);
}

TEST(CommandTable, TheManualsSynopsisGivesEachCommandTheOptionsOfItsForms)
{
    const std::map<std::string, std::set<std::string>> synopsis = manualSynopsis(manual());
    for (const CommandSpec& command : cliCommands()) {
        // A command with no forms is not required to appear in SYNOPSIS.
        if (command.forms.empty()) {
            continue;
        }
        std::set<std::string> inForms;
        for (const std::string_view form : command.forms) {
            for (const std::string& name : optionsNamed(std::string(form))) {
                inForms.insert(name);
            }
        }
        const auto found = synopsis.find(std::string(command.name));
        ASSERT_NE(found, synopsis.end()) << command.name << " is missing from the manual's SYNOPSIS";
        // The manual may show options every command takes where the forms leave them out.
        std::set<std::string> inManual;
        // Each name goes through optionNamed, so an option the manual shows but the table lacks
        // fails here. A restricted option that the manual shows but the forms omit is kept, which
        // makes the sets differ.
        for (const std::string& name : found->second) {
            if (!optionNamed(name).takenBy.empty() || inForms.contains(name)) {
                inManual.insert(name);
            }
        }
        EXPECT_EQ(inManual, inForms) << command.name << ": manual " << joined(inManual) << ", table "
                                     << joined(inForms);
    }
}

TEST(CommandTable, HelpShowsEveryFormAndEveryOption)
{
    // A long form goes on, indented, on the next line.
    const std::string help = std::regex_replace(helpText(), std::regex("\n {6}"), " ");
    // The two-space indent and the trailing newline make the whole help line match, not just a
    // prefix. Long forms are already rejoined above.
    for (const CommandSpec& command : cliCommands()) {
        for (const std::string_view form : command.forms) {
            EXPECT_NE(help.find("  veltrask-cli " + std::string(command.name) + " " + expandedForm(form) + "\n"),
                      std::string::npos)
                << form;
        }
    }
    // This pins expandedForm. Each option that takes a value gets its placeholder, brackets and
    // nesting stay as written, and flags like --deskew and --north-up stay bare.
    EXPECT_EQ(expandedForm("--deskew --out-dir [--range] [--north-up [--canvas]] FILE..."),
              "--deskew --out-dir=DIR [--range=DEG] [--north-up [--canvas=fit|same|inscribed]] FILE...");
    // Width is checked on the help text as printed, before the continuation lines are rejoined.
    for (const std::string& line : linesOf(helpText())) {
        EXPECT_LE(line.size(), 100u) << line;
    }
    EXPECT_NE(help.find(".tif/.tiff TIFF"), std::string::npos) << "TIFF results are named";
}

TEST(CommandTable, ParsingLeavesTheImageLimitOfTheProcessAlone)
{
    // parseOptions only records the limit in Options. The process-wide limit must stay as it was,
    // so applying it is left to the command that runs.
    const std::uint64_t before = images::maxImageBytes();
    const Options options = parseOptions({"info", "--max-image-bytes=1000", "map.png"});
    EXPECT_EQ(images::maxImageBytes(), before);
    // The optional is checked before it is dereferenced.
    ASSERT_TRUE(options.maxImageBytes);
    EXPECT_EQ(*options.maxImageBytes, 1000u);
}

TEST(CommandTable, AnOptionGivenToACommandThatDoesNotTakeItIsNamedWithItsNeighbours)
{
    struct Case {
        std::string_view name;
        std::vector<std::string> arguments;
        std::string_view want; ///< empty: the command takes every option given
    };
    // An empty want means that requireOptionsTaken must not throw. Otherwise the message names the
    // misplaced option along with every option that shares its places. For example, --fill alone
    // given to convert still names --canvas.
    const Case kCases[] = {
        {"a turn's option to convert", {"convert", "--fill=transparent", "a.png", "b.png"},
         "--canvas and --fill are options of rotate and georef --north-up"},
        {"a canvas for georef without --north-up", {"georef", "--points=p.csv", "--canvas=same", "a.png", "b.png"},
         "--canvas and --fill are options of rotate and georef --north-up"},
        {"a canvas for georef --north-up", {"georef", "--points=p.csv", "--north-up", "--canvas=same", "a.png", "b.png"},
         ""},
        {"a range for rotate without --deskew", {"rotate", "--range=5", "--angle=3", "a.png", "b.png"},
         "--range is an option of skew and rotate --deskew"},
        {"a range for rotate --deskew", {"rotate", "--deskew", "--range=5", "a.png", "b.png"}, ""},
        {"--deskew for info", {"info", "--deskew", "a.png"}, "--deskew is an option of rotate"},
        {"georef's options to rotate", {"rotate", "--angle=3", "--model=affine", "a.png", "b.png"},
         "--points, --crs, --model, --north-up and --save-points are options of georef"},
        {"a turn for skew", {"skew", "--angle=3", "a.png"}, "--angle, --angles and --out-dir are options of rotate"},
        {"a format without a batch", {"rotate", "--angle=3", "--format=png", "a.png", "b.png"},
         "--skip-existing and --format are options of rotate --out-dir"},
        {"a part without a batch", {"rotate", "--angle=3", "--part=1/2", "a.png", "b.png"},
         "--part is an option of rotate --out-dir and skew"},
        {"a part of skew", {"skew", "--part=1/2", "a.png"}, ""},
        {"a part of a list", {"rotate", "--angles=a.csv", "--out-dir=out", "--part=2/2"}, ""},
        {"threads for every command", {"info", "--threads=2", "--max-image-bytes=99", "a.png"}, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Options options = parseOptions(c.arguments);
        try {
            // The command is the first positional argument that parseOptions keeps. Every case
            // gives one.
            requireOptionsTaken(options.positional.front(), options);
            // Reaching this line means no error was thrown, which passes only for cases that
            // expect acceptance.
            EXPECT_EQ(c.want, "") << "taken";
        } catch (const UsageError& error) {
            EXPECT_EQ(error.message, c.want);
        }
    }
}

class CommandLine : public veltrask::testing::CliFixture {};

TEST_F(CommandLine, TheImageLimitHoldsForTheCommandItIsGivenTo)
{
    // A 100 × 100 bitmap at 24 bits is 30,000 bytes of pixels. That is above the 1000 limit and
    // below the 40000 limit, so only the first run should fail.
    images::TBitmap bitmap = images::TBitmap::CreateDib(100, 100, 24);
    images::saveImageFile(bitmap, file("map.bmp"), images::ImageFileType::Bmp);
    const veltrask::testing::ProgramRun small = run({"info", "--max-image-bytes=1000", file("map.bmp").string()});
    // A refused image is a failure with exit code 1 and a message starting with its path, and
    // nothing is printed on stdout.
    EXPECT_EQ(small.exitCode, 1);
    EXPECT_NE(small.err.find(file("map.bmp").string() + ": "), std::string::npos) << small.err;
    EXPECT_EQ(small.out, "");
    const veltrask::testing::ProgramRun enough = run({"info", "--max-image-bytes=40000", file("map.bmp").string()});
    EXPECT_EQ(enough.exitCode, 0) << enough.err;
    EXPECT_NE(enough.out.find("map.bmp: 100 x 100"), std::string::npos) << enough.out;
}

} // namespace
} // namespace veltrask::cli
