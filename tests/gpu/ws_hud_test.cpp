// Widescreen HUD anchoring, native-wide targets and backdrops, the HUD prepass, census and
// background column streaming.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_config.h"
#include "gpu/ws_ui_group.h"
#include "ws_test_util.h"

namespace {

// Drives the widescreen drawing helpers with fake RAM, GP0 words and a frame count set by hand,
// and checks the positions, counters and JSON that come out. Sprites are squeezed or moved toward
// a screen edge chosen by a tag, by screen thirds or by groups found ahead of drawing, while
// backdrops and scrolling layers are extended to fill the added sides. Order matters: the mode is
// configured before tags are written, the source address is set before its command is drawn, and a
// list is scanned before its packets are. Tags and refills also depend on the frame count.
uint32_t read32_fake(uint32_t a) { return psx_read_word(a); }
// The mask drops the segment bits and aligns the address to a word, so 0x80060000 and 0x00060000
// reach the same place.
void put32(uint32_t a, uint32_t v) { std::memcpy(gpu_fake_ram() + (a & 0x1FFFFC), &v, 4); }
void put16(uint32_t a, uint16_t v) { std::memcpy(gpu_fake_ram() + (a & 0x1FFFFE), &v, 2); }

// Calls the tag hook as the game would, with the packet address in r4. The anchor goes through RAM
// at 0x80060000, so a test must first pass that address to gpu_ws_configure. The hook reads memory
// through cpu.read32, which is why it is set.
void tag(uint32_t packet, int16_t anchor) {
    CPUState cpu{};
    cpu.read32 = read32_fake;
    cpu.r[4] = packet;
    put32(0x80060000, static_cast<uint16_t>(anchor));
    psx_ws_sprite_tag(&cpu);
}

// Makes src the executing command's source (a NOP from there).
void at_source(uint32_t src) {
    gpu_set_gp0_source(src);
    gpu_write_gp0(0);
}

// The JSON comes back as one string that the tests search for fragments; 64 KB leaves room for
// long group lists.
std::string groups_json() {
    std::vector<char> buf(1 << 16);
    psx_ws_ui_groups_json(buf.data(), static_cast<int>(buf.size()));
    return buf.data();
}

// A tag belongs to a packet address and matches a command whose source is that address or the word
// after it. The segment bits do not matter.
TEST(WsTags, FreshnessAndBothPacketAddresses) {
    ws_test_fresh();
    gpu_ws_configure(16, 9, 0x80060000, 0, 1);
    tag(0x80070000, 320);
    int anchor = 0;
    at_source(0x80070004);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1) << "first command word after the header";
    // The tag was already recognised before this call; the anchor is asked for once the frame
    // counts as gameplay.
    gpu_ws_set_full_2d(1);
    EXPECT_EQ(ws_tagged_anchor(&anchor), 1);
    EXPECT_EQ(anchor, 320);
    at_source(0x00070000);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1) << "the packet address itself";
    at_source(0x80070008);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0);
    // Age is the current frame count minus the count stored with the tag: 2 still matches and 3
    // does not. An old packet address may be reused for something else.
    s_frame_count += 2;
    at_source(0x80070004);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1) << "two frames old";
    s_frame_count += 1;
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0) << "three frames old";
}

TEST(WsTags, ABootForgetsTheLastSessionsTags) {
    ws_test_fresh();
    gpu_ws_configure(16, 9, 0x80060000, 0, 1);
    tag(0x80070000, 320);
    at_source(0x80070004);
    ASSERT_EQ(psx_ws_prim_is_tagged(), 1);
    gpu_init();  // the frame count starts again and comes back to the tag's frame
    // The 320-wide mode is set again after gpu_init, so the lookup runs under the same display
    // width as before.
    gpu_write_gp1(0x08000001);
    at_source(0x80070004);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0) << "a tag of the session before the boot";
}

// The tag table looks at eight slots from a key's home slot. It prefers a free or stale slot
// there, and falls back to the home slot if the eight are all fresh.
TEST(WsTags, FullWindowOverwrites) {
    ws_test_fresh();
    gpu_ws_configure(16, 9, 0x80060000, 0, 1);
    // Nine keys with one home slot (0x100): 0x4000 apart.
    for (uint32_t k = 0; k < 8; k++) tag(0x80100400 + k * 0x4000, static_cast<int16_t>(k));
    // The ninth key finds no stale slot and replaces key 0, which sat in the home slot.
    tag(0x80100400 + 8 * 0x4000, 8);
    at_source(0x80100400 + 4);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0) << "all fresh: the home slot is overwritten";
    at_source(0x80100400 + 8 * 0x4000 + 4);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1);
    // Three frames on, the eight entries are stale. Key 1 is then written again, leaving the other
    // seven slots of the window open for reuse.
    s_frame_count += 3;
    tag(0x80100400 + 1 * 0x4000, 1);  // refresh the key in slot 1 only
    tag(0x80100400 + 9 * 0x4000, 9);  // the last stale slot (7) goes
    at_source(0x80100400 + 7 * 0x4000 + 4);
    // Going back three frames makes the old entries count as fresh again. Key 7 is then missing
    // because key 9 took its slot, not because of its age, and key 6 shows that the neighbouring
    // slot was left alone.
    s_frame_count -= 3;
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0);
    at_source(0x80100400 + 6 * 0x4000 + 4);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1);
}

TEST(WsHud, AnchorsSquashAndShift) {
    // The centre of the box picks the screen third: 20 is in the left one, 160 in the middle and
    // 310 in the right. The results are the left edge, the centre and the right edge.
    EXPECT_EQ(ws_ui_anchor_for_bounds(10, 20, 320), 0);
    EXPECT_EQ(ws_ui_anchor_for_bounds(150, 20, 320), 160);
    EXPECT_EQ(ws_ui_anchor_for_bounds(300, 20, 320), 320);

    ws_test_stretch_169();
    // The offset from the anchor is scaled by 3/4 and halves round away from zero. For 300 it is
    // -20, which becomes -15 and gives 305; for 302 it is -18, which becomes -13.5, then -14, and
    // gives 306.
    EXPECT_EQ(ws_squash_x(300, 320), 305);
    EXPECT_EQ(ws_squash_x(302, 320), 306);
    EXPECT_EQ(ws_squash_x(340, 320), 335);
    EXPECT_EQ(ws_squash_w(16), 12);
    // A width of 1 scales to 0.75 and comes out as 1, so a thin sprite does not vanish.
    EXPECT_EQ(ws_squash_w(1), 1);
    // Screen thirds for untagged sprites.
    gpu_ws_configure(16, 9, 0, 1, 1);
    int x = 300;
    // The call changes x in place and returns the new width. The centre 308 is in the right third,
    // so the sprite is squeezed about 320. A sprite at 10 is squeezed about 0 instead: 7.5 rounds
    // to 8.
    EXPECT_EQ(ws_sprt_fixed_transform(&x, 10, 16), 12);
    EXPECT_EQ(x, 305);
    x = 10;
    EXPECT_EQ(ws_sprt_fixed_transform(&x, 10, 16), 12);
    EXPECT_EQ(x, 8);
    gpu_ws_configure(16, 9, 0, 0, 1);
    x = 10;
    // A return of 0 tells the caller to draw the sprite with its own position and width.
    EXPECT_EQ(ws_sprt_fixed_transform(&x, 10, 16), 0) << "no thirds squash configured";

    ws_test_native_169();
    EXPECT_EQ(ws_nw_hud_shift(10, 40), 0) << "not a HUD packet";
    // In native wide mode HUD pieces keep their size and move outward by the 53-pixel margin. With
    // corners on, the centre again decides: 30 moves left, 160 stays and 295 moves right.
    gpu_ws_set_nw_hud_corners(1);
    EXPECT_EQ(ws_nw_hud_shift(10, 40), -53);
    EXPECT_EQ(ws_nw_hud_shift(140, 40), 0);
    EXPECT_EQ(ws_nw_hud_shift(280, 30), 53);
    // Corners are turned off so that the shift below can come only from the packet address range.
    gpu_ws_set_nw_hud_corners(0);
    gpu_ws_set_nw_left_hud_packet_range(0x80080000, 0x80080100);
    at_source(0x80080010);
    EXPECT_EQ(ws_nw_hud_shift(10, 40), -53) << "inside the HUD packet range";
    at_source(0x80080100);
    EXPECT_EQ(ws_nw_hud_shift(10, 40), 0) << "the range's end is outside";
}

TEST(WsHud, UiGroups) {
    struct Case {
        const char* name;
        int gap;
        bool joined;
    } cases[] = {{"24 pixels apart join", 24, true}, {"30 pixels apart stay apart", 30, false}};
    for (const Case& c : cases) {
        // A record holds key, x, width, y, height, group and anchor. The first piece ends at 30,
        // so the third starts exactly gap pixels after it. The middle piece has another key, and
        // the two outer ones can still join across it, even with 40 lines between them.
        WsUiRecord r[3] = {{7, 10, 20, 10, 10, 0, 0}, {5, 150, 20, 100, 10, 0, 0}, {7, 30 + c.gap, 20, 50, 10, 0, 0}};
        ws_ui_group_assign(r, 3, 320, 0);
        EXPECT_EQ(r[0].group == r[2].group, c.joined) << c.name;
        // Group numbers follow the order of first appearance, so the middle piece is group 1
        // whether or not the outer two join.
        EXPECT_EQ(r[1].group, 1) << c.name;
        EXPECT_EQ(r[1].anchor, 160) << c.name;
        EXPECT_EQ(r[0].anchor, 0) << c.name;
    }
    // Neighbours of different keys join only next to each other and close in y.
    WsUiRecord n[2] = {{1, 10, 20, 10, 10, 0, 0}, {2, 40, 20, 12, 10, 0, 0}};
    // The two pieces are 10 pixels apart and differ by 2 lines in y, so they share group 0 despite
    // their different keys.
    ws_ui_group_assign(n, 2, 320, 0);
    EXPECT_EQ(n[1].group, 0);
    WsUiRecord d[2] = {{1, 10, 20, 10, 10, 0, 0}, {2, 300, 20, 12, 10, 0, 0}};
    // The last argument marks a dense HUD. It changes the anchors to the centre, but pieces that
    // are far apart still get separate groups.
    ws_ui_group_assign(d, 2, 320, 1);
    EXPECT_EQ(d[0].anchor, 160) << "dense: the centre";
    EXPECT_EQ(d[1].group, 1);
}

TEST(WsTargets, NativeWideBoundsAndTarget) {
    ws_test_native_169();
    gpu_write_gp1(0x05000000);  // display at VRAM x 0: a frame buffer
    // The three words set the drawing area from (0, 0) to (319, 239), with y in the bits from 10
    // up, and a drawing offset of 0.
    gp0({0xE3000000, 0xE4000000 | (239u << 10) | 319u, 0xE5000000});
    // The wide target is 320 + 2 * 53 = 426 pixels, and game x 0 lands 53 pixels in from its left
    // edge.
    EXPECT_EQ(sw_wide_width(), 426);
    EXPECT_EQ(ws_nw_offset(), 53);
    int l, r;
    // Both bounds are inclusive: the left goes from 0 to -53 and the right from 319 to 319 + 53 =
    // 372.
    draw_area_host_x_bounds(&l, &r);
    EXPECT_EQ(l, -53);
    EXPECT_EQ(r, 372);
    // A shape is dropped when its whole box lies outside those bounds. One vertex column on the
    // bound itself is enough to keep it.
    struct Case {
        const char* name;
        int xs[3];
        int out;
    } cases[] = {
        {"largest x -53 kept", {-80, -60, -53}, 0},
        {"largest x -54 dropped", {-80, -60, -54}, 1},
        {"smallest x 372 kept", {372, 380, 390}, 0},
        {"smallest x 373 dropped", {373, 380, 390}, 1},
    };
    const int ys[3] = {10, 20, 30};
    for (const Case& c : cases) EXPECT_EQ(draw_area_out_bbox(c.xs, ys), c.out) << c.name;
    // An off-screen draw area is not widened.
    gp0({0xE3000000 | 512u, 0xE4000000 | (239u << 10) | 831u});
    draw_area_host_x_bounds(&l, &r);
    EXPECT_EQ(l, 512);
    EXPECT_EQ(r, 831);
    // Shown as 4:3: nothing widened.
    ws_test_fresh();
    // After a fresh start there is no evidence of gameplay, so native wide mode is configured but
    // adds no pixels.
    gpu_ws_configure(16, 9, 0, 0, 2);
    gp0({0xE3000000, 0xE4000000 | (239u << 10) | 319u});
    draw_area_host_x_bounds(&l, &r);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(ws_nw_extra(), 0);
}

TEST(WsBackdrop, QuadStretchAndHooks) {
    ws_test_native_169();
    // A quad that covers the screen has its outer vertices moved by the margin. Vertex x 320 is
    // the exclusive right edge, so it goes to 373.
    int xs[4] = {0, 320, 0, 320}, ys[4] = {0, 0, 240, 240};
    ws_nw_backdrop_stretch_quad(xs, ys);
    EXPECT_EQ(xs[0], -53);
    EXPECT_EQ(xs[1], 373);
    int xs2[4] = {0, 320, 0, 320}, ys2[4] = {0, 0, 60, 60};
    ws_nw_backdrop_stretch_quad(xs2, ys2);
    EXPECT_EQ(xs2[0], 0) << "60 pixels tall: not a backdrop";
    int xs3[4] = {0, 320, 0, 320}, ys3[4] = {0, 0, 240, 100};
    ws_nw_backdrop_stretch_quad(xs3, ys3);
    EXPECT_EQ(xs3[1], 320) << "a vertex away from the box's edges";

    EXPECT_EQ(psx_ws_backdrop_x(0), -53);
    // Just the low 16 bits are used, as a signed value: 0x10000 + 320 is treated as 320.
    EXPECT_EQ(psx_ws_backdrop_x(0x10000 + 320), 373);
    EXPECT_EQ(psx_ws_backdrop_value(100, 1, 5), 100) << "automatic backdrop hooks off";
    // The second argument turns on the automatic backdrop hooks, which change bounds found in the
    // game's own code. With g_ws_bd_margin at 0 a value is still recorded in the ring, but passes
    // through unchanged.
    gpu_ws_set_auto_hooks(0, 1);
    EXPECT_EQ(psx_ws_backdrop_value(100, 1, -5), 100);
    std::vector<char> buf(4096);
    psx_ws_backdrop_ring_json(buf.data(), 4096);
    EXPECT_NE(std::string(buf.data()).find("\"k\":2,\"wc\":5,\"o\":100,\"fin\":100"), std::string::npos) << buf.data();
    // A margin of -1 opens the range completely: an upper bound (second argument 1) becomes 0x7FFF
    // and a lower bound (0) becomes 0.
    g_ws_bd_margin = -1;
    EXPECT_EQ(psx_ws_backdrop_value(100, 1, 5), 0x7FFF);
    EXPECT_EQ(psx_ws_backdrop_value(100, 0, 5), 0);
    // A positive margin moves each bound outward by that amount: the lower one to 100 - 3 = 97 and
    // the upper one to 103.
    g_ws_bd_margin = 3;
    EXPECT_EQ(psx_ws_backdrop_value(100, 0, 5), 97);
    // The flag covers one call. The interpreter's value is widened like the others but not
    // recorded, so the ring stays at the four entries made since the hooks were turned on.
    g_ws_bd_from_interp = 1;
    const std::string before(buf.data());
    EXPECT_EQ(psx_ws_backdrop_value(100, 1, 5), 103);
    EXPECT_EQ(g_ws_bd_from_interp, 0) << "the hook clears the interpreter's flag";
    psx_ws_backdrop_ring_json(buf.data(), 4096);
    EXPECT_NE(std::string(buf.data()).find("\"seq\":4,"), std::string::npos) << "no record for the interpreter";
    // The margin is a global that other tests share, so it goes back to 0.
    g_ws_bd_margin = 0;

    ws_test_stretch_169();
    EXPECT_EQ(psx_ws_backdrop_x(0), 40) << "stretch: 160 - 160 * 3/4";
    ws_test_fresh();
    EXPECT_EQ(psx_ws_backdrop_x(0xFFFF), -1) << "off: sign-extended";
}

// Backdrops are expected at the start of a frame, before shaded 3D geometry. The first such
// polygon ends that phase until the frame count changes.
TEST(WsBackdrop, PhaseDecision) {
    ws_test_native_169();
    gpu_ws_set_nw_phase_backdrop(1);
    gp0_full_area();
    gp0({0x30000000, 0, 0, 0x10, 0, 0x100010});  // a shaded triangle ends the backdrop phase
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
    s_frame_count++;
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1) << "first primitive of a new frame";
    // With textured edges on, the answer 2 lets a caller tell a textured polygon from an ordinary
    // backdrop primitive, which gives 1.
    gpu_ws_set_nw_textured_edges(1, 120);
    gp0({0x2C808080, 0, 0, 0x10, 0, 0x100000, 0, 0x100010, 0});
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 2) << "textured polygon with textured edges";
}

// A GP0 linked list in fake RAM: nodes of (words...), each pointing at the next.
struct ListBuilder {
    uint32_t at = 0x80010000;
    // head copies at when the builder is made, so at must stay declared before it. It is the
    // address of the first node, even while the list is empty.
    uint32_t head = at;
    uint32_t prev = 0;
    uint32_t node(std::initializer_list<uint32_t> words) {
        const uint32_t here = at;
        // Keeps the previous node's word count in the top byte and replaces its link with the low
        // 24 bits of the new node's address.
        if (prev) put32(prev, (psx_read_word(prev) & 0xFF000000u) | (here & 0xFFFFFF));
        // A new node ends the list with the link 0xFFFFFF until another is added. With no words
        // its count is 0, which is how the tests make the empty nodes that separate ranks.
        put32(here, (static_cast<uint32_t>(words.size()) << 24) | 0xFFFFFF);
        uint32_t a = here + 4;
        for (uint32_t w : words) put32(a, w), a += 4;
        prev = here;
        // Leaves a gap of 12 bytes, so a packet does not run straight into the next node's header.
        at = a + 12;
        return here;
    }
};

// Packs a position as GP0 expects it, y in the high half and x in the low half. Both must be
// non-negative: a negative x would set the bits of y.
uint32_t sprite16(int x, int y) { return static_cast<uint32_t>(y) << 16 | static_cast<uint32_t>(x); }

// The prepass walks a list before it is drawn and groups its HUD sprites. Empty nodes split the
// list into ranks, and only primitives of the last rank are taken as HUD, so what is drawn before
// them is left alone.
TEST(WsPrepass, TopRankGroupsAndValidation) {
    EXPECT_EQ(ws_packet_hash(nullptr, 0), 0x44BD2BD473CCF799ull);
    ws_test_stretch_169();
    gpu_ws_set_auto_ui_squash(1);
    ListBuilder b;
    b.node({0x7C808080, sprite16(200, 10), 0x7FC00000});  // before the first empty node: no rank yet
    b.node({});
    b.node({0x7C808080, sprite16(300, 100), 0x7FC00000});  // rank 0
    // The size word 0x00F00140 is 240 lines by 320 pixels.
    b.node({0x60000000, 0, 0x00F00140});                  // full-screen backdrop: too big
    b.node({});
    // One node of six words holds two 16-pixel sprites. The first command is at hud + 4, after the
    // header, and the second is three words later, at hud + 16.
    const uint32_t hud = b.node({0x7C808080, sprite16(10, 10), 0x7FC00000, 0x7C808080, sprite16(30, 10), 0x7FC00000});
    gpu_ws_prepass_linked_list(b.head);
    std::string j = groups_json();
    EXPECT_NE(j.find("\"rank\":1,"), std::string::npos) << j;
    EXPECT_NE(j.find("\"too_big\":1,"), std::string::npos) << j;
    EXPECT_NE(j.find("\"n\":2,"), std::string::npos) << j;
    EXPECT_NE(j.find("\"rank_dropped\":[{\"op\":\"7c\",\"rank\":0,\"x\":300"), std::string::npos) << j;
    char src[64];
    // The source is recorded without segment bits, and the group's anchor is 0 because both
    // sprites are near the left edge.
    std::snprintf(src, sizeof src, "\"anchor\":0,\"src\":\"%08x\"}", (hud + 4) & 0x1FFFFC);
    EXPECT_NE(j.find(src), std::string::npos) << j;

    // Drawn as recorded: squashed about the group's anchor (left edge).
    gpu_set_gp0_source(hud + 4);
    gp0({0x7C808080, sprite16(10, 10), 0x7FC00000});
    GpuWsDebug d;
    // One sprite was looked up and one was transformed. The second recorded sprite has not been
    // drawn yet.
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.auto_candidates, 1u);
    EXPECT_EQ(d.auto_transforms, 1u);
    EXPECT_EQ(d.prepass_rank, 1);
    // The same source with other words: the prepass is thrown away.
    gpu_set_gp0_source(hud + 16);
    gp0({0x7C8080FF, sprite16(30, 10), 0x7FC00000});
    j = groups_json();
    EXPECT_NE(j.find("\"stale\":1"), std::string::npos) << j;
    EXPECT_NE(j.find("\"n\":0,"), std::string::npos) << j;

    // A body word changed before the walker reaches it.
    gpu_ws_prepass_linked_list(b.head);
    // The walker checks a node in two steps, first its header and then its body words. An
    // unchanged node leaves the groups in place.
    gpu_ws_validate_linked_list_header(hud, psx_read_word(hud));
    gpu_ws_validate_linked_list_node(hud, 6);
    EXPECT_NE(groups_json().find("\"n\":2,"), std::string::npos) << "unchanged node";
    // hud + 8 is the position word of the first sprite; moving x from 10 to 12 is enough to
    // discard the prepass.
    put32(hud + 8, sprite16(12, 10));
    gpu_ws_validate_linked_list_node(hud, 6);
    EXPECT_NE(groups_json().find("\"n\":0,"), std::string::npos);
}

TEST(WsPrepass, DenseHudAndNoRank) {
    ws_test_stretch_169();
    gpu_ws_set_auto_ui_squash(1);
    ListBuilder b;
    b.node({0x7C808080, sprite16(10, 10), 0x7FC00000});
    gpu_ws_prepass_linked_list(b.head);
    EXPECT_NE(groups_json().find("\"rank\":-1,"), std::string::npos) << "no empty node before the primitives";

    ListBuilder c;
    c.node({});
    // The sprites start 9 pixels apart and are 16 wide, so they overlap in one row from x 0 to
    // 295. A HUD that full is squeezed about the centre, which keeps its pieces in line with each
    // other.
    for (int i = 0; i < 32; i++) c.node({0x7C808080, sprite16(i * 9, 200), 0x7FC00000});
    gpu_ws_prepass_linked_list(c.head);
    const std::string j = groups_json();
    EXPECT_NE(j.find("\"dense\":1,"), std::string::npos) << j;
    EXPECT_EQ(j.find("\"anchor\":0,"), std::string::npos) << "every group anchored at the centre";
    EXPECT_NE(j.find("\"anchor\":160,"), std::string::npos);
}

TEST(WsCensus, DumpRange) {
    ws_test_fresh();
    gp0_full_area();
    // A frame number well outside the first range lets the same recorded triangle test both an
    // empty dump and a filled one.
    s_frame_count = 5000;
    gp0({0x20000000, 0, 0x10, 0x100000});
    const std::string path = "ws_census_test.csv";
    // The return value is the number of rows written. With no match the file is still created and
    // holds just the header line.
    EXPECT_EQ(gpu_ws_census_dump(4000, 4001, path.c_str()), 0);
    FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n");
    EXPECT_EQ(std::fgets(line, sizeof line, f), nullptr);
    std::fclose(f);
    // Both ends of the range are included, so 5000 to 5000 finds the triangle. A file that cannot
    // be opened gives -1.
    EXPECT_EQ(gpu_ws_census_dump(5000, 5000, path.c_str()), 1);
    EXPECT_EQ(gpu_ws_census_dump(0, 1, "/nonexistent-dir/c.csv"), -1);
}

// Tiles are 16 pixels wide, so the 53-pixel margin is rounded up to four columns, or 64 pixels, on
// each side: 100 becomes 36 on the left and 164 on the right, and 21 columns become 29.
TEST(WsBg2d, HooksAndRefill) {
    ws_test_native_169();
    EXPECT_EQ(psx_ws_bg2d_startx(100), 36);
    EXPECT_EQ(psx_ws_bg2d_stream_right(100), 164);
    EXPECT_EQ(psx_ws_bg2d_cols(21), 29);
    // The ring is 64 columns wide and the start column wraps: 2 - 4 = -2 becomes 62.
    EXPECT_EQ(psx_ws_qrz5_bg_startcol(2), 62);
    EXPECT_EQ(psx_ws_qrz5_bg_undercap(999), 1);
    // The column count 5 is over the limit 4, yet the check passes, because the extra columns
    // would otherwise be stopped by the game's own limit.
    EXPECT_EQ(psx_ws_bg2d_undercap(5, 4), 1);
    gpu_write_gp1(0x08000002);  // 512 wide: never widened
    EXPECT_EQ(psx_ws_bg2d_startx(100), 100);
    EXPECT_EQ(psx_ws_bg2d_cols(21), 21);
    EXPECT_EQ(psx_ws_bg2d_undercap(5, 4), 0);
    gpu_write_gp1(0x08000001);

    // Layer 0 scrolled to x 0: the four columns left of the map are cleared, once per frame.
    gpu_ws_bg2d_configure(0x80020000, 0x80030000, 0x80040000, 0x80040010, 64, 1, 84, 1000);
    gpu_fake_ram()[0x20000 + 82] = 0x80;  // no parent layer
    // Column 63 of the ring is map column -1 after wrapping, the first one left of the scroll
    // position. An entry takes two bytes.
    const uint32_t ring_row0_col63 = 0x80030000 + 63 * 2;
    put16(ring_row0_col63, 0xBEEF);
    // A new frame number allows another refill, which the column hook then starts as a side
    // effect.
    s_frame_count++;
    psx_ws_bg2d_cols(21);
    EXPECT_EQ(psx_read_half(ring_row0_col63), 0u);
    put16(ring_row0_col63, 0xBEEF);
    psx_ws_bg2d_startcol(3, 63);
    EXPECT_EQ(psx_read_half(ring_row0_col63), 0xBEEFu) << "one refill per frame";
    EXPECT_EQ(gpu_ws_qrz5_refill_cols(), 0u) << "no map: nothing counted";
    int bad = -1;
    EXPECT_EQ(gpu_ws_qrz5_validate(&bad), 0);
    EXPECT_EQ(bad, 0);
}

}  // namespace

namespace {

// A layer scrolled to (16, 16) over a 4 x 2 block map; each tile entry names its block, row and
// column (block * 1000 + row * 16 + column).
TEST(WsBg2d, RefillCopiesTilesIntoTheRing) {
    ws_test_native_169();
    gpu_ws_bg2d_configure(0x80020000, 0x80030000, 0x80040000, 0x80040010, 64, 1, 84, 1000);
    uint8_t* ram = gpu_fake_ram();
    // The scroll position is stored in the layer record, x at +10 and y at +14. 16 pixels is one
    // tile each way.
    put16(0x80020000 + 10, 16);
    put16(0x80020000 + 14, 16);
    ram[0x20000 + 77] = 0;
    ram[0x20000 + 78] = 3;
    ram[0x20000 + 82] = 0x80;
    ram[0x40000] = 4;  // map width in blocks
    put16(0x80040010, 0);
    uint32_t map = 0x80050000, tiles = 0x80060000;
    // The map and tile addresses are read from the scratchpad, at +4 and +8.
    std::memcpy(gpu_fake_scratch() + 4, &map, 4);
    std::memcpy(gpu_fake_scratch() + 8, &tiles, 4);
    // The first block row holds blocks 1 to 4 and the second holds 5 to 8, four bytes further on
    // because the map is four blocks wide.
    for (int bx = 0; bx < 4; bx++) ram[0x50000 + bx] = static_cast<uint8_t>(bx + 1), ram[0x50004 + bx] = static_cast<uint8_t>(bx + 5);
    // A block has 16 rows of 16 tiles with two bytes each, 512 bytes in total. Block 0 is left
    // unwritten since the map does not use it.
    for (int b = 1; b <= 8; b++)
        for (int tr = 0; tr < 16; tr++)
            for (int tc = 0; tc < 16; tc++)
                put16(tiles + b * 512 + tr * 32 + tc * 2, static_cast<uint16_t>(b * 1000 + tr * 16 + tc));
    // A ring row is 64 columns of two bytes, or 128 bytes.
    const auto ring = [](int row, int col) { return psx_read_half(0x80030000 + row * 128 + col * 2); };
    s_frame_count = 777777;  // a frame no other test refilled in
    EXPECT_EQ(psx_ws_bg2d_cols(21), 29);
    // The 29 columns run from -4 to 24 relative to the scroll, which starts at map column 1.
    // Columns -4 to -2 fall left of the map, leaving 26.
    EXPECT_EQ(gpu_ws_qrz5_refill_cols(), 26u) << "columns -1 .. 24 of the scroll hold tiles";
    EXPECT_EQ(ring(0, 0), 1000u);
    EXPECT_EQ(ring(15, 0), 1000u + 15 * 16);
    EXPECT_EQ(ring(16, 0), 5000u) << "the next block row";
    EXPECT_EQ(ring(17, 0), 5016u);
    EXPECT_EQ(ring(0, 21), 2005u) << "x 336: block column 1, tile column 5";
    int bad = -1;
    // The check compares the 21 by 18 tiles of the original view, without the added columns,
    // against the map, and puts the number of differences in bad.
    EXPECT_EQ(gpu_ws_qrz5_validate(&bad), 21 * 18);
    EXPECT_EQ(bad, 0);
    // Row 3, column 4 is inside that view and held 1000 + 3 * 16 + 4 = 1052, so clearing it gives
    // exactly one difference.
    put16(0x80030000 + 3 * 128 + 4 * 2, 0);
    gpu_ws_qrz5_validate(&bad);
    EXPECT_EQ(bad, 1);
}

}  // namespace
