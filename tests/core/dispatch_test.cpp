// The dispatcher driven through a hand-written backend of a few contract functions.
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core_test_machine.h"

namespace {

std::vector<std::string> g_ran;               // names of the compiled functions run, in order
std::map<uint32_t, std::function<void(CPUState*)>> g_body;  // per-key behaviour set by a test

void run(CPUState* cpu, uint32_t key, const char* name, uint32_t next) {
    ++g_psx_cyc_bb_defer;
    g_psx_last_fn_entry = key;
    g_ran.emplace_back(name);
    cpu->pc = next;
    if (auto it = g_body.find(key); it != g_body.end()) it->second(cpu);
    psx_cyc_bb_defer_end();
}

// Keys as a generator would list them; each function leaves pc where its code continues.
void fn_b0(CPUState* c) { run(c, 0x000000B0, "b0", 0); }
void fn_kernel_548(CPUState* c) { run(c, 0x00000548, "kernel548", 0); }
void fn_1000(CPUState* c) { run(c, 0x00001000, "f1000", 0); }
void fn_2000(CPUState* c) { run(c, 0x00002000, "f2000", 0); }
void fn_5008(CPUState* c) { run(c, 0x00005008, "f5008", 0); }
void fn_9000(CPUState* c) { run(c, 0x00009000, "f9000", 0); }
void fn_reset(CPUState* c) { run(c, 0x1FC00000, "reset", 0xBFC001AC); }
void fn_1ac(CPUState* c) { run(c, 0x1FC001AC, "rom1ac", 0); }
void fn_shell(CPUState* c) { run(c, 0x1FC0A500, "shell", 0); }

const DispatchEntry kTable[] = {
    {0x000000B0, fn_b0},   {0x00000548, fn_kernel_548}, {0x00001000, fn_1000}, {0x00002000, fn_2000},
    {0x00005008, fn_5008}, {0x00009000, fn_9000},       {0x1FC00000, fn_reset}, {0x1FC001AC, fn_1ac},
    {0x1FC0A500, fn_shell},
};
constexpr uint32_t kTableRows = sizeof kTable / sizeof kTable[0];

void test_dispatch(CPUState* cpu, uint32_t pc) { psx_dispatch_table_run(cpu, pc, 0, kTable, kTableRows); }
void test_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t ret) {
    psx_dispatch_table_run(cpu, pc, ret, kTable, kTableRows);
}

const PsxBiosImage kImage = {0x500, 0x4BA0, 0x1E4D4, 0x30000, 0, 524288, 0, 0, "", "TESTBIOS", 1};
const PsxBiosImage kUserImage = {0x500, 0x4BA0, 0x1E4D4, 0x30000, 0, 524288, 0, 0, "", "USERBIOS", 0};
// Every table key inside the kernel window has a body; SetUp copies the bodies' ROM bytes into
// RAM so that the kernel bless admits them.
const PsxBiosKernelBody kBodies[] = {{0x548, 0x540, 0x6F8}, {0x1000, 0x1000, 0x1010}, {0x2000, 0x2000, 0x2010}};
const PsxBiosBackend kBackend = {&kImage, test_dispatch, test_dispatch_call, kBodies, 3};
const PsxBiosBackend kUserBackend = {&kUserImage, test_dispatch, test_dispatch_call, nullptr, 0};
const PsxBiosBackend kNoImage = {nullptr, test_dispatch, test_dispatch_call, nullptr, 0};

}  // namespace

// This binary's registry: an empty slot, a backend without image, the bundled one, a user one.
const PsxBiosBackend* const psx_bios_registry[] = {nullptr, &kNoImage, &kBackend, &kUserBackend};
const uint32_t psx_bios_registry_count = 4;

namespace {

class Dispatch : public CoreMachine {
protected:
    void SetUp() override {
        CoreMachine::SetUp();
        g_ran.clear();
        g_body.clear();
        g_psx_dispatch_depth = 0;
        g_psx_bail_first = g_psx_bail_flattened = g_psx_bail_resolved = 0;
        g_dispatch_static_hits = 0;
        ASSERT_EQ(psx_bios_activate(&kBackend), 1);
        for (const PsxBiosKernelBody& b : kBodies)
            std::memcpy(memory_get_ram_ptr() + b.body_start, memory_get_bios_ptr() + 0x1E4D4 + (b.body_start - 0x500),
                        b.body_end - b.body_start);
        cpu.r[29] = 0x801FFF00;
    }
};

TEST(DispatchKey, FoldsMirrorsShellAndKernelImages) {
    struct Case {
        uint32_t pc, key;
    } cases[] = {
        {0x80030000, 0x1FC0A500},  // shell RAM copy -> shell image
        {0xBFC0A500, 0x1FC0A500},  // shell image itself
        {0x80043D40, 0x1FC1E240},  // last shell word
        {0x80043D44, 0x00043D44},  // just past the shell copy
        {0x00000548, 0x00000548},  // kernel RAM copy
        {0xBFC1E51C, 0x00000548},  // kernel image -> kernel RAM
        {0xBFC1E4D4, 0x00000500},  // first kernel image byte
        {0xBFC22B73, 0x00004B9F},  // last kernel image byte
        {0xBFC22B74, 0x1FC22B74},  // just past the kernel image
        {0x80000548, 0x00000548},  // KSEG0
        {0xA0600548, 0x00000548},  // KSEG1, fourth RAM mirror
        {0x00200548, 0x00000548},  // second RAM mirror
        {0x9FC00000, 0x1FC00000},  // ROM through KSEG0
        {0x1F800010, 0x1F800010},  // scratchpad is not RAM
    };
    for (const Case& c : cases) EXPECT_EQ(psx_dispatch_key(c.pc), c.key) << std::hex << c.pc;
}

TEST(DispatchTable, BinarySearchFindsEveryKeyAndNothingBetween) {
    std::vector<DispatchEntry> rows;
    for (uint32_t i = 0; i < 3989; ++i) rows.push_back({0x1000 + 8 * i, reinterpret_cast<PsxCompiledFn>(i + 1)});
    for (uint32_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(psx_dispatch_table_find(rows.data(), 3989, rows[i].key), rows[i].fn);
        EXPECT_EQ(psx_dispatch_table_find(rows.data(), 3989, rows[i].key + 4), nullptr);
    }
    EXPECT_EQ(psx_dispatch_table_find(rows.data(), 3989, 0xFFC), nullptr);
    EXPECT_EQ(psx_dispatch_table_find(rows.data(), 0, 0x1000), nullptr);
    EXPECT_EQ(psx_dispatch_table_find(nullptr, 10, 0x1000), nullptr);
}

TEST_F(Dispatch, ResetVectorRunsUntilTheCodeLeavesThenChecksInterruptsOnce) {
    psx_dispatch(&cpu, 0xBFC00000);
    EXPECT_EQ(g_ran, (std::vector<std::string>{"reset", "rom1ac"}));
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_fake_exec.checks, 1);
    EXPECT_TRUE(g_fake_exec.check_at_pcs.empty());
    EXPECT_EQ(g_fake_exec.rfe_checks, 2);  // after every step
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(g_dispatch_static_hits, 2u);
    EXPECT_EQ(g_debug_current_func_addr, 0x1FC001ACu);
}

TEST_F(Dispatch, ShellAndKernelAreFoundUnderBothAddressForms) {
    for (uint32_t pc : {0x80030000u, 0xBFC0A500u}) {
        g_ran.clear();
        psx_dispatch(&cpu, pc);
        EXPECT_EQ(g_ran, std::vector<std::string>{"shell"}) << std::hex << pc;
    }
    for (uint32_t pc : {0x00000548u, 0xBFC1E51Cu, 0x80000548u}) {
        g_ran.clear();
        psx_dispatch(&cpu, pc);
        EXPECT_EQ(g_ran, std::vector<std::string>{"kernel548"}) << std::hex << pc;
    }
}

// LUI r8,0x8001 / ADDIU r8,r8,-0x7000 / JR r8 / NOP builds 0x80009000.
void write_trampoline(uint32_t at) {
    psx_write_word(at, 0x3C088001);
    psx_write_word(at + 4, 0x25089000);
    psx_write_word(at + 8, 0x01000008);
    psx_write_word(at + 12, 0);
}

TEST_F(Dispatch, VectorTrampolinesRunInPlaceWithFetchAndFourSteps) {
    for (uint32_t pc : {0x000000A0u, 0x800000B0u, 0xA00000C0u}) {
        SCOPED_TRACE(pc);
        write_trampoline(pc & 0x1FFFFF);
        psx_icache_reset();
        g_ran.clear();
        cpu.r[8] = 0;
        uint64_t t0 = now();
        // Run just the trampoline: the target's function leaves at once.
        psx_dispatch(&cpu, pc);
        EXPECT_EQ(cpu.r[8], 0x80009000u);
        EXPECT_EQ(g_ran, std::vector<std::string>{"f9000"});
        uint32_t fetch = pc >= 0xA0000000u ? 4 : 7 - ((pc >> 2) & 3);  // uncached or line miss
        EXPECT_EQ(now() - t0, fetch + 4u);
    }
}

TEST_F(Dispatch, VectorAddressWithoutTrampolineWordsIsLookedUpByRamKey) {
    psx_write_word(0xB0, 0x3C088001);
    psx_write_word(0xB4, 0x25089000);
    psx_write_word(0xB8, 0x01000008);
    psx_write_word(0xBC, 0x00000001);  // not a NOP
    psx_dispatch(&cpu, 0x800000B0);
    EXPECT_EQ(g_ran, std::vector<std::string>{"b0"});
    EXPECT_EQ(cpu.r[8], 0u);
    // 0xD0 and 0xE0 are not vectors at all.
    g_ran.clear();
    psx_dispatch(&cpu, 0x800000D0);
    EXPECT_TRUE(g_ran.empty());
    EXPECT_EQ(g_fake_exec.dirty_pcs, std::vector<uint32_t>{0x800000D0});
}

TEST_F(Dispatch, UnlistedPcGoesToNonCompiledPathThenUnknownDispatch) {
    psx_dispatch(&cpu, 0x80012344);
    EXPECT_EQ(g_fake_exec.dirty_pcs, std::vector<uint32_t>{0x80012344});
    EXPECT_EQ(g_fake_exec.dirty_rets, std::vector<uint32_t>{0});
    EXPECT_EQ(g_fake_exec.unknown_pcs, std::vector<uint32_t>{0x80012344});
    EXPECT_EQ(g_fake_exec.unknown_keys, std::vector<uint32_t>{0x12344});

    // When the non-compiled path takes it, no unknown dispatch follows.
    g_fake_exec.dirty_handler = [](CPUState* c, uint32_t, uint32_t) {
        c->pc = 0;
        return 1;
    };
    psx_dispatch(&cpu, 0x80012348);
    EXPECT_EQ(g_fake_exec.unknown_pcs.size(), 1u);
}

TEST_F(Dispatch, HighLevelHookPerformsTheCallAndReturnsToRa) {
    static std::vector<uint32_t> seen;
    seen.clear();
    g_psx_bios_hle_hook = [](CPUState*, uint32_t phys) {
        seen.push_back(phys);
        return phys == 0xB0 ? 1 : 0;
    };
    cpu.r[31] = 0x80001000;
    psx_dispatch(&cpu, 0xA00000B0);
    EXPECT_EQ(seen, (std::vector<uint32_t>{0xB0, 0x1000}));  // offered every dispatch, physical
    EXPECT_EQ(g_ran, std::vector<std::string>{"f1000"});  // continued at ra
}

TEST_F(Dispatch, NoActiveBackendDoesNothing) {
    psx_bios_active = nullptr;
    cpu.pc = 0x1234;
    psx_dispatch(&cpu, 0xBFC00000);
    psx_dispatch_call(&cpu, 0xBFC00000, 0x80001000);
    EXPECT_TRUE(g_ran.empty());
    EXPECT_EQ(cpu.pc, 0x1234u);
}

// ---- call dispatch: finishing and the call bail ----

constexpr uint32_t kRet = 0x80005008;

TEST_F(Dispatch, CallFinishesWhenCalleeReturnsToRetOnItsStack) {
    cpu.r[31] = kRet;
    g_body[0x1000] = [](CPUState* c) { c->pc = c->r[31]; };  // JR ra
    psx_dispatch_call(&cpu, 0x80001000, kRet);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(g_fake_exec.check_at_pcs, std::vector<uint32_t>{kRet});  // outermost level checks at ret
    EXPECT_EQ(g_ran, std::vector<std::string>{"f1000"});
}

TEST_F(Dispatch, ReturnToRetAtAnotherStackDepthKeepsDispatching) {
    const uint32_t sp = cpu.r[29];
    cpu.r[31] = kRet;
    g_body[0x1000] = [](CPUState* c) {
        c->r[29] -= 0x20;  // returns with its frame still allocated (recursion)
        c->pc = c->r[31];
    };
    g_body[0x5008] = [sp](CPUState* c) {  // the code at ret pops the frame and returns to ret again
        c->r[29] = sp;
        c->pc = kRet;
    };
    psx_dispatch_call(&cpu, 0x80001000, kRet);
    EXPECT_EQ(g_ran, (std::vector<std::string>{"f1000", "f5008"}));
    EXPECT_EQ(cpu.pc, 0u);
}

TEST_F(Dispatch, ReturnOnScratchpadStackFinishesWhenRaMatches) {
    g_body[0x1000] = [](CPUState* c) {
        c->r[29] = 0x1F8003F0;          // the callee switched to a scratchpad stack
        c->r[31] = kRet | 0x20000000;   // ra names ret in another segment
        c->pc = kRet;
    };
    psx_dispatch_call(&cpu, 0x80001000, kRet);
    EXPECT_EQ(g_ran, std::vector<std::string>{"f1000"});
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(Dispatch, CalleeEndingWithoutNextPcFinishesWhenRaIsRet) {
    cpu.r[31] = kRet;
    psx_dispatch_call(&cpu, 0x80002000, kRet);  // f2000 leaves pc = 0
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_psx_bail_first, 0u);
}

TEST_F(Dispatch, CalleeEndingWithoutNextPcAtOutermostLevelFlattensAtRa) {
    cpu.r[31] = 0x80009000;  // not ret: the callee left some other way
    g_body[0x9000] = [](CPUState* c) { c->r[31] = kRet; };  // ends without pc too, now with ra = ret
    psx_dispatch_call(&cpu, 0x80002000, kRet);
    EXPECT_EQ(g_ran, (std::vector<std::string>{"f2000", "f9000"}));
    EXPECT_EQ(g_psx_bail_first, 1u);
    EXPECT_EQ(g_psx_bail_flattened, 1u);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(Dispatch, InnerLevelReturnsWithBailSetAndOutermostFlattens) {
    int depth_after_inner = -1, bail_after_inner = -1;
    g_body[0x1000] = [&](CPUState* c) {  // plain-dispatched code that makes a guest call
        psx_dispatch_call(c, 0x80002000, 0x80001008);
        depth_after_inner = g_psx_dispatch_depth;
        bail_after_inner = g_psx_call_bail;
        if (g_psx_call_bail) return;  // stop at once; pc holds where control went
    };
    g_body[0x2000] = [](CPUState* c) {  // the callee switches away (e.g. a thread switch)
        g_psx_call_bail = 1;
        c->pc = 0x80009000;
    };
    psx_dispatch(&cpu, 0x80001000);
    EXPECT_EQ(depth_after_inner, 1);
    EXPECT_EQ(bail_after_inner, 1);
    EXPECT_EQ(g_ran, (std::vector<std::string>{"f1000", "f2000", "f9000"}));
    EXPECT_EQ(g_psx_bail_flattened, 1u);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(Dispatch, BailIsResolvedByTheLevelThatOwnsTheReturn) {
    cpu.r[31] = kRet;
    g_body[0x1000] = [](CPUState* c) {  // callee of the outer call makes an inner call
        psx_dispatch_call(c, 0x80002000, 0x80001008);
    };
    g_body[0x2000] = [](CPUState* c) {  // inner callee unwinds straight to the outer call's return
        g_psx_call_bail = 1;
        c->pc = kRet;
    };
    psx_dispatch_call(&cpu, 0x80001000, kRet);
    EXPECT_EQ(g_psx_bail_resolved, 1u);
    EXPECT_EQ(g_psx_bail_flattened, 0u);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(g_ran, (std::vector<std::string>{"f1000", "f2000"}));
}

TEST_F(Dispatch, RegistryFindBundledSelectableAndActivation) {
    EXPECT_EQ(psx_bios_find(nullptr), nullptr);
    EXPECT_EQ(psx_bios_find("TESTBIOS"), &kBackend);
    EXPECT_EQ(psx_bios_find("USERBIOS"), &kUserBackend);
    EXPECT_EQ(psx_bios_find("TESTBIO"), nullptr);
    EXPECT_EQ(psx_bios_bundled(), &kBackend);
    EXPECT_EQ(psx_bios_has_selectable(), 1);

    EXPECT_EQ(psx_bios_activate(nullptr), 0);
    EXPECT_EQ(psx_bios_activate(&kNoImage), 0);
    g_psx_bios_hle_hook = [](CPUState*, uint32_t) { return 0; };
    EXPECT_EQ(psx_bios_activate(&kUserBackend), 1);
    EXPECT_EQ(psx_bios_active, &kUserBackend);
    EXPECT_STREQ(psx_bios_image.image_id, "USERBIOS");
    EXPECT_EQ(psx_bios_image.kbless_ram_hi, 0x4BA0u);
    EXPECT_EQ(psx_bios_kernel_body_count, 0u);
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);  // activation turns the high-level emulation off
}

TEST(StubInterpreter, EntryPointsAnswerEmpty) {
    interp_init();
    EXPECT_EQ(interp_step(), 0);
    EXPECT_EQ(interp_run(), 0);
    EXPECT_EQ(interp_break_add(), -1);
    EXPECT_EQ(interp_trace_count(), 0);
}

}  // namespace
