/*
 * Gives the GTE tests a known starting state and short ways to load registers. A test calls
 * reset_gte_world first, because the hook, cache and PGXP settings are global, and then fills a
 * CPUState through set_ctrl and set_data. Both go through the real register writes, so their side
 * effects apply in list order: data register 15 pushes the screen FIFO and 28 replaces IR1 to IR3.
 */
#pragma once
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "core/cpu_state.h"
#include "devices/gte.h"
#include "devices/pgxp.h"
#include "fakes/devices_fakes.h"
#include "gpu/gpu_ws.h"

// Puts the GTE, its hooks, PGXP and the fakes back to their start-up settings.
inline void reset_gte_world() {
    fake_devices_reset();
    gte_replay_side_effects_end();
    for (int i = 0; i < 64; ++i) gte_precision_speculative_end();
    while (pgxp_test_suppress_depth() != 0) pgxp_suppress_end();
    // Must follow the end of the replay, which puts back the caller saved at its begin.
    gte_set_caller_ra(0);
    gte_set_display_aspect(0, 0);
    gte_ws_set_suppress(0);
    gte_ws_set_far_threshold(900);
    gte_ws_set_dome_expand(0, 0, 0);
    gte_ws_configure_dome_sites(nullptr, 0);
    gte_dome_probe(0, 4000);
    // Reading the depth statistics is what clears them.
    gte_ws_get_sz_stats(nullptr, nullptr, nullptr, nullptr);
    gte_geometry_correction_set(0);
    pgxp_set_enabled(0);
    pgxp_set_cpu_mode(0);
    pgxp_set_tolerance(0.5f);
}

using RegList = std::initializer_list<std::pair<uint32_t, uint32_t>>;

inline void set_ctrl(CPUState& cpu, RegList regs) {
    for (const auto& [r, v] : regs) gte_write_ctrl(&cpu, r, v);
}
inline void set_data(CPUState& cpu, RegList regs) {
    for (const auto& [r, v] : regs) gte_write_data(&cpu, r, v);
}

// The mask stops the sign bits of a negative x from running into y: (-9, -10) packs to 0xFFF6FFF7.
inline uint32_t pack_xy(int x, int y) {
    return (static_cast<uint32_t>(y) << 16) | (static_cast<uint32_t>(x) & 0xFFFF);
}

// Identity rotation, translation (0, 0, trz), H = 1000, screen offset (160, 120), no depth cue.
inline void setup_identity_camera(CPUState& cpu, int32_t trz = 1000) {
    set_ctrl(cpu, {{0, 0x1000}, {1, 0}, {2, 0x1000}, {3, 0}, {4, 0x1000},
                   {5, 0}, {6, 0}, {7, static_cast<uint32_t>(trz)},
                   {24, 160u << 16}, {25, 120u << 16}, {26, 1000}, {27, 0}, {28, 0}});
}
