/*
 * Holds the lists of guest instructions whose results are to be widened, answers whether a PC is
 * on one of them, and computes the widened results. The setters reduce addresses to physical ones,
 * drop those outside guest code and then call ws_sites_refresh, which rebuilds the bit filter and
 * the interpreter's switches; a list changed without that call would not take effect there. The
 * interpreter asks the filter first and the exact lists second. The widening functions are driven
 * by psx_ws_x_margin() and give the game's own result when it is zero. The aspect cone test also
 * remembers per object whether it was visible, so its answer depends on earlier calls.
 */
#include "gpu/gpu_ws_sites.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_config.h"
#include "gpu/gpu_ws_state.h"
#include "gpu/ws_aspect_cone_math.h"

namespace {

// Strips the segment bits, so the cached and uncached addresses of one word compare equal. Listed
// addresses are stored in this form, and each PC must be masked the same way before it is
// compared.
constexpr uint32_t kSeg = 0x1FFFFFFF;
constexpr int kSites = 64;

uint32_t s_sites_ignored;  // sites outside guest code memory, or not holding their instruction
// The last (PC, word) checked per PC slot: a site is checked again only when its word changes.
struct CheckedPc {
    uint32_t pc, word;
};
// Chosen by word address modulo 4096. ws_sites_refresh fills it with 0xFF bytes, which no masked
// PC can equal, so new lists are checked from scratch.
CheckedPc s_checked[4096];

// Guest code lives in RAM (and its mirrors) or the BIOS ROM; a site anywhere else never runs.
bool site_mapped(uint32_t a) {
    const uint32_t p = a & kSeg;
    // The first 8 MB take in the 2 MB of RAM and its repeats; the second range is the 512 KB BIOS
    // ROM.
    if (p < 0x800000 || (p >= 0x1FC00000 && p < 0x1FC80000)) return true;
    ++s_sites_ignored;
    std::fprintf(stderr, "widescreen: site 0x%08X is outside RAM and the BIOS; ignored\n", a);
    return false;
}

// A list of sites matched by address alone; the caller is responsible for checking the opcode. The
// name is what appears in the mismatch report.
struct SiteList {
    const char* name;
    uint32_t addr[kSites];
    int n;
    bool has(uint32_t pc) const {
        const uint32_t p = pc & kSeg;
        for (int i = 0; i < n; i++)
            if (addr[i] == p) return true;
        return false;
    }
    // Replaces the list. Rejected addresses leave no gaps, entries beyond 64 are cut off, and a
    // count of zero or less empties the list without reading the pointer.
    void set(const uint32_t* list, int count) {
        const int want = std::clamp(count, 0, kSites);
        n = 0;
        for (int i = 0; i < want; i++)
            if (site_mapped(list[i])) addr[n++] = list[i] & kSeg;
    }
};

SiteList ws_explicit_bias_sites{"bias_sites", {}, 0}, ws_explicit_slti_sites{"slti_sites", {}, 0},
    ws_explicit_range_sites{"range_sites", {}, 0}, ws_explicit_slti_lower_sites{"slti_lower_sites", {}, 0},
    ws_explicit_negsub_sites{"negsub_sites", {}, 0}, ws_explicit_vxrange_sites{"vxrange_sites", {}, 0},
    ws_explicit_depth_sites{"depth_sites", {}, 0}, ws_explicit_plane_nx_sites{"plane_nx_sites", {}, 0},
    ws_explicit_xclip_load_sites{"xclip_load_sites", {}, 0};

// A compare whose outcome is fixed: with a margin of at least 1 the result is keep, whatever the
// registers hold.
struct KeepSite {
    uint32_t addr, expected, keep;
};
KeepSite ws_cull_keep_sites[kSites];
int ws_cull_keep_n;

// Pairs the address with the exact instruction word, so a site stays inactive while other code is
// loaded at the same place.
struct WordSite {
    uint32_t addr, expected;
};
WordSite ws_signed_bound[kSites];
int ws_signed_bound_count;

// Immediates that mark a compare against the screen's width or height, in the raw 16-bit form the
// instruction holds. These are the defaults until gpu_ws_set_cull_imms replaces them.
int32_t ws_cull_w_imms[8] = {320, 321};
int ws_cull_w_n = 2;
int32_t ws_cull_h_imms[8] = {224, 241};
int ws_cull_h_n = 2;

uint32_t ws_backdrop_sites[16];
int ws_backdrop_site_n;

// Angle sites and their statistics.
WordSite ws_angle_sites[kSites];
int ws_angle_n;
uint64_t ws_angle_calls, ws_angle_43_identity;
uint32_t ws_angle_max_vanilla, ws_angle_max_widened;

// Aspect-cone sites, configuration and per-object state.
struct ConeCounters {
    uint64_t calls, identity_43, vanilla_keep, visible_keep, guard_keep, hysteresis_keep, outside_reject,
        queue_reject;
};
// Besides address and word, names the registers that hold the object pointer and its x, z and y at
// the compare. queue_guard turns on the capacity check for keeps near the edge.
struct ConeSite {
    uint32_t addr, expected;
    int32_t cos;
    uint8_t obj_reg, x_reg, z_reg, y_reg, queue_guard;
    ConeCounters c;
};
ConeSite ws_aspect_cone_sites[kSites];
int ws_aspect_cone_n;
uint32_t ws_aspect_cone_forward_addr;
int ws_aspect_cone_object_type_offset, ws_aspect_cone_hysteresis_pixels, ws_aspect_cone_queue_reserve;
uint32_t ws_aspect_cone_queue_count_addrs[3], ws_aspect_cone_queue_type_masks[3];
int32_t ws_aspect_cone_queue_capacities[3];

// Remembers whether one object last passed at one site. An obj of 0 marks a free slot.
struct ConeState {
    uint32_t site, obj, frame;
    uint8_t visible;
};
ConeState ws_aspect_cone_state[512];
// Set once a widened result has been asked for, so that the return to a zero margin clears the
// object history once rather than on each call.
int ws_aspect_cone_wide_latched;
ConeCounters ws_cone_total;
uint32_t ws_aspect_cone_queue_highwater[3];

inline int32_t s16(int32_t v) { return static_cast<int16_t>(v); }
// Plain integer division would truncate toward zero. With d = 2, 7 gives 4 and -7 gives -4. The
// divisor must be positive, which the callers check first.
int64_t round_half_away(int64_t p, int64_t d) { return p >= 0 ? (p + d / 2) / d : -((d / 2 - p) / d); }

// Sets one of 4096 bits: 0x10004 lands in byte 0, bit 1. Addresses 16 KB apart share a bit, so the
// filter can give a false hit but does not miss a listed site.
void mark(uint32_t a) {
    const uint32_t p = a & kSeg;
    g_ws_site_bits[(p >> 5) & 511] |= static_cast<uint8_t>(1u << ((p >> 2) & 7));
}

void count_cone(ConeSite& s, uint64_t ConeCounters::*field) {
    ++(s.c.*field);
    ++(ws_cone_total.*field);
}

}  // namespace

// Rebuilds the filter from nothing, because a bit may be shared by several sites and so cannot be
// cleared for just one of them.
void ws_sites_refresh() {
    std::memset(g_ws_site_bits, 0, sizeof g_ws_site_bits);
    std::memset(s_checked, 0xFF, sizeof s_checked);
    int any = 0;
    for (const SiteList* l : {&ws_explicit_bias_sites, &ws_explicit_slti_sites, &ws_explicit_range_sites,
                              &ws_explicit_slti_lower_sites, &ws_explicit_negsub_sites, &ws_explicit_vxrange_sites,
                              &ws_explicit_depth_sites, &ws_explicit_plane_nx_sites, &ws_explicit_xclip_load_sites}) {
        for (int i = 0; i < l->n; i++) mark(l->addr[i]);
        any |= l->n;
    }
    for (int i = 0; i < ws_cull_keep_n; i++) mark(ws_cull_keep_sites[i].addr);
    for (int i = 0; i < ws_signed_bound_count; i++) mark(ws_signed_bound[i].addr);
    for (int i = 0; i < ws_angle_n; i++) mark(ws_angle_sites[i].addr);
    for (int i = 0; i < ws_aspect_cone_n; i++) mark(ws_aspect_cone_sites[i].addr);
    for (int i = 0; i < ws_backdrop_site_n; i++) mark(ws_backdrop_sites[i]);
    any |= ws_cull_keep_n | ws_signed_bound_count | ws_angle_n | ws_aspect_cone_n | ws_backdrop_site_n;
    // The shift and OR rely on both settings being 0 or 1, which gpu_ws_set_auto_hooks ensures.
    g_ws_interp_auto = static_cast<uint8_t>(g_ws.auto_cull | g_ws.auto_backdrop << 1);
    // With widescreen off every hook gives the game's own result: the interpreter skips the tests.
    const bool widening = g_ws.mode != 0 || g_ws.margin_override > 0;
    // Mode and margin override are read here, so a change to either reaches this switch with the
    // next refresh.
    g_ws_interp_on = (any || g_ws_interp_auto) && widening ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Setters

void gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int nb, const uint32_t* slti, int ns, const uint32_t* range,
                                    int nr) {
    // All three lists are replaced before the single refresh, so the filter is not built from a
    // mixture of old and new.
    ws_explicit_bias_sites.set(bias, nb);
    ws_explicit_slti_sites.set(slti, ns);
    ws_explicit_range_sites.set(range, nr);
    ws_sites_refresh();
}
void gpu_ws_set_slti_lower_cull_sites(const uint32_t* l, int n) { ws_explicit_slti_lower_sites.set(l, n), ws_sites_refresh(); }
void gpu_ws_set_negsub_cull_sites(const uint32_t* l, int n) { ws_explicit_negsub_sites.set(l, n), ws_sites_refresh(); }
void gpu_ws_set_vxrange_cull_sites(const uint32_t* l, int n) { ws_explicit_vxrange_sites.set(l, n), ws_sites_refresh(); }
void gpu_ws_set_depth_cull_sites(const uint32_t* l, int n) { ws_explicit_depth_sites.set(l, n), ws_sites_refresh(); }
void gpu_ws_set_plane_nx_sites(const uint32_t* l, int n) { ws_explicit_plane_nx_sites.set(l, n), ws_sites_refresh(); }
void gpu_ws_set_xclip_load_sites(const uint32_t* l, int n) { ws_explicit_xclip_load_sites.set(l, n), ws_sites_refresh(); }

// The arrays run in parallel and are read by the input index, so a dropped address does not shift
// the words of those after it. A missing expected array gives 0, which matches only a NOP.
void gpu_ws_set_cull_keep_sites(const uint32_t* addrs, const uint32_t* expected, const int32_t* keep, int n) {
    ws_cull_keep_n = 0;
    for (int i = 0; i < std::clamp(n, 0, kSites); i++)
        if (site_mapped(addrs[i]))
            ws_cull_keep_sites[ws_cull_keep_n++] = {addrs[i] & kSeg, expected ? expected[i] : 0, keep && keep[i] ? 1u : 0u};
    ws_sites_refresh();
}

void gpu_ws_set_signed_x_bound_sites(const uint32_t* addrs, const uint32_t* expected, int n) {
    ws_signed_bound_count = 0;
    for (int i = 0; i < std::clamp(n, 0, kSites); i++)
        if (site_mapped(addrs[i])) ws_signed_bound[ws_signed_bound_count++] = {addrs[i] & kSeg, expected ? expected[i] : 0};
    ws_sites_refresh();
}

// A null or empty list leaves the current values in place, and at most eight are taken. No refresh
// is needed, since the immediates are not part of the address filter.
void gpu_ws_set_cull_imms(const uint32_t* w, int nw, const uint32_t* h, int nh) {
    if (w && nw > 0) {
        ws_cull_w_n = std::min(nw, 8);
        for (int i = 0; i < ws_cull_w_n; i++) ws_cull_w_imms[i] = static_cast<int32_t>(w[i]);
    }
    if (h && nh > 0) {
        ws_cull_h_n = std::min(nh, 8);
        for (int i = 0; i < ws_cull_h_n; i++) ws_cull_h_imms[i] = static_cast<int32_t>(h[i]);
    }
}

void gpu_ws_set_auto_hooks(int auto_cull, int auto_backdrop) {
    g_ws.auto_cull = auto_cull ? 1 : 0;
    g_ws.auto_backdrop = auto_backdrop ? 1 : 0;
    ws_sites_refresh();
}

void psx_ws_set_backdrop_sites(const uint32_t* list, int n) {
    ws_backdrop_site_n = 0;
    for (int i = 0; list && i < std::min(n, 16); i++)
        if (site_mapped(list[i])) ws_backdrop_sites[ws_backdrop_site_n++] = list[i] & kSeg;
    ws_sites_refresh();
}

// The statistics start again with the new list, so the reported maxima belong to the current
// sites.
void gpu_ws_set_angle_sites(const uint32_t* addrs, const uint32_t* expected, int n) {
    ws_angle_n = 0;
    for (int i = 0; i < std::clamp(n, 0, kSites); i++)
        if (site_mapped(addrs[i])) ws_angle_sites[ws_angle_n++] = {addrs[i] & kSeg, expected ? expected[i] : 0};
    ws_angle_calls = ws_angle_43_identity = 0;
    ws_angle_max_vanilla = ws_angle_max_widened = 0;
    ws_sites_refresh();
}

// Replaces the whole cone setup. Each array may be null and then yields zeros, except queue_guard,
// whose absence turns the guard on for all sites. Register numbers are cut to 5 bits so they stay
// inside the register file.
void gpu_ws_set_aspect_cone(const uint32_t* addrs, const uint32_t* expected, const int32_t* cos, const int32_t* obj_regs,
                            const int32_t* x_regs, const int32_t* z_regs, const int32_t* y_regs,
                            const int32_t* queue_guard, int n, uint32_t forward_addr, int type_offset,
                            int hysteresis_pixels, int queue_reserve, const uint32_t count_addrs[3],
                            const int32_t capacities[3], const uint32_t type_masks[3]) {
    ws_aspect_cone_n = 0;
    std::memset(ws_aspect_cone_sites, 0, sizeof ws_aspect_cone_sites);
    for (int i = 0; i < std::clamp(n, 0, kSites); i++) {
        if (addrs && !site_mapped(addrs[i])) continue;
        ConeSite& s = ws_aspect_cone_sites[ws_aspect_cone_n++];
        s.addr = addrs ? addrs[i] & kSeg : 0;
        s.expected = expected ? expected[i] : 0;
        s.cos = cos ? cos[i] : 0;
        s.obj_reg = static_cast<uint8_t>(obj_regs ? obj_regs[i] & 0x1F : 0);
        s.x_reg = static_cast<uint8_t>(x_regs ? x_regs[i] & 0x1F : 0);
        s.z_reg = static_cast<uint8_t>(z_regs ? z_regs[i] & 0x1F : 0);
        s.y_reg = static_cast<uint8_t>(y_regs ? y_regs[i] & 0x1F : 0);
        s.queue_guard = static_cast<uint8_t>(queue_guard ? (queue_guard[i] ? 1 : 0) : 1);
    }
    ws_aspect_cone_forward_addr = forward_addr;
    ws_aspect_cone_object_type_offset = type_offset;
    // Both are limited to 0 to 256. A negative hysteresis would otherwise make the outermost cone
    // narrower than the one it is meant to extend.
    ws_aspect_cone_hysteresis_pixels = std::clamp(hysteresis_pixels, 0, 256);
    ws_aspect_cone_queue_reserve = std::clamp(queue_reserve, 0, 256);
    for (int q = 0; q < 3; q++) {
        ws_aspect_cone_queue_count_addrs[q] = count_addrs ? count_addrs[q] : 0;
        ws_aspect_cone_queue_capacities[q] = capacities ? capacities[q] : 0;
        ws_aspect_cone_queue_type_masks[q] = type_masks ? type_masks[q] : 0;
    }
    // Old visibility would refer to the previous sites and could let an object pass through
    // hysteresis under the new settings.
    std::memset(ws_aspect_cone_state, 0, sizeof ws_aspect_cone_state);
    ws_aspect_cone_wide_latched = 0;
    ws_cone_total = ConeCounters{};
    std::memset(ws_aspect_cone_queue_highwater, 0, sizeof ws_aspect_cone_queue_highwater);
    ws_sites_refresh();
}

// ---------------------------------------------------------------------------------------------
// Site tests

int psx_ws_is_cull_bias_site(uint32_t pc) { return ws_explicit_bias_sites.has(pc); }
int psx_ws_is_cull_slti_site(uint32_t pc) { return ws_explicit_slti_sites.has(pc); }
int psx_ws_is_cull_range_site(uint32_t pc) { return ws_explicit_range_sites.has(pc); }
int psx_ws_is_cull_slti_lower_site(uint32_t pc) { return ws_explicit_slti_lower_sites.has(pc); }
int psx_ws_is_cull_negsub_site(uint32_t pc) { return ws_explicit_negsub_sites.has(pc); }
int psx_ws_is_cull_vxrange_site(uint32_t pc) { return ws_explicit_vxrange_sites.has(pc); }
int psx_ws_is_cull_depth_site(uint32_t pc) { return ws_explicit_depth_sites.has(pc); }
int psx_ws_is_cull_plane_nx_site(uint32_t pc) { return ws_explicit_plane_nx_sites.has(pc); }
int psx_ws_is_cull_xclip_load_site(uint32_t pc) { return ws_explicit_xclip_load_sites.has(pc); }

// Address and word must both match, since the caller replaces the constant without testing
// anything further.
int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t insn) {
    const uint32_t p = pc & kSeg;
    for (int i = 0; i < ws_signed_bound_count; i++)
        if (ws_signed_bound[i].addr == p && ws_signed_bound[i].expected == insn) return 1;
    return 0;
}

// Returns 1 for a matching site even when there is no margin; the output is then the game's own
// result, so the caller can store it either way.
int psx_ws_cull_keep_site(uint32_t pc, uint32_t insn, int game_result, int* out) {
    const uint32_t p = pc & kSeg;
    for (int i = 0; i < ws_cull_keep_n; i++) {
        const KeepSite& s = ws_cull_keep_sites[i];
        if (s.addr != p || s.expected != insn) continue;
        if (out) *out = psx_ws_x_margin() < 1 ? game_result : static_cast<int>(s.keep);
        return 1;
    }
    return 0;
}

int psx_ws_is_backdrop_site(uint32_t pc) {
    const uint32_t p = pc & kSeg;
    for (int i = 0; i < ws_backdrop_site_n; i++)
        if (ws_backdrop_sites[i] == p) return 1;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Sites that do not hold their instruction: never widened (every test checks the opcode or the
// word), reported once per site and counted.

namespace {

bool op_is(uint32_t insn, std::initializer_list<uint32_t> ops) {
    for (uint32_t op : ops)
        if ((insn >> 26) == op) return true;
    return false;
}

// Shares its counter with site_mapped, so gpu_ws_sites_ignored gives the sum of unmapped addresses
// and mismatches.
void report(uint32_t pc, const char* list, uint32_t insn) {
    ++s_sites_ignored;
    std::fprintf(stderr, "widescreen: %s site 0x%08X holds 0x%08X, not the instruction it names; ignored\n", list, pc,
                 insn);
}

}  // namespace

// Remembers the last PC and word in its slot and returns early for a repeat, which keeps the list
// searches off the path of a loop. It only reports; the lists stay unchanged, so a site works
// again once its instruction is back.
void psx_ws_site_check(uint32_t pc, uint32_t insn) {
    CheckedPc& c = s_checked[(pc >> 2) & 0xFFF];
    const uint32_t p = pc & kSeg;
    if (c.pc == p && c.word == insn) return;
    c = CheckedPc{p, insn};
    // The pattern is a negation: SUB or SUBU with register 0 as the first operand.
    const bool negsub = (insn >> 26) == 0 && ((insn & 63) == 0x22 || (insn & 63) == 0x23) && ((insn >> 21) & 31) == 0;
    // For the address lists the opcode decides: ADDI and ADDIU for bias, SLTI or SLTIU for the
    // compares, LW for the plane and clip loads. Depth sites accept both compares because the
    // interpreter widens both.
    const struct {
        const SiteList& list;
        bool holds;
    } lists[] = {
        {ws_explicit_bias_sites, op_is(insn, {0x08, 0x09})},     {ws_explicit_slti_sites, op_is(insn, {0x0A})},
        {ws_explicit_range_sites, op_is(insn, {0x0B})},          {ws_explicit_slti_lower_sites, op_is(insn, {0x0A})},
        {ws_explicit_negsub_sites, negsub},                      {ws_explicit_vxrange_sites, op_is(insn, {0x0B})},
        {ws_explicit_depth_sites, op_is(insn, {0x0A, 0x0B})},    {ws_explicit_plane_nx_sites, op_is(insn, {0x23})},
        {ws_explicit_xclip_load_sites, op_is(insn, {0x23})},
    };
    for (const auto& l : lists)
        if (!l.holds && l.list.has(p)) report(pc, l.list.name, insn);
    // These sites carry their full word, so a difference in a register or immediate field counts
    // as a mismatch too.
    for (int i = 0; i < ws_cull_keep_n; i++)
        if (ws_cull_keep_sites[i].addr == p && ws_cull_keep_sites[i].expected != insn) report(pc, "keep", insn);
    for (int i = 0; i < ws_signed_bound_count; i++)
        if (ws_signed_bound[i].addr == p && ws_signed_bound[i].expected != insn) report(pc, "signed_x_bound", insn);
    for (int i = 0; i < ws_angle_n; i++)
        if (ws_angle_sites[i].addr == p && ws_angle_sites[i].expected != insn) report(pc, "angle", insn);
    for (int i = 0; i < ws_aspect_cone_n; i++)
        if (ws_aspect_cone_sites[i].addr == p && ws_aspect_cone_sites[i].expected != insn) report(pc, "aspect_cone", insn);
    // Backdrop sites have no stored word; they must hold an SH, opcode 0x29.
    for (int i = 0; i < ws_backdrop_site_n; i++)
        if (ws_backdrop_sites[i] == p && !op_is(insn, {0x29})) report(pc, "backdrop x", insn);
}

uint32_t gpu_ws_sites_ignored() { return s_sites_ignored; }

// ---------------------------------------------------------------------------------------------
// Automatic detection

int psx_ws_auto_cull_on() { return g_ws.auto_cull; }

// The table value is compared as 32 bits with an unextended 16-bit field, so a negative entry
// cannot match.
int psx_ws_is_cull_w_imm(uint32_t imm) {
    for (int i = 0; i < ws_cull_w_n; i++)
        if (static_cast<uint32_t>(ws_cull_w_imms[i]) == imm) return 1;
    return 0;
}

static int is_h_imm(uint32_t imm) {
    for (int i = 0; i < ws_cull_h_n; i++)
        if (static_cast<uint32_t>(ws_cull_h_imms[i]) == imm) return 1;
    return 0;
}

static bool is_slti_w(uint32_t w) {
    const uint32_t op = w >> 26;
    return (op == 10 || op == 11) && psx_ws_is_cull_w_imm(w & 0xFFFF);
}

// A width compare alone is too common to prove culling, so a height compare must be present as
// well. The window may span several functions, and an immediate on both lists counts as a width.
int psx_ws_func_has_screen_cull(const uint32_t* words, int count) {
    bool wide = false, high = false;
    for (int i = 0; i < count; i++) {
        const uint32_t op = words[i] >> 26;
        if (op != 10 && op != 11) continue;
        const uint32_t imm = words[i] & 0xFFFF;
        if (psx_ws_is_cull_w_imm(imm))
            wide = true;
        else if (is_h_imm(imm))
            high = true;
        if (wide && high) return 1;
    }
    return 0;
}

// Recognises a left-edge test by its neighbours. In the simple form a width compare directly
// follows the BLTZ, in its delay slot.
int psx_ws_cull_bltz_at(const uint32_t* words, int count, int index) {
    if (index < 0 || index >= count) return 0;
    const uint32_t b = words[index];
    if ((b & 0xFC1F0000) != 0x04000000) return 0;
    if (index + 1 < count && is_slti_w(words[index + 1])) return 1;
    if (index == 0) return 0;
    const uint32_t add = words[index - 1];
    // The other form tests the right side of an object: an ADDU, say x + w, sets the register that
    // the branch checks against zero.
    if ((add >> 26) != 0 || (add & 63) != 0x21 || ((add >> 11) & 31) != ((b >> 21) & 31)) return 0;
    for (int k = index + 1; k <= index + 4 && k < count; k++) {
        const uint32_t s = words[k];
        // The matching left side is a SUBU of the same two registers within four words, here x -
        // w; the mask covers both source fields. A width compare must follow it within two words.
        if ((s >> 26) != 0 || (s & 63) != 0x23 || ((s ^ add) & 0x03FF0000) != 0) continue;
        for (int m = k + 1; m <= k + 2 && m < count; m++)
            if (is_slti_w(words[m])) return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Hooks

int psx_ws_cull_slti(int32_t v, int32_t imm) { return v < static_cast<int64_t>(imm) + psx_ws_x_margin(); }
// Moves a lower bound outward: an immediate of 0xFFE0 is -32, and with a margin of 53 the limit
// becomes -85. The caller passes the raw field, hence the sign extension here.
int psx_ws_cull_slti_lower(int32_t v, int32_t imm) { return v < static_cast<int64_t>(s16(imm)) - psx_ws_x_margin(); }
int psx_ws_cull_bltz(int32_t v) { return v < -psx_ws_x_margin(); }

// Shifts the value by the margin and widens the limit by two. With 53 and 320, -53 gives 0 and 372
// gives 425, both below 426; -54 turns into a huge unsigned number and fails.
int psx_ws_cull_sltiu(int32_t v, int32_t imm) {
    const int m = psx_ws_x_margin();
    return static_cast<uint32_t>(s16(v) + m) < static_cast<uint32_t>(imm + 2 * m);
}

// Like the SLTIU form, but the sum wraps at 16 bits: -54 plus 53 becomes 65535, which again lies
// outside the limit.
int psx_ws_cull_vxrange(int32_t v, int32_t imm) {
    const int m = psx_ws_x_margin();
    return static_cast<uint32_t>(static_cast<uint16_t>(v + m)) < static_cast<uint32_t>(s16(imm) + 2 * m);
}

// With a margin the bound becomes the largest signed value, so a signed compare against it no
// longer clips ordinary coordinates.
int32_t psx_ws_xclip_bound(int32_t bound) { return psx_ws_x_margin() <= 0 ? bound : 0x7FFFFFFF; }

int32_t psx_ws_player_x_bound(int32_t bound) {
    const int m = psx_ws_x_margin();
    if (m <= 0) return bound;
    // Scales the bound by the wider picture: with a margin of 53 the factor is 426/320, so 320 in
    // the upper half, 0x01400000, becomes 0x01AA0000. The product needs 64 bits.
    return static_cast<int32_t>(static_cast<int64_t>(2 * m + 320) * bound / 320);
}

int32_t psx_ws_depth_bound(int32_t bound) {
    if (psx_ws_x_margin() <= 0 || 4 * g_ws.den <= 0) return bound;
    // Scales by the aspect ratio relative to 4:3. For 16:9 the factor is 48/36, so a depth of 3000
    // becomes 4000.
    return static_cast<int32_t>(round_half_away(static_cast<int64_t>(bound) * 3 * g_ws.num, 4 * g_ws.den));
}

int32_t psx_ws_plane_nx(int32_t nx) {
    if (psx_ws_x_margin() <= 0 || 3 * g_ws.num <= 0) return nx;
    // The inverse factor of psx_ws_depth_bound: a horizontal normal component of 4000 shrinks to
    // 3000 at 16:9, which opens the plane outward.
    return static_cast<int32_t>(round_half_away(static_cast<int64_t>(nx) * 4 * g_ws.den, 3 * g_ws.num));
}

int psx_ws_cull_keep_result(int game_result, int keep) { return psx_ws_x_margin() <= 0 ? game_result : (keep ? 1 : 0); }

// ---------------------------------------------------------------------------------------------
// Angle sites

static int widen_counted(int32_t angle, int m) {
    ++ws_angle_calls;
    if (m <= 0) {
        ++ws_angle_43_identity;
        return angle;
    }
    // Reached only with a positive margin; calls without one have been counted as unchanged above
    // and leave the maxima alone.
    const int r = psx_ws_widen_angle_q12(angle, m);
    ws_angle_max_vanilla = std::max(ws_angle_max_vanilla, static_cast<uint32_t>(angle));
    ws_angle_max_widened = std::max(ws_angle_max_widened, static_cast<uint32_t>(r));
    return r;
}

int psx_ws_angle_site(uint32_t pc, uint32_t insn, uint32_t* out) {
    const uint32_t p = pc & kSeg;
    for (int i = 0; i < ws_angle_n; i++) {
        if (ws_angle_sites[i].addr != p || ws_angle_sites[i].expected != insn) continue;
        // The angle is the instruction's own signed immediate. With a null output the site is only
        // looked up and the statistics do not move.
        if (out) *out = static_cast<uint32_t>(widen_counted(s16(static_cast<int32_t>(insn)), psx_ws_x_margin()));
        return 1;
    }
    return 0;
}

int psx_ws_angle_widen(int32_t angle) { return widen_counted(angle, psx_ws_x_margin()); }

// ---------------------------------------------------------------------------------------------
// Aspect cone

static ConeState& cone_entry(uint32_t site, uint32_t obj, uint32_t now) {
    // Finds or makes the record for one object at one site. It looks at eight slots from a hash of
    // both, so the same object seen at two sites has two separate histories.
    const uint32_t h = ((obj >> 2) * 0x9E3779B1u) ^ ((site >> 2) * 0x85EBCA77u);
    ConeState* oldest = nullptr;
    for (uint32_t k = 0; k < 8; k++) {
        ConeState& e = ws_aspect_cone_state[(h + k) & 511];
        if (e.site == site && e.obj == obj && e.obj != 0) {
            e.frame = now;
            return e;
        }
        // A free slot, or one not used for more than 120 frames, is taken over. The new record
        // starts as not visible, so it cannot pass through hysteresis at first. The unsigned
        // difference survives a wrap of the frame counter.
        if (e.obj == 0 || now - e.frame > 120) {
            e = ConeState{site, obj, now, 0};
            return e;
        }
        // Matters when all eight slots belong to recent objects: the one unused for longest gives
        // way.
        if (!oldest || now - e.frame > now - oldest->frame) oldest = &e;
    }
    *oldest = ConeState{site, obj, now, 0};
    return *oldest;
}

// The queue check of a guard-band or hysteresis keep: 1 admits the object.
static bool cone_queue_admits(uint32_t obj) {
    if (obj == 0) return false;
    const uint32_t type = psx_read_byte(obj + static_cast<uint32_t>(ws_aspect_cone_object_type_offset)) & 0xFF;
    // A type above 31 has no bit in the masks and belongs to no queue, so it is admitted; shifting
    // by it would also be undefined.
    if (type > 31) return true;
    for (int q = 0; q < 3; q++) {
        if (!(ws_aspect_cone_queue_type_masks[q] & (1u << type))) continue;
        const int cap = ws_aspect_cone_queue_capacities[q];
        if (cap == 0 || ws_aspect_cone_queue_count_addrs[q] == 0) return true;
        const int count = static_cast<int>(psx_read_half(ws_aspect_cone_queue_count_addrs[q]) & 0xFFFF);
        // With a capacity of 64 and a reserve of 8, objects are admitted while the count is below
        // 56. A reserve as large as the capacity admits none. The first queue whose mask holds the
        // type decides.
        return !(ws_aspect_cone_queue_reserve >= cap || count >= cap - ws_aspect_cone_queue_reserve);
    }
    return true;
}

// A result of 0 keeps the object and 1 rejects it, as in the game's own compare. The tests go from
// the narrowest cone to the widest, and the first that holds settles the outcome.
int psx_ws_aspect_cone_result(uint32_t pc, int vanilla, uint32_t obj, int32_t x, int32_t z, int32_t y) {
    const uint32_t p = pc & kSeg;
    ConeSite* site = nullptr;
    for (int i = 0; i < ws_aspect_cone_n && !site; i++)
        if (ws_aspect_cone_sites[i].addr == p) site = &ws_aspect_cone_sites[i];
    if (!site) return vanilla;
    count_cone(*site, &ConeCounters::calls);
    const int m = psx_ws_x_margin();
    if (m < 1) {
        count_cone(*site, &ConeCounters::identity_43);
        if (ws_aspect_cone_wide_latched) {
            std::memset(ws_aspect_cone_state, 0, sizeof ws_aspect_cone_state);
            ws_aspect_cone_wide_latched = 0;
        }
        return vanilla;
    }
    ws_aspect_cone_wide_latched = 1;
    // The fill level is sampled on each widened call, before the decision, so the high-water marks
    // include calls that end in a rejection.
    for (int q = 0; q < 3; q++) {
        if (!ws_aspect_cone_queue_count_addrs[q]) continue;
        const uint32_t c = psx_read_half(ws_aspect_cone_queue_count_addrs[q]) & 0xFFFF;
        ws_aspect_cone_queue_highwater[q] = std::max(ws_aspect_cone_queue_highwater[q], c);
    }
    // Looked up before the game's own keep is honoured, so that such an object is marked visible
    // too and can later profit from hysteresis.
    ConeState& e = cone_entry(site->addr, obj, ws_now());
    if (vanilla == 0) {
        e.visible = 1;
        count_cone(*site, &ConeCounters::vanilla_keep);
        return 0;
    }
    const uint32_t f = ws_aspect_cone_forward_addr;
    // The three signed halfwords lie in the order x, z, y.
    const int32_t fx = s16(static_cast<int32_t>(psx_read_half(f))), fz = s16(static_cast<int32_t>(psx_read_half(f + 2)));
    const int32_t fy = s16(static_cast<int32_t>(psx_read_half(f + 4)));
    // The guard band is the outer part of the margin: with a margin of 53 and a guard of 16, the
    // inner cone uses 37. A guard as large as the margin leaves 0.
    const int inner = g_ws.cull_guard < m ? m - g_ws.cull_guard : 0;
    if (psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, site->cos, inner)) {
        e.visible = 1;
        count_cone(*site, &ConeCounters::visible_keep);
        return 0;
    }
    uint64_t ConeCounters::*keep_kind;
    if (psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, site->cos, m)) {
        keep_kind = &ConeCounters::guard_keep;
    } else if (e.visible &&
               psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, site->cos, m + ws_aspect_cone_hysteresis_pixels)) {
        keep_kind = &ConeCounters::hysteresis_keep;
    } else {
        count_cone(*site, &ConeCounters::outside_reject);
        e.visible = 0;
        return 1;
    }
    // The capacity check applies just to these edge keeps; objects in the inner cone or kept by
    // the game have returned already.
    if (site->queue_guard && !cone_queue_admits(obj)) {
        count_cone(*site, &ConeCounters::queue_reject);
        // Clearing the flag keeps a refused object from returning through hysteresis; it has to
        // enter the cone itself again.
        e.visible = 0;
        return 1;
    }
    e.visible = 1;
    count_cone(*site, keep_kind);
    return 0;
}

int psx_ws_aspect_cone_site(CPUState* cpu, uint32_t pc, uint32_t insn, int vanilla, int* out) {
    const uint32_t p = pc & kSeg;
    for (int i = 0; i < ws_aspect_cone_n; i++) {
        const ConeSite& s = ws_aspect_cone_sites[i];
        // An insn of 0 skips the word check, for callers that know only the address.
        if (s.addr != p || (insn != 0 && s.expected != insn)) continue;
        // With a null output this is a pure lookup: no counter moves and no object state changes.
        if (out) {
            const uint32_t* r = cpu->r;
            *out = psx_ws_aspect_cone_result(pc, vanilla, r[s.obj_reg], s16(static_cast<int32_t>(r[s.x_reg])),
                                             s16(static_cast<int32_t>(r[s.z_reg])), s16(static_cast<int32_t>(r[s.y_reg])));
        }
        return 1;
    }
    return 0;
}

// Finds the site by address alone and returns 0 if there is none. The address is reported with bit
// 31 set, the cached segment's form, instead of the stored physical one.
int gpu_ws_get_aspect_cone_site_debug(uint32_t pc, WsConeSiteDebug* out) {
    if (!out) return 0;
    const uint32_t p = pc & kSeg;
    for (int i = 0; i < ws_aspect_cone_n; i++) {
        const ConeSite& s = ws_aspect_cone_sites[i];
        if (s.addr != p) continue;
        const ConeCounters& c = s.c;
        *out = WsConeSiteDebug{s.addr | 0x80000000u, c.calls, c.identity_43, c.vanilla_keep, c.visible_keep,
                               c.guard_keep, c.hysteresis_keep, c.outside_reject, c.queue_reject};
        return 1;
    }
    return 0;
}

// Copies the totals over all sites, not one site's share, and adds the angle statistics and the
// queue high-water marks.
void ws_cone_debug(GpuWsDebug* out) {
    const ConeCounters& c = ws_cone_total;
    out->cone_calls = c.calls;
    out->cone_43_identity = c.identity_43;
    out->cone_vanilla_keep = c.vanilla_keep;
    out->cone_visible_keep = c.visible_keep;
    out->cone_guard_keep = c.guard_keep;
    out->cone_hysteresis_keep = c.hysteresis_keep;
    out->cone_outside_reject = c.outside_reject;
    out->cone_queue_reject = c.queue_reject;
    for (int q = 0; q < 3; q++) out->cone_queue_highwater[q] = ws_aspect_cone_queue_highwater[q];
    out->angle_calls = ws_angle_calls;
    out->angle_43_identity = ws_angle_43_identity;
    out->angle_max_vanilla = ws_angle_max_vanilla;
    out->angle_max_widened = ws_angle_max_widened;
}
