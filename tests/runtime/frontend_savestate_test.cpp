// Save states from the keyboard in a real window (the test command's X server), with the software
// and the OpenGL presenter: the executable's own start-up sets up the machine, the window and the
// presenter, the state_mix program runs (CD reads, DMA, card transfers, drawing), and every vblank
// runs the frontend's tick, which gets pushed key events. F7 opens the slot menu, the arrows and
// number keys move it, S and Shift+Return save, Return loads, Esc closes. The save is taken by the
// poll at the machine's own safe point and written as a slot file that checks; the load puts the
// running machine back: the frames after it equal the frames after the save. Each outcome shows
// its on-screen line in the window. The window with the menu open, and with the lines, is written
// to frontend_savestate_out/ for a look.
//
// The menu is a modal loop inside one tick, so its keys have to arrive while that loop runs: a
// helper thread waits for a screenshot taken by the loop's own present before it pushes them.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../../guest/tests/state/state_link.h"
#include "config/config_loader.h"
#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/psx_scheduler.h"
#include "disc/disc_fixture.h"
#include "disc_resolve.h"
#include "disc/crc32.h"
#include "frontend_state.h"
#include "gpu/gpu.h"
#include "harness/guest_harness.h"
#include "host_frontend.h"
#include "host_osd.h"
#include "input_test_util.h"
#include "machine_init.h"
#include "presentation.h"
#include "screenshots.h"
#include "startup_config.h"
#include "state/mix_machine.h"
#include "state/psx_savestate_menu.h"
#include "state/savestate.h"
#include "state/state_test_util.h"

namespace {

namespace fs = std::filesystem;
using input_test::push_key;

constexpr int kFrames = 8;        // frames compared after the save and after the load
constexpr int kFrameLimit = 1500;  // the whole script; a stuck step ends the run

CPUState s_cpu;

fs::path out_dir() {
    const fs::path d = fs::current_path() / "frontend_savestate_out";
    fs::create_directories(d);
    return d;
}

uint32_t ram_vram_crc() {
    uint32_t c = crc32_update(0xFFFFFFFFu, memory_get_ram_ptr(), kRamSize);
    return ~crc32_update(c, gpu_get_vram(), 1024 * 512 * 2);
}

struct Key {
    SDL_Keycode key;
    SDL_Scancode sc;
    SDL_Keymod mods = SDL_KMOD_NONE;
};

// One visit to the menu: keys that move it, a screenshot of the window, then the keys that end it.
struct MenuVisit {
    std::vector<Key> moves;
    std::string png;  // empty: none kept
    std::vector<Key> finish;
};

// Pushes each visit's keys while the menu's loop runs. The main thread opens the menu with F7 and
// then names the visit; a screenshot taken by the loop's present shows the loop is running (and,
// requested after keys were pushed and answered twice, that the loop has handled them).
class MenuDriver {
public:
    MenuDriver(SDL_WindowID win, std::vector<MenuVisit> visits, fs::path scratch)
        : win_(win), visits_(std::move(visits)), scratch_(std::move(scratch)) {
        thread_ = std::thread([this] { run(); });
    }
    ~MenuDriver() {
        stop_ = true;
        thread_.join();
    }
    void start_visit(int i) { ready_.store(i); }
    std::string failure() const { return failed_.load() ? why_ : ""; }

private:
    // A shot at the next present; false when none came within the time.
    bool shot(const fs::path& p) {
        const uint32_t seq = present_shot_seq();
        if (!present_shot_request(p.c_str())) return false;
        for (auto t0 = std::chrono::steady_clock::now(); present_shot_seq() == seq;) {
            if (stop_ || std::chrono::steady_clock::now() - t0 > std::chrono::seconds(20)) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    void push(const std::vector<Key>& keys) {
        for (const Key& k : keys) {
            push_key(win_, k.key, k.sc, true, k.mods);
            push_key(win_, k.key, k.sc, false, k.mods);
        }
    }
    void fail(const std::string& why) {
        why_ = why;
        failed_.store(true);
        push({{SDLK_ESCAPE, SDL_SCANCODE_ESCAPE}});  // the loop must end all the same
    }
    void run() {
        for (int i = 0; i < int(visits_.size()); ++i) {
            while (ready_.load() < i)
                if (stop_) return;
                else std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const MenuVisit& v = visits_[size_t(i)];
            if (!shot(scratch_)) return fail("visit " + std::to_string(i) + ": the open menu presented nothing");
            push_key(win_, SDLK_F7, SDL_SCANCODE_F7, false);  // the opening key is let go
            push(v.moves);
            if (!shot(scratch_) || !shot(v.png.empty() ? scratch_ : out_dir() / v.png))
                return fail("visit " + std::to_string(i) + ": no present after the keys");
            push(v.finish);
        }
    }

    SDL_WindowID win_;
    std::vector<MenuVisit> visits_;
    fs::path scratch_;  // the shots that only show the loop has run
    std::thread thread_;
    std::atomic<int> ready_{-1};
    std::atomic<bool> stop_{false}, failed_{false};
    std::string why_;
};

// A screenshot of the window while an on-screen line shows, and that line's image as the
// presenters get it (kept when the line still showed after the shot, so it was drawn in it).
struct LineShot {
    std::string line;
    fs::path png;
    uint32_t seq = 0;
    bool requested = false, done = false, shown = false;
    std::vector<uint32_t> image;
    int w = 0, h = 0;

    // Called at every vblank; true once the shot is taken.
    bool step(const std::string& now) {
        if (done) return true;
        if (!requested) {
            if (now != line) return false;
            seq = present_shot_seq();
            requested = present_shot_request(png.c_str()) != 0;
            return false;
        }
        if (present_shot_seq() == seq) return false;
        done = true;
        shown = now == line;
        const uint32_t* px = nullptr;
        if (shown && host_osd_image(&px, &w, &h) && px) image.assign(px, px + size_t(w) * h);
        return true;
    }
};

// What the vblank script saw.
struct Seen {
    std::vector<uint32_t> after_save, after_load;
    std::vector<std::string> osd;  // each new on-screen line, in order
    LineShot saved, loaded;
    int save_frame = 0, load_frame = 0, frames = 0;
    std::string stuck;
};

bool status_names(int slot, const char* op) {
    char json[256];
    savestate_status_json(json, sizeof json);
    return std::string(json).find("\"last_op\":\"" + std::string(op) + "\",\"last_slot\":" + std::to_string(slot)) !=
           std::string::npos;
}

bool seen_line(const Seen& s, const std::string& line) {
    return std::find(s.osd.begin(), s.osd.end(), line) != s.osd.end();
}

// The script, one step per vblank before the frontend's tick. Steps: run until the program has
// done a few rounds; menu: move to slot 3 and save (S); record frames; wait for "Saved slot 3";
// menu: load slot 3 (Return); record frames; menu: slot 1, Shift+Return saves; menu: Esc.
class Script {
public:
    Script(MenuDriver* driver, const std::string& name) : driver_(driver) {
        seen.saved.line = "Saved slot 3";
        seen.saved.png = out_dir() / (name + "_saved_line.png");
        seen.loaded.line = "Loaded slot 3";
        seen.loaded.png = out_dir() / (name + "_loaded_line.png");
    }
    Seen seen;

    void on_vblank() {
        ++seen.frames;
        const std::string line = host_osd_message();
        if (!line.empty() && (seen.osd.empty() || seen.osd.back() != line)) seen.osd.push_back(line);
        if (seen.frames > kFrameLimit || !driver_->failure().empty()) {
            seen.stuck = "step " + std::to_string(step_);
            psx_request_return_to_lobby();
            return;
        }
        switch (step_) {
        case 0:  // the program is under way
            if (guest_harness_ram_word(kGuestResultAddr + 4 * STATE_RES_LOOPS) >= 2) open_menu(0);
            break;
        case 1:  // the save left the queue at the poll: from here the frames are the state's
            if (savestate_pending() || !status_names(2, "save")) break;
            seen.save_frame = seen.frames;
            ++step_;
            [[fallthrough]];
        case 2:
            seen.after_save.push_back(ram_vram_crc());
            if (int(seen.after_save.size()) == kFrames) ++step_;
            break;
        case 3:  // the file is written and the line shown; the machine has moved on meanwhile
            if (seen.saved.step(line) && seen.frames > seen.save_frame + 2 * kFrames) open_menu(1);
            break;
        case 4:
            if (!savestate_take_load_completed()) break;
            seen.load_frame = seen.frames;
            ++step_;
            [[fallthrough]];
        case 5:
            seen.after_load.push_back(ram_vram_crc());
            if (int(seen.after_load.size()) == kFrames) ++step_;
            break;
        case 6:
            if (seen.loaded.step(line)) open_menu(2);
            break;
        case 7:
            if (seen_line(seen, "Saved slot 1")) open_menu(3);
            break;
        case 8:  // Esc closed the menu without a request
            psx_request_return_to_lobby();
            ++step_;
            break;
        default: break;
        }
    }

private:
    void open_menu(int visit) {
        push_key(SDL_GetWindowID(sdl_window), SDLK_F7, SDL_SCANCODE_F7, true);
        driver_->start_visit(visit);
        ++step_;
    }
    MenuDriver* driver_;
    int step_ = 0;
};

Script* s_script;

void on_vblank() {
    s_script->on_vblank();
    sdl_vblank_present();  // what the executable does at every vblank
}

// The window as a PNG.
struct Shot {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    explicit Shot(const fs::path& p) {
        int n = 0;
        if (uint8_t* d = stbi_load(p.c_str(), &w, &h, &n, 3)) {
            px.assign(d, d + size_t(w) * h * 3);
            stbi_image_free(d);
        }
    }
    uint32_t at(int x, int y) const {
        const uint8_t* p = &px[(size_t(y) * w + x) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    // Pixels of the w x h ARGB image placed at (x0, y0) that the window does not show, the first
    // one described.
    int differences(const uint32_t* image, int iw, int ih, int x0, int y0, std::string* first) const {
        int bad = 0;
        for (int y = 0; y < ih; ++y)
            for (int x = 0; x < iw; ++x) {
                const uint32_t want = image[size_t(y) * iw + x] & 0xFFFFFF;
                const uint32_t got = x0 + x < w && y0 + y < h ? at(x0 + x, y0 + y) : 0xFF000000u;
                if (got == want || bad++) continue;
                char t[96];
                std::snprintf(t, sizeof t, "(%d,%d) shows %06X, drawn %06X", x0 + x, y0 + y, got, want);
                *first = t;
            }
        return bad;
    }
};

struct Presenter {
    const char* name;
    int renderer;  // g_video_renderer
};
void PrintTo(const Presenter& p, std::ostream* os) { *os << p.name; }

class FrontendSaveState : public testing::TestWithParam<Presenter> {};

TEST_P(FrontendSaveState, HotkeysAndTheSlotMenuInTheWindow) {
    const Presenter presenter = GetParam();
    const state_test::MixFixture f =
        state_test::make_mix_fixture(std::string("frontend-savestate-") + presenter.name, 0);  // rounds without end
    ASSERT_TRUE(f.ok) << f.why;
    const std::string exe = guest_harness_exe_path("state_mix");
    const uint32_t entry = mix_exe_entry(exe);
    char toml[320];
    std::snprintf(toml, sizeof toml,
                  "[game]\nname = \"State Mix\"\nid = \"STAT-00001\"\nexe = \"state_mix.exe\"\nload_address = "
                  "\"0x%08X\"\nentry_pc = \"0x%08X\"\ntext_size = \"0x4000\"\n[recompiler]\nseeds = \"seeds.txt\"\n",
                  entry, entry);
    disc_fixture::write_text(f.dir / "game.toml", toml);
    const fs::path argv0 = f.dir / "kestrovan";

    // The executable's start-up, windowed, in a 640 x 480 window.
    g_headless = 0;
    LaunchConfig launch;
    apply_game_config(KestrovanV4::load_game_config(f.dir / "game.toml"), launch);
    g_video_renderer = presenter.renderer;
    g_video_win_w = 640;
    g_video_win_w_explicit = true;
    launch.state_dir = f.states;
    MachineBoot boot;
    boot.bios = KESTROVAN_OPENBIOS_BIN;
    boot.mounted_disc = resolve_disc_for_runtime(launch.selected_disc, f.cue.c_str(), launch.game_id, argv0.c_str());
    boot.have_game_config = true;
    boot.argv0 = argv0.c_str();
    testing::internal::CaptureStderr();
    machine_boot_reset(boot);
    ASSERT_EQ(activate_bios_for_boot(boot.bios), 0);
    ASSERT_EQ(machine_init(boot, launch), 0);
    ASSERT_EQ(host_io_init(boot, launch), 0);
    ASSERT_NE(sdl_window, nullptr);
    gpu_set_vblank_callback(on_vblank);
    machine_final_setup(&s_cpu, boot, launch);
    s_cpu.pc = guest_harness_load_exe(&s_cpu, exe);
    ASSERT_NE(s_cpu.pc, 0u);
    g_frame_period_ms = 0;  // unpaced: the script needs no wall-clock frames

    const std::vector<MenuVisit> visits = {
        // Down twice from slot 1, Up, Down: slot 3; S saves it.
        {{{SDLK_DOWN, SDL_SCANCODE_DOWN}, {SDLK_DOWN, SDL_SCANCODE_DOWN}, {SDLK_UP, SDL_SCANCODE_UP},
          {SDLK_DOWN, SDL_SCANCODE_DOWN}},
         presenter.name + std::string("_menu_before_save.png"),
         {{SDLK_S, SDL_SCANCODE_S}}},
        // The menu opens on slot 3, now with its picture and time; Return loads it.
        {{}, presenter.name + std::string("_menu_before_load.png"), {{SDLK_RETURN, SDL_SCANCODE_RETURN}}},
        // 1 selects slot 1; Shift+Return saves there.
        {{{SDLK_1, SDL_SCANCODE_1}}, "", {{SDLK_RETURN, SDL_SCANCODE_RETURN, SDL_KMOD_LSHIFT}}},
        {{}, "", {{SDLK_ESCAPE, SDL_SCANCODE_ESCAPE}}},
    };
    Seen seen;
    std::string driver_failure;
    {
        MenuDriver driver(SDL_GetWindowID(sdl_window), visits, f.dir / "barrier.png");
        Script script(&driver, presenter.name);
        s_script = &script;
        psx_scheduler_run(&s_cpu);
        savestate_wait_writes();
        s_script = nullptr;
        seen = script.seen;
        driver_failure = driver.failure();
    }
    gpu_set_vblank_callback(nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    host_frontend_close_audio_and_pads();
    host_frontend_close_window();

    ASSERT_EQ(driver_failure, "");
    ASSERT_EQ(seen.stuck, "") << err;
    std::string lines;
    for (const std::string& l : seen.osd) lines += "'" + l + "' ";
    std::printf("on-screen lines: %s\nsave taken before frame %d, load before frame %d, %d frames in all\n",
                lines.c_str(), seen.save_frame, seen.load_frame, seen.frames);

    // a) The save: taken at the poll, written as a slot file that checks and loads, with its line.
    char slot_path[600];
    ASSERT_TRUE(savestate_slot_path(2, slot_path, sizeof slot_path));
    EXPECT_NE(err.find(std::string("savestate: SAVED slot 2 @ pc=0x")), std::string::npos) << err;
    EXPECT_NE(err.find(std::string(" -> ") + slot_path + "\n"), std::string::npos) << err;
    char reason[128] = "";
    EXPECT_EQ(savestate_slot_compatible(2, reason, sizeof reason), 1) << reason;
    std::vector<uint32_t> thumb(kSaveStateThumbW * kSaveStateThumbH);
    EXPECT_EQ(savestate_read_thumb(2, thumb.data(), kSaveStateThumbW, kSaveStateThumbH), 1);

    // b) The load: the machine continues exactly as it did after the save.
    EXPECT_NE(err.find("savestate: LOADED slot 2 -> resuming pc=0x"), std::string::npos) << err;
    ASSERT_EQ(seen.after_save.size(), size_t(kFrames));
    ASSERT_EQ(seen.after_load.size(), size_t(kFrames));
    EXPECT_GT(seen.load_frame, seen.save_frame + 2 * kFrames);
    for (int i = 0; i < kFrames; ++i) EXPECT_EQ(seen.after_load[size_t(i)], seen.after_save[size_t(i)]) << "frame " << i;
    EXPECT_NE(seen.after_save.front(), seen.after_save.back()) << "the machine changes from frame to frame";

    // c) The menu's other keys: Shift+Return saved slot 1, Esc closed without a request; the lines
    // in the order they were shown.
    EXPECT_EQ(savestate_slot_exists(0), 1);
    EXPECT_EQ(savestate_slot_exists(1), 0);
    EXPECT_EQ(seen.osd, (std::vector<std::string>{"Saved slot 3", "Loaded slot 3", "Saved slot 1", "Save states closed"}))
        << lines;
    EXPECT_EQ(savestate_pending(), 0);

    // The window shows each line as drawn, at the top left (a 640 x 480 window: scale 1, margin 8).
    for (const LineShot* l : {&seen.saved, &seen.loaded}) {
        ASSERT_TRUE(l->done) << l->line;
        if (!l->shown) {  // only on a very slow host: the line's time ran out before the shot
            std::printf("'%s' had gone by the time of its shot; not compared\n", l->line.c_str());
            continue;
        }
        const Shot shot(l->png);
        ASSERT_EQ(shot.w, 640) << l->png;
        std::string first;
        EXPECT_EQ(shot.differences(l->image.data(), l->w, l->h, 8, 8, &first), 0) << l->line << ": " << first;
        EXPECT_EQ(l->w, 16 * int(l->line.size()) + 8);
    }

    // The window with the menu open is the menu's panel, pixel for pixel: slot 3 highlighted in the
    // middle row, its picture area a placeholder before the save and the saved picture after it.
    const Shot before(out_dir() / visits[0].png), after(out_dir() / visits[1].png);
    ASSERT_EQ(before.w, 640);
    ASSERT_EQ(after.w, 640);
    std::printf("window shots in %s\n", out_dir().c_str());
    ASSERT_EQ(psx_savestate_menu_set_state(1, 2), 1);  // the panel of the second visit, drawn again
    const uint32_t* panel = nullptr;
    int pw = 0, ph = 0;
    ASSERT_EQ(psx_savestate_menu_overlay_image(&panel, &pw, &ph), 1);
    std::string first;
    EXPECT_EQ(after.differences(panel, pw, ph, 0, 0, &first), 0) << first;
    psx_savestate_menu_set_state(0, 2);
    EXPECT_EQ(before.at(160, 190), 0x242A35u) << "the placeholder before the save";
    EXPECT_EQ(after.at(160, 190), panel[190 * 640 + 160] & 0xFFFFFF);
    int picture = 0;
    for (int y = 175; y <= 276; ++y)
        for (int x = 146; x <= 281; ++x) picture += after.at(x, y) != before.at(x, y);
    EXPECT_GT(picture, 136 * 102 * 9 / 10) << "the saved picture fills the slot's picture area";

    if (!HasFailure()) fs::remove_all(f.dir);
}

INSTANTIATE_TEST_SUITE_P(Presenters, FrontendSaveState,
                         testing::Values(Presenter{"software", 0}, Presenter{"opengl", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
