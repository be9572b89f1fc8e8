// SPDX-License-Identifier: MIT
// The results of a batch, chosen before anything is written, so that none replaces an input or another result.
#pragma once

#include "cli/angles_list.h"
#include "cli/batch_part.h"
#include "images/file_formats.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace veltrask::cli {

/// Where one map of a batch goes.
struct PlannedResult {
    std::filesystem::path output; ///< in the output folder, under the input's name
    images::ImageFileType type = images::ImageFileType::Png;
    /// Not empty: the result would replace an input of the batch or the result of an earlier
    /// line, and this text says which; the line fails with it and nothing is written for it.
    std::string clash;
};

/// Chooses the result of every item that has no problem of its own (the others get an empty
/// plan): `outDir` / the input's stem with the extension of `format`, else of the input's own
/// writable format, else PNG. Files are told apart by their device and inode with every
/// symbolic link followed, so that two spellings of one folder, a link to an input and a hard
/// link to one are all seen for what they are; a result that does not exist yet is known by
/// its folder's device and inode and its name. A result that is an input of the batch (its own
/// or another line's) clashes, and so does one that an earlier line's result already claims;
/// the earlier line keeps it. A result whose projection file (copied beside it under its name,
/// for the types that keep their position beside them) would replace a different one that an
/// earlier line writes clashes too. Only looks at the
/// file system (and reads the projection files beside the inputs), never changes it.
std::vector<PlannedResult> planBatch(const std::vector<BatchItem>& items, const std::filesystem::path& outDir,
                                     std::optional<images::ImageFileType> format);

/// The name by which an item is given its part of a split batch: the input's name without its
/// folder and extension, which the result and its projection file are named after, so that
/// lines whose results could replace one another fall into one part and planBatch judges them
/// there as in the whole batch; for a line that names no input, where it stands ("list.csv:8").
std::string batchKeyOf(const BatchItem& item);

/// The items of `part`, in their order (batchPartOf their batchKeyOf).
std::vector<BatchItem> itemsOfPart(const std::vector<BatchItem>& items, const BatchPart& part);

} // namespace veltrask::cli
