// The serial port on the whole machine: a guest program polls pad 1 while the test sets the
// buttons at every vblank, then writes a card sector and reads it back; the card file must
// change in the frame the write was made.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "../../guest/tests/sio/sio_link.h"
#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_scheduler.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "gpu/gpu.h"
#include "harness/guest_harness.h"
#include "memcard_test_util.h"

namespace {

using memcard_test::TempDir;

// State shared between the test and the vblank callback, which takes no arguments. The test fills
// it in before the callback is installed.
struct Watch {
    std::string card;  // card1.mcd
    uint64_t budget = 0;
    uint32_t frame = 0;
    uint32_t changed_at = 0;  // first vblank at which the card file differed from the start
    std::vector<uint8_t> first;
};
Watch s_watch;

// Clears one bit per frame, as a pressed button reads 0: frame 1 gives 0xFFFD and frame 16 gives
// 0xFFFE. Neighbouring frames differ, so a poll that sees stale buttons shows up.
uint16_t buttons_for(uint32_t frame) { return uint16_t(0xFFFF ^ (1u << (frame % 16))); }

// Opens the file anew on each call to see what has reached it. If the read fails, the bytes stay
// zero.
std::vector<uint8_t> card_sector(const std::string& path, uint32_t sector) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(std::streamoff(sector) * 128);
    std::vector<uint8_t> b(128);
    in.read(reinterpret_cast<char*>(b.data()), 128);
    return b;
}

// The mask drops the segment bits and aligns to a word within the 2 MB of RAM: 0x80010006 becomes
// offset 0x010004.
void put_ram_word(uint32_t address, uint32_t v) { std::memcpy(memory_get_ram_ptr() + (address & 0x1FFFFC), &v, 4); }

void on_vblank() {
    Watch& w = s_watch;
    ++w.frame;
    // The frame number and its buttons change in the same callback, so the pairs the guest logs
    // can be checked against buttons_for.
    put_ram_word(SIO_HOST_FRAME, w.frame);
    sio_set_pad_state_slot(0, buttons_for(w.frame));
    // Keeps the first change. Zero can mean "not yet" because the count is already 1 at the first
    // vblank.
    if (!w.changed_at && card_sector(w.card, SIO_CARD_SECTOR) != w.first) w.changed_at = w.frame;
    if (guest_harness_ram_word(kGuestResultAddr) == kGuestDoneMagic || psx_get_cycle_count() >= w.budget)
        psx_request_return_to_lobby();
}

uint32_t res(int word) { return guest_harness_ram_word(kGuestResultAddr + 4u * uint32_t(word)); }

TEST(SioGuest, PadPollsAndACardSectorWrittenInItsFrame) {
    TempDir dir;
    static CPUState cpu;
    const std::string exe = guest_harness_exe_path("sio_pad_card");
    ASSERT_NE(guest_harness_boot_exe(&cpu, exe), 0u);
    memcard_init_slots(dir.str().c_str(), nullptr);
    sio_set_pad_connected(0, 1);
    put_ram_word(SIO_HOST_MODE, 0);
    s_watch = Watch{};
    s_watch.card = (dir.path / "card1.mcd").string();
    s_watch.budget = 40ull * 564480;
    // Read after the slots are set up and before the guest runs, so that any later difference
    // comes from the run.
    s_watch.first = card_sector(s_watch.card, SIO_CARD_SECTOR);
    gpu_set_vblank_callback(on_vblank);
    const uint32_t pulses0 = sio_get_card_unstick_pulses();
    const GuestRun r = guest_harness_run(&cpu, s_watch.budget);
    ASSERT_TRUE(r.done) << "cycles " << r.cycles;
    EXPECT_EQ(res(SIO_RES_ERROR), 0u);
    ASSERT_EQ(res(SIO_RES_POLLS), uint32_t(SIO_PAD_POLLS));
    for (int i = 0; i < SIO_PAD_POLLS; ++i) {
        // The log holds pairs of words, the frame number and then the buttons.
        const uint32_t frame = res(SIO_RES_PAD_LOG + 2 * i), buttons = res(SIO_RES_PAD_LOG + 2 * i + 1);
        EXPECT_EQ(buttons, buttons_for(frame)) << "poll " << i << " in frame " << frame;
        if (i) {
            EXPECT_EQ(frame, res(SIO_RES_PAD_LOG + 2 * (i - 1)) + 1) << "one poll per frame";
        }
    }
    EXPECT_EQ(res(SIO_RES_FLAG0), 0x08u);
    EXPECT_EQ(res(SIO_RES_WRITE_END), 0x47u);
    EXPECT_EQ(res(SIO_RES_READ_END), 0x47u);
    EXPECT_EQ(res(SIO_RES_FLAG1), 0x00u);
    const uint32_t write_frame = res(SIO_RES_WRITE_FRAME);
    EXPECT_GT(write_frame, 0u);
    // The callback raises the count before it looks at the file, so a write made in frame N is
    // first seen as N + 1.
    EXPECT_EQ(s_watch.changed_at, write_frame + 1) << "the file changed within frame " << write_frame;
    const std::vector<uint8_t> sec = card_sector(s_watch.card, SIO_CARD_SECTOR);
    // The pattern wraps at 256: byte 79 is 0xFE and byte 80 is 0x01.
    for (int i = 0; i < 128; ++i) ASSERT_EQ(sec[size_t(i)], uint8_t(i * 3 + 0x11)) << i;
    EXPECT_EQ(sio_get_card_unstick_pulses(), pulses0) << "our programs never trigger the card workaround";
}

}  // namespace
