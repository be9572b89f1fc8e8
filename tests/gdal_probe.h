// SPDX-License-Identifier: MIT
// Reading a result back with GDAL, the field's own reader: what it says about a raster, and its values.
#pragma once

#include "tests/program_run.h"

#include <cstdint>
#include <filesystem>
#include <locale>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace veltrask::testing {

/// What GDAL read (tests/gdal_probe.py): `keys` by name ("size", "band1.type", "geotransform",
/// "crs.epsg", "crs.wkt", "block", "compression", "layout", ...), and with `withValues` every
/// band's values as GDAL reads them, in the band's own type, band after band.
struct GdalProbe {
    std::map<std::string, std::string> keys;
    std::vector<std::uint8_t> values;
    std::string error; ///< what GDAL printed when it could not read the file; empty when it could
    const std::string& operator[](const std::string& key) const
    {
        static const std::string missing = "(missing)";
        const auto found = keys.find(key);
        return found == keys.end() ? missing : found->second;
    }
};

/// The numbers of a probe's value ("geotransform": six), read whatever the locale.
inline std::vector<double> probeNumbers(const std::string& text)
{
    std::vector<double> values;
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    for (double value = 0; in >> value;) {
        values.push_back(value);
    }
    return values;
}

/// Runs the probe on `raster`, using `scratch` for its output files.
inline GdalProbe probeWithGdal(const std::filesystem::path& raster, const std::filesystem::path& scratch,
                               bool withValues = false)
{
    const std::filesystem::path script = std::filesystem::path(VELTRASK_SOURCE_DIR) / "tests" / "gdal_probe.py";
    const std::filesystem::path raw = scratch / ".gdal-values";
    // Debian's python3-gdal is built for the system's own interpreter, whatever python3 the path finds.
    std::vector<std::string> command = {"/usr/bin/python3", script.string(), raster.string()};
    if (withValues) {
        command.push_back(raw.string());
    }
    const ProgramRun run = runProgram(command, scratch);
    GdalProbe probe;
    if (run.exitCode != 0) {
        probe.error = run.err.empty() ? "gdal_probe.py failed" : run.err;
        return probe;
    }
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) {
            probe.keys[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    if (withValues) {
        const std::string bytes = readText(raw);
        probe.values.assign(bytes.begin(), bytes.end());
        std::filesystem::remove(raw);
    }
    return probe;
}

} // namespace veltrask::testing
