/*
 * Keeps the newest machine events in one fixed ring and renders them as JSON. Recording stamps a
 * slot with the cycle count, code context and interrupt registers as they stand at that moment.
 * The file dump and the buffer dump both walk sequence numbers from old to new and share one
 * formatter, so their entries have the same fields. The ring's running total is at once the next
 * sequence number, the reported event count and the end of both walks.
 */
#include "debug/event_ring.h"

#include <cinttypes>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

#include "core/cpu_state.h"
#include "core/dirty_ram_interp.h"
#include "core/interrupts.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/trace_ring.h"
#include "host_file.h"
#include "overlay/overlay_loader.h"

namespace {
TraceRing<EventRingEntry, kEventRingSize> s_ring;

const char* mode_name(uint32_t mode) {
    switch (mode) {
    case 1: return "STATIC";
    case 2: return "NATIVE_OVERLAY";
    case 3: return "INTERP";
    default: return "UNKNOWN";
    }
}

// Both dumps use the returned length as a byte count unchecked, so an entry has to stay under 512
// bytes. Two numbers of up to 20 digits, names from fixed tables and 32-bit fields do. A new field
// must also respect the 600-byte reserve in event_ring_dump_json.
int entry_text(const EventRingEntry& e, char (&buf)[512]) {
    return std::snprintf(buf, sizeof buf,
                         "{\"seq\":%" PRIu64 ",\"cycle\":%" PRIu64 ",\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\","
                         "\"func\":\"0x%08X\",\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\","
                         "\"detail\":%u,\"aux\":\"0x%08X\"}",
                         e.seq, e.cycle, event_ring_kind_name(e.kind), mode_name(e.mode), e.pc, e.func, e.ovl,
                         e.istat, e.imask, e.detail, e.aux);
}
}  // namespace

const char* event_ring_kind_name(uint32_t kind) {
    static const char* const kNames[] = {"NONE",     "IRQ_DELIVER", "IRQ_GATE",  "ISTAT_RAISE", "ISTAT_CHANGE", "DMA_KICK",
                                         "DMA_DONE", "MODE",        "DMA_SCHED", "ENQ",         "DEQ"};
    // The bound is the last index of the 11 names and has to move when a kind is added.
    return kind <= 10 ? kNames[kind] : "NONE";
}

void event_ring_record_aux(int kind, uint8_t detail, uint32_t aux) {
    // Read before next() takes the slot, so the entry carries the number its readers look it up
    // by.
    const uint64_t n = s_ring.seq;
    const uint32_t ovl = overlay_loader_get_inprogress();
    EventRingEntry& e = s_ring.next();
    e.seq = n;
    e.cycle = psx_get_cycle_count();
    e.pc = g_debug_last_store_pc;
    e.func = g_debug_current_func_addr;
    e.ovl = ovl;
    e.istat = i_stat;
    e.imask = i_mask;
    e.aux = aux;
    e.kind = static_cast<uint16_t>(kind);
    // Native shard code wins over the interpreter flag: a nonzero ovl gives 2 even while
    // g_dirty_interp_active is set.
    e.mode = ovl ? 2 : g_dirty_interp_active ? 3 : 1;
    e.detail = detail;
}

void event_ring_record(int kind, uint8_t detail) { event_ring_record_aux(kind, detail, 0); }

void event_ring_clear() {
    // Only slots written since the last clear can be non-zero: start-up clears nothing.
    s_ring.clear();
}

uint64_t event_ring_total() { return s_ring.seq; }

long long event_ring_dump_file(const char* path) {
    // After 70000 events the walk starts at 4464, the oldest one not yet overwritten.
    const uint64_t first = s_ring.seq > kEventRingSize ? s_ring.seq - kEventRingSize : 0;
    std::string out = "[";
    char text[512];
    for (uint64_t n = first; n < s_ring.seq; ++n) {
        if (n != first) out += ",\n";
        out.append(text, static_cast<size_t>(entry_text(s_ring.at(n), text)));
    }
    out += "]\n";
    // Whole or not at all, and under its own name: a link there is replaced, never written through.
    if (!KestrovanV4::host_write_file_atomic_nofollow(path ? path : "event_ring.json", out)) return -1;
    return static_cast<long long>(s_ring.seq - first);
}

int event_ring_dump_json(char* buf, int size, int n) {
    if (!buf || size <= 0) return 0;
    if (n <= 0) n = 256;
    int len = std::snprintf(buf, static_cast<size_t>(size), "{\"total\":%" PRIu64 ",\"events\":[", s_ring.seq);
    if (len < 0 || len >= size) return 0;
    const uint64_t want = static_cast<uint64_t>(n);
    uint64_t k = s_ring.seq > want ? s_ring.seq - want : 0;
    // A request can exceed what the ring holds: n = 100000 with 70000 recorded first gives k = 0,
    // then 4464 here.
    if (s_ring.seq - k > kEventRingSize) k = s_ring.seq - kEventRingSize;
    char text[512];
    // The 600 bytes cover a comma, one entry and the closing brackets. When space runs out the
    // newest events are the ones left off, and a size of 600 or less yields an empty list.
    for (bool first = true; k < s_ring.seq && len < size - 600; ++k, first = false) {
        const int m = entry_text(s_ring.at(k), text);
        if (!first) buf[len++] = ',';
        std::memcpy(buf + len, text, static_cast<size_t>(m));
        len += m;
    }
    len += std::snprintf(buf + len, static_cast<size_t>(size - len), "]}");
    return len;
}
