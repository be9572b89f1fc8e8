// SPDX-License-Identifier: MIT
// The commands of veltrask-cli as one table, which Run, --help and the tests read.
#include "cli/commands.h"

#include "cli/batch_part.h"
#include "cli/georef_command.h"
#include "cli/map_commands.h"
#include "cli/options.h"
#include "cli/skew_command.h"
#include "cli/standard_output.h"

#include "images/bitmap.h"
#include "images/file_formats.h"
#include "images/map/world_file.h"
#include "images/skew/find_skew.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltrask::cli {
namespace {

// The help command writes the same text as --help and returns 0; it does not look at any files
// given after it.
int runHelp(const Invocation& call)
{
    call.out << helpText();
    return 0;
}

int runSkewCommand(const Invocation& call)
{
    // This checks the files as given, before --part picks from them, so a part that takes none of
    // them is no usage error and runSkew gets an empty list.
    if (call.files.empty()) {
        throw UsageError{"skew takes one or more files"};
    }
    const Options& options = call.options;
    // A file's part follows from its name as given, not from where the shell's sorting (which
    // depends on the locale) or xargs put it.
    std::vector<std::string> files;
    for (const std::string& file : call.files) {
        // Without --part every file is kept. With it, the part is hashed from the name's bytes as
        // typed, so "a.tif" and "./a.tif" may fall into different parts.
        if (!options.part || inBatchPart(file, *options.part)) {
            files.push_back(file);
        }
    }
    // When --range is not given, the default range of SkewSettings is used; --verbose switches the
    // listing from bare angles to the verbose form.
    return runSkew(files, options.rangeDegrees.value_or(images::SkewSettings{}.rangeDegrees), options.threads,
                   options.verbose ? SkewListing::Verbose : SkewListing::Angles, call.out, call.err);
}

int runGeorefCommand(const Invocation& call)
{
    const std::vector<std::string>& files = call.files;
    if (files.empty() || files.size() > 2) {
        throw UsageError{"georef takes INPUT, or INPUT OUTPUT"};
    }
    if (!call.options.pointsFile) {
        throw UsageError{"georef needs --points=FILE"};
    }
    // --north-up writes a turned picture, so it needs an OUTPUT; the scan named as INPUT is never
    // written to.
    if (call.options.northUp && files.size() != 2) {
        throw UsageError{"georef --north-up needs an OUTPUT: the scan itself is never rewritten"};
    }
    // With an OUTPUT, requireCogTiff is given the options and the type that OUTPUT's name selects.
    // Without an OUTPUT, --cog has nothing to shape and is a usage error.
    if (files.size() == 2) {
        requireCogTiff(call.options, outputType(files[1]));
    } else if (call.options.cog) {
        throw UsageError{"georef --cog needs an OUTPUT"};
    }
    return runGeoref(call.options, files, call.out, call.err);
}

// The forms of each command, as the usage of --help lists them. The options a command takes
// are its rows' takenBy in the option table; a test holds the forms, the table and the manual
// page to each other.
constexpr std::string_view kInfoForms[] = {"FILE..."};
constexpr std::string_view kConvertForms[] = {"[--page] [--cog [--overviews]] INPUT OUTPUT"};
// There is one form per way of running rotate: a single file, files to a folder, a list of angles,
// and deskew of one file or of many. expandedForm adds each option's value name when --help prints
// these.
constexpr std::string_view kRotateForms[] = {
    "--angle [--page] [--auto-orient] [--canvas] [--fill] [--cog [--overviews]] [--threads] INPUT OUTPUT",
    "--angle --out-dir [--auto-orient] [--format] [--cog [--overviews]] [--skip-existing] [--part] [--threads] FILE...",
    "--angles --out-dir [--format] [--cog [--overviews]] [--skip-existing] [--part] [--threads]",
    "--deskew [--page] [--range] [--cog [--overviews]] [--threads] INPUT OUTPUT",
    "--deskew --out-dir [--range] [--format] [--cog [--overviews]] [--skip-existing] [--part] [--threads] FILE...",
};
constexpr std::string_view kSkewForms[] = {"[--range] [--part] [--verbose] [--threads] FILE..."};
constexpr std::string_view kGeorefForms[] = {
    "--points [--crs] [--model] [--save-points] INPUT",
    "--points [--crs] [--model] [--north-up [--canvas] [--fill]] [--cog [--overviews]] [--save-points] INPUT OUTPUT",
};

// runCommandLine matches a command's name against the first positional argument. "help" has no
// forms, so helpText prints no usage line for it.
constexpr CommandSpec kCommands[] = {
    {"info", kInfoForms, runInfo},
    {"convert", kConvertForms, runConvert},
    {"rotate", kRotateForms, runRotate},
    {"skew", kSkewForms, runSkewCommand},
    {"georef", kGeorefForms, runGeorefCommand},
    {"help", {}, runHelp},
};

/// The paragraph about files; %TYPES% stands for the output types with their extensions.
constexpr std::string_view kAbout =
    "\n"
    "Pictures are read by extension (bmp, jpg, jpeg, png, tif, tiff, ico; wmf and emf headers only)\n"
    "and written by the output's extension (%TYPES%,\n"
    "any letter case). A positive angle turns clockwise on screen. skew prints, as CSV that\n"
    "rotate --angles reads, the angle that straightens each scan. Output is written to a temporary\n"
    "file beside the target and renamed over it only when complete.\n";

// optionsHelp follows this heading with one entry per row of cliOptions().
constexpr std::string_view kOptionsHeading =
    "\n"
    "Options (the commands that take one, where not all do, before ':'; a value may also follow\n"
    "as the next argument: --angle -30; '--' ends the options):\n";

constexpr std::string_view kExitStatus =
    "\nExit status: 0 success, 1 a file failed or the output could not be written, 2 usage error.\n";

/// The limit of pixel storage of one picture for a command's run, and the one before it again
/// afterwards: the decoders all read the one limit of the process.
class ImageLimit {
public:
    // The current limit is saved before any change, and a new limit is set only when
    // --max-image-bytes gave one. The destructor restores the saved limit even when the command
    // throws, and copies are deleted so that the restore happens exactly once.
    explicit ImageLimit(std::optional<std::uint64_t> bytes) : m_saved(images::maxImageBytes())
    {
        if (bytes) {
            images::setMaxImageBytes(*bytes);
        }
    }
    ~ImageLimit() { images::setMaxImageBytes(m_saved); }
    ImageLimit(const ImageLimit&) = delete;
    ImageLimit& operator=(const ImageLimit&) = delete;

private:
    std::uint64_t m_saved;
};

int runCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                   bool errIsTerminal)
{
    // --help and --version are handled before a command is required, so either one works alone. A
    // UsageError from any step becomes the message and status 2; other exceptions pass on to the
    // caller.
    try {
        const Options options = parseOptions(arguments);
        if (options.help) {
            out << helpText();
            return 0;
        }
        if (options.version) {
            out << "veltrask-cli " << VELTRASK_VERSION << '\n';
            return 0;
        }
        if (options.positional.empty()) {
            throw UsageError{"no command given"};
        }
        const std::string& name = options.positional.front();
        const auto command = std::find_if(std::begin(kCommands), std::end(kCommands),
                                          [&](const CommandSpec& spec) { return spec.name == name; });
        if (command == std::end(kCommands)) {
            throw UsageError{"unknown command '" + name + "'"};
        }
        // Options are checked against the named command before the files are split off and before
        // the image limit changes. A rejected option therefore leaves the process limit untouched.
        requireOptionsTaken(name, options);
        const std::vector<std::string> files(options.positional.begin() + 1, options.positional.end());
        // The limit lasts only for the command's run; it is restored when runCommandLine returns.
        const ImageLimit limit(options.maxImageBytes);
        return command->run({options, files, out, err, errIsTerminal});
    } catch (const UsageError& error) {
        err << "veltrask-cli: " << error.message << " (see veltrask-cli --help)\n";
        return 2;
    }
}

/// "%TYPES%" of kAbout: ".jpg/.jpeg JPEG, .png PNG, .bmp BMP, .tif/.tiff TIFF".
std::string typesByExtension()
{
    std::string text;
    for (const images::OutputType& row : images::outputTypes()) {
        std::string extensions;
        for (const std::string& extension : images::outputExtensions(row.type)) {
            // The empty checks put a separator only between entries: "/" between one type's
            // extensions and ", " between types.
            extensions.append(extensions.empty() ? "" : "/").append(extension);
        }
        text.append(text.empty() ? "" : ", ").append(extensions).append(" ").append(row.name);
    }
    return text;
}

/// The bits per pixel a row keeps, as words: "1, 4, 8, 24 or 32".
std::string depthsInWords(const images::OutputType& row)
{
    std::vector<std::string> depths;
    // Each bit count from 1 to 64 is offered to keepsDepth, so only depths in that range can
    // appear in the list.
    for (int bits = 1; bits <= 64; ++bits) {
        if (images::keepsDepth(row, bits)) {
            depths.push_back(std::to_string(bits));
        }
    }
    return images::joinedList(depths, " or ");
}

/// What each output type keeps, one entry a type, from the output-type table.
std::string outputTypesHelp()
{
    std::string text = "\nWhat each output format keeps:\n";
    for (const images::OutputType& row : images::outputTypes()) {
        std::vector<std::string> measured;
        // The three measured sample types are checked in a fixed order, so they are always listed
        // as UInt16, Int16, Float32 among those the row holds.
        for (const auto& [held, name] :
             {std::pair{row.measured.unsigned16, "UInt16"}, std::pair{row.measured.signed16, "Int16"},
              std::pair{row.measured.float32, "Float32"}}) {
            if (held) {
                measured.emplace_back(name);
            }
        }
        std::string line = std::string(row.name).append(": ");
        line.append(row.exact ? "exact at " : "lossy, ").append(depthsInWords(row)).append(" bits per pixel");
        if (row.bottomUp) {
            line.append(", rows bottom first");
        }
        line.append(row.transparency ? "; transparency" : "; no transparency");
        line.append(measured.empty()
                        ? std::string("; no measured values")
                        : std::string("; measured values (heights) as ").append(images::joinedList(measured, " and ")));
        // positionInside chooses between GeoTIFF tags and a world file with a .prj. planBatch uses
        // the same flag to decide whether a projection file is copied beside a result.
        if (row.positionInside) {
            line.append("; the position in its GeoTIFF tags");
        } else {
            line.append("; the position in a world file (")
                .append(images::worldFileExtension(row.type))
                .append(") and .prj beside it");
        }
        if (row.cloudOptimizedLayout) {
            line.append("; --cog for a Cloud Optimized GeoTIFF");
        }
        text.append("  ").append(wrappedText(line, 2, 6, 100)).append("\n");
    }
    return text;
}

} // namespace

std::span<const CommandSpec> cliCommands()
{
    // The table is static, so the span stays valid for the whole run.
    return kCommands;
}

std::string expandedForm(std::string_view form)
{
    // For example, "--angle [--page] INPUT" becomes "--angle=V [--page=W] INPUT", where V and W
    // are those options' value texts. Flags without a value and names not in the table keep only
    // "--name". All text outside the names is copied unchanged.
    std::string expanded;
    while (!form.empty()) {
        const std::size_t dashes = form.find("--");
        expanded.append(form.substr(0, dashes));
        if (dashes == std::string_view::npos) {
            break;
        }
        form.remove_prefix(dashes + 2);
        // A name ends at a blank or a bracket, so "[--cog [--overviews]]" yields "cog" and then
        // "overviews". The min clamps npos when the name runs to the end of the form.
        const std::size_t end = std::min(form.find_first_of(" []"), form.size());
        const std::string_view name = form.substr(0, end);
        expanded.append("--").append(name);
        for (const OptionSpec& option : cliOptions()) {
            if (option.name == name && !option.value.empty()) {
                expanded.append("=").append(option.value);
            }
        }
        form.remove_prefix(end);
    }
    return expanded;
}

std::string helpText()
{
    // A form longer than a line goes on, indented, on the next.
    std::string text = "Usage:\n";
    for (const CommandSpec& command : kCommands) {
        for (const std::string_view form : command.forms) {
            const std::string line = "veltrask-cli " + std::string(command.name) + " " + expandedForm(form);
            text.append("  ").append(wrappedText(line, 2, 6, 100)).append("\n");
        }
    }
    std::string about(kAbout);
    // The %TYPES% placeholder in kAbout is replaced by the list built from the output-type table,
    // so the help text follows that table.
    about.replace(about.find("%TYPES%"), std::string_view("%TYPES%").size(), typesByExtension());
    return text.append(about)
        .append(outputTypesHelp())
        .append(kOptionsHeading)
        .append(optionsHelp(cliOptions()))
        .append(kExitStatus);
}

int Run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool errIsTerminal)
{
    const int status = runCommandLine(arguments, out, err, errIsTerminal);
    // If the command succeeded but flushOutput returns false, the status becomes 1, the "output
    // could not be written" case of the exit status text. A non-zero status is returned unchanged.
    return flushOutput(out, err) || status != 0 ? status : 1;
}

} // namespace veltrask::cli
