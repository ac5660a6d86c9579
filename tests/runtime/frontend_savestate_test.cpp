// Save states from the keyboard and the gamepad in a real window (the test command's X server),
// with the software and the OpenGL presenter: the executable's own start-up sets up the machine,
// the window and the presenter, the state_mix program runs (CD reads, DMA, card transfers,
// drawing), and every vblank runs the frontend's tick, which gets pushed key events and a virtual
// gamepad. F7 opens the slot menu, the arrows and number keys move it, S and Shift+Return save,
// Return loads, F7 and Esc close; Back + right shoulder opens it, the d-pad moves it, West saves,
// South loads, the binding pressed again closes it. The save is taken by the poll at the machine's
// own safe point and written as a slot file that checks; the load puts the running machine back:
// the frames after it equal the frames after the save. Each outcome shows its on-screen line in
// the window. The window with the menu open, and with the lines, is written to
// frontend_savestate_out/ for a look.
//
// The menu is a modal loop inside one tick, so what is done in it has to arrive while that loop
// runs: a helper thread waits for a screenshot taken by the loop's own present that shows the menu.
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
#include "harness/test_client_pace.h"
#include "host_frontend.h"
#include "host_input.h"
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

// The menu's highlighted row (0..2) in a shot of the window, -1 when none shows.
int selected_row(const Shot& s) {
    for (int row = 0; row < 3; ++row)
        if (s.w == 640 && s.at(600, 80 + 114 * row) == 0x2B2830u) return row;
    return -1;
}

// One thing done inside the open menu: a key event, a gamepad button set down or up, a gamepad
// button held until the window shows the selection moved, or a screenshot once everything before
// it has been handled (the shot taken by a present after one more whole pass of the loop).
struct Act {
    enum Kind { kKey, kKeyEvent, kPad, kPadStep, kShot } kind = kShot;
    SDL_Keycode key = 0;
    SDL_Scancode sc = SDL_SCANCODE_UNKNOWN;
    SDL_Keymod mods = SDL_KMOD_NONE;
    bool down = false, repeat = false;  // kKeyEvent, kPad
    SDL_GamepadButton button = SDL_GAMEPAD_BUTTON_INVALID;
    std::string png;  // kShot, kPadStep: kept under this name; empty: not kept
};
Act key_event(SDL_Keycode k, SDL_Scancode sc, bool down, bool repeat = false) {
    Act a;
    a.kind = Act::kKeyEvent;
    a.key = k, a.sc = sc, a.down = down, a.repeat = repeat;
    return a;
}
// A key pressed and let go.
Act key(SDL_Keycode k, SDL_Scancode sc, SDL_Keymod mods = SDL_KMOD_NONE) {
    Act a;
    a.kind = Act::kKey;
    a.key = k, a.sc = sc, a.mods = mods;
    return a;
}
Act pad(SDL_GamepadButton b, bool down) {
    Act a;
    a.kind = Act::kPad;
    a.button = b, a.down = down;
    return a;
}
// A held direction steps at once and then every 160 ms: it is let go as soon as the window shows
// the first step, whose picture is kept.
Act pad_step(SDL_GamepadButton b, const std::string& png) {
    Act a;
    a.kind = Act::kPadStep;
    a.button = b, a.png = png;
    return a;
}
Act shot(const std::string& png = "") {
    Act a;
    a.kind = Act::kShot;
    a.png = png;
    return a;
}
// F7 still held after it opened the menu repeats; then it is let go.
std::vector<Act> f7_let_go() {
    return {key_event(SDLK_F7, SDL_SCANCODE_F7, true, true), key_event(SDLK_F7, SDL_SCANCODE_F7, false)};
}

// One visit to the menu: opened by F7 or by the gamepad's menu binding (Back + right shoulder),
// then the acts; the last one ends it.
struct MenuVisit {
    bool by_pad;
    std::vector<Act> acts;
};

// Does each visit's acts while the menu's loop runs. The main thread opens the menu and then names
// the visit; a screenshot taken by the loop's present shows the loop is running.
class MenuDriver {
public:
    MenuDriver(SDL_WindowID win, SDL_Joystick* pad, std::vector<MenuVisit> visits, fs::path scratch)
        : win_(win), pad_(pad), visits_(std::move(visits)), scratch_(std::move(scratch)) {
        thread_ = std::thread([this] {
            run();
            SDL_CleanupTLS();  // SDL frees a thread's error buffer itself only for threads it made
        });
    }
    ~MenuDriver() {
        stop_ = true;
        thread_.join();
    }
    void start_visit(int i) { ready_.store(i); }
    // At every vblank: once the visit's last act is in, the tick that ran the menu has returned.
    void note_vblank() {
        if (acted_.load() == ready_.load()) closed_.store(acted_.load());
    }
    int closed() const { return closed_.load(); }
    std::string failure() const { return failed_.load() ? why_ : ""; }

private:
    // Waits while the frontend runs; the limit (120 s) only tells a frontend that never gets there.
    template <typename Done>
    bool wait_for(Done done) {
        for (auto t0 = std::chrono::steady_clock::now(); !done();) {
            if (stop_ || std::chrono::steady_clock::now() - t0 > std::chrono::seconds(120)) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // The menu's title bar across the top of the (640 x 480) window.
    static bool shows_menu(const fs::path& p) {
        const Shot s(p);
        return s.w == 640 && s.at(8, 6) == 0x171B25u && s.at(320, 6) == 0x171B25u && s.at(631, 6) == 0x171B25u;
    }
    // A shot at the next present; false when none came within the time.
    bool take_shot(const fs::path& p) {
        test_client_pace();
        const uint32_t seq = present_shot_seq();
        return present_shot_request(p.c_str()) && wait_for([seq] { return present_shot_seq() != seq; });
    }
    void fail(const std::string& why) {
        why_ = why;
        failed_.store(true);
        // The loop must end all the same.
        push_key(win_, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, true);
        push_key(win_, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, false);
    }
    bool act(const Act& a) {
        test_client_pace();
        switch (a.kind) {
        case Act::kKey:
            push_key(win_, a.key, a.sc, true, a.mods);
            push_key(win_, a.key, a.sc, false, a.mods);
            return true;
        case Act::kKeyEvent: push_key(win_, a.key, a.sc, a.down, a.mods, a.repeat); return true;
        case Act::kPad: return SDL_SetJoystickVirtualButton(pad_, a.button, a.down);
        case Act::kPadStep: {
            if (!take_shot(scratch_)) return false;
            const int from = selected_row(Shot(scratch_));
            const fs::path kept = out_dir() / a.png;
            return SDL_SetJoystickVirtualButton(pad_, a.button, true) &&
                   wait_for([&] { return take_shot(kept) && selected_row(Shot(kept)) != from; }) &&
                   SDL_SetJoystickVirtualButton(pad_, a.button, false) && take_shot(scratch_) && take_shot(scratch_);
        }
        case Act::kShot: return take_shot(scratch_) && take_shot(a.png.empty() ? scratch_ : out_dir() / a.png);
        }
        return false;
    }
    void run() {
        for (int i = 0; i < int(visits_.size()); ++i) {
            const std::string visit = "visit " + std::to_string(i);
            while (ready_.load() < i)
                if (stop_) return;
                else std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // A key pushed at a vblank may be taken by the next tick: the menu is there once the
            // window shows it.
            if (!wait_for([this] { return take_shot(scratch_) && shows_menu(scratch_); }))
                return fail(visit + ": the menu did not show");
            for (const Act& a : visits_[size_t(i)].acts)
                if (!act(a)) return fail(visit + ": an act did not go through");
            acted_.store(i);
            if (!wait_for([this, i] { return closed_.load() >= i; })) return fail(visit + ": the menu stayed open");
        }
        // Nothing opens the menu again (its loop would wait for ever).
        if (!wait_for([] { return false; }) && !stop_) fail("the run did not end");
    }

    SDL_WindowID win_;
    SDL_Joystick* pad_;
    std::vector<MenuVisit> visits_;
    fs::path scratch_;  // the shots that only show the loop has run
    std::thread thread_;
    std::atomic<int> ready_{-1}, acted_{-1}, closed_{-1};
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
    std::vector<std::string> osd;  // each line as it came up on screen, in order
    LineShot saved, loaded;
    int save_frame = 0, load_frame = 0, frames = 0;
    int pad_slot = -1;  // the slot the gamepad saved
    std::string stuck;
};

std::string status() {
    char json[256];
    savestate_status_json(json, sizeof json);
    return json;
}

// The status names this operation (on this slot; -1: any).
bool status_names(int slot, const char* op) {
    const std::string want = "\"last_op\":\"" + std::string(op) + "\",\"last_slot\":" + (slot < 0 ? "" : std::to_string(slot));
    return status().find(want) != std::string::npos;
}

int status_slot() {
    const std::string s = status();
    return std::atoi(s.c_str() + s.find("\"last_slot\":") + 12);
}

bool seen_line(const Seen& s, const std::string& line) {
    return std::find(s.osd.begin(), s.osd.end(), line) != s.osd.end();
}

// The script, one step per vblank before the frontend's tick. Steps: run until the program has
// done a few rounds; menu: move to slot 3 and save (S); record frames; wait for "Saved slot 3";
// menu: load slot 3 (Return); record frames; menu: slot 1, Shift+Return saves; menu: F7 closes it;
// menu: Esc closes it; the gamepad's menu: slot 12, West saves; its menu again: South loads; its menu
// once more: the binding closes it; a few frames in which the held binding opens nothing.
class Script {
public:
    Script(MenuDriver* driver, const std::vector<MenuVisit>& visits, input_test::VirtualPad* pad, const std::string& name)
        : driver_(driver), visits_(visits), pad_(pad) {
        seen.saved.line = "Saved slot 3";
        seen.saved.png = out_dir() / (name + "_saved_line.png");
        seen.loaded.line = "Loaded slot 3";
        seen.loaded.png = out_dir() / (name + "_loaded_line.png");
    }
    Seen seen;

    void on_vblank() {
        driver_->note_vblank();
        ++seen.frames;
        note_line();
        const std::string& line = line_;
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
            if (!visit_done() || savestate_pending() || !status_names(2, "save")) break;
            seen.save_frame = seen.frames;
            ++step_;
            [[fallthrough]];
        case 2:
            // The line lasts two seconds of wall time, which a slow host can spend on these frames.
            seen.saved.step(line);
            seen.after_save.push_back(ram_vram_crc());
            if (int(seen.after_save.size()) == kFrames) ++step_;
            break;
        case 3:  // the file is written and the line shown; the machine has moved on meanwhile
            if (seen.saved.step(line) && seen.frames > seen.save_frame + 2 * kFrames) open_menu(1);
            break;
        case 4:
            if (!visit_done() || !savestate_take_load_completed()) break;
            seen.load_frame = seen.frames;
            ++step_;
            [[fallthrough]];
        case 5:
            seen.loaded.step(line);
            seen.after_load.push_back(ram_vram_crc());
            if (int(seen.after_load.size()) == kFrames) ++step_;
            break;
        case 6:
            if (seen.loaded.step(line)) open_menu(2);
            break;
        case 7:
            if (visit_done() && seen_line(seen, "Saved slot 1")) open_menu(3);
            break;
        case 8:  // F7 closed the menu without a request
            if (visit_done() && closed_line_since_open()) open_menu(4);
            break;
        case 9:  // and so did Esc
            if (visit_done() && closed_line_since_open()) open_menu(5);
            break;
        case 10:  // the gamepad: West saved the slot the d-pad chose
            if (!visit_done() || !status_names(-1, "save")) break;
            seen.pad_slot = status_slot();
            if (seen_line(seen, "Saved slot " + std::to_string(seen.pad_slot + 1))) open_menu(6);
            break;
        case 11:  // South loaded it
            if (visit_done() && seen_line(seen, "Loaded slot " + std::to_string(seen.pad_slot + 1))) open_menu(7);
            break;
        case 12:  // the binding, let go and pressed again, closed the menu; still held, it opens nothing
            if (visit_done() && (tail_ || closed_line_since_open()) && ++tail_ == 5) {
                psx_request_return_to_lobby();
                ++step_;
            }
            break;
        default: break;
        }
    }

    // Right after the tick: the line the menu put up as it closed may last less than the frame
    // that follows (800 ms of wall time; a sanitizer build can spend that on one frame).
    void after_tick() { note_line(); }

private:
    void note_line() {
        // A member, not a local: the lobby request leaves this frame by a longjmp, which runs no destructor.
        line_ = host_osd_message();
        if (!line_.empty() && line_ != last_line_) seen.osd.push_back(line_);
        last_line_ = line_;
    }
    bool closed_line_since_open() const {
        return std::find(seen.osd.begin() + long(osd_at_open_), seen.osd.end(), "Save states closed") != seen.osd.end();
    }
    bool visit_done() const { return driver_->closed() >= visit_; }
    void open_menu(int visit) {
        // A line left from before would pass for this visit's; each visit's lines start afresh.
        host_osd_reset();
        last_line_.clear();
        osd_at_open_ = seen.osd.size();
        visit_ = visit;
        if (visits_[size_t(visit)].by_pad) {
            for (int b = 0; b < SDL_GAMEPAD_BUTTON_COUNT; ++b) SDL_SetJoystickVirtualButton(pad_->js, b, false);
            pad_->button(SDL_GAMEPAD_BUTTON_BACK, true);
            pad_->button(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, true);
        } else {
            push_key(SDL_GetWindowID(sdl_window), SDLK_F7, SDL_SCANCODE_F7, true);
        }
        driver_->start_visit(visit);
        ++step_;
    }
    MenuDriver* driver_;
    const std::vector<MenuVisit>& visits_;
    input_test::VirtualPad* pad_;
    int step_ = 0, tail_ = 0, visit_ = -1;
    size_t osd_at_open_ = 0;
    std::string line_, last_line_;
};

Script* s_script;

void on_vblank() {
    s_script->on_vblank();
    sdl_vblank_present();  // what the executable does at every vblank
    s_script->after_tick();
}

struct Presenter {
    const char* name;
    int renderer;  // g_settings.video.renderer
};
void PrintTo(const Presenter& p, std::ostream* os) { *os << p.name; }

class FrontendSaveState : public testing::TestWithParam<Presenter> {};

// The menu's repeat clock, held still by the test: a d-pad held until the window shows its step
// steps once, however long the host takes to show it (a held direction repeats every 160 ms).
uint64_t still_menu_clock() { return 1000000; }

TEST_P(FrontendSaveState, HotkeysAndTheSlotMenuInTheWindow) {
    savestate_menu_set_clock_for_tests(still_menu_clock);
    struct RestoreClock {
        ~RestoreClock() { savestate_menu_set_clock_for_tests(nullptr); }
    } restore_clock;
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
    g_settings.headless = 0;
    LaunchConfig launch;
    apply_game_config(KestrovanV4::load_game_config(f.dir / "game.toml"), launch);
    g_settings.video.renderer = presenter.renderer;
    g_settings.video.win_w = 640;
    g_settings.video.win_w_explicit = true;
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
    g_settings.frame_period_ms = 0;  // unpaced: the script needs no wall-clock frames

    // Player 1 is a gamepad (idle until the gamepad's visits).
    input_test::VirtualPad gamepad;
    g_settings.input.players[0] = PlayerInput{2, "", 2, 3277, nullptr, -1, 0, 0, 0, 0};
    g_settings.input.players[1].source = 0;
    refresh_player_devices();
    ASSERT_NE(g_settings.input.players[0].gamepad, nullptr);

    const std::string name = presenter.name;
    auto keys = [](std::vector<Act> acts) {
        std::vector<Act> all = f7_let_go();
        all.insert(all.end(), acts.begin(), acts.end());
        return MenuVisit{false, all};
    };
    const std::vector<MenuVisit> visits = {
        // Down twice from slot 1, Up, Down: slot 3; S saves it.
        keys({key(SDLK_DOWN, SDL_SCANCODE_DOWN), key(SDLK_DOWN, SDL_SCANCODE_DOWN), key(SDLK_UP, SDL_SCANCODE_UP),
              key(SDLK_DOWN, SDL_SCANCODE_DOWN), shot(name + "_menu_before_save.png"), key(SDLK_S, SDL_SCANCODE_S)}),
        // The menu opens on slot 3, now with its picture and time; Return loads it.
        keys({shot(name + "_menu_before_load.png"), key(SDLK_RETURN, SDL_SCANCODE_RETURN)}),
        // 1 selects slot 1; Shift+Return saves there.
        keys({key(SDLK_1, SDL_SCANCODE_1), key(SDLK_RETURN, SDL_SCANCODE_RETURN, SDL_KMOD_LSHIFT)}),
        keys({key(SDLK_F7, SDL_SCANCODE_F7)}),
        keys({key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE)}),
        // The gamepad: the binding is let go, the d-pad steps back from slot 1 to slot 12, West saves.
        {true,
         {pad(SDL_GAMEPAD_BUTTON_BACK, false), pad(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, false), shot(),
          pad_step(SDL_GAMEPAD_BUTTON_DPAD_LEFT, name + "_menu_pad.png"), pad(SDL_GAMEPAD_BUTTON_WEST, true)}},
        // South loads that slot (the menu opens right after a load: nothing presented since).
        {true,
         {pad(SDL_GAMEPAD_BUTTON_BACK, false), pad(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, false), shot(),
          pad(SDL_GAMEPAD_BUTTON_SOUTH, true)}},
        // The binding held from the opening does not close the menu; let go and pressed again, it does.
        {true,
         {shot(name + "_menu_pad_held.png"), pad(SDL_GAMEPAD_BUTTON_BACK, false),
          pad(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, false), shot(), pad(SDL_GAMEPAD_BUTTON_BACK, true),
          pad(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, true)}},
    };
    Seen seen;
    std::string driver_failure;
    {
        MenuDriver driver(SDL_GetWindowID(sdl_window), gamepad.js, visits, f.dir / "barrier.png");
        Script script(&driver, visits, &gamepad, name);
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
    gamepad.detach();
    host_frontend_close_window();

    ASSERT_EQ(driver_failure, "");
    ASSERT_EQ(seen.stuck, "") << err;
    std::string lines;
    for (const std::string& l : seen.osd) lines += "'" + l + "' ";
    std::printf("on-screen lines: %s\nsave taken before frame %d, load before frame %d, %d frames in all\n",
                lines.c_str(), seen.save_frame, seen.load_frame, seen.frames);
    // What the saves and loads cost in this run. Every save restores the machine from the state it
    // took; the first one writes guest RAM, VRAM and sound RAM pages this program never touched.
    for (size_t at = err.find("savestate: "); at != std::string::npos; at = err.find("savestate: ", at + 1)) {
        const std::string l = err.substr(at, err.find('\n', at) - at);
        if (l.find("load_timing") != std::string::npos || l.find("LOADED") != std::string::npos) std::printf("%s\n", l.c_str());
    }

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

    // c) The menu's other keys: Shift+Return saved slot 1, F7 and Esc each closed it without a
    // request; the gamepad saved slot 12 and loaded it; the lines in the order they were shown.
    EXPECT_EQ(savestate_slot_exists(0), 1);
    EXPECT_EQ(seen.pad_slot, 11) << "the held d-pad stepped once";
    EXPECT_EQ(savestate_slot_exists(seen.pad_slot), 1);
    EXPECT_EQ(savestate_slot_exists(1), 0);
    EXPECT_NE(err.find("savestate: LOADED slot " + std::to_string(seen.pad_slot) + " -> resuming pc=0x"), std::string::npos)
        << err;
    EXPECT_EQ(seen.osd, (std::vector<std::string>{"Saved slot 3", "Loaded slot 3", "Saved slot 1", "Save states closed",
                                                  "Save states closed", "Saved slot " + std::to_string(seen.pad_slot + 1),
                                                  "Loaded slot " + std::to_string(seen.pad_slot + 1), "Save states closed"}))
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
    const Shot before(out_dir() / (name + "_menu_before_save.png")), after(out_dir() / (name + "_menu_before_load.png"));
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


    // The gamepad's visits: its first step took slot 1 to slot 12, highlighted in the bottom row,
    // still new; with the binding still held from the opening the menu is there (opened right
    // after a load).
    const Shot on_pad(out_dir() / (name + "_menu_pad.png")), held(out_dir() / (name + "_menu_pad_held.png"));
    ASSERT_EQ(on_pad.w, 640);
    ASSERT_EQ(held.w, 640);
    EXPECT_EQ(selected_row(on_pad), 2);
    EXPECT_EQ(on_pad.at(600, 194), 0x191D27u);
    EXPECT_EQ(on_pad.at(600, 308), 0x2B2830u) << "slot 12 selected";
    EXPECT_EQ(on_pad.at(160, 304), 0x242A35u) << "slot 12 not saved yet";
    EXPECT_EQ(held.at(320, 6), 0x171B25u) << "the menu's title bar";
    EXPECT_EQ(held.at(600, 308), 0x2B2830u) << "slot 12 still selected";
    EXPECT_NE(held.at(160, 304), 0x242A35u) << "now with its picture";

    if (!HasFailure()) fs::remove_all(f.dir);
}

INSTANTIATE_TEST_SUITE_P(Presenters, FrontendSaveState,
                         testing::Values(Presenter{"software", 0}, Presenter{"opengl", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
