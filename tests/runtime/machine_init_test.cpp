// Machine initialisation in process with the real BIOS: region timing from the mounted disc,
// the mount check and the activation line.
#include <gtest/gtest.h>

#include <string>

#include "core/interrupts.h"
#include "frontend_state.h"
#include "machine_init.h"
#include "runtime/run_exe.h"
#include "startup_config.h"

using namespace runtime_test;

namespace {

// Boots the machine in process with an openbios image and a disc built for one serial at a time,
// then checks the timing globals and the region line that machine_init leaves behind. A second
// test gives activate_bios_for_boot an image it must refuse, then one it must accept.
struct RegionCase {
    const char* serial;  // empty: no disc
    uint32_t vblank;
    double period_ms;
    const char* line;
};

// The intervals are CPU cycles at 33.8688 MHz: 677376 * 50 and 564480 * 60 both make 33868800. The
// NTSC frame periods use 59.94 Hz instead, about 16.683 ms.
TEST(MachineInit, DiscRegionSetsTheVblankIntervalAndFramePeriods) {
    const fs::path d = install_dir("region");
    const RegionCase cases[] = {
        {"SLES_123.45", 677376, 20.0, "kestrovan: disc region PAL (serial SLES-12345)\n"},
        {"SLUS_000.01", 564480, 1000.0 / 59.94, "kestrovan: disc region NTSC-U (serial SLUS-00001)\n"},
        {"SLPS_000.02", 564480, 1000.0 / 59.94, "kestrovan: disc region NTSC-J (serial SLPS-00002)\n"},
        {"", 564480, 1000.0 / 59.94, nullptr},
    };
    for (const RegionCase& c : cases) {
        MachineBoot boot;
        boot.bios = d / "bios" / "openbios.bin";
        boot.argv0 = (d / "kestrovan").c_str();
        if (*c.serial) boot.mounted_disc = make_serial_iso(d, c.serial);
        LaunchConfig l;
        l.state_dir = d;
        // Seeded with a value no row expects, so a boot that leaves the interval alone cannot pass
        // on the previous row's result; three rows share 564480.
        vblank_cycles = 1;
        testing::internal::CaptureStdout();
        ASSERT_EQ(machine_init(boot, l), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(vblank_cycles, c.vblank) << c.serial;
        EXPECT_DOUBLE_EQ(g_settings.frame_period_ms, c.period_ms);
        EXPECT_DOUBLE_EQ(g_settings.guest_frame_period_ms, c.period_ms);
        if (c.line) EXPECT_NE(out.find(c.line), std::string::npos) << out;
        else EXPECT_EQ(out.find("disc region"), std::string::npos) << out;
    }
}

TEST(MachineInit, AFileThatNoLongerMatchesStopsTheBoot) {
    const fs::path d = install_dir("activate");
    // 512 KiB is the size of a PlayStation BIOS ROM, so the length alone does not give this file
    // away.
    write_text(d / "changed.bin", std::string(524288, '\x11'));
    testing::internal::CaptureStderr();
    EXPECT_EQ(activate_bios_for_boot(d / "changed.bin"), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("BIOS Mismatch: That BIOS (524288 bytes, CRC32 "), std::string::npos) << err;
    EXPECT_NE(err.find("kestrovan: BIOS activate failed for " + (d / "changed.bin").string() + "\n"), std::string::npos);
    EXPECT_EQ(activate_bios_for_boot(d / "bios" / "openbios.bin"), 0);
}

}  // namespace
