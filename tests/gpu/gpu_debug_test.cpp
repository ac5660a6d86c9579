// GPU diagnostics: the GP0 trace ring and counters, the transfer histories, the Gouraud quad
// capture and the texture-correction counters, as the debug server reads them. They live for the
// whole run, so every case compares against what it found before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/cpu_state.h"
#include "core/psx_bios_backend.h"
#include "debug/debug_server.h"
#include "gpu/gpu_debug.h"
#include "gpu/gpu_ws.h"
#include "gpu_test_util.h"

// Sends GP0 commands through the emulated GPU and checks what its diagnostics recorded about them.
// A case prepares guest RAM and registers where they matter, writes the words, then reads
// counters, ring records or history entries back through the getters. Since that state survives
// from case to case, counters are compared as differences and ring records are picked out by frame
// number, which the fixture advances before the body runs. The two transfer histories have a fixed
// size, so their cases start at the current count and skip when it is full.
extern uint64_t s_frame_count;

namespace {

// Two snapshots around a batch of commands give its effect by subtraction. The ring total counts
// records ever written, not those still held, so it keeps rising after the ring wraps.
struct Stats {
    uint64_t words, nop, fill, draw, env, copy, ring;
    static Stats now() {
        Stats s{};
        s.words = gpu_get_gp0_count();
        gpu_get_gp0_stats(&s.nop, &s.fill, &s.draw, &s.env, &s.copy);
        s.ring = gpu_gp0_ring_total();
        return s;
    }
};

// The mask folds a guest address into the 2 MB of RAM and rounds it down to a word: 0x80012008
// becomes offset 0x12008.
void put_word(uint32_t addr, uint32_t v) { std::memcpy(gpu_fake_ram() + (addr & 0x1FFFFC), &v, 4); }

// The buffer is shrunk to the number of records the dump returns. A case that puts more than 64 in
// one frame has to call the dump with a larger buffer, as the ring case does.
std::vector<Gp0TraceRecord> records_of(uint32_t frame) {
    std::vector<Gp0TraceRecord> out(64);
    out.resize(static_cast<size_t>(gpu_gp0_ring_dump_frame(frame, out.data(), 64)));
    return out;
}

class GpuDebug : public ::testing::Test {
protected:
    void SetUp() override {
        gpu_test_fresh();
        cpu = CPUState{};
        debug_cpu_ptr = nullptr;
        // The number is static and rises across cases. A case that uses further frame numbers must
        // leave it at the last one used, or a later case would find foreign records under its own
        // number.
        s_frame_count = ++frame;  // a frame of the test's own, so its records can be picked out
    }
    void TearDown() override { debug_cpu_ptr = nullptr; }
    CPUState cpu{};
    static inline uint64_t frame = 0x7000;
};

TEST_F(GpuDebug, CountsWordsCommandsAndClassesAndRecordsEachCommand) {
    const Stats before = Stats::now();
    const uint32_t op20 = gpu_get_opcode_count(0x20), op48 = gpu_get_opcode_count(0x48);
    // The lengths add up to 1 + 3 + 4 + 1 + 4 + 4 = 17 words. One word too few or too many would
    // make the decoder take parameters for commands and shift the records after it.
    gp0({0x00000000,                                           // nop
         0x02000010, 0x00000000, 0x00010001,                   // fill
         0x200000FF, 0x00000000, 0x00000010, 0x00100000,       // flat triangle
         0xE1000000,                                           // draw mode
         0x80000000, 0x00000000, 0x00100010, 0x00010001,       // VRAM copy
         0x48FFFFFF, 0x00000000, 0x00100010, 0x55555555});     // polyline: start, two vertices, end
    const Stats after = Stats::now();
    EXPECT_EQ(after.words - before.words, 17u) << "every GP0 word, polyline vertices included";
    EXPECT_EQ(after.nop - before.nop, 1u);
    EXPECT_EQ(after.fill - before.fill, 1u);
    EXPECT_EQ(after.draw - before.draw, 2u) << "the triangle and the polyline start";
    EXPECT_EQ(after.env - before.env, 1u);
    EXPECT_EQ(after.copy - before.copy, 1u);
    EXPECT_EQ(gpu_get_opcode_count(0x20), op20 + 1);
    // 0x148 & 0xFF is 0x48, the counter op48 was read from.
    EXPECT_EQ(gpu_get_opcode_count(0x148), op48 + 1) << "the opcode is taken modulo 256";
    EXPECT_EQ(after.ring - before.ring, 6u) << "one record per command, one for the polyline start";

    const std::vector<Gp0TraceRecord> recs = records_of(static_cast<uint32_t>(frame));
    ASSERT_EQ(recs.size(), 6u);
    const uint8_t ops[] = {0x00, 0x02, 0x20, 0xE1, 0x80, 0x48};
    // The polyline took four words, but its record covers the start word alone, hence the final 1.
    const uint8_t ns[] = {1, 3, 4, 1, 4, 1};
    for (size_t i = 0; i < recs.size(); i++) {
        EXPECT_EQ(recs[i].op, ops[i]) << i;
        EXPECT_EQ(recs[i].n, ns[i]) << i;
        EXPECT_EQ(recs[i].seq, static_cast<uint32_t>(before.ring + i)) << i;
        // -1 marks a command that did not arrive through a linked list.
        EXPECT_EQ(recs[i].ot, -1) << i;
    }
    EXPECT_EQ(recs[2].w[3], 0x00100000u);
    EXPECT_EQ(recs[2].w[4], 0u) << "words past the command's count stay zero";
    EXPECT_EQ(recs[5].w[0], 0x48FFFFFFu);
    EXPECT_EQ(recs[5].w[1], 0u);
    EXPECT_EQ(gpu_gp0_ring_capacity(), 0x100000u);
    EXPECT_EQ(gpu_gp0_ring_max_words(), 12);
    // Starts as an impossible span, oldest above newest, so a call that wrote nothing would fail
    // the checks below.
    uint32_t oldest = 1, newest = 0;
    gpu_gp0_ring_frame_span(&oldest, &newest);
    EXPECT_EQ(newest, static_cast<uint32_t>(frame));
    EXPECT_LE(oldest, newest);
}

TEST_F(GpuDebug, RecordCarriesSourceAddressAndLinkedListRank) {
    gpu_ws_begin_linked_list();
    // Ranks count from 0 and include nodes without command words: 0x1000 has rank 0, 0x1004 rank
    // 1. Node and source must be set before the GP0 write, because the record takes them at that
    // moment; ending the list afterwards does not change it.
    gpu_set_gp0_linked_list_node(0x1000, 0);
    gpu_set_gp0_linked_list_node(0x1004, 0);
    gpu_set_gp0_source(0x00012340);
    gpu_write_gp0(0xE1000000);
    gpu_ws_end_linked_list();
    const std::vector<Gp0TraceRecord> recs = records_of(static_cast<uint32_t>(frame));
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].src, 0x00012340u);
    EXPECT_EQ(recs[0].ot, 1) << "two empty nodes met: rank 1";
}

TEST_F(GpuDebug, VramCopyKeepsReturnAddressesFromTheGuestStack) {
    // Stack at 0x801FFF00: a plain word, a return address after a JAL, one after a JALR, noise.
    const uint32_t sp = 0x801FFF00;
    // A MIPS call returns past its delay slot, eight bytes after the call itself. The call at
    // 0x80012000 therefore matches the stack word 0x80012008, and the one at 0x80013000 matches
    // 0x80013008.
    put_word(0x80012000, 0x0C000000);       // jal
    put_word(0x80013000, 0x0040F809);       // jalr ra, v0
    put_word(sp + 0, 0x80012345);           // in range but misaligned
    put_word(sp + 4, 0x80012008);           // after the jal
    put_word(sp + 8, 0x80020000);           // aligned, but no call before it
    put_word(sp + 12, 0x80013008);          // after the jalr
    // Registers 29 and 31 are sp and ra. They and the CPU pointer must be in place before the copy
    // is sent, since the record reads them as it is made.
    cpu.r[29] = sp;
    cpu.r[31] = 0x80015554;
    debug_cpu_ptr = &cpu;
    g_debug_last_store_pc = 0x80016000;
    g_debug_current_func_addr = 0x80017000;
    gp0({0x80000000, 0x00000000, 0x00100010, 0x00010001});
    std::vector<Gp0TraceRecord> recs = records_of(static_cast<uint32_t>(frame));
    ASSERT_EQ(recs.size(), 1u);
    // Finds are stored in stack order without gaps: the rejected words at sp and sp + 8 take no
    // slot, and the unused slot stays 0.
    EXPECT_EQ(recs[0].bld[0], 0x80012008u);
    EXPECT_EQ(recs[0].bld[1], 0x80013008u);
    EXPECT_EQ(recs[0].bld[2], 0u);
    EXPECT_EQ(recs[0].csp, sp);
    EXPECT_EQ(recs[0].ra, 0x80015554u);
    EXPECT_EQ(recs[0].pc, 0x80016000u);
    EXPECT_EQ(recs[0].func, 0x80017000u);

    // No call site anywhere: the second pass keeps aligned words in range.
    std::memset(gpu_fake_ram() + 0x12000, 0, 4);
    std::memset(gpu_fake_ram() + 0x13000, 0, 4);
    // A new frame number keeps the first copy's record out of the next dump, which expects exactly
    // one.
    s_frame_count = ++frame;
    gp0({0x80000000, 0x00000000, 0x00100010, 0x00010001});
    recs = records_of(static_cast<uint32_t>(frame));
    ASSERT_EQ(recs.size(), 1u);
    // With the calls erased, 0x80020000 qualifies as well and lands between the other two, again
    // in stack order. 0x80012345 is still refused because it is not a multiple of four.
    EXPECT_EQ(recs[0].bld[0], 0x80012008u);
    EXPECT_EQ(recs[0].bld[1], 0x80020000u);
    EXPECT_EQ(recs[0].bld[2], 0x80013008u);
    // TearDown resets the CPU pointer but not these two globals, so they are cleared here to keep
    // them out of later records.
    g_debug_last_store_pc = g_debug_current_func_addr = 0;
}

TEST_F(GpuDebug, RingHoldsTheLastMillionRecordsWhateverTheirLength) {
    // Over a million records of 0 to 15 words (12 kept) with a VRAM copy now and then: the ring
    // wraps, and every record it still holds reads back whole.
    const uint32_t sp = 0x801FFF00;
    put_word(0x80012000, 0x0C000000);  // jal
    put_word(sp + 4, 0x80012008);
    cpu.r[29] = sp;
    debug_cpu_ptr = &cpu;
    const uint32_t f0 = static_cast<uint32_t>(frame + 1);
    // Three more than the capacity, so the last three records overwrite numbers 0 to 2.
    constexpr uint32_t kTotal = 0x100000 + 3;
    auto words_of = [](uint32_t i, uint32_t w[16]) {
        // The content depends on i alone, so check can rebuild any record without a stored copy.
        // Every 64th record, starting with i = 63, is a VRAM copy and the others are triangles.
        w[0] = (i % 64 == 63 ? 0x80000000u : 0x20000000u) | (i & 0xFFFFFF);
        for (uint32_t k = 1; k < 16; k++) w[k] = i * 16 + k;
    };
    const uint64_t seq0 = gpu_gp0_ring_total();
    uint32_t w[16];
    for (uint32_t i = 0; i < kTotal; i++) {
        // 0x10000 records share a frame: i = 0xFFFF still belongs to f0, 0x10000 to f0 + 1, and
        // the last three, from 0x100000 on, to f0 + 16.
        s_frame_count = f0 + (i >> 16);
        words_of(i, w);
        // The direct call allows lengths that do not fit the opcode. With length 0 the opcode is
        // still taken from w[0], although no word is kept.
        gp0_ring_record(w, static_cast<int>(i % 16));
    }
    // Hands f0 + 16, the last number used, back to the fixture so that the next case starts on a
    // fresh frame.
    frame = f0 + ((kTotal - 1) >> 16);
    ASSERT_EQ(gpu_gp0_ring_total() - seq0, kTotal);
    uint32_t oldest = 0, newest = 0;
    gpu_gp0_ring_frame_span(&oldest, &newest);
    EXPECT_EQ(oldest, f0) << "records 3 on are held";
    EXPECT_EQ(newest, static_cast<uint32_t>(frame));

    auto check = [&](const Gp0TraceRecord& r, uint32_t i) {
        words_of(i, w);
        // The record reports the full length even when it keeps less: i = 15 gives n = 15 but only
        // w[0] to w[11].
        const uint32_t n = i % 16, kept = std::min<uint32_t>(n, 12);
        EXPECT_EQ(r.seq, static_cast<uint32_t>(seq0 + i)) << i;
        EXPECT_EQ(r.op, w[0] >> 24) << i;
        EXPECT_EQ(r.n, n) << i;
        for (uint32_t k = 0; k < 12; k++) EXPECT_EQ(r.w[k], k < kept ? w[k] : 0u) << i << " word " << k;
        // Stack details belong to VRAM copies alone; a triangle must show zeros there although the
        // same CPU state was available.
        const bool copy = (w[0] >> 24) == 0x80;
        EXPECT_EQ(r.bld[0], copy ? 0x80012008u : 0u) << i;
        EXPECT_EQ(r.csp, copy ? sp : 0u) << i;
    };
    // The oldest frame has lost its first three records.
    std::vector<Gp0TraceRecord> recs(0x10000);
    recs.resize(static_cast<size_t>(gpu_gp0_ring_dump_frame(f0, recs.data(), 0x10000)));
    ASSERT_EQ(recs.size(), 0x10000u - 3);
    // 61 shares no factor with 64, so the stride meets every record length and both opcodes. The
    // dump runs from oldest to newest, so index j is record 3 + j.
    for (uint32_t j = 0; j < recs.size(); j += 61) check(recs[j], 3 + j);
    check(recs.back(), 0xFFFF);
    recs = records_of(static_cast<uint32_t>(frame));
    ASSERT_EQ(recs.size(), 3u);
    for (uint32_t j = 0; j < 3; j++) check(recs[j], 0x100000 + j);
}

TEST_F(GpuDebug, UploadHistoryTakesRegistersStackAndFirstWordsUntilFull) {
    const uint32_t sp = 0x801FFFF0;  // four words below the end of RAM: the stack copy stops there
    // Fills the last four words of RAM. An entry has room for ten stack words, so the places after
    // these must read 0.
    for (uint32_t i = 0; i < 4; i++) put_word(sp + 4 * i, 0xA0 + i);
    cpu.r[29] = sp, cpu.r[31] = 0x80011111, cpu.r[17] = 0x17, cpu.r[18] = 0x18, cpu.r[4] = 0x4, cpu.r[5] = 0x5;
    debug_cpu_ptr = &cpu;
    g_debug_current_func_addr = 0x80022222;
    const int first = gpu_get_a0_count();
    if (first >= 128) GTEST_SKIP() << "history already full";
    // A word carries two 16-bit pixels, so 4 x 2 pixels take 8 / 2 = 4 words. They follow in a
    // separate batch and still count towards the entry this header opened.
    gp0({0xA0000000, 0x00200010, 0x00020004});  // 4 x 2 at (16, 32): four words
    gp0({0x11112222, 0x33334444, 0x55556666, 0x77778888});
    gp0({0xA0000000, 0x00000000, 0x00010002, 0x9999AAAA});  // 2 x 1: one word
    g_debug_current_func_addr = 0;
    ASSERT_EQ(gpu_get_a0_count(), first + 2);

    uint16_t x, y, w, h;
    uint32_t fw0, fw1, words, func, rsp, ra, s1, s2, a0, a1, fr, stk[10];
    ASSERT_EQ(gpu_get_a0_history(first, &x, &y, &w, &h, &fw0, &fw1, &words), 1);
    EXPECT_EQ(x, 16); EXPECT_EQ(y, 32); EXPECT_EQ(w, 4); EXPECT_EQ(h, 2);
    EXPECT_EQ(fw0, 0x11112222u); EXPECT_EQ(fw1, 0x33334444u); EXPECT_EQ(words, 4u);
    ASSERT_EQ(gpu_get_a0_extra(first, &func, &rsp, &ra, &s1, stk), 1);
    EXPECT_EQ(func, 0x80022222u); EXPECT_EQ(rsp, sp); EXPECT_EQ(ra, 0x80011111u); EXPECT_EQ(s1, 0x17u);
    EXPECT_EQ(stk[0], 0xA0u); EXPECT_EQ(stk[3], 0xA3u);
    EXPECT_EQ(stk[4], 0u) << "no word past the end of the stack's RAM window";
    ASSERT_EQ(gpu_get_a0_src(first, &s2, &a0, &a1, &fr), 1);
    EXPECT_EQ(s2, 0x18u); EXPECT_EQ(a0, 0x4u); EXPECT_EQ(a1, 0x5u); EXPECT_EQ(fr, static_cast<uint32_t>(frame));
    // Outputs that are not wanted may be null. A one-word upload leaves the second captured word
    // at 0.
    ASSERT_EQ(gpu_get_a0_history(first + 1, nullptr, nullptr, nullptr, nullptr, &fw0, &fw1, &words), 1);
    EXPECT_EQ(fw0, 0x9999AAAAu); EXPECT_EQ(fw1, 0u); EXPECT_EQ(words, 1u);
    EXPECT_EQ(gpu_get_a0_history(first + 2, &x, &y, &w, &h, &fw0, &fw1, &words), 0);
    EXPECT_EQ(gpu_get_a0_extra(-1, &func, &rsp, &ra, &s1, stk), 0);

    // Fill the history; later uploads are not captured and their words go nowhere.
    debug_cpu_ptr = nullptr;
    while (gpu_get_a0_count() < 128) gp0({0xA0000000, 0x00000000, 0x00010002, 0x1});
    // If this word were credited to the last entry, entry 127 would show two words or 0xBEEF
    // instead of the single 0x1 checked below.
    gp0({0xA0000000, 0x00000000, 0x00010002, 0xBEEF});
    EXPECT_EQ(gpu_get_a0_count(), 128);
    ASSERT_EQ(gpu_get_a0_history(127, nullptr, nullptr, nullptr, nullptr, &fw0, nullptr, &words), 1);
    EXPECT_EQ(fw0, 0x1u); EXPECT_EQ(words, 1u);
}

TEST_F(GpuDebug, ReadoutHistoryCountsReadsUntilTheReadoutEnds) {
    const int first = gpu_get_c0_count();
    if (first >= 32) GTEST_SKIP() << "history already full";
    cpu.r[29] = 0x801FFE00, cpu.r[17] = 0x71;
    debug_cpu_ptr = &cpu;
    set_px(100, 50, 0x1234), set_px(101, 50, 0x5678), set_px(102, 50, 0x0001), set_px(103, 50, 0x0002);
    set_px(100, 51, 0x0003), set_px(101, 51, 0x0004);
    // Pixels are packed low half first and without padding between rows: the second read joins
    // (102, 50) and (100, 51) into 0x00030001.
    gp0({0xC0000000, 0x00320064, 0x00020003});  // 3 x 2 at (100, 50): three reads
    uint32_t v[4];
    for (uint32_t& r : v) r = gpu_read_gpuread();  // the fourth read is past the end
    ASSERT_EQ(gpu_get_c0_count(), first + 1);
    uint16_t x, y, w, h;
    uint32_t func, sp, s1, fw0, fw1, reads;
    ASSERT_EQ(gpu_get_c0_history(first, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &reads), 1);
    EXPECT_EQ(x, 100); EXPECT_EQ(y, 50); EXPECT_EQ(w, 3); EXPECT_EQ(h, 2);
    EXPECT_EQ(sp, 0x801FFE00u); EXPECT_EQ(s1, 0x71u);
    EXPECT_EQ(fw0, 0x56781234u); EXPECT_EQ(fw1, 0x00030001u);
    EXPECT_EQ(reads, 3u) << "reads after the read-out ended are not counted";
    EXPECT_EQ(v[3], v[2]) << "GPUREAD repeats its latch after the end";
    EXPECT_EQ(gpu_get_c0_history(first + 1, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &reads), 0);
}

TEST_F(GpuDebug, ShadedQuadCaptureWhileArmedAfterTheOffset) {
    gp0_full_area();
    gp0({0xE5000000 | (5u << 11) | 10u});  // offset (10, 5)
    // The corners are (0, 0), (8, 0), (0, 8) and (8, 8), each preceded by its colour. The first
    // colour shares its word with opcode 0x38, which the capture strips; the offset moves the last
    // corner to (18, 13).
    const std::initializer_list<uint32_t> quad = {0x38102030, 0x00000000, 0x00405060, 0x00000008,
                                                  0x00708090, 0x00080000, 0x00A0B0C0, 0x00080008};
    GpuQuadCapture* cap = nullptr;
    gp0(quad);
    EXPECT_EQ(gpu_get_shaded_quad_capture(&cap), 0) << "not armed";
    gpu_arm_shaded_quad_capture();
    gp0(quad);
    gp0(quad);
    ASSERT_EQ(gpu_get_shaded_quad_capture(&cap), 2);
    ASSERT_NE(cap, nullptr);
    EXPECT_EQ(cap[0].x[0], 10); EXPECT_EQ(cap[0].y[0], 5);
    EXPECT_EQ(cap[0].x[3], 18); EXPECT_EQ(cap[0].y[3], 13);
    EXPECT_EQ(cap[0].rgb[0], 0x102030u); EXPECT_EQ(cap[0].rgb[3], 0xA0B0C0u);
    gp0(quad);
    EXPECT_EQ(gpu_get_shaded_quad_capture(&cap), 2) << "reading disarms";
    gpu_arm_shaded_quad_capture();
    for (int i = 0; i < 40; i++) gp0(quad);
    EXPECT_EQ(gpu_get_shaded_quad_capture(&cap), 32) << "the capture holds 32";
}

TEST_F(GpuDebug, TextureCorrectionCountsEachTexturedTriangleByOutcome) {
    // Expected growth of the outcome counters. One triangle has one outcome, so the three figures
    // in a row add up to 1.
    struct Case {
        const char* name;
        int on;
        bool source_known;
        uint64_t no_correction, no_source, no_depth;
    };
    const Case cases[] = {
        {"switched_off", 0, true, 1, 0, 0},
        {"unknown_source", 1, false, 0, 1, 0},
        {"no_depth_for_the_vertex", 1, true, 0, 0, 1},  // the fake GTE knows no depth
    };
    gp0_full_area();
    for (const Case& c : cases) {
        gpu_texture_correction_set(c.on);
        EXPECT_EQ(gpu_texture_correction_enabled(), c.on) << c.name;
        uint64_t at0, ar0, nc0, ns0, nd0, at1, ar1, nc1, ns1, nd1;
        gpu_texture_correction_stats(&at0, &ar0, &nc0, &ns0, &nd0);
        // All ones marks a source address that is not known. It has to be set before the
        // triangle's words are written.
        gpu_set_gp0_source(c.source_known ? 0x00040000 : 0xFFFFFFFF);
        gp0({0x24808080, 0x00000000, 0x00000000, 0x00000010, 0x00000010, 0x00100000, 0x00001000});
        gpu_texture_correction_stats(&at1, &ar1, &nc1, &ns1, &nd1);
        EXPECT_EQ(at1 - at0, 1u) << c.name;
        EXPECT_EQ(ar1 - ar0, 0u) << c.name;
        EXPECT_EQ(nc1 - nc0, c.no_correction) << c.name;
        EXPECT_EQ(ns1 - ns0, c.no_source) << c.name;
        EXPECT_EQ(nd1 - nd0, c.no_depth) << c.name;
    }
    // Switches correction off again so that later cases do not inherit the last row's setting.
    gpu_texture_correction_set(0);
    gpu_texture_correction_stats(nullptr, nullptr, nullptr, nullptr, nullptr);  // every pointer may be null
}

}  // namespace
