#pragma once
#include <cstdint>

// DMA controller, registers 0x1F801080-0x1F8010FF: seven channels, DPCR 0x1F8010F0, DICR 0x1F8010F4.

// DMA context the bus reads while words move.
extern int g_dma_exec_depth;  // > 0 while words are being moved
extern int g_dma_cur_ch;      // moving channel, -1 when none
extern uint32_t g_dma_cur_madr;
extern uint32_t g_dma_cur_bcr;
extern uint32_t g_dma_initiator_pc;

void dma_init();
uint32_t dma_read(uint32_t address);
void dma_write(uint32_t address, uint32_t value);
void dma_write_masked(uint32_t address, uint32_t value, uint32_t lanes);
void dma_advance(uint32_t cycles);
uint32_t dma_cycles_to_internal_event();
uint32_t dma_cycles_to_deliverable_irq(uint32_t mask);
uint32_t dma_cycles_to_irq(uint32_t mask);
int dma_cdrom_transfer_active();

// Device snapshot (253 bytes).
uint32_t dma_snapshot_bytes();
void dma_snapshot_write(uint8_t* buf);
int dma_snapshot_read(const uint8_t* buf, uint32_t size);
// What dma_snapshot_read would answer, without restoring anything.
int dma_snapshot_check(const uint8_t* buf, uint32_t size);

// Diagnostic rings and the state report.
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
    struct {
        uint32_t madr, bcr, chcr, active, remaining_words, cycles_accum;
    } ch[7];
};
constexpr uint32_t kDmaTraceStart = 0x53, kDmaTraceDicrWrite = 0x57, kDmaTraceComplete = 0x43;

uint32_t dma_get_dicr();
uint32_t dma_get_dpcr();
uint32_t cd_dma_log_get_total();
void cd_dma_log_get_entry(uint32_t idx, int32_t* lba, uint32_t* ram_addr, uint32_t* length);
uint64_t dma_debug_get_trace(DmaTraceRecord** ring);
void dma_debug_clear_trace();
uint64_t dma_debug_get_cdrom_history(CdDmaHistoryRecord** ring);
void dma_debug_clear_cdrom_history();
void dma_debug_get_state(DmaStateReport* out);
