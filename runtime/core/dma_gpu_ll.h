#pragma once
#include <cstdint>

// Timed walker of a GPU linked list (DMA channel 2, sync mode 2): one header or word per cycle.
struct GpuListWalker {
    uint8_t active;      // a walk runs
    uint8_t state;       // 1 header, 2 begin node, 3 node word; 0 idle
    uint8_t node_emits;  // begin_node's verdict for the current node
    uint8_t aborted;
    uint32_t start_addr, node_addr, next_addr, node_words, word_index, wait, nodes, max_nodes, words;
    int32_t ot_rank;  // empty nodes met so far minus one
};

struct GpuLlOps {
    uint32_t (*resolve_address)(void* ctx, uint32_t addr);
    uint32_t (*read_word)(void* ctx, uint32_t addr);
    void (*observe_header)(void* ctx, uint32_t node_addr, uint32_t header);
    int (*begin_node)(void* ctx, uint32_t node_addr, uint32_t word_count);
    void (*emit_word)(void* ctx, uint32_t addr, uint32_t word);
    void (*complete)(void* ctx, int aborted);
};

void dma_gpu_ll_start(GpuListWalker* w, uint32_t start_addr, uint32_t max_nodes);
void dma_gpu_ll_cancel(GpuListWalker* w);
uint32_t dma_gpu_ll_cycles_to_event(const GpuListWalker* w);
void dma_gpu_ll_advance(GpuListWalker* w, uint32_t cycles, const GpuLlOps* ops, void* ctx);
// Cycles from now to the walk's next step a CPU could notice: its end (the DMA interrupt) or a
// word whose top byte is 1Fh (a GPU interrupt request, or data that looks like one). Reads the
// list ahead in ram (2 MiB) without side effects for at most window cycles and returns window
// when neither falls inside; stops early where the walk would leave plain RAM or where
// resolve_address moves an address. Sets the bit of every 4 KiB RAM page it read in pages[16]:
// a store there before the walk gets past it must bring the walk up to date first.
uint32_t dma_gpu_ll_lookahead(const GpuListWalker* w, uint32_t window, const GpuLlOps* ops, void* ctx,
                              const uint8_t* ram, uint32_t* pages);

// Statistics of the DMA controller's walks (not snapshotted, kept across dma_init).
struct GpuOtCancelRecord {
    uint32_t pc, chcr, nodes, words, cycles, polls;
};
struct GpuOtStats {
    uint64_t starts, starts_dropped, completes, cancels;
    uint32_t nodes_last, nodes_max, words_last, words_max;
    uint64_t cycles_last, cycles_max;
    uint8_t active;
    uint64_t reads_total, reads_in_walk;
    uint32_t initiator_pc;
    uint32_t cancel_ring_count;
    GpuOtCancelRecord cancel_ring[8];
};
extern const GpuLlOps gpu_ll_ops;
void dma_debug_get_gpu_ot_stats(GpuOtStats* out);
