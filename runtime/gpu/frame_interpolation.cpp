/*
 * Works out when the blended presents of each guest frame fall and how far each lies between the
 * previous and the current frame. The begin call opens an interval one source period long, the
 * next call hands out present times until one would fall past its end, and the end call reports
 * where it stops. The present time carries over from one interval to the next, so begin must run
 * once per guest frame before next is asked.
 */
#include "gpu/frame_interpolation.h"

#include <algorithm>
#include <cmath>

void frame_interpolation_schedule_reset(FrameInterpSchedule* s) {
    if (s) *s = FrameInterpSchedule{};
}

int frame_interpolation_schedule_begin(FrameInterpSchedule* s, uint64_t now, uint64_t ticks_per_second,
                                       double source_hz, double target_hz) {
    if (!s) return 0;
    const double tps = static_cast<double>(ticks_per_second);
    if (ticks_per_second == 0 || !std::isfinite(source_hz) || !std::isfinite(target_hz) || source_hz < 1.0 ||
        source_hz > target_hz || source_hz > 1000.0 || target_hz > 1000.0 || tps / source_hz < 1.0 ||
        tps / target_hz < 1.0) {
        frame_interpolation_schedule_reset(s);
        return 0;
    }
    const double t = static_cast<double>(now);
    // At 1,000,000 ticks a second, 60 Hz to 120 Hz gives periods of 16,667 and 8,333 ticks: two
    // presents per guest frame, with weights 0.5 and 1.
    const double source_period = tps / source_hz, present_period = tps / target_hz;
    // Guest frames are laid end to end at the source rate; a stall or a clock that runs ahead
    // starts again from now.
    if (s->next_source <= 0.0 || s->next_source > t + source_period || t > s->next_source + 4.0 * source_period) {
        s->interval_start = t;
        s->next_present = t + present_period;
    } else {
        s->interval_start = s->next_source;
    }
    s->interval_end = s->next_source = s->interval_start + source_period;
    s->present_period = present_period;
    // Missed presents are dropped; at most the latest overdue one is shown.
    if (t >= s->next_present + present_period) {
        // Jumps over the missed periods in one step; the loops after it correct rounding, leaving
        // the latest present time not after now.
        const double k = std::floor((t - s->next_present) / present_period);
        s->next_present += k * present_period;
        while (s->next_present + present_period <= t) s->next_present += present_period;
        while (s->next_present > t) s->next_present -= present_period;
    }
    return 1;
}

int frame_interpolation_schedule_next(FrameInterpSchedule* s, uint64_t now, uint64_t* when_out, float* weight_out) {
    // The half-tick margin keeps a present that falls on the interval's end from being lost to
    // rounding.
    if (!s || s->present_period <= 0.0 || s->next_present > s->interval_end + 0.5) return 0;
    // A late call gets the current time, but not one past the interval's end, and the weight
    // follows that time.
    const double t = std::min(s->interval_end, std::max(static_cast<double>(now), s->next_present));
    s->next_present += s->present_period;
    const double len = s->interval_end - s->interval_start;
    const double w = len > 0.0 ? std::clamp((t - s->interval_start) / len, 0.0, 1.0) : 1.0;
    if (when_out) *when_out = static_cast<uint64_t>(t + 0.5);
    if (weight_out) *weight_out = static_cast<float>(w);
    return 1;
}

uint64_t frame_interpolation_schedule_end(const FrameInterpSchedule* s) {
    if (!s || s->interval_end <= 0.0) return 0;
    return static_cast<uint64_t>(s->interval_end + 0.5);
}
