// The widescreen decisions keep what they derive from the display, the draw area, the frame
// buffers, the split-screen note and the configuration between primitives; every write to one of
// those must be seen by the next primitive of the same frame. The present gate is kept for one
// GP0 command only, and a sprite tag lookup only while no tag is written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "gpu/gpu_snapshot.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_config.h"
#include "gpu/gpu_ws_state.h"
#include "ws_test_util.h"

namespace {

// Every answer that is built from the kept values.
struct Geo {
    int disp_w, disp_x, offset, margin, left, right, out;
    int dvt, dvt_x, lvt, lvt_x;
    int lay, lay_x, lay_half, lay_total, lay_side;
    int hud_left, hud_w, hud_h, present_w, np_w;
    bool operator==(const Geo&) const = default;
};

std::string str(const Geo& g) {
    char b[400];
    std::snprintf(b, sizeof b,
                  "disp_w %d disp_x %d offset %d margin %d bounds %d..%d out %d display target %d@%d local target "
                  "%d@%d layout %d x %d half %d total %d side %d hud %d+%d x %d present %d netplay %d",
                  g.disp_w, g.disp_x, g.offset, g.margin, g.left, g.right, g.out, g.dvt, g.dvt_x, g.lvt, g.lvt_x,
                  g.lay, g.lay_x, g.lay_half, g.lay_total, g.lay_side, g.hud_left, g.hud_w, g.hud_h, g.present_w,
                  g.np_w);
    return b;
}

Geo geo() {
    Geo g{};
    g.disp_w = ws_disp_w();
    g.disp_x = ws_disp_x();
    g.offset = ws_nw_offset();
    g.margin = psx_ws_x_margin();
    draw_area_host_x_bounds(&g.left, &g.right);
    const int xs[3] = {-60, -55, -50}, ys[3] = {100, 110, 120};
    g.out = draw_area_out_bbox(xs, ys);
    g.dvt = ws_display_viewport_draw_target(&g.dvt_x);
    g.lvt = ws_local_viewport_draw_target(&g.lvt_x);
    g.lay = ws_local_viewport_layout(&g.lay_x, &g.lay_half, &g.lay_total, &g.lay_side);
    const WsViewport v = ws_hud_viewport();
    g.hud_left = v.left, g.hud_w = v.width, g.hud_h = v.height;
    g.present_w = ws_nw_present_width();
    g.np_w = gpu_ws_netplay_local_viewport_width();
    return g;
}

// Native wide 16:9, a 320 x 240 display at VRAM x 0 shown, drawing into it.
void base() {
    ws_test_native_169();
    gpu_write_gp1(0x03000000);
    gpu_write_gp1(0x05000000);
    gp0({0xE3000000, 0xE4000000 | (239u << 10) | 319u, 0xE5000000});
}

void draw_area(int x1, int y1, int x2, int y2) {
    gp0({0xE3000000 | static_cast<uint32_t>(y1) << 10 | static_cast<uint32_t>(x1),
         0xE4000000 | static_cast<uint32_t>(y2) << 10 | static_cast<uint32_t>(x2)});
}

// Both halves of the display drawn this frame, then a vblank: a vertical split screen.
void split_screen() {
    draw_area(0, 0, 159, 239);
    draw_area(160, 0, 319, 239);
    draw_area(0, 0, 319, 239);
    gpu_vblank_tick();
}

std::vector<uint8_t> s_snap;

TEST(WsCache, EveryInputChangeIsSeenByTheNextQuery) {
    struct Case {
        const char* name;
        std::function<void()> setup, change;
    } cases[] = {
        {"display mode 256 wide", [] {}, [] { gpu_write_gp1(0x08000000); }},
        {"horizontal display range", [] {}, [] { gpu_write_gp1(0x06000000 | 2432u << 12 | 512u); }},
        {"vertical display range", [] {}, [] { gpu_write_gp1(0x07000000 | 216u << 10 | 16u); }},
        {"display start onto the draw area", [] { draw_area(640, 0, 959, 239); },
         [] { gpu_write_gp1(0x05000000 | 640u); }},
        {"display off", [] {}, [] { gpu_write_gp1(0x03000001); }},
        {"24-bit display", [] {}, [] { gpu_write_gp1(0x08000011); }},
        {"draw area top-left", [] {}, [] { gp0({0xE3000000 | 100u}); }},
        {"draw area bottom-right", [] {}, [] { gp0({0xE4000000 | (239u << 10) | 600u}); }},
        {"aspect 21:9", [] {}, [] { gpu_ws_configure(21, 9, 0, 0, 2); }},
        {"widescreen off", [] {}, [] { gpu_ws_configure(4, 3, 0, 0, 0); }},
        {"local viewport switched on", [] { split_screen(); },
         [] { gpu_ws_set_netplay_local_viewport(1, 1); }},
        {"split screen ages out at vblank",
         [] {
             split_screen();
             gpu_ws_set_netplay_local_viewport(1, 0);
         },
         [] {
             for (int i = 0; i < 9; i++) gpu_vblank_tick();
         }},
        {"state load",
         [] {
             draw_area(100, 0, 419, 239);
             s_snap.assign(gpu_snapshot_bytes(), 0);
             gpu_snapshot_write(s_snap.data());
             draw_area(0, 0, 319, 239);
         },
         [] { ASSERT_EQ(gpu_snapshot_read(s_snap.data(), static_cast<uint32_t>(s_snap.size())), 1); }},
        {"GPU reset", [] {}, [] { gpu_write_gp1(0x00000000); }},
        {"GPU init", [] {}, [] { gpu_init(); }},
        {"present gate says 4:3", [] {}, [] { gpu_ws_set_full_2d(0); }},
    };
    for (const Case& c : cases) {
        base();
        c.setup();
        const Geo before = geo();
        c.change();
        const Geo after = geo();
        gpu_ws_geometry_changed();
        const Geo fresh = geo();
        EXPECT_EQ(after, fresh) << c.name << "\n kept:  " << str(after) << "\n fresh: " << str(fresh);
        EXPECT_FALSE(before == after) << c.name << ": the change must matter\n " << str(before);
    }
}

TEST(WsCache, LocalViewportLayoutAndTargets) {
    base();
    split_screen();
    gpu_ws_set_netplay_local_viewport(1, 1);
    const Geo g = geo();
    // Right half at 16:9 over 240 rows: 427 wide, 133 extra on each side of 160.
    EXPECT_EQ(g.lay, 1);
    EXPECT_EQ(g.lay_x, 160);
    EXPECT_EQ(g.lay_half, 160);
    EXPECT_EQ(g.lay_side, 133);
    EXPECT_EQ(g.lay_total, 426);
    EXPECT_EQ(g.disp_w, 160);
    EXPECT_EQ(g.disp_x, 160);
    EXPECT_EQ(g.lvt, 1);
    EXPECT_EQ(g.lvt_x, 160);
    EXPECT_EQ(g.left, -133);
    EXPECT_EQ(g.right, 319);
    EXPECT_EQ(g.hud_left, 160);
    EXPECT_EQ(g.hud_w, 160);
    EXPECT_EQ(g.present_w, 426);
}

// A GTE projection between two commands of one frame turns the gate to widescreen: the second
// rectangle is shifted as left-third HUD, the first is not.
TEST(WsCache, PresentGateIsAskedAfreshByEveryCommand) {
    base();
    gpu_ws_set_full_2d(0);
    gpu_ws_set_gte_game_mode(1);
    gpu_ws_set_nw_hud_corners(1);
    gp0({0x600000FF, (10u << 16) | 60u, (10u << 16) | 20u});
    psx_ws_note_gte_project(3);
    gp0({0x6000FF00, (30u << 16) | 60u, (10u << 16) | 20u});
    EXPECT_EQ(px(60, 10), 0x001F) << "shown as 4:3: not shifted";
    EXPECT_EQ(px(7, 10), 0);
    EXPECT_EQ(px(7, 30), 0x03E0) << "widescreen: shifted by the side width";
    EXPECT_EQ(px(60, 30), 0);
}

// A wholly 2D game keeps the gate's answer for the frame; each change between two commands that
// turns it to 4:3 is seen by the second rectangle, which is then not shifted.
TEST(WsCache, PresentGateOfA2dGameFollowsItsInputs) {
    struct Case {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"2D switch off", [] { gpu_ws_set_full_2d(0); }},
        {"state word gate that does not match",
         [] {
             const uint32_t v = 5;
             gpu_ws_set_gameplay_state_gate(0x80070000, &v, 1);
         }},
        {"next frame with motion video",
         [] {
             g_gpu_fake.mdec_active = 1;
             s_frame_count++;
         }},
        {"motion-video cache cleared",
         [] {
             g_gpu_fake.mdec_active = 1;
             gpu_ws_reset_frame_cache();
         }},
    };
    for (const Case& c : cases) {
        base();
        gpu_ws_set_nw_hud_corners(1);
        gp0({0x600000FF, (10u << 16) | 60u, (10u << 16) | 20u});
        c.change();
        gp0({0x6000FF00, (30u << 16) | 60u, (10u << 16) | 20u});
        EXPECT_EQ(px(7, 10), 0x001F) << c.name << ": widescreen, shifted by the side width";
        EXPECT_EQ(px(60, 30), 0x03E0) << c.name << ": shown as 4:3, not shifted";
        EXPECT_EQ(px(7, 30), 0) << c.name;
    }
}

uint32_t read32_fake(uint32_t a) { return psx_read_word(a); }

TEST(WsCache, TagWrittenBetweenLookupsOfOnePacket) {
    base();
    gpu_ws_configure(16, 9, 0x80060000, 0, 1);
    gpu_set_gp0_source(0x80070004);
    gpu_write_gp0(0);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0);
    CPUState cpu{};
    cpu.read32 = read32_fake;
    cpu.r[4] = 0x80070000;
    psx_ws_sprite_tag(&cpu);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1) << "same packet, same frame, a tag written since";
    cpu.r[4] = 0x80090000;
    psx_ws_sprite_tag(&cpu);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1) << "another packet's tag";
}

}  // namespace
