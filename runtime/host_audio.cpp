/*
 * Turns elapsed guest cycles into SPU frames and passes them to the host device. host_audio_tick
 * runs the mute, hold and sink states and sets s_audio_gate, which the mid-frame pump obeys until
 * the next tick. Each pump renders the frames that are due even when they will be discarded, so
 * the SPU keeps up with guest time. Kept frames get fade and volume, then go to the stream in
 * legacy mode or else to a ring that the audio thread drains under the device callback.
 */
#include "host_audio.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>

#include "core/psx_cycles.h"
#include "core/psx_env.h"
#include "debug/audio_trace.h"
#include "devices/spu.h"
#include "frontend_state.h"
#include "host_osd.h"
#include "psx_sdl_audio.h"

uint32_t sdl_audio_device;
int g_audio_host_rate;
RabState s_drc;
int s_drc_ready;
uint64_t g_legacy_underruns;
int g_audio_cycle_resync;
int g_audio_unmute_resync;
int sdl_audio_fadein_left;
uint64_t g_turbo_audio_sink_frames;
int g_turbo_audio_sink_active;
int s_audio_gate;

namespace {

constexpr int kLegacySkipBytes = 35280;     // 200 ms of 44.1 kHz stereo s16
// 44,100 frames a second at 4 bytes each.
constexpr double kLegacyBytesPerSec = 176400.0;
constexpr int kMuteHangoverTicks = 8;

int s_legacy;  // read when the device opens
StereoFrame sdl_audio_buf[kAudioPumpFrames];
uint64_t s_last_cycles;
bool s_have_baseline;
uint64_t s_prev_underruns;
// Set by the first legacy queueing, so an empty stream before that is not counted as an underrun.
bool s_had_audio;
// Audio update statics of the tick.
bool s_muted;
// Ticks of silence still to hold after the last skipped one.
int s_hangover;
bool s_sink_was_active;
bool s_heard;  // the SPU rendered a non-zero sample since the boot

void note_heard(const StereoFrame* f, int n) {
    for (int i = 0; i < n && !s_heard; i++) s_heard = f[i].left != 0 || f[i].right != 0;
}

void apply_fade_and_volume(StereoFrame* f, int n) {
    if (sdl_audio_fadein_left > 0) {
        const int left = sdl_audio_fadein_left;
        const int m = n < left ? n : left;
        for (int i = 0; i < m; i++) {
            // The gain rises from 0 to 1 over kAudioFadeFrames: with 1764 frames left it is 0,
            // with 882 left it is 0.5. The remainder is stored, so a fade can run across several
            // buffers.
            const double g = 1.0 - static_cast<double>(left - i) / kAudioFadeFrames;
            f[i].left = static_cast<int16_t>(f[i].left * g);
            f[i].right = static_cast<int16_t>(f[i].right * g);
        }
        sdl_audio_fadein_left = left - m;
    }
    const int vol = host_volume_get();
    if (vol < 100) {
        for (int i = 0; i < n; i++) {
            f[i].left = static_cast<int16_t>(f[i].left * vol / 100);
            f[i].right = static_cast<int16_t>(f[i].right * vol / 100);
        }
    }
}

// Hands frames to the device: straight into the stream in legacy mode, else into the ring.
void deliver(const StereoFrame* f, int n) {
    if (audio_legacy_mode()) {
        // In ring mode sdl_drc_callback records this tap instead, from the frames the device
        // receives.
        audio_trace_pcm(AUDIO_TAP_HOST, f, n);
        psx_sdl_audio_queue(sdl_audio_device, f, n * 4);
        s_had_audio = true;
        return;
    }
    if (!s_drc_ready) return;
    // The audio thread pulls from the same ring, so the push is made under the audio lock.
    psx_sdl_audio_lock();
    rab_push(&s_drc, reinterpret_cast<const int16_t*>(f), n);
    psx_sdl_audio_unlock();
}

}  // namespace

int audio_legacy_mode() { return s_legacy; }

int host_audio_silent_since_boot() { return !s_heard; }

void host_audio_settle_silence() {
    // Once a non-zero sample was rendered the ring may hold real sound, and nothing is dropped
    // until the next boot reset.
    if (s_heard || audio_legacy_mode() || !s_drc_ready) return;
    psx_sdl_audio_lock();
    rab_drop_to_ms(&s_drc, s_drc.cfg.target_ms);
    psx_sdl_audio_unlock();
}

bool host_audio_open(int freq) {
    // Read first, because it decides whether the stream gets a callback.
    s_legacy = psx_env_flag("KESTROVAN_AUDIO_LEGACY");
    PsxAudioSpec want{freq, SDL_AUDIO_S16LE, 2, 1024, nullptr, nullptr};
    if (!audio_legacy_mode()) want.callback = sdl_drc_callback;
    PsxAudioSpec got{};
    sdl_audio_device = psx_sdl_audio_open(&want, &got);
    if (!sdl_audio_device) return false;
    if (want.callback) {
        RabConfig cfg;
        rab_config_defaults(&cfg);
        cfg.in_rate = kSpuRate;
        cfg.out_rate = got.freq;
        // Ready only once initialised: the audio thread reads the flag.
        psx_sdl_audio_lock();
        // If this fails the flag stays 0: the callback writes silence and the pump discards its
        // frames.
        s_drc_ready = rab_init(&s_drc, &cfg) == kRabOk;
        psx_sdl_audio_unlock();
    }
    g_audio_host_rate = got.freq;
    audio_trace_set_tap_rate(AUDIO_TAP_HOST, static_cast<uint32_t>(got.freq));
    psx_sdl_audio_resume();
    return true;
}

void host_audio_close() {
    // The stream closes before the ring is freed, since its callback pulls from that ring.
    if (sdl_audio_device) {
        psx_sdl_audio_clear();
        psx_sdl_audio_close();
        sdl_audio_device = 0;
    }
    if (s_drc_ready) {
        s_drc_ready = 0;
        rab_free(&s_drc);
    }
}

void sdl_drc_callback(void*, uint8_t* buffer, int bytes) {
    const int frames = bytes / 4;
    if (!s_drc_ready) {
        std::memset(buffer, 0, static_cast<size_t>(bytes));
        return;
    }
    rab_pull(&s_drc, reinterpret_cast<int16_t*>(buffer), frames);
    audio_trace_pcm(AUDIO_TAP_HOST, reinterpret_cast<const StereoFrame*>(buffer), frames);
}

void sdl_audio_pump(bool sink) {
    const bool legacy = audio_legacy_mode();
    // A discarded pump still renders below; just the fade, the volume and the delivery are left
    // out.
    bool discard = sink || !sdl_audio_device;
    uint32_t level = 0;
    if (!discard && legacy) {
        const int queued = psx_sdl_audio_queued_size();
        level = static_cast<uint32_t>(queued);
        // More than 200 ms is waiting, so this pump's frames are dropped to let the queue drain
        // and the delay shrink.
        if (queued > kLegacySkipBytes) {
            audio_trace_event(AUDIO_EV_SKIP, static_cast<uint32_t>(queued), 0);
            discard = true;
        } else if (queued == 0 && s_had_audio) {
            g_legacy_underruns++;
            audio_trace_event(AUDIO_EV_UNDERRUN, 0, 0);
        }
    } else if (!discard) {
        if (!s_drc_ready) {
            discard = true;
        } else {
            RabStats st;
            rab_get_stats(&s_drc, &st);
            // Underruns that piled up while nothing was pushed are expected; they become the new
            // baseline without a trace event.
            if (g_audio_unmute_resync) {
                g_audio_unmute_resync = 0;
            } else if (st.underruns > s_prev_underruns) {
                audio_trace_event(AUDIO_EV_UNDERRUN, static_cast<uint32_t>(st.underruns - s_prev_underruns), 1);
            }
            s_prev_underruns = st.underruns;
            level = static_cast<uint32_t>(rab_fill_ms(&s_drc));
        }
    }

    const uint64_t now = psx_get_cycle_count();
    // A count that went backwards would wrap the unsigned difference below, so it is treated like
    // a flagged jump and nothing is rendered.
    if (g_audio_cycle_resync || now < s_last_cycles) {
        host_audio_resync_guest_time();
        return;
    }
    // The first pump sets its baseline to now, finds no frames due and returns below.
    if (!s_have_baseline) {
        s_last_cycles = now;
        s_have_baseline = true;
    }
    // Frames on the guest's own 768-cycle grid, so the frames rendered up to any moment depend
    // on guest time alone (a state saved there and loaded again renders the same frames).
    uint64_t n = now / kSpuCyclesPerFrame - s_last_cycles / kSpuCyclesPerFrame;
    s_last_cycles = now;
    if (n < 1) return;
    // A long stall: render one buffer and drop the rest of that guest time.
    if (n > kAudioPumpFrames) n = kAudioPumpFrames;
    const int frames = static_cast<int>(n);
    audio_trace_event(AUDIO_EV_RENDER, static_cast<uint32_t>(frames), level);
    spu_render(sdl_audio_buf, frames);
    note_heard(sdl_audio_buf, frames);
    if (sink) {
        g_turbo_audio_sink_frames += static_cast<uint64_t>(frames);
        audio_trace_event(AUDIO_EV_SINK_DROP, static_cast<uint32_t>(frames), 0);
    }
    // Leaving before the fade means dropped frames do not use it up; it starts with the first
    // frames delivered.
    if (discard) return;
    apply_fade_and_volume(sdl_audio_buf, frames);
    deliver(sdl_audio_buf, frames);
}

void host_audio_resync_guest_time() {
    s_last_cycles = psx_get_cycle_count();
    s_have_baseline = true;
    g_audio_cycle_resync = 0;
    if (audio_legacy_mode() && sdl_audio_device) psx_sdl_audio_clear();
    else g_audio_unmute_resync = 1;
}

void sdl_audio_pump_midframe() {
    if (s_audio_gate == 1) return;
    sdl_audio_pump(s_audio_gate == 2);
}

void host_audio_tick(int skipping_movie, int turbo) {
    if (skipping_movie) {
        // The fade-out runs on the first skipped tick; later ones just renew the gate and the
        // hold.
        if (!s_muted) {
            // Fade the last 40 ms out instead of cutting the sound.
            spu_render(sdl_audio_buf, kAudioFadeFrames);
            note_heard(sdl_audio_buf, kAudioFadeFrames);
            // Starts from the gain now in force, so the fade begins without a step: 882 fade-in
            // frames left at volume 50 give 0.5 * 0.5 = 0.25. The volume is included because this
            // path bypasses apply_fade_and_volume.
            const double g0 = (1.0 - static_cast<double>(sdl_audio_fadein_left) / kAudioFadeFrames) *
                              host_volume_get() / 100.0;
            for (int i = 0; i < kAudioFadeFrames; i++) {
                const double g = g0 * (1.0 - static_cast<double>(i) / kAudioFadeFrames);
                sdl_audio_buf[i].left = static_cast<int16_t>(sdl_audio_buf[i].left * g);
                sdl_audio_buf[i].right = static_cast<int16_t>(sdl_audio_buf[i].right * g);
            }
            sdl_audio_fadein_left = 0;
            audio_trace_event(AUDIO_EV_MUTE, kAudioFadeFrames, 0);
            if (sdl_audio_device) deliver(sdl_audio_buf, kAudioFadeFrames);
            s_muted = true;
        }
        s_audio_gate = 1;
        s_hangover = kMuteHangoverTicks;
        return;
    }
    if (s_muted) {
        // Eight ticks return here and the ninth unmutes. The gate stays 1 meanwhile, so the
        // mid-frame pump is silent too, and a new skip within the hold causes no second fade.
        if (s_hangover > 0) {
            s_hangover--;
            return;
        }
        s_muted = false;
        sdl_audio_fadein_left = kAudioFadeFrames;
        audio_trace_event(AUDIO_EV_UNMUTE, kAudioFadeFrames, 0);
        g_audio_unmute_resync = 1;
    }
    if (turbo && g_settings.turbo.audio_sink_enabled) {
        if (!s_sink_was_active) audio_trace_event(AUDIO_EV_MUTE, 0, 2);
        s_sink_was_active = true;
        g_turbo_audio_sink_active = 1;
        // Mid-frame pumps until the next tick also render and drop.
        s_audio_gate = 2;
        sdl_audio_pump(true);
        return;
    }
    g_turbo_audio_sink_active = 0;
    // First tick after the sink: the sound fades back in, and underruns from the time without
    // pushes are not reported.
    if (s_sink_was_active) {
        s_sink_was_active = false;
        sdl_audio_fadein_left = kAudioFadeFrames;
        audio_trace_event(AUDIO_EV_UNMUTE, kAudioFadeFrames, 2);
        g_audio_unmute_resync = 1;
    }
    s_audio_gate = 0;
    sdl_audio_pump(false);
}

int psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflows, double* trim,
                        int* legacy, int* host_rate) {
    const int leg = audio_legacy_mode();
    if (legacy) *legacy = leg;
    if (host_rate) *host_rate = g_audio_host_rate;
    // Without a ring the fill comes from the stream's queue, 35280 bytes being 200 ms. The result
    // is 0 when no device is open. Null output pointers are skipped in both branches.
    if (leg || !s_drc_ready) {
        if (fill_ms) *fill_ms = psx_sdl_audio_queued_size() / kLegacyBytesPerSec * 1000.0;
        if (target_ms) *target_ms = 0.0;
        if (underruns) *underruns = g_legacy_underruns;
        if (overflows) *overflows = 0;
        if (trim) *trim = 0.0;
        return sdl_audio_device != 0;
    }
    RabStats st;
    rab_get_stats(&s_drc, &st);
    if (fill_ms) *fill_ms = rab_fill_ms(&s_drc);
    if (target_ms) *target_ms = s_drc.cfg.target_ms;
    if (underruns) *underruns = st.underruns;
    if (overflows) *overflows = st.overflows;
    if (trim) *trim = st.trim;
    return 1;
}

void host_audio_reset_for_boot() {
    // With the baseline gone and the last count at 0, a guest counter that restarts low is not
    // mistaken for a jump backwards. The device and the ring stay open.
    s_have_baseline = false;
    s_last_cycles = 0;
    s_muted = false;
    s_hangover = 0;
    s_sink_was_active = false;
    s_audio_gate = 0;
    sdl_audio_fadein_left = 0;
    g_turbo_audio_sink_frames = 0;
    s_heard = false;
}
