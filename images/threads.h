// SPDX-License-Identifier: MIT
// How many threads a request for threads means.
#pragma once

#include <algorithm>
#include <thread>

namespace veltrask::images {

/// The threads that a count given by the user means: itself, or every core for 0 (or less).
inline int threadsFor(int requested)
{
    return requested > 0 ? requested : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

} // namespace veltrask::images
