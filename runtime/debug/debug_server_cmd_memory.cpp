// Memory, register and probe commands: registers, guest memory through the bus, byte watchpoints,
// the dirty-RAM break and the cycle stopwatch.
#include <iterator>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/cpu_state.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/trace_hooks.h"
#include "debug/debug_server.h"
#include "debug/debug_server_cmds.h"
#include "debug/debug_server_internal.h"
#include "debug/debug_server_rings.h"
#include "core/psx_cycles.h"

namespace {
using ull = unsigned long long;
long clamp(long v, long lo, long hi) { return v < lo ? lo : v > hi ? hi : v; }
}  // namespace

DBG_CMD(get_registers) {
    const CPUState* c = debug_cpu_ptr;
    if (!c) return debug_server_send_error(id, "no cpu");
    JsonReply t(JsonReply::Cap{4096});
    if (!t.ok()) return debug_server_send_error(id, "alloc failed");
    t.head(id).num("frame", ull(s_frame_count)).arr("gpr");
    // The position in the array is the register number, so all 32 are sent in order, r0 included.
    for (int k = 0; k < 32; ++k) t.hex(c->r[k]);
    t.end().hex("hi", c->hi).hex("lo", c->lo).hex("cop0_sr", c->cop0[COP0_SR]).hex("cop0_cause", c->cop0[COP0_CAUSE])
        .hex("cop0_epc", c->cop0[COP0_EPC]).hex("i_stat", i_stat).hex("i_mask", i_mask).hex("pc", c->pc).end();
    t.send();
}

// Fills the buffer by two routes, block copies for RAM and single bus reads for everything else,
// and picks the route again after each step, so one request may cross from one kind of memory into
// another.
DBG_CMD(read_ram) {
    uint32_t addr;
    if (!req.get_hex("addr", &addr)) return debug_server_send_error(id, "missing addr");
    // The upper limit is 2 MiB, the size of main RAM, so one request can fetch all of it.
    const long len = clamp(req.get_int("len", 1), 1, 2097152);
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size_t(len)]);
    if (!bytes) return debug_server_send_error(id, "alloc failed");
    const uint8_t* ram = memory_get_ram_ptr();
    for (long k = 0; k < len;) {
        const uint32_t a = addr + uint32_t(k), phys = a & 0x1FFFFFFF;
        // The mask removes the segment bits: 0x80010000 becomes 0x00010000. Addresses from
        // 0xC0000000 up must be kept out, as the mask would make them look like RAM. The 8 MiB
        // window holds four mirrors of the 2 MiB.
        if (a < 0xC0000000u && phys < 0x800000) {
            // RAM and its mirrors straight from memory, up to the next 2 MiB wrap or the end:
            // what the bus gives for a byte there, without its per-byte call.
            const uint32_t off = phys & 0x1FFFFF;
            // Reading 0x20 bytes from 0x1FFFF0 copies 0x10 up to the wrap, then 0x10 from offset
            // 0. As the window ends on a 2 MiB boundary, no run goes past it.
            const long run = std::min<long>(len - k, long(kRamSize - off));
            std::memcpy(bytes.get() + k, ram + off, size_t(run));
            k += run;
            continue;
        }
        bytes[size_t(k++)] = uint8_t(psx_read_byte(a));  // registers, BIOS, scratchpad: through the bus
    }
    JsonReply(id).hex("addr", addr).num("len", len).hex_bytes("hex", bytes.get(), size_t(len), false).send();
}

DBG_CMD(write_ram) {
    uint32_t addr, val;
    if (!req.get_hex("addr", &addr)) return debug_server_send_error(id, "missing addr");
    if (!req.get_hex("val", &val)) return debug_server_send_error(id, "missing val");
    // Writes one byte through the bus; only the low eight bits of val count, so 0x1234 stores
    // 0x34.
    psx_write_byte(addr, val & 0xFF);
    debug_server_send_ok(id);
}

DBG_CMD(mem_words) {
    uint32_t addr;
    if (!req.get_hex("addr", &addr)) return debug_server_send_error(id, "missing addr");
    const long count = clamp(req.get_int("count", 16), 1, 256);
    JsonReply t(JsonReply::Cap{size_t(count + 8) * 32});
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.head(id).hex("addr", addr).arr("words");
    // Steps four bytes per word from addr exactly as given; nothing here aligns it.
    for (long k = 0; k < count; ++k) t.hex(psx_read_word(addr + uint32_t(k) * 4));
    t.end().end();
    t.send();
}

DBG_CMD(watch) {
    uint32_t addr;
    if (!req.get_hex("addr", &addr)) return debug_server_send_error(id, "missing addr");
    for (int s = 0; s < 8; ++s) {
        if (g_dbg_watch[s].active) continue;
        // Stores the byte's present value along with the address, as the starting point for
        // noticing a change. Watching an address twice takes two slots, and each needs its own
        // unwatch.
        g_dbg_watch[s] = {addr, psx_read_byte(addr) & 0xFF, 1};
        return (void)JsonReply(id).num("slot", s).hex("addr", addr).send();
    }
    debug_server_send_error(id, "all watchpoint slots full (max 8)");
}

DBG_CMD(unwatch) {
    uint32_t addr;
    if (!req.get_hex("addr", &addr)) return debug_server_send_error(id, "missing addr");
    for (Watchpoint& w : g_dbg_watch)
        if (w.active && w.addr == addr) {
            w.active = 0;
            return debug_server_send_ok(id);
        }
    debug_server_send_error(id, "watchpoint not found");
}

DBG_CMD(dirty_break_range) {
    uint32_t lo, hi;
    if (!req.get_hex("lo", &lo)) return debug_server_send_error(id, "missing lo");
    if (!req.get_hex("hi", &hi)) return debug_server_send_error(id, "missing hi");
    if (lo >= hi) return debug_server_send_error(id, "invalid range");
    DirtyBreak& b = g_dbg_break;
    // The hit count is carried over the reset, so it runs on across ranges while the registers
    // captured for the old range are wiped.
    const uint64_t hits = b.hits;
    b = {};
    b.hits = hits;
    b.lo = lo;
    b.hi = hi;
    b.active = 1;
    // This flag is shared with cyc_watch. Setting active alone is not enough here, and the clear
    // commands leave the flag set.
    g_transfer_watch_armed = 1;
    JsonReply(id).flag("active", true).hex("lo", lo).hex("hi", hi).send();
}

DBG_CMD(dirty_break_clear) {
    // Drops only the active mark; the range, hits and captured registers stay readable through
    // dirty_break_state.
    g_dbg_break.active = 0;
    debug_server_send_ok(id);
}

DBG_CMD(dirty_break_state) {
    const DirtyBreak& b = g_dbg_break;
    JsonReply(id).flag("active", b.active).hex("lo", b.lo).hex("hi", b.hi).num("hits", ull(b.hits)).hex("target", b.target)
        .hex("ra", b.ra).hex("a0", b.a0).hex("a1", b.a1).hex("a2", b.a2).hex("a3", b.a3).hex("sp", b.sp).num("frame", b.frame)
        .flag("paused", false).send();
}

DBG_CMD(cyc_watch) {
    char pc[64], end[64];
    if (!req.get_str("pc", pc)) return debug_server_send_error(id, "cyc_watch requires pc");
    const long n = clamp(req.get_int("n", 16), 1, 1024);
    CycWatch& w = g_dbg_cyc;
    // Accepts the number with or without 0x. Text with no hex digits gives 0, which for end means
    // the same as leaving it out.
    auto hex = [](const char* s) {
        if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
        return uint32_t(std::strtoul(s, nullptr, 16));
    };
    w.anchor_raw = hex(pc);
    // Without segment bits, 0x80012340 and 0xA0012340 both become 0x00012340, so the anchor does
    // not depend on the segment used.
    w.anchor_phys = w.anchor_raw & 0x1FFFFFFF;
    // An end of 0 stands for no region, which is how the reply's region value is worked out.
    w.end_raw = req.get_str("end", end) ? hex(end) : 0;
    w.end_phys = w.end_raw & 0x1FFFFFFF;
    w.max_hits = uint32_t(n);
    w.hits = 0;
    w.in_region = 0;
    w.region_start = 0;
    std::memset(w.ring, 0, sizeof w.ring);
    // A masked address has its top three bits clear, so this value cannot equal a real one and
    // serves as "none yet".
    w.last_phys = 0xFFFFFFFFu;
    w.last_cycle = ~0ull;
    // Armed only after every field has been reset, so the watch does not start with state from an
    // earlier run.
    w.armed = 1;
    g_transfer_watch_armed = 1;
    JsonReply(id).hex("anchor", w.anchor_raw).hex("anchor_phys", w.anchor_phys).hex("end", w.end_raw).hex("end_phys", w.end_phys)
        .num("region", w.end_phys ? 1 : 0).num("max_hits", w.max_hits).send();
}

DBG_CMD(cyc_watch_dump) {
    const CycWatch& w = g_dbg_cyc;
    JsonReply r(id);
    r.hex("anchor", w.anchor_raw).hex("anchor_phys", w.anchor_phys).hex("end", w.end_raw).hex("end_phys", w.end_phys)
        .num("region", w.end_phys ? 1 : 0).num("armed", w.armed).num("max_hits", w.max_hits).num("hits", w.hits).arr("entries")
        .line();
    // Hits may be larger than the ring, so the listing is held to its 1024 entries.
    const uint32_t n = w.hits < 1024 ? w.hits : 1024;
    for (uint32_t k = 0; k < n; ++k)
        r.obj().num("hit_index", w.ring[k].hit_index).hex("pc", w.ring[k].pc).num("cycles", ull(w.ring[k].cycles)).end().line();
    r.send();
}

DBG_CMD(cyc_watch_clear) {
    CycWatch& w = g_dbg_cyc;
    const uint32_t max_hits = w.max_hits;
    // Disarms before wiping the rest. The max_hits limit keeps its value, and a later dump still
    // reports it.
    w.armed = 0;
    w.hits = 0;
    w.anchor_raw = w.anchor_phys = w.end_raw = w.end_phys = 0;
    w.in_region = 0;
    w.region_start = 0;
    std::memset(w.ring, 0, sizeof w.ring);
    w.max_hits = max_hits;
    debug_server_send_ok(id);
}

DBG_CMD(synth_recurse) {
    (void)id;
}

DBG_CMD(irq_state) {
    const uint32_t sr = debug_cpu_ptr ? debug_cpu_ptr->cop0[COP0_SR] : 0;
    // An interrupt is taken only when pending is nonzero and IEc and IM2 are both 1. An sr of
    // 0x401 gives IEc 1, IM2 1 and BEV 0. With no CPU attached, sr and its three bits read as 0.
    JsonReply(id).hex("i_stat", i_stat).hex("i_mask", i_mask).hex("pending", i_stat & i_mask).hex("cop0_sr", sr)
        .num("IEc", sr & 1).num("IM2", (sr >> 10) & 1).num("BEV", (sr >> 22) & 1).hex("dpcr", dma_get_dpcr())
        .hex("dicr", dma_get_dicr()).send();
}

namespace {
// Both read_ram and dump_ram lead to the same handler, so a change to it affects both commands.
const DebugCommand kCommands[] = {
    {"get_registers", handle_get_registers},
    {"read_ram", handle_read_ram},
    {"dump_ram", handle_read_ram},
    {"write_ram", handle_write_ram},
    {"mem_words", handle_mem_words},
    {"synth_recurse", handle_synth_recurse},
    {"watch", handle_watch},
    {"unwatch", handle_unwatch},
    {"cyc_watch", handle_cyc_watch},
    {"cyc_watch_dump", handle_cyc_watch_dump},
    {"cyc_watch_clear", handle_cyc_watch_clear},
    {"dirty_break_range", handle_dirty_break_range},
    {"dirty_break_clear", handle_dirty_break_clear},
    {"dirty_break_state", handle_dirty_break_state},
    {"irq_state", handle_irq_state},
};
}  // namespace

DBG_FAMILY(memory, kCommands);
