#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/ls_shadow.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/timers.h"
#include "debug/debug_server.h"
#include "fakes/core_fake_devices.h"
#include "fakes/core_fake_exec.h"
#include "fakes/core_fake_gpu.h"
#include "overlay/data_shards.h"

// A 512 KiB ROM image written once per process: word i holds i * 0x9E3779B1.
std::string core_test_bios_path();
uint32_t core_test_bios_word(uint32_t index);

// A booted machine: memories cleared, cycles at 0 with a computed service point, devices faked.
class CoreMachine : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override;
    static uint64_t now() { return psx_get_cycle_count(); }
};
