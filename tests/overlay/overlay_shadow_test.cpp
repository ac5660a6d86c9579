// Shadow diff on real guest code: the program of ovl_call.S leaves its routine at 0x800A0000, and
// the tests call it through the dispatcher with a hand-written shard for it (clean), the same shard
// with a planted fault, or one that reports a thread switch. Also the selection by diff address,
// the fingerprint ring and its file, and the JSON texts at small buffer sizes.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <setjmp.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/dirty_ram_interp.h"
#include "core/exceptions.h"
#include "core/ls_shadow.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "harness/guest_harness.h"
#include "overlay/overlay_loader_internal.h"
#include "overlay/overlay_shadow.h"
#include "overlay/shard_file.h"
#include "overlay_test_util.h"

namespace {

constexpr uint32_t kHash = 0x00000001;
constexpr uint32_t kDest = 0x800A0000, kLen = 11 * 4;
constexpr uint32_t kRet = 0x80001000;   // where the routine returns to (the interpreter stops there)
constexpr uint32_t kOut = 0x80110000;   // result words of the direct calls

std::vector<std::string> g_log;
void observe(const char* m) { g_log.push_back(m); }

// The routine's shard with a line of C run just before it returns (the planted fault).
std::string routine_shard(const std::string& before_return = "", const std::string& extra = "") {
    std::string src = shard_source({}, 22, nullptr, extra);
    const std::string flush = "void overlay_flush_cycles(void) {}\n";
    src.erase(src.find(flush), flush.size());
    std::string body = kRoutineShard;
    const std::string tail = "    cpu->pc = target;\n}";
    body.replace(body.rfind(tail), tail.size(), "    " + before_return + "\n" + tail);
    return src + body;
}

class ShadowDiff : public ::testing::Test {
protected:
    CPUState cpu{};
    TempTree t;
    std::string dir, so;
    void SetUp() override {
        overlay_loader_reset_for_tests();
        g_log.clear();
        overlay_loader_set_log_observer(observe);
        ASSERT_NE(guest_harness_boot_exe(&cpu, guest_harness_exe_path("ovl_call")), 0u);
        ASSERT_TRUE(guest_harness_run(&cpu, 50'000'000).returned);
        dir = shard_folder(t.root, "GAME", "gcc", kHash);
        so = dir + "/000a0000_00000001.so";
    }
    void TearDown() override {
        if (lib) dlclose(lib);
        overlay_loader_set_log_observer(nullptr);
        overlay_loader_reset_for_tests();
    }
    void install(const std::string& src) {
        std::string err;
        ASSERT_TRUE(compile_shard(so, src, &err)) << err;
        write_text(dir + "/000a0000_00000001.ranges", manifest_text({{kDest, ram_crc({{kDest, kLen}}), {{kDest, kLen}}}}));
        overlay_loader_init(t.root.c_str(), "GAME", kHash);
    }
    // One call of the routine through the RAM-code dispatcher (shard, comparison or interpreter):
    // a0 rounds, result at a1. Returns the number of native runs it made.
    int call(uint32_t a0, uint32_t out) {
        cpu.r[4] = a0;
        cpu.r[5] = out;
        cpu.r[31] = kRet;
        cpu.pc = 0;
        const uint64_t before = native();
        EXPECT_EQ(dirty_ram_dispatch(&cpu, kDest, kRet), 1);
        EXPECT_EQ(cpu.pc & 0x1FFFFFFF, kRet & 0x1FFFFFFF);
        return int(native() - before);
    }
    // Installs the routine's shard calling a hook of that name just before it returns, loads it
    // (one dispatch with native execution off), turns diff mode on and returns the hook.
    void (**hooked_shard(const std::string& name))() {
        install(routine_shard("if (" + name + ") " + name + "();", "void (*" + name + ")(void);\n"));
        overlay_loader_set_native_exec(0);
        call(1, kOut);
        overlay_loader_set_native_exec(1);
        overlay_loader_set_diff_mode(1);
        lib = shard_library_reopen(so.c_str());
        EXPECT_NE(lib, nullptr);
        return lib ? reinterpret_cast<void (**)()>(dlsym(lib, name.c_str())) : nullptr;
    }
    void* lib = nullptr;
    static uint64_t calls() {
        uint64_t n = 0;
        overlay_loader_get_shadow_summary(&n, nullptr, nullptr);
        return n;
    }
    static uint64_t divs() {
        uint64_t n = 0;
        overlay_loader_get_shadow_summary(nullptr, &n, nullptr);
        return n;
    }
    static uint64_t native() {
        return overlay_loader_get_dispatch_counts().native;
    }
};

// 40 calls interpreted only, then the same 40 with diff mode: the first 32 compare cleanly (the
// interpreter advances the machine), the rest run natively; registers, cycles and RAM end equal.
TEST_F(ShadowDiff, ThirtyTwoCleanComparisonsThenNativeWithTheSameMachine) {
    struct End {
        uint32_t r[32], hi, lo;
        uint64_t cycles;
        std::vector<uint8_t> out;
    };
    auto run40 = [&](bool shards) {
        // Both runs start from the state the program left.
        const uint64_t c0 = psx_get_cycle_count();
        for (uint32_t i = 0; i < 40; ++i) call(3 + i * 7 % 50, kOut + 4 * i);
        End e;
        std::memcpy(e.r, cpu.r, sizeof e.r);
        e.hi = cpu.hi;
        e.lo = cpu.lo;
        e.cycles = psx_get_cycle_count() - c0;
        const uint8_t* ram = memory_get_ram_ptr() + (kOut & 0x1FFFFF);
        e.out.assign(ram, ram + 160);
        (void)shards;
        return e;
    };
    const CPUState start = cpu;
    const End interp = run40(false);
    EXPECT_EQ(native(), 0u);

    std::memset(memory_get_ram_ptr() + (kOut & 0x1FFFFF), 0, 160);
    cpu = start;
    install(routine_shard());
    overlay_loader_set_diff_mode(1);
    const End diff = run40(true);
    EXPECT_EQ(calls(), 32u);
    EXPECT_EQ(divs(), 0u) << overlay_loader_last_msg();
    EXPECT_EQ(native(), 8u);
    const int slot = ovl::idx_find(kDest & 0x1FFFFFFF);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(ovl::g_loader.cand[ovl::g_loader.idx[slot].first].diff_passes, 32u);
    EXPECT_EQ(ovl::g_loader.cand[ovl::g_loader.idx[slot].first].device_touch, 0);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(diff.r[i], interp.r[i]) << "r" << i;
    EXPECT_EQ(diff.cycles, interp.cycles);
    EXPECT_TRUE(diff.out == interp.out);
}

TEST_F(ShadowDiff, PlantedRegisterFaultIsRecordedAndTakesTheCandidateOutOfService) {
    install(routine_shard("r[2] ^= 0x10;"));
    overlay_loader_set_diff_mode(1);
    ASSERT_EQ(call(5, kOut), 0);
    const uint32_t v0 = cpu.r[2];
    EXPECT_EQ(guest_harness_ram_word(kOut), v0) << "the interpreted run advanced the machine";
    EXPECT_EQ(divs(), 1u);
    const OverlayShadowDivergence* rows = nullptr;
    ASSERT_EQ(overlay_loader_shadow_records(&rows), 1);
    EXPECT_EQ(rows[0].kind, 2);
    EXPECT_EQ(rows[0].index, 2);
    EXPECT_EQ(rows[0].reg, 2);
    EXPECT_EQ(rows[0].reg_interp, v0);
    EXPECT_EQ(rows[0].reg_native, v0 ^ 0x10);
    EXPECT_EQ(rows[0].addr, kDest);
    EXPECT_EQ(rows[0].ram_off, -1);
    EXPECT_EQ(rows[0].cycle_native, rows[0].cycle_interp);
    EXPECT_EQ(rows[0].trace_ops, rows[0].replay_ops);
    uint32_t first = 0;
    overlay_loader_get_shadow_summary(nullptr, nullptr, &first);
    EXPECT_EQ(first, kDest);
    const int slot = ovl::idx_find(kDest & 0x1FFFFFFF);
    EXPECT_EQ(ovl::g_loader.cand[ovl::g_loader.idx[slot].first].device_touch, 1);
    char detail[1024];
    overlay_loader_dump_shadow_detail(detail, sizeof detail);
    char want[160];
    std::snprintf(want, sizeof want, "{\"r\":2,\"name\":\"v0\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}", v0 ^ 0x10, v0);
    EXPECT_NE(std::string(detail).find(want), std::string::npos) << detail;
    // Out of service: neither compared nor run natively again.
    EXPECT_EQ(call(6, kOut + 4), 0);
    EXPECT_EQ(guest_harness_ram_word(kOut + 4), cpu.r[2]);
    EXPECT_EQ(calls(), 1u);
    EXPECT_EQ(native(), 0u);
}

// Each planted difference is reported as its kind, in the order the comparison tests them.
TEST_F(ShadowDiff, EachPlantedDifferenceIsItsKind) {
    const struct {
        const char* plant;
        int kind, index;
    } cases[] = {
        {"r[31] += 4;", 2, 31},
        {"cpu->hi ^= 1;", 3, -1},
        {"cpu->lo ^= 1;", 4, -1},
        {"cpu->cop0[12] ^= 0x100;", 5, 12},
        {"cpu->gte_data[7] += 1;", 6, 7},
        {"cpu->gte_ctrl[30] += 1;", 7, 30},
        {"cpu->muldiv_ready += 1;", 8, -1},
        {"cpu->reg_delay[5] = 1;", 10, 5},
        {"cpu->pending_load_delay = 2;", 14, -1},
        {"((adv_fn)T[3])(3);", 15, -1},                                   // cycles the interpreter did not take
        {"((void (*)(uint32_t, uint32_t))cpu->bus[1])(r[5] + 8, 1);", 16, -1},  // a store it did not make
        {"cpu->r[2] ^= 1; cpu->hi ^= 1;", 2, 2},                           // the first difference wins
    };
    int n = 0;
    for (const auto& c : cases) {
        // A cache of its own for each case: a library opened once stays open.
        overlay_loader_reset_for_tests();
        const std::string sub = t.path("c" + std::to_string(n++));
        dir = shard_folder(sub, "GAME", "gcc", kHash);
        so = dir + "/000a0000_00000001.so";
        std::string err;
        ASSERT_TRUE(compile_shard(so, routine_shard(c.plant), &err)) << err;
        write_text(dir + "/000a0000_00000001.ranges", manifest_text({{kDest, ram_crc({{kDest, kLen}}), {{kDest, kLen}}}}));
        overlay_loader_init(sub.c_str(), "GAME", kHash);
        overlay_loader_set_diff_mode(1);
        call(4, kOut);
        const OverlayShadowDivergence* rows = nullptr;
        ASSERT_EQ(overlay_loader_shadow_records(&rows), 1) << c.plant;
        EXPECT_EQ(rows[0].kind, c.kind) << c.plant;
        EXPECT_EQ(rows[0].index, c.index) << c.plant;
        EXPECT_EQ(rows[0].hi, c.kind == 3 ? 1 : 0) << c.plant;
        EXPECT_EQ(rows[0].lo, c.kind == 4 ? 1 : 0) << c.plant;
        if (c.kind == 15) {
            EXPECT_EQ(rows[0].cycle_native, rows[0].cycle_interp + 3);
        }
        if (c.kind == 16) {
            EXPECT_EQ(rows[0].replay_ops, rows[0].trace_ops) << "every recorded access replayed, one more made";
        }
    }
}

// An exception escape out of the middle of the native run (a longjmp past the comparison) cleans
// it up: the replays end, the clock is the live one again, the switches come back, the candidate
// is out of service, and the next comparison can start.
TEST_F(ShadowDiff, AnEscapeDuringTheNativeRunCleansUp) {
    auto** hook = hooked_shard("escape_hook");
    ASSERT_NE(hook, nullptr);
    static jmp_buf s_escape;
    static uint64_t s_epoch, s_replay_clock;
    s_epoch = psx_exception_setjmp_epoch();
    *hook = [] {
        psx_advance_cycles(1000);  // on the replay's clock
        s_replay_clock = psx_get_cycle_count();
        overlay_loader_shadow_escape_fixup(s_epoch);
        longjmp(s_escape, 1);
    };
    cpu.r[4] = 3;
    cpu.r[5] = kOut;
    cpu.r[31] = kRet;
    if (setjmp(s_escape) == 0) {
        dirty_ram_dispatch(&cpu, kDest, kRet);
        FAIL() << "the hook escapes";
    }
    *hook = nullptr;
    const uint64_t live = psx_get_cycle_count();
    EXPECT_EQ(g_ls_mode, 0);
    EXPECT_EQ(g_ls_replay_active, 0);
    EXPECT_EQ(overlay_loader_get_native_exec(), 1);
    char json[4096];
    overlay_loader_dump_shadow(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"in_shadow\":0,\"native_exec\":1,\"escapes\":1,\"escapes_native\":1"),
              std::string::npos)
        << json;
    const int slot = ovl::idx_find(kDest & 0x1FFFFFFF);
    EXPECT_EQ(ovl::g_loader.cand[ovl::g_loader.idx[slot].first].device_touch, 1);
    // The live clock is back: the replay's stood 1000 cycles past where the interpreted run ended.
    EXPECT_EQ(live + 1000, s_replay_clock);
    ASSERT_EQ(ovl::g_loader.shadow_running, 0);
}

// A thread switch during the native run (the shard reports one through a hook the test sets):
// kind 18, the candidate is blacklisted with the message.
TEST_F(ShadowDiff, ThreadSwitchDuringTheNativeRunBlacklists) {
    auto** hook = hooked_shard("switch_hook");
    ASSERT_NE(hook, nullptr);
    *hook = [] { EXPECT_EQ(overlay_loader_shadow_native_thread_switch_bail(), 1); };
    EXPECT_EQ(overlay_loader_shadow_native_thread_switch_bail(), 0) << "no comparison runs";
    call(4, kOut);
    *hook = nullptr;
    const OverlayShadowDivergence* rows = nullptr;
    ASSERT_EQ(overlay_loader_shadow_records(&rows), 1);
    EXPECT_EQ(rows[0].kind, 18);
    EXPECT_NE(std::find(g_log.begin(), g_log.end(), "blacklist shadow scheduler divergence 0x800A0000"), g_log.end());
    const int slot = ovl::idx_find(kDest & 0x1FFFFFFF);
    EXPECT_EQ(ovl::g_loader.cand[ovl::g_loader.idx[slot].first].state, 2);
    EXPECT_EQ(overlay_loader_registered_count(), 0);
    EXPECT_EQ(g_psx_call_bail, 0) << "the bail stays inside the comparison";
}

// Candidates A (entry 0xA0000, ranges [0xA0000,+0x20) and [0xA0040,+0x10)), B (entry 0xA0010
// inside A), C (0xA0040's neighbour at 0xA0048, overlapping only A's second range) and D far away.
TEST_F(ShadowDiff, DiffAddressSelectsTheEntryAndEveryOverlappingCandidate) {
    const uint32_t a = 0x800A0000, b = 0x800A0010, c = 0x800A0048, d = 0x800B0000;
    put_words(d, {0x03E00008, 0});
    const std::string ret = "cpu->pc = cpu->r[31];";
    std::string err;
    ASSERT_TRUE(compile_shard(so, shard_source({{a, ret}, {b, ret}, {c, ret}, {d, ret}}), &err)) << err;
    write_text(dir + "/000a0000_00000001.ranges",
               manifest_text({{a, ram_crc({{a, 0x20}, {0x800A0040, 0x10}}), {{a, 0x20}, {0x800A0040, 0x10}}},
                              {b, ram_crc({{b, 0x10}}), {{b, 0x10}}},
                              {c, ram_crc({{c, 0x8}}), {{c, 0x8}}},
                              {d, ram_crc({{d, 8}}), {{d, 8}}}}));
    overlay_loader_init(t.root.c_str(), "GAME", kHash);
    cpu.r[31] = kRet;
    overlay_loader_set_native_exec(0);
    overlay_loader_dispatch(&cpu, a);
    ASSERT_EQ(ovl::g_loader.cand_n, 4) << overlay_loader_last_msg();
    auto selected = [&](uint32_t diff_addr) {
        ovl::g_loader.diff_addr = diff_addr;
        std::string s;
        for (uint32_t e : {a, b, c, d}) {
            const int slot = ovl::idx_find(e & 0x1FFFFFFF);
            s += ovl::cand_selected_for_diff(ovl::g_loader.idx[slot].first) ? '1' : '0';
        }
        return s;
    };
    const struct {
        uint32_t addr;
        const char* want;  // a b c d
    } cases[] = {
        {0, "1111"},           // no address: everything
        {a, "1110"},           // A's entry: A, B inside it, C over its second range
        {0x000A0000, "1110"},  // made physical first
        {b, "1100"},           // B's entry: B and A (A overlaps B); C does not overlap B
        {0x800A0044, "1000"},  // inside A's second range only, no entry there
        {d, "0001"},
        {0x800C0000, "0000"},
    };
    for (const auto& k : cases) EXPECT_EQ(selected(k.addr), k.want) << std::hex << k.addr;
}

// With the switch on, each native run through the dispatcher logs one row: the registers before
// (a0 as passed) and after (v0 as stored), with their CRCs.
TEST_F(ShadowDiff, FingerprintSwitchLogsEachNativeDispatch) {
    ScopedEnv fp("PSX_OVERLAY_FP_LOG", "1");
    overlay_fp_reset_for_tests();
    install(routine_shard());
    for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(call(10 + i, kOut + 4 * i), 1);
    const std::string path = t.path("fp.json");
    ASSERT_EQ(overlay_loader_write_fp_file(path.c_str()), 3);
    const std::string text = read_text(path);
    char want[96];
    std::snprintf(want, sizeof want, "\"in_regs\":[\"0x00000000\",\"0x%08X\"", cpu.r[1]);
    EXPECT_NE(text.find(want), std::string::npos);
    std::snprintf(want, sizeof want, "\"addr\":\"0x000A0000\",\"in\":\"0x");
    EXPECT_NE(text.find(want), std::string::npos);
    std::snprintf(want, sizeof want, "\"out\":\"0x%08X\",\"native\":1", overlay_regs_crc(&cpu));
    EXPECT_NE(text.find(want), std::string::npos) << "the last row's out CRC is the CPU's now";
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    overlay_fp_reset_for_tests();
}

TEST(Fingerprints, RingKeepsTheNewest65536InOrderAndPythonReadsTheFile) {
    overlay_loader_reset_for_tests();
    CPUState before{}, after{};
    uint32_t snap[34];
    for (uint32_t i = 1; i <= 70000; ++i) {
        before.r[4] = i;
        before.hi = i * 3;
        overlay_regs_snap(snap, &before);
        after = before;
        after.r[2] = i * 7;
        overlay_fp_log(0x800A0000 + (i & 0xFF) * 4, snap, &after, 1);
    }
    TempTree t;
    const std::string path = t.path("fp.json");
    EXPECT_EQ(overlay_loader_write_fp_file(path.c_str()), 65536);
    char crcs[64];
    std::snprintf(crcs, sizeof crcs, "%u %u", overlay_regs_crc(&before), overlay_regs_crc(&after));
    std::string out;
    const int rc = run_argv(
        {"python3", "-c",
         "import json,sys\n"
         "rows=json.load(open(sys.argv[1]))\n"
         "seqs=[r['seq'] for r in rows]\n"
         "assert len(rows)==65536, len(rows)\n"
         "assert seqs==list(range(70000-65536+1,70001)), (seqs[0],seqs[-1])\n"
         "last=rows[-1]\n"
         "assert last['addr']=='0x%08X'%(0xA0000+(70000&255)*4) and last['native']==1, last['addr']\n"
         "assert last['in_regs'][4]=='0x%08X'%70000 and last['out_regs'][2]=='0x%08X'%(70000*7)\n"
         "assert len(last['in_regs'])==34 and last['in_regs'][32]=='0x%08X'%(210000)\n"
         "cin,cout=map(int,sys.argv[2].split())\n"
         "assert int(last['in'],16)==cin and int(last['out'],16)==cout, (last['in'],last['out'])\n"
         "print('ok')\n",
         path, crcs},
        &out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(overlay_loader_write_fp_file((t.root + "/missing/fp.json").c_str()), -1);
    overlay_loader_reset_for_tests();
}

// The dump's path comes from a debug command: a link there (to a memory card) is refused and the
// card keeps its bytes; a fifo is refused without blocking; the user's own files (cards, states,
// settings, binds) are never replaced; a plain file is. Run in a child with an alarm: the fifo
// used to block the writer for good.
TEST(Fingerprints, TheDumpRefusesLinksFifosAndTheUsersFiles) {
    overlay_loader_reset_for_tests();
    CPUState before{}, after{};
    uint32_t snap[34];
    overlay_regs_snap(snap, &before);
    overlay_fp_log(0x800A0000, snap, &after, 1);
    TempTree t;
    const std::string card = t.path("card1.mcd"), card_bytes(131072, '\x5a');
    write_text(card, card_bytes);
    EXPECT_EXIT(
        {
            ::alarm(20);
            if (::symlink(card.c_str(), t.path("fp.json").c_str()) != 0) _exit(2);
            if (overlay_loader_write_fp_file(t.path("fp.json").c_str()) != -1) _exit(3);
            if (read_text(card) != card_bytes) _exit(4);
            if (::mkfifo(t.path("fifo.json").c_str(), 0644) != 0) _exit(5);
            if (overlay_loader_write_fp_file(t.path("fifo.json").c_str()) != -1) _exit(6);
            for (const char* user : {"card1.mcd", "state_SLUS_slot01.pst", "settings.toml", "keybinds.ini", "bios.cfg",
                                     "GAME.options", "CARD2.MCD"}) {
                write_text(t.path(user), "mine");
                if (overlay_loader_write_fp_file(t.path(user).c_str()) != -1) _exit(7);
                if (read_text(t.path(user)) != "mine") _exit(8);
            }
            write_text(t.path("old.json"), "old");
            if (overlay_loader_write_fp_file(t.path("old.json").c_str()) != 1) _exit(9);
            if (read_text(t.path("old.json")).rfind("[{\"seq\":1,", 0) != 0) _exit(10);
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
    overlay_loader_reset_for_tests();
}

// overlay_candidates with "lazy":1 while the shard cache is off: the lazy index was never built and
// its chain heads name no rows. The answer comes at once, with no entries (it used to walk row 0
// for good).
TEST(LazyIndexDump, AnsweredAtOnceWhileTheCacheIsOff) {
    overlay_loader_reset_for_tests();
    EXPECT_EXIT(
        {
            ::alarm(20);
            std::memset(ovl::g_loader.lazy_entry_head, 0, sizeof(int32_t) * ovl::kIdxSlots);  // as never scanned
            char buf[4096];
            const int n = overlay_loader_dump_lazy_at(0x80098000, buf, sizeof buf);
            const std::string text(buf, size_t(n > 0 ? n : 0));
            _exit(text.size() > 13 && text.substr(text.size() - 13) == "\"entries\":[]}" ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Every JSON text, after a divergence so that records exist: at a table of small buffer sizes
// none writes past its buffer (canary bytes) and each ends inside it; at full size Python reads each.
TEST_F(ShadowDiff, JsonTextsStayInsideSmallBuffersAndParseAtFullSize) {
    install(routine_shard("r[3] += 1;"));
    overlay_loader_set_diff_mode(1);
    call(5, kOut);
    overlay_loader_set_diff_mode(0);
    call(5, kOut);  // device_touch: interpreted; still a ring row from nothing
    ASSERT_EQ(divs(), 1u);
    using Dump = int (*)(char*, int);
    const struct {
        const char* name;
        Dump fn;
    } texts[] = {
        {"detail", overlay_loader_dump_shadow_detail},
        {"shadow", overlay_loader_dump_shadow},
        {"ring", overlay_loader_dump_native_ring},
        {"candidates", overlay_loader_dump_candidates},
        {"candidates_at", [](char* b, int n) { return overlay_loader_dump_candidates_at(kDest, b, n); }},
        {"lazy_at", [](char* b, int n) { return overlay_loader_dump_lazy_at(kDest, b, n); }},
    };
    for (const auto& x : texts) {
        for (int size : {1, 2, 3, 8, 17, 64, 100, 141, 161, 181, 201, 321, 400}) {
            std::vector<char> buf(size_t(size) + 32, '\xA5');
            const int len = x.fn(buf.data(), size);
            EXPECT_GE(len, 0) << x.name << " " << size;
            EXPECT_LT(len, size) << x.name << " " << size;
            EXPECT_EQ(buf[size_t(std::max(len, 0))], 0) << x.name << " " << size;
            for (size_t k = size_t(size); k < buf.size(); ++k)
                ASSERT_EQ(buf[k], '\xA5') << x.name << " wrote past a buffer of " << size;
        }
        std::vector<char> big(1 << 20);
        const int len = x.fn(big.data(), int(big.size()));
        ASSERT_GT(len, 0);
        write_text(t.path(std::string(x.name) + ".json"), std::string(big.data(), size_t(len)));
    }
    std::string out;
    const int rc = run_argv({"python3", "-c",
                             "import json,sys,os\n"
                             "d={n:json.load(open(os.path.join(sys.argv[1],n+'.json'))) for n in "
                             "['detail','shadow','ring','candidates','candidates_at','lazy_at']}\n"
                             "assert d['detail']['regs'][0]['name']=='v1', d['detail']\n"
                             "r=d['shadow']['records'][0]\n"
                             "assert r['kind']==2 and r['reg']==3 and r['addr']=='0x800A0000', r\n"
                             "assert d['shadow']['divergences']==1 and d['shadow']['diff_mode']==0\n"
                             "c=d['candidates_at'][0]\n"
                             "assert c['index']==0 and c['device_touch']==1 and c['match']==1, c\n"
                             "assert list(c)[0]=='index' and list(c)[-1]=='device_touch'\n"
                             "l=d['lazy_at']\n"
                             "assert l['entries'][0]['file']=='000a0000_00000001.so' and l['entries'][0]['loaded']==1, l\n"
                             "print('ok')\n",
                             t.root},
                            &out);
    EXPECT_EQ(rc, 0) << out;
}

}  // namespace
