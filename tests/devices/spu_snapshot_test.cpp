// Snapshot section: size, layout, round trip, refusal, digests and damaged states.
#include <gtest/gtest.h>

#include <random>

#include "devices/spu_test_util.h"
#include "disc/crc32.h"

using namespace spu_test;

namespace {

// The samples start just above the first 4 KB of sound RAM, which the capture buffers overwrite
// while frames render.
constexpr uint32_t kSample = 0x1000;
// Byte offsets into the section: a 512-byte register image, then 24 voice records of 106 bytes
// (2544), so the tail starts at 512 + 2544 = 3056 and its 64 bytes end at 3120.
constexpr uint32_t kVoice0 = 512, kVoiceBytes = 106, kTail = 3056;

std::vector<uint8_t> snapshot() {
    std::vector<uint8_t> s(spu_snapshot_bytes());
    spu_snapshot_write(s.data());
    return s;
}
// The fields are packed, so an offset may be unaligned: voice 5 starts at 512 + 5 * 106 = 1042.
// Copying the bytes avoids an unaligned load. The caller keeps off + 4 within the vector.
uint32_t u32_at(const std::vector<uint8_t>& s, uint32_t off) {
    uint32_t v;
    std::memcpy(&v, s.data() + off, 4);
    return v;
}

// A busy SPU: looping voices with sweeps, noise, reverb, CD input, capture and events.
void busy_state() {
    // 0x1500 selects noise step 1 and shift 5, so the noise timer is running as well.
    fresh(kEnable | kReverbWrite | kCdAudio | kCdReverb | 0x1500);
    std::vector<Block> blocks;
    for (int b = 0; b < 12; ++b) {
        std::array<int, 28> n;
        for (int i = 0; i < 28; ++i) n[i] = ((b * 28 + i) * 7) % 16 - 8;
        // The header varies filter (0 to 4) and shift (0 to 11): block 7 gets 0x27. Block 2 marks
        // the loop start and block 11 ends and repeats, so a voice that passes block 2 keeps
        // cycling through blocks 2 to 11.
        blocks.push_back(make_block(uint8_t((b % 5) << 4 | (b % 13)), b == 2 ? 4 : b == 11 ? 3 : 0, n));
    }
    upload_blocks(kSample, blocks);
    for (int v = 0; v < 24; ++v) {
        // Four neighbouring voices start on different blocks and each voice has its own pitch, up
        // to 0x2225 for voice 23, so their positions drift apart.
        setup_voice(v, kSample + 16 * uint32_t(v % 4), uint16_t(0x0800 + 0x123 * v), 0x2000);
        // These replace the holding envelope that setup_voice has just written, so they must come
        // after it.
        vw(v, kAdsr1, uint16_t(0x1234 + v * 0x101));
        vw(v, kAdsr2, uint16_t(0x5678 + v * 0x77));
    }
    vw(3, kVolL, 0xC010);  // exponential decreasing sweep
    spu_write(kMainVolR, 0x8010);
    spu_write(kNoiseOn, 0x0101);
    spu_write(kReverbOn, 0xFFFF);
    spu_write(kReverbOnHi, 0x00FF);
    for (int i = 0; i < 32; ++i) spu_write(kRevRegs + 2 * uint32_t(i), uint16_t(0x40 + i * 0x31));
    // The register counts in units of 8 bytes: 0xE000 puts the reverb work area at 0x70000, far
    // above the samples.
    spu_write(kRevBase, 0xE000);
    spu_write(kRevVolL, 0x5000);
    spu_write(kRevVolR, 0x4000);
    spu_write(kCdVolL, 0x6000);
    spu_write(kCdVolR, 0x6000);
    spu_write(kKeyOn, 0xFFFF);
    spu_write(kKeyOnHi, 0x00FF);
    // 5000 frames outlast the 777 + 333 rendered here plus the 3000 the round trip test adds, so
    // the CD input does not run dry.
    std::vector<StereoFrame> cd(5000);
    for (size_t i = 0; i < cd.size(); ++i) cd[i] = StereoFrame{int16_t(i * 37), int16_t(i * 91)};
    spu_cd_audio_push(cd.data(), int(cd.size()));
    render(777);
    // Keying off voices 4 to 7 between the two renders fills the key-off latch and moves those
    // still sounding into release.
    spu_write(kKeyOff, 0x00F0);
    render(333);
}

TEST(SpuSnapshot, IsExactly3120BytesInTheDocumentedLayout) {
    busy_state();
    EXPECT_EQ(spu_snapshot_bytes(), 3120u);
    const auto s = snapshot();
    uint16_t reg;
    // The register image is indexed by the distance from 0x1F801C00, which puts SPUCNT at 0x1AA.
    std::memcpy(&reg, s.data() + (0x1F801DAA - 0x1F801C00), 2);
    EXPECT_EQ(reg, spu_ctrl_read());
    const SpuVoiceState v5 = voice_state(5);
    const uint32_t v = kVoice0 + 5 * kVoiceBytes;
    EXPECT_EQ(u32_at(s, v + 0), uint32_t(v5.active));
    EXPECT_EQ(u32_at(s, v + 4), v5.current_address);
    EXPECT_EQ(u32_at(s, v + 8), v5.repeat_address);
    // 74 = three 32-bit fields (12) + 28 decoded samples (56) + three samples kept from the
    // previous block (6).
    EXPECT_EQ(u32_at(s, v + 74), v5.sample_index);
    EXPECT_EQ(u32_at(s, v + 78), v5.pitch_counter);
    EXPECT_EQ(s[v + 86], v5.block_flags);
    int16_t level;
    std::memcpy(&level, s.data() + v + 87, 2);
    EXPECT_EQ(level, v5.adsr_level);
    EXPECT_EQ(s[v + 93], v5.adsr_phase);
    const SpuGlobalState g = global_state();
    EXPECT_EQ(u32_at(s, kTail + 8), g.endx);
    EXPECT_EQ(u32_at(s, kTail + 12), g.key_on_latch);
    EXPECT_EQ(s[kTail + 20], g.irq_flag);
    EXPECT_EQ(u32_at(s, kTail + 27), g.reverb_current);
    EXPECT_EQ(u32_at(s, kTail + 48), g.capture_position);
    spu_snapshot_write(nullptr);  // nothing happens
    // Every byte is written: two differently pre-filled buffers come out the same.
    std::vector<uint8_t> a(3120, 0xAA), b(3120, 0x55);
    spu_snapshot_write(a.data());
    spu_snapshot_write(b.data());
    EXPECT_EQ(a, b);
}

TEST(SpuSnapshot, RoundTripReproducesStateAndSound) {
    busy_state();
    const auto snap = snapshot();
    // The section does not carry sound RAM, so it is copied separately, and before the next render
    // changes the capture and reverb areas.
    const std::vector<uint8_t> ram(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
    const auto expect = render(3000);
    const auto expect_snap = snapshot();

    busy_state();  // the same script, then scribble over the state
    render(1234);
    spu_write(kKeyOn, 0x0F0F);
    ASSERT_EQ(spu_snapshot_read(snap.data(), uint32_t(snap.size())), 1);
    std::memcpy(spu_get_ram_ptr(), ram.data(), ram.size());
    // Drops the frames left over from the second run; otherwise they would play ahead of the ones
    // pushed below.
    spu_cd_audio_reset();
    EXPECT_EQ(snapshot(), snap);
    // The CD ring is not in the section: feed the same frames again.
    std::vector<StereoFrame> cd(5000);
    for (size_t i = 0; i < cd.size(); ++i) cd[i] = StereoFrame{int16_t(i * 37), int16_t(i * 91)};
    // busy_state has already consumed 777 + 333 = 1110 frames, so the feed resumes at that index.
    spu_cd_audio_push(cd.data() + 1110, int(cd.size()) - 1110);
    const auto got = render(3000);
    EXPECT_EQ(std::memcmp(got.data(), expect.data(), expect.size() * sizeof(StereoFrame)), 0);
    EXPECT_EQ(snapshot(), expect_snap);
}

TEST(SpuSnapshot, WrongLengthsAreRefusedWithoutTouchingState) {
    busy_state();
    const auto before = snapshot();
    // One byte longer than a section, so even the 3121 case names a length the buffer really has.
    std::vector<uint8_t> junk(3121, 0x5A);
    EXPECT_EQ(spu_snapshot_read(junk.data(), 3119), 0);
    EXPECT_EQ(spu_snapshot_read(junk.data(), 3121), 0);
    EXPECT_EQ(spu_snapshot_read(junk.data(), 0), 0);
    EXPECT_EQ(spu_snapshot_read(nullptr, 3120), 0);
    EXPECT_EQ(snapshot(), before);
}

TEST(SpuSnapshot, PartDigestsCoverRegistersVoicesAndTail) {
    busy_state();
    const auto s = snapshot();
    uint32_t d[3];
    spu_snapshot_part_digests(d);
    EXPECT_EQ(d[0], crc32_compute(s.data(), 512));
    EXPECT_EQ(d[1], crc32_compute(s.data() + 512, 2544));
    EXPECT_EQ(d[2], crc32_compute(s.data() + 3056, 64));
    struct Change {
        const char* name;
        void (*act)();
        int part;  // the one digest that must change
    };
    const Change changes[] = {
        {"a stored register", [] { spu_write(0x1F801DAC, 0x1234); }, 0},
        {"a voice's pitch counter", [] {
             // Voice 0's record starts at 512 and its pitch counter lies 78 bytes in. Flipping the
             // lowest bit is the smallest change the digest has to notice.
             auto s = snapshot();
             s[512 + 78] ^= 1;
             spu_snapshot_read(s.data(), uint32_t(s.size()));
         }, 1},
        {"the transfer address", [] {
             auto s = snapshot();
             // The tail begins with the transfer address. Bit 3 moves it by 8 bytes, one unit of
             // its register, so it stays a reachable address.
             s[3056] ^= 8;
             spu_snapshot_read(s.data(), uint32_t(s.size()));
         }, 2},
    };
    for (const Change& c : changes) {
        uint32_t a[3], b[3];
        // Changes pile up on the same state, so the reference digests are taken again before each
        // one.
        spu_snapshot_part_digests(a);
        c.act();
        spu_snapshot_part_digests(b);
        // Checks both directions: the named part must differ and the other two must stay equal.
        for (int p = 0; p < 3; ++p) EXPECT_EQ(a[p] != b[p], p == c.part) << c.name << " part " << p;
    }
}

// A damaged state must never index outside sound RAM or the tables: fuzz whole snapshots and
// single fields, then run every path that uses the restored indices.
TEST(SpuSnapshot, DamagedStatesAreBroughtIntoRange) {
    // The fixed seed makes a failing round reproducible.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 300; ++round) {
        busy_state();
        auto s = snapshot();
        // Every third round is pure noise. The others keep most of the busy state intact, so
        // damaged fields meet otherwise plausible ones.
        if (round % 3 == 0) {
            for (uint8_t& b : s) b = uint8_t(rng());
        } else {
            for (int k = 0; k < 40; ++k) s[rng() % s.size()] = uint8_t(rng());
            for (int k = 0; k < 8; ++k) {  // whole 32-bit fields at random offsets
                const uint32_t v = rng(), off = rng() % (uint32_t(s.size()) - 4);
                std::memcpy(s.data() + off, &v, 4);
            }
        }
        // Only the length decides refusal; bad values are accepted and corrected, hence 1 even for
        // noise.
        ASSERT_EQ(spu_snapshot_read(s.data(), uint32_t(s.size())), 1);
        for (int v = 0; v < 24; ++v) {
            const SpuVoiceState st = voice_state(v);
            // 28 is legal: it means the block is used up and the next one is still to be decoded.
            ASSERT_LE(st.sample_index, 28);
            ASSERT_LE(st.adsr_phase, 3);
            ASSERT_LT(st.current_address, 0x80000u);
            ASSERT_LT(st.repeat_address, 0x80000u);
            ASSERT_GE(st.adsr_level, 0);
        }
        const SpuGlobalState g = global_state();
        // The position must be even and below 0x400, the size of one capture buffer.
        ASSERT_EQ(g.capture_position & ~0x3FEu, 0u);
        ASSERT_GE(g.reverb_current, g.reverb_base);
        ASSERT_LT(g.reverb_current, 0x80000u);
        // The damage may have cleared the enable bit, and a disabled SPU freezes its voices, so
        // the render would exercise nothing.
        spu_write(kSpucnt, uint16_t(spu_ctrl_read() | kEnable | kIrqEnable));
        // More than the 512 frames of a capture buffer, so the restored position also wraps.
        render(700);
        // FIFO and DMA accesses go through the restored transfer address.
        spu_write(kFifo, 0x1234);
        spu_dma_write(0x12345678);
        spu_dma_read();
        for (uint32_t a = 0x1F801C00; a < 0x1F801E60; a += 2) spu_read(a);
    }
}

}  // namespace
