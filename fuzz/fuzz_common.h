// SPDX-License-Identifier: MIT
// What the fuzz targets share: a small bitmap limit, and a decode whose own refusals end an input quietly.
#pragma once

#include "platform/core/errors.h"

#include <cstdint>
#include <cstdlib>
#include <type_traits>

namespace veltrask::fuzz {

/// A small limit keeps inputs that claim huge pictures from spending the fuzzer's memory.
constexpr std::uint64_t kFuzzMaxImageBytes = std::uint64_t{64} << 20;

/// Runs `decode` on one input; an input it refuses with our own error is done. What it returns
/// goes to `holds`, outside the catch, so that any error there reaches the fuzzer; when `holds`
/// returns false the process aborts.
template <typename Decode, typename Holds>
int checkDecoded(Decode decode, Holds holds)
{
    std::invoke_result_t<Decode&> decoded;
    try {
        decoded = decode();
    } catch (const veltrask::Exception&) {
        return 0;
    }
    if (!holds(decoded)) {
        std::abort();
    }
    return 0;
}

} // namespace veltrask::fuzz
