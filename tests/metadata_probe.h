// SPDX-License-Identifier: MIT
// Reading a result's colour profile, EXIF, XMP and IPTC back with Pillow (tests/metadata_probe.py).
#pragma once

#include "tests/program_run.h"

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

namespace veltrask::testing {

/// What Pillow read, by key ("size", "icc", "exif0.274", "exif.40962", "xmp", "iptc.2:25"); an
/// "error" key when it could not read the file.
using MetadataProbe = std::map<std::string, std::string>;

inline MetadataProbe probeMetadata(const std::filesystem::path& picture, const std::filesystem::path& scratch)
{
    const std::filesystem::path script = std::filesystem::path(VELTRASK_SOURCE_DIR) / "tests" / "metadata_probe.py";
    const ProgramRun run = runProgram({"/usr/bin/python3", script.string(), picture.string()}, scratch);
    MetadataProbe probe;
    if (run.exitCode != 0) {
        probe["error"] = run.err.empty() ? "metadata_probe.py failed" : run.err;
        return probe;
    }
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) {
            probe[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return probe;
}

/// The bytes as the probe writes them: lower-case hex.
inline std::string hexOf(const std::vector<std::uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

} // namespace veltrask::testing
