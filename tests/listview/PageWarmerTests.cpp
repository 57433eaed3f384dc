// SPDX-License-Identifier: MIT
// Memory mapped ahead on a thread of its own: the pages of the ranges become
// resident, no byte in them changes (also while the owner writes there),
// memory the kernel cannot map is left alone, and a stop lets go at once.
#include "ZCPageWarmer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));

// Fresh anonymous memory of its own, so that no page is resident before.
class Mapping {
public:
    Mapping(size_t bytes, int protection) : m_bytes(bytes) {
        void* p = mmap(nullptr, bytes, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        m_data = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    }
    ~Mapping() {
        if (m_data)
            munmap(m_data, m_bytes);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    uint8_t* data() const { return m_data; }
    size_t bytes() const { return m_bytes; }

private:
    uint8_t* m_data = nullptr;
    size_t m_bytes;
};

// Resident pages among those holding [begin, begin + bytes).
size_t residentPages(const void* begin, size_t bytes) {
    const uintptr_t first = reinterpret_cast<uintptr_t>(begin) / kPage * kPage;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(begin) + bytes + kPage - 1) / kPage * kPage;
    std::vector<unsigned char> pages((end - first) / kPage);
    if (mincore(reinterpret_cast<void*>(first), end - first, pages.data()) != 0)
        return 0;
    size_t n = 0;
    for (unsigned char p : pages)
        n += p & 1;
    return n;
}

uint8_t pattern(size_t i) {
    return static_cast<uint8_t>(i * 131 + 7);
}

struct WarmCase {
    const char* name;
    size_t offset;  // of the warmed range in a 4 MiB mapping
    size_t bytes;   // of the warmed range
    size_t written; // bytes written before warming, from the start of the mapping
};

} // namespace

TEST(PageWarmerTest, MapsTheRangesPagesAndChangesNoByte) {
    if (!ZCPageWarmer::kernelCanPopulate())
        GTEST_SKIP() << "this kernel does not map memory ahead on request";
    const size_t size = 4 << 20;
    const WarmCase cases[] = {
        {"a whole fresh mapping", 0, size, 0},
        {"an unaligned range after written bytes", 5000, size / 2 + 37, 5100},
        {"a range starting inside a written page", 3 * kPage + 100, 64 * kPage, 3 * kPage + 900},
        {"one byte", size - 1, 1, 0},
    };
    for (const WarmCase& c : cases) {
        SCOPED_TRACE(c.name);
        Mapping m(size, PROT_READ | PROT_WRITE);
        ASSERT_TRUE(m.data());
        for (size_t i = 0; i < c.written; ++i)
            m.data()[i] = pattern(i);
        const size_t pages =
            (reinterpret_cast<uintptr_t>(m.data()) + c.offset + c.bytes + kPage - 1) / kPage -
            (reinterpret_cast<uintptr_t>(m.data()) + c.offset) / kPage;
        // Only pages written already are resident before.
        ASSERT_LT(residentPages(m.data() + c.offset, c.bytes), pages);
        ZCPageWarmer warmer;
        warmer.warm({{m.data() + c.offset, c.bytes}});
        warmer.wait();
        EXPECT_FALSE(warmer.isWarming());
        EXPECT_EQ(residentPages(m.data() + c.offset, c.bytes), pages);
        for (size_t i = 0; i < size; ++i)
            ASSERT_EQ(m.data()[i], i < c.written ? pattern(i) : 0) << i;
    }
}

// The owner writes the memory while it is being mapped (as the list appends
// into the room it reserved): what it wrote is what it reads.
TEST(PageWarmerTest, WritesDuringWarmingAreKept) {
    if (!ZCPageWarmer::kernelCanPopulate())
        GTEST_SKIP() << "this kernel does not map memory ahead on request";
    const size_t size = 16 << 20;
    Mapping m(size, PROT_READ | PROT_WRITE);
    ASSERT_TRUE(m.data());
    ZCPageWarmer warmer;
    warmer.warm({{m.data(), size / 2}, {m.data() + size / 2, size / 2}});
    for (size_t i = 0; i < size; i += 97)
        m.data()[i] = pattern(i);
    warmer.wait();
    for (size_t i = 0; i < size; ++i)
        ASSERT_EQ(m.data()[i], i % 97 == 0 ? pattern(i) : 0) << i;
    EXPECT_EQ(residentPages(m.data(), size), size / kPage);
}

// Memory that cannot be written is not mapped writable, and nothing breaks:
// the warmer gives up on it and ends.
TEST(PageWarmerTest, MemoryTheKernelCannotMapIsLeftAlone) {
    Mapping readOnly(64 * kPage, PROT_READ);
    ASSERT_TRUE(readOnly.data());
    ZCPageWarmer warmer;
    warmer.warm({{readOnly.data(), readOnly.bytes()}});
    warmer.wait();
    for (size_t i = 0; i < readOnly.bytes(); ++i)
        ASSERT_EQ(readOnly.data()[i], 0) << i;
}

// A stop returns without mapping the rest; empty ranges start nothing; the
// warmer can be used again after a stop.
TEST(PageWarmerTest, StopLetsGoAndTheWarmerCanStartAgain) {
    if (!ZCPageWarmer::kernelCanPopulate())
        GTEST_SKIP() << "this kernel does not map memory ahead on request";
    ZCPageWarmer warmer;
    warmer.warm({{nullptr, 100}, {reinterpret_cast<void*>(4096), 0}});
    EXPECT_FALSE(warmer.isWarming());
    warmer.stop();
    const size_t size = 256 << 20;
    Mapping big(size, PROT_READ | PROT_WRITE);
    ASSERT_TRUE(big.data());
    warmer.warm({{big.data(), size}});
    warmer.stop();
    EXPECT_FALSE(warmer.isWarming());
    EXPECT_LT(residentPages(big.data(), size), size / kPage);
    Mapping small(32 * kPage, PROT_READ | PROT_WRITE);
    ASSERT_TRUE(small.data());
    warmer.warm({{small.data(), small.bytes()}});
    warmer.wait();
    EXPECT_EQ(residentPages(small.data(), small.bytes()), 32u);
}
