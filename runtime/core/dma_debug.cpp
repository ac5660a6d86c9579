/*
 * Records DMA activity into fixed rings that overwrite their oldest entries, and hands them to
 * readers. Register events and CD load entries are stored in one call, while a CD transfer is
 * built up in a single working record through open, word and close, and reaches its ring only at
 * close. Sequence counters number the records and pick their slots; a getter returns the counter
 * with a pointer to the live ring, not a copy.
 */
#include "core/dma_debug.h"

#include <algorithm>
#include <cstring>

#include "core/cpu_state.h"
#include "core/device_ports.h"
#include "core/interrupts.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"

namespace {
constexpr uint32_t kDicr = 0x1F8010F4;
// Keeps a word-aligned offset within 2 MB: 0x80123457 becomes 0x123454.
constexpr uint32_t kAddrMask = 0x1FFFFC;

struct CdDmaLogEntry {
    uint32_t lba, ram_addr, length;
};

DmaTraceRecord s_dma_trace[16384];
uint64_t s_dma_trace_seq;
CdDmaHistoryRecord s_cdrom_dma_history[8192];
uint64_t s_cdrom_dma_history_seq;
CdDmaHistoryRecord s_cdrom_dma_active_entry;
uint8_t s_cdrom_dma_history_active;
CdDmaLogEntry s_cd_dma_log[65536];
// Being 16 bits wide, it wraps from 65535 to 0 by itself, which matches the 65536 entries of the
// log.
uint16_t s_cd_dma_log_head;
uint32_t s_cd_dma_log_total;
}  // namespace

// ---- recording ----

void dma_debug_trace(uint32_t kind, uint32_t ch, uint32_t words, uint32_t value, uint32_t mask,
                     uint32_t dicr_before, uint32_t istat_before) {
    // The mask works as a modulo because the ring size is a power of two: event 16384 lands in
    // slot 0 again.
    DmaTraceRecord& r = s_dma_trace[s_dma_trace_seq & 16383];
    r = DmaTraceRecord{};
    r.seq = s_dma_trace_seq++;
    r.frame = static_cast<uint32_t>(s_frame_count);
    r.kind = kind;
    r.ch = ch;
    r.words = words;
    // A DICR write carries channel 0xFFFFFFFF, which is no valid channel to query, so madr, bcr
    // and chcr stay zero for it.
    if (kind == kDmaTraceDicrWrite) {
        r.addr = kDicr;
        r.value = value;
        r.mask = mask;
    } else {
        const DmaChannelStatus c = dma_channel_status(static_cast<int>(ch));
        r.madr = c.madr;
        r.bcr = c.bcr;
        r.chcr = c.chcr;
    }
    r.dpcr = dma_get_dpcr();
    r.dicr_before = dicr_before;
    r.dicr_after = dma_get_dicr();
    r.i_stat_before = istat_before;
    r.i_stat_after = i_stat;
    r.func = g_debug_current_func_addr;
    r.pc = g_debug_last_store_pc;
}

void dma_debug_cd_open(uint32_t words) {
    CdromSectorView snap;
    g_cdrom_ports.sector_view(&snap);
    const DmaChannelStatus c = dma_channel_status(3);
    CdDmaHistoryRecord& r = s_cdrom_dma_active_entry;
    // Starts from zero, so the word counts of the previous transfer cannot leak into this one.
    r = CdDmaHistoryRecord{};
    r.seq = s_cdrom_dma_history_seq++;
    r.frame_start = static_cast<uint32_t>(s_frame_count);
    r.start_addr = r.final_addr = c.madr & kAddrMask;
    r.requested_words = words;
    r.bcr = c.bcr;
    r.chcr = c.chcr;
    r.dpcr = dma_get_dpcr();
    r.dicr_start = dma_get_dicr();
    r.i_stat_start = i_stat;
    r.func = g_debug_current_func_addr;
    r.pc = g_debug_last_store_pc;
    r.lba = snap.last_lba;
    r.sector_size = snap.read_size > 0 ? snap.read_size : snap.last_size;
    r.sector_read_pos_start = snap.read_pos;
    r.mode = snap.last_mode ? snap.last_mode : snap.mode;
    r.sector_available_start = snap.read_pos < snap.read_size;
    s_cdrom_dma_history_active = 1;
}

void dma_debug_cd_word(uint32_t w) {
    if (!s_cdrom_dma_history_active) return;
    CdDmaHistoryRecord& r = s_cdrom_dma_active_entry;
    ++r.moved_words;
    if (r.first_count < 16) r.first_words[r.first_count++] = w;
    // Once 16 words are held, the window slides by one: after 20 words, first_words has words 0 to
    // 15 and last_words has 4 to 19.
    if (r.last_count < 16) {
        r.last_words[r.last_count++] = w;
    } else {
        std::memmove(r.last_words, r.last_words + 1, 15 * sizeof(uint32_t));
        r.last_words[15] = w;
    }
}

void dma_debug_cd_close(uint32_t final_addr, uint8_t completed) {
    if (!s_cdrom_dma_history_active) return;
    CdromSectorView snap;
    g_cdrom_ports.sector_view(&snap);
    CdDmaHistoryRecord& r = s_cdrom_dma_active_entry;
    r.frame_end = static_cast<uint32_t>(s_frame_count);
    r.final_addr = final_addr;
    r.dicr_end = dma_get_dicr();
    r.i_stat_end = i_stat;
    r.sector_read_pos_end = snap.read_pos;
    r.sector_available_end = snap.read_pos < snap.read_size;
    r.completed = completed;
    // The slot comes from the number taken at open, so records stay in the order the transfers
    // started.
    s_cdrom_dma_history[r.seq & 8191] = r;
    s_cdrom_dma_history_active = 0;
}

void dma_debug_cd_log(uint32_t lba, uint32_t ram_addr, uint32_t length) {
    s_cd_dma_log[s_cd_dma_log_head] = CdDmaLogEntry{lba, ram_addr, length};
    ++s_cd_dma_log_head;
    ++s_cd_dma_log_total;
}

// ---- getters ----

uint32_t cd_dma_log_get_total() { return s_cd_dma_log_total; }

void cd_dma_log_get_entry(uint32_t idx, int32_t* lba, uint32_t* ram_addr, uint32_t* length) {
    // Accepts only the newest 65536 entries: with a total of 70000, index 4464 is the oldest still
    // held. On a miss only lba is set, to -1; the other outputs are left untouched.
    if (idx >= s_cd_dma_log_total || s_cd_dma_log_total - idx > 65536) {
        if (lba) *lba = -1;
        return;
    }
    const CdDmaLogEntry& e = s_cd_dma_log[idx & 0xFFFF];
    if (lba) *lba = static_cast<int32_t>(e.lba);
    if (ram_addr) *ram_addr = e.ram_addr;
    if (length) *length = e.length;
}

uint64_t dma_debug_get_trace(DmaTraceRecord** ring) {
    if (ring) *ring = s_dma_trace;
    return s_dma_trace_seq;
}

void dma_debug_clear_trace() {
    // Only slots written since the last clear can be non-zero: start-up clears nothing.
    std::memset(s_dma_trace, 0, sizeof s_dma_trace[0] * std::min<uint64_t>(s_dma_trace_seq, 16384));
    // Reset after the memset, which uses the count to size the clear.
    s_dma_trace_seq = 0;
}

uint64_t dma_debug_get_cdrom_history(CdDmaHistoryRecord** ring) {
    if (ring) *ring = s_cdrom_dma_history;
    return s_cdrom_dma_history_seq;
}

void dma_debug_clear_cdrom_history() {
    std::memset(s_cdrom_dma_history, 0, sizeof s_cdrom_dma_history[0] * std::min<uint64_t>(s_cdrom_dma_history_seq, 8192));
    // Also drops a transfer in progress: its remaining words and its close are ignored until the
    // next open.
    s_cdrom_dma_active_entry = CdDmaHistoryRecord{};
    s_cdrom_dma_history_seq = 0;
    s_cdrom_dma_history_active = 0;
}

void dma_debug_get_state(DmaStateReport* out) {
    if (!out) return;
    out->dpcr = dma_get_dpcr();
    out->dicr = dma_get_dicr();
    for (int n = 0; n < 7; ++n) out->ch[n] = dma_channel_status(n);
}
