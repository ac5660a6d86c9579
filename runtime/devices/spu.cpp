// SPU: register file, 24 ADPCM voices with envelopes, noise, capture, sound-RAM interrupt,
// transfers, reverb and the CD audio input. Renders only when the host audio pump asks.
#include "devices/spu.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/host_pages.h"
#include "core/interrupts.h"
#include "core/pst_cursor.h"
#include "core/psx_cycles.h"
#include "core/trace_hooks.h"
#include "devices/device_trace_hooks.h"
#include "devices/spu_internal.h"
#include "disc/crc32.h"

namespace spu_state {
// All state below is cleared by spu_init.
uint8_t s_ram[kSpuRamBytes];
uint16_t s_regs[256];
Voice s_voices[kVoices];
Sweep s_voice_sweep[kVoices][2];  // left, right
Sweep s_main_sweep[2];
uint32_t s_key_on_latch, s_key_off_latch;
uint32_t s_endx;          // ENDX bits 0-23
uint8_t s_irq_flag;       // SPUSTAT bit 6
uint32_t s_xfer_addr;     // transfer address in bytes
uint32_t s_key_on_count;
uint16_t s_noise_level;
int32_t s_noise_timer;
uint32_t s_rev_cur;       // reverb current address
uint8_t s_rev_phase;      // 0: first frame of a pair
int32_t s_rev_held[2];
int32_t s_rev_out[2];
uint32_t s_capture_pos;   // 0..0x3FE
uint64_t s_rendered, s_nonsilent;
int32_t s_last_peak, s_peak;


StereoFrame s_cd_ring[kCdRingFrames];
uint32_t s_cd_rd, s_cd_wr, s_cd_fill;
uint64_t s_cd_pushed, s_cd_overflow, s_cd_underflow;

StereoFrame s_voice_sum_tap[kTapFrames];
SpuShadowFrameTap s_shadow_tap[kTapFrames];
int s_shadow_tap_count;
}  // namespace spu_state

using namespace spu_state;

namespace {
// The published 512-entry interpolation table.
constexpr int16_t kGauss[512] = {
    -0x001, -0x001, -0x001, -0x001, -0x001, -0x001, -0x001, -0x001, -0x001, -0x001, -0x001, -0x001,
    -0x001, -0x001, -0x001, -0x001, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0001,
    0x0001, 0x0001, 0x0001, 0x0002, 0x0002, 0x0002, 0x0003, 0x0003, 0x0003, 0x0004, 0x0004, 0x0005,
    0x0005, 0x0006, 0x0007, 0x0007, 0x0008, 0x0009, 0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x000E,
    0x000F, 0x0010, 0x0011, 0x0012, 0x0013, 0x0015, 0x0016, 0x0018, 0x0019, 0x001B, 0x001C, 0x001E,
    0x0020, 0x0021, 0x0023, 0x0025, 0x0027, 0x0029, 0x002C, 0x002E, 0x0030, 0x0033, 0x0035, 0x0038,
    0x003A, 0x003D, 0x0040, 0x0043, 0x0046, 0x0049, 0x004D, 0x0050, 0x0054, 0x0057, 0x005B, 0x005F,
    0x0063, 0x0067, 0x006B, 0x006F, 0x0074, 0x0078, 0x007D, 0x0082, 0x0087, 0x008C, 0x0091, 0x0096,
    0x009C, 0x00A1, 0x00A7, 0x00AD, 0x00B3, 0x00BA, 0x00C0, 0x00C7, 0x00CD, 0x00D4, 0x00DB, 0x00E3,
    0x00EA, 0x00F2, 0x00FA, 0x0101, 0x010A, 0x0112, 0x011B, 0x0123, 0x012C, 0x0135, 0x013F, 0x0148,
    0x0152, 0x015C, 0x0166, 0x0171, 0x017B, 0x0186, 0x0191, 0x019C, 0x01A8, 0x01B4, 0x01C0, 0x01CC,
    0x01D9, 0x01E5, 0x01F2, 0x0200, 0x020D, 0x021B, 0x0229, 0x0237, 0x0246, 0x0255, 0x0264, 0x0273,
    0x0283, 0x0293, 0x02A3, 0x02B4, 0x02C4, 0x02D6, 0x02E7, 0x02F9, 0x030B, 0x031D, 0x0330, 0x0343,
    0x0356, 0x036A, 0x037E, 0x0392, 0x03A7, 0x03BC, 0x03D1, 0x03E7, 0x03FC, 0x0413, 0x042A, 0x0441,
    0x0458, 0x0470, 0x0488, 0x04A0, 0x04B9, 0x04D2, 0x04EC, 0x0506, 0x0520, 0x053B, 0x0556, 0x0572,
    0x058E, 0x05AA, 0x05C7, 0x05E4, 0x0601, 0x061F, 0x063E, 0x065C, 0x067C, 0x069B, 0x06BB, 0x06DC,
    0x06FD, 0x071E, 0x0740, 0x0762, 0x0784, 0x07A7, 0x07CB, 0x07EF, 0x0813, 0x0838, 0x085D, 0x0883,
    0x08A9, 0x08D0, 0x08F7, 0x091E, 0x0946, 0x096F, 0x0998, 0x09C1, 0x09EB, 0x0A16, 0x0A40, 0x0A6C,
    0x0A98, 0x0AC4, 0x0AF1, 0x0B1E, 0x0B4C, 0x0B7A, 0x0BA9, 0x0BD8, 0x0C07, 0x0C38, 0x0C68, 0x0C99,
    0x0CCB, 0x0CFD, 0x0D30, 0x0D63, 0x0D97, 0x0DCB, 0x0E00, 0x0E35, 0x0E6B, 0x0EA1, 0x0ED7, 0x0F0F,
    0x0F46, 0x0F7F, 0x0FB7, 0x0FF1, 0x102A, 0x1065, 0x109F, 0x10DB, 0x1116, 0x1153, 0x118F, 0x11CD,
    0x120B, 0x1249, 0x1288, 0x12C7, 0x1307, 0x1347, 0x1388, 0x13C9, 0x140B, 0x144D, 0x1490, 0x14D4,
    0x1517, 0x155C, 0x15A0, 0x15E6, 0x162C, 0x1672, 0x16B9, 0x1700, 0x1747, 0x1790, 0x17D8, 0x1821,
    0x186B, 0x18B5, 0x1900, 0x194B, 0x1996, 0x19E2, 0x1A2E, 0x1A7B, 0x1AC8, 0x1B16, 0x1B64, 0x1BB3,
    0x1C02, 0x1C51, 0x1CA1, 0x1CF1, 0x1D42, 0x1D93, 0x1DE5, 0x1E37, 0x1E89, 0x1EDC, 0x1F2F, 0x1F82,
    0x1FD6, 0x202A, 0x207F, 0x20D4, 0x2129, 0x217F, 0x21D5, 0x222C, 0x2282, 0x22DA, 0x2331, 0x2389,
    0x23E1, 0x2439, 0x2492, 0x24EB, 0x2545, 0x259E, 0x25F8, 0x2653, 0x26AD, 0x2708, 0x2763, 0x27BE,
    0x281A, 0x2876, 0x28D2, 0x292E, 0x298B, 0x29E7, 0x2A44, 0x2AA1, 0x2AFF, 0x2B5C, 0x2BBA, 0x2C18,
    0x2C76, 0x2CD4, 0x2D33, 0x2D91, 0x2DF0, 0x2E4F, 0x2EAE, 0x2F0D, 0x2F6C, 0x2FCC, 0x302B, 0x308B,
    0x30EA, 0x314A, 0x31AA, 0x3209, 0x3269, 0x32C9, 0x3329, 0x3389, 0x33E9, 0x3449, 0x34A9, 0x3509,
    0x3569, 0x35C9, 0x3629, 0x3689, 0x36E8, 0x3748, 0x37A8, 0x3807, 0x3867, 0x38C6, 0x3926, 0x3985,
    0x39E4, 0x3A43, 0x3AA2, 0x3B00, 0x3B5F, 0x3BBD, 0x3C1B, 0x3C79, 0x3CD7, 0x3D35, 0x3D92, 0x3DEF,
    0x3E4C, 0x3EA9, 0x3F05, 0x3F62, 0x3FBD, 0x4019, 0x4074, 0x40D0, 0x412A, 0x4185, 0x41DF, 0x4239,
    0x4292, 0x42EB, 0x4344, 0x439C, 0x43F4, 0x444C, 0x44A3, 0x44FA, 0x4550, 0x45A6, 0x45FC, 0x4651,
    0x46A6, 0x46FA, 0x474E, 0x47A1, 0x47F4, 0x4846, 0x4898, 0x48E9, 0x493A, 0x498A, 0x49D9, 0x4A29,
    0x4A77, 0x4AC5, 0x4B13, 0x4B5F, 0x4BAC, 0x4BF7, 0x4C42, 0x4C8D, 0x4CD7, 0x4D20, 0x4D68, 0x4DB0,
    0x4DF7, 0x4E3E, 0x4E84, 0x4EC9, 0x4F0E, 0x4F52, 0x4F95, 0x4FD7, 0x5019, 0x505A, 0x509A, 0x50DA,
    0x5118, 0x5156, 0x5194, 0x51D0, 0x520C, 0x5247, 0x5281, 0x52BA, 0x52F3, 0x532A, 0x5361, 0x5397,
    0x53CC, 0x5401, 0x5434, 0x5467, 0x5499, 0x54CA, 0x54FA, 0x5529, 0x5558, 0x5585, 0x55B2, 0x55DE,
    0x5609, 0x5632, 0x565B, 0x5684, 0x56AB, 0x56D1, 0x56F6, 0x571B, 0x573E, 0x5761, 0x5782, 0x57A3,
    0x57C3, 0x57E2, 0x57FF, 0x581C, 0x5838, 0x5853, 0x586D, 0x5886, 0x589E, 0x58B5, 0x58CB, 0x58E0,
    0x58F4, 0x5907, 0x5919, 0x592A, 0x593A, 0x5949, 0x5958, 0x5965, 0x5971, 0x597C, 0x5986, 0x598F,
    0x5997, 0x599E, 0x59A4, 0x59A9, 0x59AD, 0x59B0, 0x59B2, 0x59B3,
};

// The four weights one interpolation position i takes, side by side in sample order (oldest first),
// so that a voice reads one row instead of four scattered entries.
struct GaussRow {
    alignas(8) int16_t w[4];
};
constexpr auto kGaussRows = [] {
    std::array<GaussRow, 256> rows{};
    for (int i = 0; i < 256; ++i)
        rows[size_t(i)] = GaussRow{{kGauss[0xFF - i], kGauss[0x1FF - i], kGauss[0x100 + i], kGauss[i]}};
    return rows;
}();

// ADPCM prediction filters 0-4; headers above 0x4F predict nothing.
constexpr int kFilter0[5] = {0, 60, 115, 98, 122};
constexpr int kFilter1[5] = {0, 0, -52, -55, -60};

inline int clamp16(int v) { return v < -0x8000 ? -0x8000 : v > 0x7FFF ? 0x7FFF : v; }
inline int16_t ram_read16(uint32_t a) {
    int16_t v;
    std::memcpy(&v, s_ram + a, 2);
    return v;
}
inline void ram_write16(uint32_t a, int v) {
    const int16_t h = static_cast<int16_t>(v);
    std::memcpy(s_ram + a, &h, 2);
}

// ---- sound-RAM interrupt ----
// Compares the 8-byte units of an access of n bytes at a with the interrupt address; the caller
// has checked SPUCNT bit 6.
void irq_check(uint32_t a, uint32_t n) {
    const uint32_t target = s_regs[kIrqAddr];
    a &= kRamMask;
    for (uint32_t u = a >> 3, last = (a + n - 1) >> 3; u <= last; ++u) {
        if ((u & 0xFFFF) != target) continue;
        if (s_irq_flag) return;
        s_irq_flag = 1;
        const uint32_t at = (u & 0xFFFF) * 8;
        psx_irq_raise(PSX_IRQ_SPU, static_cast<int>(at));
        event_record(5, -1, at);
        return;
    }
}
inline void irq_probe(uint32_t a, uint32_t n) {
    if (s_regs[kSpucnt] & kCntIrq) irq_check(a, n);
}

// ---- transfers ----
void xfer_store16(uint16_t v) {
    const uint32_t a = s_xfer_addr & kRamMask;
    s_ram[a] = static_cast<uint8_t>(v);
    s_ram[(a + 1) & kRamMask] = static_cast<uint8_t>(v >> 8);
    s_xfer_addr = (a + 2) & kRamMask;
}
uint16_t xfer_load16() {
    const uint32_t a = s_xfer_addr & kRamMask;
    const uint16_t v = static_cast<uint16_t>(s_ram[a] | s_ram[(a + 1) & kRamMask] << 8);
    s_xfer_addr = (a + 2) & kRamMask;
    return v;
}

// ---- envelopes and sweeps ----
// The common envelope rule's constants for one rate, direction, mode and hold rate: the base step
// and increment, and for an exponential increase those above level 0x6000. Registers do not change
// while a call renders, so each rule is formed once per call.
struct EnvRule {
    int step, step_hi;
    int32_t inc, inc_hi;
    bool exp_dec, exp_inc;
};

constexpr uint32_t kNoHold = 0xFFFFFFFFu;

EnvRule env_rule(uint32_t rate, bool decrease, bool exponential, uint32_t hold) {
    const uint32_t shift = rate >> 2;
    int step = decrease ? int(rate & 3) - 8 : 7 - int(rate & 3);
    int32_t inc = 0x8000;
    if (rate < 44) step *= 1 << (11 - shift);
    else if (rate >= 48) inc = 0x8000 >> (shift - 11);
    EnvRule r{step, step, inc, inc, exponential && decrease, exponential && !decrease};
    if (r.exp_inc) {
        if (rate < 40) {
            r.step_hi = step >> 2;
        } else if (rate < 44) {
            r.step_hi = step >> 1;
            r.inc_hi = 0x4000;
        } else if (rate < 48) {
            r.inc_hi = 0x2000;
        } else {
            r.inc_hi = inc >> 2;
        }
    }
    if (r.inc == 0 && rate != hold) r.inc = 1;
    if (r.inc_hi == 0 && rate != hold) r.inc_hi = 1;
    return r;
}

// One step of the rule. `test` is the level the exponential-increase slowdown looks at (the
// sweeps pass their value before clamping). Returns the new level.
inline int env_apply(const EnvRule& r, int level, int32_t& counter, int test) {
    int step = r.step;
    int32_t inc = r.inc;
    if (r.exp_dec) {
        step = (step * level) >> 15;
    } else if (r.exp_inc && test >= 0x6000) {
        step = r.step_hi;
        inc = r.inc_hi;
    }
    counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + static_cast<uint32_t>(inc));
    if (!(counter & 0x8000)) return level;
    counter = 0;
    const int v = level + step;
    return v < 0 ? 0 : v > 0x7FFF ? 0x7FFF : v;
}

// A volume register in sweep mode (bit 15): bits 0-6 rate, 12 negative phase, 13 decrease,
// 14 exponential.
EnvRule sweep_rule(uint16_t r) { return env_rule(r & 0x7F, r & 0x2000, r & 0x4000, 0x7F); }

void sweep_step(Sweep& s, const EnvRule& rule, uint16_t r) {
    const bool neg = r & 0x1000;
    const int v = neg ? -int(s.level) : int(s.level);
    const int c = v < 0 ? 0 : v > 0x7FFF ? 0x7FFF : v;
    const int out = env_apply(rule, c, s.counter, v);
    s.level = static_cast<int16_t>(neg ? -out : out);
}

void volume_write(Sweep& s, uint16_t v) {
    s.counter = 0;
    if (!(v & 0x8000)) s.level = static_cast<int16_t>(v << 1);
}

// Volume register read back: sweep mode gives the level, fixed mode the value written.
uint16_t volume_read(const Sweep& s, uint16_t r) { return (r & 0x8000) ? uint16_t(s.level) : r; }
// Current-volume read back: sweep mode gives the level, fixed mode the register times two.

// The envelope rules of a voice's four phases.
struct AdsrRules {
    EnvRule phase[4];
    int sustain_level;  // decay ends below it
};

AdsrRules adsr_rules(uint16_t a1, uint16_t a2) {
    AdsrRules r;
    r.phase[kAttack] = env_rule((a1 >> 8) & 0x7F, false, a1 & 0x8000, 0x7F);
    r.phase[kDecay] = env_rule(((a1 >> 4) & 0xF) * 4, true, true, kNoHold);
    r.phase[kSustain] = env_rule((a2 >> 6) & 0x7F, a2 & 0x4000, a2 & 0x8000, 0x7F);
    r.phase[kRelease] = env_rule((a2 & 0x1F) * 4, true, a2 & 0x20, 0x7C);
    r.sustain_level = int((a1 & 0xF) + 1) * 0x800;
    return r;
}

inline void adsr_tick(Voice& v, const AdsrRules& rules) {
    int level = v.adsr_level;
    switch (v.adsr_phase) {
    case kAttack:
        if (level != 0x7FFF) {
            level = env_apply(rules.phase[kAttack], level, v.adsr_counter, level);
            break;
        }
        v.adsr_phase = kDecay;
        [[fallthrough]];
    case kDecay:
        level = env_apply(rules.phase[kDecay], level, v.adsr_counter, level);
        if (level < rules.sustain_level) v.adsr_phase = kSustain;
        break;
    case kSustain:
        level = env_apply(rules.phase[kSustain], level, v.adsr_counter, level);
        break;
    default:  // release
        level = env_apply(rules.phase[kRelease], level, v.adsr_counter, level);
        if (level == 0) v.active = 0;
        break;
    }
    v.adsr_level = static_cast<int16_t>(level);
}

// ---- voices ----
void key_on(int n) {
    Voice& v = s_voices[n];
    v = Voice{};
    v.active = 1;
    v.index = 28;
    v.cur_addr = (uint32_t(s_regs[vreg(n, kStart)]) * 8) & 0x7FFF0;
    v.repeat_addr = (uint32_t(s_regs[vreg(n, kRepeat)]) * 8) & 0x7FFF0;
    v.adsr_phase = kAttack;
    s_endx &= ~(1u << n);
    ++s_key_on_count;
    event_record(1, n, v.cur_addr);
}

// Stores one half of a key-on or key-off latch; returns the voices it names (0-15 or 16-23).
uint32_t latch_half(uint32_t& latch, bool hi, uint16_t v) {
    latch = hi ? (latch & 0xFFFF) | uint32_t(v) << 16 : (latch & 0xFFFF0000u) | v;
    return hi ? uint32_t(v & 0xFF) << 16 : v;
}

void key_off(int n) {
    Voice& v = s_voices[n];
    if (!v.active) return;
    event_record(2, n, v.cur_addr);
    v.adsr_phase = kRelease;
    v.adsr_counter = 0;
}

// Decodes the block at the current address (after the interrupt check over its 16 bytes).
void voice_decode(Voice& v, int n, bool irq_on) {
    const uint32_t a = v.cur_addr & kRamMask;
    if (irq_on) irq_check(a, 16);
    static const uint8_t kZeroBlock[16] = {};
    const uint8_t* b = a > 0x7FFF0 ? kZeroBlock : s_ram + a;
    v.buf[0] = v.buf[28];
    v.buf[1] = v.buf[29];
    v.buf[2] = v.buf[30];
    spu_adpcm_decode_block(b, v.hist, v.buf + 3);
    v.flags = b[1];
    if (v.flags & 4) {
        v.repeat_addr = a;
        s_regs[vreg(n, kRepeat)] = static_cast<uint16_t>(a >> 3);
    }
    v.index = 0;
    v.cur_addr = a > 0x7FFF0 ? 16 : (a + 16) & kRamMask;
    if (v.flags & 1) s_endx |= 1u << n;
}

// Events of the voices met while a block of frames is mixed voice by voice: put in the ring in
// frame order afterwards, each frame's in voice order, as frame-by-frame mixing records them.
struct HeldEvent {
    uint16_t frame;
    uint8_t kind, voice;
    uint32_t value;
};
constexpr int kMixBlock = 128;  // frames mixed voice by voice at a time
struct HeldEvents {
    HeldEvent ev[kMixBlock * kVoices];  // a voice decodes at most one block a frame
    int count;
    int frame;  // the frame being mixed
};

// The block just finished: follow its loop flags, then decode the next one. Its event goes to the
// ring, or is held when `held` is given.
void voice_next_block(Voice& v, int n, bool irq_on, HeldEvents* held = nullptr) {
    if (v.flags & 1) {
        v.cur_addr = v.repeat_addr & kRamMask;
        const uint8_t kind = (v.flags & 2) ? 4 : 3;
        if (held) held->ev[held->count++] = HeldEvent{static_cast<uint16_t>(held->frame), kind, static_cast<uint8_t>(n), v.repeat_addr};
        else event_record(kind, n, v.repeat_addr);
        if (kind == 3) {
            v.adsr_phase = kRelease;
            v.adsr_level = 0;
            v.adsr_counter = 0;
        }
    }
    voice_decode(v, n, irq_on);
}

// ---- reverb ----
// The work-area accesses of one reverb step, by name.
enum RevTap : uint32_t {
    tLSame, tLSame2, tDLSame, tRSame, tRSame2, tDRSame,
    tLDiff, tLDiff2, tDRDiff, tRDiff, tRDiff2, tDLDiff,
    tLComb, tRComb = tLComb + 4,
    tLApf1 = tRComb + 4, tLApf1d, tRApf1, tRApf1d, tLApf2, tLApf2d, tRApf2, tRApf2d,
    kRevTaps,
};

// Work-area offsets of every access, relative to the current address, for one render call. An
// access wraps to the start of the area once the current address passes size - offset; for the
// stretch of positions lo..hi - 1 no access crosses that point, and each address is at[k] + pos.
struct ReverbPlan {
    uint32_t base, size;
    uint32_t off[kRevTaps];
    uint32_t at[kRevTaps];
    uint32_t lo = 1, hi = 0;  // no stretch yet

    void place(uint32_t pos) {
        lo = 0;
        hi = size;
        for (uint32_t k = 0; k < kRevTaps; ++k) {
            const uint32_t turn = size - off[k];  // the first position at which this access wraps
            if (pos >= turn) {
                at[k] = base + off[k] - size;
                lo = std::max(lo, turn);
            } else {
                at[k] = base + off[k];
                hi = std::min(hi, turn);
            }
        }
    }
};

uint32_t rev_offset(uint32_t r, int32_t k, uint32_t size) {
    const int64_t rel = int64_t(s_regs[r]) * 8 + k;
    int64_t m = rel % int64_t(size);
    if (m < 0) m += size;
    return static_cast<uint32_t>(m);
}

ReverbPlan reverb_plan() {
    ReverbPlan p;
    p.base = uint32_t(s_regs[kRevBase]) * 8;
    p.size = kSpuRamBytes - p.base;
    const uint32_t z = p.size;
    const int32_t apf1 = -int32_t(s_regs[dAPF1]) * 8, apf2 = -int32_t(s_regs[dAPF2]) * 8;
    uint32_t* o = p.off;
    o[tLSame] = rev_offset(mLSAME, 0, z), o[tLSame2] = rev_offset(mLSAME, -2, z), o[tDLSame] = rev_offset(dLSAME, 0, z);
    o[tRSame] = rev_offset(mRSAME, 0, z), o[tRSame2] = rev_offset(mRSAME, -2, z), o[tDRSame] = rev_offset(dRSAME, 0, z);
    o[tLDiff] = rev_offset(mLDIFF, 0, z), o[tLDiff2] = rev_offset(mLDIFF, -2, z), o[tDRDiff] = rev_offset(dRDIFF, 0, z);
    o[tRDiff] = rev_offset(mRDIFF, 0, z), o[tRDiff2] = rev_offset(mRDIFF, -2, z), o[tDLDiff] = rev_offset(dLDIFF, 0, z);
    const uint32_t lc[4] = {mLCOMB1, mLCOMB2, mLCOMB3, mLCOMB4}, rc[4] = {mRCOMB1, mRCOMB2, mRCOMB3, mRCOMB4};
    for (uint32_t i = 0; i < 4; ++i) o[tLComb + i] = rev_offset(lc[i], 0, z), o[tRComb + i] = rev_offset(rc[i], 0, z);
    o[tLApf1] = rev_offset(mLAPF1, 0, z), o[tLApf1d] = rev_offset(mLAPF1, apf1, z);
    o[tRApf1] = rev_offset(mRAPF1, 0, z), o[tRApf1d] = rev_offset(mRAPF1, apf1, z);
    o[tLApf2] = rev_offset(mLAPF2, 0, z), o[tLApf2d] = rev_offset(mLAPF2, apf2, z);
    o[tRApf2] = rev_offset(mRAPF2, 0, z), o[tRApf2d] = rev_offset(mRAPF2, apf2, z);
    return p;
}

// Products of the reverb formula: (a * b) >> 15.
inline int32_t vmul(int32_t a, int32_t b) { return static_cast<int32_t>((int64_t(a) * b) >> 15); }

template <bool kIrq, bool kWrite>
struct ReverbStep {
    const ReverbPlan& p;
    uint32_t pos;  // current address - base, even, in p.lo..p.hi - 1
    int32_t rd(uint32_t k) const {
        const uint32_t a = p.at[k] + pos;
        if (kIrq) irq_check(a, 2);
        return ram_read16(a);
    }
    void wr(uint32_t k, int32_t v) const {
        const uint32_t a = p.at[k] + pos;
        if (kIrq) irq_check(a, 2);
        if (kWrite) ram_write16(a, clamp16(v));
    }

    void run(int32_t lin, int32_t rin, int32_t out[2]) const {
        const int32_t iir = int16_t(s_regs[vIIR]), wall = int16_t(s_regs[vWALL]);
        const int32_t vlin = int16_t(s_regs[vLIN]), vrin = int16_t(s_regs[vRIN]);
        const int32_t in_l = vmul(vlin, lin), in_r = vmul(vrin, rin);
        // Same-side reflection.
        int32_t a = rd(tLSame2);
        wr(tLSame, a + vmul(iir, vmul(wall, rd(tDLSame)) + in_l - a));
        a = rd(tRSame2);
        wr(tRSame, a + vmul(iir, vmul(wall, rd(tDRSame)) + in_r - a));
        // Different-side reflection.
        a = rd(tLDiff2);
        wr(tLDiff, a + vmul(iir, vmul(wall, rd(tDRDiff)) + in_l - a));
        a = rd(tRDiff2);
        wr(tRDiff, a + vmul(iir, vmul(wall, rd(tDLDiff)) + in_r - a));
        // Comb.
        int32_t l = 0, r = 0;
        for (uint32_t i = 0; i < 4; ++i) l += vmul(int16_t(s_regs[vCOMB1 + i]), rd(tLComb + i));
        for (uint32_t i = 0; i < 4; ++i) r += vmul(int16_t(s_regs[vCOMB1 + i]), rd(tRComb + i));
        // All-pass 1 and 2.
        l = allpass(l, int16_t(s_regs[vAPF1]), tLApf1, tLApf1d);
        r = allpass(r, int16_t(s_regs[vAPF1]), tRApf1, tRApf1d);
        l = allpass(l, int16_t(s_regs[vAPF2]), tLApf2, tLApf2d);
        r = allpass(r, int16_t(s_regs[vAPF2]), tRApf2, tRApf2d);
        out[0] = vmul(int16_t(s_regs[kRevOutL]), clamp16(l));
        out[1] = vmul(int16_t(s_regs[kRevOutR]), clamp16(r));
    }
    int32_t allpass(int32_t x, int32_t vol, uint32_t m, uint32_t md) const {
        x -= vmul(vol, rd(md));
        wr(m, x);
        return vmul(vol, clamp16(x)) + rd(md);
    }
};

void reverb_run(ReverbPlan& p, bool irq_on, bool write, int32_t lin, int32_t rin, int32_t out[2]) {
    const uint32_t pos = s_rev_cur - p.base;
    if (pos < p.lo || pos >= p.hi) p.place(pos);
    if (irq_on) {
        if (write) ReverbStep<true, true>{p, pos}.run(lin, rin, out);
        else ReverbStep<true, false>{p, pos}.run(lin, rin, out);
    } else {
        if (write) ReverbStep<false, true>{p, pos}.run(lin, rin, out);
        else ReverbStep<false, false>{p, pos}.run(lin, rin, out);
    }
    const uint32_t next = (s_rev_cur + 2) & 0x7FFFE;
    s_rev_cur = next < p.base ? p.base : next;
}

// Keeps the reverb current address inside the work area (even), as every writer leaves it.
void reverb_normalize_current() {
    const uint32_t base = uint32_t(s_regs[kRevBase]) * 8, size = kSpuRamBytes - base;
    if (s_rev_cur < base || s_rev_cur >= kSpuRamBytes || (s_rev_cur & 1))
        s_rev_cur = base + ((s_rev_cur - base) % size & ~1u);
}

// ---- noise ----
inline void noise_step(uint16_t cnt) {
    s_noise_timer -= 4 + ((cnt >> 8) & 3);
    if (s_noise_timer >= 0) return;
    const int32_t add = 0x20000 >> ((cnt >> 10) & 0xF);
    s_noise_timer += add;
    const uint16_t l = s_noise_level;
    const uint16_t fb = ~((l >> 15) ^ (l >> 12) ^ (l >> 11) ^ (l >> 10)) & 1;
    s_noise_level = static_cast<uint16_t>((l << 1) | fb);
    if (s_noise_timer < 0) s_noise_timer += add;
}

// ---- CD input ----
inline bool cd_take(StereoFrame& f) {
    if (!s_cd_fill) return false;
    f = s_cd_ring[s_cd_rd];
    if (++s_cd_rd == kCdRingFrames) s_cd_rd = 0;
    --s_cd_fill;
    return true;
}

inline void capture_write(uint32_t a, int v, bool irq_on) {
    if (irq_on) irq_check(a, 2);
    ram_write16(a, v);
}

void shadow_tap_voice(SpuShadowVoiceTap& t, const Voice& v) {
    for (int k = 0; k < 4; ++k) t.s[k] = v.buf[3 + std::clamp(v.index - 1 + k, 0, 27)];
    t.frac = float(v.counter) / 4096.0f;
    t.adsr_level = v.adsr_level;
    t.marker = 1;
}

// ---- snapshot ----
void snapshot_fields(PstCursor& c) {
    for (uint16_t& r : s_regs) pst_u16(c, r);
    for (Voice& v : s_voices) {
        const int n = int(&v - s_voices);
        pst_u32(c, v.active, "active");
        pst_u32(c, v.cur_addr, "cur");
        pst_u32(c, v.repeat_addr, "repeat");
        for (int k = 0; k < 28; ++k) pst_u16(c, v.buf[3 + k]);
        for (int k = 0; k < 3; ++k) pst_u16(c, v.buf[k]);
        pst_u32(c, v.index, "index");
        pst_u32(c, v.counter, "counter");
        pst_u16(c, v.hist[0]);
        pst_u16(c, v.hist[1]);
        pst_u8(c, v.flags, "flags");
        pst_u16(c, v.adsr_level, "adsr_level");
        pst_u32(c, v.adsr_counter, "adsr_counter");
        pst_u8(c, v.adsr_phase, "adsr_phase");
        for (Sweep& s : s_voice_sweep[n]) {
            pst_u16(c, s.level, "sweep_level");
            pst_u32(c, s.counter, "sweep_counter");
        }
    }
    pst_u32(c, s_xfer_addr, "xfer");
    pst_u32(c, s_key_on_count, "key_on_count");
    pst_u32(c, s_endx, "endx");
    pst_u32(c, s_key_on_latch, "kon");
    pst_u32(c, s_key_off_latch, "koff");
    pst_u8(c, s_irq_flag, "irq");
    pst_u16(c, s_noise_level, "noise_level");
    pst_u32(c, s_noise_timer, "noise_timer");
    pst_u32(c, s_rev_cur, "rev_cur");
    pst_u8(c, s_rev_phase, "rev_phase");
    pst_u32(c, s_rev_held[0]);
    pst_u32(c, s_rev_held[1]);
    pst_u32(c, s_rev_out[0]);
    pst_u32(c, s_rev_out[1]);
    pst_u32(c, s_capture_pos, "capture");
    for (Sweep& s : s_main_sweep) {
        pst_u16(c, s.level, "main_level");
        pst_u32(c, s.counter, "main_counter");
    }
}

// A damaged state must not index outside sound RAM or the tables: every restored index and
// counter is brought into the range the SPU itself keeps it in.
void snapshot_sanitize() {
    auto clamp32 = [](int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; };
    for (Voice& v : s_voices) {
        v.active = v.active ? 1 : 0;
        v.cur_addr &= kRamMask;
        v.repeat_addr &= kRamMask;
        v.index = clamp32(v.index, 0, 28);
        v.counter &= 0xFFFF;
        v.adsr_phase &= 3;
        v.adsr_level = static_cast<int16_t>(clamp32(v.adsr_level, 0, 0x7FFF));
        v.adsr_counter &= 0xFFFF;
    }
    for (auto& pair : s_voice_sweep)
        for (Sweep& s : pair) s.counter &= 0xFFFF;
    for (Sweep& s : s_main_sweep) s.counter &= 0xFFFF;
    s_xfer_addr &= 0x7FFFE;
    s_endx &= 0xFFFFFF;
    s_irq_flag = s_irq_flag ? 1 : 0;
    s_noise_timer = clamp32(s_noise_timer, 0, 0x20000);
    s_rev_phase &= 1;
    reverb_normalize_current();
    for (int i = 0; i < 2; ++i) {
        s_rev_held[i] = clamp32(s_rev_held[i], -0x1000000, 0x1000000);
        s_rev_out[i] = clamp32(s_rev_out[i], -0x8000, 0x7FFF);
    }
    s_capture_pos &= 0x3FE;
}

constexpr uint32_t kSnapshotBytes = 3120;
constexpr uint32_t kSnapRegsEnd = 512, kSnapVoicesEnd = 3056;

}  // namespace

// ---- ADPCM ----
void spu_adpcm_decode_block(const uint8_t block[16], int16_t history[2], int16_t out[28]) {
    const uint8_t header = block[0];
    int shift = header & 0x0F;
    if (shift > 12) shift = 12;
    const int filter = header >> 4;
    const int f0 = filter < 5 ? kFilter0[filter] : 0, f1 = filter < 5 ? kFilter1[filter] : 0;
    // The shifted nibbles first (no sample depends on another here), then the prediction, whose
    // chain runs sample to sample. Without prediction a sample is its nibble: within 16 bits, and
    // the rounding term (32 >> 6) adds nothing.
    alignas(16) int16_t raw[32];
#if defined(__SSE2__)
    // Bytes 2-15 as words; each byte's low nibble, then its high one, into bits 12-15.
    const __m128i bytes = _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)), 2);
    const __m128i zero = _mm_setzero_si128(), high = _mm_set1_epi16(0xF0);
    const __m128i count = _mm_cvtsi32_si128(shift);
    for (int half = 0; half < 2; ++half) {
        const __m128i w = half ? _mm_unpackhi_epi8(bytes, zero) : _mm_unpacklo_epi8(bytes, zero);
        const __m128i lo = _mm_slli_epi16(w, 12), hi = _mm_slli_epi16(_mm_and_si128(w, high), 8);
        _mm_store_si128(reinterpret_cast<__m128i*>(raw + 16 * half), _mm_sra_epi16(_mm_unpacklo_epi16(lo, hi), count));
        _mm_store_si128(reinterpret_cast<__m128i*>(raw + 16 * half + 8), _mm_sra_epi16(_mm_unpackhi_epi16(lo, hi), count));
    }
#else
    for (int i = 0; i < 28; ++i) {
        const int nib = (block[2 + (i >> 1)] >> ((i & 1) * 4)) & 0xF;
        raw[i] = static_cast<int16_t>(static_cast<int16_t>(static_cast<uint16_t>(nib << 12)) >> shift);
    }
#endif
    if ((f0 | f1) == 0) {
        std::memcpy(out, raw, 28 * sizeof(int16_t));
        history[0] = raw[27];
        history[1] = raw[26];
        return;
    }
    int newest = history[0], older = history[1];
    for (int i = 0; i < 28; ++i) {
        const int s = clamp16(raw[i] + ((f0 * newest + f1 * older + 32) >> 6));
        out[i] = static_cast<int16_t>(s);
        older = newest;
        newest = s;
    }
    history[0] = static_cast<int16_t>(newest);
    history[1] = static_cast<int16_t>(older);
}

const int16_t* spu_gauss_table() { return kGauss; }

// ---- lifecycle ----
void spu_init() {
    host_pages_zero(s_ram, sizeof s_ram);
    std::memset(s_regs, 0, sizeof s_regs);
    std::memset(s_voices, 0, sizeof s_voices);
    std::memset(s_voice_sweep, 0, sizeof s_voice_sweep);
    std::memset(s_main_sweep, 0, sizeof s_main_sweep);
    s_key_on_latch = s_key_off_latch = 0;
    s_endx = 0;
    s_irq_flag = 0;
    s_xfer_addr = 0;
    s_key_on_count = 0;
    s_noise_level = 0;
    s_noise_timer = 0;
    s_rev_cur = 0;
    s_rev_phase = 0;
    s_rev_held[0] = s_rev_held[1] = s_rev_out[0] = s_rev_out[1] = 0;
    s_capture_pos = 0;
    s_rendered = s_nonsilent = 0;
    s_last_peak = s_peak = 0;
    events_clear();
    spu_cd_audio_reset();
    s_shadow_tap_count = 0;
    spu_shadow_reset();
}

// ---- registers ----
uint16_t spu_read(uint32_t address) {
    if (address >= 0x1F801E00 && address < 0x1F801E60) {
        const uint32_t off = address - 0x1F801E00;
        const int v = int(off >> 2), side = int(off >> 1) & 1;
        return volume_current(s_voice_sweep[v][side], s_regs[vreg(v, side)]);
    }
    if (address < kRegBase || address >= 0x1F801E00) return 0;
    const uint32_t i = reg(address);
    if (i < vreg(kVoices, 0)) {
        const int v = int(i >> 3);
        switch (i & 7) {
        case kVolL: return volume_read(s_voice_sweep[v][0], s_regs[i]);
        case kVolR: return volume_read(s_voice_sweep[v][1], s_regs[i]);
        case kAdsrLevel: return static_cast<uint16_t>(s_voices[v].adsr_level);
        default: return s_regs[i];
        }
    }
    switch (i) {
    case kMainVolL: return volume_read(s_main_sweep[0], s_regs[i]);
    case kMainVolR: return volume_read(s_main_sweep[1], s_regs[i]);
    case kEndxLo: return static_cast<uint16_t>(s_endx);
    case kEndxHi: return static_cast<uint16_t>((s_endx >> 16) & 0xFF);
    case kSpustat: {
        const uint16_t cnt = s_regs[kSpucnt];
        return static_cast<uint16_t>((cnt & 0x3F) | (s_irq_flag << 6) | (((cnt >> 5) & 1) << 7) |
                                     (((s_capture_pos >> 9) & 1) << 11));
    }
    case kCurMainL: return volume_current(s_main_sweep[0], s_regs[kMainVolL]);
    case kCurMainR: return volume_current(s_main_sweep[1], s_regs[kMainVolR]);
    default: return s_regs[i];
    }
}

void spu_write(uint32_t address, uint32_t value) {
    if (address < kRegBase || address >= 0x1F801E00) return;
    const uint16_t v = static_cast<uint16_t>(value);
    psx_trace_audio(1, address, v);
    const uint32_t i = reg(address);
    s_regs[i] = v;
    if (i < vreg(kVoices, 0)) {
        const int n = int(i >> 3);
        switch (i & 7) {
        case kVolL: volume_write(s_voice_sweep[n][0], v); break;
        case kVolR: volume_write(s_voice_sweep[n][1], v); break;
        case kRepeat: s_voices[n].repeat_addr = (uint32_t(v) * 8) & 0x7FFF0; break;
        default: break;
        }
        return;
    }
    switch (i) {
    case kMainVolL: volume_write(s_main_sweep[0], v); break;
    case kMainVolR: volume_write(s_main_sweep[1], v); break;
    case kKeyOnLo:
    case kKeyOnHi:
        for (uint32_t m = latch_half(s_key_on_latch, i == kKeyOnHi, v); m; m &= m - 1) key_on(__builtin_ctz(m));
        break;
    case kKeyOffLo:
    case kKeyOffHi:
        for (uint32_t m = latch_half(s_key_off_latch, i == kKeyOffHi, v); m; m &= m - 1) key_off(__builtin_ctz(m));
        break;
    case kRevBase: s_rev_cur = uint32_t(v) * 8; break;
    case kIrqAddr: irq_probe(s_xfer_addr, 2); break;
    case kXferAddr:
        s_xfer_addr = (uint32_t(v) * 8) & 0x7FFF8;
        irq_probe(s_xfer_addr, 2);
        break;
    case kXferFifo:
        irq_probe(s_xfer_addr, 2);
        xfer_store16(v);
        break;
    case kSpucnt:
        if (v & kCntIrq) irq_check(s_xfer_addr, 2);
        else s_irq_flag = 0;
        break;
    default: break;
    }
}

uint16_t spu_ctrl_read() { return s_regs[kSpucnt]; }

// ---- DMA channel 4 ----
void spu_dma_write(uint32_t word) {
    irq_probe(s_xfer_addr, 4);
    xfer_store16(static_cast<uint16_t>(word));
    xfer_store16(static_cast<uint16_t>(word >> 16));
}

uint32_t spu_dma_read() {
    irq_probe(s_xfer_addr, 4);
    const uint32_t lo = xfer_load16();
    return lo | uint32_t(xfer_load16()) << 16;
}

int spu_dma_ready() { return 1; }

// ---- rendering ----
namespace {
// The rules of one call, formed from registers that stay put while it renders.
struct CallRules {
    EnvRule main[2];
    EnvRule sweep[kVoices][2];
    AdsrRules adsr[kVoices];  // voices active at the call's start (the others stay silent)
};
CallRules s_rules;

// The raw sample of a voice at its position: the noise level, or the four-point interpolation.
inline int voice_sample(const Voice& v, bool noise, uint16_t noise_level) {
    if (noise) return int16_t(noise_level);
    const int16_t* s = v.buf + v.index;
    const int16_t* w = kGaussRows[(v.counter >> 4) & 0xFF].w;
#if defined(__SSE2__)
    // Each pair of products and their sum fit 32 bits, as the four-term sum does.
    const __m128i p = _mm_madd_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)),
                                     _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w)));
    return (_mm_cvtsi128_si32(p) + _mm_cvtsi128_si32(_mm_srli_epi64(p, 32))) >> 15;
#else
    return (w[0] * s[0] + w[1] * s[1] + w[2] * s[2] + w[3] * s[3]) >> 15;
#endif
}

// The pitch counter's whole samples, as far as the block in hand goes.
inline void voice_pitch_step(Voice& v, uint16_t pitch) {
    v.counter += pitch & 0x3FFF;
    const uint32_t room = 28 - uint32_t(v.index);
    const uint32_t whole = std::min(v.counter >> 12, room);
    v.index += int32_t(whole);
    v.counter -= whole << 12;
}

// After a voice's output: the envelope step, then the pitch counter's whole samples.
inline void voice_advance(Voice& v, const AdsrRules& rules, uint16_t pitch) {
    adsr_tick(v, rules);
    voice_pitch_step(v, pitch);
}

// The envelope ticks from here on that can move neither the level nor the phase: their counter
// stays below bit 15 and the level is not one at which the phase changes (attack at 0x7FFF, decay
// below the sustain level, release at 0). Such a tick only adds inc to the counter.
inline uint32_t adsr_quiet_ticks(const Voice& v, const AdsrRules& rules, int32_t& inc) {
    const int level = v.adsr_level;
    switch (v.adsr_phase) {
    case kAttack:
        if (level == 0x7FFF) return 0;
        break;
    case kDecay:
        if (level < rules.sustain_level) return 0;
        break;
    case kSustain: break;
    default:
        if (level == 0) return 0;
        break;
    }
    const EnvRule& r = rules.phase[v.adsr_phase];
    inc = (r.exp_inc && level >= 0x6000) ? r.inc_hi : r.inc;
    const uint32_t c = static_cast<uint32_t>(v.adsr_counter);
    if (c > 0x7FFF || inc < 0) return 0;
    return inc == 0 ? 0xFFFFFFFFu : (0x7FFF - c) / static_cast<uint32_t>(inc);
}

// Voices mixed one at a time over a block of frames, each voice's state kept close while it
// runs: the per-frame sums, the capture voices and the noise level each frame saw.
struct VoiceMix {
    int32_t dry_l[kMixBlock], dry_r[kMixBlock], rin_l[kMixBlock], rin_r[kMixBlock];
    int32_t cap1[kMixBlock], cap3[kMixBlock];
    uint16_t noise[kMixBlock];
};
VoiceMix s_mix;
HeldEvents s_held;
bool s_mix_by_voice = true;

// Whether `len` bytes of sound RAM from a (wrapping) touch lo..hi - 1.
bool ram_range_hits(uint32_t a, uint32_t len, uint32_t lo, uint32_t hi) {
    a &= kRamMask;
    if (a + len > kSpuRamBytes) return ram_range_hits(a, kSpuRamBytes - a, lo, hi) || ram_range_hits(0, a + len - kSpuRamBytes, lo, hi);
    return a < hi && lo < a + len;
}

// Mixing voice by voice reorders the voices' reads of sound RAM against the writes each frame
// makes after its voices (capture buffers, reverb): allowed when no voice can read where those
// write within the block. In `frames` frames a voice advances at most frames * 4 samples plus what
// its pitch counter holds (under 16), so it decodes fewer than (frames * 4 + 64) / 28 + 3 blocks:
// from its current address onward, and from its repeat address only after a loop end (a loop
// start met first makes the repeat address a block already read).
bool voices_read_clear(int frames, bool rev_write) {
    const uint32_t reach = ((uint32_t(frames) * 4 + 64) / 28 + 3) * 16;
    const uint32_t rev_base = uint32_t(s_regs[kRevBase]) * 8;
    auto clear = [&](uint32_t a) {
        return !ram_range_hits(a, reach, 0, 0x1000) && !(rev_write && ram_range_hits(a, reach, rev_base, kSpuRamBytes));
    };
    for (const Voice& v : s_voices) {
        if (!v.active) continue;
        if (!clear(v.cur_addr)) return false;
        bool repeat_read = v.flags & 1;  // the block in hand ends a loop
        for (uint32_t a = v.cur_addr; !repeat_read && a < v.cur_addr + reach; a += 16) {
            const uint8_t flags = s_ram[(a + 1) & kRamMask];
            if (flags & 4) break;
            repeat_read = flags & 1;
        }
        if (repeat_read && !clear(v.repeat_addr)) return false;
    }
    return true;
}

// One voice over nb frames of a block when nothing of it is swept, noisy or tapped: its volumes stay
// put, and its state lives in locals (the sums it adds to could otherwise be the voice itself, for
// all the compiler knows). An idle voice ends its part of the block.
template <bool kRev>
void mix_voice_plain(Voice& voice, int n, int nb, const AdsrRules& ar, uint16_t pitch, int32_t vol_l, int32_t vol_r) {
    Voice v = voice;
    int32_t* const cap = n == 1 ? s_mix.cap1 : n == 3 ? s_mix.cap3 : nullptr;
    uint32_t quiet = 0;  // envelope ticks that only add inc to the counter
    int32_t inc = 0;
    for (int j = 0; j < nb && v.active; ++j) {
        if (v.index > 27) {
            s_held.frame = j;
            voice_next_block(v, n, false, &s_held);
            quiet = 0;  // the end of a sample without repeat releases the voice
        }
        const int out = clamp16((voice_sample(v, false, 0) * v.adsr_level) >> 15);
        if (quiet) {
            --quiet;
            v.adsr_counter = static_cast<int32_t>(static_cast<uint32_t>(v.adsr_counter) + static_cast<uint32_t>(inc));
        } else {
            adsr_tick(v, ar);
            quiet = adsr_quiet_ticks(v, ar, inc);
        }
        voice_pitch_step(v, pitch);
        const int32_t l = (out * vol_l) >> 15, r = (out * vol_r) >> 15;
        s_mix.dry_l[j] += l;
        s_mix.dry_r[j] += r;
        if (kRev) {
            s_mix.rin_l[j] += l;
            s_mix.rin_r[j] += r;
        }
        if (cap) cap[j] = out;
    }
    voice = v;
}

// Frames f0..f0 + nb - 1 of the voices into s_mix (the noise steps of those frames included).
void mix_voices(int f0, int nb, uint16_t cnt, uint32_t sweep_l, uint32_t sweep_r, uint32_t noise_mask,
                uint32_t reverb_mask, bool shadow) {
    for (int j = 0; j < nb; ++j) {
        s_mix.noise[j] = s_noise_level;
        noise_step(cnt);
    }
    for (int j = 0; j < nb; ++j)
        s_mix.dry_l[j] = s_mix.dry_r[j] = s_mix.rin_l[j] = s_mix.rin_r[j] = s_mix.cap1[j] = s_mix.cap3[j] = 0;
    s_held.count = 0;
    const int tapped = shadow ? std::max(0, std::min(nb, kTapFrames - f0)) : 0;
    for (int n = 0; n < kVoices; ++n) {
        Voice& v = s_voices[n];
        Sweep& sl = s_voice_sweep[n][0];
        Sweep& sr = s_voice_sweep[n][1];
        const uint16_t reg_l = s_regs[vreg(n, kVolL)], reg_r = s_regs[vreg(n, kVolR)];
        const bool swl = sweep_l >> n & 1, swr = sweep_r >> n & 1;
        const bool noise = noise_mask >> n & 1, rev = reverb_mask >> n & 1;
        const uint16_t pitch = s_regs[vreg(n, kPitch)];
        const AdsrRules& ar = s_rules.adsr[n];
        if (!swl && !swr && !noise && tapped == 0) {
            if (rev) mix_voice_plain<true>(v, n, nb, ar, pitch, sl.level, sr.level);
            else mix_voice_plain<false>(v, n, nb, ar, pitch, sl.level, sr.level);
            continue;
        }
        for (int j = 0; j < nb; ++j) {
            if (swl) sweep_step(sl, s_rules.sweep[n][0], reg_l);
            if (swr) sweep_step(sr, s_rules.sweep[n][1], reg_r);
            SpuShadowFrameTap* tap = j < tapped ? &s_shadow_tap[f0 + j] : nullptr;
            if (tap) {
                tap->voice[n].vol_left = static_cast<int16_t>(sl.level >> 1);
                tap->voice[n].vol_right = static_cast<int16_t>(sr.level >> 1);
            }
            if (!v.active) {
                if (!swl && !swr && j >= tapped) break;  // nothing of it changes for the rest of the block
                continue;
            }
            s_held.frame = j;
            if (v.index > 27) voice_next_block(v, n, false, &s_held);
            const int out = clamp16((voice_sample(v, noise, s_mix.noise[j]) * v.adsr_level) >> 15);
            if (tap) shadow_tap_voice(tap->voice[n], v);
            voice_advance(v, ar, pitch);
            const int32_t l = (out * sl.level) >> 15, r = (out * sr.level) >> 15;
            s_mix.dry_l[j] += l;
            s_mix.dry_r[j] += r;
            if (rev) {
                s_mix.rin_l[j] += l;
                s_mix.rin_r[j] += r;
            }
            if (n == 1) s_mix.cap1[j] = out;
            if (n == 3) s_mix.cap3[j] = out;
        }
    }
    // The held events in frame order (a stable counting sort: voices stay in order within a frame).
    if (s_held.count) {
        static int start[kMixBlock + 1];
        static HeldEvent sorted[kMixBlock * kVoices];
        std::fill(start, start + nb + 1, 0);
        for (int i = 0; i < s_held.count; ++i) ++start[s_held.ev[i].frame + 1];
        for (int j = 0; j < nb; ++j) start[j + 1] += start[j];
        for (int i = 0; i < s_held.count; ++i) sorted[start[s_held.ev[i].frame]++] = s_held.ev[i];
        for (int i = 0; i < s_held.count; ++i) event_record(sorted[i].kind, sorted[i].voice, sorted[i].value);
    }
}
}  // namespace

void spu_set_mix_by_voice(int on) { s_mix_by_voice = on != 0; }

void spu_render(StereoFrame* frames, int count) {
    if (!frames || count <= 0) return;
    const uint16_t cnt = s_regs[kSpucnt];
    const bool enabled = cnt & kCntEnable;
    const bool irq_on = cnt & kCntIrq;
    const bool rev_write = cnt & kCntReverb;
    const bool cd_on = cnt & kCntCdAudio, cd_rev = cd_on && (cnt & kCntCdReverb);
    const int32_t cd_vol_l = int16_t(s_regs[kCdVolL]), cd_vol_r = int16_t(s_regs[kCdVolR]);
    const uint32_t reverb_mask = s_regs[kReverbLo] | uint32_t(s_regs[kReverbHi]) << 16;
    const uint32_t noise_mask = s_regs[kNoiseLo] | uint32_t(s_regs[kNoiseHi]) << 16;
    const bool shadow = spu_shadow_enabled();
    bool voices = false;
    uint32_t sweep_l = 0, sweep_r = 0;
    if (enabled) {
        for (int n = 0; n < kVoices; ++n) {
            voices |= s_voices[n].active != 0;
            sweep_l |= uint32_t(s_regs[vreg(n, kVolL)] >> 15) << n;
            sweep_r |= uint32_t(s_regs[vreg(n, kVolR)] >> 15) << n;
        }
    }
    const uint16_t main_reg[2] = {s_regs[kMainVolL], s_regs[kMainVolR]};
    for (int side = 0; side < 2; ++side) s_rules.main[side] = sweep_rule(main_reg[side]);
    if (voices) {
        for (uint32_t m = sweep_l; m; m &= m - 1) s_rules.sweep[__builtin_ctz(m)][0] = sweep_rule(s_regs[vreg(__builtin_ctz(m), kVolL)]);
        for (uint32_t m = sweep_r; m; m &= m - 1) s_rules.sweep[__builtin_ctz(m)][1] = sweep_rule(s_regs[vreg(__builtin_ctz(m), kVolR)]);
        for (int n = 0; n < kVoices; ++n)
            if (s_voices[n].active) s_rules.adsr[n] = adsr_rules(s_regs[vreg(n, kAdsr1)], s_regs[vreg(n, kAdsr2)]);
    }
    ReverbPlan plan = reverb_plan();
    const int tapped = std::min(count, kTapFrames);
    s_shadow_tap_count = shadow ? tapped : 0;
    if (shadow) std::memset(s_shadow_tap, 0, sizeof(SpuShadowFrameTap) * size_t(tapped));
    int32_t peak = 0;

    for (int f0 = 0; f0 < count; f0 += kMixBlock) {
        const int nb = std::min(kMixBlock, count - f0);
        // Voice by voice where that cannot change a sample; frame by frame when the sound-RAM
        // interrupt must see the voices' reads in order, or a voice may read what a frame writes.
        const bool premixed = voices && !irq_on && s_mix_by_voice && voices_read_clear(nb, rev_write);
        if (premixed) mix_voices(f0, nb, cnt, sweep_l, sweep_r, noise_mask, reverb_mask, shadow);
        for (int j = 0; j < nb; ++j) {
            const int f = f0 + j;
            const int32_t main_l = s_main_sweep[0].level, main_r = s_main_sweep[1].level;
            SpuShadowFrameTap* tap = shadow && f < kTapFrames ? &s_shadow_tap[f] : nullptr;
            if (tap) {
                tap->main.vol_left = static_cast<int16_t>(main_l >> 1);
                tap->main.vol_right = static_cast<int16_t>(main_r >> 1);
                tap->main.enabled = enabled;
            }
            if (!enabled) {
                frames[f] = StereoFrame{0, 0};
                continue;
            }
            if (main_reg[0] & 0x8000) sweep_step(s_main_sweep[0], s_rules.main[0], main_reg[0]);
            if (main_reg[1] & 0x8000) sweep_step(s_main_sweep[1], s_rules.main[1], main_reg[1]);

            int32_t dry_l = 0, dry_r = 0, rin_l = 0, rin_r = 0;
            int32_t capture_v1 = 0, capture_v3 = 0;
            if (premixed) {
                dry_l = s_mix.dry_l[j], dry_r = s_mix.dry_r[j], rin_l = s_mix.rin_l[j], rin_r = s_mix.rin_r[j];
                capture_v1 = s_mix.cap1[j], capture_v3 = s_mix.cap3[j];
            } else if (voices) {
                for (uint32_t m = sweep_l; m; m &= m - 1) {
                    const int n = __builtin_ctz(m);
                    sweep_step(s_voice_sweep[n][0], s_rules.sweep[n][0], s_regs[vreg(n, kVolL)]);
                }
                for (uint32_t m = sweep_r; m; m &= m - 1) {
                    const int n = __builtin_ctz(m);
                    sweep_step(s_voice_sweep[n][1], s_rules.sweep[n][1], s_regs[vreg(n, kVolR)]);
                }
                for (int n = 0; n < kVoices; ++n) {
                    Voice& v = s_voices[n];
                    if (tap) {
                        tap->voice[n].vol_left = static_cast<int16_t>(s_voice_sweep[n][0].level >> 1);
                        tap->voice[n].vol_right = static_cast<int16_t>(s_voice_sweep[n][1].level >> 1);
                    }
                    if (!v.active) continue;
                    if (v.index > 27) voice_next_block(v, n, irq_on);
                    const int out = clamp16((voice_sample(v, noise_mask >> n & 1, s_noise_level) * v.adsr_level) >> 15);
                    if (tap) shadow_tap_voice(tap->voice[n], v);
                    voice_advance(v, s_rules.adsr[n], s_regs[vreg(n, kPitch)]);
                    const int32_t l = (out * s_voice_sweep[n][0].level) >> 15;
                    const int32_t r = (out * s_voice_sweep[n][1].level) >> 15;
                    dry_l += l;
                    dry_r += r;
                    if (reverb_mask >> n & 1) {
                        rin_l += l;
                        rin_r += r;
                    }
                    if (n == 1) capture_v1 = out;
                    if (n == 3) capture_v3 = out;
                }
            }
            if (f < kTapFrames)
                s_voice_sum_tap[f] = voices ? StereoFrame{int16_t(clamp16(dry_l)), int16_t(clamp16(dry_r))} : StereoFrame{0, 0};

            // CD input: one frame per enabled output frame, enabled or not.
            StereoFrame cd{0, 0};
            if (!cd_take(cd) && cd_on && s_cd_pushed) ++s_cd_underflow;
            if (cd_on) {
                const int32_t l = (cd.left * cd_vol_l) >> 15, r = (cd.right * cd_vol_r) >> 15;
                dry_l += l;
                dry_r += r;
                if (cd_rev) {
                    rin_l += l;
                    rin_r += r;
                }
            }

            // Capture buffers.
            const uint32_t p = s_capture_pos;
            capture_write(p, cd.left, irq_on);
            capture_write(0x400 + p, cd.right, irq_on);
            capture_write(0x800 + p, capture_v1, irq_on);
            capture_write(0xC00 + p, capture_v3, irq_on);
            s_capture_pos = (p + 2) & 0x3FF;

            if (!premixed) noise_step(cnt);

            // Reverb at half rate.
            int32_t rev_l, rev_r;
            if (s_rev_phase == 0) {
                s_rev_held[0] = rin_l;
                s_rev_held[1] = rin_r;
                rev_l = s_rev_out[0];
                rev_r = s_rev_out[1];
                s_rev_phase = 1;
            } else {
                int32_t fresh[2];
                reverb_run(plan, irq_on, rev_write, clamp16((s_rev_held[0] + rin_l) >> 1),
                           clamp16((s_rev_held[1] + rin_r) >> 1), fresh);
                rev_l = (s_rev_out[0] + fresh[0]) >> 1;
                rev_r = (s_rev_out[1] + fresh[1]) >> 1;
                s_rev_out[0] = fresh[0];
                s_rev_out[1] = fresh[1];
                s_rev_phase = 0;
            }

            const int32_t out_l = std::min((clamp16(dry_l + rev_l) * main_l) >> 15, 0x7FFF);
            const int32_t out_r = std::min((clamp16(dry_r + rev_r) * main_r) >> 15, 0x7FFF);
            frames[f] = StereoFrame{int16_t(out_l), int16_t(out_r)};
            if (out_l | out_r) {
                ++s_nonsilent;
                peak = std::max(peak, std::max(std::abs(out_l), std::abs(out_r)));
            }
        }
    }

    s_rendered += uint64_t(count);
    s_last_peak = peak;
    s_peak = std::max(s_peak, peak);
    spu_shadow_process(frames, count);
    device_trace_pcm(0, frames, count);
    if (enabled) {
        static const StereoFrame kSilence[kTapFrames] = {};
        device_trace_pcm(3, s_voice_sum_tap, tapped);
        for (int done = tapped; done < count; done += kTapFrames)
            device_trace_pcm(3, kSilence, std::min(count - done, kTapFrames));
    }
}

// ---- CD input ----
void spu_cd_audio_push(const StereoFrame* frames, int count) {
    if (!frames || count <= 0) return;
    uint32_t n = static_cast<uint32_t>(count);
    if (n > kCdRingFrames) {
        s_cd_overflow += n - kCdRingFrames;
        frames += n - kCdRingFrames;
        n = kCdRingFrames;
    }
    if (s_cd_fill + n > kCdRingFrames) {
        const uint32_t excess = s_cd_fill + n - kCdRingFrames;
        s_cd_overflow += excess;
        s_cd_rd = (s_cd_rd + excess) % kCdRingFrames;
        s_cd_fill -= excess;
    }
    const uint32_t first = std::min(n, kCdRingFrames - s_cd_wr);
    std::memcpy(s_cd_ring + s_cd_wr, frames, first * sizeof(StereoFrame));
    std::memcpy(s_cd_ring, frames + first, (n - first) * sizeof(StereoFrame));
    s_cd_wr = (s_cd_wr + n) % kCdRingFrames;
    s_cd_fill += n;
    s_cd_pushed += n;
    device_trace_pcm(1, frames, static_cast<int>(n));
    psx_trace_audio(7, static_cast<uint32_t>(psx_get_cycle_count()), s_cd_fill);
}

void spu_cd_audio_reset() {
    s_cd_rd = s_cd_wr = s_cd_fill = 0;
    s_cd_pushed = s_cd_overflow = s_cd_underflow = 0;
}

// ---- sound RAM ----
uint8_t* spu_get_ram() { return s_ram; }
uint8_t* spu_get_ram_ptr() { return s_ram; }
uint32_t spu_get_ram_bytes() { return kSpuRamBytes; }

uint32_t spu_ram_peek(uint32_t address, uint8_t* destination, uint32_t length) {
    if (!destination || address > kRamMask) return 0;
    const uint32_t n = std::min(length, kSpuRamBytes - address);
    std::memcpy(destination, s_ram + address, n);
    return n;
}

// ---- snapshot ----
uint32_t spu_snapshot_bytes() { return kSnapshotBytes; }

void spu_snapshot_write(uint8_t* buffer) {
    if (!buffer) return;
    PstCursor c = PstCursor::writer(buffer, kSnapshotBytes);
    snapshot_fields(c);
}

int spu_snapshot_read(const uint8_t* buffer, uint32_t length) {
    if (!buffer || length != kSnapshotBytes) return 0;
    psx_devices_reschedule();
    PstCursor c = PstCursor::reader(buffer, length);
    snapshot_fields(c);
    snapshot_sanitize();
    return 1;
}

void spu_snapshot_part_digests(uint32_t out[3]) {
    if (!out) return;
    static uint8_t* s_digest_buf = new (std::nothrow) uint8_t[kSnapshotBytes];
    if (!s_digest_buf) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    spu_snapshot_write(s_digest_buf);
    out[0] = crc32_compute(s_digest_buf, kSnapRegsEnd);
    out[1] = crc32_compute(s_digest_buf + kSnapRegsEnd, kSnapVoicesEnd - kSnapRegsEnd);
    out[2] = crc32_compute(s_digest_buf + kSnapVoicesEnd, kSnapshotBytes - kSnapVoicesEnd);
}

static_assert(kSnapshotBytes == 512 + 24 * 106 + 64);
