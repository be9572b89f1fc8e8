// SPDX-License-Identifier: MIT
// The files beside a saved picture: what they should hold, the steps that make them so, and those
// steps done as one save with the picture.
#pragma once

#include "images/files/file_writer.h"
#include "images/image_file.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veltrask::images {

/// What the files beside a picture hold once it is saved; nothing: no such file.
struct SideFileTexts {
    std::optional<std::string> worldFile;   ///< under the world-file extension of the picture's type
    std::optional<std::string> projection;  ///< the picture's name with ".prj"
    std::optional<std::string> gdalSidecar; ///< the picture's whole name with ".aux.xml"
};

/// One step beside a picture: a file written with `text`, or removed.
struct SideFileStep {
    enum class Kind : std::uint8_t { Write, Remove };
    Kind kind = Kind::Write;
    std::string name; ///< in the picture's folder
    std::string text; ///< what a written file holds

    bool operator==(const SideFileStep&) const = default;
};

/// The steps that leave beside the picture named `picture` (a name in its folder, saved as
/// `type`) the files of `texts` and no file of an earlier picture of that name; `present` names
/// the files in the folder now. A world file, projection file or side-car that `texts` leaves
/// out is removed when one is there: every spelling of a world file of the picture's own
/// extension (".pgw", ".pngw", either case), and ".wld" and ".prj", which serve every picture of
/// the name's stem, only when no other picture of that stem ("map.jpg" beside "map.png") is
/// there to be served. Writes come before removals, each in the order above.
std::vector<SideFileStep> planSideFiles(const std::string& picture, ImageFileType type, const SideFileTexts& texts,
                                        const std::vector<std::string>& present);

/// The steps for a picture about to be saved at `picture`, made ready before it is: the files
/// to write are written and flushed to unnamed temporaries at once, so that a refused folder or
/// a full disk fails before anything is replaced; commit() then gives them their names and
/// removes the stale files, once the picture is in place. Destroyed without commit(), it leaves
/// everything as it was. Each failure names the side file: EFCreateError as AtomicFileWriter
/// gives it, or EWriteError "<file>: <reason>".
class PreparedSideFiles {
public:
    PreparedSideFiles() = default;
    PreparedSideFiles(const std::filesystem::path& picture, const std::vector<SideFileStep>& steps);

    /// Gives the written files their names and removes the stale ones. When one cannot be put in
    /// place, the old file of that name is removed too where it can be, so that no side file of
    /// the replaced picture stays beside the new one, and the first failure is thrown.
    void commit();

private:
    struct Prepared {
        std::filesystem::path path;
        std::unique_ptr<AtomicFileWriter> writer; ///< null: the file is removed
    };
    std::vector<Prepared> m_steps;
};

/// The steps of planSideFiles for the picture at `picture`, with the folder as it is now,
/// prepared.
PreparedSideFiles prepareSideFiles(const std::filesystem::path& picture, ImageFileType type, const SideFileTexts& texts);

} // namespace veltrask::images
