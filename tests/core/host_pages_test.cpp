// Mapping pages ahead of their first write: the contents under and around the range are kept,
// and zeroing covers exactly the range asked for.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstring>

#include "core/host_pages.h"

namespace {

TEST(HostPages, PopulateKeepsContentsAndZeroCoversExactlyTheRange) {
    constexpr std::size_t kBytes = 64 * 4096;
    auto* p = static_cast<uint8_t*>(mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(p, MAP_FAILED);
    // Written bytes in the first page, in a middle page and in the last page; the rest is fresh.
    std::memset(p + 100, 0xA5, 50);
    std::memset(p + 20 * 4096 + 7, 0x5A, 4096);
    p[kBytes - 1] = 0x42;
    // An unaligned start and end: the pages under them are mapped whole, nothing is written.
    host_pages_populate(p + 123, kBytes - 500);
    host_pages_populate(nullptr, 10);
    host_pages_populate(p, 0);
    for (std::size_t i = 0; i < kBytes; ++i) {
        const bool a5 = i >= 100 && i < 150, x5a = i >= 20 * 4096 + 7 && i < 21 * 4096 + 7;
        const uint8_t want = a5 ? 0xA5 : x5a ? 0x5A : i == kBytes - 1 ? 0x42 : 0;
        ASSERT_EQ(p[i], want) << i;
    }
    std::memset(p, 0xEE, kBytes);
    host_pages_zero(p + 4096 + 3, 3 * 4096);
    for (std::size_t i = 0; i < kBytes; ++i) {
        const bool zeroed = i >= 4096 + 3 && i < 4 * 4096 + 3;
        ASSERT_EQ(p[i], zeroed ? 0 : 0xEE) << i;
    }
    munmap(p, kBytes);
}

}  // namespace
