#pragma once
// The byte buffer of the archive layer: a whole archive read from disk, one inflated entry, an
// overlay payload. Growing it leaves the new bytes uninitialised (every user writes them before
// reading them) and buffers of 4 MiB and more ask for huge pages, so reading a 256 MiB archive
// costs neither a zero-fill nor tens of thousands of page faults.
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace KestrovanV4 {

void* mod_buffer_allocate(size_t bytes);  // throws std::bad_alloc
void mod_buffer_free(void* p) noexcept;

template <class T>
struct ModBufferAllocator {
    using value_type = T;
    ModBufferAllocator() = default;
    template <class U>
    ModBufferAllocator(const ModBufferAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(mod_buffer_allocate(n * sizeof(T))); }
    void deallocate(T* p, size_t) noexcept { mod_buffer_free(p); }
    // Growth default-initialises: for bytes, nothing is written.
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    friend bool operator==(const ModBufferAllocator&, const ModBufferAllocator&) noexcept { return true; }
};

using ModBuffer = std::vector<uint8_t, ModBufferAllocator<uint8_t>>;

}  // namespace KestrovanV4
