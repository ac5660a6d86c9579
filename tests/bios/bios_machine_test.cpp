// Machine runs of the OpenBIOS: boot to the shell with every ROM function compiled, kernel
// entries by both address forms and the kernel bless, the switch that interprets the shell
// window, the boot skip, and the bios_calls guest program (printf, events, a thread switch,
// a root-counter interrupt chain, FlushCache) started as the game, which must run
// interpreted after game start.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bios/openbios_backend.h"
#include "core/bios_hle.h"
#include "core/cpu_state.h"
#include "core/dirty_ram_guards.h"
#include "core/dirty_ram_interp.h"
#include "core/dirty_ram_interp_debug.h"
#include "core/dma.h"
#include "core/fntrace.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_scheduler.h"
#include "core/timers.h"
#include "gpu/gpu.h"
#include "guest_asm.h"
#include "openbios_abi.h"

#include "openbios_machine.h"

namespace {

using openbios_machine::tty_text;
using openbios_machine::word;
std::vector<uint32_t> s_dispatched;  // targets seen by the observing hook

struct OpenBiosMachine : openbios_machine::Machine {
    void SetUp() override {
        Machine::SetUp();
        s_dispatched.clear();
    }
};

int observe_dispatch(CPUState*, uint32_t phys) {
    s_dispatched.push_back(phys);
    return 0;
}

TEST_F(OpenBiosMachine, BootsToTheShellWithEveryRomFunctionCompiled) {
    uint64_t bless_before[6];
    psx_kernel_bless_stats(bless_before);
    g_psx_bios_hle_hook = observe_dispatch;  // sees every dispatch target, handles none
    const int frames = boot([] { return tty_text().find("OpenBIOS: nothing to boot\n") != std::string::npos; }, 60);
    g_psx_bios_hle_hook = nullptr;
    const std::string tty = tty_text();
    EXPECT_NE(tty.find("Kestrovan OpenBIOS\n"), std::string::npos) << tty;
    EXPECT_NE(tty.find("OpenBIOS shell\n"), std::string::npos) << tty;
    EXPECT_LT(frames, 60) << "the boot did not finish";

    // The shell entry was dispatched, and every dispatched target had a compiled function.
    bool shell_seen = false;
    for (uint32_t t : s_dispatched) {
        shell_seen |= t == 0x30000;
        if ((t & 0x1FFFFFEF) == 0xA0 || t == 0xC0) continue;  // vector trampolines run in place
        const uint32_t key = psx_dispatch_key(t);
        EXPECT_NE(psx_dispatch_table_find(OpenBIOS_dispatch_table, OpenBIOS_dispatch_table_count, key), nullptr)
            << std::hex << "no compiled function for 0x" << t;
    }
    EXPECT_TRUE(shell_seen);

    // Kernel set-up: vectors, current thread, and kernel entries passed the bless.
    for (uint32_t v : {0xA0u, 0xB0u, 0xC0u}) {
        EXPECT_EQ(word(v) & 0xFFFF0000, 0x3C080000u);
        EXPECT_EQ(word(v + 8), 0x01000008u);
    }
    const uint32_t pcb = word(OPENBIOS_VAR_PCB);
    ASSERT_NE(pcb, 0u);
    EXPECT_EQ(word(word(pcb)), OPENBIOS_TCB_INUSE) << "thread 0 runs";
    uint64_t bless[6];
    psx_kernel_bless_stats(bless);
    EXPECT_GT(bless[1], 0u) << "kernel rows blessed";
    EXPECT_EQ(bless[2], 0u) << "none mismatched";
    EXPECT_GT(bless[3], bless_before[3]) << "kernel entries ran compiled";
}

// PSX_SHELLWIN_INTERP sends the whole shell window to the interpreter: the shell still runs,
// on interpreted instructions.
TEST_F(OpenBiosMachine, ShellWindowSwitchRunsTheShellInterpreted) {
    uint64_t interpreted[2];
    for (int on = 0; on < 2; ++on) {
        SCOPED_TRACE(on ? "PSX_SHELLWIN_INTERP=1" : "unset");
        TearDown();
        SetUp();
        if (on) setenv("PSX_SHELLWIN_INTERP", "1", 1);
        g_dirty_ram_shellwin_interp = -1;
        const uint64_t before = g_dirty_interp_stats.insns_run;
        boot([] { return tty_text().find("OpenBIOS: nothing to boot\n") != std::string::npos; }, 60);
        interpreted[on] = g_dirty_interp_stats.insns_run - before;
        unsetenv("PSX_SHELLWIN_INTERP");
        g_dirty_ram_shellwin_interp = -1;
        EXPECT_NE(tty_text().find("OpenBIOS shell\n"), std::string::npos) << tty_text();
        EXPECT_NE(tty_text().find("OpenBIOS: nothing to boot\n"), std::string::npos) << tty_text();
    }
    EXPECT_GT(interpreted[1], interpreted[0] + 100) << "interpreted without the switch: " << interpreted[0];
}

TEST_F(OpenBiosMachine, KernelEntriesByBothFormsAndAChangedByteGoesToTheInterpreter) {
    boot([] { return tty_text().find("nothing to boot") != std::string::npos; }, 60);
    const uint32_t memcpy_fn = word(OPENBIOS_A_TABLE + 4 * 0x2A);
    const uint32_t ram = memcpy_fn & 0x1FFFFF;
    ASSERT_GE(ram, OPENBIOS_KERNEL_RAM);
    ASSERT_LT(ram, OPENBIOS_KERNEL_RAM + OPENBIOS_KERNEL_MAX_SIZE);
    const uint32_t image_form = 0xBFC00000 + OPENBIOS_KERNEL_ROM_OFFSET + (ram - OPENBIOS_KERNEL_RAM);

    const char text[] = "both forms!";
    std::memcpy(memory_get_ram_ptr() + 0x60000, text, sizeof text);
    uint64_t s0[6], s1[6], s2[6];
    psx_kernel_bless_stats(s0);
    for (uint32_t form : {0x80000000u | ram, ram, image_form}) {
        std::memset(memory_get_ram_ptr() + 0x61000, 0, 16);
        EXPECT_EQ(call(form, 0x80061000, 0x80060000, sizeof text), 0x80061000u) << std::hex << form;
        EXPECT_STREQ(reinterpret_cast<const char*>(memory_get_ram_ptr() + 0x61000), text) << std::hex << form;
    }
    psx_kernel_bless_stats(s1);
    EXPECT_GE(s1[3], s0[3] + 3) << "each form ran the blessed native entry";
    EXPECT_EQ(s1[2], 0u);

    // Patch the entry (a store through the bus) to return 0x1234 at once: the compiled
    // body no longer matches, so the interpreter must run the patched bytes.
    const uint32_t saved[2] = {word(ram), word(ram + 4)};
    psx_write_word(0x80000000 | ram, 0x03E00008);      // jr ra
    psx_write_word(0x80000000 | (ram + 4), 0x24021234);  // addiu v0, zero, 0x1234
    EXPECT_EQ(call(0x80000000 | ram, 0x80061000, 0x80060000, 4), 0x1234u);
    psx_kernel_bless_stats(s2);
    EXPECT_GE(s2[2], 1u) << "the changed body was refused";

    psx_write_word(0x80000000 | ram, saved[0]);
    psx_write_word(0x80000000 | (ram + 4), saved[1]);
    EXPECT_EQ(call(0x80000000 | ram, 0x80061000, 0x80060000, 4), 0x80061000u) << "blessed again once restored";
}

TEST_F(OpenBiosMachine, AChangedKernelByteNamedByItsImageAddressGoesToTheInterpreter) {
    boot([] { return tty_text().find("nothing to boot") != std::string::npos; }, 60);
    const uint32_t ram = word(OPENBIOS_A_TABLE + 4 * 0x2A) & 0x1FFFFF;
    ASSERT_GE(ram, OPENBIOS_KERNEL_RAM);
    ASSERT_LT(ram, OPENBIOS_KERNEL_RAM + OPENBIOS_KERNEL_MAX_SIZE);
    const uint32_t image_form = 0xBFC00000 + OPENBIOS_KERNEL_ROM_OFFSET + (ram - OPENBIOS_KERNEL_RAM);
    ASSERT_EQ(psx_dispatch_key(image_form), ram);

    // The image form is refused first here, so the refusal and the hand-off are its own.
    const uint32_t saved[2] = {word(ram), word(ram + 4)};
    psx_write_word(0x80000000 | ram, 0x03E00008);        // jr ra
    psx_write_word(0x80000000 | (ram + 4), 0x24025678);  // addiu v0, zero, 0x5678
    uint64_t s0[6], s1[6];
    psx_kernel_bless_stats(s0);
    const uint64_t interpreted = g_dirty_interp_stats.insns_run;
    EXPECT_EQ(call(image_form, 0x80061000, 0x80060000, 4), 0x5678u);
    psx_kernel_bless_stats(s1);
    EXPECT_EQ(s1[2], s0[2] + 1) << "the changed body was refused";
    EXPECT_GE(g_dirty_interp_stats.insns_run, interpreted + 2) << "the patched bytes ran interpreted";
    EXPECT_EQ(call(0x80000000 | ram, 0x80061000, 0x80060000, 4), 0x5678u) << "the RAM form agrees";

    psx_write_word(0x80000000 | ram, saved[0]);
    psx_write_word(0x80000000 | (ram + 4), saved[1]);
    std::memset(memory_get_ram_ptr() + 0x61000, 0, 16);
    std::memcpy(memory_get_ram_ptr() + 0x60000, "abc", 4);
    EXPECT_EQ(call(image_form, 0x80061000, 0x80060000, 4), 0x80061000u) << "blessed again once restored";
    EXPECT_STREQ(reinterpret_cast<const char*>(memory_get_ram_ptr() + 0x61000), "abc");
}

TEST_F(OpenBiosMachine, BootSkipReturnsFromTheShellAndTheBiosGoesOn) {
    psx_bios_hle_configure(0, 1);
    const uint64_t seq = psx_hle_ring_seq();
    boot([] { return tty_text().find("nothing to boot") != std::string::npos; }, 60);
    psx_bios_hle_configure(0, 0);
    const std::string tty = tty_text();
    EXPECT_NE(tty.find("Kestrovan OpenBIOS\n"), std::string::npos) << tty;
    EXPECT_EQ(tty.find("OpenBIOS shell\n"), std::string::npos) << "the shell did not run: " << tty;
    EXPECT_NE(tty.find("OpenBIOS: nothing to boot\n"), std::string::npos) << tty;
    bool skipped = false;
    for (uint64_t s = seq; s < psx_hle_ring_seq(); ++s) {
        const HleCallRecord* r = psx_hle_ring_entry(s);
        if (r && r->route == kHleRouteShellSkipped) {
            skipped = true;
            EXPECT_EQ(r->vec, 0x30000u);
        }
    }
    EXPECT_TRUE(skipped);
}

TEST_F(OpenBiosMachine, GuestProgramUsesPrintfEventsThreadsIrqChainAndFlushCache) {
    const uint32_t pc0 = place_guest_exe("bios_calls.exe");
    // Started as the game: this build carries no compiled game code, so game start must
    // leave the program's pages to the interpreter.
    fntrace_set_game_range(pc0);
    boot([this] { return word(GUEST_RESULT_ADDR) == GUEST_DONE_MAGIC; }, 120);
    ASSERT_EQ(word(GUEST_RESULT_ADDR), GUEST_DONE_MAGIC) << tty_text();
    EXPECT_EQ(fntrace_is_game_started(), 1);

    const std::string tty = tty_text();
    EXPECT_NE(tty.find("OpenBIOS: starting EXE at"), std::string::npos) << tty;
    const std::string line = "bios test 42 ok beef\n";
    EXPECT_NE(tty.find(line), std::string::npos) << tty;
    EXPECT_NE(tty.find("bios test done\n"), std::string::npos) << tty;
    const uint32_t want[] = {static_cast<uint32_t>(line.size()), 0, 1, 0, 1, 0xF1000000, 0xFF000001, 1, 3, 1};
    for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(word(GUEST_RESULT_ADDR + 4 + 4 * i), want[i]) << "result " << i;
}

}  // namespace
