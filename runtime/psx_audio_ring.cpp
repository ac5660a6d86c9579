/*
 * Resamples 16-bit audio from a producer to a consumer at another rate and holds the ring's fill
 * near a target. rab_push writes at write_pos; rab_pull first lets steer set a new step from the
 * fill, then filters around read_pos and advances it by that step. Both positions count frames
 * from the start and are wrapped only to index the ring, so their difference is the fill. Output
 * stays silent until the fill has once reached the target.
 */
#include "psx_audio_ring.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kCutoff = 0.92;      // of the lower Nyquist frequency
constexpr double kRampSeconds = 0.003;  // fade to and from silence

// Each row holds the filter for a read position i / phases past a frame: a sinc under a Blackman
// window, which is 0.42 + 0.5 + 0.08 = 1 at the centre and 0 at both ends.
void build_table(RabState* st) {
    const RabConfig& c = st->cfg;
    const int half = st->half_taps;
    // Downsampling scales the cutoff to the output's Nyquist frequency, or higher content would
    // alias: 48000 to 44100 Hz gives 0.92 * 0.91875 = 0.845.
    const double fc = c.in_rate > c.out_rate ? kCutoff * c.out_rate / c.in_rate : kCutoff;
    for (int i = 0; i < c.phases; i++) {
        float* row = st->table + static_cast<size_t>(i) * c.taps;
        double sum = 0.0;
        for (int t = 0; t < c.taps; t++) {
            const double x = (t + 1 - half) - static_cast<double>(i) / c.phases;
            const double u = x / half;
            double w = 0.0;
            if (std::fabs(u) < 1.0) w = 0.42 - 0.5 * std::cos(kPi * (u + 1.0)) + 0.08 * std::cos(2.0 * kPi * (u + 1.0));
            const double a = kPi * x * fc;
            const double s = std::fabs(x * fc) < 1e-9 ? fc : std::sin(a) / a * fc;
            row[t] = static_cast<float>(s * w);
            sum += row[t];
        }
        // Unit gain at DC for every phase; otherwise the level would ripple as the read position
        // moves through the rows.
        if (sum > 1e-12)
            for (int t = 0; t < c.taps; t++) row[t] = static_cast<float>(row[t] / sum);
    }
}

// The controller: once per pull, from the fill, to a trimmed step.
void steer(RabState* st, int n, double fill_ms) {
    const RabConfig& c = st->cfg;
    const double dt_ms = std::clamp(n * 1000.0 / c.out_rate, 0.1, 100.0);
    const double dt_s = dt_ms / 1000.0;
    double error = 0.0;
    // The error is relative to the target. With the defaults, 179 to 181 ms counts as zero, while
    // 225 ms gives 45 / 180 = 0.25, which once filtered and multiplied by kp 0.02 asks for the
    // full trim of 0.005.
    if (!(fill_ms > c.target_ms - c.deadband_ms && fill_ms < c.target_ms + c.deadband_ms))
        error = (fill_ms - c.target_ms) / c.target_ms;
    st->filtered += dt_ms / (c.lpf_ms + dt_ms) * (error - st->filtered);
    const double u = c.kp * st->filtered + st->integral;
    // Integrate only while that does not wind further into saturation.
    if ((u >= -c.max_adjust && u <= c.max_adjust) || (u > c.max_adjust && st->filtered < 0.0) ||
        (u < -c.max_adjust && st->filtered > 0.0))
        st->integral = std::clamp(st->integral + st->filtered * c.ki * dt_s, -c.max_adjust, c.max_adjust);
    const double target = std::clamp(u, -c.max_adjust, c.max_adjust);
    const double max_step = c.slew_pct_per_s / 100.0 * dt_s;
    st->trim += std::clamp(target - st->trim, -max_step, max_step);
    st->stats.trim = st->trim;
    // A positive trim takes more input per output frame and so drains a ring that is too full.
    st->step = c.in_rate / c.out_rate * (1.0 + st->trim);
}

}  // namespace

void rab_config_defaults(RabConfig* cfg) {
    if (!cfg) return;
    *cfg = RabConfig{2, 48000.0, 48000.0, 32, 512, 180.0, 280.0, 0.02, 0.0, 0.005, 75.0, 0.75, 1.0, 12.0, 235.0};
}

int rab_init(RabState* st, const RabConfig* cfg) {
    if (!st || !cfg) return kRabNullArgument;
    // Clears the pointers without freeing, so a state that still owns buffers must go through
    // rab_free first. The failure returns below leave both pointers null.
    std::memset(st, 0, sizeof *st);
    if (cfg->channels != 1 && cfg->channels != 2) return kRabBadChannels;
    if (cfg->taps < 4 || cfg->taps % 2) return kRabBadTaps;
    if (cfg->phases < 16) return kRabBadPhases;
    if (!(cfg->in_rate > 0.0) || !(cfg->out_rate > 0.0)) return kRabBadRate;
    st->cfg = *cfg;
    st->half_taps = cfg->taps / 2;
    st->table = static_cast<float*>(std::malloc(sizeof(float) * static_cast<size_t>(cfg->phases) * cfg->taps));
    if (!st->table) return kRabNoTable;
    build_table(st);
    const double ms = std::max(40.0 + cfg->target_ms, cfg->ring_ms);
    // At least 40 ms more than the target, so the fill can reach it and start playback. The
    // defaults give 13440 + 32 + 2 = 13474 frames.
    st->ring_frames = static_cast<uint64_t>(std::floor(cfg->in_rate * ms / 1000.0)) + cfg->taps + 2;
    st->ring = static_cast<float*>(std::calloc(st->ring_frames * cfg->channels, sizeof(float)));
    if (!st->ring) {
        std::free(st->table);
        st->table = nullptr;
        return kRabNoRing;
    }
    // The first position with a complete filter window: for 32 taps it is 15, and the taps cover
    // frames 0 to 31.
    st->read_pos = st->half_taps - 1;
    st->step = cfg->in_rate / cfg->out_rate;
    return kRabOk;
}

void rab_free(RabState* st) {
    if (!st) return;
    std::free(st->table);
    std::free(st->ring);
    st->table = nullptr;
    st->ring = nullptr;
}

void rab_push(RabState* st, const int16_t* frames, int count) {
    if (!st || !st->ring || !frames || count <= 0) return;
    const int ch = st->cfg.channels;
    for (int i = 0; i < count; i++) {
        // Full: drop the oldest frame so the newest audio is kept.
        if (static_cast<double>(st->write_pos) - st->read_pos >= static_cast<double>(st->ring_frames - 1)) {
            st->stats.overflows++;
            st->read_pos += 1.0;
        }
        float* slot = st->ring + (st->write_pos % st->ring_frames) * ch;
        for (int c = 0; c < ch; c++) slot[c] = frames[i * ch + c] / 32768.0f;
        st->write_pos++;
    }
    st->stats.pushed += static_cast<uint64_t>(count);
}

double rab_fill_ms(const RabState* st) {
    if (!st) return 0.0;
    return std::max(0.0, static_cast<double>(st->write_pos) - st->read_pos) * 1000.0 / st->cfg.in_rate;
}

void rab_drop_to_ms(RabState* st, double ms) {
    if (!st || !st->ring) return;
    const double keep = std::max(0.0, ms) * st->cfg.in_rate / 1000.0;
    const double floor_pos = static_cast<double>(st->write_pos) - keep;
    // Moves forward only, so frames already played are not repeated. At 48000 Hz, 100 ms keeps the
    // newest 4800 frames.
    if (st->read_pos < floor_pos) st->read_pos = floor_pos;
}

void rab_pull(RabState* st, int16_t* out, int count) {
    if (!st || !out || count <= 0) return;
    const int ch = st->cfg.channels;
    if (!st->ring) {
        std::memset(out, 0, sizeof(int16_t) * static_cast<size_t>(count) * ch);
        return;
    }
    const RabConfig& c = st->cfg;
    const double fill_ms = rab_fill_ms(st);
    st->stats.last_fill_ms = fill_ms;
    // This latches: a later underrun does not make playback wait for the target again.
    if (!st->primed && fill_ms >= c.target_ms) st->primed = 1;
    steer(st, count, fill_ms);

    const int half = st->half_taps;
    const int taps = c.taps;
    const double ramp = 1.0 / (c.out_rate * kRampSeconds);
    const int64_t written = static_cast<int64_t>(st->write_pos);
    const uint64_t rf = st->ring_frames;
    for (int i = 0; i < count; i++) {
        const double p = st->read_pos;
        const int64_t k = static_cast<int64_t>(std::floor(p));
        double gain_target = 0.0;
        // The taps span frames k - half + 1 to k + half, which must all be written. Otherwise
        // read_pos stays put and the last sample is held while gain fades it out, avoiding a
        // click; underruns counts these output frames, not gaps.
        if (st->primed && k + half < written && k - half >= -1) {
            const int phase = std::min(static_cast<int>((p - k) * c.phases), c.phases - 1);
            const float* coef = st->table + static_cast<size_t>(phase) * taps;
            // k - half >= -1, so the first tap's frame is not negative.
            uint64_t frame = static_cast<uint64_t>(k - half + 1) % rf;
            float acc[2] = {0.0f, 0.0f};
            for (int t = 0; t < taps; t++) {
                const float* s = st->ring + frame * ch;
                for (int chn = 0; chn < ch; chn++) acc[chn] += coef[t] * s[chn];
                if (++frame == rf) frame = 0;
            }
            for (int chn = 0; chn < ch; chn++) st->last[chn] = acc[chn];
            st->read_pos += st->step;
            gain_target = 1.0;
        } else if (st->primed) {
            st->stats.underruns++;
        }
        st->gain += std::clamp(gain_target - st->gain, -ramp, ramp);
        for (int chn = 0; chn < ch; chn++) {
            // Filter overshoot can exceed full scale, and without the clamp the cast would wrap
            // it.
            const double v = std::clamp(static_cast<double>(st->last[chn]) * st->gain * 32768.0, -32768.0, 32767.0);
            out[i * ch + chn] = static_cast<int16_t>(std::lrint(v));
        }
    }
    st->stats.pulled += static_cast<uint64_t>(count);
}

void rab_get_stats(const RabState* st, RabStats* out) {
    if (st && out) *out = st->stats;
}
