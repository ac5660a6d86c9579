// BIOS high-level emulation: the plan, configuration, boot skip, the event calls done
// natively on guest event blocks, and the BIOS-call ring.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bios_hle.h"
#include "core/bios_hle_plan.h"
#include "core/dirty_ram_interp.h"
#include "core/fntrace.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "fakes/bios_hle_fake_neighbours.h"

namespace {

// Exercises the native BIOS-call tier through its dispatch hook, with guest memory, handler calls
// and exception state supplied by the fake neighbours. Each fixture test starts with both image
// anchors set and everything configured off, then calls psx_bios_hle_configure, which decides from
// the anchors whether the hook is installed. Calls enter through bios_hle_dispatch, or straight
// through the hook in b_call; a result of 1 means the call was done natively, 0 that the BIOS must
// run. The outcome is read back from v0, the event blocks, the cycle counter and the call ring.
// Ring positions are compared with a count read beforehand, not with zero.
constexpr uint32_t kShell = 0x30000;
constexpr uint32_t kAnchor = 0xBFC0F000;
constexpr uint32_t kEvTable = 0x8000A000;  // guest address of the event blocks
// Byte offset of the status word in an event block; a status of 0 marks the slot as free.
constexpr uint32_t kStatus = 4;

// Asking for the tier also asks for the boot skip, and the two are granted separately: in the
// first row the missing anchor refuses the native calls while the skip stays on. A refused request
// shows in its _unavailable flag, except that fast boot without a known game entry leaves all four
// flags at 0. The last row passes 7, 2, 3 and 9 and still expects plain 1s in the plan.
TEST(BiosHlePlan, DecisionTable) {
    struct Case {
        const char* name;
        uint32_t h, k, f, d, s, g;
        PsxBiosHlePlan want;
    } cases[] = {
        {"tier asked, no anchor: unavailable, boot skip on", 1, 0, 0, 0, 1, 1, {0, 1, 1, 0}},
        {"tier asked with anchor", 1, 0, 0, 1, 1, 1, {1, 0, 1, 0}},
        {"fast boot without a known game entry: nothing", 0, 0, 1, 1, 1, 0, {0, 0, 0, 0}},
        {"tier asked but keep intro: no boot skip", 1, 1, 0, 1, 1, 1, {1, 0, 0, 0}},
        {"keep intro loses to fast boot", 1, 1, 1, 1, 1, 1, {1, 0, 1, 0}},
        {"fast boot, no shell entry: unavailable", 0, 0, 1, 0, 0, 1, {0, 0, 0, 1}},
        {"nothing asked", 0, 0, 0, 1, 1, 1, {0, 0, 0, 0}},
        {"non-zero inputs count as yes", 7, 0, 0, 2, 3, 9, {1, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        const PsxBiosHlePlan p = psx_bios_hle_plan(c.h, c.k, c.f, c.d, c.s, c.g);
        EXPECT_EQ(p.call_hle, c.want.call_hle) << c.name;
        EXPECT_EQ(p.call_hle_unavailable, c.want.call_hle_unavailable) << c.name;
        EXPECT_EQ(p.boot_skip, c.want.boot_skip) << c.name;
        EXPECT_EQ(p.boot_skip_unavailable, c.want.boot_skip_unavailable) << c.name;
    }
}

class BiosHle : public ::testing::Test {
protected:
    CPUState cpu{};
    uint64_t seq0 = 0;

    // The anchors must be in place before a test configures the tier, because configuration checks
    // them. seq0 is read last, so it marks the ring position from which the test's own records
    // start.
    void SetUp() override {
        bios_hle_fake_reset(cpu);
        psx_bios_image = PsxBiosImage{};
        psx_bios_image.shell_entry_phys = kShell;
        psx_bios_image.deliver_event_ret = kAnchor;
        // Also forgets that a game was started. The boot skip test leaves that state set, and a
        // later skip would be refused if it survived.
        fntrace_set_game_range(0);
        psx_bios_hle_configure(0, 0);
        seq0 = psx_hle_ring_seq();
        cpu.r[29] = 0x801FFE00;
        // Differs from kAnchor, so a test can tell the caller's return address from the one given
        // to event handlers.
        cpu.r[31] = 0x80012345;
    }

    // Publishes the event table as the kernel does: its address at 0x120 and its size in bytes,
    // not slots, at 0x124. With 28 bytes per block, table(4) stores 112.
    void table(uint32_t slots, uint32_t base = kEvTable) {
        bios_hle_fake_set_word(0x120, base);
        bios_hle_fake_set_word(0x124, slots * 28);
    }
    // For example, the status of slot 1 is read from 0x8000A000 + 28 + 4 = 0x8000A020.
    uint32_t ev(uint32_t slot, uint32_t field) { return bios_hle_fake_word(kEvTable + 28 * slot + field); }
    // Fills the first five words of a block and leaves the last two alone. These stores do not
    // appear in g_hle_fake.writes, so that log can be compared with exactly what a native call
    // wrote.
    void set_ev(uint32_t slot, uint32_t cls, uint32_t status, uint32_t spec, uint32_t mode, uint32_t handler) {
        const uint32_t a = kEvTable + 28 * slot;
        bios_hle_fake_set_word(a, cls);
        bios_hle_fake_set_word(a + 4, status);
        bios_hle_fake_set_word(a + 8, spec);
        bios_hle_fake_set_word(a + 12, mode);
        bios_hle_fake_set_word(a + 16, handler);
    }
    // A B-table call as the dispatcher makes it; returns handled and the cycles charged.
    int b_call(uint32_t fn, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0,
               uint64_t* cycles = nullptr) {
        cpu.r[9] = fn;
        cpu.r[4] = a0;
        cpu.r[5] = a1;
        cpu.r[6] = a2;
        cpu.r[7] = a3;
        // A marker in v0: a later 0 or 1 there must have been written by the call.
        cpu.r[2] = 0xDEAD;
        const uint64_t before = psx_get_cycle_count();
        const int handled = g_psx_bios_hle_hook ? g_psx_bios_hle_hook(&cpu, 0xB0) : 0;
        if (cycles) *cycles = psx_get_cycle_count() - before;
        return handled;
    }
    // The highest-numbered record, valid once something has been recorded. A repeat that is folded
    // into an older record does not become the last one.
    const HleCallRecord* last() { return psx_hle_ring_entry(psx_hle_ring_seq() - 1); }
};

// Native calls need deliver_event_ret and the boot skip needs shell_entry_phys. The hook is
// installed when at least one of the two is granted, and removed again when a later configuration
// grants neither.
TEST_F(BiosHle, ConfigureNeedsTheImageAnchors) {
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "LLE (recompiled BIOS)");

    psx_bios_hle_configure(1, 0);
    EXPECT_EQ(psx_bios_hle_enabled(), 1);
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 0);
    EXPECT_NE(g_psx_bios_hle_hook, nullptr);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "HLE (LLE fallback)");

    psx_bios_image.deliver_event_ret = 0;  // the linked BIOS: shell entry only
    psx_bios_hle_configure(1, 0);
    EXPECT_EQ(psx_bios_hle_enabled(), 0);
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
    // With the anchor still missing, the skip alone keeps the hook installed. The backend name
    // follows the tier and not the hook, so it still reports the recompiled BIOS.
    psx_bios_hle_configure(1, 1);
    EXPECT_EQ(psx_bios_hle_enabled(), 0);
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 1);
    EXPECT_NE(g_psx_bios_hle_hook, nullptr);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "LLE (recompiled BIOS)");

    psx_bios_image.shell_entry_phys = 0;
    psx_bios_hle_configure(1, 1);
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 0);
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
}

TEST_F(BiosHle, BootSkipReturnsFromTheFirstShellCallOnly) {
    // The skip must work without the event anchor, as that serves only the native calls.
    psx_bios_image.deliver_event_ret = 0;
    psx_bios_hle_configure(0, 1);
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 1);
    cpu.r[2] = 0x1234;
    ASSERT_EQ(bios_hle_dispatch(&cpu, kShell), 1);
    EXPECT_EQ(cpu.r[2], 0u);
    ASSERT_EQ(psx_hle_ring_seq(), seq0 + 1);
    EXPECT_EQ(last()->route, kHleRouteShellSkipped);
    EXPECT_EQ(last()->vec, kShell);
    EXPECT_EQ(last()->fn, 0u);
    EXPECT_EQ(last()->ra, 0x80012345u);
    EXPECT_EQ(bios_hle_dispatch(&cpu, kShell), 0) << "the second call runs the shell";
    EXPECT_EQ(psx_hle_ring_seq(), seq0 + 1);

    psx_bios_hle_configure(0, 1);  // a new configuration may skip once more
    EXPECT_EQ(bios_hle_dispatch(&cpu, kShell), 1);

    psx_bios_hle_configure(0, 1);
    // Setting the range clears the started state, so it has to come before the mark. Reaching the
    // entry then ends both the turbo and the right to skip, although the new configuration has not
    // used its skip yet.
    fntrace_set_game_range(0x80010000);
    fntrace_maybe_mark_game_started(&cpu, 0x80010000);
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 0);
    EXPECT_EQ(bios_hle_dispatch(&cpu, kShell), 0) << "no skip once the game runs";
}

TEST_F(BiosHle, OtherTargetsAreNeitherHandledNorRecorded) {
    psx_bios_hle_configure(1, 1);
    // Includes near misses of the vectors, such as 0xA4 and 0xC4, so the hook has to compare whole
    // addresses. The shell entry is left out because with the skip enabled it would be handled.
    for (uint32_t t : {0x10000u, 0x1FC00000u, 0x500u, 0x80u, 0x0u, 0xC4u, 0xA4u}) {
        EXPECT_EQ(bios_hle_dispatch(&cpu, t), 0) << std::hex << t;
    }
    EXPECT_EQ(psx_hle_ring_seq(), seq0);
}

// A result of 0 leaves the call to the BIOS, yet the record is made all the same, with the
// function number from t1 and the first argument from a0.
TEST_F(BiosHle, AandCTableCallsAreRecordedAndLeftToTheBios) {
    psx_bios_hle_configure(1, 0);
    cpu.r[9] = 0x3F;
    cpu.r[4] = 0x80020000;
    EXPECT_EQ(bios_hle_dispatch(&cpu, 0xA0), 0);
    EXPECT_EQ(last()->vec, 0xA0u);
    EXPECT_EQ(last()->fn, 0x3Fu);
    EXPECT_EQ(last()->a0, 0x80020000u);
    EXPECT_EQ(last()->route, kHleRouteBios);
    cpu.r[9] = 0x02;
    EXPECT_EQ(bios_hle_dispatch(&cpu, 0xC0), 0);
    EXPECT_EQ(last()->vec, 0xC0u);
    EXPECT_EQ(psx_hle_ring_seq(), seq0 + 2);
}

TEST_F(BiosHle, BTableCallsStayWithTheBiosWhenTheTierCannotRun) {
    table(4);
    struct Case {
        const char* name;
        int tier;
        uint32_t base, slots, fn;
    } cases[] = {
        {"tier off", 0, kEvTable, 4, 8},
        {"no event table", 1, 0, 4, 8},
        {"zero slots", 1, kEvTable, 0, 8},
        {"more than 4096 slots", 1, kEvTable, 4097, 8},
        {"WaitEvent is not done natively", 1, kEvTable, 4, 10},
        {"OpenThread is not an event call", 1, kEvTable, 4, 0x0E},
    };
    for (const Case& c : cases) {
        psx_bios_hle_configure(c.tier, 1);  // boot skip keeps the hook installed with the tier off
        // The table is set after configuring and differs per row: its address and size are looked
        // at when the call is made. The 4097-slot row stores 114716 bytes, one block over the
        // limit.
        table(c.slots, c.base);
        const uint64_t n = psx_hle_ring_seq();
        // Several rows call function 8; with equal arguments they would fold into one record and
        // the ring would not advance by one each time.
        cpu.r[4] = static_cast<uint32_t>(n);  // a fresh record per case
        cpu.r[9] = c.fn;
        EXPECT_EQ(bios_hle_dispatch(&cpu, 0xB0), 0) << c.name;
        ASSERT_EQ(psx_hle_ring_seq(), n + 1) << c.name;
        EXPECT_EQ(last()->route, kHleRouteBios) << c.name;
        EXPECT_EQ(last()->vec, 0xB0u) << c.name;
        EXPECT_EQ(last()->fn, c.fn) << c.name;
        EXPECT_EQ(last()->v0, 0u) << c.name;
    }
    EXPECT_EQ(ev(0, kStatus), 0u);
}

TEST_F(BiosHle, OpenEventTakesTheFirstFreeSlotAndWritesStatusLast) {
    psx_bios_hle_configure(1, 0);
    table(3);
    set_ev(0, 0xF0000001, 0x2000, 1, 0x2000, 0);
    uint64_t cycles = 0;
    // Slot 0 is in use, so the search ends at slot 1 and the handle is 0xF1000000 plus the slot.
    // The cost is 40 cycles plus 6 for each slot looked at: 2 * 6 + 40 = 52.
    ASSERT_EQ(b_call(8, 0xF0000010, 0x20, 0x1000, 0x80011000, &cycles), 1);
    EXPECT_EQ(cpu.r[2], 0xF1000001u);
    EXPECT_EQ(cycles, 52u);
    // Slot 1 starts at 0x8000A01C and its status lies at 0x8000A020. Storing the status last means
    // the block does not count as in use before its other fields are filled. The new event starts
    // at 0x1000, disabled.
    const std::vector<std::string> want = {"8000A01C=F0000010", "8000A024=20", "8000A028=1000", "8000A02C=80011000",
                                           "8000A020=1000"};
    EXPECT_EQ(g_hle_fake.writes, want) << "class, spec, mode, handler, then status";
    EXPECT_EQ(last()->route, kHleRouteNative);
    EXPECT_EQ(last()->v0, 0xF1000001u);

    ASSERT_EQ(b_call(8, 1, 2, 0x2000, 0, &cycles), 1);
    EXPECT_EQ(cpu.r[2], 0xF1000002u);
    EXPECT_EQ(cycles, 58u);
    // A full table is still a handled call: it returns all ones and pays for the three slots
    // searched, 58 cycles, the same as finding the last one free.
    ASSERT_EQ(b_call(8, 1, 2, 0x2000, 0, &cycles), 1);
    EXPECT_EQ(cpu.r[2], 0xFFFFFFFFu) << "table full";
    EXPECT_EQ(cycles, 6u * 3 + 40);
}

TEST_F(BiosHle, TestEnableDisableAndCloseEvent) {
    psx_bios_hle_configure(1, 0);
    table(4);
    set_ev(1, 0xF0000010, 0x4000, 0x20, 0x2000, 0);
    uint64_t cycles = 0;
    // Testing consumes the event: 0x4000 (ready) gives 1 and falls back to 0x2000 (enabled), so
    // the second test below returns 0.
    ASSERT_EQ(b_call(11, 0xF1000001, 0, 0, 0, &cycles), 1);
    EXPECT_EQ(cpu.r[2], 1u) << "ready";
    EXPECT_EQ(ev(1, kStatus), 0x2000u) << "re-armed";
    EXPECT_EQ(cycles, 40u);
    ASSERT_EQ(b_call(11, 0xF1000001), 1);
    EXPECT_EQ(cpu.r[2], 0u);

    ASSERT_EQ(b_call(13, 0xF1000001, 0, 0, 0, &cycles), 1);
    EXPECT_EQ(ev(1, kStatus), 0x1000u);
    EXPECT_EQ(cpu.r[2], 1u);
    EXPECT_EQ(cycles, 40u);
    ASSERT_EQ(b_call(12, 0xF1000001, 0, 0, 0, &cycles), 1);
    EXPECT_EQ(ev(1, kStatus), 0x2000u);
    EXPECT_EQ(cycles, 40u);
    ASSERT_EQ(b_call(12, 0xF1000002), 1);
    EXPECT_EQ(ev(2, kStatus), 0u) << "a free slot stays free";
    EXPECT_EQ(cpu.r[2], 1u);

    ASSERT_EQ(b_call(9, 0xF1000001, 0, 0, 0, &cycles), 1);
    EXPECT_EQ(ev(1, kStatus), 0u);
    EXPECT_EQ(cpu.r[2], 1u);
    EXPECT_EQ(cycles, 36u);

    // Only the low 16 bits index, unchecked against the slot count.
    ASSERT_EQ(b_call(12, 0x12340006), 1);
    EXPECT_EQ(ev(6, kStatus), 0u);
    // Slot 6 lies beyond the four-slot table, and 0x12340006 still reaches it. Enabling changes a
    // status only if it is not 0, whatever the class word holds, so the same call that did nothing
    // above now sets 0x2000.
    set_ev(6, 0, 0x1000, 0, 0, 0);
    ASSERT_EQ(b_call(12, 0x12340006), 1);
    EXPECT_EQ(ev(6, kStatus), 0x2000u);
}

TEST_F(BiosHle, DeliverEventMarksReadyAndRunsHandlersInSlotOrder) {
    psx_bios_hle_configure(1, 0);
    table(5);
    set_ev(0, 0xF0000010, 0x2000, 0x20, 0x1000, 0x80011000);  // call
    set_ev(1, 0xF0000010, 0x2000, 0x20, 0x2000, 0);           // mark ready
    set_ev(2, 0xF0000010, 0x1000, 0x20, 0x2000, 0);           // disabled
    set_ev(3, 0xF0000011, 0x2000, 0x20, 0x2000, 0);           // other class
    set_ev(4, 0xF0000010, 0x2000, 0x20, 0x1000, 0x80012000);  // call
    g_exec_phase = 1;
    // Slot 4 is matched after the handler of slot 0 has run. It is found only if class and spec
    // were saved before the first handler, since a0 and a1 are overwritten here.
    g_hle_fake.call_body = [](CPUState* c) {
        c->r[4] = 0xBAD;  // a handler may clobber the argument registers
        c->r[5] = 0xBAD;
        c->r[31] = 0x1111;
    };
    uint64_t cycles = 0;
    ASSERT_EQ(b_call(7, 0xF0000010, 0x20, 0, 0, &cycles), 1);
    ASSERT_EQ(g_hle_fake.calls.size(), 2u);
    EXPECT_EQ(g_hle_fake.calls[0].pc, 0x80011000u);
    EXPECT_EQ(g_hle_fake.calls[1].pc, 0x80012000u);
    for (const auto& c : g_hle_fake.calls) {
        // The handler is entered with the anchor as its return address, and the call ends when it
        // returns there.
        EXPECT_EQ(c.ret, kAnchor);
        EXPECT_EQ(c.ra_seen, kAnchor);
        EXPECT_EQ(c.phase_seen, 3);
    }
    EXPECT_EQ(cpu.r[31], 0x80012345u) << "the caller's return address is back";
    EXPECT_EQ(g_exec_phase, 1);
    EXPECT_EQ(ev(1, kStatus), 0x4000u);
    EXPECT_EQ(ev(2, kStatus), 0x1000u);
    EXPECT_EQ(ev(3, kStatus), 0x2000u);
    // An event in call mode keeps its enabled status; only the mark-ready mode moves to 0x4000.
    EXPECT_EQ(ev(0, kStatus), 0x2000u);
    EXPECT_EQ(cpu.r[2], 0u);
    // Slots that do not match are paid for too: five slots at 12 cycles plus 36 make 96. The fake
    // handlers add nothing.
    EXPECT_EQ(cycles, 12u * 5 + 36);
    EXPECT_EQ(last()->a0, 0xF0000010u) << "arguments as they were at the call";
    EXPECT_EQ(last()->a1, 0x20u);
    EXPECT_EQ(last()->ra, 0x80012345u);
}

TEST_F(BiosHle, DeliverEventWithoutAnchorCallsNoHandler) {
    psx_bios_hle_configure(1, 0);
    psx_bios_image.deliver_event_ret = 0;  // the image changed after configuration
    table(2);
    set_ev(0, 0xF0000010, 0x2000, 0x20, 0x1000, 0x80011000);
    // The anchor is looked at again on delivery. The call still counts as handled, but without a
    // return address for the handler the event is passed over with its status unchanged.
    ASSERT_EQ(b_call(7, 0xF0000010, 0x20), 1);
    EXPECT_TRUE(g_hle_fake.calls.empty());
    EXPECT_EQ(ev(0, kStatus), 0x2000u);
}

TEST_F(BiosHle, DeliverEventStopsWhenAHandlerLeavesTheCall) {
    psx_bios_hle_configure(1, 0);
    table(2);
    set_ev(0, 0xF0000010, 0x2000, 0x20, 0x1000, 0x80011000);
    set_ev(1, 0xF0000010, 0x2000, 0x20, 0x1000, 0x80012000);
    g_hle_fake.call_body = [](CPUState*) { g_psx_call_bail = 1; };
    ASSERT_EQ(b_call(7, 0xF0000010, 0x20), 1);
    EXPECT_EQ(g_hle_fake.calls.size(), 1u) << "the bail unwinds before the next handler";
    EXPECT_EQ(g_psx_call_bail, 1) << "left set for the dispatcher";
}

TEST_F(BiosHle, RingFoldsRepeatsAmongTheNewestEight) {
    psx_bios_hle_configure(1, 0);
    // The thread is found in two steps: the word at 0x108 points to the process block, whose first
    // word points to the thread.
    bios_hle_fake_set_word(0x108, 0x80007000);  // process block -> current thread
    bios_hle_fake_set_word(0x7000, 0x80008000);
    cpu.r[9] = 0x2A;
    for (int i = 0; i < 50; ++i) {
        // Fifty equal calls at cycles 100 to 149 must leave one record that keeps the first and
        // the last cycle.
        psx_cycle_count = 100 + i;
        bios_hle_dispatch(&cpu, 0xA0);
    }
    ASSERT_EQ(psx_hle_ring_seq(), seq0 + 1);
    EXPECT_EQ(last()->repeat, 50u);
    EXPECT_EQ(last()->cycle, 100u);
    EXPECT_EQ(last()->cycle_last, 149u);
    EXPECT_EQ(last()->tcb, 0x80008000u);
    EXPECT_EQ(last()->seq, seq0);

    // Another thread, or the same call inside an exception handler, is another record.
    bios_hle_fake_set_word(0x7000, 0x80008100);
    bios_hle_dispatch(&cpu, 0xA0);
    g_hle_fake.in_exception = 1;
    bios_hle_dispatch(&cpu, 0xA0);
    EXPECT_EQ(last()->exc, 1);
    EXPECT_EQ(psx_hle_ring_seq(), seq0 + 3);
    g_hle_fake.in_exception = 0;

    // A pointer outside RAM gives no thread.
    bios_hle_fake_set_word(0x108, 0x1F801000);
    cpu.r[4] = 77;
    bios_hle_dispatch(&cpu, 0xA0);
    EXPECT_EQ(last()->tcb, 0u);

    // Eight other calls push the first one out of the window: it is recorded afresh.
    const uint64_t n = psx_hle_ring_seq();
    // Nine different arguments make nine records, so 1000 is no longer among the newest eight
    // (1001 to 1008) and its repeat becomes record n + 9. The window is then 1002 to 1008 and
    // 1000, so 1008 is found and folded, and the count stays at n + 10.
    for (uint32_t i = 0; i < 9; ++i) {
        cpu.r[4] = 1000 + i % 9;
        bios_hle_dispatch(&cpu, 0xA0);
    }
    cpu.r[4] = 1000;
    bios_hle_dispatch(&cpu, 0xA0);
    EXPECT_EQ(psx_hle_ring_seq(), n + 10);
    cpu.r[4] = 1008;
    bios_hle_dispatch(&cpu, 0xA0);
    EXPECT_EQ(psx_hle_ring_seq(), n + 10) << "still among the newest eight";
}

TEST_F(BiosHle, RingEntryBounds) {
    psx_bios_hle_configure(1, 0);
    cpu.r[9] = 0x2A;
    for (uint32_t i = 0; i < kHleRingSize + 10; ++i) {
        // A new argument each time prevents folding, so every call takes a ring entry and the ring
        // wraps.
        cpu.r[4] = i;
        bios_hle_dispatch(&cpu, 0xA0);
    }
    // Entries from n - kHleRingSize to n - 1 can be read; one step outside at either end gives
    // null.
    const uint64_t n = psx_hle_ring_seq();
    ASSERT_GE(n, kHleRingSize + 10u);
    EXPECT_EQ(psx_hle_ring_entry(n), nullptr) << "not written yet";
    ASSERT_NE(psx_hle_ring_entry(n - 1), nullptr);
    EXPECT_EQ(psx_hle_ring_entry(n - 1)->seq, n - 1);
    ASSERT_NE(psx_hle_ring_entry(n - kHleRingSize), nullptr) << "the oldest still held";
    EXPECT_EQ(psx_hle_ring_entry(n - kHleRingSize)->seq, n - kHleRingSize);
    EXPECT_EQ(psx_hle_ring_entry(n - kHleRingSize - 1), nullptr) << "overwritten";
}

}  // namespace
