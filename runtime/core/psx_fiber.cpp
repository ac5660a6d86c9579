/*
 * Switches between stacks cooperatively on top of ucontext: a created fiber owns a heap stack and
 * a saved context, and s_current names the one running. A plain thread has to go through
 * psx_fiber_convert_thread before its first switch if anything is to come back to it, because with
 * no current fiber the switch saves nothing. The converted record starts zeroed, without a stack
 * of its own, and its context is filled by the first switch away from it.
 */
#include "core/psx_fiber.h"

#include <ucontext.h>

#include <cstdint>
#include <cstdlib>
#include <new>

struct PsxFiber {
    ucontext_t ctx;
    void* stack;
    PsxFiberEntry entry;
    void* arg;
};

namespace {
PsxFiber* s_current;

// Kept out of line: getcontext returns twice, which would pin the caller's locals.
__attribute__((noinline)) int capture(ucontext_t* ctx) { return getcontext(ctx); }

// makecontext passes int arguments only: the record's address arrives in two halves.
void psx_fiber_trampoline(unsigned lo, unsigned hi) {
    auto* f = reinterpret_cast<PsxFiber*>((static_cast<uintptr_t>(hi) << 32) | lo);
    f->entry(f->arg);
    std::abort();  // a fiber body must never return: there is no successor context
}
}  // namespace

PsxFiber* psx_fiber_create(size_t stack_size, PsxFiberEntry entry, void* arg) {
    if (stack_size < 8192) stack_size = 8192;
    auto* f = static_cast<PsxFiber*>(std::calloc(1, sizeof(PsxFiber)));
    if (!f) return nullptr;
    f->stack = std::malloc(stack_size);
    // Both failures share one exit: the record was zeroed and free accepts null.
    if (!f->stack || capture(&f->ctx) != 0) {
        std::free(f->stack);
        std::free(f);
        return nullptr;
    }
    f->entry = entry;
    f->arg = arg;
    f->ctx.uc_stack.ss_sp = f->stack;
    f->ctx.uc_stack.ss_size = stack_size;
    f->ctx.uc_link = nullptr;
    const auto bits = reinterpret_cast<uintptr_t>(f);
    makecontext(&f->ctx, reinterpret_cast<void (*)()>(psx_fiber_trampoline), 2,
                static_cast<unsigned>(bits & 0xFFFFFFFFu), static_cast<unsigned>(static_cast<uint64_t>(bits) >> 32));
    return f;
}

void psx_fiber_switch(PsxFiber* target) {
    if (!target || target == s_current) return;
    PsxFiber* from = s_current;
    // Must precede the swap: code after swapcontext runs only when another fiber switches back.
    s_current = target;
    if (from)
        swapcontext(&from->ctx, &target->ctx);
    else
        setcontext(&target->ctx);
}

PsxFiber* psx_fiber_current() { return s_current; }

PsxFiber* psx_fiber_convert_thread() {
    if (!s_current) s_current = static_cast<PsxFiber*>(std::calloc(1, sizeof(PsxFiber)));
    return s_current;
}

void psx_fiber_destroy(PsxFiber* fiber) {
    if (!fiber) return;
    if (fiber == s_current) s_current = nullptr;
    std::free(fiber->stack);
    std::free(fiber);
}
