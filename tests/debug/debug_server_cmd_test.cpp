// The debug server's device command families, run in process against the devices' own state:
// replies compared byte for byte where their form is fixed, limits and clamps as tables.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "core/interrupts.h"
#include "core/timers.h"
#include "debug/audio_trace.h"
#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"
#include "devices/cdrom.h"
#include "devices/spu.h"
#include "debug_reply.h"
#include "debug_test_util.h"

using namespace debug_test;

namespace {

TEST(DebugServerCmdDevices, TimersAndPendingInterrupts) {
    timers_init();
    timers_write(0x1F801114, 0x0058);  // counter 1 mode
    timers_write(0x1F801118, 1234);    // counter 1 target
    const std::string t = run(R"({"cmd":"timers_state","id":3})");
    EXPECT_EQ(t.rfind("{\"id\":3,\"ok\":true,\"timers\":[{\"ch\":0,", 0), 0u) << t;
    EXPECT_NE(t.find("{\"ch\":1,\"counter\":0,\"mode\":\"0x0458\",\"target\":1234,"), std::string::npos) << t;

    i_stat = 0x5;
    i_mask = 0x1;
    const std::string c = run(R"({"cmd":"cycles_to_next_event","id":4})");
    EXPECT_EQ(c.rfind("{\"id\":4,\"ok\":true,\"i_stat\":\"0x00000005\",\"i_mask\":\"0x00000001\",\"cycles_to_next_event\":", 0), 0u)
        << c;
    EXPECT_EQ(member(run(R"({"cmd":"irq_state"})"), "pending"), "0x00000001");
    i_stat = i_mask = 0;
}

TEST(DebugServerCmdDevices, RingListsWithNothingRecorded) {
    struct Case {
        const char* request;
        const char* reply;
    } cases[] = {
        {R"({"cmd":"dma_trace_clear","id":1})", "{\"id\":1,\"ok\":true}\n"},
        {R"({"cmd":"dma_trace_dump","id":1,"count":0})", "{\"id\":1,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n"},
        {R"({"cmd":"mdec_trace_clear","id":2})", "{\"id\":2,\"ok\":true}\n"},
        {R"({"cmd":"mdec_trace","id":2,"seq_lo":"9","seq_hi":"3"})",
         "{\"id\":2,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":9,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n"},
        {R"({"cmd":"cd_read_log","id":3,"max_entries":0})", "{\"id\":3,\"ok\":true,\"total\":0,\"count\":0,\"entries\":[\n]}\n\n"},
        {R"({"cmd":"cdrom_bursts","id":4})",
         "{\"id\":4,\"ok\":true,\"total\":0,\"instant_max_per_frame\":%R,\"bursts\":[\n]}\n\n"},
        {R"({"cmd":"cd_overwrite","id":5})",
         "{\"id\":5,\"ok\":true,\"overwrites\":0,\"first\":{\"prev_int\":0,\"new_int\":0,\"frame\":0},\"last\":{\"prev_int\":0,"
         "\"new_int\":0,\"frame\":0}}\n\n"},
        {R"({"cmd":"spu_events_reset","id":6})", "{\"id\":6,\"ok\":true}\n\n"},
        {R"({"cmd":"spu_events","id":6})", "{\"id\":6,\"ok\":true,\"total\":0,\"count\":0,\"events\":[]}\n"},
    };
    const std::string rate = member(run(R"({"cmd":"cdrom_instant_rate"})"), "instant_max_per_frame");
    for (const Case& c : cases) {
        std::string want = c.reply;
        if (const size_t p = want.find("%R"); p != std::string::npos) want.replace(p, 2, rate);
        EXPECT_EQ(run(c.request), want) << c.request;
    }
}

TEST(DebugServerCmdDevices, ClampedSwitchesOfTheCdromFamily) {
    const int rate = cdrom_get_instant_rate();
    struct Case {
        const char* request;
        const char* key;
        const char* want;
    } cases[] = {
        {R"({"cmd":"cdrom_instant_rate","n":9999})", "instant_max_per_frame", "4096"},
        {R"({"cmd":"cdrom_instant_rate","n":0})", "instant_max_per_frame", "4096"},   // reports only
        {R"({"cmd":"cdrom_instant_rate","n":-3})", "instant_max_per_frame", "4096"},  // reports only
        {R"({"cmd":"cdrom_instant_rate","n":12})", "instant_max_per_frame", "12"},
        {R"({"cmd":"turbo_loads","n":2})", "enabled", "0"},  // neither 0 nor 1: unchanged
        {R"({"cmd":"vram_peek","w":0})", "w", "1"},
        {R"({"cmd":"vram_peek","w":500})", "w", "128"},
        {R"({"cmd":"vram_peek","h":-4})", "h", "1"},
        {R"({"cmd":"gl_fbo_peek","id":8,"x":1020,"w":8})", "error", "GL pipeline inactive or rect out of range"},
        {R"({"cmd":"gl_vram_diff"})", "error", "GL pipeline inactive"},
    };
    for (const Case& c : cases) EXPECT_EQ(member(run(c.request), c.key), c.want) << c.request;
    EXPECT_EQ(member(run(R"({"cmd":"vram_peek","w":500})"), "hex").size(), 128u * 4);
    EXPECT_EQ(member(run(R"({"cmd":"vram_peek","x":1023,"w":3})"), "hex").substr(4), "00000000") << "outside VRAM reads 0000";
    cdrom_set_instant_rate(rate);
}

TEST(DebugServerCmdDevices, PgxpToleranceIsReadByHand) {
    run(R"({"cmd":"pgxp","tolerance":.5})");
    EXPECT_EQ(member(run(R"({"cmd":"pgxp"})"), "tolerance"), "0.500");
    EXPECT_EQ(member(run(R"({"cmd":"pgxp","tolerance":"x"})"), "tolerance"), "0.500");
    EXPECT_EQ(member(run(R"({"cmd":"pgxp","tolerance":"1.25"})"), "tolerance"), "1.250");
}

TEST(DebugServerCmdDevices, SpuRamWindowAndVoiceAddresses) {
    spu_init();
    spu_get_ram()[kSpuRamBytes - 8] = 0xAB;
    const std::string r = run(R"({"cmd":"spu_ram","id":2,"addr":524280,"len":16})");
    EXPECT_EQ(r, "{\"id\":2,\"ok\":true,\"addr\":\"0x7FFF8\",\"len\":8,\"hex\":\"AB00000000000000\"}\n");
    EXPECT_EQ(member(run(R"({"cmd":"spu_ram","addr":-1})"), "len"), "0");
    EXPECT_EQ(member(run(R"({"cmd":"spu_ram","addr":0,"len":99999})"), "len"), "4096");
    spu_write(0x1F801C06, 0x200);  // voice 0 start address, in 8-byte units
    const std::string v = run(R"({"cmd":"spu_voices"})");
    EXPECT_NE(v.find("{\"v\":0,\"active\":0,\"vol_l\":\"0x0000\",\"vol_r\":\"0x0000\",\"pitch\":\"0x0000\",\"start\":\"0x01000\","),
              std::string::npos)
        << v;
}

class DebugServerCmdFiles : public InFolder {};

TEST_F(DebugServerCmdFiles, AudioWavErrorsUseErrAndTheOutputRule) {
    audio_trace_init();
    audio_trace_set_tap_rate(0, 44100);
    StereoFrame f[100];
    for (int i = 0; i < 100; ++i) f[i] = {int16_t(i * 100), int16_t(-i * 100)};
    audio_trace_pcm(0, f, 100);
    ::mkdir("inner", 0755);
    ASSERT_EQ(::symlink("/tmp", "out"), 0);
    struct Case {
        const char* request;
        const char* reply;
    } cases[] = {
        {R"({"cmd":"audio_wav","id":7})", "{\"id\":7,\"ok\":false,\"err\":\"missing path\"}\n"},
        {R"({"cmd":"audio_wav","id":7,"path":"a.wav","tap":5})",
         "{\"id\":7,\"ok\":false,\"err\":\"dump failed (bad tap/path or empty ring)\"}\n"},
        {R"({"cmd":"audio_wav","id":7,"path":"b.wav","tap":1})",
         "{\"id\":7,\"ok\":false,\"err\":\"dump failed (bad tap/path or empty ring)\"}\n"},
        {R"({"cmd":"audio_wav","id":7,"path":"/tmp/kv_dbgcmd_abs.wav"})",
         "{\"id\":7,\"ok\":false,\"err\":\"path must be relative to the current directory\"}\n"},
        {R"({"cmd":"audio_wav","id":7,"path":"../x.wav"})", "{\"id\":7,\"ok\":false,\"err\":\"path must not contain ..\"}\n"},
        {R"({"cmd":"audio_wav","id":7,"path":"out/kv_dbgcmd_link.wav"})",
         "{\"id\":7,\"ok\":false,\"err\":\"path leaves the current directory\"}\n"},
        {R"({"cmd":"audio_wav","id":7,"path":"inner/x.wav","start":"10","count":20})",
         "{\"id\":7,\"ok\":true,\"tap\":0,\"frames\":20,\"rate\":44100,\"tap_total\":100}\n"},
        {R"({"cmd":"audio_wav","id":7,"path":"all.wav"})",
         "{\"id\":7,\"ok\":true,\"tap\":0,\"frames\":100,\"rate\":44100,\"tap_total\":100}\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.request), c.reply) << c.request;
    EXPECT_FALSE(fs::exists("a.wav"));
    EXPECT_FALSE(fs::exists("/tmp/kv_dbgcmd_abs.wav"));
    EXPECT_FALSE(fs::exists("/tmp/kv_dbgcmd_link.wav"));
    EXPECT_FALSE(fs::exists("../x.wav"));
    EXPECT_EQ(py("import wave, sys\nw = wave.open(sys.argv[1])\nprint(w.getframerate(), w.getnchannels(), w.getnframes(),"
                 " w.readframes(2).hex())",
                 {"inner/x.wav"}),
              "44100 2 20 e80318fc4c04b4fb");
}

// Fixed error texts and clamped answers across the families, as the request would arrive.
TEST(DebugServerCmdFamilies, ErrorTextsAndClamps) {
    struct Case {
        const char* request;
        const char* key;  // member compared; "" compares the whole reply
        const char* want;
    } cases[] = {
        {R"({"cmd":"ws_aspect","id":2,"num":16,"den":0})", "", "{\"id\":2,\"ok\":false,\"error\":\"need num>0 den>0 (4 3 = squash off)\"}\n"},
        {R"({"cmd":"ws_margin","id":2,"value":-5})", "", "{\"id\":2,\"ok\":false,\"error\":\"missing value (>=0 to force, -1 to clear)\"}\n"},
        {R"({"cmd":"ws_hud_mode","id":2})", "error", "missing tag_rects (0|1)"},
        {R"({"cmd":"ws_census","id":2})", "error", "missing start/end (or action on|off)"},
        {R"({"cmd":"ws_census","id":2,"start":0})", "error", "missing start/end (or action on|off)"},
        {R"({"cmd":"ws_aspect_cone_site","id":2})", "error", "missing address"},
        {R"({"cmd":"ws_aspect_cone_site","id":2,"address":"80012344"})", "error", "aspect-cone site not configured"},
        {R"({"cmd":"qrz5_freshfix"})", "validate_bad", "-1"},
        {R"({"cmd":"qrz5_freshfix"})", "validate_total", "0"},
        {R"({"cmd":"ws_backdrop_margin","m":-3})", "mode", "whole-row"},
        {R"({"cmd":"ws_backdrop_margin"})", "margin", "-3"},
        {R"({"cmd":"ws_backdrop_margin","m":0})", "mode", "off"},
        {R"({"cmd":"ws_dome","den":12})", "", "{\"id\":0,\"ok\":true,\"on\":1,\"num\":16,\"den\":12}\n"},
        {R"({"cmd":"overlay_native_event_granularity","id":4})", "error", "missing mode (conservative|normal)"},
        {R"({"cmd":"overlay_native_event_granularity","mode":"CONSERVATIVE"})", "event_granularity", "normal"},
        {R"({"cmd":"overlay_irq_ratelimit","n":0})", "ratelimit", "1"},
        {R"({"cmd":"card_buffer_dump","id":2,"slot":2,"offset":-1})", "error", "bad slot"},
        {R"({"cmd":"card_buffer_dump","id":2,"offset":131073})", "error", "bad offset"},
        {R"({"cmd":"card_buffer_dump","id":2,"offset":-1})", "error", "bad offset"},
        {R"({"cmd":"card_buffer_dump","id":2,"len":0})", "error", "bad len"},
        {R"({"cmd":"savestate","id":2,"op":"save"})", "error", "missing slot"},
        {R"({"cmd":"savestate","id":2,"slot":1})", "error", "missing op"},
        {R"({"cmd":"savestate","id":2,"slot":1,"op":"saved"})", "error", "op must be save|load"},
        {R"({"cmd":"savestate","id":2,"slot":1,"op":"Save"})", "error", "op must be save|load"},
        {R"({"cmd":"sio_trace_window","id":2,"byte_seq":4})", "error", "missing seq"},
        {R"({"cmd":"sio_irq_window","id":2,"seq":4})", "error", "missing byte_seq"},
        {R"({"cmd":"sio_ctrl_reg_window","id":2})", "error", "missing byte_seq"},
        {R"({"cmd":"sio_pc_window","id":2})", "error", "missing byte_seq"},
        {R"({"cmd":"evcb_walk_dump","id":2})", "error", "evcb ring not allocated"},
        {R"({"cmd":"gp1_dump","id":2})", "error", "gp1 trace not initialized"},
        {R"({"cmd":"gpu_frame_dump","id":2,"frame":-1})", "error", "missing frame"},
        {R"({"cmd":"fn_entry_dump","id":2})", "error", "not initialized"},
        {R"({"cmd":"fn_entry_tail","id":2})", "error", "not initialized"},
        {R"({"cmd":"pc_probe_arm","id":2})", "error", "pc_probe_arm needs pcs=... and/or nd_intro=1..5"},
        {R"({"cmd":"pc_probe_arm","nd_intro":1,"pcs":"0x80044580"})", "n_pcs", "9"},
        {R"({"cmd":"pc_probe_arm","nd_intro":7})", "nd_intro", "7"},
        {R"({"cmd":"pc_probe_arm","pcs":"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20"})", "n_pcs", "16"},
        {R"({"cmd":"pc_probe_arm","pcs":"0x10 16 0xA0000010","n":500})", "sample_max", "64"},
        {R"({"cmd":"pc_probe_arm","pcs":"0x10 16 0xA0000010"})", "n_pcs", "1"},
        {R"({"cmd":"callret_watch","id":2,"lo":"80010000"})", "error", "lo without hi"},
        {R"({"cmd":"callret_watch","lo":"80010000","hi":"80010000"})", "note", "empty window (hi <= lo) - NOT recording"},
        {R"({"cmd":"callret_watch","disarm":1})", "armed", "false"},
        {R"({"cmd":"phase_profile","window":0})", "window_s", "1"},
        {R"({"cmd":"phase_profile","window":100})", "window_s", "62"},
        {R"({"cmd":"parity_ctl","arm":2})", "armed", "0"},
        {R"({"cmd":"starv_ring","id":3})", "", "{\"id\":3,\"ok\":true,\"total\":0,\"returned\":0,\"entries\":[]}\n"},
        {R"({"cmd":"dirty_block_log","id":3})", "",
         "{\"id\":3,\"ok\":true,\"total\":0,\"available\":0,\"target_lo\":\"0x00000000\",\"target_hi\":\"0xFFFFFFFF\",\"entries\":[],"
         "\"emitted\":0}\n\n"},
        {R"({"cmd":"gte_ring_dump","id":3})", "", "{\"id\":3,\"ok\":true,\"total\":0,\"emitted\":0,\"entries\":[]}\n"},
        {R"({"cmd":"gte_intpl_dump","id":3,"offset":-4})", "", "{\"id\":3,\"ok\":true,\"total\":0,\"emitted\":0,\"offset\":0,\"entries\":[]}\n"},
        {R"({"cmd":"idle_skip","enable":1})", "enabled", "1"},
        {R"({"cmd":"idle_skip","enable":2})", "enabled", "1"},
        {R"({"cmd":"idle_skip","enable":0})", "enabled", "0"},
        {R"({"cmd":"turbo_audio_sink","n":-1})", "enabled", "0"},
        {R"({"cmd":"xlate","sub":"nope"})", "ok", "true"},
    };
    for (const Case& c : cases) {
        const std::string r = run(c.request);
        if (!*c.key)
            EXPECT_EQ(r, c.want) << c.request;
        else
            EXPECT_EQ(member(r, c.key), c.want) << c.request << " -> " << r;
    }
}

TEST(DebugServerCmdFamilies, SwitchesKeepTheirStateBetweenRequests) {
    EXPECT_EQ(member(run(R"({"cmd":"overlay_native_block","clear":1,"addr":"80123450"})"), "count"), "1");
    EXPECT_NE(run(R"({"cmd":"overlay_native_block"})").find("\"blocked\":[\"0x00123450\"]"), std::string::npos);
    EXPECT_EQ(member(run(R"({"cmd":"overlay_native_block","clear":1})"), "count"), "0");

    run(R"({"cmd":"insn_freeze","addr":"80012340","nth":3})");
    const std::string kept = run(R"({"cmd":"insn_freeze"})");
    EXPECT_EQ(member(kept, "freeze_addr"), "0x00012340") << "an absent addr keeps the stored one";
    EXPECT_EQ(member(kept, "nth"), "1");
    EXPECT_EQ(member(run(R"({"cmd":"insn_freeze_status"})"), "count"), "0");

    run(R"({"cmd":"ws_far_threshold","t":4000})");
    const std::string again = run(R"({"cmd":"ws_far_threshold"})");
    EXPECT_EQ(member(again, "threshold"), "4000") << "no t keeps the threshold";
    EXPECT_EQ(member(again, "sz_n"), "0");
    EXPECT_EQ(member(again, "sz_min"), "0");

    EXPECT_EQ(member(run(R"({"cmd":"fn_filter","lo":"80010000"})"), "hi"), "0xFFFFFFFF");
    EXPECT_EQ(member(run(R"({"cmd":"fn_stats"})"), "filter_lo"), "0x80010000");
    EXPECT_EQ(member(run(R"({"cmd":"fn_disable"})"), "active"), "0");
    run(R"({"cmd":"callret_watch","disarm":1})");
    run(R"({"cmd":"pc_probe_clear"})");
}

// Every name of the command table, by family; four handlers serve two names each.
TEST(DebugServerCmdTable, HoldsExactlyTheCommandNames) {
    static const char* const kNames[] = {
        // Write, MMIO and register trace commands
        "sreg_trace_dump", "sreg_trace_find", "sreg_trace_stats", "sreg_trace_clear", "wtrace_arm", "wtrace_disarm",
        "wtrace_disarm_all", "wtrace_reset", "wtrace_ranges", "wtrace_dump", "wtrace_stats", "wtrace_boot_dump",
        "wtrace_boot_summary", "wtrace_boot_stats", "wtrace_boot_reset", "wtrace_all_dump", "wtrace_all_stats",
        "wtrace_all_reset", "wtrace_trans_dump", "wtrace_trans_stats", "wtrace_trans_reset", "call_focus_dump",
        "call_focus_stats", "call_focus_reset", "wtrace_range", "wtrace_add", "wtrace_del", "wtrace_clear", "mmio_dump",
        "mmio_clear", "capture_freeze", "rtrace_dump", "rtrace_clear", "rtrace_arm", "rtrace_ranges", "rtrace_stats",
        // Thread, restore and interrupt-context trace commands
        "restore_trace", "restore_trace_window", "restore_trace_clear", "thread_trace", "thread_trace_clear",
        "thread_ctx_ring", "freeze_check", "d44_ring", "irqctx_ring", "sp_ring", "disp_ring",
        // Widescreen tuning commands
        "ws_aspect_cone_site", "ws_margin", "ws_hud_mode", "ws_aspect", "ws_nw", "ws_backdrop_ring", "ws_ui_groups",
        "ws_backdrop_margin", "ws_backdrop_stretch", "ws_dbg_stretch", "ws_far_threshold", "ws_dome", "ws_dome_probe",
        "ws_census", "qrz5_freshfix",
        // Session, input and frame commands
        "idle_skip", "ping", "xlate", "game_options", "frame", "frame_fingerprint", "record_frame", "record_frame_dump",
        "record_reads_dump", "set_input", "press", "pad_status", "clear_input", "input_route_clear",
        "input_route_append", "input_route_start", "input_route_stop", "input_route_status", "savestate",
        "savestate_status", "turbo", "turbo_state", "pause", "continue", "step", "run_to_frame", "history", "get_frame",
        "frame_range", "frame_timeseries", "first_failure", "read_frame_ram", "set_snapshot", "get_snapshots", "quit",
        // Memory, register and probe commands
        "lockstep", "lockstep_func", "xprobe", "xprobe_arm", "xprobe_watch", "get_registers", "read_ram", "dump_ram",
        "write_ram", "kernel_bless", "mem_words", "synth_recurse", "probe_trace", "probe_clear", "watch", "unwatch",
        "cyc_watch", "cyc_watch_dump", "cyc_watch_clear", "pc_probe_arm", "pc_probe_dump", "pc_probe_clear",
        "dirty_break_range", "dirty_break_clear", "dirty_break_state", "s3_smear_watch", "callret_watch",
        "ra_load_watch",
        // Function, dispatch and BIOS-call trace commands
        "fntrace_arm", "fntrace_arm_clear", "fntrace_armed", "fntrace_clear", "fntrace_dump", "unknown_dispatch_log",
        "bioscall_dump", "bios_info", "hle_dump", "dispatch_stats", "dispatch_check", "dispatch_tail", "fn_filter",
        "fn_disable", "fn_clear", "fn_stats", "fn_entry_dump", "fn_entry_tail", "fn_exit_dump",
        // Native code and RAM-code commands
        "data_shards", "dirty_ram_stats", "dirty_ram_unsupported", "dirty_block_log", "dirty_flow_log",
        "dirty_insn_log", "dirty_insn_dump_file", "dirty_block_dump_file", "overlay_dump", "overlay_loader_status",
        "overlay_candidates", "overlay_native_ring", "overlay_irq_suppress_on", "overlay_irq_suppress_off",
        "overlay_irq_ratelimit", "overlay_native_event_granularity", "overlay_diff_on", "overlay_diff_off",
        "overlay_shadow_dump", "overlay_shadow_detail", "overlay_fp_dump", "dirty_insn_gate", "insn_freeze",
        "insn_freeze_status", "insn_freeze_target", "insn_freeze_snapshot", "overlay_native_on", "overlay_native_off",
        "overlay_native_block", "overlay_cps_probe", "overlay_capture_dump", "autocompile_status", "autocompile_run",
        "overlay_rescan",
        // GPU state, switch and peek commands
        "gpu_state", "geom_correction", "pgxp", "scanline", "vram_peek", "gl_ws_ablate", "gl_interp", "gl_wide_fast",
        "gl_fbo_peek", "gl_vram_diff", "vblank_rate", "gpu_opcodes", "capture_quads", "get_quads", "gte_state",
        // CD-ROM and load-acceleration commands
        "vsync_query_hle", "warm_cd_route", "cdrom_state", "cdrom_sector_dump", "cdrom_sector_history",
        "cdrom_sector_history_clear", "cdrom_command_history", "cdrom_command_history_clear", "cdrom_trace_dump",
        "cdrom_trace_clear", "cdrom_timing_dump", "cd_read_log", "cdrom_instant_rate", "cd_overwrite", "cdrom_bursts",
        "cdrom_timing", "turbo_loads", "turbo_audio_sink", "load_transitions",
        // Serial port, pad and memory-card commands
        "sio_state", "mc_status", "card_buffer_dump", "sio_arm_audit", "sio_burst_stats", "pace_state",
        "card_trace_dump", "card_txn_dump", "card_read_summary", "card_read_summary_reset", "card_data_writes",
        "card_data_writes_reset", "card_handoff", "card_mgr_trace", "card_mgr_clear",
        // SPU and audio commands
        "spu_status", "spu_voices", "spu_ram", "spu_events", "spu_events_reset", "audio_stats", "audio_wav",
        "audio_events",
        // Profiling, event-ring and device-trace commands
        "phase_profile", "starv_ring", "phase_hot", "parity_dump", "parity_ctl", "devtrace_dump", "devtrace_ctl",
        "stack_profile", "ce_profile", "event_ring_dump", "event_ring_tail", "event_ring_clear",
        // Screenshot and frame-capture commands
        "screenshot", "screenshot_file", "screenshot_hires", "present_shot", "present_shot_seq", "display_ring_get",
        "display_ring_aux", "display_ring_stats", "dump_buffer", "wide_full", "wide_shot",
        // DMA, MDEC, timer and interrupt commands
        "irq_state", "cycles_to_next_event", "timers_state", "dma_state", "dma_trace_dump", "dma_trace_clear",
        "dma_cdrom_history", "mdec_state", "mdec_trace", "fmv_state", "mdec_trace_clear",
        // Serial trace, BIOS event-block and interrupt-mask commands
        "chain_trace", "sio_trace", "sio_trace_window", "sio_pc_trace", "sio_pc_window", "sio_ctrl_reg_trace",
        "sio_ctrl_reg_window", "sio_ctrl_reg_clear", "sio_irq_dump", "sio_irq_window", "evcb_snapshot",
        "evcb_walk_dump", "evcb_walk_stats", "imask_trace",
        // GPU, presenter and GTE trace commands
        "latency", "vk_perf", "gl_coh_ring", "gl_present_ring", "present_ring", "frame_perf", "gp1_dump",
        "gpu_ring_stats", "gpu_frame_dump", "a0_history", "c0_history", "gte_ring_dump", "gte_intpl_dump",
        "gte_frame_stats", "gte_latch_dump",
    };
    std::set<std::string> want(std::begin(kNames), std::end(kNames));
    ASSERT_EQ(want.size(), 298u) << "a name is listed twice";
    std::set<std::string> have;
    int rows = 0;
    for (const DebugCommand& c : debug_server_command_table()) {
        EXPECT_TRUE(have.insert(c.name).second) << "row twice: " << c.name;
        EXPECT_NE(c.handler, nullptr) << c.name;
        EXPECT_EQ(debug_server_find_command(c.name), &c) << c.name;
        ++rows;
    }
    EXPECT_EQ(debug_server_find_command("pin"), nullptr);
    EXPECT_EQ(debug_server_find_command("pingg"), nullptr);
    EXPECT_EQ(debug_server_find_command(""), nullptr);
    EXPECT_EQ(rows, 298);
    for (const std::string& n : want) EXPECT_EQ(have.count(n), 1u) << "missing: " << n;
    for (const std::string& n : have) EXPECT_EQ(want.count(n), 1u) << "not a command: " << n;
    const auto handler = [](const char* name) { return debug_server_find_command(name)->handler; };
    const char* const pairs[][2] = {{"read_ram", "dump_ram"}, {"wtrace_arm", "wtrace_add"}, {"wtrace_disarm", "wtrace_del"},
                                    {"wtrace_reset", "wtrace_clear"}};
    for (const auto& p : pairs) EXPECT_EQ(handler(p[0]), handler(p[1])) << p[0];
}

// The commands that write files in process: an absolute name, "..", a link out of the folder and
// a name whose last part is a link are refused with an error reply and nothing is written; a plain
// name is written.
TEST_F(DebugServerCmdFiles, FileWritingCommandsKeepToTheCurrentFolder) {
    const fs::path outside = dir.parent_path() / ("kv_dbgcmd_out_" + std::to_string(::getpid()));
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, "out");
    fs::create_symlink(outside / "target", "lnk");
    struct Cmd {
        const char* name;
        const char* key;
    } cmds[] = {
        {"event_ring_dump", "path"},      {"overlay_fp_dump", "path"}, {"dirty_block_dump_file", "path"},
        {"dirty_insn_dump_file", "path"}, {"overlay_dump", "dir"},     {"ws_census", "out"},
    };
    const std::string abs = (outside / "abs").string();
    for (const Cmd& c : cmds) {
        for (const std::string& bad : {abs, std::string("../kv_dbgcmd_up"), std::string("out/x"), std::string("lnk")}) {
            const std::string r = run(std::string(R"({"cmd":")") + c.name + R"(","id":5,"start":0,"end":9,")" + c.key + R"(":")" + bad + "\"}");
            EXPECT_EQ(r.rfind("{\"id\":5,\"ok\":false,\"error\":", 0), 0u) << c.name << " " << bad << " -> " << r;
        }
        EXPECT_TRUE(fs::is_empty(outside)) << c.name;
        EXPECT_FALSE(fs::exists(dir.parent_path() / "kv_dbgcmd_up")) << c.name;
    }
    for (const Cmd& c : cmds) {
        if (std::string(c.name) == "ws_census") continue;  // nothing recorded: no file, as designed
        const std::string name = std::string("plain_") + c.name;
        const std::string r = run(std::string(R"({"cmd":")") + c.name + R"(","id":6,")" + c.key + R"(":")" + name + "\"}");
        EXPECT_EQ(r.rfind("{\"id\":6,\"ok\":true", 0), 0u) << r;
        EXPECT_TRUE(fs::exists(name)) << c.name;
    }
    fs::remove_all(outside);
}

// Every command with its keys missing, negative, huge, or strings full of quotes, backslashes and
// control bytes: one valid JSON text per reply (its lines joined), never a file outside the folder.
TEST_F(DebugServerCmdFiles, EveryCommandAnswersHostileRequestsWithJson) {
    const std::string outside = (dir.parent_path() / ("kv_dbgcmd_escape_" + std::to_string(::getpid()))).string();
    const std::string variants[] = {
        R"({"cmd":"%s","id":7})",
        R"({"cmd":"%s","id":-1,"count":-5,"n":-5,"len":-1,"addr":"-1","slot":-9,"frame":-3,"start":-1,"end":-1,"x":-5,)"
        R"("w":-5,"h":-5,"tail":-5,"seq":-2,"byte_seq":-2,"offset":-9,"window":-4,"top":-1,"path":"a"b\cd","mode":""\",)"
        R"("lo":"zz","hi":"-1","on":-7,"sub":""})",
        R"({"cmd":"%s","id":2147483647,"count":99999999999,"n":99999999999,"len":99999999999,"addr":4294967295,"x":99999,)"
        R"("y":99999,"w":99999,"h":99999,"frame":99999999,"tail":99999999,"window":9999999,"top":9999,"offset":99999999,)"
        R"("slot":1,"seq":99999999999,"byte_seq":4294967295,"lo":"FFFFFFFF","hi":"FFFFFFFF","start":"9999999","on":1})",
        R"({"cmd":"%s","id":3,"path":"%o","out":"%o","dir":"%o","frame":1,"slot":0,"op":"save","start":0,"end":1})",
        R"({"cmd":"%s","id":3,"path":"../kv_dbgcmd_up","out":"../kv_dbgcmd_up","dir":"../kv_dbgcmd_up"})",
    };
    std::string all;
    int runs = 0;
    for (const DebugCommand& c : debug_server_command_table()) {
        if (!std::strcmp(c.name, "quit")) continue;  // ends the process by design
        for (std::string v : variants) {
            v.replace(v.find("%s"), 2, c.name);
            for (size_t p; (p = v.find("%o")) != std::string::npos;) v.replace(p, 2, outside);
            const std::string reply = run(v);
            all += c.name;
            all += '\t';
            for (char ch : reply) all += ch == '\n' ? '\x1f' : ch;
            all += '\n';
            ++runs;
        }
    }
    const fs::path replies = dir / "replies.txt";
    { std::FILE* f = std::fopen(replies.c_str(), "wb"); std::fwrite(all.data(), 1, all.size(), f); std::fclose(f); }
    EXPECT_EQ(py("import json, sys\n"
                 "bad = []\n"
                 "for row in open(sys.argv[1], 'rb').read().decode('utf-8', 'replace').split('\\n'):\n"
                 "    if not row: continue\n"
                 "    name, _, text = row.partition('\\t')\n"
                 "    text = text.replace('\\x1f', '')\n"
                 "    if not text.strip():\n"
                 "        if name != 'synth_recurse': bad.append(name + ': empty')\n"
                 "        continue\n"
                 "    try: json.loads(text)\n"
                 "    except Exception as e: bad.append(name + ': ' + str(e) + ': ' + text[:200])\n"
                 "print(len(bad)); [print(b) for b in bad[:20]]",
                 {replies.string()}),
              "0");
    EXPECT_GT(runs, 1400);
    EXPECT_FALSE(fs::exists(outside)) << "a command wrote outside the current folder";
    EXPECT_FALSE(fs::exists(dir.parent_path() / "kv_dbgcmd_up"));
}

}  // namespace
