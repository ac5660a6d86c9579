// Voices: key on/off, ADPCM blocks, loops, pitch, envelopes, sweeps, noise, interpolation, mixing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "devices/spu_test_util.h"

using namespace spu_test;

namespace {

constexpr uint32_t kSample = 0x1000;  // byte address of the test samples

// Capture buffer of voice 1 for frame f (frames since the capture position was 0).
int16_t captured_voice1(int f) { return ram16(0x800 + 2 * uint32_t(f)); }

TEST(SpuVoice, KeyOnDecodesTheFirstBlockAtTheNextFrameAndRecordsIt) {
    fresh();
    upload_blocks(kSample, {flat_block(0x0C, 0, 1), flat_block(0x0C, 0, 2)});
    setup_voice(5, kSample);
    vw(5, kRepeat, 0x1234);
    key_on(5);
    SpuVoiceState s = voice_state(5);
    EXPECT_EQ(s.active, 1);
    EXPECT_EQ(s.sample_index, 28);  // nothing decoded yet
    EXPECT_EQ(s.current_address, kSample);
    EXPECT_EQ(s.repeat_address, 0x1234u * 8 & 0x7FFF0);
    EXPECT_EQ(s.adsr_phase, 0);
    render(1);
    s = voice_state(5);
    EXPECT_EQ(s.sample_index, 1);
    EXPECT_EQ(s.current_address, kSample + 16);
    const auto ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].kind, 1);
    EXPECT_EQ(ev[0].voice, 5);
    EXPECT_EQ(ev[0].value, kSample);
    EXPECT_EQ(ev[0].pitch, 0x1000);
    EXPECT_EQ(ev[0].adsr1, kAdsr1Hold);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.key_on_count, 1u);
    EXPECT_EQ(info.active_mask, 1u << 5);
}

TEST(SpuVoice, StartAddressesAreMaskedToSixteenBytes) {
    fresh();
    vw(0, kStart, 0xFFFF);
    vw(0, kRepeat, 0x0009);
    key_on(0);
    EXPECT_EQ(voice_state(0).current_address, 0x7FFF0u);  // 0xFFFF * 8 = 0x7FFF8
    EXPECT_EQ(voice_state(0).repeat_address, 0x40u);      // 0x48 masked
    vw(0, kRepeat, 0x0013);                                // written at once, masked the same way
    EXPECT_EQ(voice_state(0).repeat_address, 0x90u);
}

TEST(SpuVoice, KeyOffReleasesActiveVoicesAndIgnoresIdleOnes) {
    fresh();
    upload_blocks(kSample, {flat_block(0x0C, 0, 1)});
    setup_voice(16, kSample);
    key_on(16);
    render(4);  // attack reaches 0x7FFF
    key_off(16);
    key_off(3);  // never keyed on: no event
    const SpuVoiceState s = voice_state(16);
    EXPECT_EQ(s.adsr_phase, 3);
    EXPECT_EQ(s.adsr_level, 0x7FFF);  // kept
    const auto ev = events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1].kind, 2);
    EXPECT_EQ(ev[1].voice, 16);
    EXPECT_EQ(ev[1].value, s.current_address);
    SpuGlobalState g = global_state();
    EXPECT_EQ(g.key_on_latch, 1u << 16);
    EXPECT_EQ(g.key_off_latch, (1u << 16) | (1u << 3));
}

TEST(SpuVoice, FifoAndDmaUploadsAreTheSameBytesAndWrapAtTheEnd) {
    fresh();
    std::vector<uint8_t> data(64);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 3);
    fifo_upload(0x2000, data.data(), data.size());
    dma_upload(0x3000, data.data(), data.size());
    EXPECT_EQ(std::memcmp(spu_get_ram_ptr() + 0x2000, data.data(), 64), 0);
    EXPECT_EQ(std::memcmp(spu_get_ram_ptr() + 0x3000, data.data(), 64), 0);
    // DMA read returns the same words.
    spu_write(kXferAddr, 0x3000 / 8);
    for (int i = 0; i < 16; ++i) {
        uint32_t expect;
        std::memcpy(&expect, data.data() + 4 * i, 4);
        EXPECT_EQ(spu_dma_read(), expect);
    }
    // FIFO writes past 0x7FFFE continue at 0.
    spu_write(kXferAddr, 0xFFFF);  // 0x7FFF8
    for (uint16_t v : {0x1111, 0x2222, 0x3333, 0x4444, 0x5555}) spu_write(kFifo, v);
    EXPECT_EQ(uint16_t(ram16(0x7FFFE)), 0x4444);
    EXPECT_EQ(uint16_t(ram16(0)), 0x5555);
    EXPECT_EQ(spu_read(kFifo), 0x5555);  // the FIFO register keeps the last value
    EXPECT_EQ(spu_dma_ready(), 1);
}

TEST(SpuVoice, SamplesUploadedByFifoAndByDmaPlayTheSame) {
    std::vector<Block> blocks;
    for (int b = 0; b < 6; ++b) {
        std::array<int, 28> n;
        for (int i = 0; i < 28; ++i) n[i] = (b * 28 + i) * 5 % 16 - 8;
        blocks.push_back(make_block(uint8_t(b << 4 | 3), b == 0 ? 4 : b == 5 ? 3 : 0, n));
    }
    std::vector<StereoFrame> out[2];
    for (int via = 0; via < 2; ++via) {
        fresh();
        if (via == 0) fifo_upload(kSample, blocks.data(), blocks.size() * 16);
        else dma_upload(kSample, blocks.data(), blocks.size() * 16);
        setup_voice(0, kSample, 0x0D00);
        key_on(0);
        out[via] = render(600);
    }
    EXPECT_EQ(std::memcmp(out[0].data(), out[1].data(), 600 * sizeof(StereoFrame)), 0);
    int loud = 0;
    for (const StereoFrame& f : out[1]) loud += std::abs(f.left) > 1000;
    EXPECT_GT(loud, 100);
}

// ---- ADPCM decoding ----
struct DecodeCase {
    const char* name;
    uint8_t header;
    int nibble;
    int16_t newest, older;
    int16_t first;  // first decoded sample
};

TEST(SpuVoice, AdpcmShiftAndFilterRules) {
    const DecodeCase cases[] = {
        {"shift 0, nibble 7", 0x00, 7, 0, 0, 0x7000},
        {"shift 0, nibble -8", 0x00, -8, 0, 0, -0x8000},
        {"shift 4", 0x04, -3, 0, 0, -0x300},
        {"shift 12 is the nibble", 0x0C, 5, 0, 0, 5},
        {"shift 13 decodes as 12", 0x0D, 5, 0, 0, 5},
        {"shift 15 decodes as 12", 0x0F, -8, 0, 0, -8},
        {"filter 1: + 60/64 of the newest", 0x1C, 0, 640, 0, (60 * 640 + 32) >> 6},
        {"filter 2", 0x2C, 1, 1000, -500, 1 + ((115 * 1000 - 52 * -500 + 32) >> 6)},
        {"filter 3", 0x3C, 1, 1000, -500, 1 + ((98 * 1000 - 55 * -500 + 32) >> 6)},
        {"filter 4", 0x4C, -1, -1000, 2000, -1 + ((122 * -1000 - 60 * 2000 + 32) >> 6)},
        {"filter 5 predicts nothing", 0x5C, 3, 1000, 1000, 3},
        {"filter 15 predicts nothing", 0xFC, 3, 1000, 1000, 3},
        {"prediction clamps high", 0x10, 7, 0x7FFF, 0, 0x7FFF},
        {"prediction clamps low", 0x10, -8, -0x8000, 0, -0x8000},
    };
    for (const DecodeCase& c : cases) {
        const Block b = flat_block(c.header, 0, c.nibble);
        int16_t hist[2] = {c.newest, c.older};
        int16_t out[28];
        spu_adpcm_decode_block(b.data(), hist, out);
        EXPECT_EQ(out[0], c.first) << c.name;
        EXPECT_EQ(hist[0], out[27]) << c.name;
        EXPECT_EQ(hist[1], out[26]) << c.name;
    }
}

// Every header byte (each shift and filter, the unused ones included) against a word-by-word reading
// of the rules, on blocks whose nibbles take every value in every position and from histories
// that make the prediction clamp: nibble order, sign, shift and the prediction chain all show.
TEST(SpuVoice, BlockDecodeMatchesTheRulesForEveryHeader) {
    const int16_t histories[][2] = {{0, 0}, {0x7FFF, 0x7FFF}, {-0x8000, -0x8000}, {1234, -4321}, {-32000, 31000}};
    uint32_t seed = 0x2545F491u;
    for (int header = 0; header < 256; ++header) {
        for (const auto& h : histories) {
            Block b{};
            b[0] = uint8_t(header);
            b[1] = uint8_t(header * 7);  // flags play no part in the samples
            for (int i = 2; i < 16; ++i) {
                seed = seed * 1664525u + 1013904223u;
                b[size_t(i)] = uint8_t(seed >> 24);
            }
            int shift = header & 0xF;
            if (shift > 12) shift = 12;
            const int filter = header >> 4;
            const int f0 = filter == 1 ? 60 : filter == 2 ? 115 : filter == 3 ? 98 : filter == 4 ? 122 : 0;
            const int f1 = filter == 2 ? -52 : filter == 3 ? -55 : filter == 4 ? -60 : 0;
            int newest = h[0], older = h[1];
            int16_t want[28];
            for (int i = 0; i < 28; ++i) {
                int nib = (b[size_t(2 + i / 2)] >> (i % 2 ? 4 : 0)) & 0xF;
                if (nib >= 8) nib -= 16;
                const int v = std::clamp(((nib * 4096) >> shift) + ((f0 * newest + f1 * older + 32) >> 6), -0x8000, 0x7FFF);
                want[i] = int16_t(v);
                older = newest;
                newest = v;
            }
            int16_t hist[2] = {h[0], h[1]};
            int16_t out[28];
            spu_adpcm_decode_block(b.data(), hist, out);
            for (int i = 0; i < 28; ++i) ASSERT_EQ(out[i], want[i]) << "header " << header << " sample " << i;
            EXPECT_EQ(hist[0], want[27]) << header;
            EXPECT_EQ(hist[1], want[26]) << header;
        }
    }
}

TEST(SpuVoice, HistoryCarriesAcrossBlocksOfAVoice) {
    // Block 0 ends at 0x7000; block 1 (filter 1, nibbles 0) continues from that history.
    fresh();
    upload_blocks(kSample, {flat_block(0x00, 0, 7), flat_block(0x1C, 0, 0)});
    setup_voice(1, kSample);
    key_on(1);
    render(30);  // sample index 1 of block 1
    std::vector<uint8_t> snap(spu_snapshot_bytes());
    spu_snapshot_write(snap.data());
    const uint8_t* v1 = snap.data() + 512 + 106;  // voice 1
    int16_t s0;
    std::memcpy(&s0, v1 + 12, 2);  // decoded sample 0 of the current block
    EXPECT_EQ(s0, (60 * 0x7000 + 32) >> 6);
    int16_t tail2;
    std::memcpy(&tail2, v1 + 12 + 56 + 4, 2);  // previous block's sample 27
    EXPECT_EQ(tail2, 0x7000);
}

// ---- loops and ENDX ----
TEST(SpuVoice, LoopStartEndAndRepeatFollowTheFlags) {
    fresh();
    // Block 0 plain, block 1 loop start, block 2 loop end + repeat.
    upload_blocks(kSample, {flat_block(0x0C, 0, 1), flat_block(0x0C, 4, 2), flat_block(0x0C, 3, 3)});
    setup_voice(2, kSample);
    key_on(2);
    render(28);
    EXPECT_EQ(spu_read(kEndx), 0);
    render(28);  // block 1 decoded: the repeat address follows it
    EXPECT_EQ(voice_state(2).repeat_address, kSample + 16);
    EXPECT_EQ(vr(2, kRepeat), (kSample + 16) / 8);
    render(1);  // block 2 decoded: ENDX set at once
    EXPECT_EQ(spu_read(kEndx), 1u << 2);
    render(27 + 1);  // block 2 used up: back to block 1
    const SpuVoiceState s = voice_state(2);
    EXPECT_EQ(s.active, 1);
    EXPECT_EQ(s.current_address, kSample + 32);
    const auto ev = events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1].kind, 4);
    EXPECT_EQ(ev[1].value, kSample + 16);
    key_on(2);  // key on clears the voice's ENDX bit
    EXPECT_EQ(spu_read(kEndx), 0);
}

TEST(SpuVoice, EndWithoutRepeatReleasesToSilenceInTheSameFrame) {
    fresh();
    upload_blocks(kSample, {flat_block(0x0C, 1, 3)});
    setup_voice(20, kSample);
    vw(20, kRepeat, 0x4000 / 8);
    key_on(20);
    render(28);
    EXPECT_EQ(voice_state(20).active, 1);
    EXPECT_EQ(spu_read(kEndxHi), 1u << 4);  // voice 20 is ENDX bit 20
    render(1);
    const SpuVoiceState s = voice_state(20);
    EXPECT_EQ(s.active, 0);
    EXPECT_EQ(s.adsr_level, 0);
    EXPECT_EQ(s.adsr_phase, 3);
    const auto ev = events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1].kind, 3);
    EXPECT_EQ(ev[1].value, 0x4000u);
}

TEST(SpuVoice, BlockAboveTheEndOfRamReadsAsSilenceAndContinuesAt16) {
    fresh();
    // A current address past 0x7FFF0 only comes from a restored state.
    std::vector<uint8_t> snap(spu_snapshot_bytes());
    spu_snapshot_write(snap.data());
    const uint32_t active = 1, cur = 0x7FFF8, index = 28;
    std::memcpy(snap.data() + 512, &active, 4);
    std::memcpy(snap.data() + 516, &cur, 4);
    std::memcpy(snap.data() + 512 + 74, &index, 4);
    ASSERT_EQ(spu_snapshot_read(snap.data(), uint32_t(snap.size())), 1);
    render(1);
    EXPECT_EQ(voice_state(0).current_address, 16u);
}

// ---- pitch ----
TEST(SpuVoice, PitchStepIsTheLow14BitsAndSurplusWaitsForTheNextBlock) {
    fresh();
    upload_blocks(kSample, {flat_block(0x0C, 0, 1), flat_block(0x0C, 0, 2), flat_block(0x0C, 0, 3)});
    setup_voice(0, kSample, 0x4000);  // low 14 bits 0: never advances
    setup_voice(1, kSample, 0x3FFF);
    spu_write(kKeyOn, 3);
    struct Step {
        int frames;
        uint8_t index;
        uint16_t counter;
    };
    const Step steps[] = {{1, 3, 0xFFF}, {1, 7, 0xFFE}, {5, 27, 0xFF9}, {1, 28, 0x3FF8}, {1, 7, 0xFF7}};
    for (const Step& s : steps) {
        render(s.frames);
        EXPECT_EQ(voice_state(1).sample_index, s.index);
        EXPECT_EQ(voice_state(1).pitch_counter, s.counter);
    }
    EXPECT_EQ(voice_state(1).current_address, kSample + 32);
    EXPECT_EQ(voice_state(0).sample_index, 0);
    EXPECT_EQ(voice_state(0).current_address, kSample + 16);
}

// ---- envelopes ----
struct EnvCase {
    const char* name;
    uint16_t adsr1, adsr2;
    int frames_before_key_off;  // -1: no key off
    std::vector<std::pair<int16_t, uint8_t>> levels;  // level and phase after each frame
};

TEST(SpuVoice, EnvelopeRules) {
    const EnvCase cases[] = {
        {"linear attack rate 0, then decay at 0x7FFF and sustain level 15", 0x00FF, 0x1FC0, -1,
         {{0x3800, 0}, {0x7000, 0}, {0x7FFF, 0}, {0x7FFF, 2}, {0x7FFF, 2}}},
        {"exponential attack slows above 0x6000", 0x80FF, 0x1FC0, -1,
         {{0x3800, 0}, {0x7000, 0}, {0x7E00, 0}, {0x7FFF, 0}}},
        {"attack rate 0x7F never rises", 0x7FFF, 0x1FC0, -1, {{0, 0}, {0, 0}, {0, 0}}},
        {"decay rate 0 to sustain level 0", 0x0000, 0x1FC0, -1,
         // attack 3 frames; decay: exponential -8<<11 scaled by the level
         {{0x3800, 0}, {0x7000, 0}, {0x7FFF, 0}, {0x3FFF, 1}, {0x1FFF, 1}, {0x0FFF, 1}, {0x07FF, 2}, {0x07FF, 2}}},
        {"sustain linear decrease rate 0", 0x00FF, 0x4000, -1,
         {{0x3800, 0}, {0x7000, 0}, {0x7FFF, 0}, {0x7FFF, 2}, {0x7FFF - 0x4000, 2}, {0, 2}}},
        {"linear release rate 0 ends the voice", 0x00FF, 0x1FC0, 3,
         {{0x3800, 0}, {0x7000, 0}, {0x7FFF, 0}, {0x7FFF - 0x4000, 3}, {0, 3}}},
    };
    for (const EnvCase& c : cases) {
        fresh();
        upload_blocks(kSample, {flat_block(0x0C, 0, 1)});
        setup_voice(7, kSample);
        vw(7, kAdsr1, c.adsr1);
        vw(7, kAdsr2, c.adsr2);
        key_on(7);
        for (size_t f = 0; f < c.levels.size(); ++f) {
            if (int(f) == c.frames_before_key_off) key_off(7);
            render(1);
            EXPECT_EQ(int16_t(vr(7, kAdsrLevel)), c.levels[f].first) << c.name << " frame " << f;
            EXPECT_EQ(voice_state(7).adsr_phase, c.levels[f].second) << c.name << " frame " << f;
        }
        if (c.frames_before_key_off >= 0) {
            EXPECT_EQ(voice_state(7).active, 0) << c.name;
        }
    }
}

TEST(SpuVoice, ReleaseRate0x7CNeverFallsSoTheVoiceStaysActive) {
    fresh();
    upload_blocks(kSample, {flat_block(0x0C, 4, 1), flat_block(0x0C, 3, 1)});  // endless loop
    setup_voice(3, kSample);
    vw(3, kAdsr2, 0x1FC0 | 0x1F);  // release rate 31 x 4 = 0x7C
    key_on(3);
    render(4);
    key_off(3);
    render(100000);
    EXPECT_EQ(voice_state(3).active, 1);
    EXPECT_EQ(voice_state(3).adsr_level, 0x7FFF);
    vw(3, kAdsr2, 0x1FC0 | 0x1E);  // one step faster moves
    render(40000);
    EXPECT_LT(voice_state(3).adsr_level, 0x7FFF);
}

TEST(SpuVoice, SlowestNonHoldRatesStillMove) {
    fresh();
    upload_blocks(kSample, {flat_block(0x0C, 4, 1), flat_block(0x0C, 3, 1)});
    setup_voice(0, kSample);
    vw(0, kAdsr1, 0x7EFF);  // attack rate 0x7E: increment 0 becomes 1
    key_on(0);
    render(0x7FFF);
    EXPECT_EQ(voice_state(0).adsr_level, 0);
    render(1);
    EXPECT_EQ(voice_state(0).adsr_level, 5);  // base step 7 - (rate & 3)
}

// ---- volume sweeps ----
struct SweepCase {
    const char* name;
    uint16_t fixed_first;  // fixed value written before the sweep: where it starts
    uint16_t sweep;
    std::vector<uint16_t> reads;  // 0x1D80 after each frame
};

TEST(SpuVoice, VolumeSweepModes) {
    const SweepCase cases[] = {
        {"linear increase rate 0", 0, 0x8000, {0x3800, 0x7000, 0x7FFF, 0x7FFF}},
        {"linear decrease rate 0 from a fixed volume", 0x3000, 0xA000, {0x6000 - 0x4000, 0, 0}},
        {"exponential decrease scales by the level", 0x3FFF, 0xE000, {0x3FFF, 0x1FFF, 0x0FFF}},
        {"negative phase increases downwards", 0, 0x9000, {0xC800, 0x9000, 0x8001, 0x8001}},
        {"rate 0x7F holds", 0x2000, 0x807F, {0x4000, 0x4000}},
    };
    for (const SweepCase& c : cases) {
        fresh();
        spu_write(kMainVolL, c.fixed_first);
        spu_write(kMainVolL, c.sweep);
        for (size_t f = 0; f < c.reads.size(); ++f) {
            render(1);
            EXPECT_EQ(spu_read(kMainVolL), c.reads[f]) << c.name << " frame " << f;
            EXPECT_EQ(spu_read(kCurMainL), c.reads[f]) << c.name << " frame " << f;
        }
    }
}

TEST(SpuVoice, FixedVolumesReadBackAsWrittenAndDoubledInTheCurrentWindow) {
    fresh();
    vw(4, kVolL, 0x4000);
    vw(4, kVolR, 0x3FFF);
    spu_write(kMainVolL, 0x4000);
    EXPECT_EQ(vr(4, kVolL), 0x4000);
    EXPECT_EQ(spu_read(0x1F801E00 + 4 * 4), 0x8000);      // -0x8000: an inverted channel
    EXPECT_EQ(spu_read(0x1F801E02 + 4 * 4), 0x7FFE);
    EXPECT_EQ(spu_read(kCurMainL), 0x8000);
    EXPECT_EQ(voice_state(4).cur_vol_left, -0x8000);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.main_vol_left, -0x4000);  // low 15 bits sign-extended
}

TEST(SpuVoice, OutputSaturatesAndTheOneOverflowingProductGives0x7FFF) {
    fresh();
    // Two voices of constant -0x8000 push the dry sum below -0x8000; the left main volume is -0x8000.
    upload_blocks(kSample, {flat_block(0x00, 4, -8), flat_block(0x00, 3, -8)});
    setup_voice(0, kSample, 0x3000);
    setup_voice(1, kSample, 0x3000);
    spu_write(kMainVolL, 0x4000);
    spu_write(kKeyOn, 3);
    const auto out = render(8);
    EXPECT_EQ(out[7].left, 0x7FFF);
    EXPECT_EQ(out[7].right, -0x7FFE);  // -0x8000 * 0x7FFE >> 15
}

// ---- noise ----
TEST(SpuVoice, NoiseGeneratorSequenceAndNoiseVoices) {
    fresh(kEnable | 0x3C00);  // noise shift 15: one step per frame
    upload_blocks(kSample, {flat_block(0x0C, 4, 0), flat_block(0x0C, 3, 0)});
    setup_voice(1, kSample);
    spu_write(kNoiseOn, 1u << 1);
    key_on(1);
    const uint16_t expect[] = {0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F,
                               0x00FF, 0x01FF, 0x03FF, 0x07FF, 0x0FFE, 0x1FFD, 0x3FFA};
    for (size_t i = 0; i < std::size(expect); ++i) {
        render(1);
        EXPECT_EQ(global_state().noise_level, expect[i]) << i;
    }
    // Voice 1's output (captured before its volumes) is the noise level of the previous frame
    // times the envelope.
    const int16_t levels[] = {0, 0x3800, 0x7000, 0x7FFF};
    for (int f = 1; f < 4; ++f) EXPECT_EQ(captured_voice1(f), (int16_t(expect[f - 1]) * levels[f]) >> 15) << f;
    for (int f = 4; f < 14; ++f) EXPECT_EQ(captured_voice1(f), (int16_t(expect[f - 1]) * 0x7FFF) >> 15) << f;
}

TEST(SpuVoice, NoiseTimerFollowsStepAndShift) {
    fresh(kEnable | 0x0300);  // step 3, shift 0: the timer loses 7 per frame out of 0x20000
    render(1);
    EXPECT_EQ(global_state().noise_level, 1);  // 0 - 7 is negative at once
    render(0x1FFF9 / 7);  // 0x1FFF9 left after the first frame
    EXPECT_EQ(global_state().noise_level, 1);
    render(1);
    EXPECT_EQ(global_state().noise_level, 3);
}

// ---- interpolation ----
TEST(SpuVoice, GaussTableIsThePublishedOne) {
    const int16_t* g = spu_gauss_table();
    const std::pair<int, int16_t> entries[] = {{0x000, -0x001}, {0x010, 0x0000}, {0x017, 0x0001}, {0x040, 0x0027},
                                               {0x080, 0x01A8}, {0x0C0, 0x06FD}, {0x0FF, 0x12C7}, {0x100, 0x1307},
                                               {0x140, 0x26AD}, {0x180, 0x3E4C}, {0x1C0, 0x520C}, {0x1FF, 0x59B3}};
    for (auto [i, v] : entries) EXPECT_EQ(g[i], v) << std::hex << i;
    // The four weights of every position sum to 0x7F80 within one.
    for (int i = 0; i < 256; ++i) {
        const int sum = g[0xFF - i] + g[0x1FF - i] + g[0x100 + i] + g[i];
        EXPECT_GE(sum, 0x7F7F) << i;
        EXPECT_LE(sum, 0x7F81) << i;
    }
    // A smooth rising curve.
    for (int i = 0; i < 511; ++i) EXPECT_LE(g[i], g[i + 1]) << i;
}

TEST(SpuVoice, InterpolationAtPitch0x1000IsAThreeTapFilterOfTheDecodedSamples) {
    fresh();
    // Two blocks (shift 0: sample = nibble << 12) so the filter runs across the block boundary.
    std::array<int, 28> a, b;
    for (int i = 0; i < 28; ++i) a[i] = (i * 5) % 16 - 8, b[i] = 7 - (i * 3) % 16;
    upload_blocks(kSample, {make_block(0x00, 0, a), make_block(0x00, 0, b)});
    setup_voice(1, kSample);
    key_on(1);
    render(56);
    std::vector<int> s(3, 0);  // three zeros before the first block (the cleared tail)
    for (int v : a) s.push_back(v * 4096);
    for (int v : b) s.push_back(v * 4096);
    const int levels[] = {0, 0x3800, 0x7000};
    for (int f = 0; f < 56; ++f) {
        const int raw = (0x12C7 * s[f] + 0x59B3 * s[f + 1] + 0x1307 * s[f + 2] - s[f + 3]) >> 15;
        const int level = f < 3 ? levels[f] : 0x7FFF;
        EXPECT_EQ(captured_voice1(f), (raw * level) >> 15) << f;
    }
}

// A pitch below 0x1000 walks the interpolation through every weight row: each frame's output is
// the published four-point sum at the fraction the pitch counter holds, across a block boundary.
TEST(SpuVoice, InterpolationAtEveryFractionIsTheFourPointSum) {
    fresh();
    std::array<int, 28> a, b;
    for (int i = 0; i < 28; ++i) a[i] = (i * 11) % 16 - 8, b[i] = 7 - (i * 5) % 16;
    upload_blocks(kSample, {make_block(0x00, 0, a), make_block(0x00, 0, b)});
    constexpr uint32_t kPitch = 0x0357;  // odd, so that (counter >> 4) & 0xFF takes every value
    setup_voice(1, kSample, uint16_t(kPitch));
    key_on(1);
    constexpr int kFrames = 240;  // stays inside the two blocks
    render(kFrames);
    std::vector<int> s(3, 0);  // the cleared tail
    for (int v : a) s.push_back(v * 4096);
    for (int v : b) s.push_back(v * 4096);
    const int16_t* g = spu_gauss_table();
    const int levels[] = {0, 0x3800, 0x7000};
    std::vector<bool> seen(256, false);
    for (int f = 0; f < kFrames; ++f) {
        const uint32_t counter = uint32_t(f) * kPitch;
        const size_t k = counter >> 12;
        const int i = int(counter >> 4) & 0xFF;
        seen[size_t(i)] = true;
        const int raw = (g[0xFF - i] * s[k] + g[0x1FF - i] * s[k + 1] + g[0x100 + i] * s[k + 2] + g[i] * s[k + 3]) >> 15;
        const int level = f < 3 ? levels[f] : 0x7FFF;
        ASSERT_EQ(captured_voice1(f), (raw * level) >> 15) << "frame " << f << " fraction row " << i;
    }
    EXPECT_GT(std::count(seen.begin(), seen.end(), true), 200);
}

// ---- mixing ----
TEST(SpuVoice, VoicesMixThroughTheirVolumesAndTheMainVolume) {
    fresh();
    upload_blocks(kSample, {flat_block(0x04, 4, 2), flat_block(0x04, 3, 2)});  // 0x200 each sample
    setup_voice(0, kSample, 0x1000, 0x2000);  // 0x4000
    setup_voice(9, kSample, 0x1000, 0x1000);  // 0x2000
    vw(9, kVolR, 0x6000);                      // -0x4000
    spu_write(kMainVolL, 0x3FFF);
    spu_write(kMainVolR, 0x2000);
    spu_write(kKeyOn, (1u << 0) | (1u << 9));
    const auto out = render(10);
    const int raw = (0x200 * (0x12C7 + 0x59B3 + 0x1307 - 1)) >> 15;  // steady state
    const int v = (raw * 0x7FFF) >> 15;
    const int left = ((v * 0x4000) >> 15) + ((v * 0x2000) >> 15);
    const int right = ((v * 0x4000) >> 15) + ((v * -0x4000) >> 15);
    EXPECT_EQ(out[9].left, (left * 0x7FFE) >> 15);
    EXPECT_EQ(out[9].right, (right * 0x4000) >> 15);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.rendered_frames, 10u);
    EXPECT_GT(info.nonsilent_frames, 0u);
    EXPECT_EQ(info.last_peak, uint32_t(std::abs(out[9].left)));
}

TEST(SpuVoice, DisabledSpuIsSilentAndFrozen) {
    fresh();
    upload_blocks(kSample, {flat_block(0x04, 4, 2), flat_block(0x04, 3, 2)});
    setup_voice(0, kSample);
    key_on(0);
    render(5);
    spu_write(kSpucnt, 0);  // disable
    const SpuVoiceState before = voice_state(0);
    const SpuGlobalState g0 = global_state();
    const auto out = render(100);
    for (const StereoFrame& f : out) EXPECT_TRUE(f.left == 0 && f.right == 0);
    const SpuVoiceState after = voice_state(0);
    EXPECT_EQ(after.sample_index, before.sample_index);
    EXPECT_EQ(after.adsr_level, before.adsr_level);
    EXPECT_EQ(global_state().capture_position, g0.capture_position);
    EXPECT_EQ(global_state().noise_level, g0.noise_level);
}

TEST(SpuVoice, AudioTapsCoverTheFirst2048FramesOfACall) {
    fresh();
    upload_blocks(kSample, {flat_block(0x04, 4, 2), flat_block(0x04, 3, 2)});
    setup_voice(0, kSample);
    key_on(0);
    render(3000);
    EXPECT_EQ(g_fake_spu.pcm_frames[0], 3000u);
    ASSERT_EQ(g_fake_spu.pcm3.size(), 3000u);
    EXPECT_NE(g_fake_spu.pcm3[2047].left, 0);
    EXPECT_EQ(g_fake_spu.pcm3[2048].left, 0);  // beyond the tap: zeros stand in
    spu_write(kSpucnt, 0);
    render(10);
    EXPECT_EQ(g_fake_spu.pcm3.size(), 3000u);  // a disabled SPU feeds only its output tap
    EXPECT_EQ(g_fake_spu.pcm_frames[0], 3010u);
}

}  // namespace
