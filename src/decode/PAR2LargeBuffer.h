// SPDX-License-Identifier: MIT
// A byte buffer for PAR 2.0 slices and files read whole: large ones are
// aligned to 2 MiB and offered huge pages, since touching fresh memory page
// by page costs more than the arithmetic done on it (notably inside virtual
// machines). Contents start undefined unless zeroing is asked for. Owns its
// memory; used by one thread at a time (distinct ranges may be written by
// different threads). allocate() answers false when memory runs out.
#pragma once

#include <cstddef>
#include <cstdint>

class PAR2LargeBuffer {
public:
    PAR2LargeBuffer() = default;
    ~PAR2LargeBuffer();
    PAR2LargeBuffer(PAR2LargeBuffer&& other) noexcept;
    PAR2LargeBuffer& operator=(PAR2LargeBuffer&& other) noexcept;
    PAR2LargeBuffer(const PAR2LargeBuffer&) = delete;
    PAR2LargeBuffer& operator=(const PAR2LargeBuffer&) = delete;

    // Replaces the contents with `size` bytes, zeroed when asked.
    bool allocate(size_t size, bool zeroed = false);
    // Frees the memory; the buffer is empty afterwards.
    void reset();
    // Keeps the first `size` bytes (never grows).
    void truncate(size_t size);

    uint8_t* data() { return m_data; }
    const uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

private:
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
};
