// The run report and the fatal halt: reasons, escaping, layout, RAM peeks, the exit report and
// the unknown-dispatch log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

#include "core/cpu_state.h"
#include "core/dirty_ram_interp_debug.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/diag_text.h"
#include "debug_test_util.h"
#include "harness/guest_harness.h"

using namespace debug_test;

namespace {

// A relative name: a death-test child starts in the same working folder, so the parent can read
// the report it leaves.
constexpr const char* kReport = "psx_last_run_report.json";

struct ReasonCase {
    const char* name;
    const char* reason;  // passed to psx_fatal_halt
    std::string shown;   // the report's "reason" after JSON decoding
};

// A null reason and an empty one give different texts, and a reason left empty once its control
// bytes are dropped counts as empty. Dropped bytes leave no blank behind, hence "C:\xnext".
const ReasonCase kReasons[] = {
    {"Null", nullptr, "(fatal)"},
    {"Empty", "", "(unknown)"},
    {"OnlyControlBytes", "\n\t\x01", "(unknown)"},
    {"QuoteBackslashNewline", "bad \"pc\" at C:\\x\nnext\x1F line", "bad \"pc\" at C:\\xnext line"},
    {"CutAt382EscapedCharacters", nullptr, ""},  // filled in the test: 400 quotes
};

class FatalHalt : public InFolder, public ::testing::WithParamInterface<ReasonCase> {};

TEST_P(FatalHalt, WritesTheReportAndOneFreezeDumpThenExitsWithOne) {
    ReasonCase c = GetParam();
    // Declared outside the branch because c.reason points into it until the halt has run.
    std::string long_reason;
    if (std::string(c.name) == "CutAt382EscapedCharacters") {
        // 400 quotes would escape to 800 characters; the cut at 382 leaves 191 pairs, which decode
        // to 191 quotes.
        long_reason.assign(400, '"');
        c.reason = long_reason.c_str();
        c.shown.assign(191, '"');  // each quote takes two characters; a pair is never split
    }
    // The halt ends a child process, not the test. The parent then examines the files the child
    // left.
    EXPECT_EXIT(psx_fatal_halt(c.reason), ::testing::ExitedWithCode(1), "FATAL: ");
    EXPECT_EQ(json_expr(kReport, "d['reason']"), c.shown);
    const auto dumps = files_with_prefix(dir, "psx_freeze_dump_");
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_TRUE(std::regex_match(dumps[0], std::regex("psx_freeze_dump_psx-runtime_[0-9]+_0\\.json"))) << dumps[0];
    EXPECT_EQ(json_expr(dir / dumps[0], "d['wedge_kind_name'], d['wedge_kind']"), "fatal 4");
    EXPECT_TRUE(files_with_prefix(dir, ".").empty()) << "no temporary is left behind";
}

INSTANTIATE_TEST_SUITE_P(Reasons, FatalHalt, ::testing::ValuesIn(kReasons),
                         [](const auto& info) { return std::string(info.param.name); });

class Report : public InFolder {};

TEST_F(Report, SecondFatalHaltWritesNothing) {
    // Both calls have to share one process, since the first is what silences the second. A child
    // keeps that once-only state away from the other tests. The files are removed in between, so
    // whatever the second call wrote would show; exit code 3 stands for any failed condition.
    EXPECT_EXIT(
        {
            const int first = psx_fatal_halt_record("first");
            const bool wrote = fs::exists(kReport) && files_with_prefix(".", "psx_freeze_dump_").size() == 1;
            for (const auto& e : fs::directory_iterator(".")) fs::remove(e.path());
            const int second = psx_fatal_halt_record("second");
            const bool empty = fs::is_empty(".");
            std::exit(first == 1 && wrote && second == 0 && empty ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Report, ExitWithoutAFaultLeavesAnAtexitReportWithTheOrigin) {
    struct Case {
        const char* origin;
        const char* shown;
    };
    for (const Case c : {Case{nullptr, "unknown"}, Case{"sdl_window_close", "sdl_window_close"}}) {
        // Without this the second pass could read the report of the first and pass on it.
        fs::remove(kReport);
        // The handlers are installed in the child only, so the test program's own exit is not
        // reported.
        EXPECT_EXIT(
            {
                psx_crash_trace_install_handlers();
                psx_crash_trace_set_exit_origin(c.origin);
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "");
        EXPECT_EQ(json_expr(kReport, "d['reason'], d['exit_origin']"), std::string("atexit ") + c.shown);
        EXPECT_TRUE(files_with_prefix(dir, "psx_freeze_dump_").empty());
    }
}

TEST_F(Report, FatalEndKeepsTheFatalReportAtExit) {
    // The halt also leaves through exit, where the installed handler would write an "atexit"
    // report; the fatal one must survive it.
    EXPECT_EXIT(
        {
            psx_crash_trace_install_handlers();
            psx_fatal_halt("guest fault");
        },
        ::testing::ExitedWithCode(1), "FATAL: guest fault");
    EXPECT_EQ(json_expr(kReport, "d['reason']"), "guest fault");
}

TEST_F(Report, EveryStringIsValidJsonWhateverItHolds) {
    // Holds a quote, then a backslash followed by the letter n, then a real newline. Only the
    // newline is a control byte, so the backslash and the n must both come back.
    std::string nasty = "q\"b\\n\n";
    for (int ch = 1; ch < 0x20; ++ch) nasty += static_cast<char>(ch);
    nasty += "end";
    static std::string origin;
    origin = nasty;
    psx_crash_trace_set_exit_origin(origin.c_str());
    psx_crash_trace_dump(nasty.c_str(), 0);
    // The dump ran in this process, so the origin is put back before later reports can pick it up.
    psx_crash_trace_set_exit_origin("unknown");
    // repr doubles the backslash, which tells a kept backslash and n apart from a decoded newline.
    EXPECT_EQ(json_expr(kReport, "repr(d['reason'])"), "'q\"b\\\\nend'");
    EXPECT_EQ(json_expr(kReport, "repr(d['exit_origin'])"), "'q\"b\\\\nend'");
    EXPECT_EQ(json_expr(kReport, "d['interp_unsupported']['reason']"), "(none)");
}

TEST(ReportText, EscapingTable) {
    struct Case {
        const char* in;
        bool drop;
        size_t limit;
        const char* out;
    };
    // The limit counts escaped characters, not input bytes. Since a pair is not split, the result
    // can run one past it: ab"cd at limit 3 gives four characters, so a buffer needs limit + 2
    // bytes with the NUL.
    const Case cases[] = {
        {"a\"b\\c", true, 100, "a\\\"b\\\\c"},
        {"x\ny\tz\x1F", true, 100, "xyz"},
        {"x\ny\tz\x1F", false, 100, "x y z "},  // the degradation reason keeps a blank per control byte
        {"abcdef", true, 3, "abc"},
        {"ab\"cd", true, 3, "ab\\\""},          // the pair is kept whole past the limit
        {"", true, 10, ""},
    };
    for (const Case& c : cases) {
        char out[128];
        diag_json_escape(c.in, out, c.limit, c.drop);
        EXPECT_STREQ(out, c.out) << c.in;
    }
    char when[32];
    EXPECT_EQ(diag_utc_text(0, when), 20u);
    EXPECT_STREQ(when, "1970-01-01T00:00:00Z");
    // 2000 is a leap year only because 400 divides it; a rule that stops at centuries would print
    // 1 March here.
    diag_utc_text(951782400 + 86399, when);  // the leap day of 2000, last second
    EXPECT_STREQ(when, "2000-02-29T23:59:59Z");
    // This lies beyond 2,147,483,647, so seconds held in a signed 32-bit integer would already
    // have failed.
    diag_utc_text(4102444800, when);
    EXPECT_STREQ(when, "2100-01-01T00:00:00Z");
}

TEST(ReportText, PiecesThatDoNotFitAreDroppedWhole) {
    char buf[16];
    DiagText t(buf, sizeof buf);
    t.s("0123456789");
    EXPECT_TRUE(t.commit());
    // The pieces since the last commit stand or fall together: "abc" alone would fit, but it goes
    // with "defgh". The failure does not stick, so "xyz" lands straight after the ten digits, 13
    // characters and the NUL.
    t.s("abc").s("defgh");  // 10 + 8 + NUL > 16
    EXPECT_FALSE(t.commit());
    t.s("xyz");
    EXPECT_TRUE(t.commit());
    EXPECT_STREQ(buf, "0123456789xyz");
}

TEST_F(Report, TopLevelKeysInOrder) {
    psx_crash_trace_dump("layout", 0);
    // The whole list is compared, so adding, removing or moving a top-level field breaks this
    // test. The crash drill holds the same list and has to change with it.
    EXPECT_EQ(json_keys(kReport),
              "reason\nexit_origin\nautocompile_degraded\nautocompile_degraded_reason\nbuild\ntimestamp\nframe\n"
              "dispatch_depth\nlast_func_addr\nlast_store_pc\ngame_code\ninterp_unsupported\ncpu\nram_peeks\noverlay_loader\n"
              "recursion_func\nrecent_fn\nreentry_interp_8001A954\ndispatch_8001A954\ndispatch_80046264\n"
              "stack_profile\nxprobe\nce_profile\ndispatch_tail\nunknown_dispatch_tail\ndirty_block_tail");
    const std::string build = json_expr(kReport, "d['build']");
    // The bracket has the form of the compiler's __DATE__ and __TIME__, which pad a one-digit day
    // with a blank.
    EXPECT_TRUE(std::regex_match(build, std::regex("[0-9a-z]+ \\([A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9:]{8}\\)")))
        << build;
    // Built from a checkout, the report names the revision checked out now, not one read before a
    // later commit.
    if (access(KESTROVAN_SOURCE_DIR "/.git", F_OK) == 0) {
        // When git gives no revision, its error text becomes the expected value, so the comparison
        // fails and shows why.
        const std::string head = py("import subprocess, sys\n"
                                    "r = subprocess.run(['git', 'rev-parse', '--short', 'HEAD'], cwd=sys.argv[1],\n"
                                    "                   capture_output=True, text=True)\n"
                                    "print(r.stdout.strip() or 'git failed: ' + r.stderr.strip())",
                                    {KESTROVAN_SOURCE_DIR});
        EXPECT_EQ(build.substr(0, build.find(' ')), head) << "the checkout's revision is " << head;
    } else {
        std::printf("[  NOTE    ] %s is no git checkout: the build field's revision is not compared\n",
                    KESTROVAN_SOURCE_DIR);
    }
    EXPECT_TRUE(std::regex_match(json_expr(kReport, "d['timestamp']"),
                                 std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")));
    // Nested "lines" objects: one member per line, four blanks.
    EXPECT_NE(read_text(kReport).find("\n  \"recent_fn\": {\n    \"total\": "), std::string::npos);
}

// The report says where the guest ran: the compiled game code the executable carries and the
// dispatch counters as they stand when it is written.
TEST_F(Report, TheGameCodeAndTheDispatchCountersAsTheyStand) {
    // An empty executable name still takes its place in the join, which is why the first expected
    // text has two blanks after the 0.
    const std::string fields =
        "' '.join(str(d['game_code'][k]) for k in ['compiled', 'exe', 'functions', 'dispatch_rows', "
        "'dispatches_compiled_game', 'dispatches_compiled_bios', 'dispatches_interpreted', "
        "'dispatches_native_shards', 'compiled_game_share_per_10000'])";
    // The counters are globals of the running process; they are saved here and restored at the end
    // so that other tests see them unchanged.
    const uint64_t saved[3] = {g_psx_game_dispatches, g_dispatch_static_hits, g_dirty_interp_stats.window_dispatches};
    g_psx_game_dispatches = 0;
    g_dispatch_static_hits = 400;
    g_dirty_interp_stats.window_dispatches = 100;
    psx_crash_trace_dump("interpreted", 0);
    EXPECT_EQ(json_expr(kReport, fields), "0  0 0 0 400 100 0 0");

    // Two functions, the first with a resume point inside its body: three rows.
    static const DispatchEntry rows[] = {{0x10000, nullptr}, {0x10010, nullptr}, {0x10100, nullptr}};
    // One pair per row, the body's start and its length. The first two rows share the body at
    // 0x10000, so three rows count as two functions.
    static const uint32_t bodies[] = {0x10000, 0x40, 0x10000, 0x40, 0x10100, 0x20};
    static const PsxGameCode game = {rows, bodies, 3, 0x10000, 0x10200, "TEST_000.01"};
    psx_game_code_register(&game);
    g_psx_game_dispatches = 7500;
    g_dispatch_static_hits = 2000;
    g_dirty_interp_stats.window_dispatches = 500;
    psx_crash_trace_dump("compiled", 0);
    // Unregistered as soon as the report is written, so the made-up game does not show in later
    // reports.
    psx_game_code_register(nullptr);
    // The share is 7,500 of 7,500 + 2,000 + 500 + 0 dispatches, or 7,500 per 10,000.
    EXPECT_EQ(json_expr(kReport, fields),
              "1 TEST_000.01 2 3 7500 2000 500 0 7500");
    g_psx_game_dispatches = saved[0];
    g_dispatch_static_hits = saved[1];
    g_dirty_interp_stats.window_dispatches = saved[2];
}

struct PeekCase {
    const char* name;
    bool bound;
    uint32_t ra, s0;
    const char* expect;  // Python expression over p = d['ram_peeks'] and d
};

// Row i is checked against kPeekResults[i], and the suite runs indexes 0 to 4. A new case needs a
// row in both tables and a higher upper bound in the Range.
const PeekCase kPeeks[] = {
    {"JalTargetTakesTheTopBitsOfTheCallSite", true, 0x80012000, 0x80013000,
     "p['jal_target']['addr'], p['jal_target']['len'], p['ra']['addr'], p['ra']['len']"},
    {"ReturnAddressBelowEightHasNoCallSite", true, 4, 0x80013000,
     "p['jal_target'], p['ra']['addr'], p['ra']['len']"},
    {"PeekAtTheEndOfRamIsShort", true, 0x80012000, 0x80200000, "p['s0']['addr'], p['s0']['len']"},
    {"PeekInIoSpaceReadsNothing", true, 0x80012000, 0x1F801020, "p['s0']['addr'], p['s0']['len'], p['s0']['hex']"},
    {"NoCpuStateBound", false, 0, 0, "d['cpu'], p['ra']['addr'], p['s0']['addr'], p['jal_target']['len']"},
};
// The window around ra starts 32 bytes below it, 0x80012000 giving 0x80011FE0, but an ra of 4 is
// used as it is and does not wrap. The one around s0 starts 16 bytes below, so at 0x80200000 only
// the last 16 bytes of RAM are left. The blank ending the I/O row comes before an empty hex
// string.
const char* const kPeekResults[] = {
    "0x80015000 64 0x80011FE0 64",
    "{'addr': '0x00000000', 'len': 0, 'hex': ''} 0x00000004 64",
    "0x801FFFF0 16",
    "0x1F801010 0 ",
    "None 0x00000000 0x00000000 0",
};

class RamPeeks : public InFolder, public ::testing::WithParamInterface<int> {};

TEST_P(RamPeeks, Table) {
    const PeekCase& c = kPeeks[GetParam()];
    static CPUState cpu;
    guest_harness_boot(&cpu, 0x80010000);
    uint8_t* ram = memory_get_ram_ptr();
    // Builds a MIPS JAL, which holds only 26 bits of the word address: 0x80015000 becomes
    // 0x0C005400. The report turns 0x5400 back into 0x15000 and takes the top four bits from the
    // call site, giving 0x80015000 again.
    const uint32_t jal = 0x0C000000u | ((0x80015000u >> 2) & 0x03FFFFFF);
    // JAL returns past its delay slot, so the call sits 8 bytes before the return address
    // 0x80012000.
    std::memcpy(ram + 0x12000 - 8, &jal, 4);
    std::memset(ram + 0x15000, 0xAB, 64);
    cpu.r[31] = c.ra;
    cpu.r[16] = c.s0;
    debug_server_set_cpu(c.bound ? &cpu : nullptr);
    psx_crash_trace_dump("peeks", 0);
    debug_server_set_cpu(nullptr);
    // The trailing comma makes a tuple even of a single expression, so print can unpack every case
    // and put blanks between the values.
    EXPECT_EQ(py("import json, sys\nd = json.load(open(sys.argv[1]))\np = d['ram_peeks']\nprint(*(" +
                     std::string(c.expect) + ",))",
                 {kReport}),
              kPeekResults[GetParam()]);
    // Only the first case points a call at the 0xAB bytes; 64 of them make 128 hex digits.
    if (GetParam() == 0) {
        std::string ab;
        for (int i = 0; i < 64; ++i) ab += "ab";
        EXPECT_EQ(json_expr(kReport, "d['ram_peeks']['jal_target']['hex']"), ab);
    }
}

INSTANTIATE_TEST_SUITE_P(Peeks, RamPeeks, ::testing::Range(0, 5),
                         [](const auto& info) { return std::string(kPeeks[info.param].name); });

TEST_F(Report, UnknownDispatchLogKeepsTheNewestAndCountsDistinctTargets) {
    // The log belongs to the process, so records left by earlier tests would spoil the exact
    // counts below.
    crash_trace_unknown_reset_for_tests();
    // More than the 65,536 records the ring holds. Numbers run from 0 to 69,999, so slot 0 is
    // overwritten once, while the hit count goes on to the full 70,000.
    for (int i = 0; i < 70000; ++i) psx_unknown_dispatch_record(0x80123450, 0x123450, 0x80010008, 1, 2);
    EXPECT_EQ(crash_trace_unknown_seq_get(), 70000u);
    EXPECT_EQ(crash_trace_unknown_unique_count(), 1);
    EXPECT_EQ(crash_trace_unknown_unique_hits(0x123450), 70000u);
    UnknownDispatchRecord r;
    crash_trace_unknown_get(&r, 0);
    EXPECT_EQ(r.seq, 65536u) << "slot 0 holds record 65,536";
    // Targets 4,096 bytes apart start at the same slot and take consecutive ones.
    psx_unknown_dispatch_record(0x80124450, 0x124450, 0, 0, 0);
    psx_unknown_dispatch_record(0x80125450, 0x125450, 0, 0, 0);
    EXPECT_EQ(crash_trace_unknown_unique_count(), 3);
    EXPECT_EQ(crash_trace_unknown_unique_hits(0x125450), 1u);
    psx_crash_trace_dump("unknown", 0);
    // The report lists the newest 50 of 70,002, numbers 69,952 to 70,001. Only the last two have
    // other targets, so the first entry still shows 0x00123450.
    EXPECT_EQ(json_expr(kReport, "(lambda t: (t['total'], t['count'], t['entries'][-1]['seq'], "
                                 "t['entries'][0]['phys']))(d['unknown_dispatch_tail'])"),
              "(70002, 50, 70001, '0x00123450')");
    crash_trace_unknown_reset_for_tests();
}

}  // namespace
