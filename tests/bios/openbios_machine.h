#pragma once
// The whole machine with the OpenBIOS image, run from the reset vector: shared by the
// machine tests of the BIOS. A run stops at a vblank once the test's condition holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/cpu_state.h"

namespace openbios_machine {

std::string tty_text();  // the BIOS's TTY ring, oldest byte first
std::vector<uint8_t> read_file(const std::string& path);
uint32_t word(uint32_t address);

struct Machine : ::testing::Test {
    CPUState cpu{};
    void SetUp() override;
    void TearDown() override;

    // Runs from the reset vector until stop() holds at a vblank or max_frames have passed;
    // returns the frames run.
    int boot(std::function<bool()> stop, int max_frames);
    // A nested guest call as runtime code makes it; returns v0.
    uint32_t call(uint32_t pc, uint32_t a0, uint32_t a1, uint32_t a2);
    // Leaves a built guest EXE for the BIOS's no-disc hand-off, loaded as a CD load would be;
    // returns its entry point.
    uint32_t place_guest_exe(const char* name);
    // Leaves a disc image (2048-byte sectors) or a card image at a RAM address for the BIOS.
    void place_ram_disc(const std::vector<uint8_t>& iso, uint32_t ram);
    void place_ram_card(const std::vector<uint8_t>& card, uint32_t ram);
    bool done() const;  // the guest program stored its done word
};

}  // namespace openbios_machine
