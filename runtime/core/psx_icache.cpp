/*
 * Keeps the tags of the guest's instruction cache so that fetches which miss cost guest cycles.
 * The inline check in the header settles hits, and psx_icache_fetch_miss refills a four-word line
 * and charges for it. The shadow functions let a recorded run be replayed from the same tags:
 * record_begin saves them, replay_begin sets the live tags aside and rewinds, and replay_end or
 * abort puts the live ones back.
 */
#include "core/psx_icache.h"

#include <cstring>

#include "core/cpu_state.h"
#include "core/pst_cursor.h"
#include "core/psx_cycles.h"
#include "core/psx_env.h"

uint32_t g_psx_icache_tv[1024];
int g_psx_icache_active = -1;

namespace {
int s_icache_shadow_state;  // 0 idle, 1 entry tags saved, 2 replaying
uint32_t s_icache_shadow_entry[1024];
uint32_t s_icache_shadow_live[1024];

int icache_active() {
    if (g_psx_icache_active < 0) g_psx_icache_active = psx_env_default_on("PSX_ICACHE");
    return g_psx_icache_active;
}
}  // namespace

void psx_icache_reset() {
    g_psx_icache_active = psx_env_default_on("PSX_ICACHE");
    for (uint32_t& t : g_psx_icache_tv) t = 1;
}

int psx_icache_enabled() { return icache_active(); }

void psx_icache_fetch_miss(CPUState* cpu, uint32_t pc) {
    // While g_ls_replay_active is set, tags and cycles stay untouched unless replay_begin has
    // rewound the tags.
    if (g_ls_replay_active && s_icache_shadow_state != 2) return;
    if (!icache_active()) return;
    uint32_t* line = &g_psx_icache_tv[(pc >> 2) & 0x3FC];
    uint32_t word = (pc >> 2) & 3;
    if (line[word] == pc) return;
    // A miss ends the current load shadow.
    cpu->reg_delay[cpu->delay_index] = 0;
    cpu->delay_index = 0;
    uint32_t cost;
    if (pc > 0x9FFFFFFFu) {
        cost = 4;  // KSEG1 and above: uncached, tags unchanged
    } else {
        uint32_t base = pc & ~0xFu;
        // Only the missed word and those after it get loaded. For pc 0x80010008, word is 2: slots
        // 2 and 3 end up as plain addresses that can hit, slots 0 and 1 keep bit 1 and still miss,
        // and the cost is 7 - 2 = 5 cycles.
        for (uint32_t i = 0; i < 4; ++i) line[i] = base + 4 * i + 2;
        for (uint32_t i = word; i < 4; ++i) line[i] &= ~2u;
        cost = 7 - word;
    }
    psx_advance_cycles(cost);
}

void psx_icache_fetch_fn(CPUState* cpu, uint32_t pc) { psx_icache_fetch(cpu, pc); }

int psx_icache_shadow_record_begin() {
    if (s_icache_shadow_state != 0) return 0;
    std::memcpy(s_icache_shadow_entry, g_psx_icache_tv, sizeof g_psx_icache_tv);
    s_icache_shadow_state = 1;
    return 1;
}

int psx_icache_shadow_replay_begin() {
    if (s_icache_shadow_state != 1) return 0;
    std::memcpy(s_icache_shadow_live, g_psx_icache_tv, sizeof g_psx_icache_tv);
    std::memcpy(g_psx_icache_tv, s_icache_shadow_entry, sizeof g_psx_icache_tv);
    s_icache_shadow_state = 2;
    return 1;
}

void psx_icache_shadow_replay_end() {
    if (s_icache_shadow_state != 2) return;
    std::memcpy(g_psx_icache_tv, s_icache_shadow_live, sizeof g_psx_icache_tv);
    s_icache_shadow_state = 0;
}

void psx_icache_shadow_abort() {
    // In state 1 the live tags were never replaced, so there is nothing to put back.
    if (s_icache_shadow_state == 2) std::memcpy(g_psx_icache_tv, s_icache_shadow_live, sizeof g_psx_icache_tv);
    s_icache_shadow_state = 0;
}

namespace {
void tag_fields(PstCursor& c) {
    for (uint32_t& t : g_psx_icache_tv) pst_u32(c, t, "tag");
}
}  // namespace

uint32_t psx_icache_snapshot_bytes() { return pst_size_of(tag_fields); }
void psx_icache_snapshot_write(uint8_t* buf) { pst_write(tag_fields, buf); }
int psx_icache_snapshot_read(const uint8_t* buf, uint32_t size) { return pst_read(tag_fields, buf, size); }
