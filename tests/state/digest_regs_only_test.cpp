// PSX_RB_SPU_DIG_REGS_ONLY=1 keeps sound RAM out of the SPU and aux digests. The switch is read
// once per process, on the first SPU digest, so this case has its own program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "devices/spu.h"
#include "disc/crc32.h"
#include "harness/guest_harness.h"
#include "state/netplay_state_digest.h"

namespace {

CPUState s_cpu;

TEST(StateDigest, RegsOnlySwitchLeavesSoundRamOut) {
    guest_harness_boot(&s_cpu, 0x80010000);
    for (uint32_t i = 0; i < spu_get_ram_bytes(); i += 5) spu_get_ram_ptr()[i] = uint8_t(i);
    setenv("PSX_RB_SPU_DIG_REGS_ONLY", "1", 1);  // read once, on the first SPU digest of the process
    testing::internal::CaptureStderr();
    const uint32_t spu = netplay_spu_digest(), aux = netplay_aux_digest();
    const std::string err = testing::internal::GetCapturedStderr();
    unsetenv("PSX_RB_SPU_DIG_REGS_ONLY");
    EXPECT_NE(err.find("kestrovan: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 — skip SPU RAM in spu/aux)\n"),
              std::string::npos);
    spu_get_ram_ptr()[1000] ^= 0x55;
    EXPECT_EQ(netplay_spu_digest(), spu);
    EXPECT_EQ(netplay_aux_digest(), aux);
    const uint32_t regs = netplay_spu_regs_digest();
    const uint8_t w[4] = {uint8_t(regs), uint8_t(regs >> 8), uint8_t(regs >> 16), uint8_t(regs >> 24)};
    EXPECT_EQ(spu, crc32_compute(w, 4)) << "the SPU snapshot's CRC alone";
}

}  // namespace
