/*
 * Serves small buffers from malloc and those of 4 MiB and more from 2 MiB-aligned memory; both go
 * back through std::free.
 */
#include "mods/mod_packages_buffer.h"

#include <sys/mman.h>

#include <cstdlib>

namespace KestrovanV4 {

namespace {
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kHugeFrom = size_t(4) << 20;
}  // namespace

void* mod_buffer_allocate(size_t bytes) {
    void* p = nullptr;
    if (bytes >= kHugeFrom) {
        // Rounds up to whole huge pages, as a 5 MiB request becomes 6 MiB.
        const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        p = std::aligned_alloc(kHugePage, rounded);
        if (p) ::madvise(p, rounded, MADV_HUGEPAGE);  // a hint: refused, the pages are just smaller
    } else {
        p = std::malloc(bytes ? bytes : 1);
    }
    if (!p) throw std::bad_alloc();
    return p;
}

void mod_buffer_free(void* p) noexcept { std::free(p); }

}  // namespace KestrovanV4
