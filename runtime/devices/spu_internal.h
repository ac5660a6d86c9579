#pragma once
// State shared by the SPU (spu.cpp) and its diagnostics (spu_debug.cpp). Only these two files
// include it.
#include <cstdint>

#include "devices/spu.h"

namespace spu_state {
// ---- register file: index = (address - 0x1F801C00) / 2 ----
constexpr uint32_t kRegBase = 0x1F801C00;
constexpr uint32_t reg(uint32_t address) { return (address - kRegBase) >> 1; }

constexpr uint32_t kMainVolL = reg(0x1F801D80), kMainVolR = reg(0x1F801D82);
constexpr uint32_t kRevOutL = reg(0x1F801D84), kRevOutR = reg(0x1F801D86);  // vLOUT, vROUT
constexpr uint32_t kKeyOnLo = reg(0x1F801D88), kKeyOnHi = reg(0x1F801D8A);
constexpr uint32_t kKeyOffLo = reg(0x1F801D8C), kKeyOffHi = reg(0x1F801D8E);
constexpr uint32_t kPmonLo = reg(0x1F801D90), kPmonHi = reg(0x1F801D92);
constexpr uint32_t kNoiseLo = reg(0x1F801D94), kNoiseHi = reg(0x1F801D96);
constexpr uint32_t kReverbLo = reg(0x1F801D98), kReverbHi = reg(0x1F801D9A);
constexpr uint32_t kEndxLo = reg(0x1F801D9C), kEndxHi = reg(0x1F801D9E);
constexpr uint32_t kRevBase = reg(0x1F801DA2);   // mBASE
constexpr uint32_t kIrqAddr = reg(0x1F801DA4);   // sound-RAM interrupt address
constexpr uint32_t kXferAddr = reg(0x1F801DA6);  // transfer address
constexpr uint32_t kXferFifo = reg(0x1F801DA8);  // transfer FIFO
constexpr uint32_t kSpucnt = reg(0x1F801DAA);    // SPUCNT
constexpr uint32_t kSpustat = reg(0x1F801DAE);   // SPUSTAT
constexpr uint32_t kCdVolL = reg(0x1F801DB0), kCdVolR = reg(0x1F801DB2);
constexpr uint32_t kCurMainL = reg(0x1F801DB8), kCurMainR = reg(0x1F801DBA);

// Voice registers: voice v at 0x1F801C00 + 16v.
constexpr uint32_t kVolL = 0, kVolR = 1, kPitch = 2, kStart = 3, kAdsr1 = 4, kAdsr2 = 5, kAdsrLevel = 6,
                   kRepeat = 7;
constexpr uint32_t vreg(int voice, uint32_t r) { return uint32_t(voice) * 8 + r; }

// Reverb registers 0x1F801DC0-0x1F801DFE.
enum : uint32_t {
    dAPF1 = reg(0x1F801DC0), dAPF2, vIIR, vCOMB1, vCOMB2, vCOMB3, vCOMB4, vWALL, vAPF1, vAPF2,
    mLSAME, mRSAME, mLCOMB1, mRCOMB1, mLCOMB2, mRCOMB2, dLSAME, dRSAME, mLDIFF, mRDIFF,
    mLCOMB3, mRCOMB3, mLCOMB4, mRCOMB4, dLDIFF, dRDIFF, mLAPF1, mRAPF1, mLAPF2, mRAPF2, vLIN, vRIN,
};
static_assert(vRIN == reg(0x1F801DFE));

// SPUCNT bits.
constexpr uint16_t kCntEnable = 0x8000, kCntReverb = 0x80, kCntIrq = 0x40, kCntCdReverb = 0x04,
                   kCntCdAudio = 0x01;

constexpr uint32_t kRamMask = kSpuRamBytes - 1;
constexpr int kVoices = 24;
constexpr uint32_t kCdRingFrames = 352800;  // 8 s at 44,100 Hz
constexpr uint32_t kEventRing = 1u << 20;
constexpr int kTapFrames = 2048;


enum AdsrPhase : uint8_t { kAttack = 0, kDecay = 1, kSustain = 2, kRelease = 3 };

struct Voice {
    int32_t active;
    uint32_t cur_addr;     // next ADPCM block
    uint32_t repeat_addr;
    int16_t buf[31];       // [0..2] tail: samples 25-27 of the previous block; [3..30] this block
    int32_t index;         // 0..28; above 27 the next block is decoded first
    uint32_t counter;      // pitch counter, 12-bit fraction
    int16_t hist[2];       // ADPCM history: newest, older
    uint8_t flags;         // last block: bit 0 loop end, 1 loop repeat, 2 loop start
    int16_t adsr_level;
    int32_t adsr_counter;
    uint8_t adsr_phase;
};

struct Sweep {
    int16_t level;
    int32_t counter;
};

// All state below is cleared by spu_init.
extern uint8_t s_ram[kSpuRamBytes];
extern uint16_t s_regs[256];
extern Voice s_voices[kVoices];
extern Sweep s_voice_sweep[kVoices][2];  // left, right
extern Sweep s_main_sweep[2];
extern uint32_t s_key_on_latch, s_key_off_latch;
extern uint32_t s_endx;          // ENDX bits 0-23
extern uint8_t s_irq_flag;       // SPUSTAT bit 6
extern uint32_t s_xfer_addr;     // transfer address in bytes
extern uint32_t s_key_on_count;
extern uint16_t s_noise_level;
extern int32_t s_noise_timer;
extern uint32_t s_rev_cur;       // reverb current address
extern uint8_t s_rev_phase;      // 0: first frame of a pair
extern int32_t s_rev_held[2];
extern int32_t s_rev_out[2];
extern uint32_t s_capture_pos;   // 0..0x3FE
extern uint64_t s_rendered, s_nonsilent;
extern int32_t s_last_peak, s_peak;


extern StereoFrame s_cd_ring[kCdRingFrames];
extern uint32_t s_cd_rd, s_cd_wr, s_cd_fill;
extern uint64_t s_cd_pushed, s_cd_overflow, s_cd_underflow;

extern StereoFrame s_voice_sum_tap[kTapFrames];
extern SpuShadowFrameTap s_shadow_tap[kTapFrames];
extern int s_shadow_tap_count;


inline uint16_t volume_current(const Sweep& s, uint16_t r) { return (r & 0x8000) ? uint16_t(s.level) : uint16_t(r << 1); }
// One entry of the event ring (voice -1: none).
void event_record(uint8_t kind, int voice, uint32_t value);
void events_clear();
}  // namespace spu_state
