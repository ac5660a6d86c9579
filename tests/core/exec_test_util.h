#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "harness/guest_harness.h"

// A booted harness machine (all devices real, empty backend, every RAM PC interpreted).
class ExecMachine : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override { guest_harness_boot(&cpu, 0x80010000); }
    // Places words at a RAM address and marks them as loaded code.
    void code(uint32_t addr, std::initializer_list<uint32_t> words);
    static uint32_t ram(uint32_t addr) { return guest_harness_ram_word(addr); }
};

// Runs a statement in a fresh directory (the crash file lands there) and returns that directory.
std::string exec_crash_dir();
std::string exec_read_crash(const std::string& dir);
