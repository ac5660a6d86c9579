#pragma once
// The mod runtime's neighbours as plain fakes: 2 MiB of guest RAM behind the bus functions (the
// RAM window only, mirrors included), a 1024x512 VRAM behind the renderer's pixel access, and a
// record of every range reported to the code-modification guard.
#include <cstdint>
#include <vector>

struct FakeRange {
    uint32_t addr;
    uint32_t len;
    bool operator==(const FakeRange&) const = default;
};

struct ModsFakeMachine {
    std::vector<uint8_t> ram = std::vector<uint8_t>(2u << 20);
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);
    std::vector<FakeRange> executable;  // dirty_ram_mark_executable_range
    std::vector<FakeRange> blessed;     // dirty_ram_text_bless
    uint64_t bus_writes = 0;            // bytes stored through psx_write_*
    bool ram_present = true;
    int game_started = 0;
    int ws_margin = 0, display_width = 320, display_height = 240;
    int texture_correction = -1, geometry_correction = -1, pgxp_cpu_mode = -1;
    void (*upload_hook)(int, int, int, int) = nullptr;  // gpu_set_upload_hook
    void (*vblank_hook)() = nullptr;                    // gpu_set_vblank_hook

    void reset();
};

ModsFakeMachine& mods_fake();
