/*
 * Walks a GPU linked list at one header or word per cycle and reports it through caller-supplied
 * callbacks. dma_gpu_ll_start arms a GpuListWalker, dma_gpu_ll_advance turns elapsed cycles into
 * calls of step, and finish stops the walk and reports its end. dma_gpu_ll_lookahead runs the same
 * state sequence on a copy, so its timing must change together with that of step.
 */
#include "core/dma_gpu_ll.h"

#include <cstring>

namespace {
constexpr uint32_t kEndMarker = 0xFFFFFF;

inline uint32_t resolve(const GpuLlOps* ops, void* ctx, uint32_t a) {
    return ops->resolve_address ? ops->resolve_address(ctx, a) : a;
}

// The walker goes idle before complete is called, so the callback sees a stopped walk. The aborted
// flag is set here but not cleared: it stays until a start or a cancel zeroes the walker.
void finish(GpuListWalker* w, const GpuLlOps* ops, void* ctx, int aborted) {
    w->wait = 0;
    w->active = 0;
    w->state = 0;
    if (aborted) w->aborted = 1;
    if (ops->complete) ops->complete(ctx, aborted);
}

void step(GpuListWalker* w, const GpuLlOps* ops, void* ctx) {
    w->wait = 0;
    switch (w->state) {
    case 1: {
        // The node limit ends a list that loops back on itself and would otherwise run without
        // end.
        if (w->nodes >= w->max_nodes) {
            finish(w, ops, ctx, 1);
            return;
        }
        w->node_addr = resolve(ops, ctx, w->node_addr);
        const uint32_t header = ops->read_word(ctx, w->node_addr);
        if (ops->observe_header) ops->observe_header(ctx, w->node_addr, header);
        ++w->nodes;
        ++w->words;
        // The top byte is the word count and the low 24 bits are the next node: 0x02001000 means
        // two words, then the node at 0x001000.
        w->node_words = header >> 24;
        w->word_index = 0;
        w->next_addr = header & kEndMarker;
        if (w->node_words > 0) {
            w->state = 2;
            w->node_emits = 1;
            step(w, ops, ctx);  // beginning a node shares the header's cycle
            return;
        }
        w->ot_rank = w->ot_rank == -1 ? 0 : w->ot_rank + 1;
        w->node_emits = ops->begin_node ? ops->begin_node(ctx, w->node_addr, 0) != 0 : 1;
        if (w->next_addr == kEndMarker) {
            finish(w, ops, ctx, 0);
            return;
        }
        w->node_addr = resolve(ops, ctx, w->next_addr);
        return;
    }
    case 2:
        w->node_emits = ops->begin_node ? ops->begin_node(ctx, w->node_addr, w->node_words) != 0 : 1;
        w->state = 3;
        return;
    case 3: {
        const uint32_t addr = resolve(ops, ctx, w->node_addr + 4 + 4 * w->word_index);
        // A node refused by begin_node still takes one cycle per word and counts in words; its
        // words are just neither read nor emitted.
        if (w->node_emits) {
            const uint32_t word = ops->read_word(ctx, addr);
            if (ops->emit_word) ops->emit_word(ctx, addr, word);
        }
        ++w->words;
        if (++w->word_index >= w->node_words) {
            if (w->next_addr == kEndMarker) {
                finish(w, ops, ctx, 0);
                return;
            }
            w->state = 1;
            w->node_addr = resolve(ops, ctx, w->next_addr);
        }
        return;
    }
    default:
        w->active = 0;
        w->state = 0;
        w->aborted = 1;
        if (ops->complete) ops->complete(ctx, 1);
        return;
    }
}
}  // namespace

void dma_gpu_ll_start(GpuListWalker* w, uint32_t start_addr, uint32_t max_nodes) {
    *w = GpuListWalker{};
    w->active = 1;
    w->state = 1;
    w->start_addr = w->node_addr = start_addr;
    w->wait = 1;
    w->max_nodes = max_nodes;
    w->ot_rank = -1;
}

void dma_gpu_ll_cancel(GpuListWalker* w) { *w = GpuListWalker{}; }

// An idle walker gives the largest value, so it never wins a minimum over event times.
uint32_t dma_gpu_ll_cycles_to_event(const GpuListWalker* w) {
    if (!w->active) return 0xFFFFFFFFu;
    return w->wait ? w->wait : 1;
}

void dma_gpu_ll_advance(GpuListWalker* w, uint32_t cycles, const GpuLlOps* ops, void* ctx) {
    if (!w->active || cycles == 0 || !ops || !ops->read_word) return;
    if (cycles < w->wait) {
        w->wait -= cycles;
        return;
    }
    // With wait 1 and 3 cycles, left is 2 and the walk takes three steps: one right below and two
    // in the loop.
    uint32_t left = cycles - w->wait;
    step(w, ops, ctx);
    while (left >= 1 && w->active) {
        --left;
        step(w, ops, ctx);
    }
    if (w->active) w->wait = 1;
}

uint32_t dma_gpu_ll_lookahead(const GpuListWalker* w0, uint32_t window, const GpuLlOps* ops, void* ctx,
                              const uint8_t* ram, uint32_t* pages) {
    if (!w0->active) return 0xFFFFFFFFu;
    GpuListWalker w = *w0;
    // A word of plain RAM the walk reads at a, its page marked; false where the look-ahead stops.
    const auto peek = [&](uint32_t a, uint32_t& word) {
        // Below 8 MiB the mask folds four mirrors onto the 2 MiB buffer.
        if (resolve(ops, ctx, a) != a || (a & 3) || a >= 0x800000) return false;
        const uint32_t off = a & 0x1FFFFF;
        // One element of pages covers 32 pages, or 128 KiB: offset 0x23000 sets bit 3 of pages[1].
        pages[off >> 17] |= 1u << ((off >> 12) & 31);
        std::memcpy(&word, ram + off, 4);
        return true;
    };
    // t: the offset of the next step, as dma_gpu_ll_advance takes them.
    for (uint32_t t = w.wait ? w.wait : 1; t <= window; ++t) {
        switch (w.state) {
        case 1: {
            uint32_t header;
            if (w.nodes >= w.max_nodes || !peek(w.node_addr, header)) return t;
            ++w.nodes;
            w.node_words = header >> 24;
            w.word_index = 0;
            w.next_addr = header & kEndMarker;
            if (w.node_words > 0) {
                w.state = 3;  // the header and the node's beginning share a cycle
                continue;
            }
            if (w.next_addr == kEndMarker) return t;
            w.node_addr = w.next_addr;
            continue;
        }
        case 2: w.state = 3; continue;
        case 3: {
            uint32_t word;
            // Words of a node that begin_node refused are tested too, so the look-ahead may stop
            // early there.
            if (!peek(w.node_addr + 4 + 4 * w.word_index, word) || (word >> 24) == 0x1F) return t;
            if (++w.word_index >= w.node_words) {
                if (w.next_addr == kEndMarker) return t;
                w.state = 1;
                w.node_addr = w.next_addr;
            }
            continue;
        }
        default: return t;
        }
    }
    return window;
}
