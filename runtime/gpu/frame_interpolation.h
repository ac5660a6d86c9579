#pragma once
#include <cstdint>

// When the blended presents of one guest frame fall, in performance-counter ticks, and their weights
// between the previous and the current frame. No GL or SDL here: pure timing arithmetic.
struct FrameInterpSchedule {
    double next_source;     // end of the current source interval (where the next guest frame is due)
    double next_present;    // host time of the next blended present
    double interval_start;  // the current source interval
    double interval_end;
    double present_period;  // ticks per present
};

void frame_interpolation_schedule_reset(FrameInterpSchedule* s);
// Starts the interval of a new guest frame; 0 (and a reset) for rates that cannot be scheduled.
int frame_interpolation_schedule_begin(FrameInterpSchedule* s, uint64_t now, uint64_t ticks_per_second,
                                       double source_hz, double target_hz);
// The next present time and weight inside the interval; 0 when none remains.
int frame_interpolation_schedule_next(FrameInterpSchedule* s, uint64_t now, uint64_t* when_out, float* weight_out);
// The end of the current interval in whole ticks, 0 when there is none.
uint64_t frame_interpolation_schedule_end(const FrameInterpSchedule* s);
