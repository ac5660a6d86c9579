#pragma once
// Determinism self-check (PSX_RB_SELFCHECK): every interval it snapshots the machine in memory at a
// safe point, records the pad input and the state digests of a span of frames, reloads the
// snapshot and replays the recorded input several times, comparing each replay with the one
// before. It reports drift (live run against replay 1), cold mismatches (replay 1 against 2) and
// warm mismatches (2 against 3, the verdict) per window.
#include <cstdint>

struct CPUState;

// Reads the PSX_RB_SELFCHECK settings and arms the first window (frame 900).
void psx_selfcheck_init(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc);
int psx_selfcheck_enabled();
int psx_selfcheck_defer_present();
int psx_selfcheck_resim_active();
int psx_selfcheck_input_locked();
// The frontend must not feed live input (replaying).
int psx_selfcheck_replay_input();
// The frontend put this pad state into the serial port (pads 0..7).
void psx_selfcheck_note_pad(int pad, uint16_t buttons, uint8_t right_x, uint8_t right_y, uint8_t left_x,
                            uint8_t left_y, int analog);
// 1 with a button word to use instead of live input while mashing.
int psx_selfcheck_mash_override(uint16_t* out);
// Once per presented frame; a non-zero hold keeps a new window from opening.
void psx_selfcheck_finish_frame(int hold);
// From the interrupt check: takes the snapshot (or reloads when asked at the poll).
void psx_selfcheck_poll(CPUState* cpu, uint32_t pc);
// After a present: the reload that the end of a span asked for.
void psx_selfcheck_flush_load();

// Tests: back to off with the window counters cleared.
void psx_selfcheck_reset_for_tests();
