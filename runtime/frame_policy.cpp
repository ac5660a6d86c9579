/*
 * Decides what each frame shows, how long it waits and whether it is presented. Smoothing rewrites
 * the pixels in place against the last stored frame, while fast forward and load acceleration wait
 * on the shared s_frame_pacer with a divided period and tell the caller which frames to present.
 * frame_policy_reset_for_boot puts the smoothing state and the counters back for a new boot.
 */
#include "frame_policy.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/latency_ring.h"
#include "frame_pacing.h"
#include "frontend_state.h"
#include "host_osd.h"

Smooth60State g_smooth_60_state;
int g_manual_turbo_latched;
uint64_t g_turbo_loads_frames;
LoadAccelState s_load_accel;

namespace {

constexpr uint32_t kHashSamples = 4096;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;
constexpr uint64_t kHashSeed = 0x14650FB0739D0383ull;
constexpr int kCutSampleDelta = 320;  // a sample that changed this much counts as big
constexpr int kCutMeanDelta = 360;
constexpr int kFastForwardDefault = 4;
constexpr int kFastForwardOsdMs = 900;
constexpr int kLoadRunCap = 1048575;
constexpr int kLoadPresentEvery = 30;

int s_ff_multiplier = -2;  // -2 not read yet
int s_turbo_was_down;
int s_turbo_skip;
int s_turbo_present_skip;

// Small frames are read in full. A 320x240 frame has 76800 pixels, which gives a stride of 18 and
// 4267 samples.
uint32_t sample_stride(uint32_t count) { return count / kHashSamples > 1 ? count / kHashSamples : 1; }

// Halving before adding keeps each channel within its byte, and the mask drops the bit shifted in
// from the neighbour. Two values of 0xFF give 0xFE. Alpha is forced opaque.
uint32_t blend(uint32_t a, uint32_t b) { return 0xFF000000u | (((a >> 1) & 0x7F7F7F) + ((b >> 1) & 0x7F7F7F)); }

// Sums the differences of the three low bytes, giving 0 to 765. The top byte is ignored.
int channel_delta(uint32_t a, uint32_t b) {
    int d = 0;
    for (int shift = 0; shift < 24; shift += 8) d += std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
    return d;
}

void store(Smooth60State& s, const uint32_t* pixels, uint32_t w, uint32_t h, uint64_t hash) {
    s.frame.assign(pixels, pixels + static_cast<size_t>(w) * h);
    s.hash = hash;
    s.width = w;
    s.height = h;
    s.valid = true;
}

// The stored frame must have at least count pixels, which smooth_60_present ensures by comparing
// the dimensions first.
bool is_scene_cut(const Smooth60State& s, const uint32_t* pixels, uint32_t count) {
    const uint32_t stride = sample_stride(count);
    uint64_t n = 0, big = 0, sum = 0;
    for (uint32_t i = 0; i < count; i += stride) {
        const int d = channel_delta(pixels[i], s.frame[i]);
        n++;
        big += d > kCutSampleDelta;
        sum += static_cast<uint64_t>(d);
    }
    // A cut needs both a wide and a strong change. Of 4000 samples, at least 3001 must be big and
    // the deltas must add up to more than 1440000.
    return 4 * big > 3 * n && sum > static_cast<uint64_t>(kCutMeanDelta) * n;
}

}  // namespace

uint64_t smooth_60_hash(const uint32_t* pixels, uint32_t count) {
    const uint32_t stride = sample_stride(count);
    uint64_t h = kHashSeed;
    for (uint32_t i = 0; i < count; i += stride) {
        h ^= pixels[i];
        h *= kFnvPrime;
    }
    // Mixing in the count makes the frame's size part of the hash as well.
    return (count ^ h) * kFnvPrime;
}

void smooth_60_reset() {
    Smooth60State& s = g_smooth_60_state;
    s.frame.clear();
    s.hash = 0;
    s.width = s.height = 0;
    s.valid = false;
    s.repeat_seen = false;
}

void smooth_60_present(uint32_t* pixels, uint32_t width, uint32_t height, int enabled) {
    Smooth60State& s = g_smooth_60_state;
    if (enabled != 1 || !pixels || !g_settings.video.smooth_60fps) {
        // Dropping the stored frame keeps a later restart from blending with an old picture.
        if (s.valid) smooth_60_reset();
        return;
    }
    const uint32_t count = width * height;
    if (count == 0) {
        smooth_60_reset();
        return;
    }
    const uint64_t hash = smooth_60_hash(pixels, count);
    if (!s.valid || s.width != width || s.height != height) {
        store(s, pixels, width, height, hash);
        s.repeat_seen = false;
        return;
    }
    // The hash covers only samples, so equal hashes still need the full comparison. The sizes are
    // known to match here.
    if (hash == s.hash && std::memcmp(pixels, s.frame.data(), sizeof(uint32_t) * count) == 0) {
        s.repeat_seen = true;
        return;
    }
    // Only a change that follows a repeat is blended. The guest frames A A B B come out as A, A,
    // the mean of A and B, then B, while A B C without repeats passes unchanged.
    if (s.repeat_seen && !is_scene_cut(s, pixels, count)) {
        for (uint32_t i = 0; i < count; i++) {
            const uint32_t cur = pixels[i];
            pixels[i] = blend(s.frame[i], cur);
            // The guest's own pixel is stored, not the blend, so the next frame can still be
            // recognised as a repeat.
            s.frame[i] = cur;
        }
        if (!s.announced) {
            s.announced = true;
            std::printf("kestrovan: 60 FPS smoothing active (guest timing preserved)\n");
        }
    } else {
        s.frame.assign(pixels, pixels + count);
    }
    s.repeat_seen = false;
    s.hash = hash;
}

int psx_smooth_60fps_set(int on) {
    g_settings.video.smooth_60fps = on != 0;
    return g_settings.video.smooth_60fps;
}

// "max" and "0" give -1, meaning no speed limit. Whole numbers from 2 to 16 are taken, and
// everything else, such as "1" or "8x", falls back to 4.
int fast_forward_parse_speed(const char* text) {
    if (!text || !text[0]) return kFastForwardDefault;
    if (!std::strcmp(text, "max") || !std::strcmp(text, "MAX") || !std::strcmp(text, "0")) return -1;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end || v < 2 || v > 16) return kFastForwardDefault;
    return static_cast<int>(v);
}

int fast_forward_multiplier() {
    // The parser never returns -2, so the environment is read once and then kept until the next
    // boot reset.
    if (s_ff_multiplier == -2) s_ff_multiplier = fast_forward_parse_speed(std::getenv("PSX_FAST_FORWARD_SPEED"));
    return s_ff_multiplier;
}

int fast_forward_divider(int multiplier) { return multiplier < 0 || multiplier > 4 ? 4 : 2; }

void fast_forward_toggle_flip() {
    g_manual_turbo_latched = !g_manual_turbo_latched;
    char text[64];
    const int v = fast_forward_multiplier();
    if (!g_manual_turbo_latched) std::snprintf(text, sizeof text, "Fast forward: off");
    else if (v < 0) std::snprintf(text, sizeof text, "Fast forward: max (locked)");
    else std::snprintf(text, sizeof text, "Fast forward: %dx (locked)", v);
    host_osd_push(text, kFastForwardOsdMs);
}

int fast_forward_step(int held, int* present) {
    if (!held && !g_manual_turbo_latched) {
        s_turbo_skip = 0;
        s_turbo_was_down = 0;
        *present = 1;
        return 0;
    }
    const int v = fast_forward_multiplier();
    const int n = fast_forward_divider(v);
    // The message appears once per press. The toggle has already shown its own when the latch is
    // on.
    if (!s_turbo_was_down && !g_manual_turbo_latched) {
        char text[48];
        if (v < 0) std::snprintf(text, sizeof text, "Fast forward: max");
        else std::snprintf(text, sizeof text, "Fast forward: %dx", v);
        host_osd_push(text, kFastForwardOsdMs);
    }
    s_turbo_was_down = 1;
    // At 4x, a 20 ms frame waits 5 ms. The unlimited speed is negative and does not wait at all.
    if (v > 0 && g_settings.frame_period_ms > 0.0) {
        frame_pacer_wait(&s_frame_pacer, g_settings.frame_period_ms / v);
        latency_ring_mark(1);
    }
    // With a divider of 2 the first fast frame is skipped and the second is presented.
    s_turbo_skip = (s_turbo_skip + 1) % n;
    *present = s_turbo_skip == 0;
    return 1;
}

int load_accel_decide(LoadAccelState* st, int enabled, int load, int release_frames) {
    if (!enabled) {
        st->load_run = st->release_run = 0;
        return 0;
    }
    if (load) {
        // The count stops growing once it passes the cap, so an endless load cannot overflow it.
        if (st->load_run <= kLoadRunCap) st->load_run++;
        // Acceleration starts on the fourth load frame in a row, or at once while an earlier
        // release is still running. Each such frame refills release_run, so with release_frames at
        // 2 it lasts two frames past the load.
        if (st->load_run > 3 || st->release_run > 0) {
            st->release_run = release_frames;
            return 1;
        }
        return 0;
    }
    st->load_run = 0;
    if (st->release_run > 0) {
        st->release_run--;
        return 1;
    }
    return 0;
}

int load_accel_frames_step(int* paced) {
    g_turbo_loads_frames++;
    *paced = 0;
    // A multiplier of 1 or less leaves loading unpaced, and the caller sees *paced as 0.
    if (g_settings.turbo.load_wall_multiplier > 1 && g_settings.frame_period_ms > 0.0) {
        frame_pacer_wait(&s_frame_pacer, g_settings.frame_period_ms / g_settings.turbo.load_wall_multiplier);
        latency_ring_mark(1);
        *paced = 1;
    }
    // One load frame in 30 is presented, so the picture still moves now and then.
    s_turbo_present_skip = (s_turbo_present_skip + 1) % kLoadPresentEvery;
    return s_turbo_present_skip == 0;
}

void frame_policy_reset_for_boot() {
    smooth_60_reset();
    // smooth_60_reset leaves this flag alone, so the message is printed at most once per boot.
    g_smooth_60_state.announced = false;
    s_ff_multiplier = -2;
    s_turbo_was_down = 0;
    s_turbo_skip = 0;
    s_turbo_present_skip = 0;
    s_load_accel = LoadAccelState{};
    g_turbo_loads_frames = 0;
}
