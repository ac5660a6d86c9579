// What the launcher writes, the runtime reads back to the same bindings: keybinds.ini through the
// runtime's keybinds reader, input.ini through its controller-map reader, config.ini [KeyMap]
// through its hotkey reader.
#include <SDL3/SDL.h>

#include <fstream>

#include "binds_test_util.h"
#include "host_input.h"
#include "host_keymap.h"
#include "launcher/launcher_binds_keymap.h"
#include "launcher/psx_binds.h"
#include "launcher/psx_pad_binds.h"
#include "psx_keybinds.h"

namespace {

using namespace binds_test;

// The launcher stores pad rows under this text and the runtime's map is looked up with the same
// text, so both sides have to spell a guid alike.
constexpr const char* kGuid = "03000000de280000ff11000001000000";

enum class File { Keybinds, Input, KeyMap };

// One binding, written by the launcher and then checked in the runtime. The file decides how the
// four numbers are read.
struct Row {
    File file;
    const char* what;
    // Keybinds: player 0..4, input, slot, code. Input: input, kind, code, direction (the pad kGuid).
    // KeyMap: hotkey index, keycode, modifiers, the runtime's action.
    int a, b, c, d;
};

// The rows are stored in order and all of them before any is read, so rows may build on each
// other: the two for player 3, input 8 leave its first slot empty and put Space in the second.
constexpr Row kRows[] = {
    {File::Keybinds, "a letter as the first binding", 0, 6, 0, SDL_SCANCODE_K},
    {File::Keybinds, "a mouse button as the second", 0, 6, 1, 513},
    {File::Keybinds, "a key SDL names with a blank", 1, 14, 0, SDL_SCANCODE_KP_5},
    {File::Keybinds, "a punctuation key", 2, 15, 0, SDL_SCANCODE_BACKSLASH},
    {File::Keybinds, "unbound first beside a bound second", 3, 8, 0, 0},
    {File::Keybinds, "... the second", 3, 8, 1, SDL_SCANCODE_SPACE},
    {File::Keybinds, "player 5, a right-stick direction", 4, 21, 0, SDL_SCANCODE_I},
    {File::Keybinds, "mouse 5", 4, 23, 1, 517},
    {File::Input, "a gamepad button", 6, 1, SDL_GAMEPAD_BUTTON_EAST, 0},
    {File::Input, "a stick direction", 16, 2, SDL_GAMEPAD_AXIS_RIGHTY, -1},
    {File::Input, "a trigger", 11, 2, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 1},
    {File::Input, "a shoulder on the d-pad", 0, 1, SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, 0},
    {File::Input, "an input disabled for the pad", 15, 0, 0, 0},
    {File::KeyMap, "a modifier and a named key", 0, SDLK_RETURN, SDL_KMOD_LALT, kHotkeyFullscreen},
    {File::KeyMap, "two modifiers", 9, SDLK_D, SDL_KMOD_LCTRL | SDL_KMOD_RSHIFT, kHotkeyDisplayPerf},
    {File::KeyMap, "a keypad key", 7, SDLK_KP_MULTIPLY, 0, kHotkeyVolumeUp},
    {File::KeyMap, "a function key", 15, SDLK_F2, 0, kHotkeySaveStateMenu},
    {File::KeyMap, "unbound: no default comes back", 4, 0, 0, kHotkeyTurbo},
};

// The runtime's index of an input named `name`.
int runtime_keybind_index(const char* name) {
    // The launcher and the runtime number the inputs separately, so the name is the link between
    // them.
    for (int i = 0; i < kKeybindInputs; ++i)
        if (std::string(psx_keybinds_button_name(i)) == name) return i;
    // Callers assert on this before using it as an index.
    return -1;
}

// Returns a pointer into the caller's map, or null when no entry has that name; it is good as long
// as the map is left unchanged.
const PsxButtonMap* runtime_map_entry(const ControllerMap& map, const char* name) {
    for (const PsxButtonMap& e : map)
        if (std::string(e.name) == name) return &e;
    return nullptr;
}

TEST(CrossRead, LauncherFilesReadBackThroughTheRuntime) {
    TempDir dir;
    // The runtime is told just the program's path and looks for the input files beside it, so
    // these names must be the ones it searches for.
    const std::string keybinds = (dir.path / "keybinds.ini").string(), input = (dir.path / "input.ini").string(),
                      config = (dir.path / "config.ini").string(), exe = (dir.path / "kestrovan").string();
    std::ofstream(exe).put('\n');  // the program beside its files

    quietly([&] {
        tui_psx_binds_init(keybinds.c_str());
        tui_psx_pad_binds_init(input.c_str());
        for (const Row& r : kRows) {
            if (r.file == File::Keybinds) tui_psx_binds_set_slot(keybinds.c_str(), uint32_t(r.a), uint32_t(r.b), r.c, KeyBindCode(r.d));
            if (r.file == File::Input) tui_psx_pad_binds_set(input.c_str(), kGuid, uint32_t(r.a), r.b, r.c, r.d);
            if (r.file == File::KeyMap) launcher_hotkey_store(config.c_str(), r.a, r.b, r.c, nullptr);
        }
        // Loading has to follow the loop above, because the runtime sees only what is already in
        // the files.
        load_input_config(exe.c_str());  // input.ini, then keybinds.ini beside it
        host_keymap_load(config.c_str());
    });
    // Shows that the runtime took the keybinds file of this test; without that the comparisons
    // below would prove nothing.
    ASSERT_EQ(psx_keybinds_path(), keybinds);
    ASSERT_EQ(controller_maps_by_guid.count(kGuid), 1u);
    // Indexing would add an empty map for an unknown guid, so the count is asserted first.
    const ControllerMap& pad = controller_maps_by_guid[kGuid];

    for (const Row& r : kRows) {
        switch (r.file) {
        case File::Keybinds: {
            const int i = runtime_keybind_index(tui_psx_binds_input_name(uint32_t(r.b)));
            ASSERT_GE(i, 0) << r.what;
            // The runtime counts players from 1 and the launcher from 0, and slot 1 is the
            // runtime's alternative binding. The row "mouse 5" is player 4, slot 1, so it is read
            // as the alternative of player 5 and must give 517.
            const int got = r.c == 1 ? psx_keybinds_get_button_alt(r.a + 1, i) : psx_keybinds_get_button(r.a + 1, i);
            EXPECT_EQ(got, r.d) << r.what;
            break;
        }
        case File::Input: {
            const PsxButtonMap* e = runtime_map_entry(pad, tui_psx_binds_input_name(uint32_t(r.a)));
            ASSERT_NE(e, nullptr) << r.what;
            // A disabled input keeps its entry with an empty source list, which differs from
            // having no entry.
            if (r.b == 0) {
                EXPECT_TRUE(e->sources.empty()) << r.what;
                break;
            }
            ASSERT_EQ(e->sources.size(), 1u) << r.what;
            // Kind 1 is a button; for an axis the sign picks the half. The right stick's Y with -1
            // becomes kSrcAxisNeg, and the right trigger with 1 becomes kSrcAxisPos.
            const uint32_t kind = r.b == 1 ? kSrcButton : r.d < 0 ? kSrcAxisNeg : kSrcAxisPos;
            EXPECT_EQ(e->sources[0].kind, kind) << r.what;
            EXPECT_EQ(e->sources[0].index, uint32_t(r.c)) << r.what;
            break;
        }
        case File::KeyMap:
            // An unbound row has no key of its own to try, so Tab is pressed: turbo must not
            // answer to it.
            if (r.b == 0) {
                EXPECT_EQ(host_keymap_match(r.d, SDLK_TAB, 0), 0) << r.what;
                break;
            }
            EXPECT_EQ(host_keymap_match(r.d, r.b, r.c), 1) << r.what;
            // Rows without modifiers skip this, as it would repeat the check above with the
            // opposite answer.
            if (r.c) {
                EXPECT_EQ(host_keymap_match(r.d, r.b, 0), 0) << r.what << ": the modifiers must match";
            }
            break;
        }
    }

    // Everything the rows left alone reads back as the launcher's defaults.
    for (int i = 0; i < kKeybindInputs; ++i) {
        // The lookup by name in the other direction: from the runtime's index to the launcher's,
        // or -1.
        const int li = [&] {
            for (uint32_t k = 0; k < kPsxBindInputs; ++k)
                if (std::string(tui_psx_binds_input_name(k)) == psx_keybinds_button_name(i)) return int(k);
            return -1;
        }();
        ASSERT_GE(li, 0);
        // Runtime player 2 is launcher player 1. The expected code is read through the launcher
        // from the same file, so the one input a row changed for this player agrees as well.
        EXPECT_EQ(psx_keybinds_get_button(2, i), int(tui_psx_binds_get(keybinds.c_str(), 1, uint32_t(li))))
            << psx_keybinds_button_name(i);
    }
    for (uint32_t k = 0; k < kPsxBindInputs; ++k) {
        char source[32];
        // A null guid asks for the sources that belong to no particular pad, which the rows never
        // touched. The launcher's text is run through the runtime's own parser, so both sides are
        // compared as kinds and indexes rather than as spelling.
        tui_psx_pad_binds_label(input.c_str(), nullptr, k, source, sizeof source);
        const PsxButtonMap* e = runtime_map_entry(controller_map, tui_psx_binds_input_name(k));
        ASSERT_NE(e, nullptr);
        const std::vector<ButtonSource> expect = parse_source_list(source);
        ASSERT_EQ(e->sources.size(), expect.size()) << source;
        EXPECT_EQ(e->sources[0].kind, expect[0].kind) << source;
        EXPECT_EQ(e->sources[0].index, expect[0].index) << source;
    }
}

}  // namespace
