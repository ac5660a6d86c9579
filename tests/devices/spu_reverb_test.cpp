// Reverb (work area, write enable, half rate, reference model) and the CD audio input ring.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "devices/spu_test_util.h"

using namespace spu_test;

namespace {

// The "Room" preset of the public SPU reverb documentation: dAPF1 .. vRIN (0x1F801DC0-0x1F801DFE),
// work area 0x26C0 bytes.
constexpr uint16_t kRoom[32] = {
    0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80, 0x5800, 0x5300, 0x04D6,
    0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF, 0x0334, 0x01B5, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000,
};
constexpr uint16_t kRoomBase = (0x80000 - 0x26C0) / 8;

void set_reverb(const uint16_t regs[32], uint16_t base, uint16_t vlout, uint16_t vrout) {
    for (int i = 0; i < 32; ++i) spu_write(kRevRegs + 2 * uint32_t(i), regs[i]);
    spu_write(kRevBase, base);
    spu_write(kRevVolL, vlout);
    spu_write(kRevVolR, vrout);
}

struct ModelRun {
    uint16_t spucnt, main_l, main_r, cd_l, cd_r, vlout, vrout, base;
    const uint16_t* regs;
    std::vector<StereoFrame> input;
    int frames;
};

// Runs the Python reference model; empty on failure.
std::vector<StereoFrame> run_model(const ModelRun& m) {
    char path[] = "/tmp/kv_spu_model_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    const ssize_t want = ssize_t(m.input.size() * sizeof(StereoFrame));
    const bool wrote = write(fd, m.input.data(), size_t(want)) == want;
    close(fd);
    std::ostringstream cmd;
    cmd << python_exe() << " " << KESTROVAN_SOURCE_DIR << "/tests/devices/spu_reverb_model.py " << path << " "
        << m.frames;
    for (uint32_t v : {m.spucnt, m.main_l, m.main_r, m.cd_l, m.cd_r, m.vlout, m.vrout, m.base}) cmd << " " << v;
    for (int i = 0; i < 32; ++i) cmd << " " << m.regs[i];
    std::vector<StereoFrame> out;
    if (wrote) {
        if (FILE* p = popen(cmd.str().c_str(), "r")) {
            int l, r;
            while (std::fscanf(p, "%d %d", &l, &r) == 2) out.push_back(StereoFrame{int16_t(l), int16_t(r)});
            if (pclose(p) != 0) out.clear();
        }
    }
    std::remove(path);
    return out;
}

std::vector<StereoFrame> run_spu(const ModelRun& m) {
    fresh(m.spucnt);
    spu_write(kMainVolL, m.main_l);
    spu_write(kMainVolR, m.main_r);
    spu_write(kCdVolL, m.cd_l);
    spu_write(kCdVolR, m.cd_r);
    set_reverb(m.regs, m.base, m.vlout, m.vrout);
    spu_cd_audio_push(m.input.data(), int(m.input.size()));
    // Calls of odd sizes: the pair phase runs on across calls.
    std::vector<StereoFrame> out(size_t(m.frames));
    const int sizes[] = {1, 7, 735, 2048, 3};
    for (int done = 0, i = 0; done < m.frames; ++i) {
        const int n = std::min(sizes[i % 5], m.frames - done);
        spu_render(out.data() + done, n);
        done += n;
    }
    return out;
}

void expect_same_stream(const std::vector<StereoFrame>& ours, const std::vector<StereoFrame>& model) {
    ASSERT_EQ(model.size(), ours.size()) << "the reference model did not run";
    int nonzero = 0, mismatches = 0;
    for (size_t f = 0; f < ours.size(); ++f) {
        nonzero += ours[f].left != 0 || ours[f].right != 0;
        if (ours[f].left != model[f].left || ours[f].right != model[f].right) {
            if (++mismatches <= 5)
                ADD_FAILURE() << "frame " << f << ": ours " << ours[f].left << " " << ours[f].right << ", model "
                              << model[f].left << " " << model[f].right;
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(nonzero, int(ours.size()) / 2) << "the response died out: the comparison would be weak";
}

TEST(SpuReverb, RoomImpulseResponseMatchesTheReferenceModel) {
    ModelRun m{kEnable | kReverbWrite | kCdAudio | kCdReverb, 0x3FFF, 0x3FFF, 0x7FFF, 0x7FFF, 0x3000, 0x3000,
               kRoomBase, kRoom, {}, 4096};
    m.input.assign(1, StereoFrame{0x7000, -0x5000});
    expect_same_stream(run_spu(m), run_model(m));
}

TEST(SpuReverb, IrregularSettingsMatchTheReferenceModel) {
    // A small work area, a zero all-pass delay, negative volumes, addresses beyond the area's size,
    // write enable on and a loud noisy input that saturates.
    const uint16_t regs[32] = {0x0000, 0x0013, 0x7FFF, 0x9000, 0x7000, 0x4000, 0xC000, 0x8000, 0x7FFF, 0x8001, 0x0FFF,
                               0x0001, 0x0002, 0x0103, 0xFFFF, 0x0044, 0x0005, 0x0150, 0x0021, 0x00F0, 0x0031, 0x0032,
                               0x0033, 0x0034, 0x0035, 0x0036, 0x0090, 0x00A0, 0x00B0, 0x00C0, 0x7FFF, 0x8000};
    ModelRun m{kEnable | kReverbWrite | kCdAudio | kCdReverb, 0x4000, 0x3FFF, 0x7FFF, 0x8000, 0x7FFF, 0x9000,
               0xFF00, regs, {}, 4096};
    uint32_t x = 12345;
    for (int i = 0; i < 3000; ++i) {
        x = x * 1103515245u + 12345u;
        m.input.push_back(StereoFrame{int16_t(x >> 16), int16_t(x >> 5)});
    }
    expect_same_stream(run_spu(m), run_model(m));
    m.spucnt = kEnable | kCdAudio | kCdReverb;  // write enable off over a work area the capture fills
    m.base = 0;
    expect_same_stream(run_spu(m), run_model(m));
}

TEST(SpuReverb, SmallestWorkAreaKeepsEveryAccessInsideIt) {
    fresh(kEnable | kReverbWrite | kCdAudio | kCdReverb);
    uint16_t regs[32];
    for (int i = 0; i < 32; ++i) regs[i] = uint16_t(0x1234 * (i + 1) + 0x7777);
    set_reverb(regs, 0xFFFF, 0x7FFF, 0x7FFF);  // work area 0x7FFF8-0x7FFFF
    uint8_t* ram = spu_get_ram_ptr();
    for (uint32_t a = 0x1000; a < 0x80000; ++a) ram[a] = uint8_t(a * 13);
    std::vector<uint8_t> before(ram, ram + 0x7FFF8);
    std::vector<StereoFrame> cd(500, StereoFrame{0x4000, -0x4000});
    spu_cd_audio_push(cd.data(), 500);
    render(500);
    EXPECT_EQ(std::memcmp(before.data() + 0x1000, ram + 0x1000, 0x7FFF8 - 0x1000), 0);
    const uint32_t cur = global_state().reverb_current;
    EXPECT_GE(cur, 0x7FFF8u);
    EXPECT_LE(cur, 0x7FFFEu);
    // The whole area is one interrupt unit: the first reverb access raises it.
    spu_write(kIrqAddr, 0xFFFF);
    spu_write(kSpucnt, kEnable | kReverbWrite | kIrqEnable);
    render(1);
    EXPECT_TRUE(g_fake_spu.irqs.empty());  // first frame of a pair: no reverb step
    render(1);
    ASSERT_EQ(g_fake_spu.irqs.size(), 1u);
    EXPECT_EQ(g_fake_spu.irqs[0].detail, 0x7FFF8);
}

TEST(SpuReverb, WriteEnableOffStillReadsRaisesAndOutputsTheStoredEcho) {
    fresh(kEnable);
    set_reverb(kRoom, kRoomBase, 0x7FFF, 0x7FFF);
    spu_write(kMainVolL, 0x4000);  // -0x8000: output = -(reverb) exactly
    spu_write(kMainVolR, 0x4000);
    uint8_t* ram = spu_get_ram_ptr();
    for (uint32_t a = kRoomBase * 8u; a < 0x80000; a += 2) {
        ram[a] = 0x00;
        ram[a + 1] = 0x10;  // 0x1000 everywhere
    }
    std::vector<uint8_t> area(ram + kRoomBase * 8u, ram + 0x80000);
    const auto out = render(64);
    EXPECT_EQ(std::memcmp(area.data(), ram + kRoomBase * 8u, area.size()), 0);  // nothing written
    EXPECT_EQ(out[0].left, 0);  // no step has run yet
    EXPECT_NE(out[2].left, 0);
    for (int f = 3; f < 64; ++f) EXPECT_EQ(out[f].left, out[2].left) << f;  // the same echo each step
    // An interrupt address inside the work area is hit by the reads.
    spu_write(kIrqAddr, kRoomBase + 0x10);
    spu_write(kSpucnt, kEnable | kIrqEnable);
    render(0x2000);
    ASSERT_EQ(g_fake_spu.irqs.size(), 1u);
    EXPECT_EQ(g_fake_spu.irqs[0].detail, (kRoomBase + 0x10) * 8);
}

TEST(SpuReverb, HalfRateHoldsOnePairAndAveragesTheSecondFrame) {
    ModelRun m{kEnable | kReverbWrite | kCdAudio | kCdReverb, 0x4000, 0x4000, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF,
               kRoomBase, kRoom, {}, 4096};
    m.input.assign(2, StereoFrame{0x7000, 0x7000});
    const auto out = run_spu(m);
    // Main volume -0x8000 makes the output -(dry + reverb). After the input, the first frame of each
    // pair shows the last step's result and the second the mean of that and the new one.
    int checked = 0;
    for (int f = 3; f + 1 < 4096; f += 2) {
        const int prev = -out[f - 1].left, cur = -out[f].left, next = -out[f + 1].left;
        EXPECT_EQ(cur, (prev + next) >> 1) << f;
        checked += next != 0;
    }
    EXPECT_GT(checked, 500);  // the first echo arrives after about 1,840 frames
}

// ---- CD audio input ----
TEST(SpuCdInput, RingKeepsTheNewest352800FramesAndCountsOverflow) {
    fresh(kEnable | kCdAudio);
    spu_write(kCdVolL, 0x7FFF);
    std::vector<StereoFrame> big(352801);
    for (size_t i = 0; i < big.size(); ++i) big[i] = StereoFrame{int16_t(i), int16_t(i >> 8)};
    spu_cd_audio_push(big.data(), int(big.size()));
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_fill, 352800u);
    EXPECT_EQ(info.cd_overflow, 1u);
    EXPECT_EQ(info.cd_pushed, 352800u);
    // Ten more into a full ring drop the ten oldest.
    spu_cd_audio_push(big.data(), 10);
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_fill, 352800u);
    EXPECT_EQ(info.cd_overflow, 11u);
    render(1);
    EXPECT_EQ(ram16(0), int16_t(11));  // the capture shows the frame taken: input frame 11
    EXPECT_EQ(g_fake_spu.events_by_kind[7], 2u);
    EXPECT_EQ(g_fake_spu.last_event_extra[7], 352800u);
    EXPECT_EQ(g_fake_spu.pcm_frames[1], 352810u);
}

TEST(SpuCdInput, VolumeEnableUnderflowAndDisabledSpu) {
    fresh(kEnable);
    spu_write(kMainVolL, 0x4000);  // output = -mix
    spu_write(kCdVolL, 0x4000);
    std::vector<StereoFrame> cd(20, StereoFrame{0x1000, 0x0800});
    spu_cd_audio_push(cd.data(), 20);
    auto out = render(5);  // CD audio off: taken and discarded
    EXPECT_EQ(out[4].left, 0);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_fill, 15u);
    EXPECT_EQ(info.cd_underflow, 0u);
    spu_write(kSpucnt, kEnable | kCdAudio);
    out = render(5);
    EXPECT_EQ(out[0].left, -((0x1000 * 0x4000) >> 15));
    spu_write(kSpucnt, kCdAudio);  // disabled SPU: the ring is not drained
    render(100);
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_fill, 10u);
    spu_write(kSpucnt, kEnable | kCdAudio);
    render(12);  // ten frames, then two missing
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_fill, 0u);
    EXPECT_EQ(info.cd_underflow, 2u);
    spu_cd_audio_reset();
    render(5);  // nothing pushed since the reset: no underflow counted
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_underflow, 0u);
    EXPECT_EQ(info.cd_pushed, 0u);
    spu_cd_audio_push(nullptr, 5);
    spu_cd_audio_push(cd.data(), 0);
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_fill, 0u);
}

}  // namespace
