// Shadow-mix verifier: envelope followers, decimated history, windowed judgement.
#include "devices/audio_shadow.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Each sample moves the envelope by 0.75 % of the remaining difference, a time constant of about
// 133 samples.
constexpr float kFollow = 0.0075f;
constexpr uint32_t kHist = 1024;
// One history entry is stored per 64 frames, so 1024 entries span 65,536 frames.
constexpr uint32_t kDecimation = 64;
// Counted in history entries: 56 * 64 = 3584 frames.
constexpr uint32_t kMaxLag = 56;
constexpr double kRatioLo = 0.55, kRatioHi = 1.6;

void channel_means(const float (*h)[2], double m[2]) {
    double s0 = 0, s1 = 0;
    for (uint32_t i = 0; i < kHist; ++i) s0 += h[i][0], s1 += h[i][1];
    m[0] = s0 / kHist;
    m[1] = s1 / kHist;
}

// Pearson correlation of canonical entries kMaxLag..1023 with shadow entries shifted back by lag;
// counted only when both sides vary.
bool lag_correlation(const ShadowVerifierState* s, uint32_t lag, int ch, double* r) {
    // Leaves 968 pairs, so the shadow index kMaxLag - lag + i stays within 0..1023 for lags from 0
    // to kMaxLag. A larger lag pairs a canonical entry with an older shadow entry.
    constexpr uint32_t n = kHist - kMaxLag;
    double mx = 0, my = 0;
    for (uint32_t i = 0; i < n; ++i) {
        mx += s->canon_hist[kMaxLag + i][ch];
        my += s->shadow_hist[kMaxLag - lag + i][ch];
    }
    mx /= n;
    my /= n;
    double vx = 0, vy = 0, cxy = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const double dx = s->canon_hist[kMaxLag + i][ch] - mx, dy = s->shadow_hist[kMaxLag - lag + i][ch] - my;
        vx += dx * dx;
        vy += dy * dy;
        cxy += dx * dy;
    }
    vx /= n;
    vy /= n;
    // A flat side would make the divisor zero. Written as a negation, the test also rejects values
    // that are not numbers.
    if (!(vx > 1e-12 && vy > 1e-12)) return false;
    *r = (cxy / n) / std::sqrt(vx * vy);
    return true;
}

// While inactive, passes add up until passes_required is reached, and a failure in between clears
// them. While active, a pass takes back one strike, so fail, fail, pass, fail leaves two strikes
// and the output stays on.
int pass(ShadowVerifierState* s) {
    if (s->active) {
        if (s->strikes) --s->strikes;
    } else if (++s->passes >= s->passes_required) {
        s->active = 1;
        s->strikes = 0;
    }
    return kShadowPass;
}

// The third outstanding strike switches the output off and doubles the passes needed to return,
// from 1 to 2, 4, 8 and at most 16.
int fail(ShadowVerifierState* s) {
    if (!s->active) {
        s->passes = 0;
        return kShadowFail;
    }
    if (++s->strikes >= 3) {
        std::snprintf(s->message, sizeof s->message,
                      "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)",
                      double(s->last_correlation), double(s->last_ratio));
        s->passes_required = s->passes_required * 2 > 16 ? 16 : s->passes_required * 2;
        s->active = 0;
        s->passes = 0;
        s->strikes = 0;
        ++s->degradations;
    }
    return kShadowFail;
}

// A window whose shape matches but whose level may be off by a steady factor.
int calibrate(ShadowVerifierState* s, double r) {
    // A ratio already near 1 passes without being calibrated, and one outside 0.2 to 5.0 is too
    // far off to be corrected.
    if (r >= 0.85 && r <= 1.15) return pass(s);
    if (r < 0.2 || r > 5.0) return fail(s);
    // After six measurements without agreement, the ratio is judged by the wider band instead.
    if (s->cal_count >= 6) return r >= kRatioLo && r <= kRatioHi ? pass(s) : fail(s);
    // The three slots are reused in turn, so from the fourth measurement on the oldest is
    // replaced.
    s->cal_ratio[s->cal_count % 3] = static_cast<float>(r);
    ++s->cal_count;
    if (s->cal_count >= 3) {
        const double m = (double(s->cal_ratio[0]) + s->cal_ratio[1] + s->cal_ratio[2]) / 3.0;
        bool close = m > 0;
        // All three must lie within 10 % of their mean. Ratios 0.48, 0.50 and 0.52 agree on 0.50,
        // which turns a gain of 1.0 into 2.0.
        for (float c : s->cal_ratio) close = close && std::fabs(c - m) < 0.1 * m;
        if (close) {
            s->calibrated = 1;
            s->strikes = 0;
            double g = s->gain / m;
            s->gain = static_cast<float>(g < 0.25 ? 0.25 : g > 4.0 ? 4.0 : g);
        }
    }
    return kShadowNoVerdict;
}

// Compares the mean levels first, then searches the lags for the best match in shape. The verdict
// goes through pass() or fail(), so it also updates the strikes and the active flag.
int judge_window(ShadowVerifierState* s) {
    double cm[2], sm[2];
    channel_means(s->canon_hist, cm);
    channel_means(s->shadow_hist, sm);
    const double c = (cm[0] + cm[1]) / 2, sh = (sm[0] + sm[1]) / 2;
    if (!(c >= 0.002)) return kShadowNoVerdict;  // near silence (or not a number)
    const double ratio = sh / c;

    double var = 0;
    for (uint32_t i = 0; i < kHist; ++i)
        for (int ch = 0; ch < 2; ++ch) var += (s->canon_hist[i][ch] - cm[ch]) * (s->canon_hist[i][ch] - cm[ch]);
    var /= kHist;
    // A steady canonical envelope has no shape to correlate, so the level ratio decides alone.
    if (var <= 1e-10) {
        s->last_correlation = 1.0f;
        s->last_ratio = static_cast<float>(ratio);
        if (s->calibrated) return ratio >= kRatioLo && ratio <= kRatioHi ? pass(s) : fail(s);
        return calibrate(s, ratio);
    }

    bool any = false;
    double best = -2.0;
    for (uint32_t lag = 0; lag <= kMaxLag; lag += 2) {
        double sum = 0, r;
        int counted = 0;
        // Averages over the channels that vary on both sides, so a constant channel does not spoil
        // the other one's score.
        for (int ch = 0; ch < 2; ++ch)
            if (lag_correlation(s, lag, ch, &r)) sum += r, ++counted;
        if (!counted) continue;
        any = true;
        best = std::fmax(best, sum / counted);
    }
    // No lag had a channel moving on both sides, for example a constant shadow against a changing
    // canonical stream.
    if (!any) {
        s->last_correlation = 0.0f;
        s->last_ratio = static_cast<float>(ratio);
        return fail(s);
    }
    s->last_correlation = static_cast<float>(best);
    s->last_ratio = static_cast<float>(ratio);
    // Calibration asks for a closer match than a plain pass: at correlation 0.6 and ratio 1.0 the
    // window passes below without adding a measurement.
    if (!s->calibrated && best >= 0.7) return calibrate(s, ratio);
    if (ratio >= kRatioLo && ratio <= kRatioHi && best >= 0.5) return pass(s);
    return fail(s);
}

}  // namespace

void shadow_verifier_init(ShadowVerifierState* state) {
    if (!state) return;
    std::memset(state, 0, sizeof *state);
    state->gain = 1.0f;
    // Must not start at zero, since fail() raises it by doubling.
    state->passes_required = 1;
}

// Needs a state prepared by shadow_verifier_init and does not check for null. Most calls only move
// the followers; a verdict can come when the history fills. Windows do not overlap, but the
// followers carry over from one to the next.
int shadow_verifier_judge(ShadowVerifierState* s, float canon_left, float canon_right, float shadow_left,
                          float shadow_right) {
    const float in[4] = {canon_left, canon_right, shadow_left, shadow_right};
    for (int i = 0; i < 4; ++i) s->env[i] += (std::fabs(in[i]) - s->env[i]) * kFollow;
    if (++s->decim < kDecimation) return kShadowNoVerdict;
    s->decim = 0;
    s->canon_hist[s->hist_index][0] = s->env[0];
    s->canon_hist[s->hist_index][1] = s->env[1];
    s->shadow_hist[s->hist_index][0] = s->env[2];
    s->shadow_hist[s->hist_index][1] = s->env[3];
    if (++s->hist_index < kHist) return kShadowNoVerdict;
    s->hist_index = 0;
    return judge_window(s);
}
