// Memory, register and probe commands: registers, guest memory through the bus, byte watchpoints,
// the dirty-RAM break and the cycle stopwatch.
#include <iterator>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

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
    ReplyText t(4096);
    if (!t.ok()) return debug_server_send_error(id, "alloc failed");
    t.f("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":[", id, ull(s_frame_count));
    for (int k = 0; k < 32; ++k) t.f("%s\"0x%08X\"", k ? "," : "", c->r[k]);
    t.f("],\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\","
        "\"i_mask\":\"0x%08X\",\"pc\":\"0x%08X\"}",
        c->hi, c->lo, c->cop0[COP0_SR], c->cop0[COP0_CAUSE], c->cop0[COP0_EPC], i_stat, i_mask, c->pc);
    t.send();
}

DBG_CMD(read_ram) {
    uint32_t addr;
    if (!req.get_hex("addr", &addr)) return debug_server_send_error(id, "missing addr");
    const long len = clamp(req.get_int("len", 1), 1, 2097152);
    char* buf = static_cast<char*>(std::malloc(size_t(len) * 2 + 256));
    if (!buf) return debug_server_send_error(id, "alloc failed");
    int pos = std::snprintf(buf, 256, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%ld,\"hex\":\"", id, addr, len);
    static const char kHex[] = "0123456789abcdef";
    static const auto kPairs = [] {  // the two digits of each byte value
        std::array<char, 512> p{};
        for (int b = 0; b < 256; ++b) p[2 * b] = kHex[b >> 4], p[2 * b + 1] = kHex[b & 15];
        return p;
    }();
    const uint8_t* ram = memory_get_ram_ptr();
    for (long k = 0; k < len;) {
        const uint32_t a = addr + uint32_t(k), phys = a & 0x1FFFFFFF;
        if (a < 0xC0000000u && phys < 0x800000) {
            // RAM and its mirrors straight from memory, up to the next 2 MiB wrap or the end:
            // what the bus gives for a byte there, without its per-byte call.
            const uint32_t off = phys & 0x1FFFFF;
            const long run = std::min<long>(len - k, long(kRamSize - off));
            for (long i = 0; i < run; ++i, pos += 2) std::memcpy(buf + pos, &kPairs[2 * ram[off + uint32_t(i)]], 2);
            k += run;
            continue;
        }
        const uint32_t b = psx_read_byte(a) & 0xFF;  // registers, BIOS, scratchpad: through the bus
        buf[pos++] = kHex[b >> 4];
        buf[pos++] = kHex[b & 15];
        ++k;
    }
    std::memcpy(buf + pos, "\"}", 3);
    debug_server_send_line(buf);
    std::free(buf);
}

DBG_CMD(write_ram) {
    uint32_t addr, val;
    if (!req.get_hex("addr", &addr)) return debug_server_send_error(id, "missing addr");
    if (!req.get_hex("val", &val)) return debug_server_send_error(id, "missing val");
    psx_write_byte(addr, val & 0xFF);
    debug_server_send_ok(id);
}

DBG_CMD(mem_words) {
    uint32_t addr;
    if (!req.get_hex("addr", &addr)) return debug_server_send_error(id, "missing addr");
    const long count = clamp(req.get_int("count", 16), 1, 256);
    ReplyText t(size_t(count + 8) * 32);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.f("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":[", id, addr);
    for (long k = 0; k < count; ++k) t.f("%s\"0x%08X\"", k ? "," : "", psx_read_word(addr + uint32_t(k) * 4));
    t.f("]}");
    t.send();
}

DBG_CMD(watch) {
    uint32_t addr;
    if (!req.get_hex("addr", &addr)) return debug_server_send_error(id, "missing addr");
    for (int s = 0; s < 8; ++s) {
        if (g_dbg_watch[s].active) continue;
        g_dbg_watch[s] = {addr, psx_read_byte(addr) & 0xFF, 1};
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, s, addr);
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
    const uint64_t hits = b.hits;
    b = {};
    b.hits = hits;
    b.lo = lo;
    b.hi = hi;
    b.active = 1;
    g_transfer_watch_armed = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

DBG_CMD(dirty_break_clear) {
    g_dbg_break.active = 0;
    debug_server_send_ok(id);
}

DBG_CMD(dirty_break_state) {
    const DirtyBreak& b = g_dbg_break;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\","
                          "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u,\"paused\":false}",
                          id, b.active ? "true" : "false", b.lo, b.hi, ull(b.hits), b.target, b.ra, b.a0, b.a1, b.a2, b.a3, b.sp, b.frame);
}

DBG_CMD(cyc_watch) {
    char pc[64], end[64];
    if (!req.get_str("pc", pc)) return debug_server_send_error(id, "cyc_watch requires pc");
    const long n = clamp(req.get_int("n", 16), 1, 1024);
    CycWatch& w = g_dbg_cyc;
    auto hex = [](const char* s) {
        if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
        return uint32_t(std::strtoul(s, nullptr, 16));
    };
    w.anchor_raw = hex(pc);
    w.anchor_phys = w.anchor_raw & 0x1FFFFFFF;
    w.end_raw = req.get_str("end", end) ? hex(end) : 0;
    w.end_phys = w.end_raw & 0x1FFFFFFF;
    w.max_hits = uint32_t(n);
    w.hits = 0;
    w.in_region = 0;
    w.region_start = 0;
    std::memset(w.ring, 0, sizeof w.ring);
    w.last_phys = 0xFFFFFFFFu;
    w.last_cycle = ~0ull;
    w.armed = 1;
    g_transfer_watch_armed = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\",\"end_phys\":\"0x%08X\","
                          "\"region\":%d,\"max_hits\":%u}",
                          id, w.anchor_raw, w.anchor_phys, w.end_raw, w.end_phys, w.end_phys ? 1 : 0, w.max_hits);
}

DBG_CMD(cyc_watch_dump) {
    const CycWatch& w = g_dbg_cyc;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\",\"end_phys\":\"0x%08X\","
                          "\"region\":%d,\"armed\":%d,\"max_hits\":%u,\"hits\":%u,\"entries\":[",
                          id, w.anchor_raw, w.anchor_phys, w.end_raw, w.end_phys, w.end_phys ? 1 : 0, w.armed, w.max_hits, w.hits);
    const uint32_t n = w.hits < 1024 ? w.hits : 1024;
    for (uint32_t k = 0; k < n; ++k)
        debug_server_send_fmt("%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%llu}", k ? "," : "", w.ring[k].hit_index, w.ring[k].pc,
                              ull(w.ring[k].cycles));
    debug_server_send_line("]}");
}

DBG_CMD(cyc_watch_clear) {
    CycWatch& w = g_dbg_cyc;
    const uint32_t max_hits = w.max_hits;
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
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\",\"cop0_sr\":\"0x%08X\","
                          "\"IEc\":%u,\"IM2\":%u,\"BEV\":%u,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\"}",
                          id, i_stat, i_mask, i_stat & i_mask, sr, sr & 1, (sr >> 10) & 1, (sr >> 22) & 1, dma_get_dpcr(), dma_get_dicr());
}

namespace {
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
