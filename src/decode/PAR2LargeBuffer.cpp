// SPDX-License-Identifier: MIT
#include "PAR2LargeBuffer.h"

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <utility>

namespace {

// Serves as the alignment and as the size from which allocate() asks for huge pages.
constexpr size_t kHugePage = 2 * 1024 * 1024;

} // namespace

PAR2LargeBuffer::~PAR2LargeBuffer() {
    reset();
}

PAR2LargeBuffer::PAR2LargeBuffer(PAR2LargeBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)) {}

PAR2LargeBuffer& PAR2LargeBuffer::operator=(PAR2LargeBuffer&& other) noexcept {
    // Without this test, assigning a buffer to itself would free its contents.
    if (this != &other) {
        reset();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

// The old contents go first, even if the new allocation then fails. A size of 0 succeeds with a
// null pointer.
bool PAR2LargeBuffer::allocate(size_t size, bool zeroed) {
    reset();
    if (size == 0)
        return true;
    void* memory = nullptr;
    if (size >= kHugePage) {
        // aligned_alloc wants a multiple of the alignment, so 5 MiB reserves 6 MiB, while size()
        // still reports 5.
        const size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
        memory = std::aligned_alloc(kHugePage, rounded);
        // Only advice: without huge pages the memory still works, page by page.
        if (memory)
            madvise(memory, rounded, MADV_HUGEPAGE);
    } else {
        memory = std::malloc(size);
    }
    if (!memory)
        return false;
    m_data = static_cast<uint8_t*>(memory);
    m_size = size;
    if (zeroed)
        std::memset(m_data, 0, size);
    return true;
}

void PAR2LargeBuffer::reset() {
    // Fits both branches of allocate(), and a null pointer is harmless.
    std::free(m_data);
    m_data = nullptr;
    m_size = 0;
}

void PAR2LargeBuffer::truncate(size_t size) {
    if (size < m_size)
        m_size = size;
}
