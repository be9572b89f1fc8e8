// SPDX-License-Identifier: MIT
// Progress: how the readers, the rotation and the writers tell a caller how far long work has come.
#pragma once

#include <cstdint>

namespace veltrask::images {

/// Receives how far one piece of work (reading, turning or writing one picture) has come. The
/// work calls advance from the thread that started it, never from a helper thread, with a
/// `done` that never falls and a `total` that stays the same; it calls often enough for a
/// display to move smoothly (every few rows or bands), so an implementation should be cheap and
/// decide for itself how often to show anything. It must not throw.
class Progress {
public:
    virtual ~Progress() = default;
    virtual void advance(std::uint64_t done, std::uint64_t total) noexcept = 0;
};

/// Passes a report to `progress` when there is one.
inline void reportProgress(Progress* progress, std::uint64_t done, std::uint64_t total) noexcept
{
    if (progress != nullptr) {
        progress->advance(done, total);
    }
}

} // namespace veltrask::images
