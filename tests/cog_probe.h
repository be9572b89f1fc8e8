// SPDX-License-Identifier: MIT
// What GDAL's validator and a reading of the overviews say of a Cloud Optimized GeoTIFF (tests/cog_probe.py).
#pragma once

#include "tests/program_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace veltrask::testing {

/// How much of a file tests/cog_probe.py looks at.
enum class CogProbe : bool {
    WithPixels,    ///< the validator and the overviews' pixels
    StructureOnly, ///< the validator alone, for files too large to read whole
};

/// The keys tests/cog_probe.py prints of `raster` ("errors", "warnings", "overviews", "sizes" and,
/// with its pixels, "nearest" and "average"), using `scratch` for its output files.
inline std::map<std::string, std::string> probeCog(const std::filesystem::path& raster,
                                                   const std::filesystem::path& scratch,
                                                   CogProbe probe = CogProbe::WithPixels)
{
    const std::filesystem::path script = std::filesystem::path(VELTRASK_SOURCE_DIR) / "tests" / "cog_probe.py";
    // Debian's python3-gdal is built for the system's own interpreter, whatever python3 the path finds.
    std::vector<std::string> command = {"/usr/bin/python3", script.string(), raster.string()};
    if (probe == CogProbe::StructureOnly) {
        command.push_back("structure");
    }
    const ProgramRun run = runProgram(command, scratch);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::map<std::string, std::string> keys;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) {
            keys[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return keys;
}

} // namespace veltrask::testing
