// Widescreen configuration, present gate, margins, culling hooks, angle and cone widening.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_config.h"
#include "gpu/gpu_ws_sites.h"
#include "gpu/ws_aspect_cone_math.h"
#include "gpu_test_util.h"
#include "ws_test_util.h"

namespace {

// Checks how the widescreen settings become the numbers that the game hooks use: a squeeze ratio,
// a side margin in pixels, and from that margin widened compares, angles and view cones.
// Configuration, display mode and gameplay evidence decide whether the margin is in force; the
// hooks then read it and fall back to the game's own result when it is 0. These settings, the
// frame count and the fake RAM are global, so the tests that depend on them first call
// ws_test_fresh or ws_test_stretch_169, and set up further sites or gates after that.
TEST(WsConfigure, StretchFactorAndAspectDefaults) {
    // The expected ratio is 4:3 divided by the chosen aspect, in lowest terms: for 16:9 it is (4 *
    // 9) / (3 * 16) = 36/48 = 3/4, and for 21:9 it is 36/63 = 4/7. Mode 2 widens the picture
    // instead of squeezing it, so its ratio stays 1/1.
    struct Case {
        const char* name;
        int num, den, mode, xnum, xden;
    } cases[] = {
        {"16:9 stretch", 16, 9, 1, 3, 4},
        {"21:9 stretch", 21, 9, 1, 4, 7},
        {"16:9 native wide keeps 1/1", 16, 9, 2, 1, 1},
        {"zero aspect stores 4:3", 0, 0, 1, 1, 1},
    };
    for (const Case& c : cases) {
        ws_test_fresh();
        gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
        EXPECT_EQ(ws_xnum(), c.xnum) << c.name;
        EXPECT_EQ(ws_xden(), c.xden) << c.name;
    }
}

// The margin is what a wider view adds on one side, rounded to the nearest pixel. At 16:9 it is a
// third of half the width: 160 / 3 = 53.3 gives 53 and 128 / 3 = 42.7 gives 43. Guard pixels are
// added on top, while an override of 0 or more replaces the whole sum, even in mode 0 where
// widescreen is off.
TEST(WsMargin, ModesGuardsAndOverride) {
    struct Case {
        const char* name;
        int mode, width_code, full_2d, guard, override_px, margin;
    } cases[] = {
        {"stretch 3/4, gameplay", 1, 1, 1, 0, -1, 53},
        {"stretch 3/4, guard 10", 1, 1, 1, 10, -1, 63},
        {"stretch 3/4, frame shown as 4:3", 1, 1, 0, 0, -1, 0},
        {"native wide 320, shown as 4:3 still widened", 2, 1, 0, 0, -1, 53},
        {"native wide 256", 2, 0, 1, 0, -1, 43},
        {"override 0 skips guard pixels", 2, 1, 1, 10, 0, 0},
        {"override 0 in stretch", 1, 1, 1, 0, 0, 0},
        {"override 77", 0, 1, 0, 0, 77, 77},
    };
    for (const Case& c : cases) {
        ws_test_fresh();
        // GP1 command 08h sets the display mode; width code 0 is 256 pixels and 1 is 320, which is
        // the width the margin is computed from.
        gpu_write_gp1(0x08000000u | static_cast<uint32_t>(c.width_code));
        gpu_ws_set_full_2d(c.full_2d);
        gpu_ws_set_cull_guard_pixels(c.guard);
        gpu_ws_configure(16, 9, 0, 0, c.mode);
        gpu_ws_set_margin_override(c.override_px);
        EXPECT_EQ(psx_ws_x_margin(), c.margin) << c.name;
        // An override of -1 means none, so it is put back before the next case configures its own.
        gpu_ws_set_margin_override(-1);
    }
    ws_test_fresh();
    // The activation guard widens the distance at which objects wake up, but it counts only on top
    // of a real margin: 53 + 9 = 62 once stretch mode shows gameplay, and 0 while widescreen is
    // off.
    gpu_ws_set_activation_guard_pixels(9);
    EXPECT_EQ(psx_ws_activation_margin(), 0) << "no margin, no activation margin";
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(psx_ws_activation_margin(), 62);
}

// A result of 1 means the frame is shown as 4:3. The gate needs a sign of gameplay to open, and
// motion video or a 24-bit display closes it again even while that sign is present.
TEST(WsPresentGate, GameplayEvidence) {
    ws_test_fresh();
    EXPECT_EQ(gpu_ws_present_native_43(), 0) << "off: never 4:3";
    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(gpu_ws_present_native_43(), 1) << "no evidence of gameplay";
    gpu_ws_set_full_2d(1);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    g_gpu_fake.mdec_active = 1;
    // The frame count moves on with the decoder state, so the gate is asked about a new frame and
    // not about one it has already judged.
    s_frame_count++;
    EXPECT_EQ(gpu_ws_present_native_43(), 1) << "motion video on screen";
    g_gpu_fake.mdec_active = 0;
    s_frame_count++;
    gpu_write_gp1(0x08000011);  // 24-bit, 320 wide
    EXPECT_EQ(gpu_ws_present_native_43(), 1) << "24-bit display";
    gpu_write_gp1(0x08000001);
    s_frame_count++;
    EXPECT_EQ(gpu_ws_present_native_43(), 0);

    // GTE game mode: three projected vertices in a frame count for 45 frames.
    gpu_ws_set_full_2d(0);
    // With full_2d back at 0, projected vertices become the evidence. The third vertex opens the
    // gate at once, and it stays open through frame 45 after that, closing at frame 46, so short
    // gaps without 3D do not flip the picture.
    gpu_ws_set_gte_game_mode(1);
    psx_ws_note_gte_project(1);
    psx_ws_note_gte_project(1);
    EXPECT_EQ(gpu_ws_present_native_43(), 1) << "two vertices are not 3D";
    psx_ws_note_gte_project(1);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    s_frame_count += 45;
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    s_frame_count += 1;
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
}

TEST(WsPresentGate, StateWordValues) {
    ws_test_fresh();
    const uint32_t values[4] = {5, 6, 7, 8};
    // Three is the number of values taken from the array, so 5, 6 and 7 count as gameplay and 8
    // does not. The word is read from RAM at the moment of asking: a changed value shows in the
    // next call, without a new frame.
    gpu_ws_set_gameplay_state_gate(0x80010000, values, 3);
    // GTE mode is on as well, but no vertex is noted in this test, so the open gate below comes
    // from the state word.
    gpu_ws_set_gte_game_mode(1);
    gpu_ws_configure(16, 9, 0, 0, 1);
    // Offset 0x10000 in the fake RAM is the gate's address 0x80010000 without its segment bits.
    uint32_t* word = reinterpret_cast<uint32_t*>(gpu_fake_ram() + 0x10000);
    *word = 6;
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    *word = 8;
    EXPECT_EQ(gpu_ws_present_native_43(), 1) << "the fourth stored value is beyond the count";
    *word = 4;
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
}

// PSX_WS_FORCE_2D is read once per process: each value in its own process.
void force_2d_child(const char* value) {
    // The variable has to be set before the first gate call in this process, because later changes
    // are not seen.
    setenv("PSX_WS_FORCE_2D", value, 1);
    ws_test_fresh();
    gpu_ws_configure(16, 9, 0, 0, 1);
    // The gate's answer becomes the exit code, which is how it gets back to the parent: 0 for
    // wide, 1 for 4:3.
    std::exit(gpu_ws_present_native_43());
}
TEST(WsPresentGateDeathTest, Force2dNeedsALeadingOne) {
    // The threadsafe style runs the test program again for each death test, so the child starts
    // without a value remembered from an earlier gate call. A plain fork would inherit it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(force_2d_child("1"), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(force_2d_child("true"), testing::ExitedWithCode(1), "");
}

TEST(WsCullHooks, MarginZeroIsTheGamesOwnResult) {
    ws_test_fresh();
    ASSERT_EQ(psx_ws_x_margin(), 0);
    // The values sit on both sides of the edges that a margin of 53 would move (-54 and -53, 372
    // and 373). 0x10005 and 0x7FFFFFFF show that with margin 0 the value is compared in full, not
    // cut to 16 bits.
    for (int32_t v : {-400, -54, -53, -1, 0, 1, 5, 319, 320, 321, 372, 373, 0x10005, 0x7FFFFFFF}) {
        for (int32_t imm : {0, 241, 320, -5}) {
            EXPECT_EQ(psx_ws_cull_slti(v, imm), v < imm) << v << " " << imm;
            EXPECT_EQ(psx_ws_cull_slti_lower(v, imm), v < imm) << v << " " << imm;
        }
        EXPECT_EQ(psx_ws_cull_bltz(v), v < 0);
        EXPECT_EQ(psx_ws_xclip_bound(v), v);
        EXPECT_EQ(psx_ws_player_x_bound(v), v);
        EXPECT_EQ(psx_ws_depth_bound(v), v);
        EXPECT_EQ(psx_ws_plane_nx(v), v);
        // The first argument is the game's result and the second is the one to use when widened.
        // They are opposites here, so returning the wrong one fails for each value.
        EXPECT_EQ(psx_ws_cull_keep_result(v & 1, 1 - (v & 1)), v & 1);
    }
}

TEST(WsCullHooks, Margin53) {
    // The table below calls the hooks while it is being built, so the configuration must be in
    // place before it.
    ws_test_stretch_169();
    ASSERT_EQ(psx_ws_x_margin(), 53);
    // Right-edge compares add 53 to the limit and left-edge compares subtract it: 0xFFFF is -1 as
    // a signed half, so the limit becomes -54 and -60 is below it. The unsigned range hooks accept
    // -53 to 372. The player bound holds pixels in its upper half and grows by both margins: 320 +
    // 2 * 53 = 426 = 0x1AA. Depth is scaled by 4/3 (100 gives 133), and the plane normal by 3/4
    // (100 gives 75).
    struct Case {
        const char* name;
        int got, want;
    } cases[] = {
        {"slti 340 < 320+53", psx_ws_cull_slti(340, 320), 1},
        {"slti 373 not < 373", psx_ws_cull_slti(373, 320), 0},
        {"slti_lower -40 < -53 false", psx_ws_cull_slti_lower(-40, 0), 0},
        {"slti_lower -54 < -53", psx_ws_cull_slti_lower(-54, 0), 1},
        {"slti_lower imm low half sign-extended", psx_ws_cull_slti_lower(-60, 0xFFFF), 1},
        {"bltz -40 not taken", psx_ws_cull_bltz(-40), 0},
        {"bltz -54 taken", psx_ws_cull_bltz(-54), 1},
        {"sltiu reduces the value to s16", psx_ws_cull_sltiu(0x10000 + 5, 320), 1},
        {"sltiu -54 wraps", psx_ws_cull_sltiu(-54, 320), 0},
        {"vxrange -53 inside", psx_ws_cull_vxrange(-53, 320), 1},
        {"vxrange 373 outside", psx_ws_cull_vxrange(373, 320), 0},
        {"xclip disabled", psx_ws_xclip_bound(100), 0x7FFFFFFF},
        {"player bound", psx_ws_player_x_bound(0x01400000), 0x01AA0000},
        {"depth bound half away from zero", psx_ws_depth_bound(-100), -133},
        {"depth bound positive", psx_ws_depth_bound(100), 133},
        {"plane nx", psx_ws_plane_nx(100), 75},
        {"keep result", psx_ws_cull_keep_result(1, 7), 1},
        {"keep result 0", psx_ws_cull_keep_result(1, 0), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(WsSites, SegmentsKeepWordsAndImmediates) {
    ws_test_stretch_169();
    const uint32_t slti[1] = {0x80012340};
    // Only the middle list is filled, the one for slti sites. Lookups ignore the segment bits, so
    // one entry serves each mirror of the same RAM address, while the next instruction word is not
    // matched.
    gpu_ws_set_explicit_cull_sites(nullptr, 0, slti, 1, nullptr, 0);
    EXPECT_TRUE(psx_ws_is_cull_slti_site(0x80012340));
    EXPECT_TRUE(psx_ws_is_cull_slti_site(0xA0012340)) << "KSEG1 alias";
    EXPECT_TRUE(psx_ws_is_cull_slti_site(0x00012340)) << "KUSEG alias";
    EXPECT_FALSE(psx_ws_is_cull_slti_site(0x80012344));

    const uint32_t keep_addr[1] = {0x80020000}, keep_word[1] = {0x2902000A};
    const int32_t keep_res[1] = {0};
    // A keep site is an address, the instruction word expected there and the result to force. The
    // word guards against other code loaded at the same address.
    gpu_ws_set_cull_keep_sites(keep_addr, keep_word, keep_res, 1);
    int out = 9;
    EXPECT_EQ(psx_ws_cull_keep_site(0x00020000, 0x2902000A, 1, &out), 1);
    EXPECT_EQ(out, 0);
    // out is set to 9 again so that a write on a failed match would show.
    out = 9;
    EXPECT_EQ(psx_ws_cull_keep_site(0x80020000, 0x2902000B, 1, &out), 0) << "another word at the address";
    EXPECT_EQ(out, 9);
    // With the margin forced to 0 the site still matches and returns 1, but what it stores is the
    // game's own result, so a caller can use out in both situations.
    gpu_ws_set_margin_override(0);
    EXPECT_EQ(psx_ws_cull_keep_site(0x80020000, 0x2902000A, 1, &out), 1);
    EXPECT_EQ(out, 1) << "no margin: the game's result";

    const uint32_t h[3] = {200, 201, 202};
    // An empty width list leaves the built-in widths 320 and 321 in force, while the height list
    // given here takes the place of the built-in heights.
    gpu_ws_set_cull_imms(nullptr, 0, h, 3);
    EXPECT_TRUE(psx_ws_is_cull_w_imm(320));
    EXPECT_TRUE(psx_ws_is_cull_w_imm(321));
    EXPECT_FALSE(psx_ws_is_cull_w_imm(322));
    // A function counts as a screen cull when its words compare against both a width and a height
    // immediate. 0x140 is 320 and 0xC9 is 201, which is in the new height list.
    const uint32_t with_h[2] = {0x28420140, 0x284200C9};  // slti v0,v0,320; slti v0,v0,201
    EXPECT_EQ(psx_ws_func_has_screen_cull(with_h, 2), 1);
    const uint32_t old_h[2] = {0x28420140, 0x284200F1};  // 241 is no longer a height immediate
    EXPECT_EQ(psx_ws_func_has_screen_cull(old_h, 2), 0);
    EXPECT_EQ(psx_ws_func_has_screen_cull(with_h, 0), 0);
}

// A branch on a negative value counts as a left-edge test only if a width compare near it shows
// that the value is a screen x. The words are raw MIPS instructions, and index points at the
// branch.
TEST(WsSites, BltzPatterns) {
    ws_test_fresh();
    // The longer pattern tests both edges of an object: t0 = a0 + a1 is checked against 0, then t1
    // = a0 - a1 against 320. The SUBU must use the same registers in the same order. An SLTI two
    // words after the SUBU is found; three words after it is too far.
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        int index, want;
    } cases[] = {
        {"width compare in the delay slot", {0x04800003, 0x28820140}, 0, 1},
        {"height compare only", {0x04800003, 0x288200F1}, 0, 0},
        {"not a BLTZ (BGEZ)", {0x04810003, 0x28820140}, 0, 0},
        {"ADDU, BLTZ, SUBU, SLTI", {0x00854021, 0x05000004, 0x00854823, 0x00000000, 0x29220140}, 1, 1},
        {"SUBU of other registers", {0x00854021, 0x05000004, 0x00A44823, 0x00000000, 0x29220140}, 1, 0},
        {"SLTI too far after the SUBU", {0x00854021, 0x05000004, 0x00854823, 0, 0, 0x29220140}, 1, 0},
        {"index past the end", {0x04800003}, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(psx_ws_cull_bltz_at(c.words.data(), static_cast<int>(c.words.size()), c.index), c.want) << c.name;
}

// A full circle is 4096 units, so 512 is 45 degrees. Its tangent of 1 is scaled by (160 + 53) /
// 160 = 1.331, and the arc tangent of that is 53.1 degrees, or 604 units. At 1024, a right angle,
// the tangent has no finite value and the result is held at 1023.
TEST(WsAngle, WidenedTangent) {
    EXPECT_EQ(psx_ws_widen_angle_q12(512, 53), 604);
    EXPECT_EQ(psx_ws_widen_angle_q12(1024, 53), 1023);
    EXPECT_EQ(psx_ws_widen_angle_q12(512, 0), 512);
    EXPECT_EQ(psx_ws_widen_angle_q12(0, 53), 0);
    EXPECT_EQ(psx_ws_widen_angle_q12(1, 53), 1);

    ws_test_stretch_169();
    const uint32_t addr[2] = {0x80030000, 0x80030010};
    const uint32_t word[2] = {0x24040200, 0x24040000};  // addiu a0,zero,512 ; addiu a0,zero,0
    // The angle is taken from the immediate in the low half of the instruction word, so 0x24040200
    // yields 512.
    gpu_ws_set_angle_sites(addr, word, 2);
    uint32_t out = 0;
    EXPECT_EQ(psx_ws_angle_site(0x00030000, 0x24040200, &out), 1);
    EXPECT_EQ(out, 604u);
    EXPECT_EQ(psx_ws_angle_site(0x80030010, 0x24040000, &out), 1);
    EXPECT_EQ(out, 0u) << "an angle of 0 stays 0";
    EXPECT_EQ(psx_ws_angle_site(0x80030000, 0x24040201, &out), 0);
    GpuWsDebug d;
    gpu_ws_get_debug(&d);
    // The third lookup failed on its word and is not counted. The two maxima are kept separately,
    // before and after widening.
    EXPECT_EQ(d.angle_calls, 2u);
    EXPECT_EQ(d.angle_max_vanilla, 512u);
    EXPECT_EQ(d.angle_max_widened, 604u);
}

// The first three arguments are the object's lateral, depth and vertical offsets, and the next
// three are the forward direction in the same order, with 4096 as 1.0. The cosine uses 1024 as
// 1.0, so 819 stands for 0.8.
TEST(WsCone, Containment) {
    // Forward along +z, cosine 0.8 (tan 0.75): at depth 1000 the cone spans 750 each side.
    const int cos = 819;
    EXPECT_EQ(psx_ws_aspect_cone_contains(700, 1000, 0, 0, 4096, 0, cos, 0), 1);
    EXPECT_EQ(psx_ws_aspect_cone_contains(800, 1000, 0, 0, 4096, 0, cos, 0), 0);
    // The margin scales the lateral allowance by (160 + 53) / 160, from 750 to about 999, so 800
    // is now inside.
    EXPECT_EQ(psx_ws_aspect_cone_contains(800, 1000, 0, 0, 4096, 0, cos, 53), 1);
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, 0, 0, 0, 4096, 0, cos, 53), 0) << "depth 0";
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, 1000, 900, 0, 4096, 0, cos, 53), 0) << "vertical allowance is not widened";
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, 1000, 0, 0, 0, 4096, cos, 53), 0) << "forward straight up";
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, 1000, 0, 0, 4096, 0, 0, 53), 0) << "cosine out of range";
}

// Sets up one cone site for the tests below: which registers hold the object and its offsets,
// where the forward vector lies, and one draw queue that limits how many extra objects are let in.
struct ConeFixture {
    static constexpr uint32_t kSite = 0x80040000, kFwd = 0x80050000, kQueue = 0x80050010;
    ConeFixture(int queue_guard, int hysteresis) {
        ws_test_stretch_169();
        gpu_ws_set_cull_guard_pixels(10);  // margin 63: inner cone at 53, guard band to 63
        const uint32_t addr[1] = {kSite}, expected[1] = {0x2A020000};
        // The numbers 4 to 7 are register indices for the object address, lateral, depth and
        // vertical offset; the constructor's queue_guard turns the queue check on for this site.
        const int32_t cos[1] = {819}, obj[1] = {4}, x[1] = {5}, z[1] = {6}, y[1] = {7}, guard[1] = {queue_guard};
        // Of the three queue slots just the first is in use. Bit 3 of its mask assigns objects of
        // type 3 to it.
        const uint32_t counts[3] = {kQueue, 0, 0}, masks[3] = {1u << 3, 0, 0};
        const int32_t caps[3] = {10, 0, 0};
        // The type byte is read at object + 0x10. The reserve of 2 keeps that many queue places
        // free for objects that the game itself admits.
        gpu_ws_set_aspect_cone(addr, expected, cos, obj, x, z, y, guard, 1, kFwd, 0x10, hysteresis, 2, counts, caps,
                               masks);
        // The halfword at kFwd + 2 is the depth component, so the view looks straight along the
        // depth axis.
        put16(kFwd + 2, 4096);
    }
    // The mask drops the segment bits and keeps the address within the 2 MB of RAM.
    static void put16(uint32_t a, uint16_t v) { std::memcpy(gpu_fake_ram() + (a & 0x1FFFFF), &v, 2); }
    static void queue(uint16_t n) { put16(kQueue, n); }
    static void type(uint32_t obj, uint8_t t) { gpu_fake_ram()[(obj + 0x10) & 0x1FFFFF] = t; }
};

// In the hook's result 0 keeps an object and 1 rejects it. The game's own result goes in as the
// second argument, and the hook can turn a 1 into a 0 but leaves a 0 as it is.
TEST(WsCone, KeepAdmitEvict) {
    ConeFixture f(0, 40);
    const uint32_t s = ConeFixture::kSite;
    // Lateral allowance at depth 1000: 750.5 * (160 + m) / 160: 999 at 53, 1046 at 63, 1233 at 103.
    EXPECT_EQ(psx_ws_aspect_cone_result(s, 0, 0x80100000, 5000, 1000, 0), 0) << "vanilla keep is kept";
    EXPECT_EQ(psx_ws_aspect_cone_result(s, 1, 0x80100100, 900, 1000, 0), 0) << "inside the inner margin";
    // 1000 lies between the inner limit 999 and the outer limit 1046. The object is kept and
    // remembered, which the hysteresis call on the same address relies on.
    EXPECT_EQ(psx_ws_aspect_cone_result(s, 1, 0x80100200, 1000, 1000, 0), 0) << "guard band, no queue guard";
    EXPECT_EQ(psx_ws_aspect_cone_result(s, 1, 0x80100300, 1050, 1000, 0), 1) << "new object beyond the guard band";
    // An object kept once stays kept inside the hysteresis band; a new one there is rejected.
    EXPECT_EQ(psx_ws_aspect_cone_result(s, 1, 0x80100200, 1050, 1000, 0), 0);
    EXPECT_EQ(psx_ws_aspect_cone_result(s, 1, 0x80100400, 1050, 1000, 0), 1);
    // At 1250 the object is past 1233, the limit for margin 63 plus hysteresis 40, so being kept
    // earlier no longer helps.
    EXPECT_EQ(psx_ws_aspect_cone_result(s, 1, 0x80100200, 1250, 1000, 0), 1) << "left the hysteresis band";
    EXPECT_EQ(psx_ws_aspect_cone_result(0x80049999, 1, 0x80100200, 0, 1000, 0), 1) << "no site: vanilla";
    WsConeSiteDebug d;
    ASSERT_EQ(gpu_ws_get_aspect_cone_site_debug(0x00040000, &d), 1);
    EXPECT_EQ(d.address, 0x80040000u);
    // The lookup at an unknown address is not counted here. The seven calls split into four kinds
    // of keep, one call each, and three rejects at 1050, 1050 and 1250.
    EXPECT_EQ(d.calls, 7u);
    EXPECT_EQ(d.vanilla_keep, 1u);
    EXPECT_EQ(d.visible_keep, 1u);
    EXPECT_EQ(d.guard_keep, 1u);
    EXPECT_EQ(d.hysteresis_keep, 1u);
    EXPECT_EQ(d.outside_reject, 3u);
    EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(0x80041234, &d), 0);
    // Margin 0: the game's result, and the per-object state is forgotten.
    gpu_ws_set_margin_override(0);
    // With the margin in force a lateral offset of 900 is kept, as shown above; here the argument
    // 1 comes back unchanged.
    EXPECT_EQ(psx_ws_aspect_cone_result(s, 1, 0x80100200, 900, 1000, 0), 1);
    gpu_ws_set_margin_override(-1);
    EXPECT_EQ(psx_ws_aspect_cone_result(s, 1, 0x80100200, 1050, 1000, 0), 1) << "the old keep was cleared";
}

TEST(WsCone, QueueGuard) {
    ConeFixture f(1, 0);
    const uint32_t s = ConeFixture::kSite;
    ConeFixture::type(0x80100000, 3);
    ConeFixture::type(0x80100100, 4);  // a type of no queue
    ConeFixture::queue(8);
    // The guard band needs a queue below capacity minus reserve, 10 - 2 = 8, so a count of 8 is
    // already full and 7 still has room.
    EXPECT_EQ(psx_ws_aspect_cone_result(s, 1, 0x80100000, 1000, 1000, 0), 1) << "capacity 10, reserve 2, count 8";
    EXPECT_EQ(psx_ws_aspect_cone_result(s, 1, 0x80100100, 1000, 1000, 0), 0) << "no queue for the type";
    ConeFixture::queue(7);
    EXPECT_EQ(psx_ws_aspect_cone_result(s, 1, 0x80100000, 1000, 1000, 0), 0) << "count 7: room left";
    // With address 0 there is no object whose type could be read, so the guard band rejects it
    // although the queue has room.
    EXPECT_EQ(psx_ws_aspect_cone_result(s, 1, 0, 1000, 1000, 0), 1) << "object address 0";
    EXPECT_EQ(psx_ws_aspect_cone_result(s, 1, 0x80100000, 900, 1000, 0), 0) << "inner margin skips the queue";
    GpuWsDebug d;
    gpu_ws_get_debug(&d);
    // The two rejects are the full queue and the null object. The high-water mark stays at 8 after
    // the count falls to 7.
    EXPECT_EQ(d.cone_queue_reject, 2u);
    EXPECT_EQ(d.cone_queue_highwater[0], 8u);
}

TEST(WsCone, SiteReadsRegisters) {
    ConeFixture f(0, 0);
    // The zeroed registers give a vertical offset of 0 in r7.
    CPUState cpu{};
    cpu.r[4] = 0x80100000;
    cpu.r[5] = 0x10000 + 900;  // low half taken, sign-extended
    cpu.r[6] = 1000;
    int out = 7;
    // The game's result 1 becomes 0 because 900 at depth 1000 is inside the inner margin; the
    // return value says that the site matched.
    EXPECT_EQ(psx_ws_aspect_cone_site(&cpu, 0x00040000, 0x2A020000, 1, &out), 1);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(psx_ws_aspect_cone_site(&cpu, 0x80040000, 0x2A020001, 1, &out), 0) << "another word";
    EXPECT_EQ(psx_ws_aspect_cone_site(&cpu, 0x80040000, 0, 1, nullptr), 1) << "word 0 matches any";
}

}  // namespace
