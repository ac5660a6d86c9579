#pragma once
#include <cstdint>

// Verifier of the float shadow mix: follows the envelopes of the canonical and the shadow stream,
// judges them every 65,536 frames (level ratio, lagged correlation, gain calibration) and decides
// whether the shadow output may be used.
struct ShadowVerifierState {
    float env[4];  // followers: canonical left, right, shadow left, right
    float canon_hist[1024][2];
    float shadow_hist[1024][2];
    uint32_t hist_index;  // 0..1023
    uint32_t decim;       // 0..63
    uint32_t strikes;
    float gain;
    uint8_t calibrated;
    float cal_ratio[3];
    uint32_t cal_count;
    uint8_t active;  // the shadow output is in use
    uint32_t passes_required;
    uint32_t passes;
    uint64_t degradations;
    char message[160];
    float last_correlation;
    float last_ratio;
};

enum : int { kShadowNoVerdict = 0, kShadowPass = 1, kShadowFail = 2 };

void shadow_verifier_init(ShadowVerifierState* state);
// One frame, each sample with full scale 1.0.
int shadow_verifier_judge(ShadowVerifierState* state, float canon_left, float canon_right, float shadow_left,
                          float shadow_right);
