#pragma once
// DMA diagnostics: the register event ring, the history of CD-ROM transfers with the first and
// last words each moved, the log of CD-ROM loads into RAM, and the per-channel state report. Only
// the debug server reads them; nothing here feeds back into the controller. The controller calls
// the recorders below.
#include <cstdint>

#include "core/dma.h"

struct DmaTraceRecord {
    uint64_t seq;
    uint32_t frame, kind, ch, words, addr, value, mask, madr, bcr, chcr, dpcr, dicr_before, dicr_after,
        i_stat_before, i_stat_after, func, pc;
};
struct CdDmaHistoryRecord {
    uint64_t seq;
    uint32_t frame_start, frame_end, start_addr, final_addr, requested_words, moved_words, bcr, chcr, dpcr,
        dicr_start, dicr_end, i_stat_start, i_stat_end, func, pc;
    int32_t lba, sector_size, sector_read_pos_start, sector_read_pos_end;
    uint8_t mode, sector_available_start, sector_available_end, completed, first_count, last_count;
    uint32_t first_words[16], last_words[16];
};
struct DmaStateReport {
    uint32_t dpcr, dicr;
    DmaChannelStatus ch[7];
};
constexpr uint32_t kDmaTraceStart = 0x53, kDmaTraceDicrWrite = 0x57, kDmaTraceComplete = 0x43;

// ---- recording (called by the controller) ----

// One register event. The channel's registers, DPCR, and DICR and I_STAT after the event are read
// at the call; `dicr_before` is DICR as a read gives it. A DICR write has channel 0xFFFFFFFF and
// carries the written value and byte mask.
void dma_debug_trace(uint32_t kind, uint32_t ch, uint32_t words, uint32_t value, uint32_t mask,
                     uint32_t dicr_before, uint32_t istat_before);
// A CD-ROM transfer (channel 3): opened at its start, fed every word it moves, closed on completion
// (completed 1) or cancellation (0) with the final address.
void dma_debug_cd_open(uint32_t words);
void dma_debug_cd_word(uint32_t word);
void dma_debug_cd_close(uint32_t final_addr, uint8_t completed);
// A completed CD-ROM load into RAM and the Setloc target it came from.
void dma_debug_cd_log(uint32_t lba, uint32_t ram_addr, uint32_t length);

// ---- getters (the debug server) ----

uint32_t cd_dma_log_get_total();
void cd_dma_log_get_entry(uint32_t idx, int32_t* lba, uint32_t* ram_addr, uint32_t* length);
uint64_t dma_debug_get_trace(DmaTraceRecord** ring);
void dma_debug_clear_trace();
uint64_t dma_debug_get_cdrom_history(CdDmaHistoryRecord** ring);
void dma_debug_clear_cdrom_history();
void dma_debug_get_state(DmaStateReport* out);
