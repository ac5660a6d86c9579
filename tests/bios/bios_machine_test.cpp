// Machine runs of the OpenBIOS: boot to the shell with every ROM function
// compiled, the bios_calls guest program after kernel set-up, kernel bless.
// Not registered yet: it needs the core's scheduler, interpreter and devices.
// Register with: kestrovan_test(NAME test_bios_machine LABEL bios SOURCES bios_machine_test.cpp
//   LIBS kv_bios kv_core ... DEPENDS guest_openbios guest_bios_calls)
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bios/openbios_backend.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "openbios_abi.h"

namespace {

std::string tty_text() {
    const uint32_t count = psx_read_word_raw(OPENBIOS_TTY_BASE + OPENBIOS_TTY_OFF_COUNT);
    std::string s;
    for (uint32_t i = count > OPENBIOS_TTY_SIZE ? count - OPENBIOS_TTY_SIZE : 0; i < count; ++i)
        s += static_cast<char>(psx_read_byte_raw(OPENBIOS_TTY_DATA + (i & (OPENBIOS_TTY_SIZE - 1))));
    return s;
}

struct OpenBiosMachine : ::testing::Test {
    CPUState cpu{};
    void SetUp() override {
        memory_init(KESTROVAN_OPENBIOS_BIN);
        ASSERT_EQ(psx_bios_activate(&OpenBIOS_psx_bios_backend), 1);
        // The start-up sequence's CPU initialisation goes here (Data model of the CPU record).
    }
};

TEST_F(OpenBiosMachine, DISABLED_BootsToTheShellWithEveryRomFunctionCompiled) {
    // Expect: no unknown dispatch, TTY holds "Kestrovan OpenBIOS\n" and "OpenBIOS shell\n",
    // 0xA0/0xB0/0xC0 hold LUI/ADDIU/JR/NOP stubs, 0x108 -> PCB -> TCB 0 (status 0x4000).
    GTEST_SKIP() << "needs the core scheduler";
}

TEST_F(OpenBiosMachine, DISABLED_KernelEntriesByBothFormsAndAChangedByteGoesToTheInterpreter) {
    // Dispatch 0x548-style keys as 0x00000xxx and 0xBFC1Exxx after kernel set-up; then change one
    // byte inside a kernel body and expect that entry to run through the interpreter.
    GTEST_SKIP() << "needs the kernel-bless check and the interpreter";
}

TEST_F(OpenBiosMachine, DISABLED_GuestProgramUsesPrintfEventsThreadsIrqChainAndFlushCache) {
    // Place bios_calls.exe's header at OPENBIOS_HANDOFF_EXE and its payload at t_addr, boot, run until
    // GUEST_RESULT_ADDR holds GUEST_DONE_MAGIC; expect results {printf count, 0, 1, 0, 1, 0xF1000000,
    // 0xFF000001, 1, 3, 1} and "bios test 42 ok beef\n" ... "bios test done\n" in the TTY ring.
    GTEST_SKIP() << "needs the core scheduler and root counters";
}

TEST_F(OpenBiosMachine, DISABLED_CompiledAndInterpretedSnippetsAgree) {
    // Copy tests/tools/codegen_rom.S snippets to RAM, interpret them, run the compiled ROM copies,
    // and compare registers, RAM and cycle counts; time k_memcpy (A 2Ah) both ways (target >= 4x).
    GTEST_SKIP() << "needs the interpreter";
}

}  // namespace
