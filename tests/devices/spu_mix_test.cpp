// Mixing voice by voice over blocks of frames against mixing frame by frame: the same samples,
// events, voice states, sound RAM and shadow taps, over a busy scene (24 voices with loops, ends,
// sweeps, noise, reverb and CD input, calls of many lengths) and over voices that read what the
// frames write (the capture buffers, the reverb work area), which must be heard frame by frame.
#include <gtest/gtest.h>

#include <random>

#include "spu_test_util.h"

using namespace spu_test;

namespace {

struct MixRun {
    std::vector<StereoFrame> frames;
    std::vector<SpuEvent> events;
    std::vector<uint8_t> snapshot, ram;
    std::vector<SpuShadowFrameTap> taps;
};

void record_state(MixRun& run) {
    run.snapshot.resize(spu_snapshot_bytes());
    spu_snapshot_write(run.snapshot.data());
    run.ram.assign(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
    std::vector<SpuEvent> ev(static_cast<size_t>(spu_event_total()));
    ev.resize(spu_event_get(ev.data(), uint32_t(ev.size())));
    run.events = ev;
}

void render_into(MixRun& run, int n) {
    const std::vector<StereoFrame> out = render(n);
    run.frames.insert(run.frames.end(), out.begin(), out.end());
    const SpuShadowFrameTap* t = spu_shadow_tap_buffer();
    run.taps.insert(run.taps.end(), t, t + spu_shadow_tap_count());
}

// Blocks at 0x2000: random nibbles, filters and shifts; loop starts, loop ends with and without
// repeat sprinkled in.
std::vector<Block> scene_blocks(std::mt19937& rng) {
    std::vector<Block> blocks;
    for (int b = 0; b < 96; ++b) {
        std::array<int, 28> nib;
        for (int& v : nib) v = int(rng() % 16) - 8;
        uint8_t flags = 0;
        if (b % 12 == 0) flags |= 4;
        if (b % 12 == 11) flags |= (b % 24 == 23) ? 1 : 3;
        blocks.push_back(make_block(uint8_t(rng() % 0x60), flags, nib));
    }
    return blocks;
}

void reverb_room() {
    const uint16_t room[32] = {0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80, 0x5800, 0x5300, 0x04D6,
                               0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF, 0x0334, 0x01B5, 0x0000, 0x0000, 0x0000, 0x0000,
                               0x0000, 0x0000, 0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000};
    for (int i = 0; i < 32; ++i) spu_write(kRevRegs + 2 * uint32_t(i), room[i]);
    spu_write(kRevBase, (0x80000 - 0x2800) / 8);
    spu_write(kRevVolL, 0x3000);
    spu_write(kRevVolR, 0x3000);
}

// A random voice: pitch, volumes (some sweeping), envelope, start and repeat block.
void random_voice(std::mt19937& rng, int v) {
    auto vol = [&rng]() -> uint16_t {
        if (rng() % 3 == 0) return uint16_t(0x8000 | (rng() & 0x707F));  // sweep: rate, direction, mode, phase
        return uint16_t(rng() & 0x7FFF);
    };
    vw(v, kVolL, vol());
    vw(v, kVolR, vol());
    vw(v, kPitch, uint16_t(0x0100 + rng() % 0x3F00));
    vw(v, kStart, uint16_t((0x2000 + 16 * (rng() % 96)) / 8));
    vw(v, kRepeat, uint16_t((0x2000 + 16 * (rng() % 96)) / 8));
    vw(v, kAdsr1, uint16_t(rng()));
    vw(v, kAdsr2, uint16_t(rng()));
}

MixRun busy_scene(bool by_voice, bool shadow) {
    spu_set_mix_by_voice(by_voice);
    spu_shadow_set_enabled(shadow);
    std::mt19937 rng(2024);
    fresh(kEnable | kReverbWrite | kCdAudio | kCdReverb);
    spu_write(kMainVolL, 0x8000 | 0x0010);  // sweeping up
    upload_blocks(0x2000, scene_blocks(rng));
    reverb_room();
    spu_write(kCdVolL, 0x5000);
    spu_write(kCdVolR, 0x4000);
    std::vector<StereoFrame> cd(6000);
    for (size_t i = 0; i < cd.size(); ++i) cd[i] = StereoFrame{int16_t(i * 37), int16_t(-int(i) * 53)};
    spu_cd_audio_push(cd.data(), int(cd.size()));
    for (int v = 0; v < 24; ++v) random_voice(rng, v);
    spu_write(kNoiseOn, 0x0421);
    spu_write(kSpucnt, kEnable | kReverbWrite | kCdAudio | kCdReverb | (5 << 10) | (2 << 8));
    spu_write(kReverbOn, 0xA5C3);
    spu_write(kReverbOnHi, 0x005A);
    spu_write(kKeyOn, 0xFFFF);
    spu_write(kKeyOnHi, 0x00FF);
    MixRun run;
    const int calls[] = {1, 5, 128, 129, 300, 735, 2200, 64, 735, 3, 1500};
    for (size_t c = 0; c < sizeof calls / sizeof calls[0]; ++c) {
        render_into(run, calls[c]);
        // Between calls, as the guest would between pumps: keys off and on, new pitches and volumes.
        const int v = int(rng() % 24);
        if (c % 3 == 0) key_off(v);
        if (c % 3 == 1) random_voice(rng, v), key_on(v);
        if (c % 4 == 2) spu_write(kMainVolR, 0x8000 | 0x2000 | uint16_t(rng() & 0x7F));
    }
    record_state(run);
    spu_shadow_set_enabled(0);
    spu_set_mix_by_voice(1);
    return run;
}

void expect_same(const MixRun& a, const MixRun& b) {
    ASSERT_EQ(a.frames.size(), b.frames.size());
    for (size_t i = 0; i < a.frames.size(); ++i) {
        ASSERT_EQ(a.frames[i].left, b.frames[i].left) << "frame " << i;
        ASSERT_EQ(a.frames[i].right, b.frames[i].right) << "frame " << i;
    }
    ASSERT_EQ(a.events.size(), b.events.size());
    for (size_t i = 0; i < a.events.size(); ++i)
        ASSERT_EQ(0, std::memcmp(&a.events[i], &b.events[i], sizeof(SpuEvent))) << "event " << i;
    EXPECT_EQ(a.snapshot, b.snapshot);
    EXPECT_EQ(a.ram, b.ram);
    ASSERT_EQ(a.taps.size(), b.taps.size());
    EXPECT_EQ(0, std::memcmp(a.taps.data(), b.taps.data(), a.taps.size() * sizeof(SpuShadowFrameTap)));
}

TEST(SpuMix, VoiceByVoiceIsFrameByFrame) {
    for (bool shadow : {false, true}) {
        const MixRun frame = busy_scene(false, shadow), voice = busy_scene(true, shadow);
        // The scene does what it is for: loops and ends recorded, sound that is not silence.
        size_t loops = 0, ends = 0;
        for (const SpuEvent& e : frame.events) loops += e.kind == 4, ends += e.kind == 3;
        EXPECT_GT(loops, 20u);
        EXPECT_GT(ends, 5u);
        size_t loud = 0;
        for (const StereoFrame& f : frame.frames) loud += (f.left | f.right) != 0;
        EXPECT_GT(loud, frame.frames.size() / 2);
        expect_same(frame, voice);
    }
}

// Voices that play the capture buffers (the CD's and voice 1's, which the frames themselves
// write) and the reverb work area: voice 2 runs through them at four samples a frame, overtaking
// what the frames write, so it hears what frames of its own block wrote. Such voices are mixed
// frame by frame: the result is the same either way asked.
MixRun reading_scene(bool by_voice, uint32_t start, uint16_t spucnt) {
    spu_set_mix_by_voice(by_voice);
    std::mt19937 rng(7);
    fresh(spucnt);
    upload_blocks(0x2000, scene_blocks(rng));
    reverb_room();
    std::vector<StereoFrame> cd(4000);
    for (size_t i = 0; i < cd.size(); ++i) cd[i] = StereoFrame{int16_t(i * 977), int16_t(i * 331)};
    spu_cd_audio_push(cd.data(), int(cd.size()));
    spu_write(kCdVolL, 0x4000);
    spu_write(kCdVolR, 0x4000);
    for (int v = 0; v < 4; ++v) random_voice(rng, v);
    vw(1, kAdsr1, kAdsr1Hold), vw(1, kAdsr2, kAdsr2Hold);
    vw(2, kStart, uint16_t(start / 8));
    vw(2, kRepeat, uint16_t(start / 8));
    vw(2, kPitch, 0x3FFF);
    vw(2, kAdsr1, kAdsr1Hold), vw(2, kAdsr2, kAdsr2Hold);
    spu_write(kReverbOn, 0x000F);
    spu_write(kKeyOn, 0x000F);
    MixRun run;
    for (int n : {100, 735, 735, 735, 735, 40}) render_into(run, n);
    record_state(run);
    spu_set_mix_by_voice(1);
    return run;
}

TEST(SpuMix, VoicesReadingWhatFramesWriteAreHeardInOrder) {
    struct Case {
        const char* what;
        uint32_t start;
        uint16_t spucnt;
    };
    const Case cases[] = {
        {"voice 1's capture buffer", 0x800, kEnable | kReverbWrite},
        {"the CD's capture buffers", 0x000, kEnable | kCdAudio},
        {"the reverb work area", 0x80000 - 0x2800, kEnable | kReverbWrite},
        {"the top of sound RAM, continuing at 16", 0x7FFF0, kEnable | kCdAudio},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_same(reading_scene(false, c.start, c.spucnt), reading_scene(true, c.start, c.spucnt));
    }
}

}  // namespace
