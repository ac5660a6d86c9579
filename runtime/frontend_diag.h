#pragma once
#include <cstdint>
#include <string>

// What the frontend presented and how its frame spent time: the present and load-transition
// rings, the stack profile, the FPS readout and the runtime performance diagnostics. All of it
// only observes (the FPS readout also writes the window title and the status line).

struct PresentRingRecord {
    uint32_t frame;
    uint16_t width;
    uint16_t rows;
    uint16_t presented_width;
    uint16_t extra_width;
    uint8_t kind;  // 0 blank, 1 plain 4:3, 2 native wide, 3 widescreen stretch
    uint8_t fallback;
    uint8_t gate;
    uint8_t present_43;
    int32_t frames_since_tag;
    uint16_t gte_vertices;
    uint16_t overhead;
};

struct LoadTransitionRecord {
    uint32_t frame;
    uint32_t time_ms;
    uint16_t load_run;
    uint8_t cd_read;
    uint8_t loading;
    uint8_t accelerated;
};

constexpr uint32_t kPresentRingSize = 4096;
constexpr uint32_t kLoadTransitionRingSize = 512;
constexpr uint32_t kStackProfileSamples = 512;
constexpr uint32_t kStackProfileStride = 128;

PresentRingRecord* present_ring_commit(int kind, int width, int rows, int presented_width);
uint64_t present_ring_total();
int present_ring_get(uint64_t seq, PresentRingRecord* out);

// Appends a record when one of the three flags changed since the last record.
void load_transition_note(int cd_read, int loading, int accelerated, int load_run);
uint64_t load_transition_total();
int load_transition_get(uint64_t seq, LoadTransitionRecord* out);

void stack_profile_tick(uint64_t frame_count);
int stack_profile_json(char* buffer, int size);
extern uint32_t g_stack_frame_now;
extern uint32_t g_stack_used_now_kb;

// FPS readout: PSX_FPS_TELEMETRY sets the initial state, the DisplayPerf hotkey toggles it.
void fps_readout_tick();
void fps_readout_toggle();
// The display rate the readout names: with frame interpolation on the OpenGL presenter, the
// interpolation rate (when at least 1) or else the panel's refresh rate; 0 otherwise.
double fps_readout_display_hz();
// The window title and status line of a measurement (the display forms when display_hz > 0).
void fps_readout_texts(const char* base_title, double fps, double speed, double display_hz, std::string* title,
                       std::string* status);
// The measurement restarts at the next tick.
void fps_readout_restart();

// Runtime performance diagnostics (PSX_RUNTIME_PERF_DIAG).
// The interval from PSX_RUNTIME_PERF_DIAG_MS: clamped to 250..600000; -1 when not a whole number.
long perf_diag_parse_interval(const char* text);
// A bench window "start:end" (start >= 1, end > start); false when invalid.
bool perf_diag_parse_bench(const char* text, uint64_t* start, uint64_t* end);
// Tick begin and end (times the guest's work between ticks), and the per-interval report.
void runtime_perf_diag_begin_tick();
void runtime_perf_diag_tick();
void runtime_perf_diag_end_tick();
// Adds counter ticks spent in a timed section: 0 pacer, 1 overlay autocapture, 2 provider poll.
void runtime_perf_diag_add(int which, uint64_t ticks);
int runtime_perf_diag_enabled();

// Post-load probe (PSX_POST_LOAD_PROBE): a state load arms it for 300 vblanks.
void post_load_probe_arm();
void post_load_probe_on_vblank(int turbo, int presented);
int post_load_probe_remaining();

void frontend_diag_reset_for_tests();
