/*
 * Counts dispatcher bails by pair of site return address and wild pc, and latches the details of
 * the first bail and of the first time $ra turns into 1. The counts sit in a fixed hash table,
 * which psx_bail_ledger_top scans for the most frequent pair. Nothing here resets the table or the
 * latches, so they cover the whole run.
 */
#include <cstdint>

#include "core/cpu_state.h"
#include "core/exceptions.h"
#include "core/traps.h"
#include "core/psx_cycles.h"

// Dispatcher bail ledger and return-address tripwire: diagnostics kept apart from the traps so
// that recorders can link them alone.
uint32_t g_bail_first_site_ra, g_bail_first_wild_pc, g_bail_first_site_sp, g_bail_first_guest_sp;
uint32_t g_bail_first_frame, g_bail_first_in_exc;
int g_ra_tw_latched;
uint32_t g_ra_tw_site, g_ra_tw_pc, g_ra_tw_prev_ra, g_ra_tw_frame, g_ra_tw_in_exc, g_ra_tw_sp;

namespace {
struct BailLedgerEntry {
    uint32_t site_ra, wild_pc, site_sp, guest_sp;
    uint64_t count;
    uint32_t frame;
    uint8_t used;
};
BailLedgerEntry s_bail_ledger[1024];
uint32_t s_bail_unique;
int s_bail_first_latched;
}  // namespace

void psx_bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp) {
    if (!s_bail_first_latched) {
        s_bail_first_latched = 1;
        g_bail_first_site_ra = site_ra;
        g_bail_first_wild_pc = wild_pc;
        g_bail_first_site_sp = site_sp;
        g_bail_first_guest_sp = guest_sp;
        g_bail_first_frame = static_cast<uint32_t>(s_frame_count);
        g_bail_first_in_exc = psx_get_in_exception();
    }
    // Hashes the pair to one of 1024 slots and probes 16 from there, wrapping at the end: home
    // 1020 tries 1020 to 1023, then 0 to 11.
    const uint32_t home = ((site_ra * 0x9E3779B1u) ^ (wild_pc * 0x9E37u)) & 0x3FF;
    for (uint32_t i = 0; i < 16; ++i) {
        BailLedgerEntry& e = s_bail_ledger[(home + i) & 0x3FF];
        if (!e.used) {
            e = BailLedgerEntry{site_ra, wild_pc, site_sp, guest_sp, 1, static_cast<uint32_t>(s_frame_count), 1};
            ++s_bail_unique;
            return;
        }
        if (e.site_ra == site_ra && e.wild_pc == wild_pc) {
            ++e.count;
            return;
        }
    }
    // All 16 slots hold other pairs, so the bail is added to the home entry and the sum of the
    // counts stays right.
    ++s_bail_ledger[home].count;
}

void psx_bail_ledger_top(uint32_t* site_ra, uint32_t* wild_pc, uint32_t* site_sp, uint32_t* guest_sp,
                         uint64_t* count, uint32_t* unique) {
    const BailLedgerEntry* best = nullptr;
    // On a tie the lowest slot wins. An empty ledger reports zeros.
    for (const BailLedgerEntry& e : s_bail_ledger)
        if (e.used && (!best || e.count > best->count)) best = &e;
    const BailLedgerEntry none{};
    if (!best) best = &none;
    if (site_ra) *site_ra = best->site_ra;
    if (wild_pc) *wild_pc = best->wild_pc;
    if (site_sp) *site_sp = best->site_sp;
    if (guest_sp) *guest_sp = best->guest_sp;
    if (count) *count = best->count;
    if (unique) *unique = s_bail_unique;
}

void psx_ra_tripwire(CPUState* cpu, uint32_t prev_ra, uint32_t pc, uint32_t site) {
    // Only the first change of $ra to 1 is latched; a value that was already 1 is ignored.
    if (g_ra_tw_latched || cpu->r[31] != 1 || prev_ra == 1) return;
    g_ra_tw_latched = 1;
    g_ra_tw_site = site;
    g_ra_tw_pc = pc;
    g_ra_tw_prev_ra = prev_ra;
    g_ra_tw_frame = static_cast<uint32_t>(s_frame_count);
    g_ra_tw_in_exc = psx_get_in_exception();
    g_ra_tw_sp = cpu->r[29];
}

