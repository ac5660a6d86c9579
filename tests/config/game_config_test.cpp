/*
 * Exercises load_game_config by writing TOML text into a temporary project, loading it and
 * comparing the returned GameConfig, or the thrown message, with literal expectations. Two text
 * fragments, kGame and kRec, together form a file that loads; the tests append to them or replace
 * parts, and appended keys land in whichever TOML table was opened last. Defaults are pinned first
 * as whole dumps, then refused inputs by message, then accepted values field by field. Many limits
 * are covered from both sides, so a changed rule in the reader can touch two tests. No state
 * passes between tests, as each one makes its own TempProject.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "config/config_loader.h"
#include "config_dump.h"
#include "config_test_util.h"

using namespace KestrovanV4;
using kvtest::error_of;
using kvtest::replace_all;
using kvtest::TempProject;

namespace {

// Gives every layout key by hand, so the reader needs no header from main.exe, a file that only
// LayoutKeysComeFromTheExeHeader creates. The text ends inside [game]: lines put directly after
// it, such as players = 2, become [game] keys.
const std::string kGame =
    "[game]\nname = \"Demo\"\nexe = \"main.exe\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010100\"\n"
    "text_size = \"0x1000\"\nstack_base = \"0x801FFF00\"\n";
// Ends inside [recompiler], so strict, discovery or hot_funcs can follow without a header of their
// own.
const std::string kRec = "[recompiler]\nseeds = \"seeds.txt\"\n";

// Each call overwrites game.toml, so one TempProject can serve several loads in a row. Other files
// in the folder stay, such as a main.exe written earlier.
GameConfig load_text(const TempProject& p, const std::string& text) { return load_game_config(p.write("game.toml", text)); }

// A PS-X EXE with the header words the game.toml reader takes its defaults from.
std::string make_exe(uint32_t pc0, uint32_t t_addr, uint32_t t_size, uint32_t stack) {
    std::string bytes(2048 + t_size, '\0');
    std::memcpy(bytes.data(), "PS-X EXE", 8);
    // Copies four bytes to an offset in the header, in the byte order of the machine that runs the
    // test.
    auto put = [&](size_t off, uint32_t w) { std::memcpy(bytes.data() + off, &w, 4); };
    put(0x10, pc0);
    put(0x18, t_addr);
    put(0x1C, t_size);
    put(0x38, stack);
    return bytes;
}

// Pins what a file with just [game] and [recompiler] yields. Two large groups of settings are
// compared as dumped text, so a changed default in either dump fails here. main.exe does not exist
// in this folder: exe_path is resolved without the file being there.
TEST(GameConfig, NoOptionalTablesGivesTheDefaults) {
    TempProject p;
    const GameConfig c = load_text(p, kGame + kRec);
    const auto root = p.root();
    EXPECT_EQ(c.config_path, root / "game.toml");
    EXPECT_EQ(c.project_root, root);
    EXPECT_EQ(c.name, "Demo");
    EXPECT_EQ(c.players, 1);
    EXPECT_EQ(c.exe_path, root / "main.exe");
    EXPECT_EQ(c.load_address, 0x80010000u);
    EXPECT_EQ(c.entry_pc, 0x80010100u);
    EXPECT_EQ(c.text_size, 0x1000u);
    EXPECT_EQ(c.stack_base, 0x801FFF00u);
    // has_disc_crc is a separate flag because 0 is a valid CRC: IdentityRules loads disc_crc = "0"
    // and expects the flag to be set with a value of 0.
    EXPECT_TRUE(c.discs.empty() && c.disc_serials.empty() && !c.has_disc_crc && c.disc_sha1.empty());
    EXPECT_EQ(c.netplay_expect, NetplayDiscExpect{});
    EXPECT_EQ(c.seeds, root / "seeds.txt");
    // An absent bios_thunks stays an empty path and is not joined to the project root, unlike
    // out_dir, which falls back to a folder under it.
    EXPECT_EQ(c.bios_thunks, std::filesystem::path());
    EXPECT_EQ(c.out_dir, root / "generated");
    EXPECT_TRUE(c.strict);
    EXPECT_EQ(c.discovery, "whole-image");
    EXPECT_EQ(c.out_stem, "main");
    EXPECT_TRUE(c.patches.empty());

    // Dump lines read field=value, and a name ending in # carries an element count. The whole dump
    // is one string, so the order of the lines matters as well as the values: a field added to the
    // dump must be added here in the same place.
    EXPECT_EQ(kvtest::dump_runtime(c.runtime),
              "has_debug_port=false\ndebug_port=0\nlanguage='en'\nlanguages#=0\nhas_window_title=false\n"
              "window_title=''\nhas_controller=false\ncontroller=''\nhas_memcard_dir=false\nmemcard_dir=''\n"
              "has_disc_speed=false\ndisc_speed=''\nhas_instant_max_per_frame=false\ninstant_max_per_frame=0\n"
              "warm_cd_routes#=0\nfast_boot=false\nopenbios=true\nbios_hle=true\nbios_hle_keep_intro=false\n"
              "hle_scheduler=true\noverlay_cache=false\noverlay_capture_history=false\noverlay_capture_persist_dir=''\n"
              "turbo_loads=false\nhas_turbo_loads=false\noffer_turbo_loads=false\nhas_offer_turbo_loads=false\n"
              "turbo_audio_sink=false\nidle_skip=false\nhas_overlay_autocompile_cmd=false\noverlay_autocompile_cmd=''\n"
              "has_overlay_autocompile_cmd_tcc=false\noverlay_autocompile_cmd_tcc=''\noverlay_backend=''\n"
              "has_overlay_region_floor=false\noverlay_region_floor=0\noverlay_native_block=[]\n"
              "has_tolvane_timing=false\ntolvane_mode='stock'\ntolvane_extra_early=0\ntolvane_extra_late=0\n"
              "supersampling=1\nwindow_width=0\nantialiasing=true\ntexture_filtering=0\nfmv_filter=0\nrenderer=1\n"
              "geometry_correction=false\nperspective_texturing=false\npgxp_cpu_mode=false\npgxp_tolerance=0.5\n"
              "offer_vulkan=false\nlow_latency_input=true\nvsync=1\nframe_interpolation=false\n"
              "frame_interpolation_fps=0\noffer_frame_interpolation=true\ncrt_filter=0\nscanlines=false\n"
              "scanline_strength=0.5\nauto_skip_fmv=false\noffer_skip_fmv=true\nfmv_skip_total_table=0\n"
              "fmv_skip_movie_id=0\nfmv_skip_end_total=0\nfmv_skip_no_xa=false\nfmv_skip_no_xa_hold=4\naspect_w=4\n"
              "aspect_h=3\nbuffer_ms=180\nspu_hq=false\nhas_pad_modes=false\np1_mode=1\np2_mode=1\n"
              "has_p1_device=false\nhas_p2_device=false\np1_device=''\np2_device=''\nlock_mode=false\n"
              "lock_device=false\nhas_deadzone=false\ndeadzone=0\nhas_multitap_port=false\nmultitap_port=1\n"
              "has_multitap_analog=false\nmultitap_analog=true\nlegacy_pad_config=false\nhas_anti_deadzone=false\n"
              "anti_deadzone=0\n");

    // Some of these defaults return in WidescreenTreeValues: cull_w_imms and cull_h_imms are
    // replaced there, while ring_base and layer_count must survive a partly filled table.
    EXPECT_EQ(kvtest::dump_game_extras(c),
              "sprite_tag_funcs=[]\nsprite_anchor_addr=0\nhud_sprt_squash=false\nauto_ui_squash=false\n"
              "data_shard_funcs=[]\nmod_function_entry_funcs=[]\nhot_funcs=[]\nload_charge_batch=false\n"
              "load_charge_batch_funcs=[]\nvsync_query_func=0\nvsync_query_counter_addr=0\n"
              "vsync_query_gpustat_ptr_addr=0\nvsync_query_timer1_ptr_addr=0\nvsync_query_timer1_cache_addr=0\n"
              "event_horizon_sites=[]\nevent_horizon_extra_sites=[]\nevent_horizon_any=false\n"
              "cull_bias=[]\ncull_range=[]\ncull_a1=[]\ncull_screen_x=[]\ncull_slti=[]\ncull_slti_lower=[]\n"
              "cull_bltz=[]\ncull_negsub=[]\ncull_vxrange=[]\ncull_depth=[]\ncull_plane_nx=[]\ncull_xclip_load=[]\n"
              "cull_nclip_keep=[]\ncull_nclip_exact=[]\ncull_branch_keep=[]\ncull_keep#=0\ncull_angle#=0\n"
              "aspect_cone.sites#=0\naspect_cone.forward_addr=0\nguard_pixels=0\nactivation_guard_pixels=0\n"
              "cull_w_imms=[0x140,0x141]\ncull_h_imms=[0xE0,0xF1]\nbackdrop_x=[]\nbackdrop_unsquash=[]\n"
              "dome_call_sites=[]\nauto_screen_x=false\nauto_backdrop=false\nfull_2d=false\ngte_game_mode=false\n"
              "precise_nclip=false\ngameplay_state_addr=0\ngameplay_state_values=[]\nnative_wide=true\n"
              "nw_hud_corners=false\nnw_left_hud_packet_lo=0\nnw_left_hud_packet_hi=0\nnw_backdrop=false\n"
              "clear_reveal=false\nnw_flat_backdrop=false\nnw_phase_backdrop=false\nnw_textured_edges=false\n"
              "nw_textured_edge_scale=0\nnw_full_mirror=false\nsigned_x_bounds#=0\noffer=true\noffer_vulkan=false\n"
              "adaptive_view=false\noffer_ultrawide=false\ncount_site=0\nstartcol_site=0\nstartx_site=0\n"
              "stream_left_site=0\nstream_right_site=0\nbufbase_site=0\ncap_site=0\nlayer_base=0x800971F8\n"
              "ring_base=0x800A21B8\nmap_size_addr=0x800CD338\nlayer_stride_addr=0x8008EC10\nring_cols=64\n"
              "layer_count=3\nlayer_struct_stride=84\ninit_func=0\npacket_cap=1000\n");
}

// A table header with no keys under it must count the same as no table. A reader that set a has_
// flag on seeing the header alone would fail here. The empty [load_accel.vsync_query] is accepted
// because none of its five words is set, while two out of five are refused in EveryReaderMessage.
TEST(GameConfig, EmptyTablesKeepTheDefaults) {
    TempProject p;
    const GameConfig bare = load_text(p, kGame + kRec);
    const GameConfig empty = load_text(
        p, kGame + kRec +
               "[widescreen]\n[widescreen.cull]\n[widescreen.bg2d]\n[widescreen.backdrop]\n[widescreen.dome]\n"
               "[netplay]\n[video]\n[audio]\n[controller]\n[runtime]\n[localization]\n[data_shards]\n"
               "[load_accel.vsync_query]\n");
    EXPECT_EQ(kvtest::dump_game_extras(empty), kvtest::dump_game_extras(bare));
    RuntimeConfig rt = empty.runtime;
    // Compared with operator==, so a failure reports only that the two differ, not which field
    // does.
    EXPECT_TRUE(rt == bare.runtime);
}

// Every message of the reader, each from its own fixture. {F} is the absolute path of game.toml.
struct MessageCase {
    // Printed on failure, since the cases run in one loop and share the same assertion lines.
    const char* label;
    std::string text;
    // Compared in full, punctuation included, once {F} is replaced. Messages without {F} are those
    // that do not carry the path. One that begins with "TOML syntax error" is compared only up to
    // its own length.
    std::string message;
};

// Where a text breaks two rules, the case fixes which check comes first. Patch 'a' is both
// repeated and at 0x80010002, and the alignment message must win. gameplay_state_addr = "zz" lacks
// its partner key, and the pairing message must come before the hex error. A bad debug_port beside
// a bad edge scale must report [widescreen]. Reordering checks in the reader changes these
// results.
TEST(GameConfig, EveryReaderMessage) {
    // Base for cases that open their own table. The angle cases vary one instruction word:
    // 0x24020000 has immediate 0 and 0x24020400 has 1024, both just outside [1, 1023], and
    // 0x24820010 has source register 4 where the rule wants register zero.
    const std::string g = kGame + kRec;
    // For keys of [widescreen] itself. The packet range needs lo strictly below hi, so 0x10 to
    // 0x10 fails just as a reversed pair does. The edge scale is 0 or 100 to 400, hence the tries
    // with 99 and 401.
    const std::string ws = g + "[widescreen]\n";
    // For the scalar keys and site lists of [widescreen.cull]. A bad list element is reported by
    // its text under the list's key, without an index: "x1" in second place names only bias_sites.
    const std::string cull = g + "[widescreen.cull]\n";
    // The cone table is built in parts so that a case can spoil one value with replace_all and
    // keep the rest valid. replace_all changes every match, so a search text has to be unique:
    // 0x80020000 occurs only as forward_addr.
    const std::string cone_head =
        g + "[widescreen.cull.aspect_cone]\nforward_addr = \"0x80020000\"\nobject_type_offset = 4\nobject_reg = 4\n"
            "x_reg = 5\nz_reg = 6\ny_reg = 7\n";
    // Three parallel lists with one entry per queue. Count addresses are even, masks share no bit
    // and capacities exceed queue_reserve. Changing mask 4 to 3 collides with mask 1 (3 & 1 = 1),
    // and queue_reserve = 8 is not smaller than a capacity of 8, so both are refused.
    const std::string cone_queues = "queue_count_addrs = [\"0x80030000\", \"0x80030002\", \"0x80030004\"]\n"
                                    "queue_capacities = [8, 8, 8]\nqueue_type_masks = [\"1\", \"2\", \"4\"]\n";
    // Valid except that it has no sites, and still open for keys: hysteresis_pixels can be
    // appended directly. Once slt_site follows, the site is the open table, and later keys such as
    // cosine_threshold belong to it.
    const std::string cone = cone_head + cone_queues;
    // 0x0085102A is SLT $2, $4, $5, with opcode 0 and function 0x2A; ending in 2B it would be the
    // unsigned SLTU, which a site refuses. SLT compares two registers and has no immediate to take
    // a threshold from, so cases aimed at later site rules append cosine_threshold. Cases aimed at
    // the cone table leave it out, because the table's own checks come before those of its sites.
    const std::string slt_site = "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80040000\"\nexpected = \"0x0085102A\"\n";
    // ring_cols = 48 is positive but no power of two, and 0 already fails as not positive.
    // packet_cap = 4294967296 is 2^32, one more than 32 bits can hold. These messages name the
    // full key and leave out the file path.
    const std::string bg = g + "[widescreen.bg2d]\n";
    const std::string rt = g + "[runtime]\n";
    // The filter and vsync words are matched as written: Bilinear and On are refused and echoed
    // with their capitals, unlike the [runtime] controller, which is echoed in lower case.
    // frame_interpolation_fps takes 0 or at least 90, so 60 and -5 fail with one message.
    const std::string vid = g + "[video]\n";
    // A complete route, left open so that a case can add a rate. The 17-route case swaps 100 for 0
    // to 16 in turn, which keeps the routes distinct, so the limit of 16 is what fails. Routes are
    // duplicates when arm and first LBA match: lbas [200, 1] and [200] collide under arm 100.
    const std::string route = "[[runtime.warm_cd_routes]]\narm_lba = 100\nlbas = [200]\n";
    // Addresses that differ only in their segment count as one site: 0x80010000 and 0xA0010000 are
    // both physical 0x00010000. The patch message prints that physical address, while the keep
    // message prints the second entry as written, 0xA0010000. Cases that leave out a layout key
    // name missing.exe, so there is no header to take the value from.
    const MessageCase cases[] = {
        {"syntax", "name = \"unclosed\n", "TOML syntax error in {F}: "},
        {"nesting too deep", "x = " + std::string(65, '[') + std::string(65, ']') + "\n" + g, "TOML syntax error in {F}: "},
        {"no game table", kRec, "{F}: missing [game] (or [program]) block"},
        {"no exe or rom", "[game]\nname = \"x\"\n" + kRec, "{F}: [game] missing 'exe' or 'rom' field"},
        {"no load address", "[game]\nname = \"x\"\nexe = \"missing.exe\"\ntext_size = \"0x1000\"\n" + kRec,
         "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header"},
        {"no text size", "[game]\nname = \"x\"\nexe = \"missing.exe\"\nload_address = \"0x80010000\"\n" + kRec,
         "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header"},
        {"bad hex", "[game]\nname = \"x\"\nexe = \"m\"\nload_address = \"zz\"\n" + kRec,
         "config field 'game.load_address': expected hex string, got 'zz' (stoul)"},
        {"hex with trailing junk", "[game]\nname = \"x\"\nexe = \"m\"\nload_address = \"0x8001_0000\"\n" + kRec,
         "config field 'game.load_address': expected hex string, got '0x8001_0000' (stoul)"},
        {"viewport", g + "[netplay]\nlocal_viewport = \"Side\"\n",
         "[netplay] local_viewport must be \"vertical_split\", got 'side'"},
        {"viewport aspect", g + "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_aspect = \"4:3\"\n",
         "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", or \"adaptive\", got '4:3'"},
        {"aspect without viewport", g + "[netplay]\nlocal_viewport_aspect = \"21:9\"\n",
         "[netplay] local_viewport_aspect requires local_viewport"},
        {"no recompiler", kGame, "{F}: missing [recompiler] block"},
        {"no seeds", kGame + "[recompiler]\nstrict = false\n", "{F}: [recompiler] missing 'seeds' field"},
        {"discovery case", g + "discovery = \"Reachable\"\n", "{F}: [recompiler].discovery must be 'whole-image' or 'reachable'"},
        {"patch empty id",
         g + "[[recompiler.patch]]\nid = \"\"\naddress = \"0x80010000\"\nexpected = \"0\"\nreplacement = \"0\"\n",
         "recompiler.patch.id must not be empty"},
        {"patch misaligned before duplicate",
         g + "[[recompiler.patch]]\nid = \"a\"\naddress = \"0x80010000\"\nexpected = \"0\"\nreplacement = \"0\"\n"
             "[[recompiler.patch]]\nid = \"a\"\naddress = \"0x80010002\"\nexpected = \"0\"\nreplacement = \"0\"\n",
         "{F}: recompiler patch 'a' address 0x80010002 is not instruction-aligned"},
        {"patch duplicate id",
         g + "[[recompiler.patch]]\nid = \"a\"\naddress = \"0x80010000\"\nexpected = \"0\"\nreplacement = \"0\"\n"
             "[[recompiler.patch]]\nid = \"a\"\naddress = \"0x80010004\"\nexpected = \"0\"\nreplacement = \"0\"\n",
         "{F}: duplicate [[recompiler.patch]] id 'a'"},
        {"patch duplicate across KSEG aliases",
         g + "[[recompiler.patch]]\nid = \"a\"\naddress = \"0x80010000\"\nexpected = \"0\"\nreplacement = \"0\"\n"
             "[[recompiler.patch]]\nid = \"b\"\naddress = \"0xA0010000\"\nexpected = \"0\"\nreplacement = \"0\"\n",
         "{F}: duplicate [[recompiler.patch]] physical address 0x00010000 (KUSEG/KSEG aliases are one site)"},
        {"vsync query partial", g + "[load_accel.vsync_query]\nfunc = \"0x80010000\"\ncounter_addr = \"0x80020000\"\n",
         "{F}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and timer1_cache_addr "
         "must be set together"},
        // [widescreen]
        {"sprite anchor", ws + "sprite_tag_funcs = [\"0x80010000\"]\n", "{F}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
        {"gameplay pair before parse", ws + "gameplay_state_addr = \"zz\"\n",
         "{F}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together"},
        {"gameplay empty", ws + "gameplay_state_addr = \"0x80010000\"\ngameplay_state_values = []\n",
         "{F}: [widescreen] gameplay_state_values must not be empty"},
        {"hud packet pair", ws + "nw_left_hud_packet_lo = \"0x10\"\n",
         "{F}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together"},
        {"hud packet reversed", ws + "nw_left_hud_packet_lo = \"0x80000000\"\nnw_left_hud_packet_hi = \"0x10\"\n",
         "{F}: [widescreen] nw_left_hud_packet range is empty or reversed"},
        {"hud packet empty", ws + "nw_left_hud_packet_lo = \"0x10\"\nnw_left_hud_packet_hi = \"0x10\"\n",
         "{F}: [widescreen] nw_left_hud_packet range is empty or reversed"},
        {"edge scale 99", ws + "nw_textured_edge_scale = 99\n", "{F}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"edge scale 401", ws + "nw_textured_edge_scale = 401\n", "{F}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"signed bound not LUI", g + "[[widescreen.signed_x_bound]]\naddress = \"0x80010000\"\nexpected = \"0x24020001\"\n",
         "{F}: [[widescreen.signed_x_bound]] expected must be LUI"},
        {"signed bound duplicate",
         g + "[[widescreen.signed_x_bound]]\naddress = \"0x80012344\"\nexpected = \"0x3C02FFFF\"\n"
             "[[widescreen.signed_x_bound]]\naddress = \"0x00012344\"\nexpected = \"0x3C020000\"\n",
         "{F}: duplicate [[widescreen.signed_x_bound]] address 0x00012344"},
        {"keep funct 44", g + "[[widescreen.cull.keep]]\naddress = \"0x80010000\"\nexpected = \"0x0000002C\"\nresult = 1\n",
         "{F}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU"},
        {"keep result 2", g + "[[widescreen.cull.keep]]\naddress = \"0x80010000\"\nexpected = \"0x0000002A\"\nresult = 2\n",
         "{F}: [[widescreen.cull.keep]] result must be 0 or 1"},
        {"keep result -1", g + "[[widescreen.cull.keep]]\naddress = \"0x80010000\"\nexpected = \"0x28000010\"\nresult = -1\n",
         "{F}: [[widescreen.cull.keep]] result must be 0 or 1"},
        {"keep duplicate",
         g + "[[widescreen.cull.keep]]\naddress = \"0x80010000\"\nexpected = \"0x0000002A\"\nresult = 1\n"
             "[[widescreen.cull.keep]]\naddress = \"0xA0010000\"\nexpected = \"0x0000002B\"\nresult = 0\n",
         "{F}: duplicate [[widescreen.cull.keep]] address 0xA0010000"},
        {"angle imm 0", g + "[[widescreen.cull.angle]]\naddress = \"0x80010000\"\nexpected = \"0x24020000\"\n",
         "{F}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"angle imm 1024", g + "[[widescreen.cull.angle]]\naddress = \"0x80010000\"\nexpected = \"0x24020400\"\n",
         "{F}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"angle nonzero rs", g + "[[widescreen.cull.angle]]\naddress = \"0x80010000\"\nexpected = \"0x24820010\"\n",
         "{F}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"angle misaligned", g + "[[widescreen.cull.angle]]\naddress = \"0x80010002\"\nexpected = \"0x240203FF\"\n",
         "{F}: cull-angle address 0x80010002 is not instruction-aligned"},
        {"angle duplicate",
         g + "[[widescreen.cull.angle]]\naddress = \"0x80010000\"\nexpected = \"0x24020010\"\n"
             "[[widescreen.cull.angle]]\naddress = \"0x00010000\"\nexpected = \"0x20020010\"\n",
         "{F}: duplicate cull-angle address 0x00010000"},
        {"cone type offset", replace_all(cone, "object_type_offset = 4", "object_type_offset = 65536") + slt_site,
         "{F}: [widescreen.cull.aspect_cone] object_type_offset must be in [0, 65535]"},
        {"cone register", replace_all(cone, "z_reg = 6", "z_reg = 32") + slt_site,
         "{F}: [widescreen.cull.aspect_cone] register indices must be in [0, 31]"},
        {"cone hysteresis", cone + "hysteresis_pixels = 257\n" + slt_site,
         "{F}: [widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, 256]"},
        {"cone forward odd", replace_all(cone, "0x80020000", "0x80020001") + slt_site,
         "{F}: [widescreen.cull.aspect_cone] forward_addr must be halfword-aligned"},
        {"cone two capacities", replace_all(cone, "[8, 8, 8]", "[8, 8]") + slt_site,
         "{F}: [widescreen.cull.aspect_cone] queue_capacities must contain exactly three values"},
        {"cone two count addrs", replace_all(cone, ", \"0x80030004\"]", "]") + slt_site,
         "{F}: [widescreen.cull.aspect_cone] queue_count_addrs must contain exactly three values"},
        {"cone negative capacity", replace_all(cone, "[8, 8, 8]", "[8, -1, 8]") + slt_site,
         "{F}: [widescreen.cull.aspect_cone] queue_capacities values must be non-negative"},
        {"cone odd count addr", replace_all(cone, "0x80030002", "0x80030003") + slt_site,
         "{F}: [widescreen.cull.aspect_cone] queue_count_addrs values must be halfword-aligned"},
        {"cone capacity range", replace_all(cone, "[8, 8, 8]", "[8, 32768, 8]") + slt_site,
         "{F}: [widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]"},
        {"cone reserve equals capacity", cone + "queue_reserve = 8\n" + slt_site,
         "{F}: [widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue capacity"},
        {"cone masks overlap", replace_all(cone, "\"4\"]", "\"3\"]") + slt_site,
         "{F}: [widescreen.cull.aspect_cone] queue_type_masks must not overlap"},
        {"cone without sites", cone, "{F}: [widescreen.cull.aspect_cone] requires at least one [[...sites]] entry"},
        {"cone empty sites", cone + "sites = []\n", "{F}: [widescreen.cull.aspect_cone] requires at least one [[...sites]] entry"},
        {"cone site kind", cone + replace_all(slt_site, "0x0085102A", "0x0085102B"),
         "{F}: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT"},
        {"cone SLT needs threshold", cone + slt_site,
         "{F}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {"cone site register", cone + slt_site + "cosine_threshold = 100\nx_reg = 32\n",
         "{F}: [[widescreen.cull.aspect_cone.sites]] x_reg must be in [0, 31]"},
        {"cone site misaligned", cone + replace_all(slt_site, "0x80040000", "0x80040002") + "cosine_threshold = 100\n",
         "{F}: aspect-cone address 0x80040002 is not instruction-aligned"},
        {"cone site duplicate",
         cone + slt_site + "cosine_threshold = 100\n" + replace_all(slt_site, "0x80040000", "0x00040000") +
             "cosine_threshold = 100\n",
         "{F}: duplicate aspect-cone address 0x00040000"},
        {"guard pixels", cull + "guard_pixels = 257\n", "{F}: [widescreen.cull] guard_pixels must be in [0, 256]"},
        {"activation guard", cull + "activation_guard_pixels = -1\n",
         "{F}: [widescreen.cull] activation_guard_pixels must be in [0, 256]"},
        {"site list hex", cull + "bias_sites = [\"0x80010000\", \"x1\"]\n",
         "config field 'widescreen.cull.bias_sites': expected hex string, got 'x1' (stoul)"},
        {"ring cols 48", bg + "ring_cols = 48\n", "widescreen.bg2d.ring_cols must be a power of two"},
        {"ring cols 0", bg + "ring_cols = 0\n", "widescreen.bg2d.ring_cols must be a positive 32-bit integer"},
        {"packet cap huge", bg + "packet_cap = 4294967296\n", "widescreen.bg2d.packet_cap must be a positive 32-bit integer"},
        {"bg2d word", bg + "init_func = \"q\"\n", "config field 'widescreen.bg2d.init_func': expected hex string, got 'q' (stoul)"},
        // runtime block
        {"debug port 65536", rt + "debug_port = 65536\n", "[runtime] debug_port out of range (0..65535): 65536"},
        {"debug port -1", rt + "debug_port = -1\n", "[runtime] debug_port out of range (0..65535): -1"},
        {"controller", rt + "controller = \"Analog\"\n", "[runtime] controller must be 'digital' or 'dualshock', got 'analog'"},
        {"instant rate", rt + "instant_max_per_frame = 0\n", "[runtime] instant_max_per_frame out of range (1..4096): 0"},
        {"routes plain value", rt + "warm_cd_routes = 3\n", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"routes none", rt + "warm_cd_routes = []\n", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"routes 17", g + [&] { std::string s; for (int i = 0; i < 17; ++i) s += replace_all(route, "100", std::to_string(i)); return s; }(),
         "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"route not table", rt + "warm_cd_routes = [1]\n", "[[runtime.warm_cd_routes]] entries must be tables"},
        {"route keys", g + "[[runtime.warm_cd_routes]]\narm_lba = 1\n", "[[runtime.warm_cd_routes]] entry 0 arm_lba and lbas are required"},
        {"route arm", g + "[[runtime.warm_cd_routes]]\narm_lba = -1\nlbas = [1]\n", "[[runtime.warm_cd_routes]] entry 0 arm_lba out of range: -1"},
        {"route empty lbas", g + "[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = []\n",
         "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
        {"route lba", g + "[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [5, 2147483648]\n",
         "[[runtime.warm_cd_routes]] entry 0 LBA out of range: 2147483648"},
        {"route rate", g + route + "instant_max_per_frame = 4097\n",
         "[[runtime.warm_cd_routes]] entry 0 instant_max_per_frame out of range (1..4096): 4097"},
        {"route duplicate", g + "[[runtime.warm_cd_routes]]\narm_lba = 100\nlbas = [200, 1]\n" + route,
         "[[runtime.warm_cd_routes]] entry 1 duplicates route arm 100 / first LBA 200"},
        {"single route duplicate", g + "[runtime.warm_cd_route]\narm_lba = 100\nlbas = [200]\n" + route,
         "[[runtime.warm_cd_routes]] entry 0 duplicates route arm 100 / first LBA 200"},
        {"persist up", rt + "overlay_capture_persist_dir = \"a/../b\"\n", "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"persist drive", rt + "overlay_capture_persist_dir = \"D:cache\"\n", "runtime.overlay_capture_persist_dir must be project-relative"},
        {"persist backslash", rt + "overlay_capture_persist_dir = '\\cache'\n", "runtime.overlay_capture_persist_dir must be project-relative"},
        {"persist nul", rt + "overlay_capture_persist_dir = \"a\\u0000b\"\n", "runtime.overlay_capture_persist_dir must not contain a NUL byte"},
        {"floor text", rt + "overlay_region_floor = \"0x200000\"\n",
         "[runtime] overlay_region_floor out of range (0x10000..0x1FFFFF physical, KSEG0/KSEG1 prefix allowed): 0x00200000"},
        {"floor integer", rt + "overlay_region_floor = 4294967296\n",
         "[runtime] overlay_region_floor out of range (0x10000..0x1FFFFF physical, KSEG0/KSEG1 prefix allowed): 4294967296"},
        {"floor zz", rt + "overlay_region_floor = \"zz\"\n",
         "config field 'runtime.overlay_region_floor': expected hex string, got 'zz' (stoul)"},
        {"native block", rt + "overlay_native_block = [\"0x10\", \"g\"]\n",
         "config field 'runtime.overlay_native_block': expected hex string, got 'g' (stoul)"},
        {"tolvane late", g + "[tolvane_timing]\nextra_late = 61\n", "[tolvane_timing] extra_late out of range (0..60): 61"},
        {"supersampling", vid + "supersampling = 5\n", "[video] supersampling out of range (1..4): 5"},
        {"window width", vid + "window_width = 639\n", "[video] window_width out of range (640..7680): 639"},
        {"texture filter case", vid + "texture_filtering = \"Bilinear\"\n",
         "[video] texture_filtering must be \"nearest\" or \"bilinear\": Bilinear"},
        {"fmv filter", vid + "fmv_filter = \"soft\"\n",
         "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": soft"},
        {"renderer", vid + "renderer = \"gl\"\n", "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": gl"},
        {"crt filter", vid + "crt_filter = \"pal\"\n", "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": pal"},
        {"no xa hold", vid + "fmv_skip_no_xa_hold = 3601\n", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
        {"vsync case", vid + "vsync = \"On\"\n", "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\": On"},
        {"interp fps 60", vid + "frame_interpolation_fps = 60\n", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"interp fps -5", vid + "frame_interpolation_fps = -5\n", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"aspect", vid + "aspect_ratio = \"16/9\"\n",
         "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): 16/9"},
        {"buffer", g + "[audio]\nbuffer_ms = 29\n", "[audio] buffer_ms out of range (30..500): 29"},
        {"hybrid", g + "[controller]\np2_mode = \"HYBRID\"\n",
         "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml value. "
         "Use \"analog\" or \"digital\" here."},
        {"deadzone", g + "[controller]\ndeadzone = 32768\n", "[controller] deadzone out of range (0..32767): 32768"},
        {"multitap port", g + "[controller]\nmultitap_port = 3\n", "[controller] multitap_port must be 1 or 2, got 3"},
        {"anti deadzone", g + "[controller]\nanti_deadzone = -2\n", "[controller] anti_deadzone out of range (0..32767): -2"},
        // the runtime block is checked last
        {"runtime after widescreen", rt + "debug_port = -1\n[widescreen]\nnw_textured_edge_scale = 1\n",
         "{F}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
    };
    for (const auto& c : cases) {
        // A new folder for each case keeps files of one case out of the next, and makes sure that
        // missing.exe really is absent.
        TempProject p;
        const auto path = p.write("game.toml", c.text);
        const std::string expected = kvtest::replace_all(c.message, "{F}", path.string());
        // A text that loads gives "<no error>", which equals none of the expected messages, so a
        // rule that stops firing fails its case.
        const std::string got = error_of([&] { load_game_config(path); });
        // rfind at position 0 tests for a prefix. What follows that prefix in the syntax errors is
        // not pinned. substr also copes with a message shorter than expected.
        if (c.message.rfind("TOML syntax error", 0) == 0)
            EXPECT_EQ(got.substr(0, expected.size()), expected) << c.label;
        else
            EXPECT_EQ(got, expected) << c.label;
    }
}

// The accepted side of the depth limit: 64 nested arrays load, while the 65 in EveryReaderMessage
// are refused. x, y and z stand before kGame because a key after a table header would belong to
// that table.
TEST(GameConfig, DeepButSaneNestingLoads) {
    TempProject p;
    // 64 levels, with brackets inside strings and comments that must not count.
    const std::string text = "x = " + std::string(64, '[') + std::string(64, ']') + "\ny = \"[[[[\" # {{{{\n" +
                             "z = '''\n[[[[\n'''\n" + kGame + kRec;
    EXPECT_EQ(load_text(p, text).name, "Demo");
}

// The message for a missing file is checked in full. For errors from the TOML library the wording
// is left open, and only the path is looked for.
TEST(GameConfig, MissingFileAndLibraryErrorsNameTheFile) {
    TempProject p;
    EXPECT_EQ(error_of([&] { load_game_config(p.root() / "nope.toml"); }),
              "game config not found: " + (p.root() / "nope.toml").string());
    // Missing required keys and wrong TOML types come from the TOML library; they still name file and key.
    const std::pair<const char*, std::string> library_cases[] = {
        {"name", "[game]\nexe = \"m\"\n" + kRec},
        {"players", kGame + "players = \"two\"\n" + kRec},
        {"replacement", kGame + kRec + "[[recompiler.patch]]\nid = \"a\"\naddress = \"0\"\nexpected = \"0\"\n"},
        {"scanline_strength", kGame + kRec + "[video]\nscanline_strength = 1\n"},
        {"lbas", kGame + kRec + "[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [\"x\"]\n"},
        {"widescreen", "widescreen = 5\n" + kGame + kRec},
    };
    // `key` labels a failure and is not searched for in the message. scanline_strength = 1 is
    // refused because TOML keeps integers and floats apart, whereas 1.5 loads in
    // RuntimeBlockValues.
    for (const auto& [key, text] : library_cases) {
        const auto path = p.write("game.toml", text);
        const std::string got = error_of([&] { load_game_config(path); });
        EXPECT_NE(got.find(path.string()), std::string::npos) << key << ": " << got;
        EXPECT_NE(got, "<no error>") << key;
    }
}

TEST(GameConfig, IdentityRules) {
    TempProject p;
    // [program] is read with the same keys; [game] wins when both exist.
    GameConfig c = load_text(p, kvtest::replace_all(kGame, "[game]", "[program]") + kRec);
    EXPECT_EQ(c.name, "Demo");
    c = load_text(p, kGame + "[program]\nname = \"Other\"\n" + kRec);
    EXPECT_EQ(c.name, "Demo");

    // Conflicting keys on purpose: exe wins over rom, and discs wins over disc even when the list
    // is empty, so one.cue is not picked up. The text stands between kGame and kRec because these
    // are [game] keys.
    c = load_text(p, kGame + "rom = \"other.bin\"\ndiscs = []\ndisc = \"one.cue\"\ndisc_crc = \"0\"\n"
                             "disc_sha1 = \"ABCDEF\"\nplayers = 2\n" + kRec);
    EXPECT_EQ(c.exe_path, p.root() / "main.exe");
    EXPECT_TRUE(c.discs.empty());
    EXPECT_TRUE(c.has_disc_crc);
    EXPECT_EQ(c.disc_crc, 0u);
    EXPECT_EQ(c.disc_sha1, "abcdef");
    EXPECT_EQ(c.players, 2);

    // Here rom and disc stand alone and are used. load_address has no 0x and is still read as hex.
    // The stem comes from the rom's file name and keeps its capitals.
    c = load_text(p, "[game]\nname = \"x\"\nrom = \"sub/GAME.BIN\"\ndisc = \"d/one.cue\"\nload_address = \"80010000\"\n"
                     "text_size = \"0x800\"\n[recompiler]\nseeds = \"/abs/seeds.txt\"\nout_dir = \"../out\"\n");
    EXPECT_EQ(c.exe_path, p.root() / "sub/GAME.BIN");
    EXPECT_EQ(c.out_stem, "GAME");
    ASSERT_EQ(c.discs.size(), 1u);
    EXPECT_EQ(c.discs[0], p.root() / "d/one.cue");
    EXPECT_EQ(c.seeds, std::filesystem::path("/abs/seeds.txt"));
    // Paths compare by their text, so this also pins that ".." is kept and not folded away.
    // out_dir may leave the project, which overlay_capture_persist_dir may not.
    EXPECT_EQ(c.out_dir, p.root() / "../out");
    EXPECT_EQ(c.entry_pc, 0x80010000u);     // no executable: entry = load address
    EXPECT_EQ(c.stack_base, 0x801FFFF0u);   // and the standard stack

    // Relative paths resolve against the project root, not game.toml's folder.
    const auto nested = p.write("cfg/deep/game.toml", kGame + kRec);
    // The expected folder is the one with the .gitignore marker, two levels above this game.toml,
    // so seeds.txt is not looked for in cfg/deep.
    EXPECT_EQ(load_game_config(nested).seeds, p.root() / "seeds.txt");
}

// Layout keys missing from game.toml are filled from the executable's header, so main.exe has to
// be written before the load. A key that is present in game.toml takes precedence.
TEST(GameConfig, LayoutKeysComeFromTheExeHeader) {
    TempProject p;
    p.write("main.exe", make_exe(0x80010010, 0x80010000, 0x1234, 0));
    GameConfig c = load_text(p, "[game]\nname = \"x\"\nexe = \"main.exe\"\n" + kRec);
    EXPECT_EQ(c.load_address, 0x80010000u);
    EXPECT_EQ(c.entry_pc, 0x80010010u);
    EXPECT_EQ(c.text_size, 0x2000u);        // rounded up to whole pages
    EXPECT_EQ(c.stack_base, 0x801FFFF0u);   // a zero stack word gives the standard stack

    // 0x3000 is already a whole number of 0x1000 pages and must come back unchanged, where 0x1234
    // above grew to 0x2000. The stack word is now non-zero and is used as given.
    p.write("main.exe", make_exe(0x80010010, 0x80010000, 0x3000, 0x801FFF00));
    c = load_text(p, "[game]\nname = \"x\"\nexe = \"main.exe\"\ntext_size = \"0x1234\"\n" + kRec);
    // An explicit text_size is not rounded: it stays 0x1234, although the header says 0x3000.
    EXPECT_EQ(c.text_size, 0x1234u);
    EXPECT_EQ(c.stack_base, 0x801FFF00u);
    c = load_text(p, "[game]\nname = \"x\"\nexe = \"main.exe\"\n" + kRec);
    EXPECT_EQ(c.text_size, 0x3000u);
}

TEST(GameConfig, NetplayRecompilerAndLoadAcceleration) {
    TempProject p;
    // Table order in this text matters: [netplay] comes before kRec so that strict and the keys
    // after it fall in [recompiler]. The patch tables follow those keys, since a [[...]] line ends
    // the table before it. An empty local_viewport_aspect is accepted here.
    GameConfig c = load_text(
        p, kGame + "[netplay]\nrequire_cue = true\nrequired_tracks = 3\nrequired_leadout_lba = 0\n"
                   "required_disc_fp = \"AB\"\nrequired_disc_fps = [\"CD\", \"ef\"]\nlocal_viewport = \"Vertical_Split\"\n"
                   "local_viewport_aspect = \"\"\n" +
               kRec +
               "strict = false\ndiscovery = \"reachable\"\nout_stem = \"stem\"\nhot_funcs = [\"0x10\", \"0x20\"]\n"
               "load_charge_batch = true\nload_charge_batch_funcs = []\n"
               "[[recompiler.patch]]\nid = \"p1\"\naddress = \"0x80010000\"\nexpected = \"0x1\"\nreplacement = \"0x2\"\n"
               "note = \"n\"\n[[recompiler.patch]]\nid = \"p2\"\naddress = \"0x00010004\"\nexpected = \"3\"\nreplacement = \"4\"\n"
               "[video]\noffer_vulkan = true\n[data_shards]\nfuncs = [\"0x80050000\"]\n"
               "[load_accel.vsync_query]\nfunc = \"1\"\ncounter_addr = \"2\"\ngpustat_ptr_addr = \"3\"\n"
               "timer1_ptr_addr = \"4\"\ntimer1_cache_addr = \"5\"\nevent_horizon_sites = [\"6\"]\nevent_horizon_any = true\n");
    EXPECT_TRUE(c.netplay_expect.require_cue);
    EXPECT_EQ(c.netplay_expect.required_tracks, 3);
    // A lead-out of 0 still counts as required: the flag follows the presence of the key, not its
    // value.
    EXPECT_TRUE(c.netplay_expect.has_required_leadout);
    EXPECT_EQ(c.netplay_expect.required_disc_fp, "ab");
    EXPECT_EQ(c.required_disc_fps, (std::vector<std::string>{"cd", "ef"}));
    EXPECT_EQ(c.local_viewport, "vertical_split");
    EXPECT_FALSE(c.strict);
    EXPECT_EQ(c.discovery, "reachable");
    EXPECT_EQ(c.out_stem, "stem");
    // The empty load_charge_batch_funcs gives way to hot_funcs, so the list becomes 0x10 and 0x20.
    // In the second load a non-empty list is used alone, with nothing added from hot_funcs.
    EXPECT_EQ(c.load_charge_batch_funcs, (std::vector<uint32_t>{0x10, 0x20}));
    ASSERT_EQ(c.patches.size(), 2u);
    // The address is stored as written, segment bits included, although the duplicate check treats
    // aliases as one site. A patch without a note, like the next one, gets an empty string.
    EXPECT_EQ(c.patches[0], (RecompilerPatch{"p1", 0x80010000, 1, 2, "n"}));
    EXPECT_EQ(c.patches[1], (RecompilerPatch{"p2", 0x00010004, 3, 4, ""}));
    // One key under [video] sets two fields, the game's and the runtime's.
    EXPECT_TRUE(c.offer_vulkan);
    EXPECT_TRUE(c.runtime.offer_vulkan);
    EXPECT_EQ(c.data_shard_funcs, (std::vector<uint32_t>{0x80050000}));
    EXPECT_EQ(c.vsync_query_timer1_cache_addr, 5u);
    EXPECT_EQ(c.event_horizon_sites, (std::vector<uint32_t>{6}));
    EXPECT_TRUE(c.event_horizon_any);

    // "zz" is no hex number, yet the load succeeds: without the five query words a bad entry in
    // the site list raises no error, while the same text as load_address does.
    c = load_text(p, kGame + kRec + "hot_funcs = [\"0x10\"]\nload_charge_batch_funcs = [\"0x30\"]\n"
                                    "[load_accel.vsync_query]\nevent_horizon_sites = [\"zz\"]\n");
    EXPECT_EQ(c.load_charge_batch_funcs, (std::vector<uint32_t>{0x30}));
    EXPECT_TRUE(c.event_horizon_sites.empty());   // ignored without the five words
}

// Uses values at the edge of the accepted ranges, as the counterpart to refused neighbours in
// EveryReaderMessage: scale 400 beside 401, guard 256 beside 257, type offset 65535 beside 65536,
// capacity 32767 beside 32768, and angle immediate 1023 (0x3FF) beside 1024.
TEST(GameConfig, WidescreenTreeValues) {
    TempProject p;
    const GameConfig c = load_text(
        p, kGame + kRec +
               "[widescreen]\nsprite_tag_funcs = [\"0x80011000\", \"0x80011000\"]\nsprite_anchor_addr = \"0x80012000\"\n"
               "gameplay_state_addr = \"0x800F0000\"\ngameplay_state_values = [\"1\", \"3\"]\nnative_wide = false\n"
               "nw_left_hud_packet_lo = \"0x10\"\nnw_left_hud_packet_hi = \"0x20\"\nnw_textured_edge_scale = 400\n"
               "offer = false\noffer_ultrawide = true\n"
               "[[widescreen.signed_x_bound]]\naddress = \"0x80013000\"\nexpected = \"0x3C1FFFFF\"\n"
               "[widescreen.cull]\nbias_sites = [\"0x1\", \"0x2\"]\nscreen_w_imms = [\"0x200\"]\nscreen_h_imms = []\n"
               "guard_pixels = 256\nauto_screen_x = true\n"
               "[[widescreen.cull.keep]]\naddress = \"0x80014000\"\nexpected = \"0x0000002A\"\nresult = 1\n"
               "[[widescreen.cull.angle]]\naddress = \"0x80015000\"\nexpected = \"0x240203FF\"\n"
               "[widescreen.cull.aspect_cone]\nforward_addr = \"0x80020002\"\nobject_type_offset = 65535\nobject_reg = 4\n"
               "x_reg = 5\nz_reg = 6\ny_reg = 7\nhysteresis_pixels = \"wide\"\nqueue_reserve = 2\n"
               "queue_count_addrs = [\"0x80030000\", \"0x80030002\", \"0x80030004\"]\nqueue_capacities = [8, 16, 32767]\n"
               "queue_type_masks = [\"1\", \"6\", \"0x80\"]\n"
               "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80040000\"\nexpected = \"0x28820200\"\n"
               "x_reg = 9\nqueue_guard = 0\n"
               "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80040004\"\nexpected = \"0x0085102A\"\n"
               "cosine_threshold = 1023\nqueue_guard = false\n"
               "[widescreen.bg2d]\nring_cols = 128\nlayer_base = \"0x80100000\"\ninit_func = \"0x80060000\"\n"
               "[widescreen.backdrop]\nx_sites = [\"0x80070000\"]\n[widescreen.dome]\ncall_sites = [\"0x80080000\"]\n");
    EXPECT_EQ(c.sprite_tag_funcs, (std::vector<uint32_t>{0x80011000, 0x80011000}));   // duplicates kept
    EXPECT_EQ(c.gameplay_state_values, (std::vector<uint32_t>{1, 3}));
    EXPECT_FALSE(c.native_wide);
    EXPECT_FALSE(c.offer);
    EXPECT_TRUE(c.offer_ultrawide);
    EXPECT_EQ(c.nw_textured_edge_scale, 400);
    EXPECT_EQ(c.signed_x_bounds, (std::vector<WidescreenSignedBoundSite>{{0x80013000, 0x3C1FFFFF}}));
    EXPECT_EQ(c.cull_bias, (std::vector<uint32_t>{1, 2}));
    // A list in the file replaces the default pair 0x140 and 0x141; it is not appended to it.
    EXPECT_EQ(c.cull_w_imms, (std::vector<uint32_t>{0x200}));
    // An empty list is a real value: it clears the defaults 0xE0 and 0xF1, which an absent key
    // would keep.
    EXPECT_TRUE(c.cull_h_imms.empty());
    EXPECT_EQ(c.guard_pixels, 256);
    EXPECT_TRUE(c.auto_screen_x);
    EXPECT_EQ(c.cull_keep, (std::vector<WidescreenCullKeepSite>{{0x80014000, 0x2A, 1}}));
    EXPECT_EQ(c.cull_angle, (std::vector<WidescreenAngleSite>{{0x80015000, 0x240203FF}}));
    const auto& cone = c.aspect_cone;
    EXPECT_EQ(cone.hysteresis_pixels, 0);   // a value of another type counts as 0
    EXPECT_EQ(cone.queue_capacities, (std::array<int32_t, 3>{8, 16, 32767}));
    // A mask may hold several bits: 6 covers 2 and 4, and together with 1 and 0x80 no bit is used
    // twice.
    EXPECT_EQ(cone.queue_type_masks, (std::array<uint32_t, 3>{1, 6, 0x80}));
    // The first site's word 0x28820200 splits into opcode 0x0A (SLTI), registers 4 and 2, and
    // immediate 0x200, which gives the 512 expected below. Its own x_reg = 9 replaces the cone's
    // 5, while the other registers stay 4, 6 and 7.
    ASSERT_EQ(cone.sites.size(), 2u);
    // SLTI immediate 0x200 is the default threshold; site registers fall back to the cone's.
    EXPECT_EQ(cone.sites[0], (WidescreenAspectConeSite{0x80040000, 0x28820200, 512, 4, 9, 6, 7, true}));
    // An SLT site takes its threshold from cosine_threshold, here at its top value. The last
    // member shows how queue_guard is read: the boolean false turns it off, while the integer 0 on
    // the first site left it true.
    EXPECT_EQ(cone.sites[1], (WidescreenAspectConeSite{0x80040004, 0x0085102A, 1023, 4, 5, 6, 7, false}));
    EXPECT_EQ(c.bg2d.ring_cols, 128u);
    // Keys left out of a partly filled [widescreen.bg2d] keep their own defaults, like layer_count
    // and ring_base here.
    EXPECT_EQ(c.bg2d.layer_count, 3u);
    EXPECT_EQ(c.bg2d.layer_base, 0x80100000u);
    EXPECT_EQ(c.bg2d.ring_base, 0x800A21B8u);
    EXPECT_EQ(c.bg2d.init_func, 0x80060000u);
    EXPECT_EQ(c.backdrop_x, (std::vector<uint32_t>{0x80070000}));
    EXPECT_EQ(c.dome_call_sites, (std::vector<uint32_t>{0x80080000}));
}

// Loads two files because some rules need opposite inputs: the first sets [runtime] language and a
// scanline strength that is too large, the second leaves the language out and goes below zero.
TEST(GameConfig, RuntimeBlockValues) {
    TempProject p;
    // Capture has to start before the load, which prints the deprecation warning, and ends when
    // GetCapturedStderr returns the text.
    testing::internal::CaptureStderr();
    // overlay_capture_persist_dir holds x..y, where the dots are part of a name; a/../b is refused
    // because there ".." is a path step of its own.
    const GameConfig c = load_text(
        p, kGame + kRec +
               "[localization]\nlanguage = \"fr\"\ndefault = \"de\"\nlanguages = [{code = \"en\"}, {code = \"\", label = \"X\"}, "
               "{label = \"Y\"}]\n"
               "[runtime]\nlanguage = \"it\"\ndebug_port = 65535\ncontroller = \"DualShock\"\nmemcard_dir = \"cards\"\n"
               "disc_speed = \"4x\"\nturbo_loads = true\noverlay_autocompile_cmd = \"\"\n"
               "overlay_capture_persist_dir = \"./cache/x..y\"\noverlay_region_floor = \"0x80010000\"\n"
               "overlay_native_block = [\"0x80010000\"]\n"
               "[runtime.warm_cd_route]\narm_lba = 100\nlbas = [200, 201]\n"
               "[[runtime.warm_cd_routes]]\narm_lba = 100\nlbas = [201]\ninstant_max_per_frame = 4096\n"
               "[tolvane_timing]\nmode = \"Medium\"\nextra_early = 60\n"
               "[video]\nscanline_strength = 1.5\nvsync = \"adaptive\"\naspect_ratio = \"64:18\"\n"
               "frame_interpolation_fps = 90\nrenderer = \"vulkan\"\npgxp_tolerance = 2.0\n"
               "[audio]\nbuffer_ms = 500\n"
               "[controller]\ndefault_analog = false\np1_mode = \"analog\"\np2_device = \"\"\nmultitap_analog = false\n");
    // An exact match: the old route table prints this one line, and nothing else in the file may
    // write to stderr.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrovan: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n");
    const RuntimeConfig& r = c.runtime;
    // [runtime] language beats both [localization] keys. Without it, in the second load, default =
    // "de" beats language = "fr".
    EXPECT_EQ(r.language, "it");
    // Entries with an empty or missing code are dropped, which leaves one of three. "en" has no
    // label, so its code serves as the label too.
    ASSERT_EQ(r.languages.size(), 1u);
    EXPECT_EQ(r.languages[0], (RuntimeConfig::LanguageOption{"en", "en"}));
    EXPECT_EQ(r.debug_port, 65535);
    EXPECT_EQ(r.controller, "dualshock");
    EXPECT_EQ(r.memcard_dir, p.root() / "cards");
    EXPECT_TRUE(r.has_turbo_loads && r.turbo_loads && !r.has_offer_turbo_loads);
    // An empty command string counts as not set, and so does the empty p2_device further down.
    EXPECT_FALSE(r.has_overlay_autocompile_cmd);
    // Stored with its segment prefix. The physical part, 0x10000, is the lowest floor allowed, and
    // the second load gives it as the plain integer 65536.
    EXPECT_EQ(r.overlay_region_floor, 0x80010000u);
    ASSERT_EQ(r.warm_cd_routes.size(), 2u);   // the single route first; a different first LBA is no duplicate
    EXPECT_EQ(r.warm_cd_routes[0].lbas, (std::vector<int32_t>{200, 201}));
    // A route with no rate of its own gets 32. The 4096 of the next one is the upper limit.
    EXPECT_EQ(r.warm_cd_routes[0].instant_max_per_frame, 32);
    EXPECT_EQ(r.warm_cd_routes[1].instant_max_per_frame, 4096);
    EXPECT_EQ(r.tolvane_mode, "medium");
    EXPECT_EQ(r.tolvane_extra_early, 60u);
    // A strength out of range is clamped, not refused: 1.5 becomes 1.0 here, and -0.1 becomes 0.0
    // in the second load.
    EXPECT_EQ(r.scanline_strength, 1.0);
    EXPECT_EQ(r.vsync, -1);
    // 64:18 has the same shape as 32:9, the widest allowed, and is stored without being reduced.
    EXPECT_EQ(r.aspect_w, 64);
    EXPECT_EQ(r.renderer, 2u);
    // Player 1 names its mode, and "analog" gives 1 despite default_analog = false. Player 2 names
    // none, so default_analog decides and gives 2.
    EXPECT_EQ(r.p1_mode, 1);
    EXPECT_EQ(r.p2_mode, 2);
    EXPECT_TRUE(r.has_pad_modes);
    EXPECT_FALSE(r.has_p2_device);
    // The flag tells an explicit false from an absent key, for which the value would stay at its
    // default of true.
    EXPECT_TRUE(r.has_multitap_analog && !r.multitap_analog);

    const GameConfig d = load_text(p, kGame + kRec + "[localization]\nlanguage = \"fr\"\ndefault = \"de\"\nlanguages = \"en\"\n"
                                                     "[runtime]\noverlay_region_floor = 65536\n[controller]\np2_mode = \"paddle\"\n"
                                                     "[video]\nscanline_strength = -0.1\n");
    EXPECT_EQ(d.runtime.language, "de");
    // languages is a string here and not an array; the load goes on and the list stays empty.
    EXPECT_TRUE(d.runtime.languages.empty());
    EXPECT_EQ(d.runtime.overlay_region_floor, 0x10000u);
    // An unknown mode word falls back to 1 without an error, whereas "HYBRID" is refused in
    // EveryReaderMessage.
    EXPECT_EQ(d.runtime.p2_mode, 1);
    EXPECT_EQ(d.runtime.scanline_strength, 0.0);
}

}  // namespace
