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

void builtin_cd_speed_activate() {
    constexpr const char* kPackage = "psx.enhancement.cd-speed";
    constexpr const char* kFeature = "cd-speed";
    char flag[16], number[32];
    uint32_t n = 0;
    if (psx_mod_option_value(kPackage, kFeature, "instant", flag, sizeof flag) && std::strcmp(flag, "true") == 0) {
        const bool ok = psx_mod_option_value(kPackage, kFeature, "instant_budget", number, sizeof number) &&
                        positive_number(number, n);
        set_disc_speed(0, ok ? n : 32);
        return;
    }
    const bool ok =
        psx_mod_option_value(kPackage, kFeature, "multiplier", number, sizeof number) && positive_number(number, n);
    set_disc_speed(ok ? n : 4, 0);
}

void builtin_fast_loading_activate() {
    constexpr const char* kPackage = "psx.enhancement.fast-loading";
    constexpr const char* kFeature = "fast-loading";
    char flag[16], number[32];
    uint32_t n = 0;
    if (psx_mod_option_value(kPackage, kFeature, "uncapped", flag, sizeof flag) && std::strcmp(flag, "true") == 0) {
        set_load_acceleration(0, 0);
        return;
    }
    const bool ok =
        psx_mod_option_value(kPackage, kFeature, "multiplier", number, sizeof number) && positive_number(number, n);
    set_load_acceleration(ok ? n : 4, 0);
}

void psx_register_builtin_speed_plugins() {
    psx_mod_register_activation_plugin("psx.fast-loading", builtin_fast_loading_activate);
    psx_mod_register_activation_plugin("psx.cd-speed", builtin_cd_speed_activate);
}

}  // namespace

const bool g_mod_builtin_speed = (psx_register_builtin_speed_plugins(), true);
