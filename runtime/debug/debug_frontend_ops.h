#pragma once
// What the debug server's commands read and switch in the host frontend, which sits above this
// library: start-up fills the table (debug_frontend_ops_install); an entry left null reads as
// "not available" (zeros, or the command's error).
#include <cstddef>
#include <cstdint>

struct DebugLoadEdge {
    uint32_t frame, time_ms;
    uint16_t load_run;
    uint8_t cd_read, loading, accelerated;
};

struct DebugPresentEdge {
    uint32_t frame;
    uint16_t width, rows, presented_width, extra_width;
    uint8_t kind, fallback, gate, present_43;
    int32_t frames_since_tag;
    uint16_t gte_vertices, overhead;
};

struct DebugAudioOut {
    int active, legacy, host_rate;
    double fill_ms, target_ms, correction;
    uint64_t underruns, overflow_drops;
};

struct DebugFrontendOps {
    // Video: scanlines (strength 0..1) and native-wide presentation.
    void (*set_scanlines)(int on, float strength);
    int (*get_scanlines)(float* strength);
    int (*set_native_wide)(int on);
    int (*get_native_wide)();
    // Host audio output.
    void (*audio_out)(DebugAudioOut* out);
    // Load tracking and load acceleration; a setter argument below 0 keeps the setting.
    uint64_t (*load_transition_total)();
    int (*load_transition_get)(uint64_t seq, DebugLoadEdge* out);
    int (*turbo_loads)(int set);
    uint64_t (*turbo_loads_frames)();
    int (*turbo_audio_sink)(int set);
    int (*turbo_audio_sink_active)();
    uint64_t (*turbo_audio_sink_frames)();
    // Movie-skip settings.
    void (*fmv_config)(uint32_t* auto_skip, uint32_t* total_table, uint32_t* movie_id, uint32_t* no_xa_hold,
                       const char** config_path);
    // Profiles and rings.
    int (*stack_profile_json)(char* buf, int size);
    // Presentation counters: frames presented late, whether vsync was switched off.
    int (*present_slow_count)();
    int (*present_vsync_disabled)();
    uint64_t (*present_ring_total)();
    int (*present_ring_get)(uint64_t seq, DebugPresentEdge* out);
    // Shots of the presented image taken by the presenter.
    int (*present_shot_request)(const char* path);
    uint32_t (*present_shot_seq)();
    int (*present_shot_ok)();
    // Netplay session (save states go to the host only) and the game's options as JSON.
    int (*netplay_active)();
    int (*netplay_is_host)();
    int (*game_options_json)(char* buf, size_t size);
};

extern DebugFrontendOps g_debug_frontend;
