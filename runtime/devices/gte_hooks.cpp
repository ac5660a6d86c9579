// GTE enhancements: widescreen projection, geometry-correction cache, precision timeline,
// precise NCLIP and the (empty) probe rings.
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "devices/gte.h"
#include "devices/pgxp.h"

using namespace Kestrovan::GTE;

// Static storage starts out zeroed, so each callback is null until it is filled in; the ones
// called here are tested for null first.
GteWsHooks g_gte_ws_hooks;

namespace {

bool present_43() { return g_gte_ws_hooks.present_native_43 && g_gte_ws_hooks.present_native_43(); }

// Scale factors stay below this so that IR1*n (about 2^32) times a factor fits in 64 bits.
constexpr int64_t kMaxScaleTerm = int64_t{1} << 30;

// Horizontal factor as a reduced fraction. Equal terms mean no scaling, and gte_ws_scale_x relies
// on that test.
int32_t s_ws_xnum = 1, s_ws_xden = 1;
bool s_ws_suppress = false;
int32_t s_ws_far_threshold = 900;
bool s_ws_dome_on = false;
int32_t s_ws_dome_num = 1, s_ws_dome_den = 1;
uint32_t s_ws_dome_call_sites[32];
int s_ws_dome_call_sites_n = 0;
// The minimum starts at the largest int32_t so that the first depth noted replaces it.
int32_t s_ws_sz_min = 0x7FFFFFFF, s_ws_sz_max = 0, s_ws_sz_n = 0, s_ws_sz_far = 0;

struct DomeProbeEntry {
    uint32_t caller, count, max_sz3;
};
bool s_dome_probe_on = false;
int32_t s_dome_probe_thr = 4000;
DomeProbeEntry s_dome_probe[48];

struct GeomEntry {
    int32_t x, y;  // 16.16 screen position after offsets and scaling
    // The entry counts only while this equals s_geom_generation. Bumping that counter drops the
    // whole 64 MiB table at once without clearing it.
    uint32_t generation;
    // Set when two different precise positions fall on the same pixel; lookups then refuse the
    // entry for the rest of the generation.
    uint32_t ambiguous;
};
static_assert(sizeof(GeomEntry) == 16);
constexpr uint32_t kGeomEntries = 0x400000;  // 2048 x 2048 integer screen positions

bool s_geom_enabled = false;
GeomEntry* s_geom_cache = nullptr;
uint32_t s_geom_generation = 1;
uint32_t s_geom_lookups = 0, s_geom_hits = 0, s_geom_miss_unrec = 0, s_geom_miss_ambig = 0;

uint32_t s_speculative_depth = 0;
// Remembers an invalidation that arrived inside a speculative section, so the outermost end can
// apply it.
bool s_speculative_timeline_invalidated = false;

int32_t s_nclip_last_native = 0;
bool s_nclip_last_precise_valid = false;
int8_t s_nclip_last_precise_sign = 0;
uint64_t s_nclip_precise_hits = 0, s_nclip_fallbacks = 0, s_nclip_disagreements = 0;

void new_geometry_generation() {
    if (++s_geom_generation == 0) {
        // After the counter wraps, old entries could match a reused number, so the table is wiped.
        // Generation 0 is skipped because it marks zeroed, never written entries.
        if (s_geom_cache) std::memset(s_geom_cache, 0, sizeof(GeomEntry) * kGeomEntries);
        s_geom_generation = 1;
    }
}

// Reduces a/b and rejects factors too large for the 64-bit projection product.
bool reduce_factor(int64_t a, int64_t b, int32_t* num, int32_t* den) {
    // Both terms must be positive, which the callers check first; two zeros would make the divisor
    // 0. On rejection the outputs stay untouched.
    const int64_t g = std::gcd(a, b);
    a /= g;
    b /= g;
    if (a >= kMaxScaleTerm || b >= kMaxScaleTerm) return false;
    *num = static_cast<int32_t>(a);
    *den = static_cast<int32_t>(b);
    return true;
}

// Multiplying before dividing keeps the fraction: -7 * 3 / 4 is -21 / 4, giving -5.
inline int64_t scale(int64_t x, int32_t num, int32_t den) { return x * num / den; }  // truncates towards zero

inline bool dome_active() { return s_ws_dome_on && s_ws_dome_num != s_ws_dome_den; }

void note_depth(uint32_t sz3, bool& noted) {
    // The noted flag limits a vertex to one sample, and replayed commands leave the statistics
    // alone.
    if (noted || gte_replay_sandbox_open()) return;
    noted = true;
    const int32_t z = static_cast<int32_t>(sz3);
    if (z < s_ws_sz_min) s_ws_sz_min = z;
    if (z > s_ws_sz_max) s_ws_sz_max = z;
    ++s_ws_sz_n;
}
inline void note_far() {
    if (!gte_replay_sandbox_open()) ++s_ws_sz_far;
}

bool is_dome_site() {
    if (s_ws_dome_call_sites_n <= 0) return false;
    // A MIPS call returns 8 bytes past the jump because of its delay slot, so subtracting 8 gives
    // the call itself. The mask drops the segment bits: 0x80012348 becomes 0x00012340, the form in
    // which the sites are stored.
    const uint32_t site = (gte_caller_ra() - 8) & 0x1FFFFFFFu;
    for (int i = 0; i < s_ws_dome_call_sites_n; ++i)
        if (s_ws_dome_call_sites[i] == site) return true;
    return false;
}

void dome_probe_note(uint32_t sz3) {
    if (gte_replay_sandbox_open() || !s_dome_probe_on || static_cast<int32_t>(sz3) < s_dome_probe_thr) return;
    const uint32_t caller = gte_caller_ra();
    DomeProbeEntry* slot = nullptr;
    // Search for the caller's own slot before taking a free one, so a caller never holds two. A
    // zero count marks a free slot. Once all slots are taken, new callers are dropped while known
    // ones keep counting.
    for (auto& e : s_dome_probe) {
        if (e.count != 0 && e.caller == caller) {
            slot = &e;
            break;
        }
    }
    if (!slot) {
        for (auto& e : s_dome_probe) {
            if (e.count == 0) {
                slot = &e;
                break;
            }
        }
    }
    if (!slot) return;
    ++slot->count;
    slot->caller = caller;
    if (sz3 > slot->max_sz3) slot->max_sz3 = sz3;
}

}  // namespace

namespace Kestrovan::GTE {

// Chooses at most one scale per vertex. Normal vertices get the aspect factor; with suppression
// on, only near ones do, and far ones get the dome factor if it is active. Listed dome sites skip
// the aspect factor and reach the second branch, where only far vertices are stretched.
int64_t gte_ws_scale_x(int64_t x, uint32_t sz3) {
    if (s_ws_xnum == s_ws_xden && !s_ws_dome_on && !s_dome_probe_on) return x;  // nothing configured
    bool noted = false;
    const bool far = static_cast<int32_t>(sz3) >= s_ws_far_threshold;
    if (s_ws_xnum != s_ws_xden && !present_43() && !is_dome_site()) {
        if (!s_ws_suppress) {
            x = scale(x, s_ws_xnum, s_ws_xden);
        } else {
            note_depth(sz3, noted);
            if (!far) {
                x = scale(x, s_ws_xnum, s_ws_xden);
            } else {
                note_far();
                if (dome_active() && !present_43()) x = scale(x, s_ws_dome_num, s_ws_dome_den);
            }
        }
    } else if (dome_active() && !present_43()) {
        note_depth(sz3, noted);
        if (far) {
            note_far();
            x = scale(x, s_ws_dome_num, s_ws_dome_den);
        }
    }
    // The probe sees every vertex that passes the early exit, scaled or not, which is why that
    // exit also tests the probe flag.
    dome_probe_note(sz3);
    return x;
}

void gte_geometry_record(uint32_t sxy2, int32_t x, int32_t y) {
    if (s_speculative_depth || gte_replay_sandbox_open() || !s_geom_enabled || !s_geom_cache) return;
    // The casts to int16_t restore the sign of each packed half, x in the low one and y in the
    // high one.
    const int32_t sx = static_cast<int16_t>(sxy2), sy = static_cast<int16_t>(sxy2 >> 16);
    // Saturated positions carry no sub-pixel information.
    if (sx < -1023 || sx > 1022 || sy < -1023 || sy > 1022) return;
    // Adding 1024 makes both coordinates non-negative, with 2048 entries per row. Position (0, 0)
    // lands at 1024 * 2048 + 1024 = 2098176.
    GeomEntry& e = s_geom_cache[static_cast<uint32_t>(sy + 1024) * 2048u + static_cast<uint32_t>(sx + 1024)];
    if (e.generation != s_geom_generation) {
        // The first vertex of a generation replaces whatever stale entry was here. Recording the
        // same position again changes nothing.
        e = GeomEntry{x, y, s_geom_generation, 0};
    } else if (e.x != x || e.y != y) {
        e.ambiguous = 1;
    }
}

void gte_nclip_precise(int32_t mac0, uint32_t sxy0, uint32_t sxy1, uint32_t sxy2) {
    // Store the native result and drop the old sign before any early return, so
    // gte_nclip_precise_bltz cannot pair this result with an earlier triangle's sign.
    s_nclip_last_native = mac0;
    s_nclip_last_precise_valid = false;
    if (s_speculative_depth || gte_replay_sandbox_open() || !(g_gte_ws_hooks.precise_nclip && g_gte_ws_hooks.precise_nclip())) return;
    int32_t x0, y0, x1, y1, x2, y2;
    // All three vertices need a precise position; a single miss counts as a fallback and leaves
    // the native sign in force.
    if (!pgxp_get_gte_sxy_checked(0, sxy0, 1, &x0, &y0) || !pgxp_get_gte_sxy_checked(1, sxy1, 1, &x1, &y1) ||
        !pgxp_get_gte_sxy_checked(2, sxy2, 1, &x2, &y2)) {
        ++s_nclip_fallbacks;
        return;
    }
    ++s_nclip_precise_hits;
    // Cross product of the edges from vertex 0, widened before subtracting. Points (0,0), (1,0),
    // (0,1) give 1 * 1 - 0 * 0 = 1, a positive sign.
    const int64_t d = (static_cast<int64_t>(x1) - x0) * (static_cast<int64_t>(y2) - y0) -
                      (static_cast<int64_t>(y1) - y0) * (static_cast<int64_t>(x2) - x0);
    s_nclip_last_precise_sign = static_cast<int8_t>(d < 0 ? -1 : (d > 0 ? 1 : 0));
    s_nclip_last_precise_valid = true;
    // A native zero counts as a disagreement when the precise result has a sign; a precise zero is
    // not counted.
    if ((d < 0 && mac0 >= 0) || (d > 0 && mac0 <= 0)) ++s_nclip_disagreements;
}

void gte_geometry_test_set_generation(uint32_t generation) { s_geom_generation = generation; }
uint32_t gte_geometry_test_generation() { return s_geom_generation; }

}  // namespace Kestrovan::GTE

void gte_set_display_aspect(int num, int den) {
    // Back to 1/1 first, so an invalid or too large ratio turns scaling off instead of keeping the
    // old one.
    s_ws_xnum = s_ws_xden = 1;
    if (num <= 0 || den <= 0) return;
    int32_t a, b;
    // The factor is 4:3 divided by the requested aspect. For 16:9 that is 36/48, reduced to 3/4,
    // which narrows the picture.
    if (reduce_factor(4 * static_cast<int64_t>(den), 3 * static_cast<int64_t>(num), &a, &b)) {
        s_ws_xnum = a;
        s_ws_xden = b;
    }
}

// Returns the new state, not the previous one.
bool gte_ws_set_suppress(int flag) { return s_ws_suppress = flag != 0; }
void gte_ws_set_far_threshold(int32_t threshold) { s_ws_far_threshold = threshold; }
int32_t gte_ws_get_far_threshold() { return s_ws_far_threshold; }

// Reading also resets the statistics, so each call covers the span since the last one. With no
// samples the minimum reads as 0.
void gte_ws_get_sz_stats(uint32_t* min, uint32_t* max, uint32_t* count, uint32_t* far) {
    if (min) *min = s_ws_sz_n == 0 ? 0u : static_cast<uint32_t>(s_ws_sz_min);
    if (max) *max = static_cast<uint32_t>(s_ws_sz_max);
    if (count) *count = static_cast<uint32_t>(s_ws_sz_n);
    if (far) *far = static_cast<uint32_t>(s_ws_sz_far);
    s_ws_sz_min = 0x7FFFFFFF;
    s_ws_sz_max = s_ws_sz_n = s_ws_sz_far = 0;
}

void gte_ws_set_dome_expand(int flag, int num, int den) {
    s_ws_dome_on = flag != 0;
    s_ws_dome_num = s_ws_dome_den = 1;
    const int64_t a = 3 * static_cast<int64_t>(num), b = 4 * static_cast<int64_t>(den);
    int32_t n, d;
    // Only aspects wider than 4:3 are accepted. 16:9 gives 48/36, reduced to 4/3, the inverse of
    // the display factor; 4:3 gives 12/12 and stays at 1/1.
    if (0 < b && b < a && reduce_factor(a, b, &n, &d)) {
        s_ws_dome_num = n;
        s_ws_dome_den = d;
    }
}

void gte_ws_configure_dome_sites(const uint32_t* addresses, int count) {
    // A null list or negative count clears the sites, and entries beyond the table's 32 are
    // ignored.
    if (count < 0 || !addresses) count = 0;
    if (count > 32) count = 32;
    for (int i = 0; i < count; ++i) s_ws_dome_call_sites[i] = addresses[i] & 0x1FFFFFFFu;
    s_ws_dome_call_sites_n = count;
}

void gte_dome_probe(int flag, int threshold) {
    s_dome_probe_on = flag != 0;
    // Only switching on clears the table, so results can still be dumped after the probe is
    // switched off. A threshold of 0 or less keeps the current one.
    if (s_dome_probe_on) std::memset(s_dome_probe, 0, sizeof(s_dome_probe));
    if (threshold > 0) s_dome_probe_thr = threshold;
}

int gte_dome_probe_dump(uint32_t* callers, uint32_t* counts, uint32_t* max_sz3, int capacity) {
    if (capacity < 1) return 0;
    int n = 0;
    for (const auto& e : s_dome_probe) {
        if (e.count == 0) continue;
        if (n >= capacity) break;
        if (callers) callers[n] = e.caller;
        if (counts) counts[n] = e.count;
        if (max_sz3) max_sz3[n] = e.max_sz3;
        ++n;
    }
    return n;
}

void gte_geometry_correction_set(int flag) {
    s_geom_lookups = s_geom_hits = s_geom_miss_unrec = s_geom_miss_ambig = 0;
    if (flag) {
        // The table is allocated on first use and kept when correction is switched off. If
        // allocation fails, correction stays off.
        if (!s_geom_cache) s_geom_cache = static_cast<GeomEntry*>(std::calloc(kGeomEntries, sizeof(GeomEntry)));
        s_geom_enabled = s_geom_cache != nullptr;
    } else {
        s_geom_enabled = false;
    }
    // Even a repeated call with the same flag starts a new generation. The hook runs last, so it
    // sees the final state.
    new_geometry_generation();
    if (g_gte_ws_hooks.geometry_changed) g_gte_ws_hooks.geometry_changed();
}

int gte_geometry_correction_enabled() { return s_geom_enabled ? 1 : 0; }
uint32_t gte_geometry_correction_hits() { return s_geom_hits; }

void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* miss_unrecorded,
                                   uint32_t* miss_ambiguous) {
    if (lookups) *lookups = s_geom_lookups;
    if (hits) *hits = s_geom_hits;
    if (miss_unrecorded) *miss_unrecorded = s_geom_miss_unrec;
    if (miss_ambiguous) *miss_ambiguous = s_geom_miss_ambig;
}

int gte_geometry_correction_lookup(uint32_t sxy, int32_t* x, int32_t* y) {
    if (s_speculative_depth || !s_geom_enabled || !s_geom_cache) return 0;
    const int32_t sx = static_cast<int16_t>(sxy), sy = static_cast<int16_t>(sxy >> 16);
    // Positions outside the table return before the lookup is counted, so lookups equal hits plus
    // the two kinds of miss. The range is slightly wider than the recorded one, so edge positions
    // count as lookups.
    if (sx < -1024 || sx > 1023 || sy < -1024 || sy > 1023) return 0;
    ++s_geom_lookups;
    const GeomEntry& e = s_geom_cache[static_cast<uint32_t>(sy + 1024) * 2048u + static_cast<uint32_t>(sx + 1024)];
    if (e.generation != s_geom_generation) {
        ++s_geom_miss_unrec;
        return 0;
    }
    if (e.ambiguous) {
        ++s_geom_miss_ambig;
        return 0;
    }
    if (x) *x = e.x;
    if (y) *y = e.y;
    ++s_geom_hits;
    return 1;
}

void gte_precision_timeline_invalidate() {
    pgxp_invalidate_all();
    // PGXP is invalidated at once, but inside a speculative section the new geometry generation
    // waits for the outermost end.
    if (s_speculative_depth) s_speculative_timeline_invalidated = true;
    else new_geometry_generation();
}

void gte_precision_speculative_begin() {
    // Only the outermost begin clears the pending flag; a nested one must not lose an invalidation
    // already noted.
    if (s_speculative_depth++ == 0) s_speculative_timeline_invalidated = false;
    pgxp_suppress_begin();
}

void gte_precision_speculative_end() {
    // An unmatched end is ignored, as the unsigned depth would otherwise wrap and block recording
    // and lookups.
    if (s_speculative_depth == 0) return;
    pgxp_suppress_end();
    if (--s_speculative_depth == 0 && s_speculative_timeline_invalidated) {
        new_geometry_generation();
        s_speculative_timeline_invalidated = false;
    }
}

void gte_precision_tracking_set(int flag) { pgxp_set_enabled(flag); }

void gte_precision_store_word(uint32_t address, uint32_t reg) {
    if (gte_replay_sandbox_open()) return;
    // Only the screen position registers, GTE_SXY0 to GTE_SXYP, are passed on.
    if (reg >= 12 && reg <= 15) pgxp_store_gte_reg(address, reg);
}

void gte_precision_invalidate_word() {}

int gte_precision_load_word(uint32_t address, uint32_t word, int* x, int* y, uint16_t* z) {
    if (s_speculative_depth) return 0;
    // A depth above 0x7FFF travels as the same 16 bits.
    return pgxp_load_precise_word(address, word, x, y, reinterpret_cast<int16_t*>(z));
}

void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements) {
    if (hits) *hits = s_nclip_precise_hits;
    if (fallbacks) *fallbacks = s_nclip_fallbacks;
    if (disagreements) *disagreements = s_nclip_disagreements;
}

int gte_nclip_precise_bltz(uint32_t value) {
    // The precise sign applies only if the tested value is still the last NCLIP result; otherwise
    // bit 31 decides, as in a plain sign test. With a native result of 0 and a precise sign of -1,
    // this returns 1 where the plain test gives 0.
    if (s_nclip_last_precise_valid && static_cast<int32_t>(value) == s_nclip_last_native)
        return s_nclip_last_precise_sign < 0 ? 1 : 0;
    return static_cast<int>(value >> 31);
}

uint32_t gte_rtp_ring_total() { return 0; }
uint32_t gte_latch_total() { return 0; }
uint32_t gte_intpl_ring_total() { return 0; }

namespace {
int empty_json(char* buffer, uint32_t size) {
    // Writes only the terminator, and only when there is room for it, so the caller gets a valid
    // string of length 0.
    if (buffer && size) buffer[0] = '\0';
    return 0;
}
}  // namespace

int gte_rtp_ring_dump_json(char* buffer, uint32_t size) { return empty_json(buffer, size); }
int gte_latch_dump_json(char* buffer, uint32_t size) { return empty_json(buffer, size); }
int gte_intpl_ring_dump_json(char* buffer, uint32_t size) { return empty_json(buffer, size); }
int gte_fstat_dump_json(char* buffer, uint32_t size) { return empty_json(buffer, size); }
