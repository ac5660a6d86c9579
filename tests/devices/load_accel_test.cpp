// The vsync-query routine run natively: its effect on registers and memory, its refusals, and
// the clock jump to the next device event while a CD read is running.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/cpu_state.h"
#include "core/dirty_ram_interp.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "devices/cdrom.h"
#include "devices/load_accel.h"
#include "disc/disc_fixture.h"
#include "harness/guest_harness.h"

namespace {

// The routine's address and the four data words it works with: two hold pointers to device
// registers, one the vblank counter and one the last timer value.
constexpr uint32_t kFunc = 0x80020000, kGpuPtr = 0x80090010, kTimerPtr = 0x80090014, kCounter = 0x80090018,
                   kTimerCache = 0x8009001C;
// The default return address is also the listed horizon site, so a plain call qualifies for the
// clock jump as far as its caller is concerned.
constexpr uint32_t kSp = 0x801F0000, kRa = 0x80012340, kSite = 0x80012340, kExtraSite = 0x80012350;

CPUState s_cpu;

// The totals run on from test to test, so tests take a snapshot before and after a call and
// compare the difference.
struct Stats {
    uint64_t hits = 0, cycles = 0;
    static Stats now() {
        Stats s;
        psx_vsync_query_hle_horizon_totals(&s.hits, &s.cycles);
        return s;
    }
};

std::string stats_json() {
    char buf[1024];
    psx_vsync_query_hle_stats_json(buf, sizeof buf);
    return buf;
}

uint64_t json_field(const std::string& j, const std::string& name) {
    // The opening quote is part of the search, so horizon_cycles does not match inside
    // extra_horizon_cycles. The number starts after the name, two quotes and a colon, hence the +
    // 3. A missing field gives the largest 64-bit value.
    const size_t p = j.find("\"" + name + "\":");
    return p == std::string::npos ? ~0ull : std::stoull(j.substr(p + name.size() + 3));
}

// A booted machine with the routine's data words in RAM and a caller's registers.
void boot(bool cd_reading) {
    guest_harness_boot(&s_cpu, 0x80010000);
    // The GPU status register and the counter of timer 1. The routine checks such pointers before
    // it runs natively; a different GPU address makes it refuse.
    psx_write_word(kGpuPtr, 0x1F801814);
    psx_write_word(kTimerPtr, 0x1F801110);
    psx_write_word(kCounter, 1234);
    psx_write_word(kTimerCache, 0x55);
    uint32_t* r = s_cpu.r;
    // a0 = -1 asks for the counter without waiting, and this is the form the native routine takes
    // over; with 0 it refuses.
    r[4] = 0xFFFFFFFFu;
    r[16] = 0x16161616;
    r[17] = 0x17171717;
    r[29] = kSp;
    r[31] = kRa;
    // The switches and site lists are kept outside the CPU, so they are set again for each boot.
    // Adding the same sites repeatedly is harmless because repeats are ignored.
    psx_vsync_query_hle_set_enabled(1);
    psx_vsync_query_hle_set_horizon_enabled(1);
    psx_vsync_query_hle_set_extra_horizon_enabled(1);
    psx_vsync_query_hle_set_horizon_any(0);
    psx_vsync_query_hle_add_event_horizon_site(kSite);
    psx_vsync_query_hle_add_extra_event_horizon_site(kExtraSite);
    if (!cd_reading) return;
    // A data disc of zeroed sectors and a ReadN from the host side.
    const disc_fixture::fs::path dir = disc_fixture::scratch("load-accel");
    disc_fixture::write_file(dir / "zero.iso", std::vector<uint8_t>(64 * 2048, 0));
    ASSERT_TRUE(disc_fixture::write_raw_from_iso(dir / "zero.iso", dir / "zero.bin"));
    disc_fixture::write_text(dir / "zero.cue", "FILE \"zero.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    cdrom_init((dir / "zero.cue").c_str());
    // Index 0 must be selected first, since it makes the next port the command register. Command
    // 0x06 is ReadN, and the cycles that follow let the drive take it up before the state is
    // checked.
    psx_write_byte(0x1F801800, 0);
    psx_write_byte(0x1F801801, 0x06);
    psx_advance_cycles(400000);
    psx_devices_mmio_sync();
    ASSERT_EQ(cdrom_load_in_progress(), 1);
}

TEST(LoadAccel, HandledCallReturnsTheCounterAndRestoresTheFrame) {
    boot(false);
    const uint64_t c0 = psx_get_cycle_count();
    ASSERT_EQ(psx_vsync_query_hle_enter(&s_cpu, kFunc, kCounter, kGpuPtr, kTimerPtr, kTimerCache), 1);
    EXPECT_EQ(s_cpu.r[2], 1234u) << "v0: the vblank counter";
    EXPECT_EQ(s_cpu.r[3], 0x55u) << "v1: the cached timer word";
    EXPECT_EQ(s_cpu.r[16], 0x16161616u);
    EXPECT_EQ(s_cpu.r[17], 0x17171717u);
    EXPECT_EQ(s_cpu.r[29], kSp);
    EXPECT_EQ(s_cpu.r[31], kRa);
    // Control goes back to the caller, as after the routine's own return.
    EXPECT_EQ(s_cpu.pc, kRa);
    // The native run also leaves the saved ra, s1 and s0 below the stack pointer, so guest memory
    // ends up as if the routine had built and dropped its 24-byte frame.
    EXPECT_EQ(psx_read_word(kSp - 8), kRa);
    EXPECT_EQ(psx_read_word(kSp - 12), 0x17171717u);
    EXPECT_EQ(psx_read_word(kSp - 16), 0x16161616u);
    const uint64_t spent = psx_get_cycle_count() - c0;
    EXPECT_GT(spent, 20u) << "instruction steps, loads and fetches are charged";
    EXPECT_LT(spent, 400u);
    std::printf("vsync query: %llu guest cycles\n", (unsigned long long)spent);
}

TEST(LoadAccel, RefusalsAreCountedAndChangeNothing) {
    boot(false);
    const std::string j0 = stats_json();
    s_cpu.r[4] = 0;
    EXPECT_EQ(psx_vsync_query_hle_enter(&s_cpu, kFunc, kCounter, kGpuPtr, kTimerPtr, kTimerCache), 0);
    s_cpu.r[4] = 0xFFFFFFFFu;
    g_precise_mode = 1;
    EXPECT_EQ(psx_vsync_query_hle_enter(&s_cpu, kFunc, kCounter, kGpuPtr, kTimerPtr, kTimerCache), 0);
    g_precise_mode = 0;
    psx_write_word(kGpuPtr, 0x1F801810);
    // The snapshot is taken with a wrong GPU pointer in place, so the checks after the call cover
    // registers, clock and stack for a refusal that comes from the memory contents.
    const CPUState before = s_cpu;
    const uint64_t c0 = psx_get_cycle_count();
    EXPECT_EQ(psx_vsync_query_hle_enter(&s_cpu, kFunc, kCounter, kGpuPtr, kTimerPtr, kTimerCache), 0);
    EXPECT_EQ(0, std::memcmp(before.r, s_cpu.r, sizeof s_cpu.r));
    EXPECT_EQ(psx_get_cycle_count(), c0);
    // The slot for the saved ra is still zero, so the refusal came before the first store.
    EXPECT_EQ(psx_read_word(kSp - 8), 0u);
    psx_write_word(kGpuPtr, 0x1F801814);
    psx_vsync_query_hle_set_enabled(0);
    EXPECT_EQ(psx_vsync_query_hle_enter(&s_cpu, kFunc, kCounter, kGpuPtr, kTimerPtr, kTimerCache), 0);
    psx_vsync_query_hle_set_enabled(1);
    const std::string j1 = stats_json();
    // The four refused calls divide into 2 + 1 + 1 over the reasons, which matches the rise of 4
    // in calls, and handled stays where it was.
    EXPECT_EQ(json_field(j1, "fallback_mode") - json_field(j0, "fallback_mode"), 2u);
    EXPECT_EQ(json_field(j1, "fallback_diagnostic") - json_field(j0, "fallback_diagnostic"), 1u);
    EXPECT_EQ(json_field(j1, "fallback_layout") - json_field(j0, "fallback_layout"), 1u);
    EXPECT_EQ(json_field(j1, "calls") - json_field(j0, "calls"), 4u);
    EXPECT_EQ(json_field(j1, "handled"), json_field(j0, "handled"));
}

TEST(LoadAccel, TryMatchesOnlyTheConfiguredRoutine) {
    boot(false);
    // With a zero configuration even the right address is turned down. Once configured, the match
    // is on the exact entry address, so four bytes further on is refused.
    psx_vsync_query_hle_configure(0, 0, 0, 0, 0);
    EXPECT_EQ(psx_vsync_query_hle_try(&s_cpu, kFunc), 0);
    psx_vsync_query_hle_configure(kFunc, kCounter, kGpuPtr, kTimerPtr, kTimerCache);
    EXPECT_EQ(psx_vsync_query_hle_try(&s_cpu, kFunc + 4), 0);
    EXPECT_EQ(psx_vsync_query_hle_try(&s_cpu, kFunc), 1);
    EXPECT_EQ(s_cpu.r[2], 1234u);
}

TEST(LoadAccel, NoJumpOutsideACdLoad) {
    boot(false);
    ASSERT_EQ(cdrom_load_in_progress(), 0);
    i_mask = 1;
    // The same site, mask and 70-cycle distance do cause a jump in the next test, so the absence
    // of a CD read is what prevents it here.
    interrupts_set_cycles_since_vblank(vblank_cycles - 70);
    const Stats s0 = Stats::now();
    ASSERT_EQ(psx_vsync_query_hle_enter(&s_cpu, kFunc, kCounter, kGpuPtr, kTimerPtr, kTimerCache), 1);
    EXPECT_EQ(Stats::now().hits, s0.hits);
}

TEST(LoadAccel, JumpToTheNextEventDuringACdLoad) {
    boot(true);
    struct Case {
        const char* name;
        uint32_t ra;
        uint32_t imask;
        uint32_t vblank_in;
        bool any, extra_enabled;
        int expect;  // 0 no jump, 1 horizon counters, 2 extra counters
    } cases[] = {
        {"listed site, vblank 70 away", kSite, 1, 70, false, true, 1},
        {"no deliverable event (I_MASK 0)", kSite, 0, 70, false, true, 0},
        {"unlisted site", 0x80015550, 1, 70, false, true, 0},
        {"unlisted site with horizon_any", 0x80015550, 1, 70, true, true, 1},
        {"extra site", kExtraSite, 1, 70, false, true, 2},
        {"extra site switched off", kExtraSite, 1, 70, false, false, 0},
    };
    for (const Case& c : cases) {
        s_cpu.r[31] = c.ra;
        i_mask = c.imask;
        psx_vsync_query_hle_set_horizon_any(c.any);
        psx_vsync_query_hle_set_extra_horizon_enabled(c.extra_enabled);
        psx_devices_mmio_sync();
        // The jump is expected to be exactly vblank_in cycles long, so nothing that advances the
        // guest clock may be put between this point and the call.
        interrupts_set_cycles_since_vblank(vblank_cycles - c.vblank_in);
        psx_devices_mmio_sync();
        const std::string j0 = stats_json();
        ASSERT_EQ(psx_vsync_query_hle_enter(&s_cpu, kFunc, kCounter, kGpuPtr, kTimerPtr, kTimerCache), 1) << c.name;
        const std::string j1 = stats_json();
        const uint64_t h = json_field(j1, "horizon_cycles") - json_field(j0, "horizon_cycles");
        const uint64_t x = json_field(j1, "extra_horizon_cycles") - json_field(j0, "extra_horizon_cycles");
        // The two groups of counters are checked separately: the extra site must raise its own
        // total by 70 and leave the main one at 0.
        EXPECT_EQ(h, c.expect == 1 ? c.vblank_in : 0u) << c.name;
        EXPECT_EQ(x, c.expect == 2 ? c.vblank_in : 0u) << c.name;
        EXPECT_EQ(s_cpu.pc, c.ra) << c.name;
    }
    psx_vsync_query_hle_set_horizon_any(0);
    psx_vsync_query_hle_set_extra_horizon_enabled(1);

    // Ten cycles to the vblank: the CD-ROM's own distance decides.
    s_cpu.r[31] = kSite;
    i_mask = 1;
    psx_devices_mmio_sync();
    interrupts_set_cycles_since_vblank(vblank_cycles - 10);
    psx_devices_mmio_sync();
    // Measured just before the call, since the distance shrinks as guest time passes.
    const uint32_t cd = cdrom_cycles_to_irq(0xFFFFFFFFu);
    const Stats s0 = Stats::now();
    ASSERT_EQ(psx_vsync_query_hle_enter(&s_cpu, kFunc, kCounter, kGpuPtr, kTimerPtr, kTimerCache), 1);
    const Stats s1 = Stats::now();
    // A jump must cover 65 to 1200000 cycles, both ends included. The vblank at 10 is too close to
    // be worth a jump, so the CD-ROM distance is taken if it fits the range, and otherwise the
    // clock is not moved.
    if (cd >= 65 && cd <= 1200000) {
        EXPECT_EQ(s1.hits, s0.hits + 1);
        EXPECT_EQ(s1.cycles - s0.cycles, cd);
    } else {
        EXPECT_EQ(s1.hits, s0.hits);
    }
    std::printf("CD-ROM distance when the vblank was 10 cycles away: %u\n", cd);

    psx_vsync_query_hle_set_horizon_enabled(0);
    psx_devices_mmio_sync();
    // This repeats the 70-cycle setup that jumped in the first row, so the switch alone accounts
    // for the unchanged hit count.
    interrupts_set_cycles_since_vblank(vblank_cycles - 70);
    psx_devices_mmio_sync();
    const Stats s2 = Stats::now();
    psx_vsync_query_hle_enter(&s_cpu, kFunc, kCounter, kGpuPtr, kTimerPtr, kTimerCache);
    EXPECT_EQ(Stats::now().hits, s2.hits) << "horizon switched off";
    psx_vsync_query_hle_set_horizon_enabled(1);
}

TEST(LoadAccel, SiteListsIgnoreZeroRepeatsAndA49thSite) {
    const uint64_t n0 = json_field(stats_json(), "horizon_sites");
    psx_vsync_query_hle_add_event_horizon_site(0);
    psx_vsync_query_hle_add_event_horizon_site(0x80030000);
    psx_vsync_query_hle_add_event_horizon_site(0x80030000);
    // The zero and the repeat add nothing, so the list grows by one at most, and by none if it
    // already held the address or was full.
    EXPECT_LE(json_field(stats_json(), "horizon_sites"), n0 + 1);
    for (uint32_t i = 0; i < 60; ++i) psx_vsync_query_hle_add_event_horizon_site(0x80040000 + 4 * i);
    // Sixty different addresses are more than the list can hold; it stops at 48 and ignores the
    // rest.
    EXPECT_EQ(json_field(stats_json(), "horizon_sites"), 48u);
    const std::string j = stats_json();
    // The output is a run of fields without braces, meant to be placed inside an object by the
    // caller. rfind with position 0 tests that the text starts with this field.
    EXPECT_EQ(j.rfind("\"enabled\":", 0), 0u);
    EXPECT_NE(j.find(",\"extra_horizon_cycles\":"), std::string::npos);
    EXPECT_EQ(j.find('{'), std::string::npos);
}

}  // namespace
