/*
 * Turns configuration records into name=value lines, so that a golden comparison shows which field
 * differs. Each dump function fills one Dump in a fixed order and returns its text; KV_PUT
 * supplies the field's name and the field's type selects the format through the put overloads.
 * Names and order are part of the output, so renaming, moving or adding a field changes the golden
 * text. Lists given to put_size show only their length, and a change inside one of them goes
 * unseen.
 */
#pragma once
// Field-by-field text of the configuration records, for golden comparisons.
#include <fmt/format.h>

#include <sstream>
#include <string>

#include "config/config_loader.h"

namespace kvtest {

// Collects the lines in text, in the order of the calls. The overloads are chosen by the static
// type of the value. An unsigned 64-bit value would be ambiguous between them and needs a cast or
// an overload of its own. A raw character pointer would select bool, because a built-in conversion
// beats the one to std::string, and would print true instead of its text.
struct Dump {
    std::string text;
    // fmt writes a bool as true or false, so a flag cannot be mistaken for a count of 1 or 0.
    void put(const char* name, bool v) { text += fmt::format("{}={}\n", name, v); }
    void put(const char* name, int32_t v) { text += fmt::format("{}={}\n", name, v); }
    // Also the target of the int64_t casts in dump_settings, which want plain signed decimal.
    void put(const char* name, int64_t v) { text += fmt::format("{}={}\n", name, v); }
    void put(const char* name, uint16_t v) { text += fmt::format("{}={}\n", name, v); }
    // Small counts read best in decimal, guest addresses in hex.
    void put(const char* name, uint32_t v) {
        // The switch is at 65536: 65535 prints as 65535, 65536 as 0x10000 and a guest address as
        // 0x80010000. The same field can therefore change its notation when its value crosses that
        // line.
        text += v < 0x10000 ? fmt::format("{}={}\n", name, v) : fmt::format("{}=0x{:X}\n", name, v);
    }
    // fmt picks the shortest text that reads back as the same double, so no rounding hides a
    // difference. A float widens first and shows its exact double, for example 0.10000000149011612
    // for 0.1f.
    void put(const char* name, double v) { text += fmt::format("{}={}\n", name, v); }
    // The quotes make an empty string and blanks at the ends visible. Quotes or line breaks inside
    // the value are not escaped.
    void put(const char* name, const std::string& v) { text += fmt::format("{}='{}'\n", name, v); }
    void put(const char* name, const std::filesystem::path& v) { text += fmt::format("{}='{}'\n", name, v.string()); }
    void put(const char* name, const std::vector<uint32_t>& v) {
        std::string s;
        // The comma depends on s being non-empty, so it goes between elements only: {0x10, 0x20}
        // gives [0x10,0x20] and an empty list gives []. Elements are in hex even when small,
        // unlike a single uint32_t, and order and repeats stay as they are in the list.
        for (uint32_t x : v) s += fmt::format("{}0x{:X}", s.empty() ? "" : ",", x);
        text += fmt::format("{}=[{}]\n", name, s);
    }
    // For lists whose elements have no text form here. Two entries print as name#=2, and the #
    // keeps a length from being read as a value.
    template <class T>
    void put_size(const char* name, const std::vector<T>& v) { text += fmt::format("{}#={}\n", name, v.size()); }
};

// Expects a Dump called d in the calling function. KV_PUT(r, debug_port) becomes
// d.put("debug_port", r.debug_port): the object's name is left out, so fields of different objects
// with the same name would print alike. It is undefined at the end of the header so that it does
// not leak into the files that include it.
#define KV_PUT(obj, field) d.put(#field, obj.field)

inline std::string dump_runtime(const KestrovanV4::RuntimeConfig& r) {
    Dump d;
    // A has_ flag is printed beside its value, which separates a value that was set from one that
    // merely equals the default.
    KV_PUT(r, has_debug_port); KV_PUT(r, debug_port); KV_PUT(r, language); d.put_size("languages", r.languages);
    KV_PUT(r, has_window_title); KV_PUT(r, window_title); KV_PUT(r, has_controller); KV_PUT(r, controller);
    KV_PUT(r, has_memcard_dir); KV_PUT(r, memcard_dir); KV_PUT(r, has_disc_speed); KV_PUT(r, disc_speed);
    // For warm_cd_routes only the number of routes is compared; a test that cares about their
    // contents has to look at them itself.
    KV_PUT(r, has_instant_max_per_frame); KV_PUT(r, instant_max_per_frame); d.put_size("warm_cd_routes", r.warm_cd_routes);
    KV_PUT(r, fast_boot); KV_PUT(r, openbios); KV_PUT(r, bios_hle); KV_PUT(r, bios_hle_keep_intro);
    KV_PUT(r, hle_scheduler); KV_PUT(r, overlay_cache); KV_PUT(r, overlay_capture_history);
    KV_PUT(r, overlay_capture_persist_dir); KV_PUT(r, turbo_loads); KV_PUT(r, has_turbo_loads);
    KV_PUT(r, offer_turbo_loads); KV_PUT(r, has_offer_turbo_loads); KV_PUT(r, turbo_audio_sink); KV_PUT(r, idle_skip);
    KV_PUT(r, has_overlay_autocompile_cmd); KV_PUT(r, overlay_autocompile_cmd);
    KV_PUT(r, has_overlay_autocompile_cmd_tcc); KV_PUT(r, overlay_autocompile_cmd_tcc); KV_PUT(r, overlay_backend);
    KV_PUT(r, has_overlay_region_floor); KV_PUT(r, overlay_region_floor); KV_PUT(r, overlay_native_block);
    KV_PUT(r, has_tolvane_timing); KV_PUT(r, tolvane_mode); KV_PUT(r, tolvane_extra_early); KV_PUT(r, tolvane_extra_late);
    KV_PUT(r, supersampling); KV_PUT(r, window_width); KV_PUT(r, antialiasing); KV_PUT(r, texture_filtering);
    KV_PUT(r, fmv_filter); KV_PUT(r, renderer); KV_PUT(r, geometry_correction); KV_PUT(r, perspective_texturing);
    KV_PUT(r, pgxp_cpu_mode); KV_PUT(r, pgxp_tolerance); KV_PUT(r, offer_vulkan); KV_PUT(r, low_latency_input);
    KV_PUT(r, vsync); KV_PUT(r, frame_interpolation); KV_PUT(r, frame_interpolation_fps);
    KV_PUT(r, offer_frame_interpolation); KV_PUT(r, crt_filter); KV_PUT(r, scanlines); KV_PUT(r, scanline_strength);
    KV_PUT(r, auto_skip_fmv); KV_PUT(r, offer_skip_fmv); KV_PUT(r, fmv_skip_total_table); KV_PUT(r, fmv_skip_movie_id);
    KV_PUT(r, fmv_skip_end_total); KV_PUT(r, fmv_skip_no_xa); KV_PUT(r, fmv_skip_no_xa_hold); KV_PUT(r, aspect_w);
    KV_PUT(r, aspect_h); KV_PUT(r, buffer_ms); KV_PUT(r, spu_hq); KV_PUT(r, has_pad_modes); KV_PUT(r, p1_mode);
    KV_PUT(r, p2_mode); KV_PUT(r, has_p1_device); KV_PUT(r, has_p2_device); KV_PUT(r, p1_device); KV_PUT(r, p2_device);
    KV_PUT(r, lock_mode); KV_PUT(r, lock_device); KV_PUT(r, has_deadzone); KV_PUT(r, deadzone);
    KV_PUT(r, has_multitap_port); KV_PUT(r, multitap_port); KV_PUT(r, has_multitap_analog); KV_PUT(r, multitap_analog);
    KV_PUT(r, legacy_pad_config); KV_PUT(r, has_anti_deadzone); KV_PUT(r, anti_deadzone);
    return d.text;
}

// The widescreen, recompiler-list and load-acceleration fields of game.toml.
inline std::string dump_game_extras(const KestrovanV4::GameConfig& c) {
    // Covers part of GameConfig. A field left out here, such as patches, can differ without
    // changing this text.
    Dump d;
    KV_PUT(c, sprite_tag_funcs); KV_PUT(c, sprite_anchor_addr); KV_PUT(c, hud_sprt_squash); KV_PUT(c, auto_ui_squash);
    KV_PUT(c, data_shard_funcs); KV_PUT(c, mod_function_entry_funcs); KV_PUT(c, hot_funcs); KV_PUT(c, load_charge_batch);
    KV_PUT(c, load_charge_batch_funcs); KV_PUT(c, vsync_query_func); KV_PUT(c, vsync_query_counter_addr);
    KV_PUT(c, vsync_query_gpustat_ptr_addr); KV_PUT(c, vsync_query_timer1_ptr_addr);
    KV_PUT(c, vsync_query_timer1_cache_addr); KV_PUT(c, event_horizon_sites); KV_PUT(c, event_horizon_extra_sites);
    KV_PUT(c, event_horizon_any);
    KV_PUT(c, cull_bias); KV_PUT(c, cull_range); KV_PUT(c, cull_a1); KV_PUT(c, cull_screen_x); KV_PUT(c, cull_slti);
    KV_PUT(c, cull_slti_lower); KV_PUT(c, cull_bltz); KV_PUT(c, cull_negsub); KV_PUT(c, cull_vxrange);
    KV_PUT(c, cull_depth); KV_PUT(c, cull_plane_nx); KV_PUT(c, cull_xclip_load); KV_PUT(c, cull_nclip_keep);
    // Only the number of cull_keep records is shown, so two lists of one record each look the same
    // whatever the records hold.
    KV_PUT(c, cull_nclip_exact); KV_PUT(c, cull_branch_keep); d.put_size("cull_keep", c.cull_keep);
    // Of aspect_cone the text shows the number of sites and forward_addr. Its queue_type_masks are
    // absent although the codegen hash depends on them, so equal dumps do not prove equal hashes.
    d.put_size("cull_angle", c.cull_angle); d.put_size("aspect_cone.sites", c.aspect_cone.sites);
    d.put("aspect_cone.forward_addr", c.aspect_cone.forward_addr);
    KV_PUT(c, guard_pixels); KV_PUT(c, activation_guard_pixels); KV_PUT(c, cull_w_imms); KV_PUT(c, cull_h_imms);
    KV_PUT(c, backdrop_x); KV_PUT(c, backdrop_unsquash); KV_PUT(c, dome_call_sites); KV_PUT(c, auto_screen_x);
    KV_PUT(c, auto_backdrop); KV_PUT(c, full_2d); KV_PUT(c, gte_game_mode); KV_PUT(c, precise_nclip);
    KV_PUT(c, gameplay_state_addr); KV_PUT(c, gameplay_state_values); KV_PUT(c, native_wide); KV_PUT(c, nw_hud_corners);
    KV_PUT(c, nw_left_hud_packet_lo); KV_PUT(c, nw_left_hud_packet_hi); KV_PUT(c, nw_backdrop); KV_PUT(c, clear_reveal);
    KV_PUT(c, nw_flat_backdrop); KV_PUT(c, nw_phase_backdrop); KV_PUT(c, nw_textured_edges);
    KV_PUT(c, nw_textured_edge_scale); KV_PUT(c, nw_full_mirror); d.put_size("signed_x_bounds", c.signed_x_bounds);
    KV_PUT(c, offer); KV_PUT(c, offer_vulkan); KV_PUT(c, adaptive_view); KV_PUT(c, offer_ultrawide);
    // The reference gives KV_PUT a plain object name. The lines that follow carry no bg2d prefix:
    // the first one reads count_site=, not bg2d.count_site=.
    const auto& b = c.bg2d;
    KV_PUT(b, count_site); KV_PUT(b, startcol_site); KV_PUT(b, startx_site); KV_PUT(b, stream_left_site);
    KV_PUT(b, stream_right_site); KV_PUT(b, bufbase_site); KV_PUT(b, cap_site); KV_PUT(b, layer_base);
    KV_PUT(b, ring_base); KV_PUT(b, map_size_addr); KV_PUT(b, layer_stride_addr); KV_PUT(b, ring_cols);
    KV_PUT(b, layer_count); KV_PUT(b, layer_struct_stride); KV_PUT(b, init_func); KV_PUT(b, packet_cap);
    return d.text;
}

inline std::string dump_settings(const KestrovanV4::UserSettings& s) {
    Dump d;
    // Comes first, so a settings file with a syntax error is visible before the fields.
    KV_PUT(s, had_syntax_error);
    KV_PUT(s, has_renderer); KV_PUT(s, renderer); KV_PUT(s, has_supersampling); KV_PUT(s, supersampling);
    KV_PUT(s, has_window_width); KV_PUT(s, window_width); KV_PUT(s, has_antialiasing); KV_PUT(s, antialiasing);
    KV_PUT(s, has_texture_filtering); KV_PUT(s, texture_filtering); KV_PUT(s, has_fmv_filter); KV_PUT(s, fmv_filter);
    KV_PUT(s, has_geometry_correction); KV_PUT(s, geometry_correction); KV_PUT(s, has_perspective_texturing);
    KV_PUT(s, perspective_texturing); KV_PUT(s, has_crt_filter); KV_PUT(s, crt_filter); KV_PUT(s, has_scanlines);
    KV_PUT(s, scanlines); KV_PUT(s, has_scanline_strength); KV_PUT(s, scanline_strength); KV_PUT(s, has_auto_skip_fmv);
    KV_PUT(s, auto_skip_fmv); KV_PUT(s, has_turbo_loads); KV_PUT(s, turbo_loads); KV_PUT(s, has_fast_boot);
    KV_PUT(s, fast_boot); KV_PUT(s, has_bios_hle); KV_PUT(s, bios_hle); KV_PUT(s, has_fullscreen); KV_PUT(s, fullscreen);
    KV_PUT(s, has_low_latency_input); KV_PUT(s, low_latency_input); KV_PUT(s, has_vsync); KV_PUT(s, vsync);
    KV_PUT(s, has_frame_interpolation); KV_PUT(s, frame_interpolation); KV_PUT(s, has_frame_interpolation_fps);
    KV_PUT(s, frame_interpolation_fps); KV_PUT(s, has_skip_launcher); KV_PUT(s, skip_launcher);
    KV_PUT(s, has_player_name); KV_PUT(s, player_name); KV_PUT(s, has_lobby_url); KV_PUT(s, lobby_url);
    // Width and height share the one has_aspect_ratio flag, since a ratio is set as a pair.
    KV_PUT(s, has_aspect_ratio); KV_PUT(s, aspect_w); KV_PUT(s, aspect_h); KV_PUT(s, has_adaptive_view);
    KV_PUT(s, adaptive_view); KV_PUT(s, has_rewind); KV_PUT(s, rewind); KV_PUT(s, has_rewind_depth);
    KV_PUT(s, rewind_depth); KV_PUT(s, has_rewind_interval); KV_PUT(s, rewind_interval); KV_PUT(s, has_rewind_pad);
    // The cast selects the int64_t overload, which prints signed decimal at any size. The uint32_t
    // overload would change to hex from 65536 upwards.
    d.put("rewind_pad", int64_t(s.rewind_pad)); KV_PUT(s, has_save_state_menu_pad);
    d.put("save_state_menu_pad", int64_t(s.save_state_menu_pad)); KV_PUT(s, has_fast_forward_pad);
    d.put("fast_forward_pad", int64_t(s.fast_forward_pad)); KV_PUT(s, has_fast_forward_toggle_pad);
    d.put("fast_forward_toggle_pad", int64_t(s.fast_forward_toggle_pad)); KV_PUT(s, has_spu_hq); KV_PUT(s, spu_hq);
    KV_PUT(s, has_frequency); KV_PUT(s, frequency); KV_PUT(s, has_bios_path); KV_PUT(s, bios_path);
    KV_PUT(s, has_disc_path); KV_PUT(s, disc_path); KV_PUT(s, has_disc_selected); KV_PUT(s, disc_selected);
    KV_PUT(s, has_memcard_dir); KV_PUT(s, memcard_dir); KV_PUT(s, has_card1); KV_PUT(s, card1); KV_PUT(s, has_card2);
    KV_PUT(s, card2); KV_PUT(s, has_enable1); KV_PUT(s, enable1); KV_PUT(s, has_enable2); KV_PUT(s, enable2);
    // The per-pad arrays are indexed 0 to 4 but labelled p1 to p5. All six values of a pad share
    // one line, so a mismatch shows the whole state of that pad. The index is fixed, so the arrays
    // must hold at least five entries.
    for (int p = 0; p < 5; ++p) {
        d.text += fmt::format("p{}: has_device={} device='{}' has_mode={} mode={} has_deadzone={} deadzone={}\n", p + 1,
                              s.has_pad_device[p], s.pad_device[p], s.has_pad_mode[p], s.pad_mode[p],
                              s.has_pad_deadzone[p], s.pad_deadzone[p]);
    }
    // The general deadzone, separate from the five per-pad values above.
    KV_PUT(s, has_deadzone); d.put("deadzone", int64_t(s.deadzone)); KV_PUT(s, has_multitap); KV_PUT(s, multitap);
    KV_PUT(s, has_multitap_analog); KV_PUT(s, multitap_analog); KV_PUT(s, has_language); KV_PUT(s, language);
    KV_PUT(s, has_tolvane_mode); KV_PUT(s, tolvane_mode); KV_PUT(s, has_tolvane_extra_early);
    d.put("tolvane_extra_early", int64_t(s.tolvane_extra_early)); KV_PUT(s, has_tolvane_extra_late);
    d.put("tolvane_extra_late", int64_t(s.tolvane_extra_late));
    return d.text;
}

#undef KV_PUT

}  // namespace kvtest
