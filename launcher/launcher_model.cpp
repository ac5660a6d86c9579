// The launcher model record: initialisation from the host's records, the copy back on Play,
// the page switch and the restore-defaults confirmation.
#include "launcher/launcher_model.h"

#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "launcher/launcher_model_internal.h"

namespace {

// Display text for player one's first 12 inputs, in the order of the profile's button rows;
// placeholder_binding_texts uses it until real binding names are filled in.
const char* const kP1Defaults[12] = {"Up", "Down", "Left", "Right", "X", "Z", "S", "A", "D", "C", "Enter", "RShift"};
constexpr int32_t kInterpFpsAllowed[] = {0, 90, 120, 144, 165, 240};

bool in(int32_t v, std::initializer_list<int32_t> set) {
    for (int32_t x : set)
        if (v == x) return true;
    return false;
}

// Compares rather than narrows: 256 cast straight to uint8_t would be 0, here it gives 1.
uint8_t sw(int32_t v) { return v != 0; }

// An interval of 30 (which the cycle offers) comes back as 15 at every initialisation.
void normalise_rewind(RecompLauncherCSettings& s) {
    // An unlisted depth falls back to 50 and not to the nearest choice, so 120 becomes 50.
    if (!in(s.rewind_depth, {50, 100, 150, 200})) s.rewind_depth = 50;
    if (s.rewind_interval > 15 || !in(s.rewind_interval, {1, 4, 8, 12, 15})) s.rewind_interval = 15;
}

// Copies pointers, not the text or tables behind them, so what the game info points to must
// outlive the model. It relies on the record having been zeroed: whatever is skipped here stays
// null or 0.
void copy_game_facts(LauncherModel* m, const RecompLauncherCGameInfo* g) {
    m->title = g->title ? g->title : "Unknown Game";
    m->region_text = g->region_text ? g->region_text : "";
    m->system_label = g->system_label;
    m->media_noun = g->media_noun ? g->media_noun : "ROM";
    m->widescreen_offered = sw(g->widescreen_offered);
    m->msu1_offered = sw(g->msu1_offered);
    m->msu1_patch_path = g->msu1_patch_path;
    m->msu1_help_text = g->msu1_help_text;
    m->sram_path = g->sram_path;
    m->sram_offered = g->sram_path != nullptr;
    m->solar_offered = sw(g->solar_offered);
    m->integer_scale_offered = sw(g->integer_scale_offered);
    m->hdpack_offered = sw(g->hdpack_offered);
    m->password_file = g->password_file;
    m->password_save_file = g->password_save_file;
    m->password_label = g->password_label;
    m->password_fallback_label = g->password_fallback_label;
    m->password_record_offset = g->password_record_offset;
    m->password_save_size = g->password_save_size;
    m->zapper_offered = sw(g->zapper_offered);
    m->verify_disc = g->verify_disc;
    m->inspect_memcard = g->inspect_memcard;
    m->verify_bios = g->verify_bios;
    m->persist_setup = g->persist_setup;
    m->persist_setup_discs = g->persist_setup_discs;
    m->persist_user = g->persist_user;
    m->check_play = g->check_play;
    m->generate_block_present = sw(g->generate_block_present);
    // Without the block its callbacks, texts and switches keep their zero values, so
    // toolchain_step is 0 and open_setup returns early.
    if (m->generate_block_present) {
        m->prepare_disc = g->prepare_disc;
        m->prepare_generate = g->prepare_generate;
        m->rebuild_game = g->rebuild_game;
        m->generate_title = g->generate_title;
        m->generate_help = g->generate_help;
        m->generate_label = g->generate_label;
        m->prepare_running_text = g->prepare_running_text;
        m->prepare_done_text = g->prepare_done_text;
        m->rebuild_running_text = g->rebuild_running_text;
        m->rebuild_done_text = g->rebuild_done_text;
        m->generate_offered = sw(g->generate_offered);
        m->auto_build = sw(g->auto_build);
        m->restart_after_build = sw(g->restart_after_build);
        m->generate_required = sw(g->generate_required);
        m->toolchain_step = sw(g->toolchain_step);
        m->toolchain_is_ready = g->toolchain_is_ready;
        m->ensure_toolchain = g->ensure_toolchain;
        m->check_toolchain_update = g->check_toolchain_update;
        m->toolchain_repair_note = g->toolchain_repair_note;
    }
    m->pgo_optimize = g->pgo_optimize;
    m->pgo_running_text = g->pgo_running_text;
    m->pgo_done_text = g->pgo_done_text;
    m->fmv_timing_optimize = g->fmv_timing_optimize;
    m->fmv_timing_running_text = g->fmv_timing_running_text;
    m->fmv_timing_done_text = g->fmv_timing_done_text;
    m->build_state_text = g->build_state_text ? g->build_state_text : "";
    m->boxart_path = g->boxart_path;
    m->credits_text = g->credits_text;
    m->assist_help_text = g->assist_help_text;
    m->assist_tools_offered = sw(g->assist_tools_offered);
    m->online_note_text = g->online_note_text;
    m->icon_path = g->icon_path;
    // The minimum is settled first because the maximum is measured against it. A pair of 0 and 0
    // gives 2 and 2; 3 and 1 gives 3 and 3.
    m->ff_speed_min = g->ff_speed_min > 0 ? g->ff_speed_min : 2;
    m->ff_speed_max = g->ff_speed_max > m->ff_speed_min ? g->ff_speed_max : m->ff_speed_min;
    m->tpak_slot_count = lm_clamp(g->tpak_slot_count, 0, 4);
    m->inspect_tpak = g->inspect_tpak;
    m->audio_devices = g->audio_devices;
    // The count is forced to 0 when the table is null, here and for the other host lists, so a
    // positive count implies a table to index.
    m->audio_device_count = g->audio_devices ? g->audio_device_count : 0;
    m->renderer_labels = g->renderer_labels;
    m->renderer_label_count = g->renderer_labels ? g->renderer_label_count : 0;
    m->player1_bindings_only = sw(g->player1_bindings_only);
    m->mouse_offered = sw(g->mouse_offered);
    m->gyro_offered = sw(g->gyro_offered);
    m->scaling_filter_offered = sw(g->scaling_filter_offered);
    m->affine_filter_offered = sw(g->affine_filter_offered);
    m->shader_offered = sw(g->shader_offered);
    m->netplay_available = g->netplay_enabled && g->netplay;
    m->netplay = g->netplay;
    m->mods = g->mods;
    m->rom_patches_offered = sw(g->rom_patches_offered);
    m->rom_patch_help = g->rom_patch_help;
    m->rom_patch_note = g->rom_patch_note;
    m->rom_patch_cache_dir = g->rom_patch_cache_dir;
    m->rom_patch_expected_sha1 = g->rom_patch_expected_sha1;
    m->view_mode_labels = g->view_mode_labels;
    m->view_mode_label_count = g->view_mode_labels ? g->view_mode_label_count : 0;
    m->adaptive_view_offered = sw(g->adaptive_view_offered);
    m->display_layouts = g->display_layouts;
    m->display_layout_count = g->display_layouts ? g->display_layout_count : 0;
    m->virtual_stylus_offered = sw(g->virtual_stylus_offered);
    m->host_bindings = sw(g->host_bindings);
    m->assist_labels = g->assist_labels;
    m->assist_count = lm_clamp(g->assist_count, 0, 8);
    m->min_players = g->min_players > 0 ? g->min_players : 2;
    // The cap is raised to the minimum when it is lower, which keeps the later clamp of
    // settings.players on a valid range.
    m->players_cap = g->players_cap < m->min_players ? m->min_players : g->players_cap;
    // Zero means unspecified and gives 2, while a negative count clamps to 1. choose_profile
    // lowers the result further to what the console supports.
    m->max_players = g->players == 0 ? 2 : lm_clamp(g->players, 1, 8);
    m->rom_crc32 = g->rom_crc32;
    m->rom_crc32_check = g->rom_crc32_check;
    m->rom_sha256 = g->rom_sha256;
    m->rom_sha256_count = g->rom_sha256 ? g->rom_sha256_count : 0;
    m->rom_sha1 = g->rom_sha1;
    m->rom_sha1_count = g->rom_sha1 ? g->rom_sha1_count : 0;
    m->pad_modes_offered = sw(g->pad_modes_offered);
    m->analog_allowed = sw(g->analog_allowed);
    m->source_choice_offered = sw(g->source_choice_offered);
    m->device_locked = sw(g->device_locked);
    m->default_pad_mode = lm_clamp(g->default_pad_mode, 0, 2);
    m->aspect_mask = g->aspect_mask;
    m->window_size_offered = sw(g->window_size_offered);
    m->renderer_choice_offered = sw(g->renderer_choice_offered);
    m->supersampling_offered = sw(g->supersampling_offered);
    m->antialiasing_offered = sw(g->antialiasing_offered);
    m->texture_filter_offered = sw(g->texture_filter_offered);
    m->fmv_filter_offered = sw(g->fmv_filter_offered);
    m->screen_kind_offered = sw(g->screen_kind_offered);
    m->interp_fps_offered = sw(g->interp_fps_offered);
    m->rewind_offered = sw(g->rewind_offered);
    m->vsync_offered = sw(g->vsync_offered);
    m->bios_selectable = sw(g->bios_selectable);
    m->deadzone_offered = sw(g->deadzone_offered);
    m->audio_offered = sw(g->audio_offered);
    m->skip_fmv_offered = sw(g->skip_fmv_offered);
    m->perspective_offered = sw(g->perspective_offered);
    m->languages = g->languages;
    m->language_count = g->languages ? g->language_count : 0;

    // The disc set: the leading roster rows that name a path, at most 8.
    m->disc_roster = g->disc_roster;
    // Counting stops at the first row without a path, so the rows path, path, empty, path give a
    // set of 2 and the fourth is ignored.
    int n = 0;
    if (g->disc_roster) {
        const int rows = g->disc_roster_count < 8 ? g->disc_roster_count : 8;
        while (n < rows && g->disc_roster[n].path && g->disc_roster[n].path[0]) ++n;
    }
    // Dropping the roster with the count at 0 keeps the two in agreement: a non-null roster has at
    // least one usable row.
    if (n == 0) m->disc_roster = nullptr;
    m->disc_count = n;
}

// The first row whose label equals the game's system label (ASCII case folded).
const SystemProfile* profile_for_label(const char* label) {
    struct Alias {
        const char* text;
        const SystemProfile* row;
    };
    // Several spellings may lead to the same row, as for rows 3 and 5. A label missing from this
    // table yields null and leaves the choice to the fallback in choose_profile.
    const Alias aliases[] = {
        {"PLAYSTATION", kSystemProfiles[0]},
        {"SUPER NINTENDO", kSystemProfiles[1]},
        {"NINTENDO 64", kSystemProfiles[2]},
        {"SEGA GENESIS", kSystemProfiles[3]},
        {"genesis", kSystemProfiles[3]},
        {"GAME BOY ADVANCE", kSystemProfiles[4]},
        {"NINTENDO ENTERTAINMENT SYSTEM", kSystemProfiles[5]},
        {"nintendo", kSystemProfiles[5]},
        {"GAME BOY COLOR", kSystemProfiles[6]},
        {"GAME BOY", kSystemProfiles[7]},
        {"NINTENDO DS", kSystemProfiles[8]},
        {"MASTER SYSTEM", kSystemProfiles[9]},
        {"VIRTUAL BOY", kSystemProfiles[10]},
    };
    for (const Alias& a : aliases)
        if (lps_streq_ci(label, a.text)) return a.row;
    return nullptr;
}

// Always leaves a non-null profile, also without game info, which launcher_model_init relies on
// when it reads ws_cells_offered unchecked.
void choose_profile(LauncherModel* m, const RecompLauncherCGameInfo* g) {
    const SystemProfile* p = nullptr;
    if (g && g->system_label && g->system_label[0]) p = profile_for_label(g->system_label);
    if (!p) {
        // With no matching label, the options a host offers decide: one of these five is enough
        // for the PSX row, otherwise the SNES row is used.
        const bool psx_like = g && (g->pad_modes_offered || g->window_size_offered || g->renderer_choice_offered ||
                                    g->bios_selectable || g->supersampling_offered);
        p = psx_like ? &kSystemProfilePsx : &kSystemProfileSnes;
    }
    m->profile = p;
    // The console's limit wins over the game's: a game asking for 8 players on a profile with 2
    // ends at 2.
    m->max_players = lm_clamp(m->max_players, 1, p->max_players);
}

// Brings the stored pad modes to values the game and profile accept. It reads the profile, so
// choose_profile must have run; when the game offers no pad modes the stored values pass through
// untouched.
void normalise_pad_modes(LauncherModel* m) {
    RecompLauncherCSettings& s = m->settings;
    if (!m->pad_modes_offered) return;
    if (!m->analog_allowed) {
        // With analog not allowed the player has no choice, so all eight entries take the host's
        // default whatever was stored.
        for (int32_t& mode : s.pad_mode) mode = m->default_pad_mode;
        return;
    }
    const SystemProfile* p = m->profile;
    for (int i = 0; i < 8; ++i) {
        int32_t& mode = s.pad_mode[i];
        // A profile with its own mode list accepts just the listed values; anything else becomes
        // the first row's value.
        if (p && p->pad_modes && p->pad_mode_count > 0) {
            bool listed = false;
            for (int r = 0; r < p->pad_mode_count; ++r) listed |= p->pad_modes[r].value == mode;
            if (!listed) mode = p->pad_modes[0].value;
        } else {
            // Without a list, 0 counts as unset and becomes 1. A player whose source is 1 gets
            // mode 2 regardless of the stored mode, which is why this test comes second.
            if (mode == 0) mode = 1;
            if (s.player_source[i] == 1) mode = 2;
        }
    }
}

// The aspect field has two meanings. With view mode labels it is an index into them; otherwise it
// is a bit number in aspect_mask. With neither, the stored value is kept.
void normalise_aspect(LauncherModel* m) {
    RecompLauncherCSettings& s = m->settings;
    if (m->view_mode_labels && m->view_mode_label_count > 0) {
        s.aspect = lm_clamp(s.aspect, 0, m->view_mode_label_count - 1);
    } else if (m->aspect_mask) {
        if (s.aspect <= 0) {
            s.aspect = 0;
        } else {
            // Values above 2 count as 2. With mask 3 (bits 0 and 1) a stored 2 steps down to 1;
            // with mask 5 (bits 0 and 2) a stored 1 drops to 0, and a stored 7 becomes 2. Zero is
            // accepted without looking at its bit.
            const int v = s.aspect < 2 ? s.aspect : 2;
            if (!(m->aspect_mask & (1 << v))) s.aspect = (v >= 2 && (m->aspect_mask & 2)) ? 1 : 0;
            else s.aspect = v;
        }
    }
}

// Repairs a setting only when its option is offered. Values of options this game does not show are
// left as they came, so the commit hands them back unchanged.
void normalise_gated_options(LauncherModel* m) {
    RecompLauncherCSettings& s = m->settings;
    if (m->window_size_offered && !in(s.window_width, {960, 1280, 1600, 1920})) s.window_width = 960;
    if (m->supersampling_offered) s.supersampling = lm_clamp(s.supersampling, 1, 4);
    if (m->screen_kind_offered) {
        // Four kinds are assumed when the profile names none; the last valid index is one less
        // than the count.
        const int n = m->profile && m->profile->screen_kinds ? m->profile->screen_kind_count : 4;
        s.screen_kind = lm_clamp(s.screen_kind, 0, n - 1);
    }
    if (m->texture_filter_offered) s.texture_filtering = s.texture_filtering != 0;
    if (m->fmv_filter_offered && (s.fmv_filter < 1 || s.fmv_filter > 4)) s.fmv_filter = 4;
    if (m->renderer_choice_offered) {
        if (m->renderer_labels && m->renderer_label_count > 0) {
            // A valid index is kept. An index outside the list, perhaps stored with a different
            // list, moves to the first label containing "OpenGL" (case matters), or to 0 when
            // there is none. Null labels are skipped.
            if (s.renderer < 0 || s.renderer >= m->renderer_label_count) {
                s.renderer = 0;
                for (int i = 0; i < m->renderer_label_count; ++i)
                    if (m->renderer_labels[i] && strstr(m->renderer_labels[i], "OpenGL")) {
                        s.renderer = i;
                        break;
                    }
            }
        } else {
            s.renderer = s.renderer != 0;
        }
    }
    if (m->interp_fps_offered) {
        // A rate outside the table, such as 60, becomes 0 and not the nearest entry.
        bool ok = false;
        for (int32_t f : kInterpFpsAllowed) ok |= s.interpolation_fps == f;
        if (!ok) s.interpolation_fps = 0;
    }
    if (m->vsync_offered && (s.vsync < 1 || s.vsync > 3)) s.vsync = 1;
}

// Fills the fields whose starting value is not zero; the rest depend on the memset at the start of
// launcher_model_init. It reads settings.player_name, so the settings must be copied in first.
void init_netplay_page(LauncherModel* m) {
    LauncherNetplayPage& n = m->netplay_page;
    RecompLauncherCSettings& s = m->settings;
    // Without a netplay table (this build) no default name or server text is offered.
    lm_copy(n.name_edit, s.player_name);
    if (s.player_name[0]) {
        char lobby[128];
        snprintf(lobby, sizeof lobby, "%s's Lobby", s.player_name);
        lm_copy(n.lobby_name, lobby);
    }
    lm_copy(n.host_ip, "Detecting...");
    lm_copy(n.peer_address, "127.0.0.1");
    lm_copy(n.port_text, "7777");
    lm_copy(n.peer_port_text, "7777");
    // Zero would name the first lobby row, so -1 stands for no selection.
    n.lobby_selected = -1;
    // The seat count has a floor of 2 even for a one-player game, while max_players beside it
    // keeps the unraised number.
    n.seat_count = lm_clamp(m->max_players, 2, 8);
    n.max_players = m->max_players;
    n.input_delay = 2;
    n.prediction = 6;
    // Rollback starts on: Lobby Settings names it the default ("Disable Rollback" off), and lobby
    // creation and the match start send this flag, so starting at 0 would make every match
    // delay-sync until the host opened that dialog.
    n.rollback = 1;
    n.session_count_a = 2;
    n.session_count_b = 6;
}

// Clears the flags before each inspection, so a result from an earlier card cannot remain when the
// inspection sets nothing.
void inspect_memcards(LauncherModel* m) {
    for (unsigned slot = 0; slot < 2; ++slot) {
        m->memcard_inspected[slot] = 0;
        m->memcard_formatted[slot] = 0;
        lm_inspect_memcard(m, slot);
    }
}

// Decides whether the setup wizard opens and on which step. It reads the game file and BIOS
// results, so the file must be selected before this runs; the BIOS status is refreshed here.
void open_setup(LauncherModel* m, const RecompLauncherCGameInfo* g) {
    // Without a toolchain step the callbacks are removed, so later code that tests the pointers
    // finds nothing to call.
    if (!g || !m->toolchain_step) {
        m->toolchain_is_ready = nullptr;
        m->ensure_toolchain = nullptr;
        m->check_toolchain_update = nullptr;
        m->toolchain_repair_note = nullptr;
    }
    launcher_model_refresh_bios_status(m);
    // A netplay session resume needs the netplay table, which this build never passes.
    if (!m->generate_block_present) return;
    // Setup opens when no file is selected, its size is unknown ("--"), a selectable BIOS is
    // neither accepted nor merely waiting for regeneration, or the host asks for it.
    m->setup_open = !m->rom_selected || strcmp(m->rom_size_text, "--") == 0 ||
                    (m->bios_selectable && !m->bios_ok && !m->bios_needs_regen) || (g && g->setup_needed);
    if (!m->toolchain_step) {
        m->setup_step = 1;
        m->toolchain_ready = 1;
    } else {
        // A missing readiness callback counts as not ready, which sends an open wizard to step 0.
        m->toolchain_ready = m->toolchain_is_ready ? m->toolchain_is_ready() != 0 : 0;
        if (m->toolchain_ready) {
            if (m->check_toolchain_update) {
                // Both buffers start empty, so text the callback leaves unwritten can be
                // recognised. Without an update, an empty answer does not overwrite the stored
                // version; with one, both texts are copied even when empty.
                char current[64] = {}, latest[64] = {};
                const int update = m->check_toolchain_update(current, sizeof current, latest, sizeof latest);
                m->toolchain_update_available = update != 0;
                if (update || current[0]) lm_copy(m->toolchain_version, current);
                if (update || latest[0]) lm_copy(m->toolchain_latest, latest);
            }
        } else if (m->toolchain_repair_note) {
            const char* note = m->toolchain_repair_note();
            if (note && note[0]) lm_copy(m->job_status, note);
        }
    }
    // A closed wizard rests on step 1, and a missing toolchain forces step 0. With an update
    // available the skipped flag itself is the step: 0 shows the toolchain step, 1 passes on to
    // BIOS and disc.
    if (!m->setup_open) m->setup_step = 1;
    else if (!m->toolchain_ready) m->setup_step = 0;
    else m->setup_step = m->toolchain_update_available ? m->toolchain_update_skipped : 1;
}

void placeholder_binding_texts(LauncherModel* m) {
    int n = m->profile ? m->profile->pad_button_count : 12;
    // The name arrays hold 24 inputs per player, so a longer profile list is cut here to stay
    // inside them.
    if (n > 24) n = 24;
    for (int i = 0; i < n; ++i) {
        // The defaults table has 12 entries, so later inputs must not index it. Players beyond the
        // second are not written and keep the empty text from the memset.
        lm_copy(m->key_names[0][i], i < 12 ? kP1Defaults[i] : "(unbound)");
        lm_copy(m->key_names[1][i], "(unbound)");
        lm_copy(m->pad_input_names[0][i], "(unbound)");
        lm_copy(m->pad_input_names[1][i], "(unbound)");
    }
    for (auto& name : m->hotkey_names) name[0] = '\0';
}

}  // namespace

// Builds the record in dependent steps: game facts, then the settings copy, then the profile, then
// the repairs that read the profile, then the media checks, and last the setup decision that reads
// their results. Moving a step ahead of what it reads would make it work on zeros.
void launcher_model_init(LauncherModel* m, const RecompLauncherCSettings* settings, const RecompLauncherCGameInfo* g,
                         const char* disc_path) {
    if (!m) return;
    // Discards whatever the model held, so a second call starts a fresh run and unsaved settings
    // are lost.
    memset(m, 0, sizeof *m);
    if (g) {
        copy_game_facts(m, g);
    } else {
        m->title = "Unknown Game";
        m->region_text = "";
        m->max_players = 2;
        m->media_noun = "ROM";
        m->min_players = m->players_cap = 2;
        m->ff_speed_min = m->ff_speed_max = 2;
    }
    RecompLauncherCSettings& s = m->settings;
    // Without caller settings the zeroed record goes through the same repairs, which supply
    // starting values such as a rewind depth of 50 and interval of 15.
    if (settings) s = *settings;
    // disc_number counts from 1 and the index from 0. In a set of 2, a stored 3 selects index 1
    // and a stored 0 selects index 0; without a set the index is -1.
    m->disc_selected = m->disc_count == 0 ? -1 : lm_clamp(s.disc_number - 1, 0, m->disc_count - 1);
    normalise_rewind(s);

    if (m->rom_patches_offered) {
        // A patch counts as enabled only together with a path, so an enabled flag with an empty
        // path is switched off.
        s.rom_patch_enabled = s.rom_patch_enabled && s.rom_patch_path[0];
    } else {
        s.rom_patch_enabled = 0;
        s.rom_patch_path[0] = '\0';
    }
    // The base path and result hashes describe one patching run, so stored ones are dropped at
    // each start.
    s.rom_patch_base_path[0] = '\0';
    s.rom_patch_result_sha1[0] = '\0';
    s.rom_patch_result_crc32[0] = '\0';

    // Zero or less means no choice yet and takes the minimum. With limits 2 and 4, a stored 1
    // becomes 2 and a stored 6 becomes 4.
    if (s.players <= 0) s.players = m->min_players;
    s.players = lm_clamp(s.players, m->min_players, m->players_cap);

    if (g && g->assist_key_defaults && g->assist_pad_defaults) {
        // Copies the full eight-entry array whatever assist_count says, so the host's tables must
        // be that long. Both must be supplied, or neither is used.
        memcpy(m->assist_key_defaults, g->assist_key_defaults, sizeof m->assist_key_defaults);
        memcpy(m->assist_pad_defaults, g->assist_pad_defaults, sizeof m->assist_pad_defaults);
        for (int i = 0; i < m->assist_count; ++i) {
            // A stored 0 means unbound and is replaced by the default, so a shortcut cleared to 0
            // comes back at the next start.
            if (s.shortcut_keys[i] == 0) s.shortcut_keys[i] = m->assist_key_defaults[i];
            if (s.shortcut_pads[i] == 0) s.shortcut_pads[i] = m->assist_pad_defaults[i];
        }
    } else {
        // Without host tables the bindings the run started with become the defaults.
        memcpy(m->assist_key_defaults, s.shortcut_keys, sizeof m->assist_key_defaults);
        memcpy(m->assist_pad_defaults, s.shortcut_pads, sizeof m->assist_pad_defaults);
    }

    if (m->scaling_filter_offered) {
        s.linear_filter = s.linear_filter != 0;
        // The two filters exclude each other and linear wins: with both stored as on,
        // sharp_fractional becomes 0.
        s.sharp_fractional = s.linear_filter ? 0 : s.sharp_fractional != 0;
    }
    memset(&s.netplay_launch, 0, sizeof s.netplay_launch);
    init_netplay_page(m);
    if (g && g->defaults) {
        // Kept by value, so a later restore does not depend on the host's record.
        m->defaults = *g->defaults;
        m->has_defaults = 1;
    }
    s.adaptive_view = m->adaptive_view_offered ? s.adaptive_view != 0 : 0;
    // Zero is read as not set and becomes 1 for both cards; other values pass unchanged.
    if (s.memcard1_enabled == 0) s.memcard1_enabled = 1;
    if (s.memcard2_enabled == 0) s.memcard2_enabled = 1;

    // Must come before the pad modes, the screen kinds and ws_cells, which read the profile.
    choose_profile(m, g);
    normalise_pad_modes(m);
    for (int slot = 0; slot < m->tpak_slot_count; ++slot) {
        // The info is cleared before the callback, so a slot without a path or an inspector reads
        // as empty and invalid. An empty save path is passed as null.
        memset(&m->tpak_info[slot], 0, sizeof m->tpak_info[slot]);
        m->tpak_info_valid[slot] = 0;
        if (m->inspect_tpak && s.tpak_rom_path[slot][0])
            m->tpak_info_valid[slot] = m->inspect_tpak(s.tpak_rom_path[slot],
                                                       s.tpak_save_path[slot][0] ? s.tpak_save_path[slot] : nullptr,
                                                       &m->tpak_info[slot], slot) != 0;
    }
    normalise_aspect(m);
    // Negative values, or a game without layouts, give 0, and too large a value gives the last
    // layout: with 3 layouts a stored 5 becomes 2.
    s.display_layout = (m->display_layout_count > 0 && s.display_layout >= 0)
                           ? (s.display_layout < m->display_layout_count ? s.display_layout : m->display_layout_count - 1)
                           : 0;
    normalise_gated_options(m);
    if (m->language_count > 0) s.language_index = lm_clamp(s.language_index, 0, m->language_count - 1);
    if (m->deadzone_offered) {
        // Integer division rounds down to a step of 5 before the clamp: 17 becomes 15 and 63
        // becomes 60, then 50. The first entry decides and both take the result.
        const int dz = lm_clamp(s.deadzone_pct[0] / 5 * 5, 0, 50);
        s.deadzone_pct[0] = s.deadzone_pct[1] = dz;
    }
    if (m->mouse_offered) {
        // A sensitivity of 0 or less marks mouse settings that were never filled in, so the whole
        // group gets its defaults, including player one's source. Otherwise the sensitivity is
        // limited to 0.01 to 0.5 and the other choices stay.
        if (s.mouse_sensitivity <= 0.0f) {
            s.player_source[0] = 1;
            s.mouse_enabled = 1;
            s.mouse_sensitivity = 0.06f;
            s.mouse_invert_x = 0;
            s.mouse_invert_y = 1;
            s.mouse_binds[0] = 0;
            s.mouse_binds[1] = 2;
            s.mouse_binds[2] = -1;
        } else {
            s.mouse_sensitivity = s.mouse_sensitivity < 0.01f ? 0.01f : s.mouse_sensitivity > 0.5f ? 0.5f
                                                                                                  : s.mouse_sensitivity;
        }
    }
    if (m->gyro_offered) {
        // Zero or less means unset and gives 1.0; a set value is limited, so 0.1 becomes 0.25 and
        // 9 becomes 4.
        if (s.gyro_sensitivity <= 0.0f) s.gyro_sensitivity = 1.0f;
        else s.gyro_sensitivity = s.gyro_sensitivity < 0.25f ? 0.25f : s.gyro_sensitivity > 4.0f ? 4.0f
                                                                                                  : s.gyro_sensitivity;
    }
    // Zero means unset and gives 8, while other values are limited to 1 to 16: -3 becomes 1 and 40
    // becomes 16.
    if (m->profile->ws_cells_offered) s.ws_cells = s.ws_cells == 0 ? 8 : lm_clamp(s.ws_cells, 1, 16);

    // Runs once the profile and disc set are settled, and before open_setup, which reads
    // rom_selected and rom_size_text.
    launcher_model_set_rom(m, disc_path);
    launcher_model_password_reload(m);
    inspect_memcards(m);

    m->view = LAUNCHER_VIEW_DASHBOARD;
    m->exit_code = 0;
    m->player = 0;
    m->setup_open = 0;
    m->setup_step = 1;
    m->toolchain_download = 1;
    m->job_running = 0;
    m->job_spinner = 0.0f;
    m->job_progress = -1.0f;

    open_setup(m, g);
    // Selecting a file clears the error line, so the host's word on the disc it dropped comes last.
    if (g && g->media_error_text) lm_copy(m->job_error, g->media_error_text);
    placeholder_binding_texts(m);
}

// Copies the whole working record, including the repairs made at initialisation, so the caller may
// receive values that differ from those it passed in even when the user changed nothing.
void launcher_model_commit(const LauncherModel* m, RecompLauncherCSettings* out) {
    if (m && out) *out = m->settings;
}

void launcher_model_set_view(LauncherModel* m, int view) {
    // A page number outside LauncherView is ignored and not clamped, so the current page stays.
    if (!m || view < 0 || view > 6) return;
    if (m->view == LAUNCHER_VIEW_NETPLAY && view != LAUNCHER_VIEW_NETPLAY) m->netplay_page.session_active = 0;
    m->view = view;
}

void launcher_model_open_config(LauncherModel* m, int player) {
    if (!m) return;
    m->view = LAUNCHER_VIEW_CONTROLLER;
    // Player numbers outside 0 to 7 are clamped, which keeps m->player a valid index into the
    // eight-entry player arrays.
    m->player = lm_clamp(player, 0, 7);
}

int launcher_model_can_restore_defaults(const LauncherModel* m) { return m ? m->has_defaults : 0; }

// Raises the confirmation and changes no setting; launcher_model_restore_defaults applies the
// defaults and launcher_model_cancel_restore_defaults drops the question.
void launcher_model_request_restore_defaults(LauncherModel* m) {
    if (m && m->has_defaults) m->restore_prompt = 1;
}

void launcher_model_restore_defaults(LauncherModel* m) {
    if (!m || !m->has_defaults) return;
    // Replaces the whole working copy, paths and names included. The rewind pair is then repaired
    // again because the host's defaults were stored as given.
    m->settings = m->defaults;
    normalise_rewind(m->settings);
    m->restore_prompt = 0;
}

void launcher_model_cancel_restore_defaults(LauncherModel* m) {
    if (m) m->restore_prompt = 0;
}
