/*
 * Backs a memory range with writable pages in a single Linux madvise call, and leaves the work to
 * ordinary page faults where that is not possible.
 */
#include "core/host_pages.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {
#if defined(__linux__)
constexpr int kPopulateWrite = 23;  // MADV_POPULATE_WRITE, Linux 5.14
std::atomic<bool> s_refused{false};
#endif
}  // namespace

bool host_pages_populate(void* p, std::size_t bytes) {
#if defined(__linux__)
    if (!p || bytes == 0) return true;
    if (s_refused.load(std::memory_order_relaxed)) return false;
    static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // madvise needs a page-aligned start: with 4096-byte pages 0x12345 becomes 0x12000. The end
    // may stay unaligned, as the kernel rounds the length up.
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(p) & ~(page - 1);
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(p) + bytes;
    // EINVAL: the kernel has no such advice; no point asking again.
    if (madvise(reinterpret_cast<void*>(begin), end - begin, kPopulateWrite) == 0) return true;
    if (errno == EINVAL) s_refused.store(true, std::memory_order_relaxed);
    return false;
#else
    (void)p;
    (void)bytes;
    return false;
#endif
}

void host_pages_zero(void* p, std::size_t bytes) {
    // The result can be ignored: memset writes the whole range either way.
    host_pages_populate(p, bytes);
    std::memset(p, 0, bytes);
}
