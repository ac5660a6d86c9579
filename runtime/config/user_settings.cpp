// settings.toml: read leniently (a bad value costs only itself), written as hand-formatted text.
#include "config/config_toml.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

namespace KestrovanV4 {
namespace {

using cfg::Value;

// The sub-table, or nullptr when absent or not a table.
const Value* table(const Value& root, const char* name) {
    // toml::find throws when the name is absent, so the contains() test has to come first. A name
    // that holds something other than a table, such as video = 3, counts as absent.
    if (!root.contains(name)) return nullptr;
    const Value& v = toml::find(root, name);
    return v.is_table() ? &v : nullptr;
}

// Accepts the nullptr that table() gives for a missing section and passes it on as "no such key".
// That is why read_settings can hand a section to the readers without testing it first.
const Value* key(const Value* t, const std::string& name) {
    if (!t || !t->contains(name)) return nullptr;
    return &toml::find(*t, name);
}

// On a missing key or a value of another type, such as "true" in quotes or the integer 1, both has
// and dst stay untouched and the default survives. The return value lets the controller loop tell
// that this key was really there.
bool read_bool(const Value* t, const std::string& name, bool& has, bool& dst) {
    const Value* v = key(t, name);
    if (!v || !v->is_boolean()) return false;
    dst = v->as_boolean();
    has = true;
    return true;
}

// The pointer leads into the parsed tree, so it must not outlive root. nullptr covers both a
// missing key and a wrong type; 2.0 is a float in TOML and is not taken as 2.
const int64_t* read_int(const Value* t, const std::string& name) {
    const Value* v = key(t, name);
    return v && v->is_integer() ? &v->as_integer() : nullptr;
}

// Same contract as read_int: a pointer into the tree, or nullptr when the key is missing or not a
// string. An empty string is still returned, so callers that refuse it test for that themselves.
const std::string* read_string(const Value* t, const std::string& name) {
    const Value* v = key(t, name);
    return v && v->is_string() ? &v->as_string().str : nullptr;
}

// Both bounds are allowed values, and a number outside them is dropped, not clamped: supersampling
// = 5 leaves the default and its flag clear. The comparison runs on the 64-bit value before the
// cast, so 4294967298 cannot wrap to 2 and slip through.
template <class T>
void read_ranged(const Value* t, const char* name, int64_t lo, int64_t hi, bool& has, T& dst) {
    if (const int64_t* n = read_int(t, name); n && *n >= lo && *n <= hi) {
        dst = T(*n);
        has = true;
    }
}

// An empty string counts as not set, so player_name = "" keeps the default and leaves the flag
// alone.
void read_nonempty(const Value* t, const char* name, bool& has, std::string& dst) {
    if (const std::string* s = read_string(t, name); s && !s->empty()) {
        dst = *s;
        has = true;
    }
}

void read_nonempty_path(const Value* t, const char* name, bool& has, std::filesystem::path& dst) {
    if (const std::string* s = read_string(t, name); s && !s->empty()) {
        dst = std::filesystem::path(*s);
        has = true;
    }
}

// The position of the name in the list is the number stored: "vulkan" is third for the renderer,
// so it gives 2. The order is therefore part of the meaning, and format_user_settings repeats the
// same mapping by hand; a new name must go into both. Matching is case-sensitive, and an unknown
// name changes nothing.
template <class T>
void read_named(const Value* t, const char* name, std::initializer_list<const char*> names, bool& has, T& dst) {
    const std::string* s = read_string(t, name);
    if (!s) return;
    T i = 0;
    for (const char* n : names) {
        if (*s == n) {
            dst = i;
            has = true;
            return;
        }
        ++i;
    }
}

// Nearest allowed value; a tie goes to the smaller one.
int32_t snap(int32_t v, std::initializer_list<int32_t> allowed) {
    // The strict comparison keeps the earlier entry on a tie, so the list must be in ascending
    // order. For 125 in {50, 100, 150, 200} the distances are 75, 25, 25 and 75, and 100 stays.
    // The subtraction is done in 64 bits because the distance between two int32_t values can
    // exceed their range.
    int32_t best = *allowed.begin();
    for (int32_t a : allowed)
        if (std::llabs(int64_t(v) - a) < std::llabs(int64_t(v) - best)) best = a;
    return best;
}

// Expects a UserSettings that still holds its defaults, since a reader that finds nothing usable
// leaves its field as it was. Most keys are independent of each other; the controller section at
// the end is the part where the order of reads decides the result.
void read_settings(const Value& root, UserSettings& s) {
    const Value* video = table(root, "video");
    read_named(video, "renderer", {"software", "opengl", "vulkan"}, s.has_renderer, s.renderer);
    read_ranged(video, "supersampling", 1, 4, s.has_supersampling, s.supersampling);
    read_ranged(video, "window_width", 640, 3840, s.has_window_width, s.window_width);
    read_bool(video, "antialiasing", s.has_antialiasing, s.antialiasing);
    read_named(video, "texture_filtering", {"nearest", "bilinear"}, s.has_texture_filtering, s.texture_filtering);
    read_named(video, "fmv_filter", {"nearest", "bilinear", "sharp", "bicubic"}, s.has_fmv_filter, s.fmv_filter);
    read_bool(video, "geometry_correction", s.has_geometry_correction, s.geometry_correction);
    read_bool(video, "perspective_texturing", s.has_perspective_texturing, s.perspective_texturing);
    read_named(video, "crt_filter", {"raw", "crt", "composite", "trinitron"}, s.has_crt_filter, s.crt_filter);
    read_bool(video, "scanlines", s.has_scanlines, s.scanlines);
    // An integer is not accepted here, so scanline_strength = 1 is ignored while 1.0 is read.
    // toml_float makes sure that the writer produces the second form.
    if (const Value* v = key(video, "scanline_strength"); v && v->is_floating()) {
        const double d = v->as_floating();
        // NaN fails both comparisons; keep the default rather than carry it into the renderer.
        if (!std::isnan(d)) {
            // Unlike read_ranged, this clamps and still counts as set: 1.7 becomes 1.0, and an
            // infinity ends up at the nearer bound.
            s.scanline_strength = d < 0.0 ? 0.0 : (d > 1.0 ? 1.0 : d);
            s.has_scanline_strength = true;
        }
    }
    read_bool(video, "auto_skip_fmv", s.has_auto_skip_fmv, s.auto_skip_fmv);
    read_bool(video, "turbo_loads", s.has_turbo_loads, s.turbo_loads);
    read_bool(video, "fast_boot", s.has_fast_boot, s.fast_boot);
    read_bool(video, "bios_hle", s.has_bios_hle, s.bios_hle);
    // Both forms are accepted: true and false become modes 1 and 0, and an integer is taken as the
    // mode itself. A mode outside 0 to 2, such as 7, becomes 0 but is still flagged as set. The
    // writer emits the number.
    if (const Value* v = key(video, "fullscreen"); v && (v->is_integer() || v->is_boolean())) {
        const int32_t mode = v->is_boolean() ? (v->as_boolean() ? 1 : 0) : int32_t(v->as_integer());
        s.fullscreen = (mode >= 0 && mode <= 2) ? uint32_t(mode) : 0;
        s.has_fullscreen = true;
    }
    read_bool(video, "low_latency_input", s.has_low_latency_input, s.low_latency_input);
    if (const std::string* v = read_string(video, "vsync")) {
        // Two spellings share a value: "on" and "vsync" give 1, "off" and "immediate" give 0, and
        // "adaptive" gives -1. The writer knows one spelling for each value, so "off" comes back
        // as "immediate" after a save.
        if (*v == "on" || *v == "vsync" || *v == "off" || *v == "immediate" || *v == "adaptive") {
            s.vsync = (*v == "on" || *v == "vsync") ? 1 : (*v == "adaptive" ? -1 : 0);
            s.has_vsync = true;
        }
    }
    read_bool(video, "frame_interpolation", s.has_frame_interpolation, s.frame_interpolation);
    if (const int64_t* n = read_int(video, "frame_interpolation_fps")) {
        s.frame_interpolation_fps = int32_t(*n);
        // Only 0 or a rate of at least 90 is flagged as set. With 60 the flag stays clear, and
        // format_user_settings then writes no line for it.
        if (s.frame_interpolation_fps == 0 || s.frame_interpolation_fps >= 90) s.has_frame_interpolation_fps = true;
    }
    if (const std::string* v = read_string(video, "aspect_ratio"))
        if (parse_aspect_ratio(*v, s.aspect_w, s.aspect_h)) s.has_aspect_ratio = true;
    read_bool(video, "adaptive_view", s.has_adaptive_view, s.adaptive_view);
    read_bool(video, "rewind", s.has_rewind, s.rewind);
    if (const int64_t* n = read_int(video, "rewind_depth")) {
        // Moved to the nearest step instead of being refused: 120 becomes 100 and 5000 becomes
        // 200, and both count as set.
        s.rewind_depth = snap(int32_t(*n), {50, 100, 150, 200});
        s.has_rewind_depth = true;
    }
    if (const int64_t* n = read_int(video, "rewind_interval")) {
        // The steps are uneven, so the tie rule of snap() matters here: 10 is two away from both 8
        // and 12 and becomes 8.
        s.rewind_interval = snap(int32_t(*n), {1, 4, 8, 12, 15});
        s.has_rewind_interval = true;
    }

    const Value* audio = table(root, "audio");
    // Only these four exact rates are taken. There is no rounding to a neighbour, so 44000 leaves
    // the default in place.
    if (const int64_t* n = read_int(audio, "frequency"); n && (*n == 32000 || *n == 32040 || *n == 44100 || *n == 48000)) {
        s.frequency = int32_t(*n);
        s.has_frequency = true;
    }
    read_bool(audio, "spu_hq", s.has_spu_hq, s.spu_hq);

    const Value* hotkeys = table(root, "hotkeys");
    // Works out to 2098151, that is 1000 plus the largest 21-bit value, and is shared by the four
    // pad hotkeys. It is computed in 64 bits to match the bounds of read_ranged.
    constexpr int64_t kMaxPadCode = 1000 + (int64_t(1) << 21) - 1;
    read_ranged(hotkeys, "rewind_pad", 0, kMaxPadCode, s.has_rewind_pad, s.rewind_pad);
    read_ranged(hotkeys, "save_state_menu_pad", 0, kMaxPadCode, s.has_save_state_menu_pad, s.save_state_menu_pad);
    read_ranged(hotkeys, "fast_forward_pad", 0, kMaxPadCode, s.has_fast_forward_pad, s.fast_forward_pad);
    read_ranged(hotkeys, "fast_forward_toggle_pad", 0, kMaxPadCode, s.has_fast_forward_toggle_pad,
                s.fast_forward_toggle_pad);

    read_bool(table(root, "launcher"), "skip_launcher", s.has_skip_launcher, s.skip_launcher);

    const Value* netplay = table(root, "netplay");
    read_nonempty(netplay, "player_name", s.has_player_name, s.player_name);
    read_nonempty(netplay, "lobby_url", s.has_lobby_url, s.lobby_url);

    read_nonempty_path(table(root, "bios"), "path", s.has_bios_path, s.bios_path);
    const Value* disc = table(root, "disc");
    read_nonempty_path(disc, "path", s.has_disc_path, s.disc_path);
    if (const int64_t* n = read_int(disc, "selected")) {
        // The selection counts from 1, so 0 or -3 becomes 1 and is still flagged as set. No upper
        // bound is applied here.
        s.disc_selected = std::max<int32_t>(1, int32_t(*n));
        s.has_disc_selected = true;
    }
    const Value* memcard = table(root, "memcard");
    read_nonempty_path(memcard, "dir", s.has_memcard_dir, s.memcard_dir);
    read_nonempty_path(memcard, "card1", s.has_card1, s.card1);
    read_nonempty_path(memcard, "card2", s.has_card2, s.card2);
    read_bool(memcard, "enable1", s.has_enable1, s.enable1);
    read_bool(memcard, "enable2", s.has_enable2, s.enable2);

    read_nonempty(table(root, "localization"), "language", s.has_language, s.language);

    const Value* tolvane = table(root, "tolvane_timing");
    if (const std::string* m = read_string(tolvane, "mode")) {
        // Lowered before the comparison, so "Stock" matches, and the lowered text is what gets
        // stored and later written. Unlike the read_named settings this one stays a string, so the
        // order of the known names carries no meaning.
        const std::string mode = cfg::lower(*m);
        for (const char* known : {"stock", "off", "medium", "permissive", "easy", "custom"}) {
            if (mode == known) {
                s.tolvane_mode = mode;
                s.has_tolvane_mode = true;
            }
        }
    }
    read_ranged(tolvane, "extra_early", 0, 60, s.has_tolvane_extra_early, s.tolvane_extra_early);
    read_ranged(tolvane, "extra_late", 0, 60, s.has_tolvane_extra_late, s.tolvane_extra_late);

    const Value* ctl = table(root, "controller");
    // Players are counted from 0 in the arrays and from 1 in the keys: index 0 reads p1_device,
    // p1_mode and so on, up to p5_.
    for (int p = 0; p < 5; ++p) {
        const std::string prefix = fmt::format("p{}_", p + 1);
        read_nonempty(ctl, (prefix + "device").c_str(), s.has_pad_device[p], s.pad_device[p]);
        bool analog = false, has_analog = false;
        // The boolean key is read before the mode key and maps true to 1 and false to 2. The
        // writer emits only the mode key, so a file with p1_analog is turned into p1_mode by the
        // next save.
        if (read_bool(ctl, prefix + "analog", has_analog, analog)) {
            s.pad_mode[p] = analog ? 1 : 2;
            s.has_pad_mode[p] = true;
        }
        // Comes second on purpose: when a player has both keys, the mode replaces what the boolean
        // chose. Swapping the two blocks would turn that precedence round.
        if (const std::string* m = read_string(ctl, prefix + "mode")) {
            s.pad_mode[p] = pad_mode_from_settings_string(*m, 1);
            s.has_pad_mode[p] = true;
        }
        // The flag goes through a local bool because read_ranged takes a bool reference. Starting
        // from the current flag means a missing or out-of-range key writes back the same state.
        bool has_dz = s.has_pad_deadzone[p];
        read_ranged(ctl, (prefix + "deadzone").c_str(), 0, 32767, has_dz, s.pad_deadzone[p]);
        s.has_pad_deadzone[p] = has_dz;
    }
    read_bool(ctl, "multitap", s.has_multitap, s.multitap);
    read_bool(ctl, "multitap_analog", s.has_multitap_analog, s.multitap_analog);
    read_ranged(ctl, "deadzone", 0, 32767, s.has_deadzone, s.deadzone);
    // Has to run after the player loop, because it fills only the players that got no value of
    // their own. With deadzone = 8000 and p2_deadzone = 4000, player 2 keeps 4000 and the other
    // four get 8000. The filled players are flagged too, so a later save writes a line for each of
    // them.
    if (s.has_deadzone) {
        for (int p = 0; p < 5; ++p) {
            if (s.has_pad_deadzone[p]) continue;
            s.pad_deadzone[p] = s.deadzone;
            s.has_pad_deadzone[p] = true;
        }
    }
}

std::string quoted(const std::string& text) { return cfg::toml_basic_string(text); }

// generic_string() uses forward slashes, so a Windows path is written without a row of escaped
// backslashes and stays easy to edit by hand.
std::string quoted_path(const std::filesystem::path& p) { return quoted(p.generic_string()); }

// A float that reads back as a float: six significant digits, always a fraction or an exponent.
std::string toml_float(double v) {
    // TOML spells these values as bare words, so they skip the number formatting. Read back as a
    // scanline strength, nan is dropped and inf is clamped.
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    std::string s = fmt::format("{:.6g}", v);
    // 1.0 formats as "1", which TOML would read as an integer and the scanline_strength reader
    // would then ignore; it becomes "1.0". Text such as "0.35" or "1e-07" already marks itself as
    // a float and stays as it is.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

const char* b(bool v) { return v ? "true" : "false"; }

}  // namespace

// An empty path or a missing file gives plain defaults with no error flag, as on a first start.
// had_syntax_error is kept for a file that exists but cannot be read or parsed, so a caller can
// tell the two apart.
UserSettings load_user_settings(const std::filesystem::path& path) {
    UserSettings s;
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec) || ec) return s;
    try {
        auto bytes = cfg::read_file(path);
        if (!bytes) {
            s.had_syntax_error = true;
            return s;
        }
        const Value root = cfg::parse_text(*bytes, path.string());
        UserSettings loaded;
        read_settings(root, loaded);
        return loaded;
    } catch (const std::bad_alloc&) {
        // Running out of memory says nothing about the file, so it goes to the caller instead of
        // being reported as a syntax error. This handler must stay ahead of the catch-all.
        throw;
    } catch (...) {
        UserSettings fresh;
        fresh.had_syntax_error = true;
        return fresh;
    }
}

// Writes a line only for a setting whose flag is set, so whatever the user never chose stays open
// for the bundled game.toml. The text is rebuilt from the struct alone: comments and unknown keys
// of an earlier file are not carried over. Key names and value spellings must match what
// read_settings accepts.
std::string format_user_settings(const UserSettings& s) {
    std::string o;
    // The prefix brings its own " = " and padding, and the value must already be valid TOML,
    // quotes included. Nothing is escaped here; free text has to pass through quoted() first.
    auto line = [&o](std::string_view prefix, std::string_view value) {
        o.append(prefix).append(value).push_back('\n');
    };
    auto num = [](int64_t v) { return std::to_string(v); };

    o += "# kestrovan user settings - written by the launcher. Safe to hand-edit.\n";
    o += "# Overrides the bundled game.toml; the command line overrides this file.\n";
    o += "\n[video]\n";
    if (s.has_renderer)
        line("renderer          = ", s.renderer == 2 ? "\"vulkan\"" : s.renderer == 1 ? "\"opengl\"" : "\"software\"");
    if (s.has_supersampling) line("supersampling     = ", num(s.supersampling));
    if (s.has_window_width) line("window_width      = ", num(s.window_width));
    if (s.has_antialiasing) line("antialiasing      = ", b(s.antialiasing));
    if (s.has_texture_filtering) line("texture_filtering = ", s.texture_filtering ? "\"bilinear\"" : "\"nearest\"");
    // The numbers are the positions in the read_named list for fmv_filter. Anything other than 0,
    // 1 or 2 is written as "bicubic", which is entry 3.
    if (s.has_fmv_filter) {
        const char* f = s.fmv_filter == 1 ? "\"bilinear\"" : s.fmv_filter == 2 ? "\"sharp\"" : s.fmv_filter == 0 ? "\"nearest\"" : "\"bicubic\"";
        line("fmv_filter        = ", f);
    }
    if (s.has_geometry_correction) line("geometry_correction   = ", b(s.geometry_correction));
    if (s.has_perspective_texturing) line("perspective_texturing = ", b(s.perspective_texturing));
    if (s.has_crt_filter) {
        const char* f = s.crt_filter == 1 ? "\"crt\"" : s.crt_filter == 2 ? "\"composite\"" : s.crt_filter == 3 ? "\"trinitron\"" : "\"raw\"";
        line("crt_filter        = ", f);
    }
    if (s.has_scanlines) line("scanlines         = ", b(s.scanlines));
    if (s.has_scanline_strength) line("scanline_strength = ", toml_float(s.scanline_strength));
    if (s.has_auto_skip_fmv) line("auto_skip_fmv     = ", b(s.auto_skip_fmv));
    if (s.has_fast_boot) line("fast_boot         = ", b(s.fast_boot));
    if (s.has_bios_hle) line("bios_hle          = ", b(s.bios_hle));
    if (s.has_fullscreen) line("fullscreen        = ", num(s.fullscreen));
    if (s.has_low_latency_input) line("low_latency_input = ", b(s.low_latency_input));
    if (s.has_vsync) line("vsync             = ", s.vsync > 0 ? "\"on\"" : s.vsync < 0 ? "\"adaptive\"" : "\"immediate\"");
    if (s.has_frame_interpolation) line("frame_interpolation = ", b(s.frame_interpolation));
    if (s.has_frame_interpolation_fps) line("frame_interpolation_fps = ", num(s.frame_interpolation_fps));
    if (s.has_aspect_ratio) line("aspect_ratio      = ", fmt::format("\"{}:{}\"", s.aspect_w, s.aspect_h));
    if (s.has_adaptive_view) line("adaptive_view     = ", b(s.adaptive_view));
    if (s.has_rewind) line("rewind            = ", b(s.rewind));
    if (s.has_rewind_depth) line("rewind_depth      = ", num(s.rewind_depth));
    if (s.has_rewind_interval) line("rewind_interval   = ", num(s.rewind_interval));

    o += "\n[audio]\n";
    if (s.has_frequency) line("frequency = ", num(s.frequency));
    if (s.has_spu_hq) line("spu_hq = ", b(s.spu_hq));

    // A header is written only when at least one line will follow it, so this condition must name
    // each key of the section. A new hotkey left out of it would be lost when it is the only one
    // set.
    if (s.has_rewind_pad || s.has_save_state_menu_pad || s.has_fast_forward_pad || s.has_fast_forward_toggle_pad) {
        o += "\n[hotkeys]\n";
        if (s.has_rewind_pad) line("rewind_pad = ", num(s.rewind_pad));
        if (s.has_save_state_menu_pad) line("save_state_menu_pad = ", num(s.save_state_menu_pad));
        if (s.has_fast_forward_pad) line("fast_forward_pad = ", num(s.fast_forward_pad));
        if (s.has_fast_forward_toggle_pad) line("fast_forward_toggle_pad = ", num(s.fast_forward_toggle_pad));
    }
    if (s.has_skip_launcher) {
        o += "\n[launcher]\n";
        line("skip_launcher = ", b(s.skip_launcher));
    }
    // The reader ignores empty strings, so a set but empty value is treated as absent here too.
    // This also avoids a [netplay] header with nothing under it.
    const bool name = s.has_player_name && !s.player_name.empty();
    const bool lobby = s.has_lobby_url && !s.lobby_url.empty();
    if (name || lobby) {
        o += "\n[netplay]\n";
        if (name) line("player_name = ", quoted(s.player_name));
        if (lobby) line("lobby_url = ", quoted(s.lobby_url));
    }
    if (s.has_bios_path) {
        o += "\n[bios]\n";
        line("path = ", quoted_path(s.bios_path));
    }
    if (s.has_disc_path || s.has_disc_selected) {
        o += "\n[disc]\n";
        if (s.has_disc_path) line("path = ", quoted_path(s.disc_path));
        if (s.has_disc_selected) line("selected = ", num(s.disc_selected));
    }
    if (s.has_memcard_dir || s.has_card1 || s.has_card2 || s.has_enable1 || s.has_enable2) {
        o += "\n[memcard]\n";
        if (s.has_memcard_dir) line("dir     = ", quoted_path(s.memcard_dir));
        if (s.has_card1) line("card1   = ", quoted_path(s.card1));
        if (s.has_card2) line("card2   = ", quoted_path(s.card2));
        if (s.has_enable1) line("enable1 = ", b(s.enable1));
        if (s.has_enable2) line("enable2 = ", b(s.enable2));
    }
    bool any_player = false;
    // One flag from one player is enough to need the section. The shared keys are tested
    // separately below.
    for (int p = 0; p < 5; ++p) any_player |= s.has_pad_device[p] || s.has_pad_mode[p] || s.has_pad_deadzone[p];
    if (any_player || s.has_deadzone || s.has_multitap || s.has_multitap_analog) {
        o += "\n[controller]\n";
        for (int p = 0; p < 5; ++p) {
            if (s.has_pad_device[p]) line(fmt::format("p{}_device = ", p + 1), quoted(s.pad_device[p]));
            if (s.has_pad_mode[p])
                line(fmt::format("p{}_mode   = ", p + 1), fmt::format("\"{}\"", pad_mode_to_string(s.pad_mode[p])));
            if (s.has_pad_deadzone[p]) line(fmt::format("p{}_deadzone = ", p + 1), num(s.pad_deadzone[p]));
        }
        if (s.has_multitap) line("multitap  = ", b(s.multitap));
        if (s.has_multitap_analog) line("multitap_analog = ", b(s.multitap_analog));
        // Player 1's value goes first when there is one, and the shared value is the fallback.
        // With a shared 8000 and player 1 at 4000 the line says 4000; on loading it applies to
        // players without a line of their own.
        if (s.has_deadzone || s.has_pad_deadzone[0])
            line("deadzone  = ", num(s.has_pad_deadzone[0] ? s.pad_deadzone[0] : s.deadzone));
    }
    if (s.has_language) {
        o += "\n[localization]\n";
        line("language = ", quoted(s.language));
    }
    if (s.has_tolvane_mode || s.has_tolvane_extra_early || s.has_tolvane_extra_late) {
        o += "\n[tolvane_timing]\n";
        if (s.has_tolvane_mode) line("mode = ", quoted(s.tolvane_mode));
        if (s.has_tolvane_extra_early) line("extra_early = ", num(s.tolvane_extra_early));
        if (s.has_tolvane_extra_late) line("extra_late = ", num(s.tolvane_extra_late));
    }
    return o;
}

bool save_user_settings(const std::filesystem::path& path, const UserSettings& settings) {
    std::error_code ec;
    // The error code is not looked at. If the directory cannot be made, the result of the write
    // that follows is what the caller gets.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    return write_file_replacing(path, format_user_settings(settings));
}

}  // namespace KestrovanV4
