#pragma once
#include <cstdint>

// MDEC motion decoder: 0x1F801820 (command/parameters in, decoded data out) and
// 0x1F801824 (control in, status out); DMA channel 0 feeds it, channel 1 drains it.
// A decode runs to completion when its last parameter arrives; its output then waits.

// Power-on state and the start-up check of the vectorised kernels (stops the program on a mismatch).
void mdec_init();

uint32_t mdec_read(uint32_t address);
void mdec_write(uint32_t address, uint32_t value);

// DMA channels 0 (in) and 1 (out).
int mdec_dma_write_ready();
int mdec_dma_read_ready();
void mdec_dma_write_word(uint32_t word);
// Takes words until `count` or until output is waiting; returns how many were taken.
uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count);
uint32_t mdec_dma_read_word();
uint32_t mdec_dma_read_words(uint32_t* out, uint32_t count);
void mdec_debug_dma_in_start(uint32_t address);
void mdec_debug_dma_out_start(uint32_t address);
void mdec_debug_dma_in_end(uint32_t address, uint32_t words);
void mdec_debug_dma_out_end(uint32_t address);

// Full-motion-video detection for the frontend and the widescreen presentation.
uint32_t mdec_get_decode_count();
int mdec_recently_active(uint32_t tens_of_ms);
int64_t mdec_color_age_cycles();

// Debug server view.
struct MdecDebugState {
    uint32_t command, params_expected, params_received, out_length, read_pos;
    uint32_t depth, signed_out, bit15, busy, reserved, data_in_enable, data_out_enable;
    uint32_t last_status, units_completed, blocks_decoded, end_code, final_pos, param_halves;
    uint32_t dma_in_words, out_words_read, empty_reads;
};
void mdec_debug_get_state(MdecDebugState* out);
struct MdecTraceEntry {
    uint64_t seq;
    uint8_t data[48];
};
uint64_t mdec_debug_get_event_total();
uint32_t mdec_debug_copy_events(uint64_t from_seq, uint64_t to_seq, MdecTraceEntry* out, uint32_t count);
void mdec_debug_clear();

// Save-state section: 340 bytes plus the pending parameters and output.
uint32_t mdec_snapshot_bytes();
void mdec_snapshot_write(uint8_t* buffer);
// 1 restored; 0 refused, with the device left as it was.
int mdec_snapshot_read(const uint8_t* buffer, uint32_t length);
// What mdec_snapshot_read would answer, without restoring anything.
int mdec_snapshot_check(const uint8_t* buffer, uint32_t length);
