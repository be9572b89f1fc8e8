// SPDX-License-Identifier: MIT
// Fuzz target of the world-file reader: any text gives six finite numbers that write and read back the same, or a reason.
#include "images/map/world_file.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace veltrask::images;
    std::string problem;
    const std::optional<Affine> affine = parseWorldFile({reinterpret_cast<const char*>(data), size}, problem);
    if (!affine) {
        if (problem.empty()) {
            std::abort(); // a refusal always says why
        }
        return 0;
    }
    for (const double number : {affine->a, affine->b, affine->c, affine->d, affine->e, affine->f}) {
        if (!std::isfinite(number)) {
            std::abort();
        }
    }
    std::string again;
    if (parseWorldFile(formatWorldFile(*affine), again) != affine) {
        std::abort();
    }
    return 0;
}
