// The debug server's pieces that need no socket: request readers, reply writers and their limits,
// the PNG writer, trace-range lists, forced input, the cycle watch, the never-started state.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/dirty_ram_interp_debug.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/trace_hooks.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"
#include "debug/debug_server_rings.h"
#include "debug_test_util.h"
#include "harness/guest_harness.h"
#include "core/cpu_state.h"

using namespace debug_test;

namespace {

std::string capture(void (*fn)(void*), void* ctx = nullptr) {
    char* buf = nullptr;
    size_t len = 0;
    debug_server_capture(fn, ctx, &buf, &len);
    std::string out(buf ? buf : "", len);
    std::free(buf);
    return out;
}

// The recorders as a started server has them, for one test only.
struct AttachedRecorders {
    DebugServerHooks hooks = g_dbg_hooks;
    CoreTraceHooks core = g_core_trace;
    bool recording = g_dbg_recording;
    uint32_t store_hooks = g_psx_ram_store_hooks;
    AttachedRecorders() { debug_server_hooks_attach(); }
    ~AttachedRecorders() {
        g_dbg_hooks = hooks;
        g_core_trace = core;
        g_dbg_recording = recording;
        g_psx_ram_store_hooks = store_hooks;
    }
};

std::string run(const char* line) {
    char* buf = nullptr;
    size_t len = 0;
    debug_server_run_line(line, &buf, &len);
    std::string out(buf ? buf : "", len);
    std::free(buf);
    return out;
}

// Runs first in this binary: nothing here starts the server.
TEST(DebugServerOff, StatusIsNotListeningAndPollDoesNothing) {
    int listening = -1, port = -1, err = -1;
    debug_server_get_status(&listening, &port, &err);
    EXPECT_EQ(listening, 0);
    EXPECT_EQ(port, 4370);
    EXPECT_EQ(err, 0);
    debug_server_poll();
    debug_server_get_status(nullptr, nullptr, nullptr);
    EXPECT_EQ(debug_server_started(), 0);
    EXPECT_EQ(crash_trace_dispatch_seq_get(), 0u);
    debug_server_trace_dispatch(0x80010000);
    EXPECT_EQ(crash_trace_dispatch_seq_get(), 0u) << "the hooks record nothing before the server starts";
}

TEST(DebugServerReaders, IntegerReaderCases) {
    struct Case {
        const char* line;
        long want;
    } cases[] = {
        {R"({"x":{"id":3},"id":4})", 3},  // first occurrence anywhere
        {R"({"id":"0x10"})", 16},
        {R"({"id":-1})", -1},
        {R"({"id":true})", 77},  // default
        {R"({"cmd":"x"})", 77},
        {R"({"id" : 010})", 8},  // octal prefix
        {R"({"id":12abc})", 12},
    };
    for (const Case& c : cases) EXPECT_EQ(json_get_int(c.line, "id", 77), c.want) << c.line;
}

TEST(DebugServerReaders, StringReaderCases) {
    struct Case {
        const char* line;
        const char* want;  // null: key absent
    } cases[] = {
        {R"({"addr":12345})", "0x3039"},       // bare digits become hex text
        {R"({"addr":"12345"})", "12345"},      // quoted stays
        {R"({"addr":,"x":1})", ""},            // empty
        {R"({"addr":abc def})", "abc"},        // bare ends at a blank
        {R"({"addr":"a\"b"})", "a\\"},         // no escapes understood
        {R"({"x":1})", nullptr},
        {R"({"addr":"0123456789012345678901234567890123456789"})", "0123456789012345678901234567890"},  // 31
    };
    for (const Case& c : cases) {
        char out[32] = "untouched";
        const char* got = json_get_str(c.line, "addr", out);
        if (!c.want) {
            EXPECT_EQ(got, nullptr) << c.line;
            EXPECT_STREQ(out, "untouched");
        } else {
            ASSERT_NE(got, nullptr) << c.line;
            EXPECT_STREQ(got, c.want) << c.line;
        }
    }
}

// A request is read once; its keys must still be found where a search of the whole line for
// "key" finds them (std::strstr is the oracle), past the quotes the record indexes too.
TEST(DebugServerReaders, RecordFindsEachKeyWhereASearchOfTheLineDoes) {
    const auto search = [](const std::string& line, const std::string& key) -> const char* {
        const char* p = std::strstr(line.c_str(), ("\"" + key.substr(0, 127) + "\"").c_str());
        return p ? p + std::min<size_t>(key.size(), 127) + 2 : nullptr;
    };
    std::string many;  // 70 quoted names before the one asked for: past the indexed quotes
    for (int i = 0; i < 35; ++i) many += "\"k" + std::to_string(i) + "\":1,";
    struct Case {
        std::string line, key;
    } cases[] = {
        {R"({"x":{"count":3},"count":4})", "count"},                // nested object first
        {R"({"note":"\"count\":2","count":9})", "count"},         // inside another value's text
        {R"({"start":"end","end":5})", "end"},                      // a value spelled like the key
        {R"({"a":"b"})", ":"},                                      // the text between two values
        {R"({"count)", "count"},                                    // no closing quote
        {R"("")", ""},                                              // the empty name
        {R"({"id":1})", "id\":1"},                                  // a name holding quotes
        {"{" + many + R"("count":5})", "count"},                    // after 70 quotes
        {"{" + many + R"("count":5})", "k3"},                       // among the indexed ones
        {"{" + many + R"("count":5})", "absent"},
        {"{\"" + std::string(140, 'k') + "\":1}", std::string(140, 'k')},  // a name cut at 127
        {"{\"" + std::string(127, 'k') + "\":1}", std::string(140, 'k')},
    };
    for (const Case& c : cases) {
        const DebugRequest req(c.line.c_str());
        const char* want = search(c.line, c.key);
        const char* got = req.after(c.key.c_str());
        EXPECT_EQ(got ? got - c.line.c_str() : -1, want ? want - c.line.c_str() : -1) << c.line << " / " << c.key;
    }
    // Lines of quotes, colons and a few letters, with keys of those letters: every place agrees.
    uint32_t seed = 12345;
    const auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int round = 0; round < 3000; ++round) {
        std::string line, key;
        const int len = int(next() % 300);
        for (int i = 0; i < len; ++i) line += "\"\"\":ab,"[next() % 7];
        for (int i = int(next() % 3); i > 0; --i) key += "ab\""[next() % 3];
        const DebugRequest req(line.c_str());
        const char* want = search(line, key);
        const char* got = req.after(key.c_str());
        ASSERT_EQ(got ? got - line.c_str() : -1, want ? want - line.c_str() : -1) << line << " / " << key;
    }
}

TEST(DebugServerReaders, EscaperCases) {
    char out[kJsonEscapeSize];
    json_escape_string(out, "a\tb");
    EXPECT_STREQ(out, "a\\u0009b");
    json_escape_string(out, "q\"b\\\x1f");
    EXPECT_STREQ(out, "q\\\"b\\\\\\u001F");
    json_escape_string(out, nullptr);
    EXPECT_STREQ(out, "");
    const std::string long_text(2000, 'x');
    json_escape_string(out, long_text.c_str());
    EXPECT_EQ(std::strlen(out), 1023u);
    // An escape that would not fit whole is left out.
    std::string edge(1022, 'y');
    edge += '"';
    json_escape_string(out, edge.c_str());
    EXPECT_EQ(std::strlen(out), 1022u);
}

// The reply writer: commas placed by nesting, streamed lines (a "," line between elements, a key
// whose value starts the next line), the number and hex forms, and a capacity that leaves an array
// element out whole while later, shorter ones still go in.
TEST(DebugServerReplies, WriterCases) {
    struct Case {
        const char* name;
        void (*write)(void*);
        const char* want;
    };
    const Case cases[] = {
        {"members and nesting",
         [](void*) {
             JsonReply(3).num("a", -1).num("b", uint64_t(1) << 40).flag("f", true).obj("o").arr("e").end().str("s", "q\"\n").send();
         },
         "{\"id\":3,\"ok\":true,\"a\":-1,\"b\":1099511627776,\"f\":true,\"o\":{\"e\":[],\"s\":\"q\\\"\\u000A\"}}\n"},
        {"hex forms",
         [](void*) {
             JsonReply r;
             r.obj().hex("h", 0xABu).hex("w", 0xABCDu, 4).hex_plain("p", 0x1Fu, 4).hexl_plain("l", 0xBEEFu, 8).hexl("x", 0xFFu, 0);
             r.arr("v").hex(1u, 2).fixed(0.5, 2).raw("null").end().send();
         },
         "{\"h\":\"0x000000AB\",\"w\":\"0xABCD\",\"p\":\"001F\",\"l\":\"0000beef\",\"x\":\"0xff\",\"v\":[\"0x01\",0.50,null]}\n"},
        {"streamed lines",
         [](void*) {
             JsonReply r(1);
             r.arr("e").line();
             r.num(1).line().comma_line().num(2).line();
             r.end().key_line("k").obj().num("n", 0).end().line().send().line();
         },
         "{\"id\":1,\"ok\":true,\"e\":[\n1\n,\n2\n],\"k\":\n{\"n\":0}\n}\n\n"},
        {"capacity drops whole elements",
         [](void*) {
             JsonReply r(JsonReply::Cap{40});
             r.obj().arr("e").str("aaaaaaaaaa").str("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb").str("cc").end().send();
         },
         "{\"e\":[\"aaaaaaaaaa\",\"cc\"]}\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(capture(c.write), c.want) << c.name;
}

TEST(DebugServerReplies, GrowthLimitsAndNothingOutsideACommand) {
    debug_server_send_line("outside a command");  // dropped
    static std::string big(70000, 'a');
    std::string r = capture([](void*) { debug_server_send_line(big.c_str()); });
    EXPECT_EQ(r.size(), 70001u);
    EXPECT_EQ(debug_server_reply_capacity(), 131072u) << "64 KiB doubled once";

    // A line that would take the buffer past 64 MiB is dropped whole; later lines still go, and
    // the reply ends with an error that says it lost a line.
    static std::string half(40u << 20, 'b');
    r = capture([](void*) {
        debug_server_send_line(half.c_str());
        debug_server_send_line(half.c_str());
        debug_server_send_line("tail");
    });
    const std::string error = "{\"id\":0,\"ok\":false,\"error\":\"reply too large (over 64 MiB)\"}\n";
    EXPECT_EQ(r.size(), half.size() + 1 + 5 + error.size());
    EXPECT_EQ(r.substr(r.size() - 5 - error.size()), "tail\n" + error);

    r = capture([](void*) { JsonReply().str(big.c_str()).send(); });
    EXPECT_EQ(r.size(), 70003u) << "a written line past the writer's own buffer";
}

TEST(DebugServerReplies, RequestNamesIdsAndUnknownCommands) {
    EXPECT_EQ(run(R"({"cmd":"nope","id":9})"), "{\"id\":9,\"ok\":false,\"error\":\"unknown command\"}\n");
    EXPECT_EQ(run(""), "");
    EXPECT_EQ(run("frame  \r\r").rfind("{\"id\":0,\"ok\":true,\"frame\":", 0), 0u);
    EXPECT_EQ(run("  frame"), "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n");
    EXPECT_EQ(run(R"({"cmd":"pause","id":2})"),
              "{\"id\":2,\"ok\":false,\"error\":\"pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, "
              "gpu_frame_dump, etc.) instead of synthesizing a snapshot\"}\n");
    EXPECT_EQ(run(R"({"cmd":"synth_recurse","id":2})"), "");
}

// The write recorder hears every RAM store from the moment it attaches, the ones compiled code
// and the interpreter land directly too, and no request changes that: a frame's fingerprint
// counts the same stores whenever a client first asks for something.
TEST(DebugServerHooks, StoreRecorderHearsDirectStoresFromTheStartWhateverTheRequests) {
    CPUState cpu{};
    guest_harness_boot(&cpu, 0x80010000);
    const uint32_t saved = g_psx_ram_store_hooks;
    g_psx_ram_store_hooks = 0;
    {
        const AttachedRecorders attached;  // after the boot, which registers the machine's own hooks
        const auto heard = [&cpu] {
            const uint64_t before = g_dbg.write_count;
            psx_store<4>(&cpu, 0x80100000, 0x12345678);
            return g_dbg.write_count - before;
        };
        EXPECT_EQ(heard(), 1u) << "before any request";
        for (const char* line : {"ping", "ping \r", R"({"cmd":"ping","id":3})", "frame"}) {
            EXPECT_EQ(run(line).rfind("{\"id\":", 0), 0u) << line;
            EXPECT_EQ(heard(), 1u) << "after " << line;
        }
    }
    g_psx_ram_store_hooks = saved;
}

TEST(DebugServerReplies, WatchSlotsAndInputRouteLimits) {
    for (int i = 0; i < 8; ++i) EXPECT_NE(run(R"({"cmd":"watch","addr":"80010000"})").find("\"slot\":"), std::string::npos);
    EXPECT_EQ(run(R"({"cmd":"watch","id":1,"addr":"80010000"})"),
              "{\"id\":1,\"ok\":false,\"error\":\"all watchpoint slots full (max 8)\"}\n");
    EXPECT_EQ(run(R"({"cmd":"unwatch","id":1,"addr":"80020000"})"), "{\"id\":1,\"ok\":false,\"error\":\"watchpoint not found\"}\n");
    EXPECT_EQ(run(R"({"cmd":"unwatch","id":1,"addr":"80010000"})"), "{\"id\":1,\"ok\":true}\n");
    std::memset(g_dbg_watch, 0, sizeof g_dbg_watch);

    run(R"({"cmd":"input_route_clear"})");
    for (int i = 0; i < 4096; ++i) run(R"({"cmd":"input_route_append","frames":1,"buttons":65535})");
    EXPECT_EQ(run(R"({"cmd":"input_route_append","id":3,"frames":1,"buttons":1})"),
              "{\"id\":3,\"ok\":false,\"error\":\"input route is full\"}\n");
    EXPECT_EQ(run(R"({"cmd":"input_route_append","id":3,"frames":1,"buttons":65536})"),
              "{\"id\":3,\"ok\":false,\"error\":\"buttons must be a 16-bit pad word\"}\n");
    run(R"({"cmd":"input_route_clear"})");
    EXPECT_EQ(run(R"({"cmd":"input_route_start","id":4})"), "{\"id\":4,\"ok\":false,\"error\":\"input route is empty\"}\n");
}

TEST(DebugServerPng, TwoByOneIsOneFinalStoredBlockThatZlibReads) {
    const fs::path file = fs::temp_directory_path() / "kv_dbg_png_test.png";
    const uint8_t rgb[6] = {255, 0, 0, 0, 128, 255};
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(png_write_rgb(f, rgb, 2, 1), 1);
    std::fclose(f);
    const std::string script = R"(
import struct, sys, zlib
b = open(sys.argv[1], 'rb').read()
assert b[:8] == b'\x89PNG\r\n\x1a\n'
p, chunks = 8, []
while p < len(b):
    n, = struct.unpack('>I', b[p:p+4]); t = b[p+4:p+8]; d = b[p+8:p+8+n]
    crc, = struct.unpack('>I', b[p+8+n:p+12+n]); assert crc == zlib.crc32(t + d), t
    chunks.append((t, d)); p += 12 + n
names = [t.decode() for t, _ in chunks]
z = dict(chunks)[b'IDAT']
w, h, depth, colour = struct.unpack('>IIBB', dict(chunks)[b'IHDR'][:10])
print(names, w, h, depth, colour, z[2], struct.unpack('<HH', z[3:7]), zlib.decompress(z).hex())
)";
    EXPECT_EQ(py(script, {file.string()}), "['IHDR', 'IDAT', 'IEND'] 2 1 8 2 1 (7, 65528) 00ff00000080ff");
    fs::remove(file);
}

TEST(DebugServerHooks, TraceRangeLists) {
    WtraceRange r[8];
    EXPECT_EQ(psx_debug_parse_trace_ranges(" 0x80010000 , 0x80010100 ; 0x1000,0x2000 ", r, 8), 2);
    EXPECT_EQ(r[0].lo, 0x00010000u);
    EXPECT_EQ(r[0].hi, 0x00010100u);
    EXPECT_EQ(r[1].lo, 0x1000u);
    EXPECT_EQ(r[1].hi, 0x2000u);
    struct Case {
        const char* text;
        int max, want;
    } cases[] = {
        {"0x2000,0x1000", 8, -1},    // start above end
        {"1,2;", 8, -1},             // trailing separator
        {"1,2;3,4;5,6", 2, -2},      // past max
        {"", 8, 0},                  // empty
        {"  \t", 8, 0},              // white only
        {"-1,5", 8, -1},             // negative
        {"1;2", 8, -1},              // no comma
        {"1,0x100000000", 8, -1},    // past 32 bits
        {"1,2 x", 8, -1},            // junk after a range
    };
    for (const Case& c : cases) EXPECT_EQ(psx_debug_parse_trace_ranges(c.text, r, c.max), c.want) << c.text;
    EXPECT_EQ(psx_debug_parse_trace_ranges(nullptr, r, 8), -1);
    EXPECT_EQ(psx_debug_parse_trace_ranges("1,2", r, -1), -1);
}

TEST(DebugServerHooks, InputRouteThenOverrideThenFrames) {
    DebugInput& in = g_dbg_input;
    in = DebugInput{};
    in.route[0] = {2, 0xFFBF};
    in.route[1] = {1, 0xFFEF};
    in.route_count = 2;
    in.route_remaining = 2;
    in.route_active = 1;
    in.override_buttons = 0xFFFE;
    in.frames = 1;
    const int want[] = {0xFFBF, 0xFFBF, 0xFFEF, 0xFFFE, -1};
    for (int w : want) EXPECT_EQ(debug_server_get_input_override(), w);

    // frames 0 holds until cleared; press sets the axes only when one is given.
    EXPECT_EQ(run(R"({"cmd":"press","buttons":65534,"frames":0})"), "{\"id\":0,\"ok\":true}\n");
    for (int k = 0; k < 3; ++k) EXPECT_EQ(debug_server_get_input_override(), 0xFFFE);
    uint8_t axes[4];
    EXPECT_EQ(debug_server_get_axis_override(axes), 0);
    run(R"({"cmd":"press","buttons":1,"ry":300})");
    ASSERT_EQ(debug_server_get_axis_override(axes), 1);
    EXPECT_EQ(axes[0], 0x80);
    EXPECT_EQ(axes[3], 0xFF);
    run(R"({"cmd":"clear_input"})");
    EXPECT_EQ(debug_server_get_input_override(), -1);
}

TEST(DebugServerHooks, CycleWatchDisarmsAtItsLimitAndIgnoresARepeat) {
    EXPECT_NE(run(R"({"cmd":"cyc_watch","pc":"80012340","n":3})").find("\"max_hits\":3"), std::string::npos);
    {
        const AttachedRecorders attached;
        const uint64_t saved = psx_cycle_count;
        for (int k = 0; k < 5; ++k) {
            psx_cycle_count = 1000 + uint64_t(k / 2) * 10;  // every cycle count comes twice
            psx_trace_transfer(0x80012340, nullptr);
        }
        EXPECT_EQ(g_dbg_cyc.hits, 3u);
        EXPECT_EQ(g_dbg_cyc.armed, 0);
        EXPECT_EQ(g_dbg_cyc.ring[2].cycles, 1020u);
        psx_trace_transfer(0x80012340, nullptr);
        EXPECT_EQ(g_transfer_watch_armed, 0) << "nothing armed: the interpreter stops reporting transfers";
        psx_cycle_count = saved;
    }
    EXPECT_EQ(run(R"({"cmd":"cyc_watch","id":1})"), "{\"id\":1,\"ok\":false,\"error\":\"cyc_watch requires pc\"}\n");
    run(R"({"cmd":"cyc_watch_clear"})");
}

}  // namespace

namespace {
// read_ram takes RAM and its mirrors straight from memory and everything else through the bus:
// across every edge the two meet at, the reply holds what byte reads through the bus give.
TEST(DebugServerReplies, ReadRamAgreesWithTheBusAcrossRegionEdges) {
    CPUState cpu{};
    guest_harness_boot(&cpu, 0x80010000);
    uint8_t* ram = memory_get_ram_ptr();
    for (uint32_t i = 0; i < kRamSize; ++i) ram[i] = uint8_t(i * 7 + (i >> 11));
    struct Case {
        uint32_t addr, len;
    };
    const Case cases[] = {
        {0x80000000, 64},           // KSEG0
        {0x801FFFF0, 48},           // the end of RAM into its first mirror
        {0x007FFFFC, 8},            // the last mirror's end into the unmapped gap
        {0xA01FFFFE, 4},            // KSEG1 wrap
        {0x1F7FFFFC, 8},            // the expansion gap into the scratchpad
        {0xBFBFFFF0, 32},           // the last gap bytes before the BIOS, then the BIOS
        {0xFFFFFFFE, 4},            // KSEG2, then the 32-bit wrap back to RAM
        {0x00000000, 2'097'152},    // all of RAM
    };
    for (const Case& c : cases) {
        std::string want;
        for (uint32_t k = 0; k < c.len; ++k) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", psx_read_byte(c.addr + k) & 0xFF);
            want += two;
        }
        char line[96];
        std::snprintf(line, sizeof line, R"({"cmd":"read_ram","id":5,"addr":"%08X","len":%u})", c.addr, c.len);
        const std::string reply = run(line);
        char head[96];
        std::snprintf(head, sizeof head, R"({"id":5,"ok":true,"addr":"0x%08X","len":%u,"hex":")", c.addr, c.len);
        EXPECT_EQ(reply, head + want + "\"}\n") << std::hex << c.addr;
    }
}

// The word logs a command armed go off after a minute of frames without such a command, and stay
// while an instruction-log freeze waits to fire.
TEST(DebugServerHooks, WordLogsGoOffWhenNoCommandAsksForThem) {
    AttachedRecorders attached;
    const uint64_t frames = s_frame_count;
    const auto armed = [] { return (g_dirty_log_arm & kDirtyLogWords) != 0; };
    run(R"({"cmd":"dirty_flow_log"})");
    ASSERT_TRUE(armed());
    s_frame_count += kWordLogIdleFrames - 1;
    debug_server_record_frame();
    EXPECT_TRUE(armed());
    run(R"({"cmd":"dirty_insn_log"})");  // asking again restarts the wait
    s_frame_count += kWordLogIdleFrames - 1;
    debug_server_record_frame();
    EXPECT_TRUE(armed());
    ++s_frame_count;
    debug_server_record_frame();
    EXPECT_FALSE(armed()) << "the interpreter gets its fast loop back";

    run(R"({"cmd":"insn_freeze","addr":"80040000","nth":3})");
    s_frame_count += 10 * kWordLogIdleFrames;
    debug_server_record_frame();
    EXPECT_TRUE(armed()) << "a freeze that has not fired keeps them";
    g_insn_log_frozen = 1;
    debug_server_record_frame();
    EXPECT_FALSE(armed());
    g_insn_freeze_addr = 0;
    g_insn_log_frozen = 0;
    g_insn_freeze_nth = 1;
    s_frame_count = frames;
}

// A guest program that switches threads, run with the recorders attached as a started server has
// them: its saves, restores and ChangeThread calls land in the thread-event ring.
TEST(DebugServerHooks, ThreadEventsOfAGuestProgramThatSwitchesThreads) {
    run(R"({"cmd":"thread_trace_clear"})");
    ASSERT_TRUE(g_dbg.sreg.alloc());
    run(R"({"cmd":"sreg_trace_clear"})");
    {
        CPUState cpu{};
        ASSERT_NE(guest_harness_boot_exe(&cpu, guest_harness_exe_path("threads")), 0u);
        const AttachedRecorders attached;  // after the boot, which registers the machine's own hooks
        guest_harness_run(&cpu, 50'000'000);
    }
    const std::string reply = run(R"({"cmd":"thread_trace","id":6,"count":2048})");
    const std::string kinds = py("import json,sys\nd=json.loads(sys.argv[1])\n"
                                 "print(sorted(set(e['name'] for e in d['entries'])), d['total']==d['emitted'], d['id'])",
                                 {reply});
    EXPECT_EQ(kinds, "['restore', 'save', 'syscall3_enter'] True 6") << reply.substr(0, 400);
    const std::string tcb_only = run(R"({"cmd":"thread_trace","tcb":"0x0","count":5})");
    EXPECT_NE(tcb_only.find("\"emitted\":"), std::string::npos);
    run(R"({"cmd":"thread_trace_clear"})");

    // The saved-register trace of the same run: the first thread keeps s2 = 0xA5A5A5A5 and counts
    // its rounds in s1, so each of its events shows the count and the one before it.
    const std::string first = run(R"({"cmd":"sreg_trace_dump","id":2,"tcb":"80102000","count":4096})");
    EXPECT_EQ(py("import json,sys\nd=json.loads(sys.argv[1])\ne=d['entries']\n"
                 "print(len(e) >= 10, {x['s2'] for x in e}, {x['reason'] for x in e}, d['emitted'] == len(e),\n"
                 "      all(b['prev_s1'] == a['s1'] and int(b['seq']) > int(a['seq']) for a, b in zip(e, e[1:])))",
                 {first}),
              "True {'0xA5A5A5A5'} {1, 2} True True")
        << first.substr(0, 600);
    const std::string stats = run(R"({"cmd":"sreg_trace_stats","id":3})");
    EXPECT_EQ(py("import json,sys\nd=json.loads(sys.argv[1])\nprint(d['total'] > 0, d['available'] == d['total'], d['capacity'])", {stats}),
              "True True 262144");
    run(R"({"cmd":"sreg_trace_clear"})");
    EXPECT_EQ(run(R"({"cmd":"sreg_trace_find","id":4})"), "{\"id\":4,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}\n");
}

// Saves and restores of two threads, the second with s0 and s1 both zero at its second event:
// the search finds that event and lists the window around it.
TEST(DebugServerHooks, SavedRegisterSearchFindsTheZeroedThreadAndItsWindow) {
    ASSERT_TRUE(g_dbg.sreg.alloc());
    run(R"({"cmd":"sreg_trace_clear"})");
    {
        const AttachedRecorders attached;
        CPUState c{};
        c.r[29] = 0x801FF000;
        struct Event {
            uint32_t kind, tcb, s0, s1;
        } events[] = {{1, 0x100, 7, 8}, {2, 0x200, 3, 4}, {1, 0x200, 0, 0}, {2, 0x100, 7, 9}, {1, 0x100, 5, 5}};
        for (const Event& e : events) {
            c.r[16] = e.s0;
            c.r[17] = e.s1;
            psx_trace_thread(e.kind, &c, e.kind == 1 ? e.tcb : 0, e.kind == 2 ? e.tcb : 0, 0x80010000);
        }
    }
    const char* script = "import json,sys\nd=json.loads(sys.argv[1])\n"
                         "print(d['found'], d.get('match_seq'), [(e['seq'], e['tcb'], e['reason'], e['prev_s0']) for e in d['entries']])";
    struct Case {
        const char* request;
        const char* want;
    } cases[] = {
        {R"({"cmd":"sreg_trace_find","yield_only":0,"window":1})",
         "True 2 [(1, '0x00000200', 2, '0x00000000'), (2, '0x00000200', 1, '0x00000003'), (3, '0x00000100', 2, '0x00000007')]"},
        {R"({"cmd":"sreg_trace_find","yield_only":0,"window":0})", "True 2 [(2, '0x00000200', 1, '0x00000003')]"},
        {R"({"cmd":"sreg_trace_find","yield_only":0,"window":80,"tcb":"100"})", "False None []"},
        {R"({"cmd":"sreg_trace_find","yield_only":0,"zero":0,"newest":1,"window":0,"tcb":"100"})",
         "True 4 [(4, '0x00000100', 1, '0x00000007')]"},
        {R"({"cmd":"sreg_trace_find","window":3})", "False None []"},  // no yield function in the trace
    };
    for (const Case& k : cases) EXPECT_EQ(py(script, {run(k.request)}), k.want) << k.request;
    // The dump's default is the last "count" entries, oldest first; a filter scans them all.
    const char* seqs = "import json,sys\nd=json.loads(sys.argv[1])\nprint([e['seq'] for e in d['entries']], d['oldest_seq'])";
    EXPECT_EQ(py(seqs, {run(R"({"cmd":"sreg_trace_dump","count":2})")}), "[3, 4] 0");
    EXPECT_EQ(py(seqs, {run(R"({"cmd":"sreg_trace_dump","count":2,"newest":1,"frame_lo":0,"tcb":"200"})")}), "[2, 1] 0");
    EXPECT_EQ(py(seqs, {run(R"({"cmd":"sreg_trace_dump","seq_lo":3})")}), "[3, 4] 0");
    run(R"({"cmd":"sreg_trace_clear"})");
}
}  // namespace
