#pragma once
#include <cstdint>

// The resampling ring between the SPU (producer, main thread) and the host audio device
// (consumer, SDL's audio thread): a float ring read through a windowed-sinc polyphase filter
// whose step is trimmed by at most +-0.5 % to hold the ring at a target fill. The caller
// serialises push and pull (the SDL stream lock).

struct RabConfig {
    int channels;           // 1 or 2
    double in_rate;         // producer rate, Hz
    double out_rate;        // device rate, Hz
    int taps;               // filter taps per phase (even, >= 4)
    int phases;             // filter phases (>= 16)
    double target_ms;       // fill the controller holds
    double ring_ms;         // minimum ring length
    double kp;              // proportional gain
    double ki;              // integral gain per second
    double max_adjust;      // largest ratio trim
    double lpf_ms;          // time constant of the error low-pass
    double slew_pct_per_s;  // largest change of the trim, percent per second
    double deadband_ms;     // fill error treated as zero
    double reserved_a;      // carried, not used by the ring
    double reserved_b;
};

struct RabStats {
    uint64_t pushed;
    uint64_t pulled;
    uint64_t underruns;
    uint64_t overflows;
    double last_fill_ms;
    double trim;
};

struct RabState {
    RabConfig cfg;
    int half_taps;
    float* table;  // phases x taps
    float* ring;   // ring_frames x channels, interleaved
    uint64_t ring_frames;
    uint64_t write_pos;  // frames ever pushed
    double read_pos;     // fractional frame index on the same scale
    double step;         // input frames per output frame
    double filtered;
    double trim;
    double integral;
    double gain;
    int primed;
    float last[2];
    RabStats stats;
};

enum RabInitResult {
    kRabOk = 0,
    kRabNullArgument = 1,
    kRabBadChannels = 2,
    kRabBadTaps = 3,
    kRabBadPhases = 4,
    kRabBadRate = 5,
    kRabNoTable = 6,
    kRabNoRing = 7,
};

void rab_config_defaults(RabConfig* cfg);
int rab_init(RabState* st, const RabConfig* cfg);
void rab_free(RabState* st);
void rab_push(RabState* st, const int16_t* frames, int count);
void rab_pull(RabState* st, int16_t* out, int count);
double rab_fill_ms(const RabState* st);
// Drops the oldest frames until at most `ms` are left (nothing when the fill is lower).
void rab_drop_to_ms(RabState* st, double ms);
void rab_get_stats(const RabState* st, RabStats* out);
