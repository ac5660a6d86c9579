// Sound-RAM interrupt, capture buffers, SPUSTAT and the register window.
#include <gtest/gtest.h>

#include "devices/spu_test_util.h"

using namespace spu_test;

namespace {

constexpr uint32_t kSample = 0x1000;

// Interrupts raised so far, as (detail) values; every one must be source 9.
std::vector<int> irq_details() {
    std::vector<int> d;
    for (const FakeSpuIrq& i : g_fake_spu.irqs) {
        EXPECT_EQ(i.source, 9);
        d.push_back(i.detail);
    }
    return d;
}

// Fresh SPU with the interrupt address set before interrupts are enabled (the transfer address 0
// would otherwise match the reset interrupt address 0 at once).
void arm(uint16_t unit) {
    fresh(kEnable);
    spu_write(kIrqAddr, unit);
    spu_write(kSpucnt, kEnable | kIrqEnable);
}

TEST(SpuIrq, EnablingWithBothAddressesAtZeroRaisesAtOnce) {
    fresh(kEnable | kIrqEnable);
    EXPECT_EQ(irq_details(), std::vector<int>{0});
}

TEST(SpuIrq, FifoWriteRaisesOnceWithTheUnitAddress) {
    arm(0x0410);          // unit 0x410: bytes 0x2080-0x2087
    spu_write(kXferAddr, 0x2078 / 8);     // 0x2078
    for (int i = 0; i < 4; ++i) spu_write(kFifo, 0x1111);  // 0x2078-0x207F: outside
    EXPECT_TRUE(irq_details().empty());
    spu_write(kFifo, 0x2222);  // 0x2080: inside
    EXPECT_EQ(irq_details(), std::vector<int>{0x2080});
    EXPECT_EQ(spu_read(kSpustat) & 0x40, 0x40);
    spu_write(kFifo, 0x3333);  // still inside, flag set: nothing more
    EXPECT_EQ(irq_details().size(), 1u);
    // The store happens after the check, so the data is there too.
    EXPECT_EQ(uint16_t(ram16(0x2080)), 0x2222);
    const auto ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].kind, 5);
    EXPECT_EQ(ev[0].voice, 0xFF);
    EXPECT_EQ(ev[0].value, 0x2080u);
    EXPECT_EQ(ev[0].pitch, 0);
}

TEST(SpuIrq, ClearedOnlyBySpucntBit6AndRaisedAtOnceWhenReEnabledInsideTheUnit) {
    arm(0x0410);
    spu_write(kXferAddr, 0x0410);  // transfer address inside the unit: raised on the write
    EXPECT_EQ(irq_details(), std::vector<int>{0x2080});
    spu_write(kSpucnt, kEnable | kIrqEnable);  // bit 6 still set: flag stays, nothing new
    EXPECT_EQ(irq_details().size(), 1u);
    spu_write(kSpucnt, kEnable);  // clear
    EXPECT_EQ(spu_read(kSpustat) & 0x40, 0);
    spu_write(kSpucnt, kEnable | kIrqEnable);  // re-enabled with the address in the unit
    EXPECT_EQ(irq_details().size(), 2u);
    spu_write(kSpucnt, kEnable);
    spu_write(kIrqAddr, 0x0410);  // an interrupt-address write checks too (bit 6 clear: no)
    EXPECT_EQ(irq_details().size(), 2u);
    spu_write(kSpucnt, kEnable | kIrqEnable);
    spu_write(kSpucnt, kEnable);
    spu_write(kSpucnt, kEnable | kIrqEnable);
    EXPECT_EQ(irq_details().size(), 4u);
}

TEST(SpuIrq, DmaWordsCheckFourBytes) {
    arm(0x0601);  // bytes 0x3008-0x300F
    spu_write(kXferAddr, 0x3000 / 8);
    spu_dma_write(0);  // 0x3000-0x3003
    spu_dma_write(0);  // 0x3004-0x3007
    EXPECT_TRUE(irq_details().empty());
    spu_dma_write(0);  // 0x3008
    EXPECT_EQ(irq_details(), std::vector<int>{0x3008});
    spu_write(kSpucnt, kEnable);
    spu_write(kSpucnt, kEnable | kIrqEnable);  // transfer address 0x300C is in the unit
    EXPECT_EQ(irq_details().size(), 2u);
    spu_write(kSpucnt, kEnable);
    spu_write(kSpucnt, kEnable | kIrqEnable);
    EXPECT_EQ(irq_details().size(), 3u);
    spu_write(kSpucnt, kEnable);
    spu_dma_read();  // a read at 0x300C checks as well; flag was cleared, bit 6 is clear: nothing
    EXPECT_EQ(irq_details().size(), 3u);
}

TEST(SpuIrq, VoiceBlockFetchChecksItsSixteenBytes) {
    fresh(kEnable);
    upload_blocks(kSample, {flat_block(0x0C, 0, 1), flat_block(0x0C, 0, 1), flat_block(0x0C, 1, 1)});
    spu_write(kIrqAddr, (kSample + 16) / 8 + 1);  // second unit of block 1
    spu_write(kSpucnt, kEnable | kIrqEnable);
    setup_voice(0, kSample);
    key_on(0);
    render(28);
    EXPECT_TRUE(irq_details().empty());
    render(1);  // block 1 fetched
    EXPECT_EQ(irq_details(), std::vector<int>{int(kSample + 24)});
}

TEST(SpuIrq, NoChecksWhileDisabled) {
    fresh(kEnable);
    upload_blocks(kSample, {flat_block(0x0C, 4, 1), flat_block(0x0C, 3, 1)});
    spu_write(kIrqAddr, kSample / 8);
    setup_voice(0, kSample);
    key_on(0);
    render(100);
    spu_write(kXferAddr, kSample / 8);
    spu_write(kFifo, 0);
    EXPECT_TRUE(irq_details().empty());
}

TEST(SpuIrq, CaptureWritesCheckTheirHalfwords) {
    arm(0x0101);  // bytes 0x808-0x80F: voice 1 capture positions 8-14
    render(4);
    EXPECT_TRUE(irq_details().empty());
    render(1);
    EXPECT_EQ(irq_details(), std::vector<int>{0x808});
}

TEST(SpuIrq, CaptureBuffersHoldCdAndVoices1And3AndWrapWithSpustatBit11) {
    fresh(kEnable | kCdAudio);
    std::vector<StereoFrame> cd(600);
    for (size_t i = 0; i < cd.size(); ++i) cd[i] = StereoFrame{int16_t(i * 3 + 1), int16_t(-int(i) - 1)};
    spu_cd_audio_push(cd.data(), int(cd.size()));
    upload_blocks(kSample, {flat_block(0x04, 4, 2), flat_block(0x04, 3, 2)});
    setup_voice(1, kSample);
    setup_voice(3, kSample);
    vw(3, kVolL, 0);  // the capture is before the volumes
    spu_write(kKeyOn, (1 << 1) | (1 << 3));
    render(0x80);
    EXPECT_EQ(spu_read(kSpustat) & 0x800, 0);
    render(0x80);  // position 0x200: second half
    EXPECT_EQ(global_state().capture_position, 0x200u);
    EXPECT_EQ(spu_read(kSpustat) & 0x800, 0x800);
    EXPECT_EQ(ram16(0x000 + 2 * 5), cd[5].left);
    EXPECT_EQ(ram16(0x400 + 2 * 5), cd[5].right);
    EXPECT_NE(ram16(0x800 + 2 * 100), 0);
    EXPECT_EQ(ram16(0x800 + 2 * 100), ram16(0xC00 + 2 * 100));
    render(0x100);  // wraps after 512 frames
    EXPECT_EQ(global_state().capture_position, 0u);
    EXPECT_EQ(spu_read(kSpustat) & 0x800, 0);
    render(2);  // frames 512 and 513 overwrite the start
    EXPECT_EQ(ram16(0), cd[512].left);
    EXPECT_EQ(ram16(2), cd[513].left);
}

TEST(SpuIrq, SpustatMirrorsSpucnt) {
    fresh(0);
    spu_write(kSpucnt, 0x8000 | 0x3F | 0x20);
    EXPECT_EQ(spu_read(kSpustat), 0x3F | 0x80);
    spu_write(kSpucnt, 0x0015);
    EXPECT_EQ(spu_read(kSpustat), 0x15);
    EXPECT_EQ(spu_ctrl_read(), 0x0015);
    spu_write(kSpustat, 0xFFFF);  // stored, no effect on the computed read
    EXPECT_EQ(spu_read(kSpustat), 0x15);
}

TEST(SpuIrq, RegisterWindowReadsWritesAndTrace) {
    fresh();
    const uint32_t before = uint32_t(g_fake_spu.events_by_kind[1]);
    spu_write(0x1F801DAC, 0x12345);  // transfer control: stored, low 16 bits
    EXPECT_EQ(spu_read(0x1F801DAC), 0x2345);
    EXPECT_EQ(g_fake_spu.events_by_kind[1], before + 1u);
    EXPECT_EQ(g_fake_spu.last_event_value[1], 0x1F801DACu);
    EXPECT_EQ(g_fake_spu.last_event_extra[1], 0x2345u);
    spu_write(0x1F801E10, 0x1234);  // current-volume window: not writable, not traced
    spu_write(0x1F801BFE, 0x1234);
    EXPECT_EQ(g_fake_spu.events_by_kind[1], before + 1u);
    EXPECT_EQ(spu_read(0x1F801E60), 0);
    EXPECT_EQ(spu_read(0x1F801FFE), 0);
    EXPECT_EQ(spu_read(0x1F801BFE), 0);
    vw(2, kAdsrLevel, 0x7777);  // stored, no effect: reads the envelope
    EXPECT_EQ(vr(2, kAdsrLevel), 0);
    spu_write(kEndx, 0xFFFF);
    EXPECT_EQ(spu_read(kEndx), 0);
    // Reverb registers and others are plain storage.
    for (uint32_t a = kRevRegs; a < 0x1F801E00; a += 2) spu_write(a, uint16_t(a * 7));
    for (uint32_t a = kRevRegs; a < 0x1F801E00; a += 2) EXPECT_EQ(spu_read(a), uint16_t(a * 7)) << std::hex << a;
    EXPECT_EQ(spu_read(kRevBase), 0);  // unchanged
}

TEST(SpuIrq, EventRingKeepsTheNewestAndReturnsThemOldestFirst) {
    fresh();
    for (int i = 0; i < 10; ++i) key_on(i);
    std::vector<SpuEvent> e(100);
    ASSERT_EQ(spu_event_get(e.data(), 100), 10u);
    EXPECT_EQ(e[0].voice, 0);
    EXPECT_EQ(e[9].voice, 9);
    ASSERT_EQ(spu_event_get(e.data(), 3), 3u);
    EXPECT_EQ(e[0].voice, 7);
    EXPECT_EQ(e[0].sequence, 7u);
    EXPECT_EQ(spu_event_get(nullptr, 3), 0u);
    EXPECT_EQ(spu_event_get(e.data(), 0), 0u);
    // Past the ring's 1,048,576 entries the oldest are overwritten.
    for (uint32_t i = 0; i < (1u << 20); ++i) spu_write(kKeyOn, 1);
    EXPECT_EQ(spu_event_total(), 10u + (1u << 20));
    ASSERT_EQ(spu_event_get(e.data(), 1), 1u);
    EXPECT_EQ(e[0].sequence, 9u + (1u << 20));
    std::vector<SpuEvent> all(1u << 20);
    ASSERT_EQ(spu_event_get(all.data(), uint32_t(all.size()) + 5), 1u << 20);
    EXPECT_EQ(all[0].sequence, 10u);
    spu_event_reset();
    EXPECT_EQ(spu_event_total(), 0u);
}

TEST(SpuIrq, DebugGettersIgnoreNullAndBadVoices) {
    fresh();
    spu_debug_info(nullptr);
    spu_get_voice_state(0, nullptr);
    spu_get_global_state(nullptr);
    SpuVoiceState s;
    std::memset(&s, 0xAB, sizeof s);
    spu_get_voice_state(24, &s);
    EXPECT_EQ(s.active, 0);
    EXPECT_EQ(s.current_address, 0u);
    uint8_t buf[64];
    EXPECT_EQ(spu_ram_peek(0x80000, buf, 8), 0u);
    EXPECT_EQ(spu_ram_peek(0, nullptr, 8), 0u);
    EXPECT_EQ(spu_ram_peek(0x7FFFC, buf, 64), 4u);
    EXPECT_EQ(spu_get_ram_bytes(), 0x80000u);
    EXPECT_EQ(spu_get_ram(), spu_get_ram_ptr());
}

}  // namespace
