#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Controls and records of the neighbours faked for the GPU tests.
struct GpuFakeState {
    int irq_raised[16];
    int mod_vblank_calls;
    int sio_pump_calls;
    std::vector<std::string> calls;  // order of vblank-side calls
    std::vector<int> text_uploads;   // x, y, w, h per upload
    int geometry_correction;
    int pgxp_enabled;
    int in_exception;
    int netplay;
    int mdec_active;  // mdec_recently_active
};
extern GpuFakeState g_gpu_fake;
void gpu_fake_reset();
uint8_t* gpu_fake_ram();
uint8_t* gpu_fake_scratch();
