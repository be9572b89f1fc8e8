// SPDX-License-Identifier: MIT
// Fuzz target of the batch's angles list: any text gives items that each name a map and a usable angle, or a problem.
#include "cli/angles_list.h"
#include "images/rotate/rotate.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace veltrask::cli;
    // Whether a name is a readable file decides only whether a first line may be a header; a
    // rule of the input's own makes both outcomes reachable.
    const auto isReadableFile = [&](const std::string& input) { return size > 0 && data[0] % 2 == 0 && !input.empty(); };
    const std::vector<BatchItem> items =
        parseAnglesList({reinterpret_cast<const char*>(data), size}, "maps", "list.csv", isReadableFile);
    for (const BatchItem& item : items) {
        if (item.where.empty()) {
            std::abort();
        }
        if (item.problem.empty() &&
            (item.input.empty() || item.input.find('\0') != std::string::npos ||
             !std::isfinite(veltrask::images::rotationRadiansFromDegrees(item.angleDegrees)))) {
            std::abort();
        }
    }
    return 0;
}
