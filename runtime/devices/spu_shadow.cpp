// Float shadow mix of the SPU voices (cubic interpolation, no intermediate clamping), used in place
// of the canonical output while the verifier approves of it.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/audio_shadow.h"
#include "devices/spu.h"

namespace {

int s_configured;         // [audio] spu_hq
int s_enabled = -1;       // cached answer; -1: evaluate at the next query
ShadowVerifierState s_verifier;
SpuShadowInfo s_info;
float s_shadow_left[kSpuShadowTapFrames], s_shadow_right[kSpuShadowTapFrames];

// PSX_AUDIO_SHADOW: on for a value beginning 1, o, t or y (either case), except "off".
int env_switch(const char* v) {
    // An empty value is off because its first character is the terminator. A lone "o" is on, since
    // v[1] is then the terminator and not an f.
    const char c = v[0];
    if (c == 'o' || c == 'O') return !(v[1] == 'f' || v[1] == 'F');
    return c == '1' || c == 't' || c == 'T' || c == 'y' || c == 'Y';
}

// Interpolates between s[1] and s[2], with s[0] and s[3] shaping the slopes: t = 0 gives s[1] and
// t = 1 gives s[2]. The curve can overshoot its inputs: 0, 32767, 32767, 0 at t = 0.5 gives about
// 36863, which stays unclamped until to_pcm.
float catmull_rom(const int16_t* s, float t) {
    const float a = s[0], b = s[1], c = s[2], d = s[3];
    return b + t * (0.5f * c - 0.5f * a) + t * t * (a - 2.5f * b + 2.0f * c - 0.5f * d) +
           t * t * t * (1.5f * b - 0.5f * a - 1.5f * c + 0.5f * d);
}

// One tapped frame, full scale 1.0.
void mix_frame(const SpuShadowFrameTap& f, float gain, float* left, float* right) {
    if (!f.main.enabled) {
        *left = *right = 0.0f;
        return;
    }
    float l = 0.0f, r = 0.0f;
    for (const SpuShadowVoiceTap& v : f.voice) {
        if (!v.marker) continue;
        // x stays in 16-bit sample units; full scale is divided out after the voices are summed.
        // An adsr_level of 16384 with a vol_left of 8192 scales the sample by 0.5 * 0.5 = 0.25.
        const float x = catmull_rom(v.s, v.frac) * (float(v.adsr_level) / 32768.0f);
        l += x * (float(v.vol_left) / 16384.0f);
        r += x * (float(v.vol_right) / 16384.0f);
    }
    *left = l * (float(f.main.vol_left) / 16384.0f) * gain / 32768.0f;
    *right = r * (float(f.main.vol_right) / 16384.0f) * gain / 32768.0f;
}

int16_t to_pcm(float x) {
    // Truncates toward zero, then clamps before the cast, as an out-of-range float has no defined
    // int16_t value: 1.0 becomes 32768 and is held at 32767.
    const float v = std::trunc(x * 32768.0f);
    return static_cast<int16_t>(v < -32768.0f ? -32768.0f : v > 32767.0f ? 32767.0f : v);
}

}  // namespace

void spu_shadow_set_enabled(int flag) {
    s_configured = flag != 0;
    s_enabled = -1;
}

int spu_shadow_enabled() {
    if (s_enabled < 0) {
        const char* e = std::getenv("PSX_AUDIO_SHADOW");
        // The environment variable, when set, overrides the configured flag in both directions.
        // The answer is cached until the setter or a reset puts -1 back.
        s_enabled = e ? env_switch(e) : s_configured;
    }
    return s_enabled;
}

void spu_shadow_reset() {
    shadow_verifier_init(&s_verifier);
    s_info = SpuShadowInfo{};
    s_enabled = -1;
    s_info.enabled = static_cast<uint32_t>(spu_shadow_enabled());
    s_info.gain = 1.0f;
}

void spu_shadow_process(StereoFrame* frames, int count) {
    if (!spu_shadow_enabled() || !frames || count <= 0) return;
    const int n = count < spu_shadow_tap_count() ? count : spu_shadow_tap_count();
    if (n <= 0) return;
    const SpuShadowFrameTap* tap = spu_shadow_tap_buffer();
    // Read once before judging, so one block is mixed with one gain; a gain the verifier changes
    // below applies from the next block.
    const float gain = s_verifier.gain;
    for (int i = 0; i < n; ++i) mix_frame(tap[i], gain, &s_shadow_left[i], &s_shadow_right[i]);

    // Taken before judging so that the change from active to inactive can be noticed afterwards.
    const bool was_active = s_verifier.active;
    for (int i = 0; i < n; ++i)
        shadow_verifier_judge(&s_verifier, frames[i].left / 32768.0f, frames[i].right / 32768.0f, s_shadow_left[i],
                              s_shadow_right[i]);
    s_info.enabled = 1;
    s_info.active = s_verifier.active;
    s_info.degradations = s_verifier.degradations;
    s_info.last_correlation = s_verifier.last_correlation;
    s_info.last_ratio = s_verifier.last_ratio;
    s_info.gain = s_verifier.gain;
    if (was_active && !s_verifier.active && s_verifier.message[0]) {
        // Copies the full size of the destination, so the verifier's message array must be at
        // least that large.
        std::memcpy(s_info.message, s_verifier.message, sizeof s_info.message);
        std::fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 %s\n", s_verifier.message);
        s_verifier.message[0] = 0;
    }
    // The state after the whole block decides for all of its frames. Judging has to finish before
    // the write below, because it compares against the canonical samples that the write replaces;
    // frames past n keep them.
    if (!s_verifier.active) return;
    for (int i = 0; i < n; ++i) frames[i] = StereoFrame{to_pcm(s_shadow_left[i]), to_pcm(s_shadow_right[i])};
}

void spu_shadow_get_info(SpuShadowInfo* out) {
    if (out) *out = s_info;
}
