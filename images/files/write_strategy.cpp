// SPDX-License-Identifier: MIT
// How a save puts its bytes in place of a file, chosen from what it found on disk.
#include "images/files/write_strategy.h"

namespace veltrask::images::file_detail {

WriteStrategy chooseWriteStrategy(const DiskFindings& found)
{
    if (found.temporary == TemporaryFile::None) {
        // The folder cannot take a new file; an existing file itself may still be written.
        return found.targetExists ? WriteStrategy::InPlace : WriteStrategy::Refuse;
    }
    if (found.targetExists && (found.targetLinks != 1 || !found.attributesCarried)) {
        // A rename would split the file from its other names or lose its owner or attributes.
        return WriteStrategy::InPlace;
    }
    return found.temporary == TemporaryFile::Unnamed ? WriteStrategy::RenameUnnamed : WriteStrategy::RenameNamed;
}

} // namespace veltrask::images::file_detail
