// SPDX-License-Identifier: MIT
// PixelBuffer: the owned byte storage of a bitmap, taken from the kernel in large, lazily backed pages.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veltrask::images {

/// Owns `size()` bytes. Buffers of 1 MiB and more are mapped anonymously and marked for
/// transparent huge pages; their pages are zero and not backed until first written, so the
/// threads that fill a buffer fault in their own parts. Smaller buffers come from the heap,
/// zeroed. Copying copies the bytes.
class PixelBuffer {
public:
    PixelBuffer() = default;
    /// Throws std::bad_alloc when the memory cannot be had.
    explicit PixelBuffer(std::size_t size);
    PixelBuffer(const PixelBuffer& other);
    PixelBuffer(PixelBuffer&& other) noexcept;
    PixelBuffer& operator=(const PixelBuffer& other);
    PixelBuffer& operator=(PixelBuffer&& other) noexcept;
    ~PixelBuffer();

    std::uint8_t* data() { return m_data; }
    const std::uint8_t* data() const { return m_data; }
    std::size_t size() const { return m_size; }

private:
    void release() noexcept;

    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    bool m_mapped = false;
};

} // namespace veltrask::images
