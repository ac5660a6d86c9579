/*
 * Defines the plain records that configuration files are read into and declares the functions that
 * read, write, edit and hash them. A reader takes a path and returns its record by value, and a
 * member the reader leaves alone keeps the initializer given here, so these initializers are the
 * defaults. The has_ members tell a value that was supplied from such a default. GameConfig
 * carries a RuntimeConfig inside it, while UserSettings repeats many of the same settings with its
 * own types and defaults, which differ in places. Records compare member by member, so a new
 * member joins the equality test by itself, provided its type can be compared.
 */
#pragma once
// Configuration records and their readers: game.toml, settings.toml, game_options.toml,
// BIOS profiles, the game.toml controller edit and the code-generation configuration hash.
// The TOML library stays out of this header; only the readers' own sources include it.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "disc/disc_identity.h"
#include "host_file.h"

namespace KestrovanV4 {

// Every TOML file is read whole (at most kHostTextFileCap bytes) and must keep these limits
// before the TOML library sees it. The library recurses per nesting level and slows down
// sharply with the number of values and with values packed onto long lines; the limits lie far
// above any real game.toml yet keep any accepted file parsing in a small fraction of a second.
inline constexpr size_t kTomlMaxNesting = 64;       // arrays and inline tables inside each other
// The scan counts marks rather than parsed values: '=', ',', an opening bracket, a table header
// and a dot inside a key. `a = [1, 2]` therefore costs three. A total of exactly 16384 passes; the
// next mark is refused.
inline constexpr size_t kTomlMaxValues = 16384;     // keys, key parts, values and array elements
// Counted per table at its '=' signs. A nested inline table starts its own count from zero and
// adds nothing to the count of the table around it.
inline constexpr size_t kTomlMaxInlineKeys = 256;   // keys of one inline table
// A name with 63 dots has 64 parts and passes; the 64th dot makes the 65th part and is refused.
inline constexpr size_t kTomlMaxKeyParts = 64;      // parts of one dotted key or table name
// Equals 67108864. A single line of 65536 bytes with 1024 counted values lands exactly on the
// limit and passes. The sum needs 64 bits: 16384 values on one line of 1 MiB would give 2^34.
inline constexpr uint64_t kTomlMaxLineWork = uint64_t(1) << 26;  // sum over lines of values x length

// One instruction word to swap. Holding the expected word next to the replacement lets the patch
// be checked against the program before it is applied.
struct RecompilerPatch {
    std::string id;
    uint32_t address = 0;      // as written
    uint32_t expected = 0;     // instruction word that must be found there
    uint32_t replacement = 0;
    std::string note;
    friend bool operator==(const RecompilerPatch&, const RecompilerPatch&) = default;
};

// A default-made site is not usable: 0 encodes a MIPS NOP, not a LUI, so both members have to be
// filled in.
struct WidescreenSignedBoundSite {
    uint32_t address = 0;
    uint32_t expected = 0;     // a LUI
    friend bool operator==(const WidescreenSignedBoundSite&, const WidescreenSignedBoundSite&) = default;
};

struct WidescreenCullKeepSite {
    uint32_t address = 0;
    uint32_t expected = 0;     // SLT/SLTU/SLTI/SLTIU
    // The four compare instructions can write only 0 or 1 to their destination register, so no
    // other value could stand in for their outcome.
    int32_t result = 0;        // 0 or 1
    friend bool operator==(const WidescreenCullKeepSite&, const WidescreenCullKeepSite&) = default;
};

// With the zero register as source, the instruction just loads its sign-extended low 16 bits. The
// constant can thus be read from the expected word: 0x24020200 is ADDIU v0,zero,0x200, which loads
// 512.
struct WidescreenAngleSite {
    uint32_t address = 0;
    uint32_t expected = 0;     // ADDI/ADDIU rt,zero,imm
    friend bool operator==(const WidescreenAngleSite&, const WidescreenAngleSite&) = default;
};

struct WidescreenAspectConeSite {
    uint32_t address = 0;
    uint32_t expected = 0;     // SLTI or SLT
    // An SLTI word carries its bound as an immediate, but an SLT word compares two registers, so
    // for SLT the threshold cannot be recovered from the expected word.
    int32_t cosine_threshold = 0;
    // The enclosing WidescreenAspectCone has four register members with these same names. They are
    // separate storage, and changing one level does not change the other.
    int32_t object_reg = 0;
    int32_t x_reg = 0;
    int32_t z_reg = 0;
    int32_t y_reg = 0;
    bool queue_guard = true;
    friend bool operator==(const WidescreenAspectConeSite&, const WidescreenAspectConeSite&) = default;
};

struct WidescreenAspectCone {
    std::vector<WidescreenAspectConeSite> sites;
    uint32_t forward_addr = 0;
    int32_t object_type_offset = 0;
    int32_t object_reg = 0;
    int32_t x_reg = 0;
    int32_t z_reg = 0;
    int32_t y_reg = 0;
    int32_t hysteresis_pixels = 0;
    int32_t queue_reserve = 0;
    // The empty braces zero the array. Without them a default-initialized cone would hold
    // indeterminate numbers, which operator== would then read.
    std::array<uint32_t, 3> queue_count_addrs{};
    std::array<int32_t, 3> queue_capacities{};
    std::array<uint32_t, 3> queue_type_masks{};
    friend bool operator==(const WidescreenAspectCone&, const WidescreenAspectCone&) = default;
};

// [widescreen.bg2d]: background column streaming.
struct WidescreenBg2d {
    uint32_t count_site = 0;
    uint32_t startcol_site = 0;
    uint32_t startx_site = 0;
    uint32_t stream_left_site = 0;
    uint32_t stream_right_site = 0;
    uint32_t bufbase_site = 0;
    uint32_t cap_site = 0;
    // Unlike the zero site addresses above, these four addresses start out pointing at fixed
    // places in memory. A game that omits them gets this layout, which fits only a program whose
    // data really lies there.
    uint32_t layer_base = 0x800971F8;
    uint32_t ring_base = 0x800A21B8;
    uint32_t map_size_addr = 0x800CD338;
    uint32_t layer_stride_addr = 0x8008EC10;
    uint32_t ring_cols = 64;
    uint32_t layer_count = 3;
    uint32_t layer_struct_stride = 84;
    uint32_t init_func = 0;
    uint32_t packet_cap = 1000;
    friend bool operator==(const WidescreenBg2d&, const WidescreenBg2d&) = default;
};

// The runtime, video, audio, controller and localization tables of game.toml.
struct RuntimeConfig {
    struct WarmCdRoute {
        int32_t arm_lba = 0;
        std::vector<int32_t> lbas;
        // Separate from RuntimeConfig::instant_max_per_frame, which starts at 0 and has a presence
        // flag. A route has no flag, so an omitted value and a written 32 look the same.
        int32_t instant_max_per_frame = 32;
        // Needed by the enclosing record: std::vector compares its elements with their own
        // operator==, so without this one comparing two RuntimeConfig objects would not compile.
        friend bool operator==(const WarmCdRoute&, const WarmCdRoute&) = default;
    };
    struct LanguageOption {
        std::string code;
        std::string label;
        friend bool operator==(const LanguageOption&, const LanguageOption&) = default;
    };

    // The flag takes part in equality too. A record with an explicit port 0 and one with no port
    // at all are unequal although both hold 0 in debug_port.
    bool has_debug_port = false;
    // TOML integers are 64 bits wide and conversion to this type wraps modulo 65536: 65537 would
    // arrive as 1 unless the range is checked before the assignment.
    uint16_t debug_port = 0;
    std::string language = "en";
    std::vector<LanguageOption> languages;
    bool has_window_title = false;
    std::string window_title;
    bool has_controller = false;
    std::string controller;
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;
    bool has_disc_speed = false;
    std::string disc_speed;
    bool has_instant_max_per_frame = false;
    uint32_t instant_max_per_frame = 0;
    std::vector<WarmCdRoute> warm_cd_routes;
    bool fast_boot = false;
    bool openbios = true;
    bool bios_hle = true;
    bool bios_hle_keep_intro = false;
    bool hle_scheduler = true;
    bool overlay_cache = false;
    bool overlay_capture_history = false;
    std::string overlay_capture_persist_dir;
    bool turbo_loads = false;
    // Together with turbo_loads this gives three states. Flag set and value false is an explicit
    // off, which differs from a file that does not mention the setting.
    bool has_turbo_loads = false;
    bool offer_turbo_loads = false;
    bool has_offer_turbo_loads = false;
    bool turbo_audio_sink = false;
    bool idle_skip = false;
    bool has_overlay_autocompile_cmd = false;
    std::string overlay_autocompile_cmd;
    bool has_overlay_autocompile_cmd_tcc = false;
    std::string overlay_autocompile_cmd_tcc;
    std::string overlay_backend;
    // Zero is also a number a file can give, so the flag, not the value, has to decide whether a
    // floor was set.
    bool has_overlay_region_floor = false;
    uint32_t overlay_region_floor = 0;
    std::vector<uint32_t> overlay_native_block;
    bool has_tolvane_timing = false;
    std::string tolvane_mode = "stock";
    uint32_t tolvane_extra_early = 0;
    uint32_t tolvane_extra_late = 0;
    // Unsigned here but int32_t in UserSettings, as are texture_filtering, fmv_filter, renderer
    // and crt_filter. In a direct comparison of the two a negative setting turns into a huge
    // number, -1 into 4294967295.
    uint32_t supersampling = 1;
    // Starts at 0 here but at 1280 in UserSettings. Copying the user's width without looking at
    // has_window_width would replace the 0 by a width nobody chose.
    uint32_t window_width = 0;
    bool antialiasing = true;
    uint32_t texture_filtering = 0;
    uint32_t fmv_filter = 0;
    uint32_t renderer = 1;
    bool geometry_correction = false;
    bool perspective_texturing = false;
    bool pgxp_cpu_mode = false;
    // Equality on this member is plain floating-point comparison. TOML can spell nan, and a NaN
    // here would make a record unequal even to its own copy.
    double pgxp_tolerance = 0.5;
    bool offer_vulkan = false;
    bool low_latency_input = true;
    int32_t vsync = 1;
    bool frame_interpolation = false;
    int32_t frame_interpolation_fps = 0;
    bool offer_frame_interpolation = true;
    uint32_t crt_filter = 0;
    bool scanlines = false;
    double scanline_strength = 0.5;
    bool auto_skip_fmv = false;
    bool offer_skip_fmv = true;
    uint32_t fmv_skip_total_table = 0;
    uint32_t fmv_skip_movie_id = 0;
    uint32_t fmv_skip_end_total = 0;
    bool fmv_skip_no_xa = false;
    uint32_t fmv_skip_no_xa_hold = 4;
    // The ratio stays as two integers, so no rounding enters. Equality looks at the numbers and
    // not at the quotient: 4:3 and 8:6 count as different.
    int32_t aspect_w = 4;
    int32_t aspect_h = 3;
    uint32_t buffer_ms = 180;
    bool spu_hq = false;
    // One flag stands for both modes, so it cannot tell which of the two players was configured.
    // The devices below have a flag each.
    bool has_pad_modes = false;
    int32_t p1_mode = 1;
    int32_t p2_mode = 1;
    bool has_p1_device = false;
    bool has_p2_device = false;
    std::string p1_device;
    std::string p2_device;
    bool lock_mode = false;
    bool lock_device = false;
    bool has_deadzone = false;
    // The default differs from the 3277 in UserSettings, so has_deadzone has to be consulted
    // before this 0 is taken as a choice.
    uint32_t deadzone = 0;
    bool has_multitap_port = false;
    uint32_t multitap_port = 1;
    bool has_multitap_analog = false;
    bool multitap_analog = true;
    bool legacy_pad_config = false;
    bool has_anti_deadzone = false;
    uint32_t anti_deadzone = 0;
    friend bool operator==(const RuntimeConfig&, const RuntimeConfig&) = default;
};

// game.toml as loaded.
struct GameConfig {
    std::filesystem::path config_path;
    std::filesystem::path project_root;
    std::string name;
    std::string id;
    std::string region;
    int32_t players = 1;
    std::filesystem::path exe_path;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    uint32_t stack_base = 0;
    std::vector<std::filesystem::path> discs;
    std::vector<std::string> disc_serials;
    // Any 32-bit number, 0 included, is a possible CRC, so presence needs a flag of its own. A
    // SHA-1 written as text is never empty, so disc_sha1 can do without one.
    bool has_disc_crc = false;
    uint32_t disc_crc = 0;
    std::string disc_sha1;
    NetplayDiscExpect netplay_expect;
    std::vector<std::string> required_disc_fps;
    std::string local_viewport;
    std::string local_viewport_aspect;
    std::filesystem::path seeds;
    std::filesystem::path bios_thunks;
    std::filesystem::path bios_config;
    std::filesystem::path out_dir;
    bool strict = true;
    std::string discovery = "whole-image";
    std::string out_stem;
    std::vector<RecompilerPatch> patches;
    RuntimeConfig runtime;
    std::vector<uint32_t> sprite_tag_funcs;
    uint32_t sprite_anchor_addr = 0;
    bool hud_sprt_squash = false;
    bool auto_ui_squash = false;
    std::vector<uint32_t> data_shard_funcs;
    std::vector<uint32_t> mod_function_entry_funcs;
    std::vector<uint32_t> hot_funcs;
    bool load_charge_batch = false;
    std::vector<uint32_t> load_charge_batch_funcs;
    uint32_t vsync_query_func = 0;
    uint32_t vsync_query_counter_addr = 0;
    uint32_t vsync_query_gpustat_ptr_addr = 0;
    uint32_t vsync_query_timer1_ptr_addr = 0;
    uint32_t vsync_query_timer1_cache_addr = 0;
    std::vector<uint32_t> event_horizon_sites;
    std::vector<uint32_t> event_horizon_extra_sites;
    bool event_horizon_any = false;
    // Order and duplicates in these lists matter to operator== but not to ConfigHash::words. {2,
    // 1, 1} and {1, 2} are unequal as vectors, yet words feeds the count 2 and the values 1 and 2
    // for either.
    std::vector<uint32_t> cull_bias;
    std::vector<uint32_t> cull_range;
    std::vector<uint32_t> cull_a1;
    std::vector<uint32_t> cull_screen_x;
    std::vector<uint32_t> cull_slti;
    std::vector<uint32_t> cull_slti_lower;
    std::vector<uint32_t> cull_bltz;
    std::vector<uint32_t> cull_negsub;
    std::vector<uint32_t> cull_vxrange;
    std::vector<uint32_t> cull_depth;
    std::vector<uint32_t> cull_plane_nx;
    std::vector<uint32_t> cull_xclip_load;
    std::vector<uint32_t> cull_nclip_keep;
    std::vector<uint32_t> cull_nclip_exact;
    std::vector<uint32_t> cull_branch_keep;
    std::vector<WidescreenCullKeepSite> cull_keep;
    std::vector<WidescreenAngleSite> cull_angle;
    WidescreenAspectCone aspect_cone;
    int32_t guard_pixels = 0;
    int32_t activation_guard_pixels = 0;
    // This list and the next do not start empty. Reading with append_hex_list would add to these
    // defaults, while assigning the result of get_hex_list replaces them, and an empty array in
    // the file then leaves an empty list.
    std::vector<uint32_t> cull_w_imms{0x140, 0x141};
    std::vector<uint32_t> cull_h_imms{0xE0, 0xF1};
    std::vector<uint32_t> backdrop_x;
    std::vector<uint32_t> backdrop_unsquash;
    std::vector<uint32_t> dome_call_sites;
    bool auto_screen_x = false;
    bool auto_backdrop = false;
    bool full_2d = false;
    bool gte_game_mode = false;
    bool precise_nclip = false;
    uint32_t gameplay_state_addr = 0;
    std::vector<uint32_t> gameplay_state_values;
    bool native_wide = true;
    bool nw_hud_corners = false;
    uint32_t nw_left_hud_packet_lo = 0;
    uint32_t nw_left_hud_packet_hi = 0;
    bool nw_backdrop = false;
    bool clear_reveal = false;
    bool nw_flat_backdrop = false;
    bool nw_phase_backdrop = false;
    bool nw_textured_edges = false;
    int32_t nw_textured_edge_scale = 0;
    bool nw_full_mirror = false;
    std::vector<WidescreenSignedBoundSite> signed_x_bounds;
    bool offer = true;
    // Not the same member as runtime.offer_vulkan. A GameConfig holds both, and setting one leaves
    // the other as it was.
    bool offer_vulkan = false;
    bool adaptive_view = false;
    bool offer_ultrawide = false;
    WidescreenBg2d bg2d;
    friend bool operator==(const GameConfig&, const GameConfig&) = default;
};

// settings.toml as loaded. Every setting carries a presence flag; only flagged settings are written.
struct UserSettings {
    // Set apart from the presence flags because a file that did not parse and a file that sets
    // nothing could otherwise look alike. It takes part in equality like the other members.
    bool had_syntax_error = false;
    // Value and flag have to be changed together. Assigning renderer alone alters the record in
    // memory, but the setting is missing from the saved text.
    bool has_renderer = false;               int32_t renderer = 1;
    bool has_supersampling = false;          int32_t supersampling = 1;
    bool has_window_width = false;           uint32_t window_width = 1280;
    bool has_antialiasing = false;           bool antialiasing = true;
    bool has_texture_filtering = false;      int32_t texture_filtering = 0;
    bool has_fmv_filter = false;             int32_t fmv_filter = 0;
    bool has_geometry_correction = false;    bool geometry_correction = false;
    bool has_perspective_texturing = false;  bool perspective_texturing = false;
    bool has_crt_filter = false;             int32_t crt_filter = 0;
    bool has_scanlines = false;              bool scanlines = false;
    bool has_scanline_strength = false;      double scanline_strength = 0.5;
    bool has_auto_skip_fmv = false;          bool auto_skip_fmv = false;
    bool has_turbo_loads = false;            bool turbo_loads = false;
    bool has_fast_boot = false;              bool fast_boot = false;
    // Starts false while RuntimeConfig::bios_hle starts true. Using this value without testing
    // has_bios_hle would switch the feature off for users who never touched it.
    bool has_bios_hle = false;               bool bios_hle = false;
    bool has_fullscreen = false;             uint32_t fullscreen = 0;
    bool has_low_latency_input = false;      bool low_latency_input = true;
    bool has_vsync = false;                  int32_t vsync = 1;
    bool has_frame_interpolation = false;    bool frame_interpolation = false;
    bool has_frame_interpolation_fps = false; int32_t frame_interpolation_fps = 0;
    bool has_skip_launcher = false;          bool skip_launcher = false;
    bool has_player_name = false;            std::string player_name;
    bool has_lobby_url = false;              std::string lobby_url;
    // One flag covers both numbers, so they have to be replaced as a pair; a new width with the
    // old height would be saved as a ratio nobody entered.
    bool has_aspect_ratio = false;           int32_t aspect_w = 4; int32_t aspect_h = 3;
    bool has_adaptive_view = false;          bool adaptive_view = false;
    bool has_rewind = false;                 bool rewind = false;
    bool has_rewind_depth = false;           int32_t rewind_depth = 50;
    bool has_rewind_interval = false;        int32_t rewind_interval = 15;
    bool has_rewind_pad = false;             uint32_t rewind_pad = 1272;
    bool has_save_state_menu_pad = false;    uint32_t save_state_menu_pad = 2040;
    bool has_fast_forward_pad = false;       uint32_t fast_forward_pad = 1528;
    bool has_fast_forward_toggle_pad = false; uint32_t fast_forward_toggle_pad = 0;
    bool has_spu_hq = false;                 bool spu_hq = false;
    bool has_frequency = false;              int32_t frequency = 44100;
    bool has_bios_path = false;              std::filesystem::path bios_path;
    bool has_disc_path = false;              std::filesystem::path disc_path;
    bool has_disc_selected = false;          int32_t disc_selected = 1;
    bool has_memcard_dir = false;            std::filesystem::path memcard_dir;
    bool has_card1 = false;                  std::filesystem::path card1;
    bool has_card2 = false;                  std::filesystem::path card2;
    bool has_enable1 = false;                bool enable1 = true;
    bool has_enable2 = false;                bool enable2 = true;
    std::array<bool, 5> has_pad_device{};
    // Index i in the pad arrays and in their flag arrays belongs to the same pad, counted from 0.
    // Only pad 0 starts with a device.
    std::array<std::string, 5> pad_device{"keyboard", "none", "none", "none", "none"};
    std::array<bool, 5> has_pad_mode{};
    // The five values are spelled out because a shorter list zero-fills the rest: {1} would mean
    // 1, 0, 0, 0, 0.
    std::array<int32_t, 5> pad_mode{1, 1, 1, 1, 1};
    std::array<bool, 5> has_pad_deadzone{};
    std::array<uint32_t, 5> pad_deadzone{3277, 3277, 3277, 3277, 3277};
    // A further dead zone next to the five per-pad ones, with its own flag. Setting it changes
    // neither pad_deadzone nor has_pad_deadzone.
    bool has_deadzone = false;               uint32_t deadzone = 3277;
    bool has_multitap = false;               bool multitap = true;
    bool has_multitap_analog = false;        bool multitap_analog = true;
    bool has_language = false;               std::string language = "en";
    bool has_tolvane_mode = false;           std::string tolvane_mode = "stock";
    bool has_tolvane_extra_early = false;    uint32_t tolvane_extra_early = 0;
    bool has_tolvane_extra_late = false;     uint32_t tolvane_extra_late = 0;
    friend bool operator==(const UserSettings&, const UserSettings&) = default;
};

// One adjustable game option of game_options.toml.
struct GameOption {
    std::string name;
    uint32_t addr = 0;
    uint32_t size = 0;           // 1 or 2 bytes
    uint32_t init_store_pc = 0;
    // Without a range both bounds stay 0, which would otherwise read as a range that admits only
    // 0. The bounds have to be ignored while this is false.
    bool has_range = false;
    int64_t min = 0;
    int64_t max = 0;
    friend bool operator==(const GameOption&, const GameOption&) = default;
};

// A BIOS profile: one BIOS image described for the recompiler's build.
struct BiosProfile {
    struct Vector {
        uint32_t ram_addr = 0;
        uint32_t index_reg = 0;
        uint32_t table_rom_addr = 0;
        uint32_t table_count = 0;
        uint32_t table_ram_addr = 0;
        friend bool operator==(const Vector&, const Vector&) = default;
    };
    struct Alias {
        uint32_t ram_addr = 0;
        uint32_t target_key = 0;
        friend bool operator==(const Alias&, const Alias&) = default;
    };
    struct Copy {
        std::string name;
        // The record names no end in RAM, so the length of a copy can come only from this pair of
        // ROM addresses.
        uint32_t rom_lo = 0;
        uint32_t rom_hi = 0;
        uint32_t ram_lo = 0;
        uint32_t runtime_base = 0;
        bool dispatch_from_ram = false;   // dispatch_key "ram" (true) or "rom"
        bool kernel_bless = false;
        friend bool operator==(const Copy&, const Copy&) = default;
    };

    std::filesystem::path config_path;
    std::filesystem::path project_root;
    std::string name;
    std::string id;
    std::filesystem::path rom;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    std::string image_sha256;
    bool redistributable = false;
    std::filesystem::path seeds;
    std::filesystem::path out_dir;
    bool strict = true;
    std::string out_stem;
    std::vector<Vector> bios_vectors;
    std::vector<Alias> bios_aliases;
    std::vector<Copy> copies;
    std::vector<uint32_t> install_slots;
    uint32_t shell_entry_phys = 0;
    uint32_t deliver_event_ret = 0;
    friend bool operator==(const BiosProfile&, const BiosProfile&) = default;
};

// Readers. The strict ones throw std::runtime_error (or the TOML library's own error) on the first fault.
GameConfig load_game_config(const std::filesystem::path& path);
// The result can carry had_syntax_error, so a caller cannot rely on an exception alone to learn
// that the text was malformed.
UserSettings load_user_settings(const std::filesystem::path& path);
bool save_user_settings(const std::filesystem::path& path, const UserSettings& settings);
std::vector<GameOption> load_game_options(const std::filesystem::path& path);
BiosProfile load_bios_config(const std::filesystem::path& path);

// The text save_user_settings writes.
std::string format_user_settings(const UserSettings& settings);

uint32_t overlay_codegen_config_hash(const GameConfig& config);
namespace ConfigHash {
// Feeds a named group: name, count of distinct values, distinct values ascending.
void words(uint32_t& state, std::string_view name, std::vector<uint32_t> values);
}

// Helpers shared by the readers.
uint64_t parse_hex(const std::string& text, const std::string& field_name);
// Success comes back as the return value and the numbers through the references, so the result has
// to be tested before either number is used.
bool parse_aspect_ratio(const std::string& text, int32_t& width_out, int32_t& height_out);
int32_t pad_mode_from_string(const std::string& text, int32_t fallback);
int32_t pad_mode_from_settings_string(const std::string& text, int32_t fallback);
const char* pad_mode_to_string(int32_t mode);
std::string derive_out_stem(const std::string& name);
std::filesystem::path find_project_root(const std::filesystem::path& file);

// Sets `key = true|false` in game.toml's [controller] table, keeping every other byte of the file.
bool upsert_game_toml_controller_bool(const std::filesystem::path& path, const char* key, bool value);

// Replaces `path` with `bytes` through a temporary file in the same folder and a rename, so a
// crash leaves either the old file or the new one. A symbolic link is followed, not replaced.
bool write_file_replacing(const std::filesystem::path& path, std::string_view bytes);

}  // namespace KestrovanV4
