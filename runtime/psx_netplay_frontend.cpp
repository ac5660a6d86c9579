// The netplay interface's frontend side: the local viewport aspect after the mod plugins, the
// disc requirement per image, Start on a player's own device, and the start-press diagnostics
// pad sampling feeds (they work offline too).
#include "psx_netplay.h"

#include <SDL3/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "devices/sio.h"
#include "frontend_services.h"
#include "frontend_state.h"
#include "gpu/gpu_ws.h"
#include "host_frontend.h"
#include "host_time.h"
#include "psx_keybinds.h"

namespace {

// A diagnostic switch: read once, on only when the value is exactly "1".
struct Switch {
    const char* variable;
    const char* announce;  // printed when first found on, or null
    // -1 means not read yet; afterwards the 0 or 1 found is kept, so later changes of the
    // environment go unseen until the test reset puts -1 back.
    int state = -1;
    int get() {
        if (state < 0) {
            const char* v = std::getenv(variable);
            // The tests run left to right, so v[1] is read only after v[0] proved to be '1'.
            // Checking for the terminator makes "10" count as off.
            state = v && v[0] == '1' && v[1] == '\0';
            // Reached once per read of the variable, which keeps the announcement from repeating
            // on each query.
            if (state && announce) {
                std::fputs(announce, stderr);
                std::fflush(stderr);
            }
        }
        return state;
    }
};

Switch s_bisect{"PSX_START_BISECT",
                "kestrovan: start-bisect ON (PSX_START_BISECT=1 \u2014 every SDL/cap/stage/sio Start sample; hold Start 1s "
                "offline + online; compare streams)\n"};
Switch s_consumer{"PSX_START_CONSUMER",
                  "kestrovan: start-consumer ON (PSX_START_CONSUMER=1 \u2014 per-sim Start bit at SIO apply; hold Start "
                  "offline + online; compare game-visible timelines)\n"};
Switch s_no_gc_update{"PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT",
                      "kestrovan: start-bisect NO GameControllerUpdate in admit spin\n"};
Switch s_no_tiphold{"PSX_START_BISECT_NO_TIPHOLD_CAPTURE", "kestrovan: start-bisect NO TipHold capture refresh\n"};
Switch s_no_catchup{"PSX_START_BISECT_NO_CATCHUP", "kestrovan: start-bisect NO catch-up budget\n"};
Switch s_no_replay{"PSX_START_BISECT_NO_REPLAY_PRODUCE", "kestrovan: start-bisect NO Replay tip produce\n"};
// Has no announcement, so it comes on silently.
Switch s_spin{"PSX_START_BISECT_SPIN", nullptr};

// The line counters supply the n= number of each printed line. The frame counter advances once per
// call of psx_start_consumer_offline_frame while that switch is on.
uint32_t s_bisect_lines, s_consumer_lines, g_start_consumer_offline_frame;
// The last sample printed for a slot. The seen flag tells a real sample of frame 0 with Start up
// from an entry that is still zeroed.
struct ConsumerNote {
    bool seen, start;
    uint32_t frame;
};
ConsumerNote s_consumer_notes[2];

const char* tri(int v) { return v < 0 ? "na" : v == 0 ? "0" : "1"; }

}  // namespace

void psx_netplay_release_pads() { sio_netplay_canonicalize_session_pads(); }

// Applies the player's own viewport choice. Without a configured session, with local_viewport
// other than 1, or with aspect 0, the viewport is switched off and the display aspects are left as
// they are.
void apply_netplay_local_viewport_aspect(int configured) {
    if (!configured || g_settings.netplay.local_viewport != 1 || g_settings.netplay.local_viewport_aspect == 0) {
        gpu_ws_set_netplay_local_viewport(0, 0);
        return;
    }
    gpu_ws_set_netplay_local_viewport(1, psx_netplay_local_slot());
    switch (g_settings.netplay.local_viewport_aspect) {
    case 1: psx_mod_set_fixed_display_aspect(16, 9); break;
    case 2: psx_mod_set_fixed_display_aspect(21, 9); break;
    // This choice makes both calls: 16:9 as the fixed aspect and 21:9 as the adaptive one. Numbers
    // outside 1..3 set no aspect, though the viewport is already on by then.
    case 3:
        psx_mod_set_fixed_display_aspect(16, 9);
        psx_mod_set_adaptive_display_aspect(21, 9);
        break;
    default: break;
    }
}

// Starts from a copy of the general requirement and replaces just its fingerprint, so an image
// that is not listed still gets the general one. For "/games/Disc One.cue" the key looked up is
// "DISC ONE".
KestrovanV4::NetplayDiscExpect netplay_expect_for_disc(const std::string& disc_path) {
    KestrovanV4::NetplayDiscExpect e = g_settings.netplay.disc_expect;
    if (g_settings.netplay.disc_fps.empty()) return e;
    std::string key = std::filesystem::path(disc_path).stem().string();
    // toupper is undefined for negative values other than EOF, so bytes above 127 must pass
    // through unsigned char.
    for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
    const auto it = g_settings.netplay.disc_fps.find(key);
    if (it != g_settings.netplay.disc_fps.end()) e.required_disc_fp = it->second;
    return e;
}

void psx_start_diagnostics_reset_for_tests() {
    for (Switch* s : {&s_bisect, &s_consumer, &s_no_gc_update, &s_no_tiphold, &s_no_catchup, &s_no_replay, &s_spin})
        s->state = -1;
    s_bisect_lines = s_consumer_lines = g_start_consumer_offline_frame = 0;
    // With seen cleared, the next sample of each slot is printed again and shows "-" as its edge.
    for (ConsumerNote& n : s_consumer_notes) n = {};
}

// Players count from 0 here but from 1 in the keybinds, hence the + 1 below. Other player numbers
// answer 0.
int netplay_sdl_start_held(int player) {
    if (player < 0 || player > 1) return 0;
    const PlayerInput& p = g_settings.input.players[player];
    if (p.source == 1) {
        const int word = psx_keybinds_pad_word(SDL_GetKeyboardState(nullptr), player + 1);
        // Start is bit 3 of an active-low word, so a clear bit is a press: 0xFFF7 gives 1, 0xFFFF
        // gives 0. The -1 for bad input also gives 0.
        return word >= 0 && !(word & 0x8);
    }
    // Source 2 without an opened gamepad falls through to "not held".
    if (p.source == 2 && p.gamepad) return SDL_GetGamepadButton(p.gamepad, SDL_GAMEPAD_BUTTON_START) ? 1 : 0;
    return 0;
}

int psx_start_bisect_enabled() { return s_bisect.get(); }

// Prints a line for each call while the switch is on, repeats included, so samples from different
// paths can be compared by frame and wall time.
void psx_start_bisect_log(const char* path, uint32_t frame, int sdl, int cap, int deb, int sio, int latch,
                          int tip_hold, int resim) {
    if (!s_bisect.get()) return;
    ++s_bisect_lines;
    std::fprintf(stderr,
                 "kestrovan: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s latch=%d "
                 "tip_hold=%d resim=%d\n",
                 s_bisect_lines, "offline", path ? path : "?", uint32_t(psx_host_mono_ms()), frame, tri(sdl), tri(cap),
                 tri(deb), tri(sio), latch ? 1 : 0, tip_hold ? 1 : 0, resim ? 1 : 0);
    std::fflush(stderr);
}

int psx_start_bisect_no_gc_update_in_admit() { return s_no_gc_update.get(); }
int psx_start_bisect_no_tiphold_capture() { return s_no_tiphold.get(); }
int psx_start_bisect_no_catchup() { return s_no_catchup.get(); }
int psx_start_bisect_no_replay_produce() { return s_no_replay.get(); }
int psx_start_bisect_spin_log() { return s_spin.get(); }
int psx_start_consumer_enabled() { return s_consumer.get(); }

// Has a side effect: each call takes the next number, so call it once per frame. Incrementing
// first keeps 0 free to mean "off".
uint32_t psx_start_consumer_offline_frame() { return s_consumer.get() ? ++g_start_consumer_offline_frame : 0; }

// Prints the Start bit a slot's pad word carries at a frame, with its change since the last
// printed sample. Slots other than 0 and 1 are ignored.
void psx_start_consumer_note(int slot, uint32_t frame, uint16_t buttons) {
    if (!s_consumer.get() || slot < 0 || slot > 1) return;
    ConsumerNote& n = s_consumer_notes[slot];
    const bool start = !(buttons & 0x8);
    // A repeat within one frame is dropped, but a new frame, or a changed Start bit in the same
    // frame, still gets its line.
    if (n.seen && n.frame == frame && n.start == start) return;
    // A first or unchanged sample shows "-". The words 0xFFFF, 0xFFF7, 0xFFFF on successive frames
    // show "-", the down arrow, then the up arrow.
    const char* edge = !n.seen || n.start == start ? "-" : start ? "\u2193" : "\u2191";
    ++s_consumer_lines;
    std::fprintf(stderr,
                 "kestrovan: start-consumer n=%u mode=%s sim=%u slot=%d start=%d edge=%s buttons=%04x wall_ms=%u "
                 "resim=%d\n",
                 s_consumer_lines, "offline", frame, slot, start ? 1 : 0, edge, unsigned(buttons),
                 uint32_t(psx_host_mono_ms()), 0);
    std::fflush(stderr);
    // Stored last, because the edge above compares with the previous sample.
    n = {true, start, frame};
}

