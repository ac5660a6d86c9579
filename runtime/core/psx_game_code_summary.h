#pragma once
// How much of the game this executable carries compiled: the same figures for the start-up line,
// the run report and the launcher.
#include <cstdint>

#include "core/psx_bios_backend.h"

struct PsxGameCodeSummary {
    const char* exe_name;  // null without compiled game code
    uint32_t functions;    // compiled functions (rows that are a body's entry)
    uint32_t rows;         // dispatch rows: the entries and the resume points inside them
    uint32_t text_lo, text_hi;
};

inline PsxGameCodeSummary psx_game_code_summary() {
    PsxGameCodeSummary s{};
    const PsxGameCode* g = g_psx_game_code;
    if (!g) return s;
    s.exe_name = g->exe_name ? g->exe_name : "";
    s.rows = g->count;
    for (uint32_t i = 0; i < g->count; ++i)
        if (g->rows[i].key == g->bodies[2 * i]) ++s.functions;
    s.text_lo = g->text_lo;
    s.text_hi = g->text_hi;
    return s;
}
