#pragma once
// Memory the process has not written yet costs a page fault per 4 KiB on first write; on a
// virtual machine each fault is an exit that costs ~10x the kernel's own work. Mapping a whole
// range in one call costs about as much as a tenth of those faults.
#include <cstddef>

// Maps the pages under [p, p + bytes) writable without changing their contents. Advice only:
// false where the kernel refuses (older kernels, other systems); the pages then fault in when
// written.
bool host_pages_populate(void* p, std::size_t bytes);

// Zeroes [p, p + bytes), mapping its pages in one call first.
void host_pages_zero(void* p, std::size_t bytes);
