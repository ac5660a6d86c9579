// Manifests: the strict reader, the structural check and branch coverage against RAM.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "harness/guest_harness.h"
#include "overlay/overlay_manifest.h"
#include "overlay_test_util.h"

namespace {

// Checks three stages that decide whether an overlay manifest can be used. Text written to a
// temporary file goes through parse_manifest, which hands back an array of records or null;
// hand-built records go through man_structurally_valid; and MIPS words placed in guest RAM go
// through ranges_delay_slots_hashed, which looks for branches whose delay slot is not covered by
// the hashed ranges. The tests are table driven, each row holding an input and the wanted answer,
// and the row's name is printed on failure. Only the last test needs a booted guest, since the
// first two stages work on text and plain structs.
struct ParseCase {
    const char* name;
    std::string text;
    int count;  // -1: refused
    // Compared only when the text is accepted. 0 means no provenance line, 2 the orphan tag, and
    // -1 an unknown tag or a second provenance line.
    int provenance;
};

// One entry with its CRC and one range; the numbers are hexadecimal, so length 10 covers 16 bytes,
// 0x80098000 up to 0x80098010.
const std::string kRec = "F 80098000 1234ABCD\nR 80098000 10\n";
const std::string kProv = "# kestrovan overlay provenance hosted-v1\n";

std::string repeat(char c, int n) { return std::string(size_t(n), c); }

TEST(OverlayManifest, ReaderTable) {
    TempTree t;
    // Several rows sit on either side of a limit: # plus 127 characters makes a line of 128 and
    // passes even with CR LF behind it, so the line ending is not counted, while # plus 128 is
    // refused.
    const ParseCase cases[] = {
        {"plain record", kRec, 1, 0},
        {"comments and provenance only", "# hello\n" + kProv + "\n\n", -1, 1},
        {"R before the first F ignored", "R 80097000 10\n" + kRec, 1, 0},
        {"R with length 0", "F 80098000 1\nR 80098000 0\n", -1, 0},
        {"16 ranges fine", [] {
             std::string s = "F 80098000 1\n";
             // Steps of 0x10 match the length of 0x10, so the ranges touch without overlapping and
             // the number of ranges is the only thing under test.
             for (int i = 0; i < 16; ++i) { char b[32]; std::snprintf(b, sizeof b, "R %08X 10\n", 0x80098000u + i * 0x10); s += b; }
             return s;
         }(), 1, 0},
        {"17th R spoils the whole manifest", [] {
             // A good record comes first, to show that one bad record refuses the whole manifest
             // instead of being dropped.
             std::string s = kRec + "F 800A0000 1\n";
             for (int i = 0; i < 17; ++i) { char b[32]; std::snprintf(b, sizeof b, "R %08X 4\n", 0x800A0000u + i * 4); s += b; }
             return s;
         }(), -1, 0},
        {"P with 16 digits", "P 0123456789ABCDEF\n" + kRec, 1, 0},
        {"P with 17 digits", "P 0123456789ABCDEF0\n" + kRec, -1, 0},
        {"P with 0x prefix", "P 0x12\n" + kRec, -1, 0},
        {"F with 0x prefix", "F 0x80098000 1\nR 80098000 10\n", -1, 0},
        {"trailing word", "P 12 extra\n" + kRec, -1, 0},
        {"second P", "P 1\nP 1\n" + kRec, -1, 0},
        {"129-character comment", "#" + repeat('x', 128) + "\n" + kRec, -1, 0},
        {"128 characters then CR LF", "#" + repeat('x', 127) + "\r\n" + kRec, 1, 0},
        {"CR LF records", "F 80098000 1\r\nR 80098000 10\r\n", 1, 0},
        {"high byte", "# caf\xC3\xA9\n" + kRec, -1, 0},
        {"orphan provenance", "# kestrovan overlay provenance orphan-v1\n" + kRec, 1, 2},
        {"odd provenance", "# kestrovan overlay provenance hosted-v2\n" + kRec, 1, -1},
        {"second provenance line", kProv + kRec + kProv, 1, -1},
        {"tag glued to a digit is a comment", "F80098000 1\n" + kRec, 1, 0},
        {"physical and KSEG0 entries collide", "F 00098000 1\nR 80098000 10\n" + kRec, -1, 0},
        {"cut-off last record", kRec + "F 800A0000 1\n", -1, 0},
        {"entry outside its ranges", "F 80098100 1\nR 80098000 10\n", -1, 0},
        {"range beyond RAM", "F 801FFFF0 1\nR 801FFFF0 20\n", -1, 0},
        {"no F at all", "P 1\n", -1, 0},
        {"nine-digit field", "F 800980000 1\nR 80098000 10\n", -1, 0},
    };
    for (const ParseCase& c : cases) {
        const std::string p = t.path("m.ranges");
        write_text(p, c.text);
        // Start values that no row expects, so a reader that leaves an output unwritten is
        // noticed; a refusal must still set count to 0.
        int count = -7, prov = -7, has_pair = -7;
        uint64_t pair = 99;
        OverlayManifestRecord* r = parse_manifest(p.c_str(), &count, &pair, &has_pair, &prov);
        if (c.count < 0) {
            EXPECT_EQ(r, nullptr) << c.name;
            EXPECT_EQ(count, 0) << c.name;
        } else {
            // Stops the test here, because the next checks read r[0].
            ASSERT_NE(r, nullptr) << c.name;
            EXPECT_EQ(count, c.count) << c.name;
            EXPECT_EQ(prov, c.provenance) << c.name;
            EXPECT_EQ(r[0].entry, 0x80098000u) << c.name;
            EXPECT_EQ(r[0].valid, 1u) << c.name;
        }
        // The caller owns the array and releases it with free, which does nothing for the null of
        // a refused row.
        std::free(r);
    }
}

TEST(OverlayManifest, PairIdAndRecordsAreRead) {
    TempTree t;
    const std::string p = t.path("m.ranges");
    // The second entry, 0x800A0004, is not the start of its range but its last word (0x800A0000 +
    // 8 - 4), and its CRC of 0 is an ordinary value.
    write_text(p, "P fedcba9876543210\nF 00098000 DEADBEEF\nR 80098000 10\nR 80099000 8\nF 800A0004 0\nR 800A0000 8\n");
    int count = 0, has_pair = 0, prov = 5;
    uint64_t pair = 0;
    OverlayManifestRecord* r = parse_manifest(p.c_str(), &count, &pair, &has_pair, &prov);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(has_pair, 1);
    EXPECT_EQ(pair, 0xFEDCBA9876543210ull);
    EXPECT_EQ(prov, 0);
    EXPECT_EQ(r[0].entry, 0x80098000u) << "written physical, kept in KSEG0 form";
    EXPECT_EQ(r[0].crc, 0xDEADBEEFu);
    EXPECT_EQ(r[0].count, 2);
    // An R line belongs to the latest F before it, so the second R fills slot 1 of the first
    // record.
    EXPECT_EQ(r[0].start[1], 0x80099000u);
    EXPECT_EQ(r[0].length[1], 8u);
    EXPECT_EQ(r[1].entry, 0x800A0004u);
    std::free(r);
    // A missing file and a fifo give none.
    EXPECT_EQ(parse_manifest(t.path("none.ranges").c_str(), &count), nullptr);
    const std::string fifo = t.path("f.ranges");
    // Must succeed, or the null below would only repeat the missing-file case. A plain blocking
    // open of a fifo with no writer would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(parse_manifest(fifo.c_str(), &count), nullptr);
}

TEST(OverlayManifest, StructuralCheckTable) {
    // The record starts zeroed, so count begins at 0 and doubles as the next free slot. Nothing
    // here checks the array bounds; the table uses two ranges at most.
    auto rec = [](uint32_t entry, std::initializer_list<std::pair<uint32_t, uint32_t>> ranges) {
        OverlayManifestRecord r{};
        r.entry = entry;
        r.valid = 1;
        for (auto [s, l] : ranges) {
            r.start[r.count] = s;
            r.length[r.count] = l;
            ++r.count;
        }
        return r;
    };
    struct {
        const char* name;
        OverlayManifestRecord r;
        // An entry must be a word inside a range: with 0x80098000 + 0x10, 0x8009800C is the last
        // one allowed and 0x80098010 is already outside. Physical addresses are refused here,
        // although the reader accepts them and converts them first.
        int want;
    } cases[] = {
        {"plain", rec(0x80098000, {{0x80098000, 0x10}}), 1},
        {"entry at the last word", rec(0x8009800C, {{0x80098000, 0x10}}), 1},
        {"entry past the last word", rec(0x80098010, {{0x80098000, 0x10}}), 0},
        {"physical start", rec(0x80098000, {{0x00098000, 0x10}}), 0},
        {"KSEG1 entry", rec(0xA0098000, {{0x80098000, 0x10}}), 0},
        {"unaligned entry", rec(0x80098002, {{0x80098000, 0x10}}), 0},
        {"unaligned length", rec(0x80098000, {{0x80098000, 0x0E}}), 0},
        {"length below a word", rec(0x80098000, {{0x80098000, 0}}), 0},
        {"overlapping ranges", rec(0x80098000, {{0x80098000, 0x10}, {0x80098008, 0x10}}), 0},
        {"two ranges", rec(0x800A0000, {{0x80098000, 0x10}, {0x800A0000, 0x10}}), 1},
        {"range past RAM", rec(0x801FFFF0, {{0x801FFFF0, 0x20}}), 0},
        {"no ranges", rec(0x80098000, {}), 0},
    };
    for (auto& c : cases) EXPECT_EQ(man_structurally_valid(&c.r), c.want) << c.name;
    // Copies the plain row, which passes, so that the cleared flag alone causes the refusal; that
    // row must stay first.
    OverlayManifestRecord inv = cases[0].r;
    inv.valid = 0;
    EXPECT_EQ(man_structurally_valid(&inv), 0);
    EXPECT_EQ(man_structurally_valid(nullptr), 0);
}

// MIPS words, hand-encoded.
constexpr uint32_t kNop = 0, kJrRa = 0x03E00008, kAddiu = 0x24420001;  // addiu v0, v0, 1
// The low 26 bits, 0x26000, times 4 give 0x98000; the top four address bits come from the PC.
constexpr uint32_t kJal = 0x0C026000;                                   // jal 0x80098000
constexpr uint32_t kBeq = 0x10400002, kBeql = 0x50400002, kBc1f = 0x45000002, kBltzall = 0x04120002;

TEST(OverlayManifest, BranchCoverageTable) {
    CPUState cpu{};
    guest_harness_boot(&cpu, 0x80010000);
    struct {
        const char* name;
        std::vector<uint32_t> words;
        uint32_t len;  // hashed bytes from 0x98000
        int want;
    } cases[] = {
        {"plain function", {kAddiu, kAddiu, kJrRa, kNop}, 16, 1},
        {"JAL slot after the last range", {kAddiu, kAddiu, kAddiu, kJal, kNop}, 16, 0},
        {"JAL slot inside", {kAddiu, kAddiu, kJal, kNop}, 16, 1},
        {"BEQ in a delay slot", {kAddiu, kJrRa, kBeq, kNop}, 16, 0},
        {"BEQL anywhere", {kBeql, kNop, kJrRa, kNop}, 16, 0},
        {"coprocessor branch", {kBc1f, kNop, kJrRa, kNop}, 16, 0},
        {"odd REGIMM", {kBltzall, kNop, kJrRa, kNop}, 16, 0},
        {"JR as the last word", {kAddiu, kAddiu, kAddiu, kJrRa}, 16, 0},
    };
    for (auto& c : cases) {
        std::vector<uint32_t> w = c.words;
        // Pads to eight words so that nothing from a longer earlier row remains behind a shorter
        // one. In the first JAL row the slot at 0x80098010 thus holds a NOP, and the refusal comes
        // only from the range ending there.
        w.resize(8, kNop);
        put_words(0x80098000, w);
        const uint32_t s = 0x80098000, l = c.len;
        EXPECT_EQ(ranges_delay_slots_hashed(&s, &l, 1), c.want) << c.name;
    }
    // A slot in a second range counts.
    put_words(0x80098000, {kAddiu, kAddiu, kAddiu, kJal, kNop});
    // The JAL at 0x8009800C has its slot at 0x80098010, the single word of the second range, so
    // both ranges together cover it.
    const uint32_t starts[2] = {0x80098000, 0x80098010}, lens[2] = {16, 4};
    EXPECT_EQ(ranges_delay_slots_hashed(starts, lens, 2), 1);
    EXPECT_EQ(ranges_delay_slots_hashed(starts, lens, 0), 0);
    // One above the limit of 16 ranges. The arrays hold two elements, so the count has to be
    // refused before they are read.
    EXPECT_EQ(ranges_delay_slots_hashed(starts, lens, 17), 0);
}

}  // namespace
