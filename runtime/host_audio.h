#pragma once
#include <cstdint>

#include "psx_audio_ring.h"

// Host audio: the producer renders SPU frames for the guest time that passed and pushes them
// into the resampling ring; SDL's audio thread pulls from the ring at the device rate. A legacy
// mode (KESTROVAN_AUDIO_LEGACY) queues SPU frames straight into the stream instead.

constexpr int kSpuRate = 44100;
constexpr int kSpuCyclesPerFrame = 768;
constexpr int kAudioPumpFrames = 2048;
constexpr int kAudioFadeFrames = 1764;  // 40 ms at 44,100 Hz

extern uint32_t sdl_audio_device;  // 0: no audio device
extern int g_audio_host_rate;
extern RabState s_drc;
extern int s_drc_ready;
extern uint64_t g_legacy_underruns;
extern int g_audio_cycle_resync;   // guest time jumped: the next pump takes a new baseline
extern int g_audio_unmute_resync;  // take the ring's underrun count as the new baseline
extern int sdl_audio_fadein_left;
extern uint64_t g_turbo_audio_sink_frames;
extern int g_turbo_audio_sink_active;  // load acceleration sinks the sound this tick
extern int s_audio_gate;  // 0 pump, 1 muted, 2 sink

// KESTROVAN_AUDIO_LEGACY as read when the device was opened.
int audio_legacy_mode();
// Opens the stream at `freq` and, in callback mode, the ring; false when there is no sound.
bool host_audio_open(int freq);
// Clears and closes the stream, frees the ring.
void host_audio_close();
void sdl_drc_callback(void* user, uint8_t* buffer, int bytes);
void sdl_audio_pump(bool sink);
void sdl_audio_pump_midframe();
// Guest time jumped (a state was loaded): the next frames are counted from now; nothing of the
// jump is rendered, and the legacy stream is cleared.
void host_audio_resync_guest_time();
// The tick's audio step: mute while a movie is skipped (fading out), hold for a few ticks after,
// sink while load acceleration runs, otherwise pump.
void host_audio_tick(int skipping_movie, int turbo);
int psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflows, double* trim,
                        int* legacy, int* host_rate);
// 1 while every SPU sample rendered since the boot was zero.
int host_audio_silent_since_boot();
// Frames ran ahead of the wall while all was silent: the ring's excess silence goes, so the sound
// that follows is as late as the ring's target and no later.
void host_audio_settle_silence();
// Clears the producer's baselines and gates before a boot.
void host_audio_reset_for_boot();
