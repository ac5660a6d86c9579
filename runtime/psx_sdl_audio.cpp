/*
 * Plays sound through one SDL stream, filled either by SDL calling psx_sdl3_audio_feed, which
 * pulls from the callback, or by the caller through psx_sdl_audio_queue. The stream opens paused,
 * so psx_sdl_audio_resume must follow psx_sdl_audio_open before anything is heard.
 */
#include "psx_sdl_audio.h"

#include <SDL3/SDL.h>

#include <cstring>

namespace {

constexpr int kFeedChunk = 16384;

SDL_AudioStream* s_stream;
PsxAudioPullFn s_pull;
void* s_pull_user;
int s_frame_bytes = 4;

}  // namespace

uint32_t psx_sdl_audio_open(const PsxAudioSpec* spec, PsxAudioSpec* obtained) {
    if (s_stream || !spec) return 0;
    const SDL_AudioSpec want{static_cast<SDL_AudioFormat>(spec->format), spec->channels, spec->freq};
    // Set before the stream opens, because the feed runs on SDL's thread and reads these. A failed
    // open clears the callback again.
    s_pull = spec->callback;
    s_pull_user = spec->userdata;
    // The feed divides by this, so it must not be 0.
    s_frame_bytes = SDL_AUDIO_FRAMESIZE(want) > 0 ? SDL_AUDIO_FRAMESIZE(want) : 4;
    s_stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &want,
                                         spec->callback ? psx_sdl3_audio_feed : nullptr, nullptr);
    if (!s_stream) {
        s_pull = nullptr;
        s_pull_user = nullptr;
        return 0;
    }
    if (obtained) {
        *obtained = *spec;
    }
    return SDL_GetAudioStreamDevice(s_stream);
}

int psx_sdl_audio_resume() { return s_stream && SDL_ResumeAudioStreamDevice(s_stream) ? 0 : -1; }

void psx_sdl_audio_close() {
    // The stream goes first, so the feed has stopped by the time the callback is cleared.
    if (s_stream) SDL_DestroyAudioStream(s_stream);
    s_stream = nullptr;
    s_pull = nullptr;
    s_pull_user = nullptr;
}

void psx_sdl_audio_clear() {
    if (s_stream) SDL_ClearAudioStream(s_stream);
}

int psx_sdl_audio_queued_size() {
    if (!s_stream) return 0;
    const int n = SDL_GetAudioStreamQueued(s_stream);
    return n > 0 ? n : 0;
}

// The device id is ignored, as there is just one stream.
int psx_sdl_audio_queue(uint32_t, const void* data, int bytes) {
    if (!s_stream || !data || bytes < 0) return -1;
    return SDL_PutAudioStreamData(s_stream, data, bytes) ? 0 : -1;
}

void psx_sdl_audio_lock() {
    if (s_stream) SDL_LockAudioStream(s_stream);
}

void psx_sdl_audio_unlock() {
    if (s_stream) SDL_UnlockAudioStream(s_stream);
}

void psx_sdl3_audio_feed(void*, SDL_AudioStream* stream, int additional, int) {
    alignas(8) uint8_t chunk[kFeedChunk];
    while (s_pull && additional > 0) {
        // Whole frames only: the callback deals in frames.
        int n = additional < kFeedChunk ? additional : kFeedChunk;
        // Rounds up to whole frames: with 4-byte frames, 10 bytes become 12. With 6-byte frames,
        // 16384 becomes 16386, and the next line takes it back to 16380 to fit the chunk.
        n = (n + s_frame_bytes - 1) / s_frame_bytes * s_frame_bytes;
        if (n > kFeedChunk) n -= s_frame_bytes;
        // Bytes the callback leaves unwritten go out as zero instead of stale stack data.
        std::memset(chunk, 0, static_cast<size_t>(n));
        s_pull(s_pull_user, chunk, n);
        if (!SDL_PutAudioStreamData(stream, chunk, n)) break;
        additional -= n;
    }
}
