// Built-in plugins "psx.cd-speed" and "psx.fast-loading": read their options from the fixed
// enhancement packages and set the frontend's disc speed and load acceleration.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "mods/mod_api.h"
#include "mods/mod_builtin.h"
#include "mods/mod_packages_resolver.h"

namespace {

// A whole base-10 number above zero (leading white space and a sign allowed).
bool positive_number(const char* text, uint32_t& out) {
    if (!*text) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno || *end || v <= 0) return false;
    out = uint32_t(v);
    return true;
}

int set_disc_speed(uint32_t divisor, uint32_t budget) {
    const auto fn = mod_frontend_setters().set_disc_speed;
    return fn ? fn(divisor, budget) : 0;
}

int set_load_acceleration(uint32_t multiplier, uint32_t frames) {
    const auto fn = mod_frontend_setters().set_load_acceleration;
    return fn ? fn(multiplier, frames) : 0;
}

struct OptionSource {
    const char* package;
    const char* feature;
    // The option's text is exactly "true".
    bool is_true(const char* option) const {
        char text[16];
        return psx_mod_option_value(package, feature, option, text, sizeof text) && std::strcmp(text, "true") == 0;
    }
    // The option as a positive number, else the fallback.
    uint32_t number_or(const char* option, uint32_t fallback) const {
        char text[32];
        uint32_t n = 0;
        return psx_mod_option_value(package, feature, option, text, sizeof text) && positive_number(text, n) ? n : fallback;
    }
};

void builtin_cd_speed_activate() {
    const OptionSource options{"psx.enhancement.cd-speed", "cd-speed"};
    if (options.is_true("instant"))
        set_disc_speed(0, options.number_or("instant_budget", 32));
    else
        set_disc_speed(options.number_or("multiplier", 4), 0);
}

void builtin_fast_loading_activate() {
    const OptionSource options{"psx.enhancement.fast-loading", "fast-loading"};
    if (options.is_true("uncapped"))
        set_load_acceleration(0, 0);
    else
        set_load_acceleration(options.number_or("multiplier", 4), 0);
}

void psx_register_builtin_speed_plugins() {
    psx_mod_register_activation_plugin("psx.fast-loading", builtin_fast_loading_activate);
    psx_mod_register_activation_plugin("psx.cd-speed", builtin_cd_speed_activate);
}

}  // namespace

const bool g_mod_builtin_speed = (psx_register_builtin_speed_plugins(), true);
