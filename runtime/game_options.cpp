#include "game_options.h"

// Placeholder until game options persistence lands: nothing is kept or written.
void game_options_configure(const char*, const uint32_t*, const uint8_t*, const char* const*, const int32_t*,
                            const int32_t*, int) {}
void game_options_save_now() {}
