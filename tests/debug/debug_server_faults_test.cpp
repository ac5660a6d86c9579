// Faults of the debug server found from outside: requests at the edges of their ranges, files that
// are not what a command expects to write, who may connect, replies past the ceiling, and the
// start-up switches and the freeze snapshot read from the counters the core keeps.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <string>

#include "core/dirty_ram_interp_debug.h"
#include "core/fntrace.h"
#include "debug/audio_trace.h"
#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"
#include "debug/debug_server_rings.h"
#include "debug/debug_trace_recorders.h"
#include "debug/event_ring.h"
#include "devices/memcard.h"
#include "devices/spu.h"
#include "state/savestate.h"
#include "debug_reply.h"
#include "debug_test_util.h"

using namespace debug_test;

namespace {

// Runs a request that must come back within a few seconds; a request that blocks is reported and
// then released by the caller's unblock (which must make it return).
std::string run_within(const std::string& line, void (*unblock)() = nullptr) {
    auto job = std::async(std::launch::async, [line] { return run(line); });
    if (job.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return job.get();
    ADD_FAILURE() << "blocked: " << line;
    if (unblock) unblock();
    job.wait();
    return "(blocked)";
}

// frame_range and frame_timeseries at the top of the int range: counted spans end.
TEST(DebugServerFaults, FrameSpansAtTheTopOfTheRange) {
    const std::string top = std::to_string(LONG_MAX), below = std::to_string(LONG_MAX - 199);
    struct Case {
        std::string request, reply;
    } cases[] = {
        {R"({"cmd":"frame_range","id":1,"start":)" + top + R"(,"end":)" + top + "}",
         "{\"id\":1,\"ok\":true,\"frames\":[{\"frame\":" + top + ",\"available\":false}]}\n"},
        {R"({"cmd":"frame_timeseries","id":2,"start":)" + top + R"(,"end":)" + top + "}", "{\"id\":2,\"ok\":true,\"ts\":[null]}\n"},
        {R"({"cmd":"frame_range","id":3,"start":)" + top + R"(,"end":0})", "{\"id\":3,\"ok\":true,\"frames\":[]}\n"},
        {R"({"cmd":"frame_range","id":4,"start":0,"end":)" + top + "}",
         "{\"id\":4,\"ok\":false,\"error\":\"max 200 frames per request\"}\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(run_within(c.request), c.reply) << c.request;
    const std::string span = run_within(R"({"cmd":"frame_timeseries","start":)" + below + R"(,"end":)" + top + "}");
    size_t nulls = 0;
    for (size_t p = 0; (p = span.find("null", p)) != std::string::npos; p += 4) ++nulls;
    EXPECT_EQ(nulls, 200u);
}

// Coordinates far outside VRAM read as outside, the reply echoing them as given (these sums
// overflowed before; UndefinedBehaviorSanitizer builds fail on that).
TEST(DebugServerFaults, PeeksAtFarCoordinates) {
    const std::string top = std::to_string(LONG_MAX);
    EXPECT_EQ(run(R"({"cmd":"vram_peek","id":1,"x":)" + top + R"(,"y":)" + top + R"(,"w":2})"),
              "{\"id\":1,\"ok\":true,\"x\":" + top + ",\"y\":" + top + ",\"w\":2,\"h\":1,\"hex\":\"00000000\"}\n");
    EXPECT_EQ(member(run(R"({"cmd":"vram_peek","x":-9223372036854775807,"w":3})"), "hex"), "000000000000");
    EXPECT_EQ(run(R"({"cmd":"gl_fbo_peek","id":2,"x":)" + top + "}"),
              "{\"id\":2,\"ok\":false,\"error\":\"GL pipeline inactive or rect out of range\"}\n");
}

class DebugServerFiles : public InFolder {};

// What a command may not write: a fifo (whose open would block the emulation thread), a link, a
// folder, and the program's own user files. Each is refused with its reason, promptly, and the
// file at the name is left as it was; a plain name is written whole with no temporary left over.
TEST_F(DebugServerFiles, RefusedTargetsAndWholeFiles) {
    audio_trace_init();
    audio_trace_set_tap_rate(0, 44100);
    StereoFrame f[64] = {};
    audio_trace_pcm(0, f, 64);
    fs::create_directories("cards");
    fs::create_directories("sub");
    const std::string card(kMemcardBytes, '\x5A');
    std::ofstream("cards/card2.mcd", std::ios::binary) << card;
    std::ofstream("settings.toml") << "[video]\n";
    std::ofstream("keybinds.ini") << "[P1]\n";
    std::ofstream("inside.png") << "kept";
    ASSERT_EQ(::mkfifo("pipe.png", 0644), 0);
    ASSERT_EQ(::mkfifo("pipe.csv", 0644), 0);
    fs::create_symlink("cards/card2.mcd", "lnk.png");
    fs::create_symlink("inside.png", "lnk2.png");
    // A card the user named as they liked, and the save-state folder.
    const char* old_card = nullptr;
    memcard_debug_info(0, &old_card, nullptr, nullptr, nullptr);
    const std::string old_card_path = old_card ? old_card : "";
    memcard_rebind_paths("sub/my.card", nullptr);
    std::ofstream("sub/my.card") << "mine";
    savestate_configure("states", 0, 0, nullptr, 0);
    std::ofstream("states/anything.bin") << "state";

    struct Target {
        const char* name;
        const char* error;
        bool path_rule;  // refused by the path rules, not as one of the program's own files
    } targets[] = {
        {"pipe.png", "path is not a regular file", true},
        {"sub", "path is not a regular file", true},
        {"lnk.png", "path is a link", true},
        {"lnk2.png", "path is a link", true},
        {"cards/card2.mcd", "cards/card2.mcd: the player's cards, states and settings are never replaced", false},
        {"CARDS/../cards/x.MCD", "path must not contain ..", true},
        {"settings.toml", "settings.toml: the player's cards, states and settings are never replaced", false},
        {"keybinds.ini", "keybinds.ini: the player's cards, states and settings are never replaced", false},
        {"sub/my.card", "sub/my.card: the player's cards, states and settings are never replaced", false},
        {"states/anything.bin", "states/anything.bin: the player's cards, states and settings are never replaced", false},
        {"openbios_state_slot01.pst", "openbios_state_slot01.pst: the player's cards, states and settings are never replaced", false},
    };
    struct Cmd {
        const char* name;
        const char* key;
        const char* extra;
        const char* error_key;
        const char* fixed_error;  // its one text for a name the path rules refuse (null: the rule's)
    } cmds[] = {
        {"screenshot_file", "path", "", "error", nullptr},
        {"dump_buffer", "path", "", "error", nullptr},
        {"display_ring_aux", "path", ",\"frame\":0", "error", nullptr},
        {"audio_wav", "path", "", "err", nullptr},
        {"dirty_block_dump_file", "path", "", "error", "open failed"},
        {"dirty_insn_dump_file", "path", "", "error", "open failed"},
        {"event_ring_dump", "path", "", "error", "event_ring file open failed"},
        {"overlay_fp_dump", "path", "", "error", "open failed"},
        {"ws_census", "out", ",\"start\":0,\"end\":9", "error", nullptr},
    };
    for (const Cmd& c : cmds)
        for (const Target& t : targets) {
            const std::string r = run_within(std::string(R"({"cmd":")") + c.name + R"(","id":5,")" + c.key + R"(":")" + t.name + "\"" +
                                                 c.extra + "}",
                                             [] { ::close(::open("pipe.png", O_RDONLY | O_NONBLOCK)); });
            // Commands that check something else first (no display, no ring) refuse for that
            // reason; none may answer ok.
            EXPECT_EQ(r.find("\"ok\":true"), std::string::npos) << c.name << " " << t.name << " -> " << r;
            if (r.find("display disabled") == std::string::npos && r.find("display ring not started") == std::string::npos) {
                EXPECT_EQ(member(r, c.error_key), t.path_rule && c.fixed_error ? c.fixed_error : t.error)
                    << c.name << " " << t.name << " -> " << r;
            }
        }
    // The census dump names its file by "out": a fifo there is refused before the census writes.
    EXPECT_EQ(member(run_within(R"({"cmd":"ws_census","out":"pipe.csv","start":0,"end":1})"), "error"), "path is not a regular file");
    EXPECT_EQ(read_text("cards/card2.mcd"), card);
    EXPECT_EQ(read_text("settings.toml"), "[video]\n");
    EXPECT_EQ(read_text("sub/my.card"), "mine");
    EXPECT_EQ(read_text("inside.png"), "kept");
    EXPECT_EQ(read_text("states/anything.bin"), "state");
    EXPECT_TRUE(fs::is_symlink("lnk.png"));

    // Plain names: written whole, nothing else left in the folder.
    const std::string block = run(R"({"cmd":"dirty_block_dump_file","path":"sub/block.json"})");
    const std::string body = read_text("sub/block.json");
    EXPECT_EQ(member(block, "entries"), body == "[]\n" ? "0" : "1") << body;
    EXPECT_EQ(body.substr(0, 1) + body.substr(body.size() - 2), "[]\n");
    EXPECT_EQ(member(run(R"({"cmd":"audio_wav","path":"sub/a.wav"})"), "frames"), "64");
    EXPECT_EQ(fs::file_size("sub/a.wav"), 44u + 64u * 4u);
    EXPECT_EQ(member(run(R"({"cmd":"dump_buffer","path":"sub/b.png"})"), "path"), "sub/b.png");
    EXPECT_EQ(read_text("sub/b.png").substr(1, 3), "PNG");
    size_t files = 0;
    for (const auto& e : fs::directory_iterator("sub")) {
        EXPECT_EQ(e.path().filename().string().find(".kvtmp-"), std::string::npos) << e.path();
        ++files;
    }
    EXPECT_EQ(files, 4u);  // my.card and the three written

    savestate_configure(nullptr, 0, 0, nullptr, 0);
    memcard_rebind_paths(old_card_path.c_str(), nullptr);
}

// The peer of a loopback connection is found by its socket's owner; a process of another user is
// told apart from our own (run as root, where the test can make one).
TEST(DebugServerFaults, PeerUserOfALoopbackConnection) {
    const int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(ls, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(ls, 4), 0);
    socklen_t n = sizeof a;
    ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &n);
    auto connect_as = [&](uid_t uid) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (uid != ::geteuid() && ::setuid(uid) != 0) ::_exit(2);
            const int c = ::socket(AF_INET, SOCK_STREAM, 0);
            if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(3);
            char b;
            (void)!::read(c, &b, 1);  // until the server side closes
            ::_exit(0);
        }
        return child;
    };
    auto peer_of = [&](uid_t uid, uint32_t* got, bool* allowed) {
        const pid_t child = connect_as(uid);
        const int fd = ::accept(ls, nullptr, nullptr);
        ASSERT_GE(fd, 0);
        *got = 0xFFFFFFFF;
        EXPECT_TRUE(debug_server_peer_uid(fd, got));
        testing::internal::CaptureStdout();
        *allowed = debug_server_peer_allowed(fd);
        const std::string said = testing::internal::GetCapturedStdout();
        const std::string refusal = "kestrovan: debug server refused a connection from user " + std::to_string(uid) +
                                    " (only user " + std::to_string(::geteuid()) + " may connect)\n";
        EXPECT_EQ(said, *allowed ? std::string() : refusal);
        ::close(fd);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    };
    uint32_t uid;
    bool allowed;
    peer_of(::geteuid(), &uid, &allowed);
    EXPECT_EQ(uid, uint32_t(::geteuid()));
    EXPECT_TRUE(allowed);
    if (::geteuid() == 0) {
        peer_of(65534, &uid, &allowed);
        EXPECT_EQ(uid, 65534u);
        EXPECT_FALSE(allowed);
    }
    ::close(ls);
}

// A reply that passes the 64 MiB ceiling ends with an error instead of arriving cut or empty.
TEST(DebugServerFaults, ReplyPastTheCeilingEndsWithAnError) {
    HeapRing<MmioTraceEntry, 262144>& ring = g_dbg.mmio;
    const bool had = ring.slots != nullptr;
    ASSERT_TRUE(ring.alloc());
    for (uint32_t i = 0; i < 262144; ++i) {
        MmioTraceEntry& e = ring.push();
        e = MmioTraceEntry{};
        e.seq = i;
        e.addr = 0x1F801070;
        e.val = 0xFFFFFFFF;
    }
    const std::string r = run(R"({"cmd":"mmio_dump","id":12,"count":262144})");
    EXPECT_EQ(r, "{\"id\":12,\"ok\":false,\"error\":\"reply too large (over 64 MiB)\"}\n");
    // A reply under the ceiling is untouched.
    EXPECT_EQ(member(run(R"({"cmd":"mmio_dump","id":12,"count":3,"newest":1})"), "emitted"), "3");
    ring.clear();
    if (!had) {
        std::free(ring.slots);
        ring.slots = nullptr;
    }
}

// PSX_FN_FILTER: lo, blanks, one of : ; , -, blanks, hi; switched on only when lo < hi.
TEST(DebugServerFaults, FunctionFilterFromTheEnvironment) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t lo, hi;
    } cases[] = {
        {"0x80010000:0x80020000", true, 0x80010000, 0x80020000},
        {"0x80010000 - 0x80020000", true, 0x80010000, 0x80020000},
        {"0x100\t;\t0x200", true, 0x100, 0x200},
        {"256,512", true, 256, 512},
        {"010-020", true, 8, 16},
        {"0x200:0x100", false, 0, 0},
        {"0x100:0x100", false, 0, 0},
        {"0x100/0x200", false, 0, 0},
        {"0x100", false, 0, 0},
        {"0x100:", false, 0, 0},
        {":0x200", false, 0, 0},
        {"0x100:-0x200", false, 0, 0},
        {"0x100:0x1FFFFFFFF", false, 0, 0},
        {"lo:hi", false, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t lo = 0, hi = 0;
        EXPECT_EQ(debug_server_parse_fn_filter(c.text, &lo, &hi), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(std::make_pair(lo, hi), std::make_pair(c.lo, c.hi)) << c.text;
        }
    }
    // Read at start: the filter and the function-call trace's arming, from the Parts' examples.
    const FnTrace saved = g_fn_trace;
    fntrace_arm_clear();
    ::setenv("PSX_FN_FILTER", "0x80010000 : 0x80020000", 1);
    ::setenv("PSX_FNTRACE_ARM", "all,0x80012345;word 42", 1);
    debug_server_fn_env_setup();
    EXPECT_EQ(g_fn_trace.filter_lo, 0x80010000u);
    EXPECT_EQ(g_fn_trace.filter_hi, 0x80020000u);
    EXPECT_EQ(g_fn_trace.active, 1);
    ASSERT_EQ(fntrace_arm_count(), 2);
    EXPECT_EQ(fntrace_arm_get(0), 0x80012345u);
    EXPECT_EQ(fntrace_arm_get(1), 42u);
    // A filter that does not hold leaves the trace as it was.
    g_fn_trace = saved;
    ::setenv("PSX_FN_FILTER", "0x200:0x100", 1);
    ::unsetenv("PSX_FNTRACE_ARM");
    debug_server_fn_env_setup();
    EXPECT_EQ(g_fn_trace.active, saved.active);
    EXPECT_EQ(g_fn_trace.filter_lo, saved.filter_lo);
    ::unsetenv("PSX_FN_FILTER");
    fntrace_arm_clear();
    fn_trace_set_active(saved.active);
}

// freeze_check reports what the core's counters hold, and the histogram of the last entries.
TEST(DebugServerFaults, FreezeCheckReadsTheCoreCounters) {
    DirtyRamInterpStats& d = g_dirty_interp_stats;
    const DirtyRamInterpStats saved = d;
    d.slice.last_block = 0x80012340;
    d.slice.last_first_pc = 0x80012344;
    d.slice.last_first_insn = 0x27BDFFE8;
    d.slice.last_committed = 0x80012350;
    d.slice.last_istat = 0x5;
    d.slice.last_imask = 0xD;
    d.slice.last_sr = 0x40000401;
    d.pczero = {7, 1, 0x80020000, 0x80020010, 1, 0x80030000, 0x80030004};
    FnTrace& t = g_fn_trace;
    const FnTrace fn_saved = t;
    FnEntryRecord* ring = static_cast<FnEntryRecord*>(std::calloc(kFnRingSize, sizeof(FnEntryRecord)));
    ASSERT_NE(ring, nullptr);
    t.entry = ring;
    // 1000 older entries, then the window: A three times, B twice, C once.
    uint64_t n = 0;
    for (; n < 1000; ++n) ring[n].func = 0x80050000;
    for (uint32_t f : {0x80010000u, 0x80020000u, 0x80010000u, 0x80030000u, 0x80020000u, 0x80010000u}) ring[n++].func = f;
    t.entry_seq = n;
    const std::string r = run(R"({"cmd":"freeze_check","id":4,"window":6})");
    const std::pair<const char*, const char*> want[] = {
        {"slice_block", "0x80012340"}, {"slice_first_pc", "0x80012344"}, {"slice_first_insn", "0x27BDFFE8"},
        {"slice_committed", "0x80012350"}, {"slice_istat", "0x00000005"}, {"slice_imask", "0x0000000D"},
        {"slice_sr", "0x40000401"}, {"pczero_count", "7"}, {"pczero_addr", "0x80020000"}, {"pczero_ra", "0x80020010"},
        {"pczero_in_exc", "1"}, {"pczero_async_rfe", "0x80030000"}, {"pczero_dirty_safe", "0x80030004"},
        {"fn_entry_total", "1006"}, {"window", "6"}, {"recent_total", "6"}, {"recent_func_min", "0x80010000"},
        {"recent_func_max", "0x80030000"}, {"async_rfe_set", "0"},
    };
    for (const auto& [key, value] : want) EXPECT_EQ(member(r, key), value) << key << " in " << r;
    EXPECT_NE(r.find("\"hist\":[{\"func\":\"0x80010000\",\"count\":3},{\"func\":\"0x80020000\",\"count\":2},"
                     "{\"func\":\"0x80030000\",\"count\":1}]}\n"),
              std::string::npos)
        << r;

    // Seventeen functions seen once each: the seventeenth takes the first slot.
    n = 0;
    for (uint32_t k = 0; k < 17; ++k) ring[n++].func = 0x80100000 + k * 4;
    t.entry_seq = n;
    const std::string h = run(R"({"cmd":"freeze_check","window":0})");
    EXPECT_EQ(member(h, "window"), "1");
    const std::string all = run(R"({"cmd":"freeze_check","window":100})");
    EXPECT_EQ(member(all, "recent_total"), "17");
    EXPECT_NE(all.find("\"hist\":[{\"func\":\"0x80100040\",\"count\":1},{\"func\":\"0x80100004\",\"count\":1}"), std::string::npos) << all;
    EXPECT_EQ(all.find("{\"func\":\"0x80100000\""), std::string::npos) << all;
    // Without entries: no histogram.
    t.entry_seq = 0;
    const std::string none = run(R"({"cmd":"freeze_check"})");
    EXPECT_EQ(member(none, "recent_total"), "0");
    EXPECT_EQ(member(none, "recent_func_min"), "0x00000000");
    EXPECT_NE(none.find("\"hist\":[]}"), std::string::npos);
    t = fn_saved;
    std::free(ring);
    d = saved;
}

// dirty_ram_stats lists the interpreter's PC table in slot order: "hits" every entry at the PC,
// "entries" the fresh ones.
TEST(DebugServerFaults, DirtyRamStatsHitsAndFreshEntries) {
    // An offset whose home is slot 0, so that it is listed before the reply's limit.
    constexpr uint32_t kPc = 0x1C0000;
    dirty_ram_pc_table_note(kPc, true);
    dirty_ram_pc_table_note(kPc, false);
    dirty_ram_pc_table_note(kPc, false);
    dirty_ram_pc_table_add_insns(kPc, 40);
    const std::string r = run(R"({"cmd":"dirty_ram_stats","id":1})");
    EXPECT_NE(r.find("{\"pc\":\"0x801C0000\",\"hits\":3,\"insns\":40,\"entries\":1}"), std::string::npos) << r.substr(0, 600);
}

}  // namespace
