// Dispatch on the harness machine with the real store path: the generation fast path, stale and
// revalidated candidates, self-modifying code, the switches, nesting, the miss cache and the
// filtered interrupt checks of the host table.
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "harness/guest_harness.h"
#include "overlay/overlay_loader_internal.h"
#include "overlay/shard_file.h"
#include "overlay_test_util.h"

namespace {

// Every test boots the guest harness, compiles a small C shard into a temporary cache tree and
// drives the overlay loader, reading the result from return values, CPU registers and the loader's
// counters. A shard is tied to guest RAM by the CRC in its manifest, so the code words must be in
// RAM before the manifest is written, and both shard files must exist before init() for a dispatch
// to find them. Environment switches are likewise set before init(). The loader and the log are
// process-wide, so the fixture resets them around each test.
constexpr uint32_t kHash = 0x00c0ffee;
constexpr uint32_t kEntry = 0x80098000;
// Sixteen words, 64 bytes, to match the default len of shard(). The C bodies do not imitate these
// words; the manifest CRC is the only link between them.
const std::vector<uint32_t> kCode = {0x24420001, 0x24420001, 0x24420001, 0x03E00008, 0x24420001, 0, 0, 0,
                                     0,          0,          0,          0,          0,          0, 0, 0};
// r2 is a marker that the native body ran. r3 must be taken before pc is overwritten with the
// return address, because it records the pc the loader handed to the body.
const std::string kRet = "cpu->r[2] = 0x1234; cpu->r[3] = cpu->pc; cpu->pc = cpu->r[31];";

std::vector<std::string> g_log;
void observe(const char* m) { g_log.push_back(m); }

class OverlayDispatch : public ::testing::Test {
protected:
    CPUState cpu{};
    TempTree t;
    std::string gcc;
    int saved_cps = 0;
    // The words go into RAM here, so that a later shard() call takes its CRC over them. The
    // observer is installed after the reset and the clear, so g_log holds only what the test
    // itself causes. r31 is where kRet returns, which is why tests expect pc to be 0x80010000
    // afterwards.
    void SetUp() override {
        guest_harness_boot(&cpu, 0x80010000);
        overlay_loader_reset_for_tests();
        gcc = shard_folder(t.root, "GAME", "gcc", kHash);
        put_words(kEntry, kCode);
        saved_cps = g_psx_cps_mode;
        g_psx_cps_mode = 1;
        g_log.clear();
        overlay_loader_set_log_observer(observe);
        cpu.r[31] = 0x80010000;
    }
    // This also runs when an ASSERT ends a test early, so globals that a test changed halfway,
    // such as the resimulation query or the interrupt registers, do not reach the next one. The
    // observer is removed before the reset, which keeps the reset's own messages out of g_log.
    void TearDown() override {
        overlay_loader_set_log_observer(nullptr);
        overlay_loader_reset_for_tests();
        g_psx_cps_mode = saved_cps;
        g_overlay_resim_query = nullptr;
        i_stat = i_mask = 0;
    }
    // One shard for kEntry covering 64 bytes (body in C, "cpu" in scope), plus records.
    std::string shard(const std::string& body, const std::string& extra = "", const std::string& name = "00098000_00000001",
                      uint32_t entry = kEntry, uint32_t len = 64) {
        const std::string so = gcc + "/" + name + ".so";
        std::string err;
        EXPECT_TRUE(compile_shard(so, shard_source({{entry, body}}, 22, nullptr, extra), &err)) << err;
        write_text(gcc + "/" + name + ".ranges", manifest_text({{entry, ram_crc({{entry & 0x1FFFFF, len}}), {{entry, len}}}}));
        return so;
    }
    void init() { overlay_loader_init(t.root.c_str(), "GAME", kHash); }
    static uint64_t native() {
        return overlay_loader_get_dispatch_counts().native;
    }
};

TEST_F(OverlayDispatch, FirstDispatchLoadsAndRunsThenTheFastPath) {
    shard(kRet);
    init();
    EXPECT_EQ(ovl::g_loader.ndlls, 0) << "nothing loaded before the guest gets there";
    ASSERT_EQ(overlay_loader_dispatch(&cpu, kEntry), 1) << overlay_loader_last_msg();
    EXPECT_EQ(cpu.r[2], 0x1234u);
    EXPECT_EQ(cpu.pc, 0x80010000u);
    EXPECT_EQ(ovl::g_loader.ndlls, 1);
    // Both counters are sampled after the loading dispatch, so the second dispatch has to account
    // for exactly one fast-path hit and no rehash. Clearing r2 next proves that the body ran
    // again.
    const uint64_t fast = overlay_loader_gen_fastpath(), rehashes = ovl::g_loader.rehashes;
    cpu.r[2] = 0;
    ASSERT_EQ(overlay_loader_dispatch(&cpu, kEntry), 1);
    EXPECT_EQ(cpu.r[2], 0x1234u);
    EXPECT_EQ(overlay_loader_gen_fastpath(), fast + 1);
    EXPECT_EQ(ovl::g_loader.rehashes, rehashes) << "no CRC on the fast path";
    EXPECT_EQ(native(), 2u);
    EXPECT_EQ(overlay_loader_get_inprogress(), 0u);
}

// Here the store comes from outside the shard, while it is not running. The candidate is then only
// set aside: it drops out of the registered count, and once the CRC matches again it is
// revalidated without a new load.
TEST_F(OverlayDispatch, StoresIntoTheRangeStaleAndRevalidate) {
    shard(kRet);
    init();
    ASSERT_EQ(overlay_loader_dispatch(&cpu, kEntry), 1);
    const uint32_t old = psx_read_word(kEntry + 8);
    psx_write_word(kEntry + 8, 0x24630001);  // other code
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kEntry), 0);
    EXPECT_EQ(overlay_loader_registered_count(), 0);
    EXPECT_EQ(ovl::g_loader.invalidations, 1u);
    psx_write_word(kEntry + 8, old);  // the same bytes back
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kEntry), 1);
    EXPECT_EQ(ovl::g_loader.revalidations, 1u);
    EXPECT_EQ(overlay_loader_registered_count(), 1);
}

// Unlike a store from outside, a write into the range while the shard is active bars the entry
// permanently. The dispatch that triggers it still completes and returns 1.
TEST_F(OverlayDispatch, SelfModifyingStoreBlacklistsForGood) {
    // Guest code at 0x80099000 stores into the shard's own range: sw zero, 4(a0); jr ra; nop.
    put_words(0x80099000, {0xAC800004, 0x03E00008, 0, 0});
    // With r4 at 0x80098000 the guest store lands on 0x80098004, physical 0x98004, which is inside
    // the 64-byte range. Slot 0 runs the guest routine until it returns to 0x80098008, so the body
    // has to save r31 first and put it back for its own return.
    shard("uint32_t ra = cpu->r[31]; cpu->r[4] = 0x80098000; cpu->r[31] = 0x80098008;\n"
          "((call_fn)T[0])(cpu, 0x80099000, 0x80098008);\n"
          "cpu->r[31] = ra; cpu->pc = ra;");
    init();
    const uint32_t old = psx_read_word(kEntry + 4);
    ASSERT_EQ(overlay_loader_dispatch(&cpu, kEntry), 1) << overlay_loader_last_msg();
    EXPECT_EQ(psx_read_word(kEntry + 4), 0u);
    EXPECT_NE(std::find(g_log.begin(), g_log.end(), "blacklist self-mod entry 0x80098000 (write 0x00098004)"),
              g_log.end());
    EXPECT_EQ(overlay_loader_reload_debug().selfmod, 1u);
    const OverlayLoaderCounters c = overlay_loader_counters();
    EXPECT_EQ(c.last_write_addr, 0x98004u);
    EXPECT_EQ(c.last_write_size, 4u);
    EXPECT_EQ(c.last_write_pc, 0x80099000u);
    // Restoring the word makes the CRC match again, so the refusal that follows can only come from
    // the blacklist.
    psx_write_word(kEntry + 4, old);
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kEntry), 0) << "never again, even with the bytes restored";
}

// With native execution off, a dispatch still does the lookup and counts what it would have run.
// The second address is 0x10 past the entry, so the count covers hits found by range as well as by
// exact entry.
TEST_F(OverlayDispatch, NativeOffCountsWouldRun) {
    shard(kRet);
    ScopedEnv e("PSX_OVERLAY_NATIVE_OFF", "1");
    init();
    EXPECT_STREQ(overlay_loader_last_msg(), "PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kEntry), 0);
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kEntry + 0x10), 0);
    const OverlayDispatchCounts d = overlay_loader_get_dispatch_counts();
    EXPECT_EQ(d.would_run, 2u);
    EXPECT_EQ(d.native, 0u);
    EXPECT_EQ(overlay_loader_call_native(&cpu, kEntry), 0);
}

TEST_F(OverlayDispatch, NativeBlockSeedsAndBlocks) {
    shard(kRet);
    // The list mixes comma, space and tab as separators and follows C number prefixes: 16 is
    // decimal, 010 is octal 8 and 0x is hexadecimal. Guest addresses are stored as physical ones,
    // 0x80098000 as 0x98000. The closing 0 adds no entry, so five items give four.
    ScopedEnv e("PSX_NATIVE_BLOCK", "0x80010000, 16 010\t0x80098000,0");
    init();
    EXPECT_NE(std::find(g_log.begin(), g_log.end(),
                        "PSX_NATIVE_BLOCK seeded 4 native-block entries from '0x80010000, 16 010\t0x80098000,0'"),
              g_log.end());
    uint32_t list[8] = {};
    ASSERT_EQ(overlay_loader_native_block_list(list, 8), 4);
    EXPECT_EQ(list[0], 0x10000u);
    EXPECT_EQ(list[1], 16u);
    EXPECT_EQ(list[2], 8u);
    EXPECT_EQ(list[3], 0x98000u);
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kEntry), 0);
    EXPECT_EQ(overlay_loader_native_block_hits(), 1u);
    EXPECT_EQ(overlay_loader_native_block_add(0x80010000), 4) << "already listed";
    overlay_loader_native_block_clear();
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kEntry), 1);
    // The list was cleared above, so these 64 distinct addresses, 0x1000 to 0x10FC, fill it.
    // 0x5000 is not among them, so -1 means that the table is full and not that the address was a
    // duplicate.
    for (uint32_t i = 0; i < 64; ++i) overlay_loader_native_block_add(0x1000 + 4 * i);
    EXPECT_EQ(overlay_loader_native_block_add(0x5000), -1);
}

TEST_F(OverlayDispatch, NativeBlockMessageSingular) {
    ScopedEnv e("PSX_NATIVE_BLOCK", "0x80010000, 16 010");
    init();
    EXPECT_STREQ(overlay_loader_last_msg(), "PSX_NATIVE_BLOCK seeded 3 native-block entries from '0x80010000, 16 010'");
    overlay_loader_reset_for_tests();
    ScopedEnv e1("PSX_NATIVE_BLOCK", "7");
    init();
    EXPECT_STREQ(overlay_loader_last_msg(), "PSX_NATIVE_BLOCK seeded 1 native-block entry from '7'");
}

// Slot 16 is the report a shard makes when it cannot start at the given pc. The dispatch then
// returns 0 and the run is not counted as native. The recorded pc of 0x80098004 also shows that a
// dispatch to the exact entry leaves cpu.pc as the caller set it.
TEST_F(OverlayDispatch, BadEntryTurnsTheRunIntoADecline) {
    shard("((bad_fn)T[16])(cpu, 0x80098000, cpu->pc); cpu->pc = 0;");
    init();
    cpu.pc = 0x80098004;
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kEntry), 0);
    EXPECT_EQ(native(), 0u);
    const OverlayBadEntryStats bad = overlay_loader_bad_entry_stats();
    EXPECT_EQ(bad.owner, 0x80098000u);
    EXPECT_EQ(bad.pc, 0x80098004u);
    EXPECT_EQ(bad.count, 1u);
}

int g_seen_depth[2];
// Index 1 takes the reading from level 65 and index 0 the one from level 64.
void probe(int level) { g_seen_depth[level == 65] = ovl::g_loader.active_depth; }

// The body calls itself through slot 0 until its static depth reaches 65, one more than the
// loader's active stack holds. It probes after the nested call, so level 65 reports first, while
// it is innermost, and level 64 reports once that call has returned.
TEST_F(OverlayDispatch, SixtyFiveNestedCalls) {
    shard("static int depth; ++depth;\n"
          "if (depth < 65) { uint32_t ra = cpu->r[31]; cpu->r[31] = 0x8009800C;\n"
          "  ((call_fn)T[0])(cpu, 0x80098000, 0x8009800C); cpu->r[31] = ra; }\n"
          "if ((depth == 64 || depth == 65) && probe) probe(depth);\n"
          "--depth; cpu->pc = cpu->r[31];",
          "static void (*probe)(int);\nvoid set_probe(void (*p)(int)) { probe = p; }\n");
    init();
    // Loading ahead of the dispatch gives a library whose probe pointer can be set before the body
    // first runs. The pointer has to be passed in because a shard cannot link to host functions by
    // name.
    ASSERT_EQ(ovl::try_load_region(0x98000), 1);
    void* h = shard_library_reopen((gcc + "/00098000_00000001.so").c_str());
    ASSERT_NE(h, nullptr);
    reinterpret_cast<void (*)(void (*)(int))>(dlsym(h, "set_probe"))(probe);
    ASSERT_EQ(overlay_loader_dispatch(&cpu, kEntry), 1);
    dlclose(h);
    EXPECT_EQ(native(), 65u);
    EXPECT_EQ(g_seen_depth[1], 64) << "the innermost is not pushed";
    EXPECT_EQ(g_seen_depth[0], 64) << "after it returns the 64th is still on top";
    EXPECT_EQ(ovl::g_loader.active_depth, 0);
    EXPECT_EQ(cpu.pc, 0x80010000u);
}

TEST_F(OverlayDispatch, CleanPageBelowTheFloorLoadsNothing) {
    shard(kRet, "", "00050000_00000001", 0x80050000);
    put_words(0x80050000, kCode);
    // The second call rewrites the manifest with a CRC taken after the words are in RAM. The
    // record therefore matches, and a stale CRC cannot explain the refusal below.
    shard(kRet, "", "00050000_00000001", 0x80050000);
    init();
    ASSERT_EQ(overlay_loader_lazy_manifest_count(), 1);
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80050000), 0);
    EXPECT_EQ(ovl::g_loader.ndlls, 0);
    EXPECT_FALSE(ovl::miss_cache_holds(0x50000));
    EXPECT_EQ(overlay_loader_status().regions_checked, 0);
}

TEST_F(OverlayDispatch, NoLoadWhileNetplayResimulatesOrFrozen) {
    shard(kRet);
    init();
    g_overlay_resim_query = [] { return 1; };
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kEntry), 0);
    EXPECT_EQ(ovl::g_loader.ndlls, 0);
    g_overlay_resim_query = nullptr;
    overlay_loader_set_load_freeze(1);
    // The refused dispatch before this may have left a remembered miss. Clearing it means that
    // each stage is decided by its own switch and not by an earlier answer.
    overlay_loader_clear_lazy_miss();
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kEntry), 0);
    EXPECT_EQ(ovl::g_loader.ndlls, 0);
    overlay_loader_set_load_freeze(0);
    overlay_loader_clear_lazy_miss();
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kEntry), 1);
}

TEST_F(OverlayDispatch, RestoreMakesEveryCandidateRehashOnce) {
    const std::string so = gcc + "/00098000_00000001.so";
    std::string err;
    // Two functions in one library need their own manifest. Their ranges, 0x98000 to 0x9801F and
    // 0x98020 to 0x9802F, meet without overlapping, so each candidate has its own CRC to check.
    ASSERT_TRUE(compile_shard(so, shard_source({{kEntry, kRet}, {0x80098020, kRet}}), &err)) << err;
    write_text(gcc + "/00098000_00000001.ranges",
               manifest_text({{kEntry, ram_crc({{0x98000, 32}}), {{kEntry, 32}}},
                              {0x80098020, ram_crc({{0x98020, 16}}), {{0x80098020, 16}}}}));
    init();
    ASSERT_EQ(overlay_loader_dispatch(&cpu, kEntry), 1);
    ASSERT_EQ(overlay_loader_dispatch(&cpu, 0x80098020), 1);
    const uint64_t before = ovl::g_loader.rehashes;
    overlay_watch_invalidate_after_ram_restore();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(overlay_loader_dispatch(&cpu, kEntry), 1);
        EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80098020), 1);
    }
    // Four dispatches follow the restore but only two rehashes: each candidate is checked on its
    // first visit and takes the fast path on the second.
    EXPECT_EQ(ovl::g_loader.rehashes, before + 2);
}

TEST_F(OverlayDispatch, RangePathResumesInsideTheRegion) {
    shard(kRet);
    init();
    // No function starts at 0x80098010, but the 64-byte range covers it. Zeroing pc first proves
    // that the value seen in r3 was put there by the loader.
    cpu.pc = 0;
    ASSERT_EQ(overlay_loader_dispatch(&cpu, 0x80098010), 1) << overlay_loader_last_msg();
    EXPECT_EQ(cpu.r[3], 0x80098010u) << "CPUState pc holds the PC inside the region";
    EXPECT_EQ(ovl::g_loader.ndlls, 1);
    // The call probe sees the range lookup.
    overlay_loader_cps_probe_set(0x80098010);
    ASSERT_EQ(overlay_loader_dispatch(&cpu, 0x80098010), 1);
    const OverlayCpsProbe probe = overlay_loader_cps_probe();
    EXPECT_EQ(probe.count, 1u);
    // The probe reports the entry that owns the range, 0x80098000, and not the address that was
    // asked for.
    EXPECT_EQ(probe.found, 0x80098000u);
    EXPECT_EQ(probe.cand, 0);
    EXPECT_EQ(probe.nrange, 1);
    EXPECT_EQ(probe.matched, 1);
    EXPECT_EQ(probe.outcome, 2);
    EXPECT_EQ(probe.inrange, 1);
}

TEST_F(OverlayDispatch, MissCacheAnswersASecondVisit) {
    shard(kRet);
    init();
    // The probe serves as a lookup counter for this address, which lies outside the shard's range.
    // If the count stands still on a later visit, the miss cache gave the answer.
    overlay_loader_cps_probe_set(0x800A0000);
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x800A0000), 0);
    EXPECT_TRUE(ovl::miss_cache_holds(0xA0000));
    const uint32_t first = overlay_loader_cps_probe().count;
    EXPECT_GE(first, 1u);
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x800A0000), 0);
    EXPECT_EQ(overlay_loader_cps_probe().count, first) << "the second visit made no lookup";
    overlay_loader_note_code_write();
    EXPECT_FALSE(ovl::miss_cache_holds(0xA0000));
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x800A0000), 0);
    EXPECT_TRUE(ovl::miss_cache_holds(0xA0000));
    // A load has to drop remembered misses, since the new candidates may cover an address that had
    // none before.
    ASSERT_EQ(overlay_loader_dispatch(&cpu, kEntry), 1);  // a load
    EXPECT_FALSE(ovl::miss_cache_holds(0xA0000));
}

TEST_F(OverlayDispatch, FilteredInterruptChecksTable) {
    struct {
        const char* var;
        const char* value;
        const char* msg;
    } switches[] = {
        {"PSX_OVERLAY_IRQ_SUPPRESS", "1", "PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot"},
        {"PSX_OVERLAY_IRQ_RATELIMIT", "3", "PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every 3 call(s)"},
        {"PSX_OVERLAY_IRQ_RATELIMIT", "0", "PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every 1 call(s)"},
        {"PSX_OVERLAY_IRQ_BUDGET", "1000",
         "PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every 1000 guest cycle(s)"},
        {"PSX_OVERLAY_IRQ_NO_CDROM", "1", "PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed"},
        {"PSX_OVERLAY_IRQ_DEFER_CDROM", "1", "PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred"},
        {"PSX_OVERLAY_IRQ_POST_PUMP", "1",
         "PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled"},
        {"PSX_OVERLAY_IRQ_SUPPRESS", "0", nullptr},
    };
    // The reset at the top of each turn removes the switch set by the previous row. The log is
    // cleared after it, so the row with a null message can demand that init() logs nothing at all.
    for (auto& s : switches) {
        overlay_loader_reset_for_tests();
        g_log.clear();
        ScopedEnv e(s.var, s.value);
        init();
        if (s.msg)
            EXPECT_STREQ(overlay_loader_last_msg(), s.msg);
        else
            EXPECT_TRUE(g_log.empty()) << s.var << "=" << s.value << " is off";
    }
    // What each check counts, calling the table's slot 1 as a shard would.
    struct {
        const char* name;
        int unit, suppress;
        uint32_t rate;
        uint32_t istat, imask, sr;
        int calls;
        uint64_t want[5];  // unit, suppressed, none, sr, delivery-not-needed
    } cases[] = {
        {"call unit open", 1, 0, 0, 4, 4, 0x401, 1, {1, 0, 0, 0, 0}},
        {"suppressed", 0, 1, 0, 4, 4, 0x401, 2, {0, 2, 0, 0, 0}},
        {"rate limit 3", 0, 1, 3, 0, 0, 0x401, 6, {0, 4, 2, 0, 0}},
        {"nothing pending", 0, 0, 0, 4, 0, 0x401, 1, {0, 0, 1, 0, 0}},
        {"IEc clear", 0, 0, 0, 4, 4, 0x400, 1, {0, 0, 0, 1, 0}},
        {"IM2 clear", 0, 0, 0, 4, 4, 0x001, 1, {0, 0, 0, 1, 0}},
    };
    for (auto& c : cases) {
        overlay_loader_reset_for_tests();
        init();
        overlay_loader_set_irq_suppress(c.suppress, c.rate);
        i_stat = c.istat;
        i_mask = c.imask;
        cpu.cop0[12] = c.sr;
        g_call_unit_depth = c.unit;
        for (int i = 0; i < c.calls; ++i) overlay_ci_wrapper(&cpu);
        // The checks after this loop expect no open call unit, which would otherwise answer them
        // first.
        g_call_unit_depth = 0;
        const OverlayCiSkipDiag d = overlay_loader_get_ci_skip_diag();
        const uint64_t got[6] = {d.unit, d.supp, d.none, d.sr, d.deliv, d.enter};
        for (int k = 0; k < 5; ++k) EXPECT_EQ(got[k], c.want[k]) << c.name << " counter " << k;
        // No row gets as far as entering the interrupt handler.
        EXPECT_EQ(got[5], 0u) << c.name;
    }
    // CD-ROM only pending with its switch: suppressed; with another bit too: goes on.
    overlay_loader_reset_for_tests();
    {
        // The variable exists only during init(). The switch stays in force after the block,
        // because init() has already read it.
        ScopedEnv e("PSX_OVERLAY_IRQ_NO_CDROM", "1");
        init();
    }
    i_mask = 0xFFFF;
    cpu.cop0[12] = 0;
    i_stat = 4;
    overlay_ci_at_wrapper(&cpu, 0x80098000);
    // 4 is the CD-ROM bit alone and 5 adds the vertical-blank bit. The second check therefore
    // passes the switch and stops at the status register, which is 0, so nothing is delivered.
    i_stat = 5;
    overlay_ci_at_wrapper(&cpu, 0x80098000);
    EXPECT_EQ(overlay_loader_get_ci_skip_diag().supp, 1u);
    EXPECT_EQ(overlay_loader_get_ci_skip_diag().sr, 1u);
    // A cycle budget lets one check through per budget.
    overlay_loader_reset_for_tests();
    {
        ScopedEnv e("PSX_OVERLAY_IRQ_BUDGET", "100000");
        init();
    }
    i_stat = 0;
    overlay_ci_wrapper(&cpu);
    // No guest code runs between the two calls, so no cycles pass. The first check goes through
    // and finds nothing pending, and the second falls within the same budget.
    overlay_ci_wrapper(&cpu);
    EXPECT_EQ(overlay_loader_get_ci_skip_diag().none, 1u);
    EXPECT_EQ(overlay_loader_get_ci_skip_diag().supp, 1u);
}

// The interrupt is pending, unmasked and enabled, so an open call unit is what stops the check
// made from inside the body. The depth has to be back at 0 once the call returns.
TEST_F(OverlayDispatch, CallNativeOpensACallUnit) {
    shard("((ci_fn)T[1])(cpu); cpu->pc = cpu->r[31];");
    init();
    i_stat = i_mask = 4;
    cpu.cop0[12] = 0x401;
    EXPECT_EQ(overlay_loader_call_native(&cpu, 0x800A0000), 0) << "no chain, no lazy row: not even tried";
    ASSERT_EQ(overlay_loader_call_native(&cpu, kEntry), 1) << overlay_loader_last_msg();
    EXPECT_EQ(overlay_loader_get_ci_skip_diag().unit, 1u);
    EXPECT_EQ(g_call_unit_depth, 0);
}

}  // namespace
