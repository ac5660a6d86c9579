// The guest mod API over the guest bus, the mod memory allocators, the display and the runtime's
// committed plan; the function-entry registry and its dispatch hook.
#include "mods/mod_api.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/dirty_ram_guards.h"
#include "core/fntrace.h"
#include "core/memory.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_ws.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

// The mask guarantees a zero-extended result: if the bus returned 0xFFFFFF80, the mod would get
// 0x80. The half read does the same with 16 bits.
uint32_t psx_mod_read_byte(uint32_t address) { return psx_read_byte(address) & 0xFF; }
uint32_t psx_mod_read_half(uint32_t address) { return psx_read_half(address) & 0xFFFF; }
uint32_t psx_mod_read_word(uint32_t address) { return psx_read_word(address); }
// Extra high bits are dropped, so writing 0x1FF stores 0xFF.
void psx_mod_write_byte(uint32_t address, uint32_t value) { psx_write_byte(address, value & 0xFF); }
void psx_mod_write_half(uint32_t address, uint32_t value) { psx_write_half(address, value & 0xFFFF); }
void psx_mod_write_word(uint32_t address, uint32_t value) { psx_write_word(address, value); }

void psx_mod_write_code_word(uint32_t address, uint32_t value) {
    psx_write_word(address, value);
    // Code written at run time must be marked executable as well as stored. The mask drops the top
    // three address bits, so 0x80010000 is marked as 0x00010000, and 4 is the size of the word.
    dirty_ram_mark_executable_range(address & 0x1FFFFFFFu, 4);
}

uint32_t psx_mod_alloc_guest_memory(uint32_t size, uint32_t alignment) { return psx_mod_memory_alloc(size, alignment); }
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t size, uint32_t alignment) {
    return psx_mod_gpu_dma_memory_alloc(size, alignment);
}

uint32_t psx_mod_widescreen_x_margin() { return uint32_t(psx_ws_x_margin()); }

uint32_t psx_mod_display_width() {
    // Zeroed first, so a field the query leaves alone reads as 0.
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return uint32_t(info.width);
}

uint32_t psx_mod_display_height() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return uint32_t(info.height);
}

int psx_mod_game_started() { return fntrace_is_game_started() ? 1 : 0; }

namespace {

// Option and resource lookups answer only once the runtime is initialized and its committed plan
// is good; a pending plan does not count.
bool plan_in_force() {
    const auto& mods = KestrovanV4::state();
    return mods.initialized && mods.committed.ok;
}

int copy_out(const std::string& value, char* out, uint64_t size) {
    // Nothing is truncated: "true" needs a size of at least 5, and a smaller buffer gives 0. An
    // empty value also counts as no answer.
    if (value.empty() || size < value.size() + 1) return 0;
    std::memcpy(out, value.c_str(), value.size() + 1);
    return 1;
}

}  // namespace

int psx_mod_option_value(const char* package, const char* feature, const char* option, char* out, uint32_t size) {
    // Emptied before the checks, so a failed call leaves an empty string rather than old text.
    if (out && size) out[0] = 0;
    if (!package || !feature || !option || !out || !size || !plan_in_force()) return 0;
    return copy_out(KestrovanV4::state().manager.feature_option_value(package, feature, option), out, size);
}

int psx_mod_current_resource_path(const char* resource, char* out, int size) {
    if (out && size > 0) out[0] = 0;
    if (!resource || !*resource || !out || size <= 0 || !plan_in_force()) return 0;
    const auto& mods = KestrovanV4::state();
    // The resource id is looked up only for the package and feature of the plugin currently set,
    // so with none set there is no answer.
    const auto* plugin = mods.current_plugin;
    if (!plugin) return 0;
    for (const auto& r : mods.committed.resources) {
        if (r.package != plugin->package || r.feature != plugin->feature || r.id != resource) continue;
        return copy_out(r.path.string(), out, uint64_t(size));
    }
    return 0;
}

namespace {

struct FunctionEntryPlugin {
    std::string name;
    uint32_t key;
    ModFunctionEntryFn callback;
};

// A local static is built on first use, so registration works even from another file's static
// initializer.
std::vector<FunctionEntryPlugin>& function_entry_plugins() {
    static std::vector<FunctionEntryPlugin> s_plugins;
    return s_plugins;
}

ModFrontendSetters& setters() {
    static ModFrontendSetters s_setters;
    return s_setters;
}

}  // namespace

int psx_mod_register_function_entry_plugin(const char* name, uint32_t key, ModFunctionEntryFn callback) {
    if (!name || !*name || !key || !callback) return 0;
    auto& plugins = function_entry_plugins();
    // Only the same name on the same key is refused; one name may hook several keys, and several
    // names one key.
    for (const auto& p : plugins)
        if (p.key == key && p.name == name) return 0;
    plugins.push_back({name, key, callback});
    return 1;
}

void psx_mod_function_entry(CPUState* cpu, uint32_t pc) {
    if (!cpu) return;
    auto& plugins = function_entry_plugins();
    // Indexing with a fresh size check lets a callback register another entry, even if the vector
    // reallocates. Matches run in registration order.
    for (size_t i = 0; i < plugins.size(); ++i)
        if (plugins[i].key == pc) plugins[i].callback(cpu, pc);
}

// Replaces the whole stored set with a copy.
void mod_register_frontend_setters(const ModFrontendSetters& s) { setters() = s; }
const ModFrontendSetters& mod_frontend_setters() { return setters(); }

void KestrovanV4::mod_clear_function_entry_plugins_for_tests() { function_entry_plugins().clear(); }
