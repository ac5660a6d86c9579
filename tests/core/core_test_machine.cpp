/*
 * Brings the emulated machine to the same starting state before each test. SetUp clears the
 * environment switches, resets the fakes and global modes, then boots memory, timers, interrupts
 * and CPU in that order. The boot ROM is a generated file, made on first use and shared by later
 * tests in the process.
 */
#include "core_test_machine.h"

#include "core/exceptions.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

std::string core_test_bios_path() {
    static std::string path;
    if (path.empty()) {
        // One file per process: CTest runs the cases of this binary in parallel.
        path = ::testing::TempDir() + "kv_core_test_bios." + std::to_string(getpid()) + ".bin";
        std::vector<uint32_t> words(kBiosSize / 4);
        for (uint32_t i = 0; i < words.size(); ++i) words[i] = core_test_bios_word(i);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(words.data(), 4, words.size(), f);
        std::fclose(f);
        static pid_t owner = getpid();  // death-test children exit too: only the creator removes it
        // Registered after path is constructed, so it runs before path is destroyed.
        std::atexit([] {
            if (getpid() == owner) std::remove(path.c_str());
        });
    }
    return path;
}

// Unsigned arithmetic wraps, so index 2 gives 0x3C6EF362.
uint32_t core_test_bios_word(uint32_t index) { return index * 0x9E3779B1u; }

void CoreMachine::SetUp() {
    // Cleared before any start-up call, so switches inherited from the shell cannot change
    // results.
    for (const char* v : {"PSX_ICACHE", "PSX_LOAD_DELAY", "PSX_MMIO_WAIT", "PSX_POLL_PROOF", "PSX_SPU_SAMPLE_EVENTS",
                          "PSX_IDLE_SKIP", "PSX_DRUV_CARD_EVCB_PROTECT"})
        unsetenv(v);
    core_fake_devices_reset();
    core_fake_gpu_reset();
    core_fake_exec_reset();
    g_psx_load_delay = g_psx_mmio_wait = g_psx_poll_proof = -1;
    g_psx_spu_sample_events = -1;
    g_idle_skip_enabled = 0;
    g_ls_mode = g_ls_replay_active = g_ls_suppress_record = 0;
    g_event_step_conservative = 0;
    g_ds_recording = 0;
    g_psx_call_bail = 0;
    g_psx_bios_hle_hook = nullptr;
    vblank_cycles = kVblankCyclesNtsc;
    psx_set_midframe_audio_pump(nullptr);
    debug_cpu_ptr = nullptr;
    bus_clear_game_hooks();
    g_irqctx_game_word = nullptr;
    g_debug_last_store_pc = 0;

    psx_cycles_reset_for_boot();
    memory_init(core_test_bios_path().c_str());
    timers_init();
    interrupts_init();
    psx_cpu_state_init(&cpu);
    psx_cpu_state_bind(&cpu);
    psx_advance_cycles(0);  // first service: computes the service point
}
