#pragma once
// What a shard made by our tool may read besides the host callback table, so that its functions
// can hold guest registers and cycles in locals: guest RAM and the instruction-cache tags for the
// inline fast paths, and operations that tell it how long nothing can happen, hand back what it
// held and say where its stores may land directly. Offered through the optional export
// overlay_init_view(view); a shard without it, or a host that never calls it, takes the table's
// operations for everything. Fields are only ever added at the end: a shard takes the view only
// when size covers every field it knows.
#include <cstdint>

struct CPUState;

struct OverlayShardView {
    uint32_t version;  // kOverlayShardViewVersion
    uint32_t size;     // sizeof(OverlayShardView)
    uint8_t* ram;                 // guest RAM, 2 MiB, physical offsets
    const uint32_t* icache_tags;  // the 1024 instruction-cache tags (a tag equal to the PC is a hit)
    // Cycles the shard may hold before a charge could service a device, when every interrupt check
    // meanwhile would find nothing to do and RAM loads of every width may take the fast path; 0
    // otherwise.
    uint32_t (*quiet)(const CPUState* cpu);
    // Charges the held cycles (as psx_advance_cycles) and counts the interrupt checks the shard
    // skipped as quiet, as the filtered check would have counted them.
    void (*settle)(uint32_t cycles, uint32_t quiet_checks);
    // The timed loads the interpreter makes (the fast RAM path included).
    uint32_t (*load_word)(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t regs);
    uint32_t (*load_half)(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t regs);
    // quiet, and the clock (the batch included) with nothing held, so that a shard can time
    // HI/LO itself while the budget lasts.
    uint32_t (*quiet_at)(const CPUState* cpu, uint64_t* now);
    // 1 when every store of any width into the 4 KiB RAM page holding off may be written straight
    // into RAM (and counted in *store_count) as the bus's own inline path would, until the shard
    // next calls the host: nothing records, watches or notes stores there.
    int (*store_page)(const CPUState* cpu, uint32_t off);
    uint64_t* store_count;
};
constexpr uint32_t kOverlayShardViewVersion = 1;

const OverlayShardView* overlay_shard_view();
uint32_t overlay_shard_quiet(const CPUState* cpu);
uint32_t overlay_shard_quiet_at(const CPUState* cpu, uint64_t* now);
int overlay_shard_store_page(const CPUState* cpu, uint32_t off);
void overlay_shard_settle(uint32_t cycles, uint32_t quiet_checks);
