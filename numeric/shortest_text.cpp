// SPDX-License-Identifier: MIT
// Numbers as the files of the field write them: the shortest text that reads back exactly, whatever the locale.
#include "numeric/shortest_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

namespace veltrask::numeric {

std::string ShortestText(double value)
{
    if (std::isnan(value)) {
        return "nan";
    }
    std::array<char, 64> digits{};
    const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    // 64 characters hold every double; the error cannot happen.
    return error == std::errc() ? std::string(digits.data(), end) : std::string("nan");
}

} // namespace veltrask::numeric
