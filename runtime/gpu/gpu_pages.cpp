/*
 * Allocates zero-filled blocks with mmap on Linux and calloc elsewhere, and frees them with the
 * matching call.
 */
#include "gpu/gpu_pages.h"

#include <cstdlib>
#if defined(__linux__)
#include <sys/mman.h>
#endif

void* gpu_pages_alloc(size_t bytes) {
    if (bytes == 0) return nullptr;
#if defined(__linux__)
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
#if defined(MADV_HUGEPAGE)
    madvise(p, bytes, MADV_HUGEPAGE);  // advice only: without it the block is still usable
#endif
    return p;
#else
    return std::calloc(bytes, 1);
#endif
}

void gpu_pages_free(void* p, size_t bytes) {
    if (!p) return;
#if defined(__linux__)
    // munmap needs the length, so callers must keep the size they passed to gpu_pages_alloc.
    munmap(p, bytes);
#else
    (void)bytes;
    std::free(p);
#endif
}
