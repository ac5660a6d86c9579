#pragma once
// The guest mod API: plain functions that trusted plugin code (linked into the executable) calls
// for guest memory, code words, mod memory, display facts and the running plugin's options and
// resources; the function-entry registry; and the frontend's mod setters, which the frontend
// registers here (it sits above the mod runtime) before the plugins are activated.
#include <cstdint>

struct CPUState;

uint32_t psx_mod_read_byte(uint32_t address);
uint32_t psx_mod_read_half(uint32_t address);
uint32_t psx_mod_read_word(uint32_t address);
void psx_mod_write_byte(uint32_t address, uint32_t value);
void psx_mod_write_half(uint32_t address, uint32_t value);
void psx_mod_write_word(uint32_t address, uint32_t value);
// A store that native code compiled for the page must not survive.
void psx_mod_write_code_word(uint32_t address, uint32_t value);
// Zero-filled, never freed; 0 for size 0 or an alignment that is not a power of two up to 4096.
uint32_t psx_mod_alloc_guest_memory(uint32_t size, uint32_t alignment);
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t size, uint32_t alignment);
uint32_t psx_mod_widescreen_x_margin();
uint32_t psx_mod_display_width();
uint32_t psx_mod_display_height();
int psx_mod_game_started();
// The selection's value of an option (with its NUL) when it fits `size`; 1 or 0.
int psx_mod_option_value(const char* package, const char* feature, const char* option, char* out, uint32_t size);
// The path the user chose for a resource of the running plugin's feature; 1 or 0.
int psx_mod_current_resource_path(const char* resource, char* out, int size);

using ModFunctionEntryFn = void (*)(CPUState* cpu, uint32_t pc);
int psx_mod_register_function_entry_plugin(const char* name, uint32_t key, ModFunctionEntryFn callback);

// The frontend's mod-owned knobs. Each returns 1 when it accepted and stored the values, 0 after
// its own rejection line; an unset slot (no frontend, as in tests of the runtime alone) gives 0.
struct ModFrontendSetters {
    int (*set_fixed_display_aspect)(uint32_t num, uint32_t den) = nullptr;
    int (*set_bezel_artwork)(const char* path) = nullptr;
    int (*set_load_acceleration)(uint32_t multiplier, uint32_t release_frames) = nullptr;
    int (*set_disc_speed)(uint32_t divisor, uint32_t instant_budget) = nullptr;
};
void mod_register_frontend_setters(const ModFrontendSetters& setters);
const ModFrontendSetters& mod_frontend_setters();

namespace KestrovanV4 {
void mod_clear_function_entry_plugins_for_tests();
}
