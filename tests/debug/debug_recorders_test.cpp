// The recorders the debug server arms, driven through the hooks the dispatcher and the GPU call,
// and read back through their commands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/trace_hooks.h"
#include "debug/debug_server_internal.h"
#include "debug/debug_trace_recorders.h"
#include "devices/sio.h"
#include "gpu/gpu.h"
#include "gpu/gpu_debug.h"
#include "debug_reply.h"

using debug_test::run;

namespace {

// Matches may overlap, since the search resumes one character after each hit: "aa" occurs twice in
// "aaa". The needles used here are quoted keys that cannot overlap themselves, so the result
// equals the number of elements.
size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
}

// A list request, the text its first element begins with (null: none) and how many it lists
// (elements counted by a key each element has once).
struct ListCase {
    const char* request;
    const char* first;
    size_t listed;
};
// Both checks run for each case, and a failure prints the request with its reply. The
// first-element text must follow "entries":[ directly, so it fixes the order of the listing as
// well as its content. A reply that names its list otherwise, as evcb_walk_dump does with
// "snapshots", has to pass null for it.
void expect_lists(const std::string& per_element, const std::vector<ListCase>& cases) {
    for (const ListCase& c : cases) {
        const std::string r = run(c.request);
        EXPECT_EQ(count_of(r, per_element), c.listed) << c.request << " -> " << r;
        if (c.first) {
            EXPECT_NE(r.find(std::string("\"entries\":[") + c.first), std::string::npos) << c.request << " -> " << r;
        }
    }
}

// The dispatcher's bracket around one step: the step's own work happens in between.
struct Dispatcher {
    CPUState cpu{};
    // Advances the cycle count before the hook runs, so two entries never share a cycle; the probe
    // test needs this, because an arrival reported again at the same cycle counts once. The token
    // returned must go back to exit() for the same step, and is 0 when no hook is installed.
    uint64_t enter(uint32_t target) {
        ++psx_cycle_count;
        return g_core_trace.step_enter ? g_core_trace.step_enter(&cpu, target) : 0;
    }
    void exit(uint32_t target, uint64_t token) {
        // The hook is looked up again here, not remembered from enter(), because an enter hook may
        // install the exit hook for the step that is just starting, as the event-call recorder
        // does.
        if (g_core_trace.step_exit) g_core_trace.step_exit(&cpu, target, token);
    }
    // A call that returns to its caller with v0.
    void call(uint32_t target, uint32_t v0) {
        const uint64_t t = enter(target);
        cpu.r[2] = v0;
        // A pc of 0 marks the step as a return. A nonzero pc, as the pairing test sets by hand,
        // makes the function recorder count a tail call instead.
        cpu.pc = 0;
        exit(target, t);
    }
};

class DebugServerRecorders : public ::testing::Test {
protected:
    void SetUp() override {
        // Taken before the recorders attach, so that TearDown can put back the hooks that were
        // installed before this test.
        saved_ = g_core_trace;
        debug_trace_recorders_attach();
        fn_trace_clear();
        evcb_walk_clear();
        // Recorders stamp records with this counter; the expected replies below rely on it and
        // show "frame":7.
        s_frame_count = 7;
    }
    void TearDown() override {
        g_sio_ctrl_observer = nullptr;
        fn_trace_set_active(0);
        pc_probe_reset();
        // Restored after the function recorder and the probes are switched off, because arming and
        // disarming recorders rewrites these hooks and would otherwise alter the restored set.
        g_core_trace = saved_;
        g_gpu_gp1_observer = nullptr;
        g_psx_dispatch_depth = 0;
        evcb_walk_clear();
    }
    // GoogleTest builds a new fixture for each test, so the registers start at zero; within a test
    // they keep their values from call to call, and later records show what earlier lines set.
    Dispatcher d;

private:
    CoreTraceHooks saved_{};
};

TEST_F(DebugServerRecorders, RecordersStayOffUntilArmed) {
    // Attached: only the BIOS-call watch is on, so the dispatcher calls the enter hook alone.
    EXPECT_NE(g_core_trace.step_enter, nullptr);
    EXPECT_EQ(g_core_trace.step_exit, nullptr);
    d.call(0x80012000, 1);
    EXPECT_NE(run(R"({"cmd":"fn_stats"})").find("\"entry_total\":0,\"exit_total\":0,"), std::string::npos);
    // No window is given, yet the command still arms the recorder: the exit hook appears, and
    // fn_disable removes it again.
    run(R"({"cmd":"fn_filter"})");
    EXPECT_NE(g_core_trace.step_exit, nullptr);
    run(R"({"cmd":"fn_disable"})");
    EXPECT_EQ(g_core_trace.step_exit, nullptr);
}

// Nests calls so that entries and exits number differently, then checks how each record names its
// partner. Entry 0 is closed by exit 1, entry 1 by exit 0, and entry 2 by none.
TEST_F(DebugServerRecorders, FunctionEntriesPairWithTheirExits) {
    run(R"({"cmd":"fn_filter","lo":"80010000","hi":"80020000"})");
    d.cpu.r[4] = 0x11;
    d.cpu.r[31] = 0x80010100;
    const uint64_t outer = d.enter(0x80012000);  // entry 0, depth 0
    // Registers a0 and ra are not changed for this inner call, so its record repeats the 0x11 and
    // 0x80010100 of the outer one.
    d.call(0x80013000, 0x55);                    // entry 1 / exit 0, depth 1
    d.call(0x00001000, 0x66);                    // outside the window: not recorded
    const uint64_t lost = d.enter(0x80014000);   // entry 2: unwound by an exception, never exits
    (void)lost;
    d.cpu.r[2] = 0x77;
    d.cpu.pc = 0x80015000;  // the step moves on instead of returning: a tail transfer
    d.exit(0x80012000, outer);  // exit 1 matches entry 0 and drops entry 2's frame

    const std::string st = run(R"({"cmd":"fn_stats"})");
    // Three entries fall inside the window and two of them exit. The outer exit's token reaches
    // past the frame of entry 2, which is dropped and counted as one unmatched return, so the
    // stack still ends at 0. Only the outer exit had a nonzero pc, hence one tail call.
    EXPECT_NE(st.find("\"entry_total\":3,\"exit_total\":2,\"stack_top\":0,\"unmatched_returns\":1,\"stack_overflows\":0,"
                      "\"tail_calls\":1,"),
              std::string::npos)
        << st;
    // With three entries recorded, a count of 2 lists the oldest two, oldest first; fn_entry_tail
    // further down takes the newest instead.
    EXPECT_EQ(run(R"({"cmd":"fn_entry_dump","id":3,"count":2})"),
              "{\"id\":3,\"ok\":true,\"total\":3,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":3,\"entries\":["
              "{\"seq\":0,\"func\":\"0x80012000\",\"ra\":\"0x80010100\",\"a0\":\"0x00000011\",\"a1\":\"0x00000000\",\"a2\":\"0x00000000\","
              "\"a3\":\"0x00000000\",\"t1\":\"0x00000000\",\"s0\":\"0x00000000\",\"s1\":\"0x00000000\",\"s2\":\"0x00000000\","
              "\"s3\":\"0x00000000\",\"depth\":0,\"frame\":7,\"exit_seq\":1},"
              "{\"seq\":1,\"func\":\"0x80013000\",\"ra\":\"0x80010100\",\"a0\":\"0x00000011\",\"a1\":\"0x00000000\",\"a2\":\"0x00000000\","
              "\"a3\":\"0x00000000\",\"t1\":\"0x00000000\",\"s0\":\"0x00000000\",\"s1\":\"0x00000000\",\"s2\":\"0x00000000\","
              "\"s3\":\"0x00000000\",\"depth\":1,\"frame\":7,\"exit_seq\":0}],\"emitted\":2}\n");
    // Exits are numbered in the order the steps return, so the inner call comes first; entry_seq
    // leads back to the entry.
    EXPECT_EQ(run(R"({"cmd":"fn_exit_dump","id":4})"),
              "{\"id\":4,\"ok\":true,\"total\":2,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":2,\"entries\":["
              "{\"seq\":0,\"entry_seq\":1,\"func\":\"0x80013000\",\"v0\":\"0x00000055\",\"v1\":\"0x00000000\",\"depth\":1,\"frame\":7},"
              "{\"seq\":1,\"entry_seq\":0,\"func\":\"0x80012000\",\"v0\":\"0x00000077\",\"v1\":\"0x00000000\",\"depth\":0,\"frame\":7}],"
              "\"emitted\":2}\n");
    // The request keys narrow the range: an address window, a sequence window, a clamped count.
    struct Case {
        // The upper address is exclusive: 80013000 to 80014000 lists one entry although 80014000
        // was entered too. An upper sequence of 99 is cut to the 3 entries there are, and a count
        // of 0 is raised to 1.
        const char* request;
        size_t emitted;
    } cases[] = {
        {R"({"cmd":"fn_entry_dump","addr_lo":"80013000","addr_hi":"80014000"})", 1},
        {R"({"cmd":"fn_entry_dump","seq_lo":"2"})", 1},
        {R"({"cmd":"fn_entry_dump","seq_lo":"0","seq_hi":"99"})", 3},
        {R"({"cmd":"fn_entry_dump","count":0})", 1},
        {R"({"cmd":"fn_entry_tail","count":2})", 2},
        {R"({"cmd":"fn_exit_dump","addr_lo":"0x80012000","addr_hi":"0x80012001"})", 1},
    };
    for (const Case& c : cases) {
        const std::string r = run(c.request);
        EXPECT_EQ(count_of(r, "\"func\":"), c.emitted) << c.request << " -> " << r;
    }
    EXPECT_EQ(run(R"({"cmd":"fn_entry_tail","count":1,"id":5})").rfind("{\"id\":5,\"ok\":true,\"total\":3,\"entries\":[{\"seq\":2,", 0),
              0u);
    run(R"({"cmd":"fn_clear"})");
    EXPECT_NE(run(R"({"cmd":"fn_stats"})").find("\"entry_total\":0,\"exit_total\":0,\"stack_top\":0,\"unmatched_returns\":0,"),
              std::string::npos);
}

TEST_F(DebugServerRecorders, DeepNestingCountsOverflowsAndStillUnwinds) {
    run(R"({"cmd":"fn_filter","lo":"0","hi":"FFFFFFFF"})");
    std::vector<uint64_t> tokens;
    // Three entries more than the shadow stack can hold, so exactly three overflows are expected.
    for (int i = 0; i < kFnStackMax + 3; ++i) tokens.push_back(d.enter(0x80010000 + 4 * uint32_t(i)));
    // Unwinds innermost first. The test i-- > 0 compares before it decrements, which lets the
    // unsigned index reach 0 without wrapping. The first three exits belong to entries that got no
    // frame; they must neither pop another entry's frame nor count as unmatched.
    for (size_t i = tokens.size(); i-- > 0;) d.exit(0x80010000 + 4 * uint32_t(i), tokens[i]);
    const std::string st = run(R"({"cmd":"fn_stats"})");
    EXPECT_NE(st.find("\"stack_top\":0,\"unmatched_returns\":0,\"stack_overflows\":3,"), std::string::npos) << st;
}

// A call is recorded at its vector with func 0, and the function is filled in from the step that
// follows the table dispatcher. The call number travels in r9 (t1).
TEST_F(DebugServerRecorders, BiosCallsLearnTheirFunctionFromTheTableDispatch) {
    d.cpu.r[9] = 0x2A;  // A(2Ah)
    d.cpu.r[4] = 0x80100000;
    d.cpu.r[31] = 0x80012344;
    d.call(0xA0, 0);          // the vector
    d.call(0x00000D00, 0);    // the kernel's table dispatcher
    d.call(0x000012F0, 0);    // the function the table names
    d.cpu.r[9] = 0x05;        // B(05h) and C(05h): the first answered at once (no table dispatch)
    d.call(0xB0, 0);
    // Arriving at ra ends the wait for a table dispatch, so the B(05h) record keeps func 0 and
    // cannot pick up the function of the next call.
    d.call(0x80012344, 0);    // back at ra
    d.call(0xC0, 0);
    d.call(0x00000E00, 0);
    d.call(0x00000E40, 0);
    d.call(0x800000A0, 0);    // a KSEG0 spelling of the A vector, A(05h)
    const std::string tail = run(R"({"cmd":"bioscall_dump","tail":9,"id":2})");
    // Asking for 9 when only 4 calls were made returns the 4.
    EXPECT_EQ(count_of(tail, "\"seq\":"), 4u) << tail;
    EXPECT_NE(tail.find("{\"seq\":0,\"table\":\"0x000000A0\",\"index\":42,\"func\":\"0x000012F0\",\"a0\":\"0x80100000\","),
              std::string::npos)
        << tail;
    EXPECT_NE(tail.find("{\"seq\":1,\"table\":\"0x000000B0\",\"index\":5,\"func\":\"0x00000000\""), std::string::npos) << tail;
    EXPECT_NE(tail.find("{\"seq\":2,\"table\":\"0x000000C0\",\"index\":5,\"func\":\"0x00000E40\""), std::string::npos) << tail;
    struct Case {
        // Both reply forms carry "index" once per element, so one count serves for lists and
        // tallies. The table may be given in decimal: 160 is 0xA0 and matches A(2Ah) and A(05h).
        // The tail is cut before the filter applies: the last two calls both have index 5, so
        // index 42 finds nothing among them, while a tail of 99 reaches it.
        const char* request;
        size_t listed;
    } cases[] = {
        {R"({"cmd":"bioscall_dump"})", 4},
        {R"({"cmd":"bioscall_dump","index":5})", 3},
        {R"({"cmd":"bioscall_dump","index":5,"table":"0xB0"})", 1},
        {R"({"cmd":"bioscall_dump","table":"160"})", 2},
        {R"({"cmd":"bioscall_dump","tail":2,"index":42})", 0},
        {R"({"cmd":"bioscall_dump","tail":99,"index":42})", 1},
    };
    for (const Case& c : cases) {
        const std::string r = run(c.request);
        EXPECT_EQ(count_of(r, "\"index\":"), c.listed) << c.request << " -> " << r;
    }
    // Without a tail the reply tallies calls by table and index. The filter narrows only the
    // counts list; total and unique still cover all four calls.
    EXPECT_EQ(run(R"({"cmd":"bioscall_dump","id":3,"index":42})"),
              "{\"id\":3,\"ok\":true,\"total\":4,\"unique\":4,\"counts\":[{\"table\":\"0x000000A0\",\"index\":42,\"count\":1}]}\n\n");
}

TEST_F(DebugServerRecorders, CardCallsAreTracedWithRepeatsFolded) {
    // SetUp does not clear this ring, and the totals and sequence numbers below must start from 0.
    run(R"({"cmd":"card_mgr_clear"})");
    d.cpu.r[9] = 0x4F;  // B(4Fh) read a sector
    d.cpu.r[4] = 0;
    d.cpu.r[5] = 0x40;
    d.call(0xB0, 0);
    d.call(0xB0, 0);  // the same call again: its repeat count
    // A changed argument is enough to start a new record, even though the function is the same.
    d.cpu.r[5] = 0x41;
    d.call(0xB0, 0);
    d.cpu.r[9] = 0x2A;  // not a card call
    d.call(0xA0, 0);
    d.cpu.r[9] = 0xAB;  // A(ABh) card info
    d.call(0xA0, 0);
    const std::string all = run(R"({"cmd":"card_mgr_trace","id":2})");
    // The traced func joins the vector and the call number: B0 and 4F give 0xB04F. Five calls
    // leave three records, since one was folded into the first as rep 1 and A(2Ah) was ignored.
    EXPECT_EQ(all.rfind("{\"id\":2,\"ok\":true,\"total\":3,\"oldest\":0,\"entries\":[{\"seq\":0,\"src\":1,\"rep\":1,\"frame\":7,"
                        "\"func\":\"0x0000B04F\",",
                        0),
              0u)
        << all;
    EXPECT_NE(all.find("\"a1\":\"0x00000041\""), std::string::npos);
    EXPECT_NE(all.find("\"func\":\"0x0000A0AB\""), std::string::npos);
    EXPECT_NE(all.find(",\"s9f20\":\"0x"), std::string::npos);
    EXPECT_NE(all.find(",\"s756c\":\"0x"), std::string::npos);
    // Here newest lists backwards from seq 2, and before is exclusive: 2 yields seq 0 and 1, 0
    // yields nothing. A count of 0 becomes 1 and picks the latest record.
    expect_lists("\"src\":", {
                                   {R"({"cmd":"card_mgr_trace","newest":1,"count":2})", "{\"seq\":2,", 2},
                                   {R"({"cmd":"card_mgr_trace","before":2})", "{\"seq\":0,", 2},
                                   {R"({"cmd":"card_mgr_trace","before":0})", nullptr, 0},
                                   {R"({"cmd":"card_mgr_trace","count":0})", "{\"seq\":2,", 1},
                               });
    // Many records: every one listed whole.
    for (uint32_t i = 0; i < 300; ++i) {
        d.cpu.r[9] = 0x4E;
        // A different a0 on each pass keeps the calls from folding into one record with a repeat
        // count.
        d.cpu.r[4] = i;
        d.call(0xB0, 0);
    }
    const std::string many = run(R"({"cmd":"card_mgr_trace","count":300})");
    EXPECT_EQ(count_of(many, "\"s756c\""), 300u);
    // The closing brackets show that the long reply was finished and not cut at a buffer limit.
    EXPECT_EQ(many.substr(many.size() - 3), "]}\n");
    run(R"({"cmd":"card_mgr_clear"})");
    EXPECT_EQ(run(R"({"cmd":"card_mgr_trace","id":3})"), "{\"id\":3,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[]}\n");
}

TEST_F(DebugServerRecorders, Gp1WritesAreTracedWithTheirFrames) {
    gpu_write_gp1(0x03000001);  // display off, frame 7
    s_frame_count = 8;
    gpu_write_gp1(0x05000000);  // display start, frame 8
    gpu_write_gp1(0x03000000);  // display on, frame 8
    const std::string all = run(R"({"cmd":"gp1_dump","id":2})");
    EXPECT_EQ(all.rfind("{\"id\":2,\"ok\":true,\"total\":3,\"available\":3,\"entries\":[{\"seq\":0,\"val\":\"0x03000001\",", 0), 0u) << all;
    EXPECT_NE(all.find("],\"emitted\":3}\n"), std::string::npos);
    // Both frame bounds are inclusive: from frame 8 on there are two writes, up to frame 7 one. A
    // count of 0 becomes 1 and gives the oldest write, unlike card_mgr_trace, which gives the
    // newest.
    expect_lists("\"val\":", {
                                  {R"({"cmd":"gp1_dump","newest":1,"count":1})", "{\"seq\":2,\"val\":\"0x03000000\"", 1},
                                  {R"({"cmd":"gp1_dump","frame_lo":8})", "{\"seq\":1,\"val\":\"0x05000000\"", 2},
                                  {R"({"cmd":"gp1_dump","frame_hi":7})", "{\"seq\":0,\"val\":\"0x03000001\"", 1},
                                  {R"({"cmd":"gp1_dump","count":0})", "{\"seq\":0,\"val\":\"0x03000001\"", 1},
                                  {R"({"cmd":"gp1_dump","frame_lo":9})", nullptr, 0},
                              });
}

TEST_F(DebugServerRecorders, JoyCtrlWritesAreTracedWithTheirByteSequence) {
    sio_init();
    // Read before the writes because the records carry the byte sequence current at each write.
    // Neither control write advances it, so a window on this value finds both.
    const int seq = sio_get_seq();
    sio_write(0x1F80104A, 0x1003);  // JOY_CTRL: select, TX enable
    sio_write(0x1F801048, 0x000D);  // JOY_MODE: not traced
    sio_write(0x1F80104A, 0x0010);  // acknowledge
    const std::string all = run(R"({"cmd":"sio_ctrl_reg_trace","id":2})");
    EXPECT_EQ(all.rfind("{\"id\":2,\"ok\":true,\"total\":2,\"available\":2,\"entries\":[\n{\"seq\":0,\"pc\":", 0), 0u) << all;
    EXPECT_NE(all.find("\"value\":\"0x00001003\",\"byte_seq\":" + std::to_string(seq) + ","), std::string::npos) << all;
    EXPECT_NE(all.find("\n,{\"seq\":1,"), std::string::npos) << "later elements begin with a comma";
    EXPECT_NE(all.find("\"value\":\"0x00000010\""), std::string::npos);
    EXPECT_EQ(count_of(all, "\"width\":2,"), 2u);
    struct Case {
        // Held as std::string because two requests are built at run time from the sequence number.
        // A count of 0 lists nothing here; it is not raised to 1 as in gp1_dump. The window
        // centred on seq + 1 with before 0 starts past both writes.
        std::string request;
        size_t emitted;
    } cases[] = {
        {R"({"cmd":"sio_ctrl_reg_trace","count":1})", 1},
        {R"({"cmd":"sio_ctrl_reg_trace","count":0})", 0},
        {R"({"cmd":"sio_ctrl_reg_window","byte_seq":)" + std::to_string(seq) + "}", 2},
        {R"({"cmd":"sio_ctrl_reg_window","before":0,"after":-1,"byte_seq":)" + std::to_string(seq + 1) + "}", 0},
    };
    for (const Case& c : cases) {
        const std::string r = run(c.request);
        EXPECT_EQ(count_of(r, "\"value\":"), c.emitted) << c.request << " -> " << r;
    }
    run(R"({"cmd":"sio_ctrl_reg_clear"})");
    EXPECT_NE(run(R"({"cmd":"sio_ctrl_reg_trace"})").find("\"total\":0,\"available\":0,"), std::string::npos);
}

TEST_F(DebugServerRecorders, PcProbesCountArrivalsSampleThemAndTraceThem) {
    run(R"({"cmd":"pc_probe_arm","pcs":"0x80012000 0x80013000","n":2})");
    EXPECT_EQ(g_transfer_watch_armed, 1) << "interpreted transfers are watched while armed";
    // One zero and two nonzero values of t0 (r8), matching the t0_zero 1, t0_nonzero 2 and last_t0
    // 6 expected below.
    for (uint32_t t0 : {0u, 5u, 6u}) {
        d.cpu.r[8] = t0;
        d.call(0x80012000, 0);
    }
    // The interpreter reports an arrival the dispatcher has reported at the same cycle: one hit.
    d.enter(0x80013000);
    // No enter() lies between this and the line above, so the cycle count is unchanged and the
    // slot's count stays 1.
    pc_probe_observe(0x80013000, &d.cpu);
    d.call(0x80014000, 0);  // not probed
    const std::string dump = run(R"({"cmd":"pc_probe_dump","id":2})");
    EXPECT_NE(dump.find("{\"id\":2,\"ok\":true,\"armed\":1,\"n_pcs\":2,\"sample_max\":2,\"samples_n\":2,\"slots\":[\n"), std::string::npos)
        << dump;
    // Slots hold addresses without their segment bits, so 0x80012000 is reported as 0x00012000.
    EXPECT_NE(dump.find("{\"pc\":\"0x00012000\",\"count\":3,\"t0_zero\":1,\"t0_nonzero\":2,\"last_t0\":\"0x00000006\","), std::string::npos)
        << dump;
    EXPECT_NE(dump.find("{\"pc\":\"0x00013000\",\"count\":1,"), std::string::npos) << dump;
    // Four hits were counted, but n was 2, so only the first two left a sample. The limit does not
    // apply to the counts or to the trace, which holds all four.
    EXPECT_EQ(count_of(dump, "\"frame\":7,\"t0\""), 2u) << "the sample limit holds";

    // The newest three of four hits, listed oldest first, so the list begins at seq 1.
    const std::string trace = run(R"({"cmd":"probe_trace","count":3,"id":3})");
    EXPECT_EQ(trace.rfind("{\"id\":3,\"ok\":true,\"total\":4,\"available\":4,\"entries\":[\n{\"seq\":1,\"pc\":\"0x00012000\",", 0), 0u)
        << trace;
    EXPECT_EQ(count_of(trace, "\"seq\":"), 3u);
    EXPECT_EQ(run(R"({"cmd":"probe_trace","count":0,"id":4})"),
              "{\"id\":4,\"ok\":true,\"total\":4,\"available\":4,\"entries\":[\n]}\n\n");
    run(R"({"cmd":"probe_clear"})");
    EXPECT_NE(run(R"({"cmd":"probe_trace"})").find("\"total\":0,\"available\":0,"), std::string::npos);
    // probe_clear above empties only the trace; this command also drops the addresses and disarms,
    // so the call that follows has no slot to count in.
    run(R"({"cmd":"pc_probe_clear"})");
    d.call(0x80012000, 0);
    EXPECT_NE(run(R"({"cmd":"pc_probe_dump"})").find("\"armed\":0,\"n_pcs\":0,"), std::string::npos);
}

TEST_F(DebugServerRecorders, ProbePresetsFromTheEnvironment) {
    struct Case {
        // The two variables add up in one address list, with duplicates and zeros dropped.
        // "0x80010000, 0x80010000 0" leaves 1 address, and the 8 of preset 4 plus 8 given ones
        // make 16. The probe is armed only when an address remains.
        const char* nd;   // PSX_ND_INTRO_PROBE (null: unset)
        const char* pcs;  // PSX_PC_PROBE
        int armed, n;
    } cases[] = {
        {nullptr, nullptr, 0, 0},
        {"0", nullptr, 0, 0},
        {"", "", 0, 0},
        {"3", nullptr, 1, 8},
        {"9", "0x80044580", 1, 9},  // list 1 already holds it
        {"0", "0x80010000, 0x80010000 0", 1, 1},
        {"4", "0x80010000 0x80010004 0x80010008 0x8001000C 0x80010010 0x80010014 0x80010018 0x8001001C", 1, 16},
    };
    for (const Case& c : cases) {
        // Addresses from the previous case would otherwise stay in the list and raise n.
        pc_probe_reset();
        if (c.nd) setenv("PSX_ND_INTRO_PROBE", c.nd, 1); else unsetenv("PSX_ND_INTRO_PROBE");
        if (c.pcs) setenv("PSX_PC_PROBE", c.pcs, 1); else unsetenv("PSX_PC_PROBE");
        pc_probe_env_setup();
        EXPECT_EQ(g_pc_probe.armed, c.armed) << (c.nd ? c.nd : "-") << " / " << (c.pcs ? c.pcs : "-");
        EXPECT_EQ(g_pc_probe.n, c.n) << (c.nd ? c.nd : "-") << " / " << (c.pcs ? c.pcs : "-");
    }
    // The environment belongs to the whole process, so a value left set could reach later tests.
    unsetenv("PSX_ND_INTRO_PROBE");
    unsetenv("PSX_PC_PROBE");
}

}  // namespace

namespace {
// The mask folds a segmented address such as 0x80009000 onto its offset in the 2 MB of RAM. Only
// the start address is masked, so the word must lie wholly below the end. The bytes go in host
// order.
void put_word(uint32_t addr, uint32_t v) { std::memcpy(g_psx_ram + (addr & 0x1FFFFF), &v, 4); }

// A kernel event table of n blocks at base, block i of class 0xF0000000 + i and status 0x1000.
void put_event_table(uint32_t base, uint32_t n) {
    // The kernel keeps the table's address at 0x120 and its size in bytes, not blocks, at 0x124;
    // one block takes 28 bytes.
    put_word(0x120, base);
    put_word(0x124, n * 28);
    // Blocks that would cross the end of RAM are skipped, as put_word would wrap their words round
    // to low memory. At base 0x801FFFC0 the second block ends at 0x1FFFF8 and is written; the
    // third would end at 0x200014 and is not.
    for (uint32_t i = 0; i < n && (base & 0x1FFFFF) + 28 * (i + 1) <= 0x200000; ++i) {
        // Class is at offset 0, status at 4 and the handler at 16; the other words of the block
        // are left as they were.
        put_word(base + 28 * i, 0xF0000000 + i);
        put_word(base + 28 * i + 4, 0x1000);
        put_word(base + 28 * i + 16, 0x80020000 + i);
    }
}
}  // namespace

// Follows one event call over several dispatcher steps. A snapshot is taken at the vector and
// another when the call gets back to its caller, and both carry the same fn_entry_seq.
TEST_F(DebugServerRecorders, EventCallsAreWalkedAtEntryAndExit) {
    put_event_table(0x80009000, 3);
    g_psx_dispatch_depth = 1;
    // B(08h) through the vector and the table dispatcher to the function, which opens block 1.
    d.cpu.r[9] = 0x08;
    d.cpu.r[4] = 0xF0000009;
    d.cpu.r[5] = 0x20;
    d.cpu.r[31] = 0x80012344;
    EXPECT_EQ(g_core_trace.step_exit, nullptr);
    uint64_t t = d.enter(0xB0);
    EXPECT_NE(g_core_trace.step_exit, nullptr) << "the call's exit is watched while it runs";
    // The pc now points at the table dispatcher, neither at ra nor at 0, so leaving this step does
    // not end the call and no exit snapshot is taken yet.
    d.cpu.pc = 0x00000D20;
    d.exit(0xB0, t);
    t = d.enter(0x00000D20);
    d.cpu.pc = 0x00001400;
    d.exit(0x00000D20, t);
    t = d.enter(0x00001400);
    // Changed between the two snapshots, so the dump proves that each was read at its own moment:
    // status 0x1000 at entry, 0x2000 at exit.
    put_word(0x80009000 + 28 + 4, 0x2000);
    d.cpu.r[2] = 0xF1000001;
    d.cpu.pc = 0x80012344;  // back at the caller
    d.exit(0x00001400, t);
    EXPECT_EQ(g_core_trace.step_exit, nullptr);
    d.cpu.r[9] = 0x05;  // not an event call
    d.call(0xB0, 0);

    const std::string dump = run(R"({"cmd":"evcb_walk_dump","id":4})");
    EXPECT_EQ(dump.rfind("{\"id\":4,\"ok\":true,\"total\":2,\"entry_count\":1,\"exit_count\":1,\"shown\":2,\"snapshots\":[\n"
                         "{\"seq\":0,\"fn_entry_seq\":0,\"tag\":\"entry\",\"evcb_base\":\"0x80009000\",\"evcb_total_bytes\":84,"
                         "\"entry_count\":3,\"a0\":\"0xF0000009\",\"a1\":\"0x00000020\",\"v0\":\"0x00000000\",",
                         0),
              0u)
        << dump;
    EXPECT_NE(dump.find("{\"i\":1,\"class\":\"0xF0000001\",\"status\":\"0x00001000\",\"spec\":\"0x00000000\",\"mode\":\"0x00000000\","
                        "\"fhandler\":\"0x80020001\"}"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("{\"seq\":1,\"fn_entry_seq\":0,\"tag\":\"exit\",\"evcb_base\":\"0x80009000\",\"evcb_total_bytes\":84,"
                        "\"entry_count\":3,\"a0\":\"0xF0000009\",\"a1\":\"0x00000020\",\"v0\":\"0xF1000001\","),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("{\"i\":1,\"class\":\"0xF0000001\",\"status\":\"0x00002000\","), std::string::npos) << dump;
    EXPECT_EQ(dump.substr(dump.size() - 7), "]}\n]}\n\n") << "each snapshot closes, then the list";
    // Two snapshots of three blocks each.
    EXPECT_EQ(count_of(dump, "\"i\":"), 6u);

    // A call whose level the dispatcher leaves without its return was unwound; a call at the
    // level below then still pairs with its own exit.
    d.cpu.r[9] = 0x0B;
    g_psx_dispatch_depth = 1;
    const uint64_t outer = d.enter(0xB0);
    d.cpu.pc = 0x00000D20;
    d.exit(0xB0, outer);
    g_psx_dispatch_depth = 2;
    d.enter(0xB0);  // an interrupt handler's TestEvent, cut off
    g_psx_dispatch_depth = 1;
    d.cpu.pc = 0;
    // Leaving a step at depth 1 shows that the call begun at depth 2 will not return, so it is
    // counted as unwound. The same step then ends the outer call, since a pc of 0 counts as a
    // return just as ra does.
    d.exit(0x00000D20, outer);
    // Two snapshots from the first call and three from here (two entries, one exit) make 5. Of
    // three entries two exited and one was unwound, so none is pending and the exit hook is gone.
    EXPECT_EQ(run(R"({"cmd":"evcb_walk_stats","id":5})"),
              "{\"id\":5,\"ok\":true,\"total\":5,\"entry_count\":3,\"exit_count\":2,\"unwound_count\":1,\"pending_active\":0,"
              "\"ring_cap\":4096,\"max_entries\":32}\n\n");
    EXPECT_EQ(g_core_trace.step_exit, nullptr);

    // Counts clamp to 1..4096 and to what the ring holds.
    expect_lists("\"fn_entry_seq\":", {
                                          {R"({"cmd":"evcb_walk_dump","count":0})", nullptr, 1},
                                          {R"({"cmd":"evcb_walk_dump","count":-5})", nullptr, 1},
                                          {R"({"cmd":"evcb_walk_dump","count":3})", nullptr, 3},
                                          {R"({"cmd":"evcb_walk_dump","count":99999})", nullptr, 5},
                                          {R"({"cmd":"evcb_walk_dump","count":"x"})", nullptr, 5},
                                      });
}

TEST_F(DebugServerRecorders, EventBlockSnapshotsListWhatTheTableHolds) {
    // This pointer and the ring pointer below are globals used outside this test, so both are put
    // back. The checks are EXPECT, not ASSERT, so a failure still reaches the lines that restore
    // them.
    CPUState* const saved_cpu = debug_cpu_ptr;
    debug_cpu_ptr = nullptr;
    EXPECT_EQ(run(R"({"cmd":"evcb_snapshot","id":2})"), "{\"id\":2,\"ok\":false,\"error\":\"no cpu ptr\"}\n");
    debug_cpu_ptr = &d.cpu;
    struct Case {
        // The reported count comes from the size word, rounded down to whole blocks and capped at
        // 32; the blocks listed must also fit in RAM. That is why the table at 0x801FFFC0 reports
        // 3 but lists 2. A base without segment bits works as well.
        uint32_t base, bytes;
        const char* count;
        size_t listed;
    } cases[] = {
        {0x80009000, 20, "\"entry_count\":0,", 0},     // smaller than one block
        {0x80009000, 40 * 28, "\"entry_count\":32,", 32},  // 40 blocks: the first 32
        {0x801FFFC0, 3 * 28, "\"entry_count\":3,", 2},   // the third would pass the end of RAM
        {0x00009000, 28, "\"entry_count\":1,", 1},
    };
    for (const Case& c : cases) {
        put_event_table(c.base, c.bytes / 28);
        // Overwrites the size put_event_table stored, which is a whole number of blocks: for 20
        // bytes it wrote 0, and the case needs the odd size itself.
        put_word(0x124, c.bytes);
        const std::string r = run(R"({"cmd":"evcb_snapshot"})");
        EXPECT_NE(r.find(c.count), std::string::npos) << r;
        EXPECT_EQ(count_of(r, "\"fhandler\""), c.listed) << r;
        EXPECT_EQ(r.substr(r.size() - 6), "]}\n}\n\n") << r;
    }
    EvcbSnapshot* const ring = g_evcb_walk.ring;
    g_evcb_walk.ring = nullptr;
    EXPECT_EQ(run(R"({"cmd":"evcb_walk_dump","id":3})"), "{\"id\":3,\"ok\":false,\"error\":\"evcb ring not allocated\"}\n");
    g_evcb_walk.ring = ring;
    debug_cpu_ptr = saved_cpu;
}
