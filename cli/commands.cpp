// SPDX-License-Identifier: MIT
// The commands of veltrask-cli: argument parsing, per-file error reporting and the three jobs.
#include "cli/commands.h"

#include "images/bitmap.h"
#include "images/image_file.h"
#include "images/picture.h"
#include "images/rotate.h"
#include "platform/errors.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>

namespace veltrask::cli {
namespace {

using images::ImageFileType;
using images::TBitmap;
using images::TPicture;

constexpr std::string_view kUsage =
    "Usage:\n"
    "  veltrask-cli info FILE...\n"
    "  veltrask-cli convert INPUT OUTPUT\n"
    "  veltrask-cli rotate --angle=DEG [--threads=N] INPUT OUTPUT\n"
    "  veltrask-cli rotate --angle=DEG --out-dir=DIR [--format=jpg|png|bmp] [--threads=N] FILE...\n"
    "\n"
    "Pictures are read by extension (bmp, jpg, jpeg, png, tif, tiff, ico; wmf and emf headers only)\n"
    "and written by the output's extension (.jpg/.jpeg JPEG, .png PNG, .bmp BMP, any letter case).\n"
    "A positive angle turns clockwise on screen. Output is written to a temporary file beside the\n"
    "target and renamed over it only when complete.\n"
    "\n"
    "Options:\n"
    "  --angle=DEG            the turn in degrees\n"
    "  --out-dir=DIR          batch mode: write each result into DIR under the input's name\n"
    "  --format=jpg|png|bmp   batch mode: the output format (default: the input's, else png)\n"
    "  --threads=N            threads for the whole job of a file, turning and compressing\n"
    "                         (default: all cores); never changes a byte\n"
    "  --max-image-bytes=N    the largest pixel storage one picture may take (default 8 GiB)\n"
    "  --help                 this text\n"
    "\n"
    "Exit status: 0 success, 1 a file failed, 2 usage error.\n";

struct UsageError {
    std::string message;
};

struct Options {
    std::optional<long double> angleDegrees;
    std::optional<std::string> outDir;
    std::optional<ImageFileType> format;
    int threads = 0;
    bool help = false;
    std::vector<std::string> positional;
};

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

std::optional<ImageFileType> formatByName(std::string_view name)
{
    return images::OutputTypeForName("x." + std::string(name));
}

Options parseOptions(const std::vector<std::string>& arguments, std::size_t first)
{
    Options options;
    bool optionsEnded = false;
    for (std::size_t i = first; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded || argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
            options.positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : argument.substr(equals + 1);
        const bool hasValue = equals != std::string::npos;
        if (name == "--help") {
            options.help = true;
        } else if (name == "--angle" && hasValue) {
            const auto degrees = parseNumber<long double>(name, value);
            if (!std::isfinite(degrees)) {
                throw UsageError{"invalid value for --angle: '" + value + "'"};
            }
            options.angleDegrees = degrees;
        } else if (name == "--out-dir" && hasValue && !value.empty()) {
            options.outDir = value;
        } else if (name == "--format" && hasValue) {
            options.format = formatByName(value);
            if (!options.format) {
                throw UsageError{"invalid value for --format: '" + value + "' (jpg, png or bmp)"};
            }
        } else if (name == "--threads" && hasValue) {
            options.threads = parseNumber<int>(name, value);
            if (options.threads < 1 || options.threads > 256) {
                throw UsageError{"invalid value for --threads: '" + value + "' (1 to 256)"};
            }
        } else if (name == "--max-image-bytes" && hasValue) {
            const auto bytes = parseNumber<std::uint64_t>(name, value);
            if (bytes == 0) {
                throw UsageError{"invalid value for --max-image-bytes: '" + value + "'"};
            }
            images::SetMaxImageBytes(bytes);
        } else {
            throw UsageError{"unknown option '" + argument + "'"};
        }
    }
    return options;
}

/// Loads a file as a picture by its extension and takes it as a bitmap.
TBitmap loadBitmap(const std::string& path)
{
    TPicture picture;
    picture.LoadFromFile(path);
    return std::move(picture.Bitmap());
}

ImageFileType outputType(const std::string& path)
{
    const std::optional<ImageFileType> type = images::OutputTypeForName(path);
    if (!type) {
        throw UsageError{"cannot write '" + path + "': the extension must be .jpg, .jpeg, .png or .bmp"};
    }
    return *type;
}

TBitmap rotated(TBitmap source, long double angleDegrees, int threads)
{
    TBitmap result;
    const images::TPoint centre{source.Width() / 2, source.Height() / 2};
    images::TPoint rotatedCentre;
    const std::string format = std::string(images::PixelFormatName(source.GetPixelFormat())) + " (" +
                               std::to_string(source.BitsPerPixel()) + " bits per pixel)";
    images::RotateBitmap(source, result, centre, images::RotationRadiansFromDegrees(angleDegrees), rotatedCentre,
                         {.threads = threads});
    if (result.Empty()) {
        throw EInvalidGraphicOperation("cannot turn a picture of " + format);
    }
    return result;
}

void printInfo(std::ostream& out, const std::string& path)
{
    TPicture picture;
    picture.LoadFromFile(path);
    const images::TGraphic& graphic = *picture.Graphic();
    out << path << ": " << graphic.Width() << " x " << graphic.Height();
    if (graphic.kind == images::GraphicKind::Metafile) {
        out << ", " << images::GraphicClassName(graphic.kind) << (graphic.metafile.enhanced ? " (EMF)" : " (WMF)")
            << '\n';
        return;
    }
    const TBitmap& bitmap = graphic.bitmap;
    out << ", " << images::PixelFormatName(bitmap.GetPixelFormat()) << " (" << bitmap.BitsPerPixel()
        << " bits per pixel), palette " << bitmap.Palette().size() << " entries";
    if (bitmap.Transparent()) {
        const images::ColorRgb colour = bitmap.TransparentColor();
        out << ", transparent colour " << int{colour.red} << ',' << int{colour.green} << ',' << int{colour.blue};
    } else {
        out << ", no transparent colour";
    }
    out << (bitmap.AlphaPremultiplied() ? ", premultiplied alpha" : ", no premultiplied alpha") << '\n';
}

/// Runs `job` for one file; an error is reported as one line naming the file.
template <typename Job>
bool forFile(std::ostream& err, const std::string& path, Job&& job)
{
    try {
        job();
        return true;
    } catch (const Exception& error) {
        err << "veltrask-cli: " << path << ": " << error.what() << '\n';
    } catch (const std::bad_alloc&) {
        err << "veltrask-cli: " << path << ": out of memory\n";
    } catch (const std::exception& error) {
        err << "veltrask-cli: " << path << ": " << error.what() << '\n';
    }
    return false;
}

int runRotateBatch(const Options& options, std::ostream& err, bool errIsTerminal)
{
    const std::filesystem::path outDir(*options.outDir);
    if (!std::filesystem::is_directory(outDir)) {
        err << "veltrask-cli: " << outDir.string() << ": not a directory\n";
        return 1;
    }
    int failed = 0;
    const std::size_t total = options.positional.size();
    for (std::size_t i = 0; i < total; ++i) {
        const std::string& input = options.positional[i];
        if (errIsTerminal) {
            err << "\r[" << i + 1 << '/' << total << "] " << input << "\x1b[K" << std::flush;
        }
        const std::filesystem::path inputPath(input);
        const std::optional<ImageFileType> inputType = images::OutputTypeForName(input);
        const ImageFileType type = options.format.value_or(inputType.value_or(ImageFileType::Png));
        const char* extension = type == ImageFileType::Jpeg ? ".jpg" : type == ImageFileType::Png ? ".png" : ".bmp";
        const std::filesystem::path output = outDir / (inputPath.stem().string() + extension);
        const bool ok = forFile(err, input, [&] {
            const TBitmap result = rotated(loadBitmap(input), *options.angleDegrees, options.threads);
            images::SaveImageFile(result, output, type, {.threads = options.threads});
        });
        if (!ok) {
            ++failed;
        }
    }
    if (errIsTerminal) {
        err << "\r\x1b[K" << total - static_cast<std::size_t>(failed) << " of " << total << " files turned\n";
    }
    return failed == 0 ? 0 : 1;
}

} // namespace

int Run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool errIsTerminal)
{
    try {
        if (arguments.empty()) {
            throw UsageError{"no command given"};
        }
        const std::string& command = arguments.front();
        if (command == "--help" || command == "-h" || command == "help") {
            out << kUsage;
            return 0;
        }
        const Options options = parseOptions(arguments, 1);
        if (options.help) {
            out << kUsage;
            return 0;
        }
        const auto& files = options.positional;
        if (command == "info") {
            if (files.empty() || options.angleDegrees || options.outDir || options.format) {
                throw UsageError{"info takes one or more files and no options"};
            }
            bool allOk = true;
            for (const std::string& file : files) {
                allOk = forFile(err, file, [&] { printInfo(out, file); }) && allOk;
            }
            return allOk ? 0 : 1;
        }
        if (command == "convert") {
            if (files.size() != 2 || options.angleDegrees || options.outDir || options.format) {
                throw UsageError{"convert takes INPUT OUTPUT"};
            }
            const ImageFileType type = outputType(files[1]);
            TBitmap bitmap;
            if (!forFile(err, files[0], [&] { bitmap = loadBitmap(files[0]); })) {
                return 1;
            }
            return forFile(err, files[1], [&] { images::SaveImageFile(bitmap, files[1], type, {.threads = options.threads}); }) ? 0 : 1;
        }
        if (command == "rotate") {
            if (!options.angleDegrees) {
                throw UsageError{"rotate needs --angle=DEG"};
            }
            if (options.outDir) {
                if (files.empty()) {
                    throw UsageError{"rotate --out-dir needs one or more files"};
                }
                return runRotateBatch(options, err, errIsTerminal);
            }
            if (files.size() != 2 || options.format) {
                throw UsageError{"rotate takes INPUT OUTPUT, or --out-dir=DIR with files"};
            }
            const ImageFileType type = outputType(files[1]);
            TBitmap result;
            if (!forFile(err, files[0], [&] { result = rotated(loadBitmap(files[0]), *options.angleDegrees, options.threads); })) {
                return 1;
            }
            return forFile(err, files[1], [&] { images::SaveImageFile(result, files[1], type, {.threads = options.threads}); }) ? 0 : 1;
        }
        throw UsageError{"unknown command '" + command + "'"};
    } catch (const UsageError& error) {
        err << "veltrask-cli: " << error.message << " (see veltrask-cli --help)\n";
        return 2;
    }
}

} // namespace veltrask::cli
