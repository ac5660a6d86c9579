#pragma once
#include <cstdint>

// One 44,100 Hz output frame: left, then right.
struct StereoFrame {
    int16_t left;
    int16_t right;
};

constexpr uint32_t kSpuRamBytes = 0x80000;  // 512 KiB sound RAM

void spu_init();

// Registers 0x1F801C00-0x1F801DFF and the current-volume window 0x1F801E00-0x1F801E5F.
// A word access acts on the register at its address only.
uint16_t spu_read(uint32_t address);
void spu_write(uint32_t address, uint32_t value);
uint16_t spu_ctrl_read();  // 0x1F801DAA SPUCNT

// Renders `count` frames from the state as it stands (called by the host audio pump).
void spu_render(StereoFrame* frames, int count);
// The voices are mixed a block of frames at a time, voice by voice, wherever that gives the same
// samples as frame by frame (the default); 0 mixes frame by frame, for tests that compare the two.
void spu_set_mix_by_voice(int on);

// DMA channel 4: one word at the transfer address.
void spu_dma_write(uint32_t word);
uint32_t spu_dma_read();
int spu_dma_ready();

// CD audio input (XA-ADPCM and CD-DA from the CD-ROM controller).
void spu_cd_audio_push(const StereoFrame* frames, int count);
void spu_cd_audio_reset();

// Sound RAM (the save state stores it as its own section).
uint8_t* spu_get_ram();
uint8_t* spu_get_ram_ptr();
uint32_t spu_get_ram_bytes();
uint32_t spu_ram_peek(uint32_t address, uint8_t* destination, uint32_t length);

// Snapshot: registers, voices and mixer state, exactly 3120 bytes (sound RAM not included).
uint32_t spu_snapshot_bytes();
void spu_snapshot_write(uint8_t* buffer);
int spu_snapshot_read(const uint8_t* buffer, uint32_t length);
// CRC-32 of the register file, the voice records and the tail of a fresh snapshot.
void spu_snapshot_part_digests(uint32_t out[3]);

// One 16-byte ADPCM block: header (shift, filter), flags, 28 nibbles. `history` holds the newest
// then the older decoded sample and is carried from block to block.
void spu_adpcm_decode_block(const uint8_t block[16], int16_t history[2], int16_t out[28]);
// The 512-entry interpolation table.
const int16_t* spu_gauss_table();

// ---- debug getters (null output: nothing happens; records are zero-filled first) ----
struct SpuDebugInfo {
    uint32_t spucnt;
    uint32_t active_mask;
    int16_t main_vol_left, main_vol_right;
    int16_t cd_vol_left, cd_vol_right;
    uint32_t key_on_count;
    uint64_t rendered_frames;
    uint64_t nonsilent_frames;
    uint32_t last_peak;
    uint32_t peak;
    uint32_t cd_fill;
    uint64_t cd_pushed, cd_overflow, cd_underflow;
};
struct SpuVoiceState {
    int32_t active;
    uint16_t reg_vol_left, reg_vol_right, reg_pitch, reg_start, reg_adsr1, reg_adsr2, reg_repeat;
    uint32_t current_address, repeat_address;
    uint8_t block_flags;
    uint8_t sample_index;
    uint16_t pitch_counter;
    int16_t adsr_level;
    uint8_t adsr_phase;  // 0 attack, 1 decay, 2 sustain, 3 release
    int16_t cur_vol_left, cur_vol_right;
};
struct SpuGlobalState {
    uint16_t spucnt, main_vol_left, main_vol_right;
    uint32_t key_on_latch, key_off_latch;
    uint32_t pitch_mod, noise_enable, reverb_enable;
    uint32_t endx;
    uint32_t active_mask;
    uint8_t irq_flag, reverb_master;
    uint32_t irq_address, reverb_base, reverb_current, capture_position;
    uint16_t noise_level;
    uint32_t sweep_left_mask, sweep_right_mask, main_sweep_bits;
};
struct SpuEvent {
    uint64_t sequence;
    uint32_t host_frame;
    uint8_t kind;   // 1 key on, 2 key off, 3 end without repeat, 4 loop, 5 interrupt
    uint8_t voice;  // 0xFF for an interrupt
    uint16_t pitch;
    uint32_t value;
    uint16_t adsr1, adsr2, vol_left, vol_right;
    uint32_t pad;
};
static_assert(sizeof(SpuEvent) == 32);

void spu_debug_info(SpuDebugInfo* out);
void spu_get_voice_state(int voice, SpuVoiceState* out);
void spu_get_global_state(SpuGlobalState* out);
uint64_t spu_event_total();
uint32_t spu_event_get(SpuEvent* out, uint32_t count);
void spu_event_reset();

// ---- float shadow mix (spu_shadow.cpp) ----
struct SpuShadowVoiceTap {
    int16_t s[4];        // decoded samples at j-1, j, j+1, j+2 (clamped into the block)
    float frac;          // pitch counter / 4096
    int16_t adsr_level;  // before the frame's envelope step
    int16_t vol_left, vol_right;  // current volumes halved
    uint8_t marker;      // 1: active, entry written
};
struct SpuShadowMainTap {
    int16_t vol_left, vol_right;  // main volumes halved
    int32_t enabled;
};
struct SpuShadowFrameTap {
    SpuShadowVoiceTap voice[24];
    SpuShadowMainTap main;
};
static_assert(sizeof(SpuShadowVoiceTap) == 20 && sizeof(SpuShadowFrameTap) == 488);
constexpr int kSpuShadowTapFrames = 2048;

struct SpuShadowInfo {
    uint32_t enabled;
    uint32_t active;
    uint64_t degradations;
    float last_correlation;
    float last_ratio;
    float gain;
    char message[160];
};
static_assert(sizeof(SpuShadowInfo) == 192);

void spu_shadow_set_enabled(int flag);
int spu_shadow_enabled();
void spu_shadow_reset();
void spu_shadow_process(StereoFrame* frames, int count);
void spu_shadow_get_info(SpuShadowInfo* out);
SpuShadowFrameTap* spu_shadow_tap_buffer();
int spu_shadow_tap_count();
