// The data-shard recorder's bus notes and statistics. Tracked bytes live in one index space: RAM
// (all mirrors folded) at 0 to 0x1FFFFF, the scratchpad at 0x200000 to 0x2003FF. One flag byte
// per index keeps a note to a load and a store; arming clears only the pages the last recording
// touched.
#include <cstdio>
#include <cstring>

#include "core/memory.h"
#include "overlay/data_shards_internal.h"

namespace ds {

int s_enabled, s_poisoned;
// The entry state of the current recording, written by arm and compared or copied at the return.
uint32_t s_armed_key, s_armed_sp, s_armed_ra, s_armed_args[4];
CPUState* s_armed_cpu;
uint64_t s_armed_cycle;
uint8_t *s_read, *s_write, *s_first;
uint8_t s_page_touched[kPages];
// The touched pages in order of first use, s_ntouched of them; s_page_touched keeps duplicates
// out, so kPages slots are enough.
uint16_t s_touched[kPages];
int s_ntouched;
uint32_t s_touched_bytes;
DataShardStats s_stats;
char s_folder[1024];

// Marks the recording as worthless without ending it: g_ds_recording stays on until the matching
// return. The first reason alone is counted, as later calls find s_poisoned set.
void poison(Reason r) {
    if (!g_ds_recording || s_poisoned) return;
    s_poisoned = 1;
    ++s_stats.captures_poisoned;
    // Indexed by Reason, so the order must follow that enum.
    uint32_t* counters[] = {&s_stats.poison_mmio, &s_stats.poison_dma, &s_stats.poison_thread, &s_stats.poison_budget,
                            &s_stats.poison_stale};
    ++*counters[r];
    s_stats.last_poison_key = s_armed_key;
}

uint8_t byte_at(uint32_t index) {
    return index < kScratchIndex ? memory_get_ram_ptr()[index] : memory_get_scratchpad_ptr()[index - kScratchIndex];
}

void clear_touched() {
    for (int k = 0; k < s_ntouched; ++k) {
        const uint32_t p = s_touched[k];
        // The scratchpad page has 1024 indices; clearing 4096 there would run past the end of the
        // buffers.
        const uint32_t lo = p * 4096, n = (p == 512 ? 1024 : 4096);
        std::memset(s_read + lo, 0, n);
        std::memset(s_write + lo, 0, n);
        s_page_touched[p] = 0;
    }
    s_ntouched = 0;
    s_touched_bytes = 0;
}

namespace {

// Index of a guest address: >= 0 tracked, -1 ignored (BIOS ROM and above), -2 I/O space.
int64_t classify(uint32_t addr) {
    // Covers the RAM mirrors in each segment: 0x80212345 folds to 0x12345.
    if ((addr & 0x1F800000u) == 0) return addr & 0x1FFFFF;
    const uint32_t phys = addr & 0x1FFFFFFF;
    // 0x1F800010 becomes 0x200010, just behind RAM in the index space.
    if (phys >= 0x1F800000u && phys <= 0x1F8003FFu) return phys - 0x1F600000u;
    return phys <= 0x1FBFFFFFu ? -2 : -1;
}

// One counted byte: its page is touched; false once the budget poisons the recording.
bool count(uint32_t index) {
    const uint32_t page = index >> 12;
    if (!s_page_touched[page]) {
        s_page_touched[page] = 1;
        s_touched[s_ntouched++] = uint16_t(page);
    }
    // Counts newly set flags rather than accesses. A byte read first and written later sets two
    // flags and so counts twice.
    if (++s_touched_bytes > kBudget) {
        poison(kBudget_);
        return false;
    }
    return true;
}

// Sorts each byte of an access into input or output. For a load it must run before memory changes,
// as it samples the byte here.
void note(uint32_t addr, int width, bool write) {
    if (!g_ds_recording || s_poisoned) return;
    const int64_t at = classify(addr);
    if (at == -2) {
        poison(kMmio);
        return;
    }
    if (at < 0) return;
    for (int i = 0; i < width; ++i) {
        const uint32_t index = uint32_t(at) + uint32_t(i);
        // A byte the routine already wrote is its own output, so loading it later makes no input
        // and storing it again adds nothing. Bytes past the end of the scratchpad are dropped.
        if (index >= kSpace || s_write[index]) continue;
        if (write) {
            s_write[index] = 1;
        } else {
            if (s_read[index]) continue;
            s_read[index] = 1;
            // Kept from the first read, before a later store by the routine can change it.
            s_first[index] = byte_at(index);
        }
        // Stops in mid-access once poisoned; the flags set so far are cleared through the touched
        // list.
        if (!count(index)) return;
    }
}

}  // namespace
}  // namespace ds

using namespace ds;

void ds_note_read(uint32_t address, int width) { note(address, width, false); }
void ds_note_write(uint32_t address, int width) { note(address, width, true); }
void ds_note_dma_write() {
    if (g_ds_recording) poison(kDma);
}
void ds_note_mmio() {
    if (g_ds_recording) poison(kMmio);
}
void ds_note_thread_switch() {
    if (g_ds_recording) poison(kThread);
}

void ds_set_enabled(int on) { s_enabled = on; }

void ds_init(const char* cache_root, const char* game_id) {
    if (!cache_root || !game_id || !*cache_root || !*game_id) return;
    // Built aside so that a path too long to fit leaves the earlier s_folder as it was.
    char folder[sizeof s_folder];
    const int n = std::snprintf(folder, sizeof folder, "%s/%s/datashards", cache_root, game_id);
    if (n > 0 && n < int(sizeof folder)) std::memcpy(s_folder, folder, size_t(n) + 1);
}

const DataShardStats& ds_stats() { return s_stats; }

int ds_stats_json(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    const DataShardStats& s = s_stats;
    const int n = std::snprintf(
        buf, size_t(size),
        "\"enabled\":%d,\"enters\":%llu,\"replays\":%llu,\"captures_armed\":%llu,\"captures_ok\":%llu,"
        "\"captures_poisoned\":%llu,\"verify_fail\":%llu,\"shards\":%u,\"bytes_replayed\":%llu,\"cyc_credited\":%llu,"
        "\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\",\"poison_mmio\":%u,\"poison_dma\":%u,"
        "\"poison_thread\":%u,\"poison_budget\":%u,\"poison_stale\":%u",
        s_enabled, static_cast<unsigned long long>(s.enters), static_cast<unsigned long long>(s.replays),
        static_cast<unsigned long long>(s.captures_armed), static_cast<unsigned long long>(s.captures_ok),
        static_cast<unsigned long long>(s.captures_poisoned), static_cast<unsigned long long>(s.verify_fails), s.shards,
        static_cast<unsigned long long>(s.bytes_replayed), static_cast<unsigned long long>(s.cycles_credited),
        g_ds_recording, s.last_key, s.last_poison_key, s.poison_mmio, s.poison_dma, s.poison_thread, s.poison_budget,
        s.poison_stale);
    // snprintf reports the length it wanted. If that is 700 and size is 512, the buffer holds 511
    // characters and a NUL, and 511 is returned.
    return n < 0 ? 0 : (n < size ? n : size - 1);
}
