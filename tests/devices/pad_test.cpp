// Pads: polls, configuration mode, the status and motor commands, type requests, and the
// interface the host frontend uses.
#include <gtest/gtest.h>

#include "devices/memcard.h"
#include "sio_test_util.h"

using namespace sio_test;

namespace {

using Bytes = std::vector<uint8_t>;

// Starts each test from the same state: a digital pad in slot 0 with two buttons held, nothing in
// slot 1, no cards bound and legacy answers off. The static helpers talk to the pad byte by byte,
// as a game would.
class Pad : public ::testing::Test {
protected:
    void SetUp() override {
        reset_world();
        memcard_init_slots(nullptr, nullptr);
        sio_set_legacy_cfg(0);
        sio_set_pad_connected(0, 1);
        // A held button is a 0 bit. The result 0xBFF7 is sent low byte first, which is the F7 BF
        // seen in the replies below.
        sio_set_pad_state_slot(0, 0xFFFF ^ 0x4000 ^ 0x0008);  // cross and start held
        sio_set_pad_sticks(0, 0x11, 0x22, 0x33, 0x44);
    }
    // One command in its own selection: 01, command, then the parameter bytes (padded with 0).
    static Reply command(uint8_t cmd, Bytes params = {}, int slot = 0) {
        // Makes nine bytes in total, the length of the longest reply used here. Shorter replies
        // leave the remaining positions unanswered, so tests usually look at rx[1], the pad's ID.
        params.resize(7, 0x00);
        return transfer(slot, cat({0x01, cmd}, params));
    }
    // The switch takes effect with the next selection; this command itself is still answered like
    // a normal poll.
    static void enter_config() { command(0x43, {0x00, 0x01}); }
    static void leave_config() { command(0x43, {0x00, 0x00}); }
};

TEST_F(Pad, DigitalPollIsFiveBytesWithoutAcknowledgeOnTheLast) {
    const Reply r = transfer(0, {0x01, 0x42, 0x00, 0x00, 0x00});
    // The address byte reads FF, then come the ID 41, the constant 5A and the two button bytes.
    EXPECT_EQ(r.rx, (Bytes{0xFF, 0x41, 0x5A, 0xF7, 0xBF}));
    // A missing acknowledge tells the host that the reply is over, so the last byte must not have
    // one.
    EXPECT_EQ(r.acked, (std::vector<bool>{true, true, true, true, false}));
    // A sixth byte in the same selection reads 0xFF unanswered.
    const Reply six = transfer(0, {0x01, 0x42, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(six.rx[5], 0xFF);
    EXPECT_FALSE(six.acked[5]);
}

TEST_F(Pad, AnalogPollIsNineBytesEndingWithTheSticks) {
    // The last four arguments come back in another order on the wire: the second pair first (30
    // 40), then the first pair (10 20).
    sio_set_pad_analog(0, 1, 0x10, 0x20, 0x30, 0x40);
    const Reply r = transfer(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(r.rx, (Bytes{0xFF, 0x73, 0x5A, 0xF7, 0xBF, 0x30, 0x40, 0x10, 0x20}));
    EXPECT_EQ(r.acked.back(), false);
    EXPECT_EQ(std::count(r.acked.begin(), r.acked.end(), true), 8);
}

TEST_F(Pad, SecondAddressByteInOneSelectionStartsANewTransfer) {
    // The sixth byte is 01 and not 00 as in the digital test, which is why it opens a new reply
    // instead of reading FF unanswered.
    const Reply r = transfer(0, {0x01, 0x42, 0x00, 0x00, 0x00, 0x01, 0x42, 0x00, 0x00, 0x00});
    EXPECT_EQ(r.rx, (Bytes{0xFF, 0x41, 0x5A, 0xF7, 0xBF, 0xFF, 0x41, 0x5A, 0xF7, 0xBF}));
}

TEST_F(Pad, UnconnectedSlotReadsFF) {
    const Reply r = transfer(1, {0x01, 0x42, 0x00, 0x00, 0x00});
    // The line idles at FF and nothing is acknowledged, so the host can tell an empty port from a
    // pad.
    EXPECT_EQ(r.rx, Bytes(5, 0xFF));
    EXPECT_EQ(std::count(r.acked.begin(), r.acked.end(), true), 0);
    sio_set_pad_connected(1, 1);
    sio_set_pad_state_slot(1, 0xAAAA);
    EXPECT_EQ(transfer(1, {0x01, 0x42, 0x00, 0x00, 0x00}).rx, (Bytes{0xFF, 0x41, 0x5A, 0xAA, 0xAA}));
}

TEST_F(Pad, ConfigurationModeStatusAndMotorMap) {
    // The commands build on each other from here on: mode, motor map and lock carry over from one
    // selection to the next.
    EXPECT_EQ(command(0x45).rx[1], 0xFF) << "status needs configuration mode";
    EXPECT_EQ(command(0x44, {0x00, 0x01}).rx[1], 0xFF) << "set mode before 0x43 01 is not answered";
    const Reply enter = command(0x43, {0x00, 0x01});
    EXPECT_EQ(Bytes(enter.rx.begin(), enter.rx.begin() + 5), (Bytes{0xFF, 0x41, 0x5A, 0xF7, 0xBF}));
    EXPECT_EQ(command(0x42).rx[1], 0xF3) << "ID F3 in configuration";
    EXPECT_EQ(command(0x45).rx, (Bytes{0xFF, 0xF3, 0x5A, 0x03, 0x00, 0x01, 0x02, 0x01, 0x00}));
    EXPECT_EQ(command(0x46, {0x00, 0x01}).rx, (Bytes{0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}));
    EXPECT_EQ(command(0x47).rx, (Bytes{0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}));
    EXPECT_EQ(command(0x4C, {0x00, 0x01}).rx, (Bytes{0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}));
    // Each map byte sent is exchanged for the one stored at that position. The FF values returned
    // are the initial map, with no motor assigned.
    EXPECT_EQ(command(0x4D, {0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}).rx,
              (Bytes{0xFF, 0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}))
        << "the reply shows the map before the write";
    // The same write again makes the map from the first one visible: 00 for the small motor in the
    // first position, 01 for the large motor in the second.
    EXPECT_EQ(command(0x4D, {0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}).rx,
              (Bytes{0xFF, 0xF3, 0x5A, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
    // 01 selects analog and 03 locks the choice. Only the status byte and, after leaving, the poll
    // ID 73 show the new mode.
    EXPECT_EQ(command(0x44, {0x00, 0x01, 0x03}).rx[1], 0xF3) << "analog, locked";
    EXPECT_EQ(command(0x45).rx[4], 0x01) << "status shows analog";
    EXPECT_EQ(command(0x4E).rx[1], 0xFF) << "unknown command";
    leave_config();
    EXPECT_EQ(sio_get_pad_analog(0), 1);

    // The poll's fourth and fifth host bytes drive the small and the large motor.
    const Reply poll = transfer(0, {0x01, 0x42, 0x00, 0xA5, 0xC3, 0x77, 0x77, 0x77, 0x77});
    EXPECT_EQ(poll.rx[1], 0x73);
    uint8_t small = 0, large = 0;
    sio_get_pad_rumble(0, &small, &large);
    EXPECT_EQ(small, 0xA5);
    EXPECT_EQ(large, 0xC3);
    // Null outputs are allowed and must not disturb the motors.
    sio_get_pad_rumble(0, nullptr, nullptr);
    sio_set_pad_connected(0, 0);
    sio_set_pad_connected(0, 1);
    sio_get_pad_rumble(0, &small, &large);
    EXPECT_EQ(small | large, 0) << "disconnecting zeroes the motors";
    transfer(0, {0x01, 0x42, 0x00, 0x11, 0x22});
    sio_set_pad_config_capable(0, 0);
    sio_get_pad_rumble(0, &small, &large);
    EXPECT_EQ(small | large, 0) << "clearing config capability zeroes the motors";
    EXPECT_EQ(command(0x43, {0x00, 0x01}).rx[1], 0xFF) << "not capable: not answered";
}

TEST_F(Pad, MotorsStayStillWithTheInitialMap) {
    transfer(0, {0x01, 0x42, 0x00, 0xFF, 0xFF});
    // Start at 1 so that the getter has to write the zeroes itself.
    uint8_t small = 1, large = 1;
    sio_get_pad_rumble(0, &small, &large);
    EXPECT_EQ(small | large, 0);
}

TEST_F(Pad, LegacyConfigurationAnswers) {
    sio_set_legacy_cfg(1);
    EXPECT_EQ(sio_get_legacy_cfg(), 1);
    // Legacy mode answers with F3 and zeroes at once, without a preceding mode change and without
    // the button bytes of the normal reply.
    EXPECT_EQ(command(0x43, {0x00, 0x01}).rx, (Bytes{0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(command(0x42).rx[1], 0x41) << "0x43 never enters configuration";
    EXPECT_EQ(command(0x44, {0x00, 0x01}).rx[1], 0xFF) << "0x44 is never answered";
    EXPECT_EQ(command(0x45).rx[1], 0xF3);
    EXPECT_EQ(command(0x46).rx[1], 0xF3);
    EXPECT_EQ(command(0x47).rx[1], 0xF3);
    EXPECT_EQ(command(0x4C).rx[1], 0xF3);
    // The old map is not returned here, only zeroes, but the new one is stored all the same, as
    // the poll at the end proves.
    EXPECT_EQ(command(0x4D, {0x00, 0x00, 0x01}).rx, (Bytes{0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}));
    // Back to normal answers before the poll; the motor map has to survive the switch.
    sio_set_legacy_cfg(0);
    const Reply poll = transfer(0, {0x01, 0x42, 0x00, 0x5A, 0x6B});
    uint8_t small = 0, large = 0;
    sio_get_pad_rumble(0, &small, &large);
    EXPECT_EQ(small, 0x5A) << "the map written under legacy answers applies";
    EXPECT_EQ(large, 0x6B);
}

TEST_F(Pad, TypeRequestWaitsWhileInConfigurationOrLocked) {
    enter_config();
    // A request is remembered and not applied at once, because the pad must keep its ID while the
    // game is configuring it.
    sio_request_pad_type(0, 1);
    EXPECT_EQ(command(0x42).rx[1], 0xF3);
    leave_config();  // the request applied at this selection's first byte would still see configuration
    EXPECT_EQ(command(0x42).rx[1], 0x73) << "applies at the first byte after leaving";
    sio_request_pad_type(0, 1);  // already analog: clears itself
    enter_config();
    command(0x44, {0x00, 0x00, 0x03});  // digital, locked
    leave_config();
    sio_request_pad_type(0, 1);
    EXPECT_EQ(command(0x42).rx[1], 0x41) << "locked";
    enter_config();
    command(0x44, {0x00, 0x00, 0x02});  // unlock (and digital; clears the request)
    leave_config();
    // Still digital although the lock is gone: the mode command dropped the waiting request, so
    // only the new one below takes effect.
    EXPECT_EQ(command(0x42).rx[1], 0x41);
    sio_request_pad_type(0, 1);
    EXPECT_EQ(command(0x42).rx[1], 0x73);
}

TEST_F(Pad, HostInterfaceSettersAndGetters) {
    // The calls without a slot number act on slot 0.
    sio_set_pad_state(0x1234);
    EXPECT_EQ(sio_get_pad_buttons(), 0x1234);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0x1234);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFF);
    EXPECT_EQ(sio_get_pad_buttons_slot(2), -1);
    // These three use slots that do not exist and must change nothing; the getters below confirm
    // it for the real slots.
    sio_set_pad_state_slot(5, 0);
    sio_set_pad_sticks(-1, 0, 0, 0, 0);
    sio_set_pad_connected(2, 1);
    uint8_t st[4];
    sio_get_pad_sticks(0, st);
    EXPECT_EQ(st[0], 0x11);
    EXPECT_EQ(st[3], 0x44);
    sio_get_pad_sticks(3, st);
    // The old bytes 11 22 33 44 would AND to 0, so this shows that the array is filled even for a
    // slot out of range.
    EXPECT_EQ(st[0] & st[1] & st[2] & st[3], 0x80);
    sio_get_pad_sticks(0, nullptr);
    EXPECT_EQ(sio_get_pad_connected(0), 1);
    EXPECT_EQ(sio_get_pad_connected(1), 0);
    EXPECT_EQ(sio_get_pad_connected(9), 0);
    EXPECT_EQ(sio_get_pad_analog(0), 0);
    sio_set_pad_analog(1, 1, 1, 2, 3, 4);
    EXPECT_EQ(sio_get_pad_analog(1), 1);
    sio_get_pad_sticks(1, st);
    // The getter keeps the order of the setter's arguments, unlike the poll reply, which sends the
    // second pair first.
    EXPECT_EQ(st[2], 3);
    uint8_t small = 9, large = 9;
    sio_get_pad_rumble(1, &small, &large);
    EXPECT_EQ(small | large, 0) << "slot 1 is not connected";
    sio_connect_pad(1);
    EXPECT_EQ(sio_get_pad_connected(1), 1);
    // Switching the multitap on has no effect: both queries still give 0.
    sio_set_multitap(1);
    EXPECT_EQ(sio_get_multitap(), 0);
    EXPECT_EQ(sio_pad_on_multitap(0), 0);
    // Any non-zero value would read oddly as a flag, so 7 is stored as 1.
    sio_set_multitap_analog(7);
    EXPECT_EQ(sio_get_multitap_analog(), 1);
}

TEST_F(Pad, NetplayNormalisationConnectsBothDigitalPads) {
    // Analog and in configuration mode on purpose: both are state that two machines could disagree
    // about, and normalising must clear them.
    sio_set_pad_analog(0, 1, 0, 0, 0, 0);
    enter_config();
    sio_netplay_canonicalize_session_pads();
    EXPECT_EQ(sio_get_pad_connected(1), 1);
    EXPECT_EQ(sio_get_pad_analog(0), 0);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
    // 41 rather than F3 proves that configuration mode was left, and rather than 73 that the pad
    // is digital.
    EXPECT_EQ(command(0x42).rx[1], 0x41);
}

}  // namespace
