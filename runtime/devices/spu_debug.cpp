// SPU diagnostics: the event ring, register and voice views, the shadow taps.
#include <algorithm>

#include "core/psx_cycles.h"
#include "core/trace_ring.h"
#include "devices/spu_internal.h"

using namespace spu_state;

namespace {
// Keeps a ring of SPU events and copies the live register, voice and mixer state into plain
// records. event_record stamps each entry from the ring's running count and the current registers;
// the event getters read from that ring, and clearing rewinds its count. The state getters zero
// the caller's record first, then fill it without altering SPU state.
TraceRing<SpuEvent, kEventRing> s_events;  // 32 MiB; only the recorded entries are ever read
}  // namespace

namespace spu_state {
void event_record(uint8_t kind, int voice, uint32_t value) {
    // Read before next() is called, so the first event after a clear gets sequence 0.
    const uint64_t seq = s_events.seq;
    SpuEvent& e = s_events.next();
    // Wipes the slot, so an event without a voice reports zero pitch, ADSR and volumes.
    e = SpuEvent{};
    e.sequence = seq;
    e.host_frame = static_cast<uint32_t>(s_frame_count);
    e.kind = kind;
    e.value = value;
    if (voice >= 0 && voice < kVoices) {
        e.voice = static_cast<uint8_t>(voice);
        // These are the register values at the time of the event, so later register writes don't
        // change the entry.
        e.pitch = s_regs[vreg(voice, kPitch)];
        e.adsr1 = s_regs[vreg(voice, kAdsr1)];
        e.adsr2 = s_regs[vreg(voice, kAdsr2)];
        e.vol_left = s_regs[vreg(voice, kVolL)];
        e.vol_right = s_regs[vreg(voice, kVolR)];
    } else {
        e.voice = 0xFF;
    }
}

void events_clear() { s_events.seq = 0; }
}  // namespace spu_state

namespace {
// Reports both modes on the same halved scale. With bit 15 set, the sweep level is halved;
// otherwise shifting left, then right as signed, extends bit 14 into the sign: 0x3FFF stays 16383,
// 0x7FFF becomes -1.
int16_t main_volume_report(int side) {
    const uint16_t r = s_regs[side ? kMainVolR : kMainVolL];
    if (r & 0x8000) return static_cast<int16_t>(s_main_sweep[side].level / 2);
    return static_cast<int16_t>(static_cast<int16_t>(r << 1) >> 1);
}
// Voice n sets bit n, so voices 0 and 3 alone give 0x9.
uint32_t active_mask() {
    uint32_t m = 0;
    for (int n = 0; n < kVoices; ++n) m |= uint32_t(s_voices[n].active != 0) << n;
    return m;
}
}  // namespace

void spu_debug_info(SpuDebugInfo* out) {
    if (!out) return;
    *out = SpuDebugInfo{};
    out->spucnt = s_regs[kSpucnt];
    out->active_mask = active_mask();
    out->main_vol_left = main_volume_report(0);
    out->main_vol_right = main_volume_report(1);
    out->cd_vol_left = static_cast<int16_t>(s_regs[kCdVolL]);
    out->cd_vol_right = static_cast<int16_t>(s_regs[kCdVolR]);
    out->key_on_count = s_key_on_count;
    out->rendered_frames = s_rendered;
    out->nonsilent_frames = s_nonsilent;
    out->last_peak = static_cast<uint32_t>(s_last_peak);
    out->peak = static_cast<uint32_t>(s_peak);
    out->cd_fill = s_cd_fill;
    out->cd_pushed = s_cd_pushed;
    out->cd_overflow = s_cd_overflow;
    out->cd_underflow = s_cd_underflow;
}

void spu_get_voice_state(int voice, SpuVoiceState* out) {
    if (!out) return;
    *out = SpuVoiceState{};
    // An invalid voice number leaves the record all zero, the same as for null-free but idle
    // fields.
    if (voice < 0 || voice >= kVoices) return;
    const Voice& v = s_voices[voice];
    // Eight registers per voice: voice 2 starts at index 16, so its pitch is r[2], index 18.
    const uint16_t* r = s_regs + vreg(voice, 0);
    out->active = v.active;
    out->reg_vol_left = r[kVolL];
    out->reg_vol_right = r[kVolR];
    out->reg_pitch = r[kPitch];
    out->reg_start = r[kStart];
    out->reg_adsr1 = r[kAdsr1];
    out->reg_adsr2 = r[kAdsr2];
    out->reg_repeat = r[kRepeat];
    out->current_address = v.cur_addr;
    out->repeat_address = v.repeat_addr;
    out->block_flags = v.flags;
    out->sample_index = static_cast<uint8_t>(v.index);
    out->pitch_counter = static_cast<uint16_t>(v.counter);
    out->adsr_level = v.adsr_level;
    out->adsr_phase = v.adsr_phase;
    // Full scale, unlike the halved main volumes in spu_debug_info: a fixed register value of
    // 0x1000 reads 0x2000 here.
    out->cur_vol_left = static_cast<int16_t>(volume_current(s_voice_sweep[voice][0], r[kVolL]));
    out->cur_vol_right = static_cast<int16_t>(volume_current(s_voice_sweep[voice][1], r[kVolR]));
}

void spu_get_global_state(SpuGlobalState* out) {
    if (!out) return;
    *out = SpuGlobalState{};
    out->spucnt = s_regs[kSpucnt];
    out->main_vol_left = s_regs[kMainVolL];
    out->main_vol_right = s_regs[kMainVolR];
    out->key_on_latch = s_key_on_latch & 0xFFFFFF;
    out->key_off_latch = s_key_off_latch & 0xFFFFFF;
    // The low register covers voices 0-15, the high one voices 16 and up.
    out->pitch_mod = s_regs[kPmonLo] | uint32_t(s_regs[kPmonHi]) << 16;
    out->noise_enable = s_regs[kNoiseLo] | uint32_t(s_regs[kNoiseHi]) << 16;
    out->reverb_enable = s_regs[kReverbLo] | uint32_t(s_regs[kReverbHi]) << 16;
    out->endx = s_endx;
    out->active_mask = active_mask();
    out->irq_flag = s_irq_flag;
    out->reverb_master = (s_regs[kSpucnt] & kCntReverb) ? 1 : 0;
    // The register counts 8-byte units: 0xFFFF gives 0x7FFF8, still inside the 512 KiB.
    out->irq_address = uint32_t(s_regs[kIrqAddr]) * 8;
    out->reverb_base = uint32_t(s_regs[kRevBase]) * 8;
    out->reverb_current = s_rev_cur;
    out->capture_position = s_capture_pos;
    out->noise_level = s_noise_level;
    for (int n = 0; n < kVoices; ++n) {
        // Bit 15 selects sweep mode; OR-ing works because the record was zeroed above.
        out->sweep_left_mask |= uint32_t(s_regs[vreg(n, kVolL)] >> 15) << n;
        out->sweep_right_mask |= uint32_t(s_regs[vreg(n, kVolR)] >> 15) << n;
    }
    // Bit 0 is left, bit 1 right.
    out->main_sweep_bits = uint32_t(s_regs[kMainVolL] >> 15) | uint32_t(s_regs[kMainVolR] >> 15) << 1;
}

uint64_t spu_event_total() { return s_events.seq; }
uint32_t spu_event_get(SpuEvent* out, uint32_t count) { return s_events.copy_newest(out, count); }
// Only the count is rewound, so numbering restarts at 0.
void spu_event_reset() { s_events.seq = 0; }

// Hands out the live array of kTapFrames entries, not a copy.
SpuShadowFrameTap* spu_shadow_tap_buffer() { return s_shadow_tap; }
int spu_shadow_tap_count() { return s_shadow_tap_count; }

