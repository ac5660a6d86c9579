// Netplay offline: the configuration from defaults and the environment, the diagnostics lines,
// the fixed answers, and the disc requirement per image.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "core/cpu_state.h"
#include "frontend_state.h"
#include "psx_netplay.h"

namespace {

// Exercises the netplay code with no session running. Configurations are built from the built-in
// defaults overlaid with environment variables, and the query functions are checked for the
// answers they give while offline. The disc and Start-press tests work on process-wide state,
// g_settings and the diagnostics counters, so they put it back to a known state around their
// checks. Variables set through the scoped helper last until it is destroyed, which keeps one case
// from leaking into the next.
struct Env {
    std::vector<std::string> names;
    void set(const char* name, const char* value) {
        ::setenv(name, value, 1);
        names.push_back(name);
    }
    // Unsets instead of restoring, so a value that was in the environment beforehand does not come
    // back. A name set twice is listed twice, and the second unsetenv does nothing.
    ~Env() {
        for (const std::string& n : names) ::unsetenv(n.c_str());
    }
};

// Defaults go in first because the environment step changes just what is set; the other fields
// must already hold their values. The variables are gone again once this returns, so each call
// starts without those of the call before.
PsxNetplayConfig from_env(const std::vector<std::pair<const char*, const char*>>& vars) {
    Env env;
    for (const auto& [n, v] : vars) env.set(n, v);
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    psx_netplay_apply_env(&c);
    return c;
}

TEST(Netplay, DefaultsAndEnvironment) {
    const PsxNetplayConfig d = from_env({});
    EXPECT_EQ(d.enabled, 0);
    EXPECT_EQ(d.slots, 2);
    EXPECT_EQ(d.input_player, -1);
    EXPECT_EQ(d.input_delay, 2);
    EXPECT_EQ(d.prediction_frames, 4);
    EXPECT_EQ(d.session_id, 1u);
    EXPECT_STREQ(d.bind, "0.0.0.0:7777");
    EXPECT_STREQ(d.peer, "");
    // A null configuration must be tolerated by both calls; returning at all is the check.
    psx_netplay_config_defaults(nullptr);
    psx_netplay_apply_env(nullptr);

    EXPECT_EQ(from_env({{"PSX_NETPLAY", "0"}}).enabled, 0);
    EXPECT_EQ(from_env({{"PSX_NETPLAY", ""}}).enabled, 0);
    EXPECT_EQ(from_env({{"PSX_NETPLAY", "yes"}}).enabled, 1);
    // The transport name is matched by case: "Ice" is not recognised and leaves transport at 0,
    // while "ICE" gives 1.
    EXPECT_EQ(from_env({{"PSX_NET_TRANSPORT", "Ice"}}).transport, 0);
    EXPECT_EQ(from_env({{"PSX_NET_TRANSPORT", "ICE"}}).transport, 1);
    EXPECT_EQ(from_env({{"PSX_NET_TRANSPORT", "lan"}}).transport, 2);
    EXPECT_EQ(from_env({{"PSX_NET_MODE", "rb"}}).rollback, 1);
    EXPECT_EQ(from_env({{"PSX_NET_MODE", "rb"}, {"PSX_NET_FORCE_TURN", "1"}}).force_turn, 1);
    EXPECT_EQ(from_env({{"PSX_NET_FORCE_TURN", "0"}}).force_turn, 0);
    // "7frames" reads as 7 because parsing stops at the first non-digit. 4000000000 is above
    // INT_MAX (2147483647), so the session id has to be read as unsigned. The temporary string
    // behind PSX_NET_BIND lives until the end of this full expression, long enough for the call.
    const PsxNetplayConfig c = from_env({{"PSX_NET_SLOT", "1"},
                                         {"PSX_NET_SLOTS", "x"},
                                         {"PSX_NET_INPUT_PLAYER", "-3"},
                                         {"PSX_NET_DELAY", "7frames"},
                                         {"PSX_NET_PREDICTION", ""},
                                         {"PSX_NET_SESSION_ID", "4000000000"},
                                         {"PSX_NET_PEER", "10.0.0.2:7777"},
                                         {"PSX_NET_BIND", std::string(100, 'b').c_str()}});
    EXPECT_EQ(c.slot, 1);
    EXPECT_EQ(c.slots, 0) << "text that is not a number reads as 0";
    EXPECT_EQ(c.input_player, -3);
    EXPECT_EQ(c.input_delay, 7);
    EXPECT_EQ(c.prediction_frames, 4) << "empty is not set";
    EXPECT_EQ(c.session_id, 4000000000u);
    EXPECT_STREQ(c.peer, "10.0.0.2:7777");
    EXPECT_EQ(std::string(c.bind), std::string(63, 'b')) << "cut to 63 characters";
}

TEST(Netplay, OfflineAnswers) {
    EXPECT_EQ(psx_netplay_active(), 0);
    EXPECT_EQ(psx_netplay_start(), -1);
    EXPECT_EQ(psx_netplay_local_slot(), -1);
    EXPECT_EQ(psx_netplay_input_delay(), 2);
    EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 1500);
    EXPECT_STREQ(psx_netplay_transport_name(), "none");
    EXPECT_STREQ(psx_lobby_game_version(), "0.1.0");
    EXPECT_EQ(np_sched_wire_for_sim(1234), 1234u);
    // Starts at 0 so that 0xFFFF proves the call wrote it. Pad bits are active low, so 0xFFFF
    // means no button is held, even though the return value says there is no live pad.
    uint16_t word = 0;
    EXPECT_EQ(psx_netplay_live_pad_buttons(&word), 0);
    EXPECT_EQ(word, 0xFFFF);
    char text[8] = "xxxxxxx";
    // Nonzero at first, to show that both outputs are cleared. The size of 3 leaves room for two
    // characters and the terminator, so "off" is cut to "of".
    uint32_t a = 5, b = 6;
    EXPECT_EQ(psx_netplay_admit_wait_info(text, 3, &a, &b), 0);
    EXPECT_STREQ(text, "of");
    EXPECT_EQ(a + b, 0u);
    EXPECT_EQ(psx_netplay_diag_snapshot(text, sizeof text, nullptr, nullptr), 0);
    EXPECT_STREQ(text, "off");

    // The lobby BIOS settle rule: 9 bytes hold "openbios", 8 do not.
    char bios[9] = {};
    EXPECT_EQ(psx_lobby_settle_session_bios(bios, 9), 0);
    EXPECT_STREQ(bios, "openbios");
    char small[8] = "keep";
    EXPECT_EQ(psx_lobby_settle_session_bios(small, 8), -1);
    EXPECT_STREQ(small, "keep");
    EXPECT_EQ(psx_lobby_settle_session_bios(nullptr, 64), -1);

    // The centre is 128 and an axis less than 24 away from it snaps there: 105 (23 below) and 151
    // (23 above) become 128, while 104 and 152, exactly 24 away, are kept.
    PsxNetPad pad{0x1234, {104, 105, 151, 152}, 1, 0};
    psx_netplay_normalize_pad(&pad);
    EXPECT_EQ(pad.valid, 1);
    EXPECT_EQ(pad.sticks[0], 104);
    EXPECT_EQ(pad.sticks[1], 128);
    EXPECT_EQ(pad.sticks[2], 128);
    EXPECT_EQ(pad.sticks[3], 152);
    // With analog off the distance no longer matters: the 104 that survived the first pass is
    // centred too.
    pad.analog = 0;
    psx_netplay_normalize_pad(&pad);
    EXPECT_EQ(pad.sticks[0], 128);

    CPUState src{}, dst{};
    src.pc = 0x80010000;
    src.r[4] = 77;
    // The digest copy drops pc but keeps the general registers, so two states that differ just in
    // pc have the same pc here.
    psx_netplay_rb_cpu_for_present_digest(&dst, &src);
    EXPECT_EQ(dst.pc, 0u);
    EXPECT_EQ(dst.r[4], 77u);

    {
        Env env;
        // rfind with position 0 can match only at the start, which makes this a prefix test. The
        // default is read before the variable is set, since the variable replaces the whole URL.
        EXPECT_EQ(psx_lobby_default_url().rfind("ws://", 0), 0u);
        EXPECT_NE(psx_lobby_default_url().find(":8765"), std::string::npos);
        env.set("PSX_NET_LOBBY_URL", "ws://example.invalid:1");
        EXPECT_EQ(psx_lobby_default_url(), "ws://example.invalid:1");
    }
}

// The per-image fingerprint is looked up by file name without folder or extension, ignoring case,
// so the key "DEMO (EU)" serves "Demo (eu).cue". A match replaces the fingerprint alone; the cue
// and track requirements still come from disc_expect, as does the fingerprint for an image with no
// entry.
TEST(Netplay, DiscExpectPerImage) {
    g_settings.netplay.disc_expect = {};
    g_settings.netplay.disc_expect.require_cue = true;
    g_settings.netplay.disc_expect.required_tracks = 2;
    g_settings.netplay.disc_expect.required_disc_fp = "game-fp";
    EXPECT_EQ(netplay_expect_for_disc("/discs/Demo (EU).cue").required_disc_fp, "game-fp");
    g_settings.netplay.disc_fps["DEMO (EU)"] = "eu-fp";
    const auto e = netplay_expect_for_disc("/discs/Demo (eu).cue");
    EXPECT_EQ(e.required_disc_fp, "eu-fp");
    EXPECT_TRUE(e.require_cue);
    EXPECT_EQ(e.required_tracks, 2);
    EXPECT_EQ(netplay_expect_for_disc("/discs/Other.cue").required_disc_fp, "game-fp");
    g_settings.netplay.disc_fps.clear();
    g_settings.netplay.disc_expect = {};
}

TEST(Netplay, StartPressDiagnostics) {
    // Clears the frame counter, which the check that the first offline frame is 1 depends on.
    psx_start_diagnostics_reset_for_tests();
    Env env;
    env.set("PSX_START_BISECT", "1");
    env.set("PSX_START_CONSUMER", "1");
    env.set("PSX_START_BISECT_NO_CATCHUP", "true");
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_start_bisect_enabled(), 1);
    EXPECT_EQ(psx_start_consumer_enabled(), 1);
    EXPECT_EQ(psx_start_bisect_no_catchup(), 0) << "only exactly 1 is on";
    // Declarators in one declaration are initialised left to right, so f1 is the earlier frame.
    const uint32_t f1 = psx_start_consumer_offline_frame(), f2 = psx_start_consumer_offline_frame();
    EXPECT_EQ(f2, f1 + 1);
    // Start is bit 3 and active low, so 0xFFF7 is Start held. Six calls give four lines: the
    // repeat of frame 10 and the call for slot 2 are dropped, while frame 12 is logged despite its
    // unchanged buttons because the frame moved on.
    psx_start_consumer_note(0, 10, 0xFFFF);
    psx_start_consumer_note(0, 10, 0xFFFF);  // the same frame and state: no line
    psx_start_consumer_note(0, 11, 0xFFF7);
    psx_start_consumer_note(0, 12, 0xFFF7);
    psx_start_consumer_note(0, 13, 0xFFFF);
    psx_start_consumer_note(2, 13, 0xFFFF);  // no slot 2
    // The null path prints as "?", the -1 as "na", and the 2 passed for latch as 1, since that
    // field is printed as a flag.
    psx_start_bisect_log(nullptr, 5, 1, -1, 0, 1, 2, 0, 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kestrovan: start-bisect ON (PSX_START_BISECT=1"), std::string::npos);
    EXPECT_NE(err.find("kestrovan: start-consumer ON (PSX_START_CONSUMER=1"), std::string::npos);
    const auto count = [&](const std::string& s) {
        size_t n = 0;
        for (size_t p = err.find(s); p != std::string::npos; p = err.find(s, p + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("kestrovan: start-consumer n="), 4u);
    EXPECT_NE(err.find("mode=offline sim=10 slot=0 start=0 edge=- buttons=ffff wall_ms="), std::string::npos);
    EXPECT_NE(err.find("sim=11 slot=0 start=1 edge=\u2193 buttons=fff7"), std::string::npos);
    EXPECT_NE(err.find("sim=12 slot=0 start=1 edge=- buttons=fff7"), std::string::npos);
    EXPECT_NE(err.find("sim=13 slot=0 start=0 edge=\u2191 buttons=ffff"), std::string::npos);
    EXPECT_NE(err.find("mode=offline path=? wall_ms="), std::string::npos);
    EXPECT_NE(err.find(" sim=5 sdl=1 cap=na deb=0 sio=1 latch=1 tip_hold=0 resim=1\n"), std::string::npos);
    EXPECT_EQ(f1, 1u) << "the first offline frame is 1";
    psx_start_diagnostics_reset_for_tests();
}

}  // namespace
