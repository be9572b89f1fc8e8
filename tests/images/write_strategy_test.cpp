// SPDX-License-Identifier: MIT
// Tests of the choice of how a save replaces a file, from what it found on disk. The saves
// themselves, on real folders and file systems, are tested through the command line and the
// window (save_targets, save_fallbacks).
#include "images/files/write_strategy.h"

#include <gtest/gtest.h>

#include <string_view>

namespace veltrask::images::file_detail {
namespace {

// Gives each strategy a readable name so that a failing row shows the two choices in words rather
// than as enum values.
std::string_view nameOf(WriteStrategy strategy)
{
    switch (strategy) {
    case WriteStrategy::RenameUnnamed: return "rename an unnamed temporary file";
    case WriteStrategy::RenameNamed: return "rename a named temporary file";
    case WriteStrategy::InPlace: return "write in place";
    case WriteStrategy::Refuse: return "refuse";
    }
    // Reached only when a value outside the four named enumerators gets here, so the message still
    // shows something.
    return "?";
}

// Each row pairs one combination of disk findings with the strategy chooseWriteStrategy must
// return.
TEST(WriteStrategy, ChosenFromWhatTheSaveFound)
{
    struct Case {
        std::string_view name;
        DiskFindings found;
        WriteStrategy want;
    };
    // By these rows, a new target is renamed into place using whichever temporary kind was found,
    // and is refused when no temporary is available. An existing target is renamed over only when
    // it has one link and its attributes are carried. Two links, attributes not carried, or no
    // temporary all give an in-place write. Fields left out of an initializer take their default
    // values.
    const Case kCases[] = {
        {"new file, unnamed temporary", {.targetExists = false, .temporary = TemporaryFile::Unnamed}, WriteStrategy::RenameUnnamed},
        {"new file, named temporary", {.targetExists = false, .temporary = TemporaryFile::Named}, WriteStrategy::RenameNamed},
        {"new file, folder takes no file", {.targetExists = false, .temporary = TemporaryFile::None}, WriteStrategy::Refuse},
        {"one link, attributes carried, unnamed",
         {.targetExists = true, .targetLinks = 1, .temporary = TemporaryFile::Unnamed, .attributesCarried = true},
         WriteStrategy::RenameUnnamed},
        {"one link, attributes carried, named",
         {.targetExists = true, .targetLinks = 1, .temporary = TemporaryFile::Named, .attributesCarried = true},
         WriteStrategy::RenameNamed},
        {"one link, attributes not carried",
         {.targetExists = true, .targetLinks = 1, .temporary = TemporaryFile::Unnamed, .attributesCarried = false},
         WriteStrategy::InPlace},
        {"one link, attributes not carried, named",
         {.targetExists = true, .targetLinks = 1, .temporary = TemporaryFile::Named, .attributesCarried = false},
         WriteStrategy::InPlace},
        {"two hard links",
         {.targetExists = true, .targetLinks = 2, .temporary = TemporaryFile::Unnamed, .attributesCarried = true},
         WriteStrategy::InPlace},
        {"existing file, folder takes no file", {.targetExists = true, .targetLinks = 1, .temporary = TemporaryFile::None},
         WriteStrategy::InPlace},
    };
    // EXPECT_EQ does not end the test on failure, so every failing row is reported in one run.
    for (const Case& c : kCases) {
        const WriteStrategy have = chooseWriteStrategy(c.found);
        EXPECT_EQ(have, c.want) << c.name << ": have " << nameOf(have) << ", want " << nameOf(c.want);
    }
}

} // namespace
} // namespace veltrask::images::file_detail
