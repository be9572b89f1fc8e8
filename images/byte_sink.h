// SPDX-License-Identifier: MIT
// ByteSink: where encoders put their bytes, a memory buffer or a file being written.
#pragma once

#include <algorithm>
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

/// A sink whose bytes, once written, can still be replaced: for formats whose header points to
/// something written after the pixels (a TIFF's first directory). Everything else goes on in
/// order through write(), the fast path.
class RewritableSink : public ByteSink {
public:
    /// The bytes written so far.
    virtual std::uint64_t size() const = 0;
    /// Replaces `bytes.size()` bytes already written, from `offset` on; the range must lie
    /// within size(). Throws EWriteError "Stream write error" when they cannot be stored.
    virtual void overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
};

/// Collects the bytes in memory.
class MemorySink final : public RewritableSink {
public:
    void write(std::span<const std::uint8_t> bytes) override { m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end()); }
    std::uint64_t size() const override { return m_bytes.size(); }
    /// The range lies within size(), which the caller guarantees.
    void overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) override
    {
        std::copy(bytes.begin(), bytes.end(), m_bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    std::vector<std::uint8_t>& bytes() { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

} // namespace veltrask::images
