// The core's own save-state images (register block, interrupt controller, clock, cache tags,
// code-page bitmap): the bytes each one writes, laid out by hand here as state files have always
// held them; a write/scramble/read round trip; and the sizes each reader refuses, leaving its
// state as it was.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/dirty_ram_guards.h"
#include "core/psx_cycles.h"
#include "core_test_machine.h"

namespace {

using SnapshotSections = CoreMachine;

// Appends v low byte first whatever the host's byte order: 0x11223344 becomes 44 33 22 11.
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// One image: how the test sets recognisable contents, scrambles them, and what the bytes must be.
struct Image {
    const char* name;
    std::function<uint32_t()> bytes;
    std::function<void(uint8_t*)> write;
    // Returns 1 when the image was taken and 0 when it was refused.
    std::function<int(const uint8_t*, uint32_t)> read;
    std::function<void(uint32_t seed)> fill;      // contents from a seed
    // It reads the live state at each call, so it also serves as the probe for whether a read
    // changed anything.
    std::function<std::vector<uint8_t>()> expect;  // the layout, built by hand from the live state
    std::vector<uint32_t> refused;                 // sizes the reader must refuse
};

TEST_F(SnapshotSections, EachImageHasItsFileLayoutRoundTripsAndRefusesOtherSizes) {
    const Image images[] = {
        {"cpu", cpu_snapshot_bytes, [&](uint8_t* b) { cpu_snapshot_write(&cpu, b); },
         [&](const uint8_t* b, uint32_t n) { return cpu_snapshot_read(&cpu, b, n); },
         [&](uint32_t seed) {
             // 131 words make 524 bytes, so the refused sizes 520 and 528 are one word short and
             // one word long. The added index makes each word differ from its neighbours, which
             // exposes swapped or shifted registers.
             for (uint32_t i = 0; i < 131; ++i) (&cpu.r[0])[i] = seed * 2654435761u + i;
         },
         [&] {
             std::vector<uint8_t> b;
             for (uint32_t v : cpu.r) put32(b, v);
             for (uint32_t v : {cpu.pc, cpu.hi, cpu.lo}) put32(b, v);
             for (uint32_t v : cpu.cop0) put32(b, v);
             for (uint32_t v : cpu.gte_data) put32(b, v);
             for (uint32_t v : cpu.gte_ctrl) put32(b, v);
             return b;
         },
         {0, 520, 528}},
        {"interrupts", interrupts_snapshot_bytes, interrupts_snapshot_write, interrupts_snapshot_read,
         [](uint32_t seed) {
             i_stat = seed & 0x7FF;
             i_mask = (seed >> 3) & 0x7FF;
             interrupts_set_cycles_since_vblank(seed % 500000);
         },
         [] {
             // Three words, 12 bytes. The 8-byte size is not among the refused ones because the
             // reader also takes an image without the third word.
             std::vector<uint8_t> b;
             for (uint32_t v : {i_stat, i_mask, interrupts_get_cycles_since_vblank()}) put32(b, v);
             return b;
         },
         {0, 4, 16}},
        {"clock", psx_cycles_snapshot_bytes, psx_cycles_snapshot_write, psx_cycles_snapshot_read,
         [](uint32_t seed) { psx_cycle_count = uint64_t(seed) << 29 | seed; },
         [] {
             std::vector<uint8_t> b;
             put32(b, uint32_t(psx_cycle_count));
             // The high word follows the low one. The fill shifts the seed by 29, which puts bits
             // in both halves, so a dropped or swapped half shows.
             put32(b, uint32_t(psx_cycle_count >> 32));
             return b;
         },
         {0, 4, 12}},
        {"icache", psx_icache_snapshot_bytes, psx_icache_snapshot_write, psx_icache_snapshot_read,
         [](uint32_t seed) {
             // 1024 tags make 4096 bytes; the refused sizes lie one word to either side. The 4 * i
             // term gives each entry its own value.
             for (uint32_t i = 0; i < 1024; ++i) g_psx_icache_tv[i] = seed ^ (0x80010000u + 4 * i);
         },
         [] {
             std::vector<uint8_t> b;
             for (uint32_t t : g_psx_icache_tv) put32(b, t);
             return b;
         },
         {0, 4092, 4100}},
        {"dirty bitmap", dirty_ram_bitmap_snapshot_bytes, dirty_ram_bitmap_snapshot_write,
         dirty_ram_bitmap_snapshot_read,
         [](uint32_t seed) {
             // Multiplying by i + 1 gives each of the 16 words a different value, so their order
             // is checked too.
             uint32_t w[16];
             for (uint32_t i = 0; i < 16; ++i) w[i] = seed * (i + 1);
             dirty_ram_set_bitmap_words(w, 16);
         },
         [] {
             std::vector<uint8_t> b;
             // The refused sizes 2 and 63 are not whole words; a shorter or longer image made of
             // whole words is accepted.
             for (uint32_t i = 0; i < dirty_ram_get_bitmap_word_count(); ++i) put32(b, dirty_ram_get_bitmap_word(i));
             return b;
         },
         {2, 63}},
    };
    for (const Image& im : images) {
        SCOPED_TRACE(im.name);
        im.fill(0x1234567u);
        // Taken before the write, while the first fill is still live; the final read must bring
        // the state back to exactly this.
        const std::vector<uint8_t> want = im.expect();
        ASSERT_EQ(im.bytes(), want.size());
        // Eight spare bytes of 0xEE follow the image, and the first of them shows whether the
        // writer ran over.
        std::vector<uint8_t> got(want.size() + 8, 0xEE);
        im.write(got.data());
        EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + long(want.size())), want);
        EXPECT_EQ(got[want.size()], 0xEE) << "the writer stays inside its size";

        // The second seed gives a state that differs from the image, so a read that does nothing
        // and a read that restores cannot look alike.
        im.fill(0x89ABCDEu);
        const std::vector<uint8_t> other = im.expect();
        ASSERT_NE(other, want);
        for (uint32_t n : im.refused) {
            // The extra byte keeps data() non-null when n is 0, so that refusal comes from the
            // size and not from a null pointer.
            std::vector<uint8_t> b(n + 1, 0x5A);
            EXPECT_EQ(im.read(b.data(), n), 0) << n << " bytes";
            EXPECT_EQ(im.expect(), other) << "a refused image of " << n << " bytes changed the state";
        }
        // The size is right here, so only the null pointer can cause the refusal.
        EXPECT_EQ(im.read(nullptr, uint32_t(want.size())), 0);
        EXPECT_EQ(im.read(want.data(), uint32_t(want.size())), 1);
        EXPECT_EQ(im.expect(), want);
    }
}

// Images older writers produced: the interrupt controller without its vblank phase, and a
// code-page bitmap of another length (whole words only).
TEST_F(SnapshotSections, OlderShapesStillRead) {
    // A non-zero phase first, so that the 0 expected below can only come from the read.
    interrupts_set_cycles_since_vblank(4321);
    const uint8_t irq8[8] = {0x05, 0, 0, 0, 0x0D, 0, 0, 0};
    ASSERT_EQ(interrupts_snapshot_read(irq8, 8), 1);
    EXPECT_EQ(i_stat, 0x05u);
    EXPECT_EQ(i_mask, 0x0Du);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u) << "the vblank phase restarts";

    // All bits set beforehand, so a word that the short image overwrites or clears stands out from
    // one left alone.
    const uint32_t ones[16] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
    dirty_ram_set_bitmap_words(ones, 16);
    const uint8_t two[8] = {1, 0, 0, 0, 2, 0, 0, 0};
    ASSERT_EQ(dirty_ram_bitmap_snapshot_read(two, 8), 1);
    EXPECT_EQ(dirty_ram_get_bitmap_word(0), 1u);
    EXPECT_EQ(dirty_ram_get_bitmap_word(1), 2u);
    EXPECT_EQ(dirty_ram_get_bitmap_word(2), ~0u) << "words the image does not hold stay";
    // 80 bytes are 20 words, four more than the 16 set above; the read is still accepted and
    // replaces all 16.
    std::vector<uint8_t> long_form(80, 0);
    ASSERT_EQ(dirty_ram_bitmap_snapshot_read(long_form.data(), 80), 1);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(dirty_ram_get_bitmap_word(i), 0u);
}

}  // namespace
