// SPDX-License-Identifier: MIT
// How many threads a request for threads means, and the most that any one piece of work starts.
#pragma once

#include <algorithm>
#include <thread>

namespace veltrask::images {

/// The most threads that one turn, one read or one write shares its work between. More would
/// only add waiting: the work is cut into pieces of a megabyte or two, so a larger count is
/// taken as this many.
constexpr int kMaxThreads = 64;

/// The most threads a user may ask for. Counts above kMaxThreads are accepted (a script may
/// pass the core count of a large machine) and work as kMaxThreads.
constexpr int kMaxRequestedThreads = 256;

/// The threads that a count given by the user means: itself, or every core for 0 (or less).
inline int threadsFor(int requested)
{
    return requested > 0 ? requested : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

} // namespace veltrask::images
