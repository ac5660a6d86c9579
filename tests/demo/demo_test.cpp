// The whole machine booting the demo disc (build/demo) through our BIOS with
// scripted pad input: frame hashes, the SPU's output, the memory card after a save, and the
// counters of every device it exercises. Set KV_DEMO_SHOTS=<dir> to also get the checked
// frames as PNG files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config/config_loader.h"
#include "core/cpu_state.h"
#include "core/dirty_ram_interp.h"
#include "core/dirty_ram_interp_debug.h"
#include "core/dma.h"
#include "core/psx_bios_backend.h"
#include "core/dma_debug.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_scheduler.h"
#include "devices/cdrom.h"
#include "devices/cdrom_state.h"
#include "devices/gte.h"
#include "devices/mdec.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "disc/crc32.h"
#include "host_file.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_config.h"
#include "bios/openbios_machine.h"
#include "demo/demo_boot.h"
#include "machine_init.h"
#include "mods/mod_runtime.h"
#include "mods/text_xlate.h"
#include "png_writer.h"
#include "runtime/run_exe.h"
#include "frontend_diag.h"
#include "frontend_state.h"
#include "host_profile.h"
#include "presentation.h"
#include "startup_config.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_loader_internal.h"
#include "overlay/overlay_shadow.h"
#include "overlay_startup.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const fs::path kDemoDir = KESTROVAN_DEMO_DIR;

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// ---------------------------------------------------------------------------------------------
// One run of the demo in process, driven from the vblank.
// ---------------------------------------------------------------------------------------------

struct PadStep {
    int frame;
    uint16_t buttons;  // active low
    uint8_t lx, ly, rx, ry;
};

struct RunResult {
    std::vector<uint32_t> hashes;  // one per checked frame
    uint32_t audio_crc = 0;
    uint64_t audio_frames = 0;
    std::string tty;
    std::string out;  // what the machine printed while it ran
    std::vector<uint8_t> card;
    uint64_t dma_starts[7] = {};
    uint64_t xa_sectors = 0, data_sectors = 0, cdda_sectors = 0;
    uint32_t mdec_decodes = 0, sio_bytes = 0, spu_key_ons = 0;
    int gte_frames = 0;  // frames in which the geometry engine ran a command
    int frames = 0;
    double first_frame_ms = -1, seconds = 0;
    int first_frame = 0;  // the vblank at which the display was first on
    double scene_cpu_seconds = 0;  // process CPU time over the scene frames (from scene_from)
    uint64_t scene_cycles = 0;
    uint64_t cycles = 0;
};

struct RunPlan {
    int frames;
    std::vector<int> check_frames;
    int audio_from, audio_to;  // frames whose SPU output the CRC covers
    int scene_from;            // first frame of the 3D scene, for its speed figure
    std::vector<PadStep> pads;
    std::function<void()> before_boot = {};  // after game.toml is applied (the overlay worker's place)
    std::string shot_prefix = {};            // of the KV_DEMO_SHOTS file names
    std::function<void()> each_vblank = {};  // the frontend's part of a presented frame
};

const RunPlan* s_plan;
RunResult* s_result;
int s_frame;
uint64_t s_dma_seq, s_sector_seq, s_pumped_to, s_gte_ready;
CPUState s_cpu;
uint32_t s_audio_crc;
std::chrono::steady_clock::time_point s_start;
double s_scene_cpu0;
uint64_t s_scene_cycles0;

double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The picture as shown: the wide surface while native-wide is engaged, else the display area.
uint32_t displayed_frame_hash(std::vector<uint8_t>* rgb, int* width = nullptr) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    int w = info.width;
    const int h = info.height, extra = gr_wide_supported() ? ws_nw_extra() : 0;
    std::vector<uint32_t> px;
    if (extra > 0 && !info.disabled) {
        w = info.width + extra;
        px.assign(size_t(w) * size_t(h), 0);
        if (gr_render_wide_display(px.data(), w * 4, info.display_x, info.display_y, h) <= 0) px.clear();
    }
    if (px.empty()) {
        w = info.width;
        px.resize(size_t(w) * size_t(h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) px[size_t(y) * size_t(w) + size_t(x)] = gpu_display_pixel_argb(&info, x, y);
    }
    if (rgb) {
        rgb->clear();
        for (uint32_t p : px) rgb->insert(rgb->end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
    }
    if (width) *width = w;
    const uint32_t dims[2] = {uint32_t(w), uint32_t(h)};
    return crc32_update(crc32_update(0xFFFFFFFFu, dims, sizeof dims), px.data(), px.size() * 4) ^ 0xFFFFFFFFu;
}

// The frontend's audio pump stand-in: one SPU frame per 768 guest cycles, CRC over the window.
void pump_audio() {
    const uint64_t now = psx_get_cycle_count();
    uint64_t due = (now - s_pumped_to) / 768;
    s_pumped_to += due * 768;
    StereoFrame buf[1024];
    while (due) {
        const int n = due > 1024 ? 1024 : int(due);
        spu_render(buf, n);
        if (s_frame >= s_plan->audio_from && s_frame < s_plan->audio_to) {
            s_audio_crc = crc32_update(s_audio_crc, buf, size_t(n) * sizeof(StereoFrame));
            s_result->audio_frames += uint64_t(n);
        }
        due -= uint64_t(n);
    }
}

void collect_counters() {
    DmaTraceRecord* ring = nullptr;
    const uint64_t dma_seq = dma_debug_get_trace(&ring);
    for (uint64_t s = s_dma_seq; s < dma_seq; ++s) {
        const DmaTraceRecord& r = ring[s & 16383];
        if (r.kind == kDmaTraceStart && r.ch < 7) ++s_result->dma_starts[r.ch];
    }
    s_dma_seq = dma_seq;
    const CdromSectorRecord* sectors = nullptr;
    const uint64_t sector_seq = cdrom_debug_get_sector_history(&sectors);
    for (uint64_t s = s_sector_seq; s < sector_seq; ++s) {
        const CdromSectorRecord& r = sectors[s % 8192];
        s_result->xa_sectors += r.xa_consumed;
        s_result->data_sectors += r.delivered;
    }
    s_sector_seq = sector_seq;
}

void on_vblank() {
    if (s_plan->each_vblank) s_plan->each_vblank();
    pump_audio();
    collect_counters();
    if (s_cpu.gte_ready != s_gte_ready) ++s_result->gte_frames;  // set by every command
    s_gte_ready = s_cpu.gte_ready;
    ++s_frame;
    for (const PadStep& p : s_plan->pads) {
        if (p.frame == s_frame) {
            sio_set_pad_state_slot(0, p.buttons);
            sio_set_pad_sticks(0, p.lx, p.ly, p.rx, p.ry);
        }
    }
    if (s_result->first_frame_ms < 0) {
        GpuDisplayInfo info;
        gpu_get_display_info(&info);
        if (!info.disabled) {
            s_result->first_frame_ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s_start).count();
            s_result->first_frame = s_frame;
        }
    }
    for (size_t i = 0; i < s_plan->check_frames.size(); ++i) {
        if (s_plan->check_frames[i] != s_frame) continue;
        std::vector<uint8_t> rgb;
        const char* shots = std::getenv("KV_DEMO_SHOTS");
        int width = 0;
        s_result->hashes[i] = displayed_frame_hash(shots ? &rgb : nullptr, &width);
        if (shots) {
            GpuDisplayInfo info;
            gpu_get_display_info(&info);
            const std::string name = std::string(shots) + "/demo_" + s_plan->shot_prefix + std::to_string(s_frame) + ".png";
            png_write_rgb(name.c_str(), rgb.data(), width, info.height);
        }
    }
    if (s_frame == s_plan->scene_from) {
        s_scene_cpu0 = cpu_seconds();
        s_scene_cycles0 = psx_get_cycle_count();
    }
    if (s_frame >= s_plan->frames) {
        s_result->scene_cpu_seconds = cpu_seconds() - s_scene_cpu0;
        s_result->scene_cycles = psx_get_cycle_count() - s_scene_cycles0;
        psx_scheduler_escape(3, 0, 0);
    }
}

RunResult run_demo(const RunPlan& plan, const fs::path& state_dir) {
    RunResult result;
    result.hashes.assign(plan.check_frames.size(), 0);
    s_plan = &plan;
    s_result = &result;
    s_frame = 0;
    s_pumped_to = 0;
    s_audio_crc = 0xFFFFFFFFu;
    fs::remove_all(state_dir);
    fs::create_directories(state_dir);

    const KestrovanV4::GameConfig config = KestrovanV4::load_game_config(kDemoDir / "game.toml");
    LaunchConfig launch;
    apply_game_config(config, launch, &kGpuWsConfigSink);
    launch.state_dir = state_dir;
    if (plan.before_boot) plan.before_boot();
    const MachineBoot boot = demo_machine_boot(kDemoDir);
    testing::internal::CaptureStdout();
    s_start = std::chrono::steady_clock::now();
    machine_boot_reset(boot);
    const bool ok = activate_bios_for_boot(boot.bios) == 0 && machine_init(boot, launch) == 0;
    s_cpu = CPUState{};
    s_gte_ready = 0;
    if (ok) {
        machine_final_setup(&s_cpu, boot, launch);
        gpu_set_vblank_callback(on_vblank);
        psx_set_midframe_audio_pump(pump_audio);
        s_dma_seq = dma_debug_get_trace(nullptr);
        s_sector_seq = cdrom_debug_get_sector_history(nullptr);
        sio_set_pad_state_slot(0, 0xFFFF);
        sio_set_pad_analog(0, 1, 128, 128, 128, 128);
        psx_scheduler_run(&s_cpu);
        gpu_set_vblank_callback(nullptr);
        psx_set_midframe_audio_pump(nullptr);
        memcard_flush_all();
    }
    result.out = testing::internal::GetCapturedStdout();
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - s_start).count();
    result.frames = s_frame;
    result.cycles = psx_get_cycle_count();
    result.audio_crc = s_audio_crc ^ 0xFFFFFFFFu;
    result.tty = openbios_machine::tty_text();
    result.card = openbios_machine::read_file(state_dir / "card1.mcd");
    result.cdda_sectors = g_cdrom.cdda_sectors_played;
    result.mdec_decodes = mdec_get_decode_count();
    result.sio_bytes = uint32_t(sio_get_seq());
    SpuDebugInfo spu;
    spu_debug_info(&spu);
    result.spu_key_ons = spu.key_on_count;
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The machine playing the disc.
// ---------------------------------------------------------------------------------------------

constexpr uint16_t kIdle = 0xFFFF, kUp = 0x0010, kRight = 0x0020, kL1 = 0x0400, kCircle = 0x2000, kCross = 0x4000;

RunPlan scripted_plan() {
    RunPlan p;
    p.frames = 900;
    p.check_frames = {200, 400, 480, 600, 660, 900};
    p.audio_from = 400;
    p.audio_to = 900;
    p.scene_from = 400;
    auto down = [](uint16_t b) { return uint16_t(kIdle & ~b); };
    p.pads = {
        {520, down(kCross), 128, 128, 128, 128},            // save
        {530, kIdle, 128, 128, 128, 128},
        {560, down(kUp), 60, 40, 200, 110},                 // walk forward, sticks turning
        {620, kIdle, 128, 128, 128, 128},
        {640, down(kCircle), 128, 128, 128, 128},           // load: back where the save was
        {650, kIdle, 128, 128, 128, 128},
        {700, down(kRight | kL1), 128, 128, 128, 128},
        {760, kIdle, 128, 128, 128, 128},
    };
    return p;
}

// Golden values from the first run of this scripted plan: the intro's title, the scene with the
// SPU music and overlay A's level bars, SCENE.DAT loading, walking forward after the save with
// overlay B's sparks, back at the save after the load, the camera turned with CD-DA playing.
constexpr uint32_t kGoldenHashes[] = {0x93EA6058, 0xB0979D7D, 0xF33A0B8C, 0xF1B5EB53, 0x3A207A3F, 0x55CBD6DE};
constexpr uint32_t kGoldenAudioCrc = 0xDB02DB4F;  // the BIOS printf of boot messages takes other cycles

TEST(DemoRun, ScriptedPadsGiveTheGoldenRunTwiceAndEveryDeviceWorks) {
    const RunPlan plan = scripted_plan();
    const RunResult a = run_demo(plan, fs::absolute("demo-state-a"));
    // Where the guest ran: compiled functions (a product build also has the game's text compiled)
    // and the interpreter.
    std::printf("[demo] dispatches: compiled game text %llu, compiled BIOS %llu, interpreted %llu (%llu instructions)\n",
                (unsigned long long)g_psx_game_dispatches, (unsigned long long)g_dispatch_static_hits,
                (unsigned long long)g_dirty_interp_stats.window_dispatches, (unsigned long long)g_dirty_interp_stats.insns_run);
    std::printf("[demo] %d frames in %.2f s: %.2fx real time; first displayed frame (vblank %d) after %.0f ms; "
                "the 3D scene "
                "(frames %d..%d) %.2fx real time in process CPU time\n",
                a.frames, a.seconds, double(a.cycles) / 33868800.0 / a.seconds, a.first_frame, a.first_frame_ms, plan.scene_from,
                plan.frames, double(a.scene_cycles) / 33868800.0 / a.scene_cpu_seconds);
    const RunResult b = run_demo(plan, fs::absolute("demo-state-b"));
    ASSERT_EQ(a.frames, plan.frames) << a.tty;
    if (std::getenv("KV_DEMO_TTY")) std::printf("%s", a.tty.c_str());

    // The script got where it should, in order.
    size_t at = 0;
    for (const char* line : {"KVDEMO: start\n", "KVDEMO: assets in, movie at sector ", "KVDEMO: intro done\n",
                             "KVDEMO: overlay cdrom:\\OVL\\A.BIN;1 in\n", "KVDEMO: SCENE.DAT loaded, 15064 bytes\n",
                             "KVDEMO: overlay cdrom:\\OVL\\B.BIN;1 in\n", "KVDEMO: overlay cdrom:\\OVL\\A.BIN;1 in\n",
                             "KVDEMO: CD-DA track 2 playing\n"}) {
        at = a.tty.find(line, at);
        EXPECT_NE(at, std::string::npos) << line << "\nTTY:\n" << a.tty;
        if (at == std::string::npos) break;
    }

    // Determinism: the same input, the same pictures, sound and card.
    EXPECT_EQ(a.hashes, b.hashes);
    EXPECT_EQ(a.audio_crc, b.audio_crc);
    EXPECT_EQ(a.card, b.card);
    EXPECT_EQ(a.tty, b.tty);

    for (size_t i = 0; i < plan.check_frames.size(); ++i)
        EXPECT_EQ(a.hashes[i], kGoldenHashes[i]) << "frame " << plan.check_frames[i] << ": 0x" << std::hex << a.hashes[i];
    EXPECT_EQ(a.audio_frames, uint64_t(plan.audio_to - plan.audio_from) * 735);
    EXPECT_EQ(a.audio_crc, kGoldenAudioCrc) << std::hex << a.audio_crc;

    // The card as the host sees it: a directory entry for the save, its title frame, the record.
    ASSERT_EQ(a.card.size(), 131072u);
    EXPECT_EQ(a.card[0], 'M');
    EXPECT_EQ(a.card[1], 'C');
    const uint8_t* dir = a.card.data() + 128;  // block 1's entry
    EXPECT_EQ(dir[0], 0x51);
    EXPECT_EQ(le32(dir + 4), 8192u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dir + 10)), "BAKVDM-00001DEMO");
    const uint8_t* block = a.card.data() + 8192;
    EXPECT_EQ(block[0], 'S');
    EXPECT_EQ(block[1], 'C');
    EXPECT_EQ(block[2], 0x11);
    EXPECT_EQ(le32(block + 256), 0x5653564Bu);  // "KVSV"
    EXPECT_EQ(le32(block + 260), 1u);           // saves

    // Every device did its part.
    std::printf("[demo] DMA starts by channel %llu %llu %llu %llu %llu %llu %llu; MDEC decodes %u; XA sectors %llu; data "
                "sectors %llu; CD-DA sectors %llu; frames with GTE work %d; serial-port bytes %u; SPU key-ons %u\n",
                (unsigned long long)a.dma_starts[0], (unsigned long long)a.dma_starts[1],
                (unsigned long long)a.dma_starts[2], (unsigned long long)a.dma_starts[3],
                (unsigned long long)a.dma_starts[4], (unsigned long long)a.dma_starts[5],
                (unsigned long long)a.dma_starts[6], a.mdec_decodes, (unsigned long long)a.xa_sectors,
                (unsigned long long)a.data_sectors, (unsigned long long)a.cdda_sectors, a.gte_frames, a.sio_bytes,
                a.spu_key_ons);
    for (int ch : {0, 1, 2, 3, 4, 6}) EXPECT_GT(a.dma_starts[ch], 0u) << "DMA channel " << ch;
    EXPECT_EQ(a.mdec_decodes, 72u);   // one decode per movie frame
    EXPECT_EQ(a.xa_sectors, 24u);     // every XA sector of the movie played
    EXPECT_GT(a.data_sectors, 720u);  // the movie's data sectors and the files
    EXPECT_GT(a.cdda_sectors, 50u);
    EXPECT_GT(a.gte_frames, 300);     // frames in which the geometry engine ran
    EXPECT_GT(a.sio_bytes, 1000u);
    EXPECT_GT(a.spu_key_ons, 50u);
}

// A product build runs the script on the game's compiled code and with it set aside (the
// interpreter) in this process, after a short warm-up, in the order compiled, interpreted,
// interpreted, compiled: both rates, their ratio, and how much of each side's CPU time its guest
// code itself took (sampled), so that the ratio can be read against what the two share (devices,
// GPU, scheduling). Every run must give the same frames, sound and cycle count.
TEST(DemoRun, CompiledAndInterpretedRatesOfTheSameScript) {
    const PsxGameCode* code = g_psx_game_code;
    if (!code) GTEST_SKIP() << "no compiled game code in this build (a product build has it)";
    const RunPlan plan = scripted_plan();
    RunPlan warm = plan;
    warm.frames = 200;
    warm.check_frames = {200};
    run_demo(warm, fs::absolute("demo-speed-warm"));
    struct Side {
        const char* name;
        std::vector<RunResult> runs = {};
        HostProfile profile = {};
        double cpu = 0;
    } sides[2] = {{"compiled"}, {"interpreted"}};
    for (int n : {0, 1, 1, 0}) {
        Side& s = sides[n];
        psx_game_code_register(n == 0 ? code : nullptr);
        const bool sampled = host_profile_start();
        const double cpu0 = cpu_seconds();
        s.runs.push_back(run_demo(plan, fs::absolute(std::string("demo-speed-") + s.name)));
        s.cpu += cpu_seconds() - cpu0;
        const HostProfile p = host_profile_stop();
        for (int k = 0; k < kHostKinds; ++k) s.profile.samples[k] += p.samples[k];
        EXPECT_TRUE(sampled);
    }
    psx_game_code_register(code);
    const Side &c = sides[0], &i = sides[1];
    const RunResult& first = c.runs[0];
    ASSERT_EQ(first.frames, plan.frames);
    for (const Side& s : sides)
        for (const RunResult& r : s.runs) {
            EXPECT_EQ(r.hashes, first.hashes) << s.name;
            EXPECT_EQ(r.audio_crc, first.audio_crc) << s.name;
            EXPECT_EQ(r.cycles, first.cycles) << s.name;
        }

    auto guest = [](const Side& s) {
        return s.cpu * (s.profile.share(kHostGameCode) + s.profile.share(kHostBiosCode) +
                        s.profile.share(kHostInterpreter));
    };
    const double frames = 2.0 * plan.frames, cycles = 2.0 * double(first.cycles);
    for (const Side& s : sides) {
        std::printf("[demo-speed] %-11s 2 x %d frames, %.2f s process CPU: %.1f frames/s, %.2fx real time; guest code "
                    "%.2f s (",
                    s.name, plan.frames, s.cpu, frames / s.cpu, cycles / 33868800.0 / s.cpu, guest(s));
        for (int k = 0; k < kHostKinds; ++k)
            std::printf("%s%s %.1f%%", k ? ", " : "", host_code_kind_name(HostCodeKind(k)),
                        100.0 * s.profile.share(HostCodeKind(k)));
        std::printf("; %llu samples)\n", (unsigned long long)s.profile.total());
    }
    std::printf("[demo-speed] compiled/interpreted: whole run %.2fx, guest code alone %.2fx; the rest %.2f s vs %.2f s\n",
                i.cpu / c.cpu, guest(c) > 0 ? guest(i) / guest(c) : 0.0, c.cpu - guest(c), i.cpu - guest(i));
    // The compiled run spent its guest time in compiled code, the interpreted one in the interpreter.
    EXPECT_GT(c.profile.samples[kHostGameCode], c.profile.samples[kHostInterpreter]);
    EXPECT_EQ(i.profile.samples[kHostGameCode], 0u);
    EXPECT_GT(i.profile.samples[kHostInterpreter], 0u);
}

// ---------------------------------------------------------------------------------------------
// The demo with its bundled mod and English: 16:9 native wide, the captions, the title, the save
// counter's label and the caption's picture translated. With the mod present but off, or without
// a mods folder, the pictures are the stock ones.
// ---------------------------------------------------------------------------------------------

namespace {

enum class DemoMods { absent, off, on };

// A mods folder beside the run as start-up would find it, committed for the demo disc.
void commit_demo_mods(DemoMods which, const fs::path& dir) {
    const fs::path root = dir / "mods", bundled = fs::path(KESTROVAN_EXE).parent_path() / "mods" / "bundled";
    fs::remove_all(root);
    if (which != DemoMods::absent) {
        fs::create_directories(root / "bundled");
        fs::copy(bundled, root / "bundled", fs::copy_options::recursive);
    }
    if (which == DemoMods::on)
        runtime_test::write_text(root / "state.toml", "format_version = 2\n[[feature]]\npackage_id = \"kestrovan.demo-wide\"\n"
                                                      "id = \"wide\"\nenabled = true\n");
    const KestrovanV4::GameConfig c = KestrovanV4::load_game_config(kDemoDir / "game.toml");
    std::string error;
    ASSERT_TRUE(KestrovanV4::mod_runtime_initialize(root, c.id, c.entry_pc, kDemoDir / "KVDM_000.01", &error)) << error;
    ASSERT_TRUE(KestrovanV4::mod_runtime_commit(kDemoDir / "kvdemo.cue", &error)) << error;
    mod_runtime_activate_plugins();
}

std::string xlate_stats() {
    std::vector<char> buf(1 << 16);
    const int n = text_xlate_debug_json("stats", buf.data(), int(buf.size()));
    return std::string(buf.data(), size_t(std::min(n, int(buf.size()) - 1)));
}

}  // namespace

// Golden values from the first modded run: the intro (its movie stays 4:3 inside the wide picture), then the
// scene in 16:9 with English text, as in the stock plan's frames.
constexpr uint32_t kModdedGoldenHashes[] = {0xC0DDB455, 0xC8601B47, 0x91F7AB50, 0xEE217D40, 0x6838175F, 0x247E47C9};

TEST(DemoRun, TheModdedRunHasItsGoldensAndModsOffOrAbsentKeepTheStockOnes) {
    RunPlan plan = scripted_plan();
    const fs::path dir = fs::absolute("demo-mods");
    struct Case {
        const char* name;
        DemoMods mods;
        const char* lang;  // PSX_LANG, or null
    };
    const Case cases[] = {{"no mods folder", DemoMods::absent, nullptr},
                          {"the bundled mod off", DemoMods::off, nullptr},
                          {"the bundled mod on, English", DemoMods::on, "en"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.lang) ::setenv("PSX_LANG", c.lang, 1);
        plan.before_boot = [&] { commit_demo_mods(c.mods, dir); };
        plan.each_vblank = widescreen_follow_game;
        plan.shot_prefix = c.lang ? std::string(c.lang) + "_" : "";
        const RunResult r = run_demo(plan, dir / "state");
        const std::string stats = xlate_stats();
        ::unsetenv("PSX_LANG");
        g_settings.video.aspect_num = 4;
        g_settings.video.aspect_den = 3;
        g_ws_engaged = 0;
        ASSERT_EQ(r.frames, plan.frames) << r.tty;
        const bool modded = c.mods == DemoMods::on;
        for (size_t i = 0; i < plan.check_frames.size(); ++i) {
            const uint32_t want = modded ? kModdedGoldenHashes[i] : kGoldenHashes[i];
            EXPECT_EQ(r.hashes[i], want) << "frame " << plan.check_frames[i] << ": 0x" << std::hex << r.hashes[i];
        }
        // What reached the translation: the captions by pointer swap through the BIOS's string
        // copy, the title label, the save counter's label and its cut, the caption's picture.
        EXPECT_NE(stats.find(modded ? "\"lang\":\"en\",\"apply\":true" : "\"lang\":\"jp\",\"apply\":false"),
                  std::string::npos)
            << stats;
        if (modded) {
            std::printf("[demo] translation after the modded run: %s\n", stats.c_str());
            EXPECT_EQ(stats.find("\"hits\":0,"), std::string::npos) << stats;
            EXPECT_NE(stats.find("\"glyph_labels\":1,\"glyph_patched\":1"), std::string::npos) << stats;
            EXPECT_EQ(stats.find("\"vram_applied\":0,"), std::string::npos) << stats;
            EXPECT_NE(stats.find("\"msg_inplace\":1,\"msg_inplace_patched\":1"), std::string::npos) << stats;
        }
    }
}

// The widescreen run as the frontend drives it (the frame count advancing each vblank), with the
// present ring's record written each vblank as a present writes it: every record carries the
// widescreen report's frame, gate, distance from the tag, GTE vertices and overhead, and the 3D
// scene shows in them as gameplay with GTE vertices.
TEST(DemoRun, PresentRecordsCarryTheWidescreenReport) {
    RunPlan plan = scripted_plan();
    const fs::path dir = fs::absolute("demo-present-ring");
    ::setenv("PSX_LANG", "en", 1);
    plan.before_boot = [&] { commit_demo_mods(DemoMods::on, dir); };
    const uint64_t saved = s_frame_count;
    s_frame_count = 0;
    frontend_diag_reset_for_tests();
    int records = 0, mismatched = 0, gameplay_3d = 0;
    plan.each_vblank = [&] {
        ++s_frame_count;
        widescreen_follow_game();
        GpuWsDebug ws;
        gpu_ws_get_debug(&ws);
        const PresentRingRecord* p = present_ring_commit(2, 320, 240, 320);
        const uint32_t since = uint32_t(ws.frame) - ws.tag_stamp;
        mismatched += p->frame != uint32_t(ws.frame) || p->gate != (ws.gameplay != 0) ||
                      p->frames_since_tag != (since > uint32_t(INT32_MAX) ? 0x7FFFFFFF : int32_t(since)) ||
                      p->gte_vertices != std::clamp(ws.gte_prev_verts, 0, 65535) ||
                      p->overhead != std::clamp(ws.ovh_prev, 0, 65535);
        gameplay_3d += p->gate == 1 && p->gte_vertices > 0;
        ++records;
    };
    const RunResult r = run_demo(plan, dir / "state");
    ::unsetenv("PSX_LANG");
    g_settings.video.aspect_num = 4;
    g_settings.video.aspect_den = 3;
    g_ws_engaged = 0;
    s_frame_count = saved;
    ASSERT_EQ(r.frames, plan.frames) << r.tty;
    EXPECT_EQ(records, plan.frames);
    EXPECT_EQ(mismatched, 0) << "of " << records << " present records";
    EXPECT_GT(gameplay_3d, 0) << "of " << records << " present records";
    PresentRingRecord last{};
    ASSERT_EQ(present_ring_get(present_ring_total() - 1, &last), 1);
    std::printf("[demo] present records: %d, %d in gameplay with GTE vertices; the last: frame %u gate %u since_tag %d "
                "gte_vertices %u overhead %u\n",
                records, gameplay_3d, last.frame, last.gate, last.frames_since_tag, last.gte_vertices, last.overhead);
}

// The product's default: the real executable plays the whole script headless and ends by itself.
TEST(DemoRun, TheExecutablePlaysTheWholeScriptAndEndsWithStatusZero) {
    const fs::path dir = runtime_test::install_dir("demo-run");
    const runtime_test::ExeRun r = runtime_test::run_kestrovan(
        dir, {"--headless", "--no-launcher", "--game", (kDemoDir / "game.toml").string(), "--disc",
              (kDemoDir / "kvdemo.cue").string(), "--memcard-dir", (dir / "cards").string()},
        {}, 240);
    ASSERT_FALSE(r.timed_out) << r.out << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("kestrovan: loaded game config"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("kestrovan runtime: execution completed, PC=0x00000000\n"), std::string::npos) << r.out;
    // The exit trace: main returned through the start-up code to PC 0 on the program's stack.
    std::string trace;
    ASSERT_EQ(KestrovanV4::host_read_file(dir / "psx_cps_exit_trace.json", KestrovanV4::kHostTextFileCap, trace),
              KestrovanV4::HostReadStatus::Ok);
    EXPECT_EQ(trace.rfind("{\n  \"final_pc\": \"0x00000000\",\n  \"final_ra\": \"0x8001", 0), 0u) << trace;
    EXPECT_NE(trace.find("\"final_sp\": \"0x801F"), std::string::npos) << trace;
    std::printf("[demo] whole script (about a minute of guest time) in %.1f s\n", r.seconds);
}

// ---------------------------------------------------------------------------------------------
// The demo's overlays end to end: captured while interpreted, built into shards by the tool,
// run natively on the next run with the same pictures and sound.
// ---------------------------------------------------------------------------------------------

namespace {

std::vector<uint8_t> b64decode(const std::string& s) {
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
                : c == '+' ? 62 : c == '/' ? 63 : -1;
        if (v < 0) continue;
        acc = acc << 6 | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(acc >> bits));
        }
    }
    return out;
}

std::string slurp_file(const fs::path& p) {
    std::string text;
    KestrovanV4::host_read_file(p, 64u << 20, text);
    return text;
}

// The bytes of every window at 0x80100000 in a capture file.
std::vector<std::vector<uint8_t>> overlay_windows(const std::string& capture) {
    std::vector<std::vector<uint8_t>> out;
    for (size_t at = 0; (at = capture.find("\"load_addr\": \"0x80100000\"", at)) != std::string::npos; ++at) {
        const size_t b = capture.find("\"bytes_b64\": \"", at) + 14;
        out.push_back(b64decode(capture.substr(b, capture.find('"', b) - b)));
    }
    return out;
}

// Runs argv without a shell; the exit status, stdout and stderr together in out.
int run_tool(const std::vector<std::string>& argv, const fs::path& log, std::string* out) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    *out = slurp_file(log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct LoaderCounters {
    uint32_t loads = 0, revalidations = 0;
    uint64_t native = 0, interp = 0;
};
LoaderCounters loader_counters() {
    LoaderCounters c;
    const OverlayLoaderCounters k = overlay_loader_counters();
    c.loads = k.loads;
    c.native = k.disp_native;
    c.interp = k.disp_interp;
    c.revalidations = k.revalidations;
    return c;
}

// What a shadow diff run left: candidates compared (diff_passes above 0 or taken out of service),
// those with 32 clean comparisons, those taken out of service, and the comparison counters.
struct DiffOutcome {
    int compared = 0, clean32 = 0, touched = 0;
    uint64_t calls = 0, divergences = 0, native = 0;
    std::string shadow_json, candidates_json;
};
DiffOutcome diff_outcome() {
    DiffOutcome d;
    for (int i = 0; i < ovl::g_loader.cand_n; ++i) {
        const ovl::OverlayCandidate& c = ovl::g_loader.cand[i];
        if (c.diff_passes == 0 && !c.device_touch) continue;
        ++d.compared;
        d.clean32 += c.diff_passes == 32;
        d.touched += c.device_touch;
    }
    overlay_loader_get_shadow_summary(&d.calls, &d.divergences, nullptr);
    d.native = overlay_loader_get_dispatch_counts().native;
    std::vector<char> buf(1 << 16);
    d.shadow_json.assign(buf.data(), size_t(overlay_loader_dump_shadow(buf.data(), int(buf.size()))));
    d.candidates_json.assign(buf.data(), size_t(overlay_loader_dump_candidates(buf.data(), int(buf.size()))));
    return d;
}

// The kept C source of the shard built from the window of these bytes.
fs::path shard_source_of(const fs::path& cache, const std::vector<uint8_t>& window) {
    char crc[16];
    std::snprintf(crc, sizeof crc, "_%08x.c", crc32_compute(window.data(), window.size()));
    for (const auto& e : fs::recursive_directory_iterator(cache))
        if (e.path().filename().string().ends_with(crc)) return e.path();
    return {};
}

}  // namespace

TEST(DemoOverlay, CapturedOverlaysRunAsShardsWithTheSameFramesAndSound) {
    const fs::path root = fs::absolute("demo-overlay");
    fs::remove_all(root);
    const fs::path exe = root / "exe", proj = root / "proj";
    fs::create_directories(exe);
    fs::create_directories(proj);
    const KestrovanV4::GameConfig demo = KestrovanV4::load_game_config(kDemoDir / "game.toml");
    // What start-up hands the worker for this game.toml with [runtime] overlay_cache = true,
    // overlay_capture_history = true and overlay_capture_persist_dir = "hist".
    OverlayStartupConfig oc;
    oc.project_root = proj;
    oc.game_id = demo.id;
    oc.config_hash = KestrovanV4::overlay_codegen_config_hash(demo);
    oc.capture_history = true;
    oc.capture_persist_dir = "hist";
    oc.game_toml = kDemoDir / "game.toml";

    RunPlan plan;
    plan.frames = 700;  // overlay A from scene frame 30, B from 200, A again from 300
    plan.check_frames = {380, 450, 520, 600, 640, 700};
    plan.audio_from = 300;
    plan.audio_to = 700;
    plan.scene_from = 300;
    // The start-up worker for an executable's folder, run where start-up runs it; the frontend's
    // frame count and diagnostics start over with each run.
    auto worker_in = [&](fs::path exe_dir) {
        return [&oc, exe_dir] {
            overlay_capture_reset_for_tests();
            overlay_loader_reset_for_tests();
            frontend_diag_reset_for_tests();
            s_frame_count = 0;
            testing::internal::CaptureStdout();
            overlay_startup_worker_body(oc, exe_dir);
            testing::internal::GetCapturedStdout();
        };
    };
    plan.before_boot = worker_in(exe);
    // The frontend's diagnostics of each vblank (they print only with PSX_RUNTIME_PERF_DIAG on).
    plan.each_vblank = [] {
        ++s_frame_count;
        runtime_perf_diag_begin_tick();
        runtime_perf_diag_tick();
        runtime_perf_diag_end_tick();
    };
    auto finish = [] {
        overlay_autocapture_shutdown();
        overlay_capture_wait_pending();
        overlay_capture_write_json();
    };
    // A run with PSX_OVERLAY_DIFF on and what its comparisons left.
    auto diff_run = [&](const fs::path& state) {
        setenv("PSX_OVERLAY_DIFF", "1", 1);
        const RunResult r = run_demo(plan, state);
        unsetenv("PSX_OVERLAY_DIFF");
        const DiffOutcome d = diff_outcome();
        finish();
        return std::make_pair(r, d);
    };

    // (1) Interpreted: the capture file, its store and the history.
    const RunResult interp = run_demo(plan, root / "state-1");
    const LoaderCounters c1 = loader_counters();
    finish();
    ASSERT_EQ(interp.frames, plan.frames) << interp.tty;
    EXPECT_EQ(c1.native, 0u);
    const fs::path capture = exe / "overlay_captures.json";
    const std::string addendum = slurp_file(exe / "overlay_captures.addendum.jsonl");
    EXPECT_NE(addendum.find("\"reason\":\"preserve-outgoing\""), std::string::npos) << addendum;
    EXPECT_NE(addendum.find("\"reason\":\"shutdown-or-manual\""), std::string::npos) << addendum;
    bool first_copy = false;
    for (const auto& e : fs::directory_iterator(proj / "hist"))
        first_copy |= e.path().filename().string().find("_0001_") != std::string::npos;
    EXPECT_TRUE(first_copy);
    // Windows for A (the capture file, A loaded again) and B (preserved when A came back over it).
    const std::string a_bin = slurp_file(kDemoDir / ".." / "guest" / "demo" / "A.BIN");
    const std::string b_bin = slurp_file(kDemoDir / ".." / "guest" / "demo" / "B.BIN");
    ASSERT_EQ(a_bin.size(), 2048u);
    std::vector<std::string> captures = {capture.string()};
    bool saw_a = false, saw_b = false;
    std::vector<uint8_t> a_window;
    for (const auto& e : fs::directory_iterator(exe / "overlay_captures.json.d")) captures.push_back(e.path().string());
    for (const std::string& f : captures)
        for (const auto& w : overlay_windows(slurp_file(f))) {
            const bool is_a = std::equal(a_bin.begin(), a_bin.end(), w.begin(), [](char x, uint8_t y) { return uint8_t(x) == y; });
            if (is_a) a_window = w;
            saw_a |= is_a;
            saw_b |= std::equal(b_bin.begin(), b_bin.end(), w.begin(), [](char x, uint8_t y) { return uint8_t(x) == y; });
        }
    EXPECT_TRUE(saw_a);
    EXPECT_TRUE(saw_b);

    // (2) The tool builds a shard per overlay window into the cache.
    char hash[16];
    std::snprintf(hash, sizeof hash, "%08x", oc.config_hash);
    std::vector<std::string> argv = {"python3", KESTROVAN_CLI, "shard", "--out-dir", (exe / "cache").string(),
                                     "--game-id", demo.id, "--config-hash", hash, "--keep-source", "--captures"};
    argv.insert(argv.end(), captures.begin(), captures.end());
    std::string tool;
    ASSERT_EQ(run_tool(argv, root / "tool.log", &tool), 0) << tool;
    EXPECT_NE(tool.find("2 shard(s)"), std::string::npos) << tool;

    // (3) Native: both shards load lazily and run; A back over B is revalidated, not reloaded. The
    // runtime's diagnostics are on: the bench window and the cadence lines carry the shard figures.
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    setenv("PSX_RUNTIME_PERF_DIAG_MS", "250", 1);
    setenv("PSX_BENCH_WINDOW", "300:700", 1);
    const RunResult native = run_demo(plan, root / "state-2");
    const std::string& diag_out = native.out;
    unsetenv("PSX_RUNTIME_PERF_DIAG");
    unsetenv("PSX_RUNTIME_PERF_DIAG_MS");
    unsetenv("PSX_BENCH_WINDOW");
    const LoaderCounters c2 = loader_counters();
    finish();
    {
        const size_t b = diag_out.find("[BENCH] window=300:700 frames=400 ");
        ASSERT_NE(b, std::string::npos) << diag_out;
        const std::string bench = diag_out.substr(b, diag_out.find('\n', b) - b);
        std::printf("[demo overlay] %s\n", bench.c_str());
        // Overlay B loads at scene frame 200 and A again at 300: the window sees A revalidated.
        EXPECT_EQ(bench.find(" overlay_native=+0 "), std::string::npos) << bench;
        EXPECT_EQ(bench.find(" overlay_revalidations=+0 "), std::string::npos) << bench;
        bool native_cadence = false;
        for (size_t c = diag_out.find("kestrovan: runtime cadence: "); c != std::string::npos;
             c = diag_out.find("kestrovan: runtime cadence: ", c + 1)) {
            const std::string line = diag_out.substr(c, diag_out.find('\n', c) - c);
            if (line.find("; overlay native=+0 ") == std::string::npos && line.find(" hot_native=0x00000000") == std::string::npos) {
                if (!native_cadence) std::printf("[demo overlay] %s\n", line.c_str());
                native_cadence = true;
            }
        }
        EXPECT_TRUE(native_cadence) << "a cadence line with native calls and their hot entry:\n" << diag_out;
    }
    ASSERT_EQ(native.frames, plan.frames) << native.tty;
    EXPECT_EQ(c2.loads, 2u) << overlay_loader_last_msg();
    EXPECT_GT(c2.native, 200u) << overlay_loader_last_msg();  // one call a scene frame while an overlay is in
    EXPECT_GE(c2.revalidations, 1u);

    // (4) Shadow diff: every candidate that runs is compared with the interpreter on 32 clean
    // dispatches and then runs natively; no divergence.
    const auto [diff, d3] = diff_run(root / "state-3");
    ASSERT_EQ(diff.frames, plan.frames) << diff.tty;
    EXPECT_EQ(d3.divergences, 0u) << d3.shadow_json;
    EXPECT_GE(d3.compared, 2) << d3.shadow_json;
    EXPECT_EQ(d3.clean32, d3.compared) << "every compared candidate reached 32 clean comparisons: " << d3.candidates_json;
    EXPECT_GT(d3.native, 0u) << "after 32 clean comparisons the candidates run natively";

    // (5) The same pictures and sound.
    EXPECT_EQ(native.hashes, interp.hashes);
    EXPECT_EQ(native.audio_crc, interp.audio_crc);
    EXPECT_EQ(native.tty, interp.tty);
    EXPECT_EQ(diff.hashes, interp.hashes);
    EXPECT_EQ(diff.audio_crc, interp.audio_crc);
    EXPECT_EQ(diff.tty, interp.tty);

    // (6) A planted fault: overlay A's first function rebuilt to leave k1 changed. The comparison
    // records it (kind 2, r27), takes that candidate out of native service for the rest of the
    // run, and the machine still runs as interpreted (the interpreter advanced it).
    const fs::path planted_exe = root / "exe-planted";
    fs::create_directories(planted_exe);
    fs::copy(exe / "cache", planted_exe / "cache", fs::copy_options::recursive);
    const fs::path a_src = shard_source_of(planted_exe / "cache", a_window);
    ASSERT_FALSE(a_src.empty());
    std::string a_c = slurp_file(a_src);
    const size_t at = a_c.find("void func_");
    ASSERT_NE(at, std::string::npos);
    const std::string name = a_c.substr(at + 5, a_c.find('(', at) - at - 5);
    a_c.replace(at, 5 + name.size(), "static void planted_" + name);
    a_c += "void " + name + "(CPUState* cpu) { planted_" + name + "(cpu); cpu->r[27] ^= 0x10; }\n";
    {
        std::FILE* f = std::fopen(a_src.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fwrite(a_c.data(), 1, a_c.size(), f);
        std::fclose(f);
    }
    fs::path a_so = a_src;
    a_so.replace_extension(".so");
    ASSERT_EQ(run_tool({"cc", "-shared", "-fPIC", "-O2", "-o", a_so.string(), a_src.string()}, root / "cc.log", &tool), 0)
        << tool;
    const uint32_t planted_entry = uint32_t(std::stoul(name.substr(5), nullptr, 16));
    plan.before_boot = worker_in(planted_exe);
    const auto [planted, d4] = diff_run(root / "state-4");
    ASSERT_EQ(planted.frames, plan.frames) << planted.tty;
    const OverlayShadowDivergence* rows = nullptr;
    ASSERT_EQ(overlay_loader_shadow_records(&rows), 1) << d4.shadow_json;
    EXPECT_EQ(rows[0].addr, planted_entry);
    EXPECT_EQ(rows[0].kind, 2);
    EXPECT_EQ(rows[0].reg, 27);
    EXPECT_EQ(rows[0].reg_native, rows[0].reg_interp ^ 0x10);
    EXPECT_EQ(d4.divergences, 1u);
    EXPECT_EQ(d4.touched, 1) << d4.candidates_json;
    EXPECT_EQ(planted.hashes, interp.hashes);
    EXPECT_EQ(planted.audio_crc, interp.audio_crc);
    std::printf("[demo overlay] diff run: %d candidate(s) compared, %llu comparisons, %llu native after; planted: "
                "divergence kind %d at 0x%08X r%d native 0x%08X interp 0x%08X\n",
                d3.compared, static_cast<unsigned long long>(d3.calls), static_cast<unsigned long long>(d3.native),
                rows[0].kind, rows[0].addr, rows[0].reg, rows[0].reg_native, rows[0].reg_interp);
    // (7) Damaged libraries: overlay A's library (the first one the game reaches) replaced by six
    // copies, cut or pointing past their end, B's removed. Each copy is set aside with its line and
    // recorded; nothing loads, and the run is the interpreted one, frame for frame.
    const fs::path damaged_exe = root / "exe-damaged";
    fs::create_directories(damaged_exe);
    fs::copy(exe / "cache", damaged_exe / "cache", fs::copy_options::recursive);
    fs::path a_lib = shard_source_of(damaged_exe / "cache", a_window);
    a_lib.replace_extension(".so");
    for (const auto& e : fs::recursive_directory_iterator(damaged_exe / "cache"))
        if (e.path().extension() == ".so" && e.path() != a_lib) fs::remove(e.path());
    {
        const std::string whole = slurp_file(a_lib);
        ASSERT_GT(whole.size(), 4096u);
        uint64_t phoff = 0;
        std::memcpy(&phoff, whole.data() + 0x20, 8);
        std::string past_end = whole;  // the first program header's sizes made 16 MiB
        const uint64_t big = 16u << 20;
        std::memcpy(past_end.data() + phoff + 32, &big, 8);
        std::memcpy(past_end.data() + phoff + 40, &big, 8);
        const std::string cuts[6] = {whole.substr(0, 40), whole.substr(0, phoff + 60), whole.substr(0, whole.size() / 2),
                                     whole.substr(0, whole.size() - 1), std::string(), past_end};
        const std::string base = (a_lib.parent_path() / a_lib.stem()).string();
        for (int k = 0; k < 6; ++k) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, "_%08x", k + 1);
            runtime_test::write_text(base + suffix + ".so", cuts[k]);
            fs::copy_file(base + ".ranges", base + suffix + ".ranges");
        }
        fs::remove(a_lib);
    }
    plan.before_boot = worker_in(damaged_exe);
    testing::internal::CaptureStderr();
    const RunResult damaged = run_demo(plan, root / "state-5");
    const std::string damaged_err = testing::internal::GetCapturedStderr();
    const LoaderCounters c5 = loader_counters();
    finish();
    ASSERT_EQ(damaged.frames, plan.frames) << damaged.tty;
    EXPECT_EQ(c5.loads, 0u);
    EXPECT_EQ(c5.native, 0u);
    EXPECT_EQ(damaged.hashes, interp.hashes);
    EXPECT_EQ(damaged.audio_crc, interp.audio_crc);
    EXPECT_EQ(damaged.tty, interp.tty);
    std::string records;
    for (const auto& e : fs::recursive_directory_iterator(damaged_exe / "cache"))
        if (e.path().filename() == ".set_aside") records += slurp_file(e.path());
    EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 6) << records;
    for (const char* why : {"is cut short inside its ELF header (40 bytes)", "is cut short inside its program headers",
                            "is cut short: segment", "is cut short inside its section headers", "is empty"}) {
        EXPECT_NE(records.find(why), std::string::npos) << why << "\n" << records;
        EXPECT_NE(damaged_err.find(std::string(" set aside: ") + why), std::string::npos) << why << "\n" << damaged_err;
    }
    std::printf("[demo overlay] damaged libraries set aside:\n%s", damaged_err.c_str());

    std::printf("[demo overlay] native dispatches %llu, interpreted %llu; runs %.1f s interpreted, %.1f s native\n",
                static_cast<unsigned long long>(c2.native), static_cast<unsigned long long>(c2.interp), interp.seconds,
                native.seconds);
    overlay_loader_reset_for_tests();
    overlay_capture_reset_for_tests();
}
