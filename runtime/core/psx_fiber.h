#pragma once
#include <cstddef>

// Cooperative user-space contexts on the main thread, one stack each.
struct PsxFiber;
using PsxFiberEntry = void (*)(void* arg);

PsxFiber* psx_fiber_create(size_t stack_size, PsxFiberEntry entry, void* arg);
void psx_fiber_switch(PsxFiber* target);
PsxFiber* psx_fiber_current();
PsxFiber* psx_fiber_convert_thread();
void psx_fiber_destroy(PsxFiber* fiber);
