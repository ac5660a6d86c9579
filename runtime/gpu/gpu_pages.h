#pragma once
#include <cstddef>

// Large zero-filled blocks (diagnostic rings, the supersampled shadow): mapped untouched, in huge
// pages where the kernel offers them, so a block costs a fault per 2 MiB as it is first written
// and a TLB entry per 2 MiB while it is drawn into. Null when memory is short.
void* gpu_pages_alloc(size_t bytes);
void gpu_pages_free(void* p, size_t bytes);
