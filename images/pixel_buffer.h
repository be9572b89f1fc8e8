// SPDX-License-Identifier: MIT
// PixelBuffer: the byte storage of a bitmap, shared between copies until one of them writes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace veltrask::images {

/// Holds `size()` bytes. Buffers of 1 MiB and more are mapped anonymously and marked for
/// transparent huge pages; their pages are zero and not backed until first written, so the
/// threads that fill a buffer fault in their own parts. Smaller buffers come from the heap,
/// zeroed.
///
/// Copies share one storage, counted atomically, so a copy costs nothing whatever the size.
/// Reading never copies; mutableData() first gives this buffer storage of its own when another
/// buffer still shares it, so a write through one copy never shows in another, also when the
/// copies live on different threads. A pointer from mutableData() may be written until this
/// buffer is next copied: a copy taken after it shares the bytes the pointer reaches.
class PixelBuffer {
public:
    PixelBuffer() = default;
    /// Throws std::bad_alloc when the memory cannot be had.
    explicit PixelBuffer(std::size_t size);
    PixelBuffer(const PixelBuffer& other) noexcept;
    PixelBuffer(PixelBuffer&& other) noexcept;
    PixelBuffer& operator=(const PixelBuffer& other) noexcept;
    PixelBuffer& operator=(PixelBuffer&& other) noexcept;
    ~PixelBuffer();

    const std::uint8_t* data() const { return m_storage ? m_storage->bytes : nullptr; }
    /// The bytes for writing: copies them first when another buffer shares them. Throws
    /// std::bad_alloc when that copy cannot be had.
    std::uint8_t* mutableData();
    std::size_t size() const { return m_storage ? m_storage->size : 0; }
    /// Whether another buffer shares these bytes now.
    bool shared() const;

private:
    struct Storage {
        std::atomic<std::size_t> references{1};
        std::uint8_t* bytes = nullptr;
        std::size_t size = 0;
        bool mapped = false;
    };

    static Storage* allocate(std::size_t size);
    void release() noexcept;

    Storage* m_storage = nullptr;
};

} // namespace veltrask::images
