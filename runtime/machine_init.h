#pragma once
// Boot reset, machine initialisation, the host I/O step and the final set-up before the run.
#include <filesystem>
#include <string>

struct CPUState;
struct LaunchConfig;

struct MachineBoot {
    std::filesystem::path bios;
    std::filesystem::path mounted_disc;  // empty: empty drive
    bool have_game_config = false;
    bool netplay_configured = false;
    const char* argv0 = nullptr;
};

// Counts boots and clears per-run state; prints the "loading BIOS" line.
void machine_boot_reset(const MachineBoot& boot);
// The resolved BIOS's backend made active once more before the image is loaded; 0, or 1 after
// the "BIOS activate failed" line.
int activate_bios_for_boot(const std::filesystem::path& bios);
// Devices in their fixed order; 0, or 1 after the "Disc Could Not Be Mounted" notice.
int machine_init(const MachineBoot& boot, const LaunchConfig& launch);
// The vblank interval and frame periods for the mounted disc's region ("PAL" or anything else).
void apply_disc_region_timing(const std::string& region);
// Headless: the audio pump only. Windowed: the frontend's host I/O. 0, or the exit status.
int host_io_init(const MachineBoot& boot, const LaunchConfig& launch);
// CPU state, instruction cache, BIOS boot plan, hotkeys, save states, bindings, start messages, traces.
void machine_final_setup(CPUState* cpu, const MachineBoot& boot, const LaunchConfig& launch);
