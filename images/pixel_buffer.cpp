// SPDX-License-Identifier: MIT
// PixelBuffer: anonymous mappings with transparent huge pages for large bitmaps.
#include "images/pixel_buffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace veltrask::images {
namespace {

constexpr std::size_t kMapThreshold = std::size_t{1} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

} // namespace

PixelBuffer::PixelBuffer(std::size_t size) : m_size(size)
{
    if (size == 0) {
        return;
    }
    if (size >= kMapThreshold) {
        // Round up to whole huge pages so the kernel can back the whole buffer with them.
        const std::size_t mapped = (size + kHugePage - 1) / kHugePage * kHugePage;
        void* address = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (address == MAP_FAILED) {
            throw std::bad_alloc();
        }
        madvise(address, mapped, MADV_HUGEPAGE);
        m_data = static_cast<std::uint8_t*>(address);
        m_mapped = true;
        return;
    }
    m_data = static_cast<std::uint8_t*>(std::calloc(size, 1));
    if (m_data == nullptr) {
        throw std::bad_alloc();
    }
}

PixelBuffer::PixelBuffer(const PixelBuffer& other) : PixelBuffer(other.m_size)
{
    if (m_size != 0) {
        std::memcpy(m_data, other.m_data, m_size);
    }
}

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_mapped(std::exchange(other.m_mapped, false))
{
}

PixelBuffer& PixelBuffer::operator=(const PixelBuffer& other)
{
    if (this != &other) {
        PixelBuffer copy(other);
        *this = std::move(copy);
    }
    return *this;
}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept
{
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_mapped = std::exchange(other.m_mapped, false);
    }
    return *this;
}

PixelBuffer::~PixelBuffer()
{
    release();
}

void PixelBuffer::release() noexcept
{
    if (m_data == nullptr) {
        return;
    }
    if (m_mapped) {
        munmap(m_data, (m_size + kHugePage - 1) / kHugePage * kHugePage);
    } else {
        std::free(m_data);
    }
    m_data = nullptr;
    m_size = 0;
    m_mapped = false;
}

} // namespace veltrask::images
