// SPDX-License-Identifier: MIT
// Progress: how the readers, the rotation and the writers tell a caller how far long work has come,
// and learn that the caller wants it stopped.
#pragma once

#include <cstdint>
#include <exception>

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
    /// Whether the caller wants the work stopped. Work that can stop asks at its checkpoints
    /// (stopIfRequested), from any of its threads, so an implementation must be cheap and
    /// thread-safe; once true it stays true.
    virtual bool stopRequested() const noexcept { return false; }
};

/// Thrown by work that stopped at a checkpoint because its caller asked it to. It is no failure:
/// whatever the work had begun is undone on the way out as for any error (an unfinished file
/// writer removes its temporary file), and the caller that asked takes it quietly.
class WorkStopped final : public std::exception {
public:
    const char* what() const noexcept override { return "the work was stopped on request"; }
};

/// A checkpoint: throws WorkStopped when `progress` asks the work to stop. Called only where
/// unwinding is safe, never from a callback inside a C library's frames.
inline void stopIfRequested(const Progress* progress)
{
    if (progress != nullptr && progress->stopRequested()) {
        throw WorkStopped();
    }
}

/// Passes a report to `progress` when there is one.
inline void reportProgress(Progress* progress, std::uint64_t done, std::uint64_t total) noexcept
{
    if (progress != nullptr) {
        progress->advance(done, total);
    }
}

} // namespace veltrask::images
