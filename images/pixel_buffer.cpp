// SPDX-License-Identifier: MIT
// PixelBuffer: counted, shared storage in anonymous mappings with transparent huge pages.
#include "images/pixel_buffer.h"

#include "images/pages.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace veltrask::images {
namespace {

constexpr std::size_t kMapThreshold = std::size_t{1} << 20;

std::size_t mappedBytes(std::size_t size)
{
    return (size + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

} // namespace

PixelBuffer::Storage* PixelBuffer::allocate(std::size_t size)
{
    auto storage = std::make_unique<Storage>();
    storage->size = size;
    if (size >= kMapThreshold) {
        // Round up to whole huge pages so the kernel can back the whole buffer with them.
        const std::size_t mapped = mappedBytes(size);
        void* address = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (address == MAP_FAILED) {
            throw std::bad_alloc();
        }
        madvise(address, mapped, MADV_HUGEPAGE);
        storage->bytes = static_cast<std::uint8_t*>(address);
        storage->mapped = true;
    } else {
        storage->bytes = static_cast<std::uint8_t*>(std::calloc(size, 1));
        if (storage->bytes == nullptr) {
            throw std::bad_alloc();
        }
    }
    return storage.release();
}

PixelBuffer::PixelBuffer(std::size_t size)
{
    if (size != 0) {
        m_storage = allocate(size);
    }
}

PixelBuffer::PixelBuffer(const PixelBuffer& other) noexcept : m_storage(other.m_storage)
{
    if (m_storage != nullptr) {
        // A new reference is only ever taken from one that is held, so no ordering is needed.
        m_storage->references.fetch_add(1, std::memory_order_relaxed);
    }
}

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept : m_storage(std::exchange(other.m_storage, nullptr))
{
}

PixelBuffer& PixelBuffer::operator=(const PixelBuffer& other) noexcept
{
    if (m_storage != other.m_storage) {
        PixelBuffer copy(other);
        *this = std::move(copy);
    }
    return *this;
}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept
{
    if (this != &other) {
        release();
        m_storage = std::exchange(other.m_storage, nullptr);
    }
    return *this;
}

PixelBuffer::~PixelBuffer()
{
    release();
}

bool PixelBuffer::shared() const
{
    // Acquire pairs with the release of the last other holder: once it has let go, its reads
    // and writes of the bytes are over before this holder writes them.
    return m_storage != nullptr && m_storage->references.load(std::memory_order_acquire) > 1;
}

std::uint8_t* PixelBuffer::mutableData()
{
    if (shared()) {
        Storage* own = allocate(m_storage->size);
        std::memcpy(own->bytes, m_storage->bytes, m_storage->size);
        release();
        m_storage = own;
    }
    return m_storage ? m_storage->bytes : nullptr;
}

void PixelBuffer::release() noexcept
{
    Storage* storage = std::exchange(m_storage, nullptr);
    if (storage == nullptr || storage->references.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        return;
    }
    if (storage->mapped) {
        munmap(storage->bytes, mappedBytes(storage->size));
    } else {
        std::free(storage->bytes);
    }
    delete storage;
}

} // namespace veltrask::images
