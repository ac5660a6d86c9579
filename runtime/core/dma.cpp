/*
 * Emulates the seven DMA channels of the PlayStation, from register writes through word moves to
 * the completion interrupt. A CHCR write with the start bit enters try_execute, which either
 * finishes the transfer on the spot, moves its words at once and arms a delayed completion, or
 * sets up a record that dma_advance works off as cycles pass. A transfer that runs to its end goes
 * through complete_transfer, which clears the start bit and updates DICR; a cancelled one does
 * not. The cycle queries tell the scheduler how long it may wait before the next dma_advance, so
 * they have to agree with the conditions under which that function moves words. Register writes
 * and snapshot loads drop the list look-ahead and reschedule the devices, since either can change
 * the next event.
 */
#include "core/dma.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/cpu_state.h"
#include "core/device_ports.h"
#include "core/dirty_ram_guards.h"
#include "core/dma_debug.h"
#include "core/dma_gpu_ll.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/overlay_ports.h"
#include "core/psx_bios_backend.h"
#include "core/pst_cursor.h"
#include "core/psx_cycles.h"
#include "core/trace_hooks.h"

int g_dma_exec_depth;
// -1 while no channel is executing; try_execute and dma_advance put it back when they leave.
int g_dma_cur_ch = -1;
uint32_t g_dma_cur_madr;
uint32_t g_dma_cur_bcr;
uint32_t g_dma_initiator_pc;

namespace {
constexpr uint32_t kDpcr = 0x1F8010F0, kDicr = 0x1F8010F4;
constexpr uint32_t kChcrStart = 1u << 24, kChcrTrigger = 1u << 28;
constexpr uint32_t kAddrMask = 0x1FFFFC;
// 0x80000 words are 2 MiB, one full pass over the addresses kAddrMask can form.
constexpr uint32_t kMaxWords = 0x80000;
constexpr uint32_t kDicrWritable = 0x00FF807F;  // bits 0-6, 15, 16-23
constexpr uint32_t kDicrFlags = 0x7F000000;
// Event ring kinds.
constexpr int kEvKick = 5, kEvDone = 6, kEvSched = 8, kEvEnq = 9, kEvDeq = 10;

struct Channel {
    uint32_t madr;  // +0 D#_MADR
    uint32_t bcr;   // +4 D#_BCR
    uint32_t chcr;  // +8 D#_CHCR
};
// A transfer that moves in steps. remaining_words counts down from total_words, and budget holds
// cycles granted but not yet spent, so a remainder too small for a word carries over to the next
// step. start_addr keeps the CD-ROM destination, because MADR moves on with the data.
struct DmaAsyncTransfer {
    uint8_t active, started;
    uint32_t total_words, remaining_words, budget, start_addr;
};
// The words of such a transfer have already moved; only the end of it, with its interrupt, waits
// for cycles_left to run out.
struct DmaDelayedCompletion {
    uint8_t active;
    uint32_t words, cycles_left;
};

Channel s_channels[7];
// Bit 4n+3 enables channel n. All seven are clear in this value, so no channel runs until DPCR is
// written.
uint32_t s_dpcr = 0x07654321;  // 0x1F8010F0 DPCR
uint32_t s_dicr;               // 0x1F8010F4 DICR, bit 31 never stored
DmaAsyncTransfer s_mdec_async[2];
DmaAsyncTransfer s_cdrom_async;
DmaDelayedCompletion s_delayed[7];
uint32_t s_delayed_live;  // bit n set while s_delayed[n] is active: the service asks every step
GpuListWalker s_gpu_linked_list;
GpuOtStats s_gpu_ot_stats;
uint64_t s_gpu_ot_start_cycle;
uint32_t s_gpu_ot_polls_this_walk;
// Kept per channel because stepped transfers resume long after their CHCR write, when
// g_debug_last_store_pc may already name another store.
uint32_t s_dma_ch_initiator_pc[7];

// The GPU list walk takes one header or word per cycle. While nothing else moves words, its steps
// up to the next one a CPU could notice are taken in one advance instead of one device service
// per cycle; a store to a RAM page they read brings the walk up to date before it lands.
constexpr uint32_t kWalkWindow = 256;
uint64_t s_walk_event_at;  // the cycle of that step, or the window's end
bool s_walk_ahead;         // s_walk_event_at and g_dma_walk_watch_bitmap hold
bool s_walk_syncing;       // a store is bringing the walk up to date: no look-ahead meanwhile

// The flag vouches for both the event cycle and the page bitmap, so flag and bitmap are cleared
// together; a bitmap left behind would still mark pages for a look-ahead that no longer exists.
void walk_forget() {
    s_walk_ahead = false;
    std::memset(g_dma_walk_watch_bitmap, 0, sizeof g_dma_walk_watch_bitmap);
}

// Bit 31 is worked out on each read: set by bit 15 alone, or by bit 23 together with a pending
// flag. A stored 0x04840000 has bit 23 and the channel 2 flag, so it reads as 0x84840000.
inline uint32_t dicr_read_value(uint32_t d) {
    const bool master = (d & 0x8000) || ((d & 0x800000) && (d & kDicrFlags));
    return d | (master ? 0x80000000u : 0);
}
inline bool enabled(int n) { return (s_dpcr >> (4 * n + 3)) & 1; }
inline uint32_t sync_mode(int n) { return (s_channels[n].chcr >> 9) & 3; }
// Adding 0xFFFFFFFC steps back by 4 in 32-bit arithmetic; callers mask the sum with kAddrMask, so
// both directions wrap inside RAM.
inline uint32_t step_of(int n) { return (s_channels[n].chcr & 2) ? 0xFFFFFFFCu : 4u; }

// Turns BCR into a word count. In sync mode 1 the two halves multiply: 0x00100020 is 0x20 words
// times 0x10 blocks, 0x200 words. Otherwise only the low half counts, with 0 standing for 0x10000.
// Channel 3 with a zero low half asks the CD-ROM side for the sector size instead.
uint32_t word_count(int n) {
    const uint32_t bcr = s_channels[n].bcr, bs = bcr & 0xFFFF, ba = bcr >> 16;
    const uint32_t bs0 = bs ? bs : 0x10000;
    if (n == 6) return bs0;
    if (n == 3 && bs == 0) return static_cast<uint32_t>(g_cdrom_ports.dma_sector_word_count());
    if (sync_mode(n) == 1) {
        // Channel 2 keeps a zero in either half as zero, and run_gpu then completes without moving
        // a word.
        if (n == 2) return bs * ba;
        return bs0 * (ba ? ba : 1);
    }
    return bs0;
}

// Ends a transfer on channel n. The DICR flag is set only if the channel's enable bit 16+n and the
// master bit 23 are both on; with either off, the start bit still clears but no interrupt follows.
void complete_transfer(int n) {
    Channel& c = s_channels[n];
    c.chcr &= ~(kChcrStart | kChcrTrigger);
    const uint32_t before = s_dicr, istat_before = i_stat;
    if ((s_dicr >> (16 + n) & 1) && (s_dicr & 0x800000)) {
        // Sampled before the new flag goes in: the interrupt marks the moment bit 31 rises. If
        // another flag is still pending or bit 15 is set, bit 31 is already high, and this
        // completion adds its flag without raising again.
        const bool quiet = !(s_dicr & (kDicrFlags | 0x8000));
        s_dicr |= 1u << (24 + n);
        if (quiet) psx_irq_raise(PSX_IRQ_DMA, static_cast<int>((s_dicr >> 24) & 0x7F));
    }
    dma_debug_trace(kDmaTraceComplete, static_cast<uint32_t>(n), 0, 0, 0, dicr_read_value(before), istat_before);
    psx_trace_event(kEvDone, static_cast<uint8_t>(n), c.chcr);
    psx_trace_event(kEvDeq, static_cast<uint8_t>(n + 1), c.chcr);
}

// Record and mask bit change together here and in drop_delayed. dma_advance finds waiting channels
// through the mask alone, so a record set without its bit would never complete.
void arm_delayed(int n, uint32_t words, uint32_t cycles) {
    s_delayed[n] = DmaDelayedCompletion{1, words, cycles};
    s_delayed_live |= 1u << n;
}

void drop_delayed(int n) {
    s_delayed[n] = DmaDelayedCompletion{};
    s_delayed_live &= ~(1u << n);
}

// The mask is not part of a snapshot, so it is rebuilt from the restored records.
void delayed_relive() {
    s_delayed_live = 0;
    for (int n = 0; n < 7; ++n)
        if (s_delayed[n].active) s_delayed_live |= 1u << n;
}

// ---- channel 2 linked-list operations ----
uint32_t ll_resolve(void*, uint32_t addr) { return psx_mod_gpu_dma_resolve_address(addr); }
uint32_t ll_read(void*, uint32_t addr) { return psx_read_word(addr); }
void ll_observe_header(void*, uint32_t node_addr, uint32_t header) {
    g_gpu_ports.ws_validate_linked_list_header(node_addr, header);
}
int ll_begin_node(void*, uint32_t node_addr, uint32_t words) {
    g_gpu_ports.set_linked_list_node(node_addr, words);
    return 1;
}
void ll_emit(void*, uint32_t addr, uint32_t word) {
    g_gpu_ports.set_gp0_source(addr);
    g_gpu_ports.write_gp0(word);
}

// Reads the walker's counters, so it has to run before the walker is cancelled; completed and
// cancelled walks both pass through here.
void walk_stats_end() {
    GpuOtStats& s = s_gpu_ot_stats;
    s.nodes_last = s_gpu_linked_list.nodes;
    s.words_last = s_gpu_linked_list.words;
    s.cycles_last = psx_cycle_count - s_gpu_ot_start_cycle;
    if (s.nodes_last > s.nodes_max) s.nodes_max = s.nodes_last;
    if (s.words_last > s.words_max) s.words_max = s.words_last;
    if (s.cycles_last > s.cycles_max) s.cycles_max = s.cycles_last;
}

// Called by the walker at the end of a list. MADR becomes the end marker 0xFFFFFF after a full
// walk, or the address of the node where an aborted walk stopped.
void ll_complete(void*, int aborted) {
    ++s_gpu_ot_stats.completes;
    walk_stats_end();
    s_channels[2].madr = aborted ? s_gpu_linked_list.node_addr : 0xFFFFFF;
    g_gpu_ports.ws_end_linked_list();
    complete_transfer(2);
}

// ---- starts ----
void run_gpu(uint32_t words) {
    // Channel 2 has two forms. A linked list is only set up here and then walked by dma_advance; a
    // block transfer moves all its words in this call and leaves just the completion to wait.
    Channel& c = s_channels[2];
    const uint32_t sync = sync_mode(2);
    if (c.chcr & 1) {
        if (sync == 2) {
            // A start during a walk is counted and otherwise ignored, so the running walk keeps
            // its position.
            if (s_gpu_linked_list.active) {
                ++s_gpu_ot_stats.starts_dropped;
                return;
            }
            const uint32_t start = psx_mod_gpu_dma_resolve_address(c.madr);
            g_gpu_ports.ws_begin_linked_list();
            g_gpu_ports.ws_prepass_linked_list(start);
            dma_gpu_ll_start(&s_gpu_linked_list, start, 0x40000);
            psx_trace_event(kEvSched, 2, c.chcr);
            ++s_gpu_ot_stats.starts;
            s_gpu_ot_polls_this_walk = 0;
            s_gpu_ot_start_cycle = psx_cycle_count;
            return;
        }
    } else if (sync != 1) {
        // A transfer towards RAM in a sync mode other than 1 ends here without moving a word.
        complete_transfer(2);
        return;
    }
    if (words == 0) {
        c.madr &= kAddrMask;
        complete_transfer(2);
        return;
    }
    uint32_t a = c.madr & kAddrMask;
    const uint32_t step = step_of(2);
    for (uint32_t i = 0; i < words; ++i, a = (a + step) & kAddrMask) {
        if (c.chcr & 1) {
            const uint32_t w = psx_read_word(a);
            g_gpu_ports.set_gp0_source(a);
            g_gpu_ports.write_gp0(w);
        } else {
            psx_write_word(a, g_gpu_ports.read_gpuread());
        }
    }
    c.madr = a;
    // One cycle per word: a block of 0x200 words holds its start bit and its interrupt back for
    // 512 cycles, although RAM or the GPU already has the data.
    arm_delayed(2, words, words);
    psx_trace_event(kEvSched, 2, c.chcr);
}

// Moves the whole block at once and then waits 48 cycles per word, so 16 words complete after 768
// cycles.
void run_spu(uint32_t words) {
    Channel& c = s_channels[4];
    const uint32_t start = c.madr & kAddrMask, step = step_of(4);
    uint32_t a = start;
    for (uint32_t i = 0; i < words; ++i, a = (a + step) & kAddrMask) {
        if (c.chcr & 1)
            g_spu_ports.dma_write(psx_read_word(a));
        else
            psx_write_word(a, g_spu_ports.dma_read());
    }
    if (g_core_trace.audio_event) g_core_trace.audio_event((c.chcr & 1) ? 8 : 11, words, start);
    c.madr = a;
    // Formed in 64 bits and clamped, so that a large count cannot wrap round to a short wait.
    const uint64_t cycles = static_cast<uint64_t>(words) * 48;
    arm_delayed(4, words, cycles > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(cycles));
    psx_trace_event(kEvSched, 4, c.chcr);
}

// Builds an empty ordering table downwards from MADR: each word links to the one 4 bytes below,
// and the last gets the end marker. With MADR 0x100 and three words, 0x100 receives 0xFC, 0xFC
// receives 0xF8, and 0xF8 receives 0xFFFFFF. The direction bit in CHCR plays no part, and MADR
// keeps its value.
void run_otc(uint32_t words) {
    uint32_t a = s_channels[6].madr & kAddrMask;
    for (uint32_t i = 0; i < words; ++i) {
        const uint32_t link = i + 1 == words ? 0xFFFFFF : ((a - 4) & 0xFFFFFF);
        psx_write_word(a, link);
        a = (a - 4) & kAddrMask;
    }
    complete_transfer(6);
}

// Starts channel n from its stored registers if the start bit and the DPCR enable are both set.
// The trigger bit drops at once, while the start bit stays up until complete_transfer, which is
// how a CPU polling CHCR sees the transfer as busy.
void try_execute(int n) {
    Channel& c = s_channels[n];
    if (!(c.chcr & kChcrStart) || !enabled(n)) return;
    c.chcr &= ~kChcrTrigger;
    const uint32_t words = word_count(n);
    dma_debug_trace(kDmaTraceStart, static_cast<uint32_t>(n), words, 0, 0, dicr_read_value(s_dicr), i_stat);
    psx_trace_event(kEvKick, static_cast<uint8_t>(n), c.chcr);
    psx_trace_event(kEvEnq, static_cast<uint8_t>(n + 1), words);
    // A list walk takes its lengths from the node headers and not from BCR, so the limit does not
    // apply to it.
    if (!(n == 2 && sync_mode(2) == 2) && words > kMaxWords) {
        char msg[160];
        std::snprintf(msg, sizeof msg, "DMA ch%d insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)",
                      n, words, c.madr, c.bcr, c.chcr);
        psx_fatal(msg);
    }
    g_dma_cur_ch = n;
    g_dma_cur_madr = c.madr;
    g_dma_cur_bcr = c.bcr;
    g_dma_initiator_pc = s_dma_ch_initiator_pc[n] = g_debug_last_store_pc;
    ++g_dma_exec_depth;
    switch (n) {
    case 0:
    case 1: {
        DmaAsyncTransfer& t = s_mdec_async[n];
        // A repeated start leaves a running transfer and its remaining count alone. No word moves
        // here; mdec_advance does that once the MDEC port is ready.
        if (!t.active) {
            t = DmaAsyncTransfer{1, 0, words, words, 0, 0};
            if (n == 0)
                g_mdec_ports.debug_in_start(c.madr & kAddrMask);
            else
                g_mdec_ports.debug_out_start(c.madr & kAddrMask);
            t.started = 1;
        }
        break;
    }
    case 2:
        run_gpu(words);
        break;
    case 3:
        if (c.chcr & 1) {
            c.chcr &= ~(kChcrStart | kChcrTrigger);  // towards the drive: dropped
        } else if (!s_cdrom_async.active) {
            // MADR is saved because cdrom_advance_dma moves it along and needs the original start
            // for the capture at the end.
            s_cdrom_async = DmaAsyncTransfer{1, 0, words, words, 0, c.madr & kAddrMask};
            dma_debug_cd_open(words);
            // A zero sector size can give zero words. cdrom_advance_dma returns early when nothing
            // moved and would never finish such a transfer, so it completes here.
            if (words == 0) {
                dma_debug_cd_close(c.madr & kAddrMask, 1);
                s_cdrom_async = DmaAsyncTransfer{};
                drop_delayed(3);
                complete_transfer(3);
            }
        }
        break;
    case 4:
        run_spu(words);
        break;
    case 5: {
        // Channel 5 has no device behind it: reads are discarded, writes store zero, and the
        // transfer completes in the same call.
        uint32_t a = c.madr & kAddrMask;
        for (uint32_t i = 0; i < words; ++i, a = (a + step_of(5)) & kAddrMask) {
            if (c.chcr & 1)
                (void)psx_read_word(a);
            else
                psx_write_word(a, 0);
        }
        c.madr = a;
        complete_transfer(5);
        break;
    }
    case 6:
        run_otc(words);
        break;
    default:
        break;
    }
    --g_dma_exec_depth;
    g_dma_cur_ch = -1;
}

// Runs when CHCR is written without the start bit. The transfer is dropped with no DICR flag and
// no interrupt. Words that have already moved stay where they are, so for the SPU or a GPU block
// only the pending completion goes away.
void cancel_async_transfer(int n) {
    if (n == 0 || n == 1) s_mdec_async[n] = DmaAsyncTransfer{};
    if (n == 3 && s_cdrom_async.active) {
        dma_debug_cd_close(s_channels[3].madr & kAddrMask, 0);
        s_cdrom_async = DmaAsyncTransfer{};
    }
    if (n == 2 && s_gpu_linked_list.active) {
        walk_stats_end();
        GpuOtStats& s = s_gpu_ot_stats;
        const uint64_t cyc = s.cycles_last > 0xFFFFFFFFu ? 0xFFFFFFFFu : s.cycles_last;
        // The ring keeps the eight latest cancels: the tenth, at count 9, goes to slot 1. The
        // walker's counters are copied before dma_gpu_ll_cancel below.
        s.cancel_ring[s.cancel_ring_count & 7] =
            GpuOtCancelRecord{g_debug_last_store_pc, s_channels[2].chcr, s_gpu_linked_list.nodes,
                              s_gpu_linked_list.words, static_cast<uint32_t>(cyc), s_gpu_ot_polls_this_walk};
        ++s.cancel_ring_count;
        ++s.cancels;
        g_gpu_ports.ws_end_linked_list();
        dma_gpu_ll_cancel(&s_gpu_linked_list);
    }
    drop_delayed(n);
}

// The value is stored first because try_execute and the helpers it calls read CHCR from the
// channel, not from an argument.
void chcr_written(int n, uint32_t value) {
    s_channels[n].chcr = value;
    if (value & kChcrStart)
        try_execute(n);
    else
        cancel_async_transfer(n);
}

// Plain bits take the written value, while a 1 written to a flag bit clears that flag; mask limits
// both to the bits actually written. With 0x04840000 stored, writing the same value back keeps
// 0x00840000 and acknowledges channel 2, so bit 31 then reads 0.
void dicr_write(uint32_t value, uint32_t mask) {
    const uint32_t old = s_dicr, istat_before = i_stat;
    const uint32_t writable = kDicrWritable & mask;
    uint32_t d = (old & ~writable) | (value & writable);
    d &= ~(value & mask & kDicrFlags);
    s_dicr = d;
    // A write can raise the interrupt by itself, for instance by setting bit 15, or by turning on
    // bit 23 while a flag is pending. Only the change of bit 31 from 0 to 1 counts.
    if (!(dicr_read_value(old) >> 31) && (dicr_read_value(d) >> 31))
        psx_irq_raise(PSX_IRQ_DMA, static_cast<int>((d >> 24) & 0x7F));
    dma_debug_trace(kDmaTraceDicrWrite, 0xFFFFFFFFu, 0, value, mask, dicr_read_value(old), istat_before);
}

// ---- asynchronous channels ----
void finish_mdec(int ch) {
    const uint32_t madr = s_channels[ch].madr & kAddrMask;
    if (ch == 0)
        g_mdec_ports.debug_in_end(madr, s_mdec_async[0].total_words);
    else
        g_mdec_ports.debug_out_end(madr);
    s_mdec_async[ch] = DmaAsyncTransfer{};
    drop_delayed(ch);
    complete_transfer(ch);
}

// Moves as many words as the banked cycles pay for, one cycle each into the MDEC and 14 each out
// of it. While the channel is stopped, disabled or its port is not ready, the elapsed cycles are
// not banked, so a long stall does not turn into a burst afterwards.
void mdec_advance(int ch, uint32_t cycles) {
    Channel& c = s_channels[ch];
    DmaAsyncTransfer& t = s_mdec_async[ch];
    if (!(c.chcr & kChcrStart) || !enabled(ch)) return;
    // Channel 0 can only read RAM and channel 1 can only write it; a transfer set up the other way
    // ends at once with nothing moved.
    if ((ch == 0) != ((c.chcr & 1) != 0)) {
        finish_mdec(ch);
        return;
    }
    const bool ready = ch == 0 ? g_mdec_ports.dma_write_ready() : g_mdec_ports.dma_read_ready();
    if (!ready) return;
    const uint32_t cost = ch == 0 ? 1 : 14;
    uint32_t allowance;
    const uint32_t sum = t.budget + cycles;
    // A sum smaller than the old budget means the addition wrapped. The budget saturates instead,
    // and 0x12492492 is 0xFFFFFFFF / 14 rounded down, the matching word count for channel 1.
    if (sum < t.budget) {
        t.budget = 0xFFFFFFFFu;
        allowance = ch == 0 ? 0xFFFFFFFFu : 0x12492492u;
    } else {
        t.budget = sum;
        if (t.budget < cost) return;
        // With 10 cycles banked and 20 new ones, channel 1 may move 30 / 14 = 2 words; the 2
        // cycles left over stay in the budget.
        allowance = t.budget / cost;
    }
    uint32_t a = c.madr & kAddrMask, moved = 0;
    const uint32_t step = step_of(ch);
    // Ascending input goes to the MDEC in runs straight from RAM. Each run is cut to the words
    // left, the allowance and the end of RAM, because the pointer does not wrap; the mask then
    // brings the address back to 0 for the next run.
    if (ch == 0 && step == 4) {
        while (t.remaining_words && moved < allowance && g_mdec_ports.dma_write_ready()) {
            uint32_t run = t.remaining_words;
            if (run > allowance - moved) run = allowance - moved;
            const uint32_t to_end = (kRamSize - a) / 4;
            if (run > to_end) run = to_end;
            const uint32_t took =
                g_mdec_ports.dma_write_words(reinterpret_cast<const uint32_t*>(memory_get_ram_ptr() + a), run);
            // The port can take nothing even though it reported ready; without this exit the loop
            // would repeat with the same run.
            if (!took) break;
            moved += took;
            t.remaining_words -= took;
            a = (a + 4 * took) & kAddrMask;
        }
    } else if (ch == 0) {
        while (t.remaining_words && moved < allowance && g_mdec_ports.dma_write_ready()) {
            g_mdec_ports.dma_write_word(psx_read_word(a));
            ++moved;
            --t.remaining_words;
            a = (a + step) & kAddrMask;
        }
    } else {
        while (t.remaining_words && moved < allowance && g_mdec_ports.dma_read_ready()) {
            g_dma_cur_ch = 1;
            g_dma_cur_madr = a;
            psx_write_word(a, g_mdec_ports.dma_read_word());
            ++moved;
            --t.remaining_words;
            a = (a + step) & kAddrMask;
        }
    }
    if (!moved) return;
    t.budget -= cost * moved;
    // Stored before finish_mdec, which reads MADR for its debug hook.
    c.madr = a;
    if (!t.remaining_words) finish_mdec(ch);
}

// Moves one word per banked cycle while the drive has data. The caller has already checked that
// the transfer may run and that the port is ready.
void cdrom_advance_dma(uint32_t cycles) {
    Channel& c = s_channels[3];
    DmaAsyncTransfer& t = s_cdrom_async;
    const uint32_t sum = t.budget + cycles;
    t.budget = sum < t.budget ? 0xFFFFFFFFu : sum;
    g_dma_cur_ch = 3;
    g_dma_cur_madr = c.madr;
    g_dma_cur_bcr = c.bcr;
    g_dma_initiator_pc = s_dma_ch_initiator_pc[3];
    uint32_t a = c.madr & kAddrMask;
    // The counts are equal only until the first word lands, so this is the last moment the overlay
    // side can see what the transfer is about to overwrite. The length is cut at the end of RAM.
    if (t.remaining_words == t.total_words && t.budget && a < 0x1C0000) {
        const uint32_t len = t.total_words * 4 < kRamSize - a ? t.total_words * 4 : kRamSize - a;
        if (g_overlay_ports.capture_before_dma) g_overlay_ports.capture_before_dma(a, len);
    }
    uint32_t moved = 0;
    const uint32_t step = step_of(3);
    while (t.remaining_words && moved < t.budget && g_cdrom_ports.dma_ready()) {
        const uint32_t w = g_cdrom_ports.dma_read();
        g_dma_cur_madr = a;
        psx_write_word(a, w);
        dma_debug_cd_word(w);
        // Data from the disc may be code, so each word is marked as soon as it is stored, even if
        // the rest of the sector arrives in later steps.
        dirty_ram_mark_executable_range(a, 4);
        --t.remaining_words;
        ++moved;
        a = (a + step) & kAddrMask;
    }
    if (!moved) return;
    t.budget -= moved;
    c.madr = a;
    if (t.remaining_words) return;
    dma_debug_cd_close(a, 1);
    const uint32_t start = t.start_addr;
    // Only an ascending transfer covers start to start + len, so a descending one is not logged or
    // captured. By now RAM holds the complete data.
    if (t.total_words != 0 && !(c.chcr & 2) && start < 0x1C0000) {
        const uint32_t len = t.total_words * 4 < kRamSize - start ? t.total_words * 4 : kRamSize - start;
        const int lba = g_cdrom_ports.setloc_lba();
        if (lba >= 0) dma_debug_cd_log(static_cast<uint32_t>(lba), start, len);
        if (g_overlay_ports.capture_on_dma) g_overlay_ports.capture_on_dma(start, len, memory_get_ram_ptr() + start);
    }
    s_cdrom_async = DmaAsyncTransfer{};
    drop_delayed(3);
    complete_transfer(3);
}

bool cdrom_transfer_moving() {
    return s_cdrom_async.active && (s_channels[3].chcr & kChcrStart) && !(s_channels[3].chcr & 1) && enabled(3);
}

// Estimates the cycles until a completion may interrupt, as the smallest value over the busy
// channels, or 0xFFFFFFFF if there is none or the DMA bit is masked. With deliverable set, only
// channels whose DICR bits would let complete_transfer set a flag are counted.
uint32_t irq_estimate(uint32_t i_mask_value, bool deliverable) {
    if (!(i_mask_value & (1u << PSX_IRQ_DMA))) return 0xFFFFFFFFu;
    auto counts = [&](int n) { return !deliverable || ((s_dicr & 0x800000) && ((s_dicr >> (16 + n)) & 1)); };
    uint32_t best = 0xFFFFFFFFu;
    auto take = [&](uint32_t v) {
        if (v < best) best = v;
    };
    const DmaAsyncTransfer* asyncs[3] = {&s_mdec_async[0], &s_mdec_async[1], &s_cdrom_async};
    const int chans[3] = {0, 1, 3};
    for (int i = 0; i < 3; ++i) {
        const DmaAsyncTransfer& t = *asyncs[i];
        if (t.active && t.remaining_words && counts(chans[i]))
            take(t.budget >= t.remaining_words ? 0 : t.remaining_words - t.budget);
    }
    if (s_gpu_linked_list.active && counts(2)) take(dma_gpu_ll_cycles_to_event(&s_gpu_linked_list));
    for (int n = 0; n < 7; ++n)
        if (s_delayed[n].active && counts(n)) take(s_delayed[n].cycles_left);
    return best;
}

// Fields in snapshot order. Reading stops at an impossible walker (word_index past node_words or
// state above 3) and returns false; what was read before it stays restored.
bool snapshot_fields(PstCursor& c) {
    // The same function sizes, writes and reads a snapshot, so this order is the format.
    // dma_snapshot_check holds byte offsets into it and has to change along with it.
    for (Channel& ch : s_channels) {
        pst_u32(c, ch.madr, "madr");
        pst_u32(c, ch.bcr, "bcr");
        pst_u32(c, ch.chcr, "chcr");
    }
    pst_u32(c, s_dpcr, "dpcr");
    pst_u32(c, s_dicr, "dicr");
    for (DmaAsyncTransfer* t : {&s_mdec_async[0], &s_mdec_async[1], &s_cdrom_async}) {
        pst_u8(c, t->active, "active");
        pst_u8(c, t->started, "started");
        pst_u32(c, t->total_words, "total_words");
        pst_u32(c, t->remaining_words, "remaining_words");
        pst_u32(c, t->budget, "budget");
        pst_u32(c, t->start_addr, "start_addr");
    }
    // The walker is read into a copy and put in place only after its check, so a refused snapshot
    // leaves the live walk's fields untouched.
    GpuListWalker w = s_gpu_linked_list;
    pst_u8(c, w.active, "ll_active");
    pst_u8(c, w.state, "ll_state");
    pst_u8(c, w.node_emits, "ll_node_emits");
    pst_u8(c, w.aborted, "ll_aborted");
    pst_u32(c, w.start_addr, "ll_start_addr");
    pst_u32(c, w.node_addr, "ll_node_addr");
    pst_u32(c, w.next_addr, "ll_next_addr");
    pst_u32(c, w.node_words, "ll_node_words");
    pst_u32(c, w.word_index, "ll_word_index");
    pst_u32(c, w.wait, "ll_wait");
    pst_u32(c, w.nodes, "ll_nodes");
    pst_u32(c, w.max_nodes, "ll_max_nodes");
    pst_u32(c, w.words, "ll_words");
    pst_s32(c, w.ot_rank, "ll_ot_rank");
    if (c.reading()) {
        if (!c.ok || w.word_index > w.node_words || w.state > 3) return false;
        s_gpu_linked_list = w;
    }
    for (DmaDelayedCompletion& d : s_delayed) {
        pst_u8(c, d.active, "delayed_active");
        pst_u32(c, d.words, "delayed_words");
        pst_u32(c, d.cycles_left, "delayed_cycles_left");
    }
    return c.ok;
}
}  // namespace

const GpuLlOps gpu_ll_ops = {.resolve_address = ll_resolve,
                             .read_word = ll_read,
                             .observe_header = ll_observe_header,
                             .begin_node = ll_begin_node,
                             .emit_word = ll_emit,
                             .complete = ll_complete};

void dma_init() {
    walk_forget();
    std::memset(s_channels, 0, sizeof s_channels);
    s_mdec_async[0] = s_mdec_async[1] = s_cdrom_async = DmaAsyncTransfer{};
    for (int n = 0; n < 7; ++n) drop_delayed(n);
    dma_gpu_ll_cancel(&s_gpu_linked_list);
    s_dpcr = 0x07654321;
    s_dicr = 0;
    dma_debug_clear_trace();
    dma_debug_clear_cdrom_history();
    g_dma_exec_depth = 0;
    g_dma_cur_ch = -1;
}

uint32_t dma_read(uint32_t addr) {
    if (addr == kDpcr) return s_dpcr;
    if (addr == kDicr) return dicr_read_value(s_dicr);
    if (addr >= 0x1F801080 && addr < kDpcr) {
        // Each channel takes 16 bytes: 0x1F8010A8 is 0x28 past the base, so channel 2 with offset
        // 8, its CHCR. The range ends below DPCR, which keeps n at 6 or less.
        const int n = static_cast<int>((addr - 0x1F801080) >> 4);
        switch (addr & 0xF) {
        case 0x0: return s_channels[n].madr;  // D#_MADR
        case 0x4: return s_channels[n].bcr;   // D#_BCR
        case 0x8:                             // D#_CHCR
            if (n == 2) {
                // Counts how often CHCR is polled, and separately while a list is being walked; a
                // cancel record includes the second count.
                ++s_gpu_ot_stats.reads_total;
                if (s_gpu_linked_list.active) {
                    ++s_gpu_ot_stats.reads_in_walk;
                    ++s_gpu_ot_polls_this_walk;
                }
            }
            return s_channels[n].chcr;
        default: return 0;
        }
    }
    ++g_io_openbus_reads;
    return 0;
}

void dma_write(uint32_t addr, uint32_t value) {
    // The old look-ahead and the planned service time rest on the registers as they were, so both
    // are given up before any register changes.
    walk_forget();
    psx_devices_reschedule();
    if (addr == kDpcr) {
        s_dpcr = value;
        return;
    }
    if (addr == kDicr) {
        dicr_write(value, 0xFFFFFFFFu);
        return;
    }
    if (addr >= 0x1F801080 && addr < kDpcr) {
        const int n = static_cast<int>((addr - 0x1F801080) >> 4);
        switch (addr & 0xF) {
        case 0x0: s_channels[n].madr = value; return;
        case 0x4: s_channels[n].bcr = value; return;
        case 0x8: chcr_written(n, value); return;
        default: return;
        }
    }
    ++g_io_openbus_writes;
}

void dma_write_masked(uint32_t addr, uint32_t value, uint32_t mask) {
    walk_forget();
    psx_devices_reschedule();
    // DICR cannot take the read, merge and write route used below: pending flags would be written
    // back as ones and so be acknowledged by a write that never touched them.
    if (addr == kDicr) {
        dicr_write(value, mask);
        return;
    }
    if (addr >= 0x1F801080 && addr < kDpcr && (addr & 0xF) == 0x8) {
        const int n = static_cast<int>((addr - 0x1F801080) >> 4);
        const uint32_t merged = (value & mask) | (s_channels[n].chcr & ~mask);
        // Only a write that covers the start bit may start or cancel. With mask 0x0000FFFF the low
        // half is merged, and a transfer in progress goes on.
        if (mask & kChcrStart)
            chcr_written(n, merged);
        else
            s_channels[n].chcr = merged;
        return;
    }
    const uint32_t old = dma_read(addr);
    if ((addr >= 0x1F801080 && addr < kDpcr && (addr & 0xF) < 0x8) || addr == kDpcr)
        dma_write(addr, (value & mask) | (old & ~mask));
    else
        ++g_io_openbus_writes;
}

void dma_advance(uint32_t cycles) {
    if (cycles == 0) return;
    // Every service step comes here: with no transfer moving and none waiting to complete, there
    // is nothing to step.
    if (!s_mdec_async[0].active && !s_mdec_async[1].active && !s_gpu_linked_list.active && !s_cdrom_async.active &&
        s_delayed_live == 0)
        return;
    ++g_dma_exec_depth;
    for (int ch = 0; ch < 2; ++ch)
        if (s_mdec_async[ch].active) mdec_advance(ch, cycles);
    // The walk also stands still while its channel is stopped or disabled. When it reaches the
    // end, ll_complete finishes the channel from inside this call.
    if (s_gpu_linked_list.active && (s_channels[2].chcr & kChcrStart) && enabled(2)) {
        g_dma_cur_ch = 2;
        g_dma_cur_madr = s_gpu_linked_list.node_addr;
        g_dma_cur_bcr = s_channels[2].bcr;
        g_dma_initiator_pc = s_dma_ch_initiator_pc[2];
        dma_gpu_ll_advance(&s_gpu_linked_list, cycles, &gpu_ll_ops, nullptr);
    }
    if (cdrom_transfer_moving() && g_cdrom_ports.dma_ready()) cdrom_advance_dma(cycles);
    for (int n = 0; s_delayed_live >> n; ++n) {
        if (!(s_delayed_live >> n & 1)) continue;
        DmaDelayedCompletion& d = s_delayed[n];
        // An exact match counts as done: 5 cycles left and 5 elapsed complete now. The record is
        // dropped before complete_transfer, so it cannot finish twice.
        if (d.cycles_left > cycles) {
            d.cycles_left -= cycles;
        } else {
            drop_delayed(n);
            complete_transfer(n);
        }
    }
    g_dma_cur_ch = -1;
    --g_dma_exec_depth;
}

// 1 while neither a list walk nor a CD-ROM transfer is active; MDEC transfers do not affect the
// answer.
int dma_counts_down() {
    return (s_gpu_linked_list.active | s_cdrom_async.active) == 0;
}

namespace {
// Nothing but the walk moves words and no mode watches every cycle.
bool walk_lookahead_ok() {
    if ((g_event_step_conservative | g_ls_mode | g_ls_replay_active | g_ds_recording) != 0 ||
        s_walk_syncing)
        return false;
    if (s_mdec_async[0].active | s_mdec_async[1].active | s_cdrom_async.active) return false;
    return s_delayed_live == 0;
}

// Gives the cycles until the walk's next noticeable step. Where looking ahead is not allowed, an
// old look-ahead is dropped and the walker's own next step is used.
uint32_t walk_cycles_to_event() {
    if (!walk_lookahead_ok()) {
        if (s_walk_ahead) walk_forget();
        return dma_gpu_ll_cycles_to_event(&s_gpu_linked_list);
    }
    const uint64_t now = psx_cycle_count;
    // The event is kept as an absolute cycle, so repeated questions inside the window cost one
    // subtraction: an event at 1200 asked for at 1050 gives 150. Once it has passed, the bitmap is
    // emptied first so that pages of the previous window are no longer watched.
    if (!s_walk_ahead || s_walk_event_at <= now) {
        std::memset(g_dma_walk_watch_bitmap, 0, sizeof g_dma_walk_watch_bitmap);
        s_walk_event_at = now + dma_gpu_ll_lookahead(&s_gpu_linked_list, kWalkWindow, &gpu_ll_ops, nullptr, g_psx_ram,
                                                     g_dma_walk_watch_bitmap);
        s_walk_ahead = true;
    }
    return static_cast<uint32_t>(s_walk_event_at - now);
}
}  // namespace

int dma_walk_reads_ahead() { return s_walk_ahead ? 1 : 0; }

void dma_walk_store_sync() {
    if (!s_walk_ahead) return;
    // Outside a device service the walk is caught up first, so the words due before the store are
    // read with their old contents. The syncing flag goes up before the reschedule, as a new
    // look-ahead made then would skip over those single steps. Inside a service only the
    // look-ahead is dropped.
    if (!psx_in_device_service) {
        s_walk_syncing = true;
        psx_devices_reschedule();  // the walk is stepped word by word up to the store
        psx_devices_mmio_sync();
        s_walk_syncing = false;
        psx_next_service_cycle = psx_cycle_count;  // the walk's next noticeable step is found anew
    }
    walk_forget();
    psx_devices_reschedule();
}

// The smallest number of cycles after which dma_advance has something to do, or 0xFFFFFFFF if
// nothing is due. A transfer waiting for its port adds no event, because elapsed cycles alone
// cannot move it.
uint32_t dma_cycles_to_internal_event() {
    uint32_t best = 0xFFFFFFFFu;
    const bool mdec_moving = s_mdec_async[0].active | s_mdec_async[1].active;
    for (int ch = 0; mdec_moving && ch < 2; ++ch) {
        const DmaAsyncTransfer& t = s_mdec_async[ch];
        const Channel& c = s_channels[ch];
        if (!t.active || !t.remaining_words || !(c.chcr & kChcrStart) || !enabled(ch)) continue;
        const bool wrong = (ch == 0) != ((c.chcr & 1) != 0);
        const bool ready = ch == 0 ? g_mdec_ports.dma_write_ready() : g_mdec_ports.dma_read_ready();
        if (!wrong && !ready) continue;
        // Channel 1 needs 14 cycles for a word, so with 5 banked the next one is 9 away. Input, a
        // full budget or a wrong direction, which mdec_advance ends at once, are due in the next
        // cycle.
        const uint32_t v = (ch == 1 && !wrong && t.budget < 14) ? 14 - t.budget : 1;
        if (v < best) best = v;
    }
    if (s_cdrom_async.active && s_cdrom_async.remaining_words && (s_channels[3].chcr & kChcrStart) && enabled(3) &&
        ((s_channels[3].chcr & 1) || g_cdrom_ports.dma_ready()))
        best = 1;
    if (s_gpu_linked_list.active && (s_channels[2].chcr & kChcrStart) && enabled(2)) {
        const uint32_t v = walk_cycles_to_event();
        if (v < best) best = v;
    } else if (s_walk_ahead) {
        // The walk is over or paused, so no store needs to be checked against its pages.
        walk_forget();
    }
    // live & (live - 1) clears the lowest set bit, so the loop visits just the channels that are
    // waiting.
    for (uint32_t live = s_delayed_live; live; live &= live - 1) {
        const uint32_t v = s_delayed[__builtin_ctz(live)].cycles_left;
        best = v < best ? v : best;
    }
    return best;
}

uint32_t dma_cycles_to_irq(uint32_t mask) { return irq_estimate(mask, false); }
uint32_t dma_cycles_to_deliverable_irq(uint32_t mask) { return irq_estimate(mask, true); }

int dma_cdrom_transfer_active() { return (cdrom_transfer_moving() && (s_dpcr & 0x8000)) ? 1 : 0; }

uint32_t dma_snapshot_bytes() { return pst_size_of(snapshot_fields); }

void dma_snapshot_write(uint8_t* buf) { pst_write(snapshot_fields, buf); }

int dma_snapshot_read(const uint8_t* buf, uint32_t size) {
    walk_forget();
    psx_devices_reschedule();
    // Taken before the read, which overwrites the walker; afterwards there would be no telling
    // whether the GPU side still has an old list open.
    const bool was_walking = s_gpu_linked_list.active;
    const bool read = pst_read(snapshot_fields, buf, size);
    // Needed even when the read fails, since the fields read up to that point stay restored.
    delayed_relive();
    if (!read) return 0;
    // The widescreen state is not in this snapshot, so the old list is closed and a new one
    // opened. The prepass begins at the current node, and the rank is restored first to continue
    // from the nodes already walked.
    if (was_walking) g_gpu_ports.ws_end_linked_list();
    if (s_gpu_linked_list.active) {
        g_gpu_ports.ws_begin_linked_list();
        g_gpu_ports.ws_restore_linked_list_rank(s_gpu_linked_list.ot_rank);
        g_gpu_ports.ws_prepass_linked_list(s_gpu_linked_list.node_addr);
    }
    return 1;
}

uint32_t dma_get_dicr() { return dicr_read_value(s_dicr); }
uint32_t dma_get_dpcr() { return s_dpcr; }

// n has to be 0 to 6. The three result fields come from whichever record is running the channel,
// so their meaning depends on it.
DmaChannelStatus dma_channel_status(int n) {
    DmaChannelStatus r{s_channels[n].madr, s_channels[n].bcr, s_channels[n].chcr, 0, 0, 0};
    const DmaAsyncTransfer* t = n < 2 ? &s_mdec_async[n] : n == 3 ? &s_cdrom_async : nullptr;
    if (t && t->active) {
        r.active = 1;
        r.remaining_words = t->remaining_words;
        r.cycles_accum = t->budget;
    } else if (n == 2 && s_gpu_linked_list.active) {
        r.active = 1;
        // For a list this is what is left of the current node, not of the whole list.
        r.remaining_words = s_gpu_linked_list.node_words - s_gpu_linked_list.word_index;
        r.cycles_accum = s_gpu_linked_list.wait;
    } else {
        r.active = s_delayed[n].active;
        // These words have already moved; for a delayed completion, cycles_accum is the time left
        // and falls, whereas for a stepped transfer it is the banked budget.
        r.remaining_words = s_delayed[n].words;
        r.cycles_accum = s_delayed[n].cycles_left;
    }
    return r;
}

void dma_debug_get_gpu_ot_stats(GpuOtStats* out) {
    if (!out) return;
    *out = s_gpu_ot_stats;
    // The stored statistics do not track these two, so the copy gets their present values.
    out->active = s_gpu_linked_list.active;
    out->initiator_pc = s_dma_ch_initiator_pc[2];
}

// The walker fields the reader refuses, read in place: they follow the channel registers,
// DPCR/DICR and the three timed transfers (146 bytes).
int dma_snapshot_check(const uint8_t* buf, uint32_t size) {
    if (!buf || size != dma_snapshot_bytes()) return 0;
    // Seven channels of 12 bytes, 8 for DPCR and DICR, and three transfers of 18 (two bytes and
    // four words) give 146. The walker opens with four single bytes, state being the second, and
    // then words: start, node and next address put node_words at +16 and word_index at +20.
    constexpr uint32_t kWalker = 7 * 12 + 8 + 3 * 18;
    constexpr uint32_t kState = kWalker + 1, kNodeWords = kWalker + 16, kWordIndex = kWalker + 20;
    auto le32 = [buf](uint32_t o) {
        return uint32_t(buf[o]) | uint32_t(buf[o + 1]) << 8 | uint32_t(buf[o + 2]) << 16 | uint32_t(buf[o + 3]) << 24;
    };
    // The same limits as in snapshot_fields, tested without changing any state.
    return buf[kState] <= 3 && le32(kWordIndex) <= le32(kNodeWords) ? 1 : 0;
}
