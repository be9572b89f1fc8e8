// SPDX-License-Identifier: MIT
// The results of a batch, chosen before anything is written, so that none replaces an input or another result.
#include "cli/batch_plan.h"

#include "images/files/mapped_file.h"
#include "images/image_file.h"
#include "images/map/world_file.h"
#include "platform/core/errors.h"

#include <sys/stat.h>

#include <map>
#include <tuple>

namespace veltrask::cli {
namespace {

/// A file as the system knows it: its device and inode, or, for a name that does not exist
/// yet, its folder's device and inode and the name in that folder.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;
    friend bool operator<(const FileIdentity& a, const FileIdentity& b)
    {
        return std::tie(a.device, a.inode, a.name) < std::tie(b.device, b.inode, b.name);
    }
};

std::optional<FileIdentity> existingFile(const std::filesystem::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return FileIdentity{info.st_dev, info.st_ino, {}};
}

/// The file a save to `output` would write, as the writer follows links to it.
std::optional<FileIdentity> resultFile(const std::filesystem::path& output)
{
    std::filesystem::path final;
    try {
        final = images::savedFilePath(output);
    } catch (const Exception&) {
        return std::nullopt; // a link loop: the save itself fails and writes nothing
    }
    if (const std::optional<FileIdentity> existing = existingFile(final)) {
        return existing;
    }
    std::optional<FileIdentity> folder =
        existingFile(final.has_parent_path() ? final.parent_path() : std::filesystem::path("."));
    if (folder) {
        folder->name = final.filename().string();
    }
    return folder;
}

/// The whole content of a projection file, or nothing when it is no regular file that can be
/// read (a FIFO there is not waited on: MappedFile).
std::optional<std::string> fileText(const std::filesystem::path& path)
{
    try {
        const images::MappedFile file(path);
        const std::span<const std::uint8_t> bytes = file.bytes();
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    } catch (const Exception&) {
        return std::nullopt;
    }
}

} // namespace

std::vector<PlannedResult> planBatch(const std::vector<BatchItem>& items, const std::filesystem::path& outDir,
                                     std::optional<images::ImageFileType> format)
{
    std::map<FileIdentity, std::size_t> inputs;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].problem.empty()) {
            if (const std::optional<FileIdentity> input = existingFile(items[i].input)) {
                inputs.emplace(*input, i);
            }
        }
    }
    std::vector<PlannedResult> plans(items.size());
    std::map<FileIdentity, std::size_t> results;
    // Projection files the batch writes: which line writes each, and what it holds.
    std::map<FileIdentity, std::pair<std::size_t, std::optional<std::string>>> projections;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const BatchItem& item = items[i];
        if (!item.problem.empty()) {
            continue;
        }
        PlannedResult& plan = plans[i];
        const std::filesystem::path input(item.input);
        plan.type = format.value_or(images::outputTypeForName(item.input).value_or(images::ImageFileType::Png));
        plan.output = outDir / (input.stem().string() + "." + std::string(images::defaultExtension(plan.type)));
        const std::optional<FileIdentity> result = resultFile(plan.output);
        if (!result) {
            continue; // no such folder, or a link loop: the save reports it
        }
        const std::string shown = "the result \"" + plan.output.string() + "\"";
        if (const auto found = inputs.find(*result); found != inputs.end()) {
            plan.clash = found->second == i
                             ? shown + " would replace its own input"
                             : shown + " would replace the input \"" + items[found->second].input + "\"";
        } else if (const auto claimed = results.find(*result); claimed != results.end()) {
            plan.clash = shown + " would replace the result of \"" + items[claimed->second].input + "\"";
        } else {
            results.emplace(*result, i);
        }
        if (!plan.clash.empty()) {
            continue;
        }
        // The projection file goes beside the result under the result's name, so two maps of one
        // name (map.png and map.jpg) would write one projection file. The same text twice is
        // harmless; a different one would silently lose the earlier map's projection. A type that
        // holds the position inside (a TIFF's GeoTIFF tags) gets no projection file beside it.
        const std::filesystem::path projection = images::projectionFileBeside(input);
        if (projection.empty() || images::outputTypeOf(plan.type).positionInside) {
            continue;
        }
        const std::filesystem::path copy = images::projectionFileOf(plan.output);
        const std::optional<FileIdentity> copyFile = resultFile(copy);
        if (!copyFile) {
            continue;
        }
        const std::optional<std::string> text = fileText(projection);
        const auto [earlier, isFirst] = projections.emplace(*copyFile, std::pair{i, text});
        if (!isFirst && earlier->second.second != text) {
            plan.clash = "the result's projection file \"" + copy.string() + "\" would replace the one of \"" +
                         items[earlier->second.first].input + "\"";
            results.erase(*result);
        }
    }
    return plans;
}

std::string batchKeyOf(const BatchItem& item)
{
    return item.problem.empty() ? std::filesystem::path(item.input).stem().string() : item.where;
}

std::vector<BatchItem> itemsOfPart(const std::vector<BatchItem>& items, const BatchPart& part)
{
    std::vector<BatchItem> chosen;
    for (const BatchItem& item : items) {
        if (inBatchPart(batchKeyOf(item), part)) {
            chosen.push_back(item);
        }
    }
    return chosen;
}

} // namespace veltrask::cli
