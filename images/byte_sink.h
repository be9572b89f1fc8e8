// SPDX-License-Identifier: MIT
// ByteSink: where encoders put their bytes, a memory buffer or a file being written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace veltrask::images {

/// Receives an encoder's output in order. write() throws EWriteError "Stream write error"
/// when the bytes cannot all be stored.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(std::span<const std::uint8_t> bytes) = 0;
    /// Receives `parts` one after the other, exactly as write() of each in turn. A file hands
    /// them to the kernel together instead of copying them into one buffer first.
    virtual void writeParts(std::span<const std::span<const std::uint8_t>> parts)
    {
        for (const std::span<const std::uint8_t> part : parts) {
            write(part);
        }
    }
};

/// Collects the bytes in memory.
class MemorySink final : public ByteSink {
public:
    void write(std::span<const std::uint8_t> bytes) override { m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end()); }
    std::vector<std::uint8_t>& bytes() { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

} // namespace veltrask::images
