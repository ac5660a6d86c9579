// The three ini readers on arbitrary bytes: the first byte picks the reader, the rest is the
// file. Every reader must finish without a fault and keep its tables usable.
#include <SDL3/SDL.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host_input.h"
#include "host_keymap.h"
#include "psx_keybinds.h"
#include "../fuzz/fuzz_scratch.h"

namespace {

// The folder is picked and created on the first call only; later inputs reuse it, so files from
// earlier inputs are still there.
std::filesystem::path work_dir() {
    static const std::filesystem::path dir = [] {
        const std::filesystem::path d = fuzz_scratch("ini");
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

// Opening truncates the old file, and the temporary stream closes at the end of the statement, so
// the reader that runs next finds the full content. A null pointer with size 0 leaves an empty
// file.
void put(const std::filesystem::path& p, const uint8_t* data, size_t size) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::filesystem::path dir = work_dir();
    const int which = data[0] % 3;
    ++data, --size;
    bool keys[SDL_SCANCODE_COUNT] = {};
    // Two keys are held and the rest are up, so key lookups can meet both states.
    keys[SDL_SCANCODE_X] = keys[SDL_SCANCODE_LEFT] = true;
    if (which == 0) {
        put(dir / "keybinds.ini", data, size);
        // Empties what an earlier input may have left through the other branch, so that a finding
        // can be reproduced from its own input alone.
        put(dir / "input.ini", nullptr, 0);
        psx_keybinds_init((dir.string() + "/").c_str());
        uint8_t sticks[4] = {128, 128, 128, 128};
        psx_keybinds_sticks(keys, 1, sticks);
        (void)psx_keybinds_pad_word(keys, 5);
    } else if (which == 1) {
        put(dir / "input.ini", data, size);
        put(dir / "keybinds.ini", nullptr, 0);
        // Nothing here creates kestrovan.bin; the path only names a file in the folder that holds
        // the ini files.
        load_input_config((dir / "kestrovan.bin").c_str());
        (void)parse_source_list(std::string_view(reinterpret_cast<const char*>(data), size));
    } else {
        put(dir / "config.ini", data, size);
        host_keymap_load((dir / "config.ini").c_str());
        char label[16];
        for (int a = 0; a < kHostKeymapActions; ++a) {
            host_keymap_label(a, label, sizeof label);
            (void)host_keymap_match_event(a, 'f', 9, 0);
            (void)host_keymap_down(a, keys, 0);
        }
    }
    return 0;
}
