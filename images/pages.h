// SPDX-License-Identifier: MIT
// The sizes of the memory pages that large pictures are laid out and given back in.
#pragma once

#include <cstdint>

namespace veltrask::images {

/// A page of memory: the smallest piece that can be given back to the system.
constexpr std::uint64_t kPageBytes = 4096;

/// A transparent huge page. Large pixel buffers are mapped in whole huge pages, and work that
/// several threads share is cut at them, so that two threads never fault on one new page.
constexpr std::uint64_t kHugePageBytes = std::uint64_t{2} << 20;

} // namespace veltrask::images
