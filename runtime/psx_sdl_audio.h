#pragma once
#include <cstdint>

// One SDL audio stream per process on the default playback device. With a pull callback the
// device asks for data on SDL's audio thread; without one the caller queues data itself.

struct SDL_AudioStream;

using PsxAudioPullFn = void (*)(void* user, uint8_t* buffer, int bytes);

struct PsxAudioSpec {
    int freq;
    uint16_t format;  // SDL_AudioFormat
    int channels;
    int samples;  // buffer size hint, in sample frames
    PsxAudioPullFn callback;
    void* userdata;
};

// The device id, or 0 when a stream is already open, no audio format is given or SDL fails.
uint32_t psx_sdl_audio_open(const PsxAudioSpec* spec, PsxAudioSpec* obtained);
int psx_sdl_audio_resume();
void psx_sdl_audio_close();
void psx_sdl_audio_clear();
int psx_sdl_audio_queued_size();
int psx_sdl_audio_queue(uint32_t device, const void* data, int bytes);
void psx_sdl_audio_lock();
void psx_sdl_audio_unlock();
// SDL's request for more bytes, served from the pull callback in chunks of at most 16 KiB.
void psx_sdl3_audio_feed(void* user, SDL_AudioStream* stream, int additional, int total);
