// SPDX-License-Identifier: MIT
// The files beside a saved picture: what they should hold, the steps that make them so, and those
// steps done as one save with the picture.
#include "images/map/side_files.h"

#include "images/file_formats.h"
#include "images/map/world_file.h"
#include "platform/core/errors.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

namespace veltrask::images {
namespace {

/// The extension of `name` after `stem` (".pgw" of "map.pgw" for the stem "map"), lower case;
/// empty when the name is not the stem with an extension.
std::string extensionAfter(const std::string& name, const std::string& stem)
{
    // A name counts only when it is the stem, a dot and at least one more character, with the stem
    // matched in its exact case: for the stem "map", "map.pgw" gives ".pgw", while "map." and
    // "mapx.pgw" give nothing.
    if (name.size() <= stem.size() + 1 || name.compare(0, stem.size(), stem) != 0 || name[stem.size()] != '.') {
        return {};
    }
    // The substring keeps the dot, and only the extension is lowered, so "map.PGW" gives ".pgw".
    return lowerAscii(std::string_view(name).substr(stem.size()));
}

} // namespace

std::vector<SideFileStep> planSideFiles(const std::string& picture, ImageFileType type, const SideFileTexts& texts,
                                        const std::vector<std::string>& present)
{
    const std::string stem = std::filesystem::path(picture).stem().string();
    const std::string written = worldFileExtension(type);
    // ".wld" is taken out because it may serve other pictures of the stem; the shared rule below
    // decides it instead. The extension this save writes is added, so an old file under that
    // spelling is removed too when no world file is written.
    std::vector<std::string> ownSpellings = sourceWorldFileExtensions(picture);
    std::erase(ownSpellings, ".wld");
    ownSpellings.push_back(written);
    // Another picture of the stem may be placed by the ".wld" and ".prj" it shares.
    const bool shared = std::any_of(present.begin(), present.end(), [&](const std::string& name) {
        const std::string extension = extensionAfter(name, stem);
        return name != picture && !extension.empty() && findFileFormat(std::string_view(extension).substr(1)) != nullptr;
    });
    std::vector<SideFileStep> writes;
    std::vector<SideFileStep> removals;
    // Removals follow the order of `present`; they are gathered apart from writes so that all
    // writes can come first.
    const auto removeWhere = [&](const auto& stale) {
        for (const std::string& name : present) {
            const std::string extension = extensionAfter(name, stem);
            if (!extension.empty() && stale(extension)) {
                removals.push_back({.kind = SideFileStep::Kind::Remove, .name = name, .text = {}});
            }
        }
    };
    // Stale world-file spellings are removed only when no world file is written; a written one
    // leaves other spellings alone.
    if (texts.worldFile) {
        writes.push_back({.kind = SideFileStep::Kind::Write, .name = stem + written, .text = *texts.worldFile});
    } else {
        removeWhere([&](const std::string& extension) {
            return std::find(ownSpellings.begin(), ownSpellings.end(), extension) != ownSpellings.end() ||
                   (extension == ".wld" && !shared);
        });
    }
    if (texts.projection) {
        writes.push_back({.kind = SideFileStep::Kind::Write, .name = stem + ".prj", .text = *texts.projection});
    } else if (!shared) {
        removeWhere([](const std::string& extension) { return extension == ".prj"; });
    }
    // The side-car takes the picture's whole name, so no other picture shares it. It is removed
    // only when that exact name is present.
    const std::string sidecar = picture + ".aux.xml";
    if (texts.gdalSidecar) {
        writes.push_back({.kind = SideFileStep::Kind::Write, .name = sidecar, .text = *texts.gdalSidecar});
    } else if (std::find(present.begin(), present.end(), sidecar) != present.end()) {
        removals.push_back({.kind = SideFileStep::Kind::Remove, .name = sidecar, .text = {}});
    }
    writes.insert(writes.end(), removals.begin(), removals.end());
    return writes;
}

namespace {

/// Runs `step`, giving a failure without a file's name in its text the name of `path`.
template <typename Step>
void naming(const std::filesystem::path& path, Step&& step)
{
    // Only EWriteError gets the path prefix; other exceptions pass through unchanged.
    try {
        step();
    } catch (const EWriteError& error) {
        throw EWriteError(path.string() + ": " + error.what());
    }
}

void removeFile(const std::filesystem::path& path)
{
    std::error_code error;
    std::filesystem::remove(path, error);
    // A file that is already gone counts as removed, so a stale file that vanished since the
    // folder was probed is not an error.
    if (error && error != std::errc::no_such_file_or_directory) {
        throw EFCreateError("cannot remove \"" + path.string() + "\": " + error.message());
    }
}

} // namespace

PreparedSideFiles::PreparedSideFiles(const std::filesystem::path& picture, const std::vector<SideFileStep>& steps)
{
    const std::filesystem::path folder = picture.parent_path();
    for (const SideFileStep& step : steps) {
        Prepared prepared{.path = folder / step.name, .writer = nullptr};
        if (step.kind == SideFileStep::Kind::Write) {
            // Writing and flushing here makes a full disk or a refused folder fail during
            // preparation. If it throws, the writers already in m_steps are destroyed without
            // commit.
            prepared.writer = std::make_unique<AtomicFileWriter>(prepared.path);
            naming(prepared.path, [&] {
                prepared.writer->write({reinterpret_cast<const std::uint8_t*>(step.text.data()), step.text.size()});
                prepared.writer->flush();
            });
        }
        m_steps.push_back(std::move(prepared));
    }
}

void PreparedSideFiles::commit()
{
    std::exception_ptr first;
    // The loop goes on after a failure so that every remaining step still runs. Only the first
    // exception is kept and rethrown once all steps are done.
    for (Prepared& step : m_steps) {
        try {
            if (step.writer) {
                naming(step.path, [&] { step.writer->commit(); });
            } else {
                removeFile(step.path);
            }
        } catch (...) {
            if (!first) {
                first = std::current_exception();
            }
            std::error_code ignored;
            // When a commit fails, the old file of that name is removed where possible, so that it
            // cannot describe the new picture.
            std::filesystem::remove(step.path, ignored);
        }
    }
    // Steps are cleared before rethrowing, so a second commit does nothing.
    m_steps.clear();
    if (first) {
        std::rethrow_exception(first);
    }
}

PreparedSideFiles prepareSideFiles(const std::filesystem::path& picture, ImageFileType type, const SideFileTexts& texts)
{
    // The names that can matter are probed one by one, in either case, rather than the folder
    // listed: a batch writes thousands of pictures into one folder.
    const std::string name = picture.filename().string();
    const std::string stem = picture.stem().string();
    // Every known picture format's extension is probed so that planSideFiles can see other
    // pictures of the same stem.
    std::vector<std::string> extensions = sourceWorldFileExtensions(picture);
    extensions.insert(extensions.end(), {worldFileExtension(type), ".prj"});
    for (const FileFormat& format : fileFormats()) {
        extensions.push_back(std::string(".").append(format.extension));
    }
    std::vector<std::string> candidates{name + ".aux.xml"};
    for (const std::string& extension : extensions) {
        // Only all-lower and all-upper spellings are probed: "map.PGW" is found, "map.Pgw" is not.
        candidates.push_back(stem + lowerAscii(extension));
        candidates.push_back(stem + upperAscii(extension));
    }
    std::vector<std::string> present;
    for (std::string& candidate : candidates) {
        std::error_code error;
        // An error from exists counts as absent. Candidates that repeat, such as an extension that
        // is in both lists, are kept once.
        if (std::filesystem::exists(picture.parent_path() / candidate, error) &&
            std::find(present.begin(), present.end(), candidate) == present.end()) {
            present.push_back(std::move(candidate));
        }
    }
    return PreparedSideFiles(picture, planSideFiles(name, type, texts, present));
}

} // namespace veltrask::images
