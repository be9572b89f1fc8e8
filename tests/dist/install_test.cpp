// SPDX-License-Identifier: MIT
// The installed tree, put into a temporary DESTDIR: its files, the validators, the manual pages.
#include "tests/program_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Whether the build includes the windowed program; the tests widen their lists of expected files,
// pages or programs when it does.
constexpr bool kWithWindow = VELTRASK_WITH_WINDOW;

using Outcome = veltrask::testing::ProgramRun;
using veltrask::testing::readText;

// Splits on newlines; a final newline adds no empty last line, and text without one still yields
// its last line.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Joins with single spaces in the set's sorted order, for failure messages.
std::string joined(const std::set<std::string>& items)
{
    std::string text;
    for (const std::string& item : items) {
        text += (text.empty() ? "" : " ") + item;
    }
    return text;
}

// Installs once for the whole suite into a fresh temporary directory; every test only reads that
// same tree, so their order does not matter.
class InstalledTree : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string pattern = (fs::temp_directory_path() / "veltrask-install-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place and creates the directory, which is why
        // the pattern is a writable std::string.
        s_root = ::mkdtemp(pattern.data());
        // With --prefix /usr and DESTDIR set, every installed file lands below <root>/tree/usr,
        // the base `installed` builds on.
        s_install = run({VELTRASK_CMAKE, "--install", VELTRASK_BINARY_DIR, "--prefix", "/usr"},
                        {"DESTDIR=" + (s_root / "tree").string()});
    }
    static void TearDownTestSuite() { fs::remove_all(s_root); }

    // The install ran once for the suite, so each test stops here with its output instead of
    // failing later on missing files.
    void SetUp() override { ASSERT_EQ(s_install.exitCode, 0) << s_install.out << s_install.err; }

    /// A path of the installed tree, below its prefix /usr.
    static fs::path installed(std::string_view relative) { return s_root / "tree" / "usr" / relative; }

    /// Runs a program (found on PATH when the name has no slash), with variables added to the
    /// environment.
    static Outcome run(std::vector<std::string> arguments, std::vector<std::string> variables = {})
    {
        // The temporary root is the working directory, so relative paths a program writes end up
        // under what TearDownTestSuite removes.
        return veltrask::testing::runProgram(std::move(arguments), s_root, std::move(variables));
    }

    /// The text of an installed file compressed with gzip; `header` gets its first ten bytes.
    static std::string unzipped(std::string_view relative, std::string* header = nullptr)
    {
        // The header is taken from the compressed bytes as they lie on disk, before gzip
        // decompresses them to standard output.
        if (header != nullptr) {
            *header = readText(installed(relative)).substr(0, 10);
        }
        const Outcome gunzip = run({"gzip", "-dc", installed(relative).string()});
        EXPECT_EQ(gunzip.exitCode, 0) << relative << ": " << gunzip.err;
        return gunzip.out;
    }

    static inline fs::path s_root;
    static inline Outcome s_install;
};

TEST_F(InstalledTree, HoldsExactlyTheProgramsAndTheirFiles)
{
    std::set<std::string> want = {"bin/veltrask-cli", "share/man/man1/veltrask-cli.1.gz", "share/doc/veltrask/copyright",
                                  "share/doc/veltrask/changelog.gz"};
    if (kWithWindow) {
        want.insert({"bin/veltrask", "share/man/man1/veltrask.1.gz", "share/applications/org.veltrask.veltrask.desktop",
                     "share/metainfo/org.veltrask.veltrask.metainfo.xml",
                     "share/icons/hicolor/scalable/apps/org.veltrask.veltrask.svg",
                     "share/icons/hicolor/256x256/apps/org.veltrask.veltrask.png"});
    }
    std::set<std::string> have;
    // Every file, but no directory, is listed relative to the prefix; a file outside usr would
    // appear as a path with .. and make the sets differ.
    for (const auto& entry : fs::recursive_directory_iterator(s_root / "tree")) {
        if (!entry.is_directory()) {
            have.insert(entry.path().lexically_relative(s_root / "tree" / "usr").generic_string());
        }
    }
    EXPECT_EQ(have, want) << "have " << joined(have) << "\nwant " << joined(want);
    // Only programs that were found are checked, since a missing one already fails the set
    // comparison.
    for (const std::string program : {"bin/veltrask-cli", "bin/veltrask"}) {
        if (have.contains(program)) {
            EXPECT_EQ(::access(installed(program).c_str(), X_OK), 0) << program << " is not executable";
        }
    }
}

TEST_F(InstalledTree, DesktopEntryAndAppStreamMetadataPassTheirValidators)
{
    if (!kWithWindow) {
        GTEST_SKIP() << "built without the window: no desktop entry";
    }
    const fs::path entry = installed("share/applications/org.veltrask.veltrask.desktop");
    const Outcome desktop = run({"desktop-file-validate", entry.string()});
    EXPECT_EQ(desktop.exitCode, 0) << desktop.err;
    // Exit status 0 is not enough: any remark on either stream fails the test.
    EXPECT_EQ(desktop.out + desktop.err, "") << "desktop-file-validate has remarks";

    const fs::path metainfo = installed("share/metainfo/org.veltrask.veltrask.metainfo.xml");
    const Outcome appstream = run({"appstreamcli", "validate", "--no-net", metainfo.string()});
    EXPECT_EQ(appstream.exitCode, 0) << appstream.out << appstream.err;
    // The whole tree: the metadata together with the desktop entry it launches.
    const Outcome tree = run({"appstreamcli", "validate-tree", "--no-net", (s_root / "tree").string()});
    EXPECT_EQ(tree.exitCode, 0) << tree.out << tree.err;
    // appstreamcli can exit with 0 and still print lines with these prefixes; each such line
    // becomes a failure of its own.
    for (const std::string& line : linesOf(appstream.out + tree.out)) {
        EXPECT_FALSE(line.starts_with("E:") || line.starts_with("W:") || line.starts_with("I:")) << line;
    }

    // The entry starts the installed program and shows the installed icon.
    std::string exec;
    std::string icon;
    for (const std::string& line : linesOf(readText(entry))) {
        if (line.starts_with("Exec=")) {
            // Keeps the program name only: "Exec=veltrask %F" gives "veltrask"; with no space,
            // find returns npos and substr takes the rest of the line.
            exec = line.substr(5, line.find(' ') - 5);
        } else if (line.starts_with("Icon=")) {
            icon = line.substr(5);
        }
    }
    EXPECT_TRUE(fs::exists(installed("bin/" + exec))) << "Exec names '" << exec << "'";
    // The icon is looked up by its name alone, as the scalable SVG.
    EXPECT_TRUE(fs::exists(installed("share/icons/hicolor/scalable/apps/" + icon + ".svg"))) << "Icon names '" << icon << "'";
}

TEST_F(InstalledTree, ManualPagesRenderWithoutWarnings)
{
    std::vector<std::string> pages = {"veltrask-cli.1"};
    if (kWithWindow) {
        pages.push_back("veltrask.1");
    }
    for (const std::string& name : pages) {
        SCOPED_TRACE(name);
        const std::string page = installed("share/man/man1/" + name + ".gz").string();
        const fs::path plain = s_root / name;
        // groff reads plain text, so the page is decompressed into a file of its own under the
        // temporary root.
        std::ofstream(plain, std::ios::binary) << unzipped("share/man/man1/" + name + ".gz");
        // -ww turns on every warning and -z drops the formatted output, so any text on standard
        // error is a warning.
        const Outcome groff = run({"groff", "-ww", "-man", "-Tutf8", "-z", plain.string()});
        EXPECT_EQ(groff.exitCode, 0);
        EXPECT_EQ(groff.err, "");
        // man formats for the terminal's character set: UTF-8, and plain ASCII in the C locale.
        for (const char* locale : {"LC_ALL=C.UTF-8", "LC_ALL=C"}) {
            // man reads the compressed page itself with -l; MAN_KEEP_STDERR keeps the formatter's
            // messages on standard error so that the check of man.err sees them.
            const Outcome man = run({"man", "-l", "--warnings=w", page}, {locale, "MANWIDTH=80", "MAN_KEEP_STDERR=1"});
            EXPECT_EQ(man.exitCode, 0) << locale;
            EXPECT_EQ(man.err, "") << locale;
            // The rendered page must contain its EXIT STATUS section in both character sets.
            EXPECT_NE(man.out.find("EXIT STATUS"), std::string::npos) << locale << ": have " << man.out;
        }
    }
}

TEST_F(InstalledTree, DocumentsAreAsDebiansPolicyAsks)
{
    // Manual pages and the change log: gzip at its best compression (extra flags 2), with no
    // file name (flags 0) and no time stamp, so that the same sources give the same bytes.
    std::vector<std::string> compressed = {"share/man/man1/veltrask-cli.1.gz", "share/doc/veltrask/changelog.gz"};
    if (kWithWindow) {
        compressed.push_back("share/man/man1/veltrask.1.gz");
    }
    for (const std::string& file : compressed) {
        std::string header;
        const std::string text = unzipped(file, &header);
        // A file shorter than ten bytes cannot hold a gzip header, and the byte checks below would
        // index past the end.
        ASSERT_EQ(header.size(), 10u) << file;
        EXPECT_EQ(header[3], '\0') << file << ": the name or other flags are stored";
        // Bytes 4 to 7 hold the modification time, and all four must be zero.
        EXPECT_EQ(header.substr(4, 4), std::string(4, '\0')) << file << ": a time stamp is stored";
        EXPECT_EQ(header[8], '\2') << file << ": not compressed with -9";
        EXPECT_FALSE(text.empty()) << file;
    }
    // The change log's latest entry is this version, in Debian's format.
    const std::string changelog = unzipped("share/doc/veltrask/changelog.gz");
    // VELTRASK_VERSION is pasted into the literal, so the first line must name exactly the built
    // version in parentheses.
    EXPECT_TRUE(changelog.starts_with("veltrask (" VELTRASK_VERSION ") ")) << "have " << changelog.substr(0, 40);
    // Looks for a line starting " -- ", then a name, an address in angle brackets, two spaces and
    // a weekday with a two-digit day of the month.
    EXPECT_TRUE(std::regex_search(changelog, std::regex("\n -- [^<\n]+ <[^@>\n]+@[^>\n]+>  [A-Z][a-z]{2}, [0-9]{2} ")))
        << "no trailer line with a name, an address and a date";
    // The copyright file in Debian's machine-readable format.
    const std::string copyright = readText(installed("share/doc/veltrask/copyright"));
    EXPECT_TRUE(copyright.starts_with("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
    EXPECT_NE(copyright.find("\nFiles: *\n"), std::string::npos);
    EXPECT_NE(copyright.find("\nLicense: MIT\n Permission is hereby granted"), std::string::npos);
}

TEST_F(InstalledTree, ProgramsSearchNoLibraryPathOfTheirOwn)
{
    std::vector<std::string> programs = {"bin/veltrask-cli"};
    if (kWithWindow) {
        programs.push_back("bin/veltrask");
    }
    for (const std::string& program : programs) {
        // readelf lists the dynamic section; a NEEDED entry shows the program is linked
        // dynamically at all, so that the search path check means something.
        const Outcome dynamic = run({"readelf", "--dynamic", installed(program).string()});
        ASSERT_EQ(dynamic.exitCode, 0) << program << ": " << dynamic.err;
        EXPECT_NE(dynamic.out.find("(NEEDED)"), std::string::npos) << program << ": not a dynamic program";
        // "PATH)" matches both the (RPATH) and the (RUNPATH) tag.
        EXPECT_EQ(dynamic.out.find("PATH)"), std::string::npos) << program << " has an RPATH or RUNPATH:\n" << dynamic.out;
    }
}

/// The options a --help text lists: the first column of its lines that begin with a dash.
std::set<std::string> optionsOfHelp(const std::string& help)
{
    // An option starts the column or follows a space or comma: one or two dashes, a letter, then
    // letters and dashes; group 2 is the option itself.
    const std::regex option("(^|[ ,])(--?[A-Za-z][A-Za-z-]*)");
    std::set<std::string> options;
    for (const std::string& line : linesOf(help)) {
        const std::size_t start = line.find_first_not_of(' ');
        // Only indented lines whose first non-space character is a dash list options; unindented
        // lines are usage or headings.
        if (start == std::string::npos || start == 0 || line[start] != '-') {
            continue;
        }
        // The column ends at the first double space: "  -o, --output FILE   Write" gives "-o,
        // --output FILE", which yields -o and --output; with no double space the rest of the line
        // is taken.
        const std::string column = line.substr(start, line.find("  ", start) - start);
        for (std::sregex_iterator it(column.begin(), column.end(), option), end; it != end; ++it) {
            options.insert((*it)[2]);
        }
    }
    return options;
}

/// The options a manual page describes: the tags of the tagged paragraphs of its OPTIONS section.
std::set<std::string> optionsOfManual(const std::string& page)
{
    // A double quote may also precede the dash, since macro arguments can be quoted.
    const std::regex option("(^|[ ,\"])(--?[A-Za-z][A-Za-z-]*)");
    std::set<std::string> options;
    bool inOptions = false;
    bool tag = false;
    for (std::string line : linesOf(page)) {
        if (line.starts_with(".SH")) {
            // Each section heading turns the OPTIONS state on or off.
            inOptions = line == ".SH OPTIONS";
            continue;
        }
        if (!inOptions) {
            continue;
        }
        if (line == ".TP") {
            tag = true;
            continue;
        }
        if (!tag) {
            continue;
        }
        // Only the one line after .TP is its tag; the description lines that follow are skipped.
        tag = false;
        // "\-" is a dash; font changes and the macro name are no part of an option.
        line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
        line = std::regex_replace(line, std::regex(R"(\\f[BIRP]|\\c)"), "");
        // ".BR \-\-fill x" becomes " --fill x" after these three steps, and the option pattern
        // then finds --fill after the space.
        line = std::regex_replace(line, std::regex(R"(^\.[A-Z]+ )"), " ");
        for (std::sregex_iterator it(line.begin(), line.end(), option), end; it != end; ++it) {
            options.insert((*it)[2]);
        }
    }
    return options;
}

TEST_F(InstalledTree, CommandLineHelpAndVersionAgreeWithItsManual)
{
    const std::string cli = installed("bin/veltrask-cli").string();
    const std::string manual = unzipped("share/man/man1/veltrask-cli.1.gz");
    const Outcome help = run({cli, "--help"});
    ASSERT_EQ(help.exitCode, 0) << help.err;
    const std::set<std::string> inHelp = optionsOfHelp(help.out);
    const std::set<std::string> inManual = optionsOfManual(manual);
    // A floor on the count, so a help text the parser fails to read cannot pass by matching an
    // equally empty set from the manual.
    EXPECT_GE(inHelp.size(), 7u) << "have " << joined(inHelp);
    // The comparison works both ways: an option missing from either side fails it.
    EXPECT_EQ(inHelp, inManual) << "--help: " << joined(inHelp) << "\nmanual: " << joined(inManual);

    const Outcome version = run({cli, "--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "veltrask-cli " VELTRASK_VERSION "\n");
    // The manual's header must carry the same version, quoted together with the program's name.
    EXPECT_NE(manual.find("\"Veltrask " VELTRASK_VERSION "\""), std::string::npos) << "the manual's version";
}

} // namespace
