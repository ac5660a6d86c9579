/*
 * Builds lists of GP0 words that draw known pictures, plays them through a chosen GPU backend and
 * measures how far the resulting images differ. Packing helpers turn coordinates, palettes and
 * pages into words; the workload builders append them to a list, and those that sample textures
 * upload them first. hw_run_workload resets the GPU, feeds one list and returns copies of VRAM and
 * of any read-out. The GPU is global state shared by all runs, so these copies are what lets two
 * runs be compared afterwards.
 */
#include "hw_workloads.h"

#include <algorithm>
#include <cstdlib>

#include "../../guest/tests/gpu/gpu_scene_data.h"
#include "gpu_test_util.h"

namespace {

using Words = std::vector<uint32_t>;

// Both halves are cut to 16 bits, so a negative x cannot spill its sign into y: xy(-1, 2) is
// 0x0002FFFF.
uint32_t xy(int x, int y) { return (static_cast<uint32_t>(y & 0xFFFF) << 16) | static_cast<uint32_t>(x & 0xFFFF); }
// The upper half carries the palette on a polygon's first vertex and the texture page on its
// second.
uint32_t uv(int u, int v, int hi = 0) { return (static_cast<uint32_t>(hi) << 16) | ((v & 255) << 8) | (u & 255); }
uint16_t rgb15(int r, int g, int b, int stp = 0) { return static_cast<uint16_t>(r | g << 5 | b << 10 | stp << 15); }

// Texture pages used by the workloads: 4-bit at x 640, 8-bit at 704, 15-bit at 768 (all y 0), palettes
// in rows 480 (16 entries) and 481 (256 entries).
constexpr int kPage4 = 10, kPage8 = 11, kPage15 = 12;
constexpr int kClut4X = 0, kClut4Y = 480, kClut8X = 0, kClut8Y = 481;

uint16_t texpage(int page, int depth, int semi_mode) { return static_cast<uint16_t>(page | semi_mode << 5 | depth << 7); }
// The x field counts steps of 16 pixels, so a palette has to start on a multiple of 16; (0, 481)
// gives 0x7840.
uint16_t clut(int x, int y) { return static_cast<uint16_t>((x >> 4) | y << 6); }

// px must hold exactly w * h pixels: the GPU counts data words from the size, so a short list
// would swallow the next commands as pixels. An odd total such as 37 x 19 = 703 takes 352 words,
// the last with an empty upper half.
void upload(Words& out, int x, int y, int w, int h, const std::vector<uint16_t>& px) {
    out.push_back(0xA0000000);
    out.push_back(xy(x, y));
    out.push_back(static_cast<uint32_t>(h) << 16 | static_cast<uint32_t>(w));
    for (size_t i = 0; i < px.size(); i += 2)
        out.push_back(px[i] | (i + 1 < px.size() ? static_cast<uint32_t>(px[i + 1]) << 16 : 0u));
}

// Palettes: entry 0 transparent, odd entries carry STP, the rest plain colours.
void upload_textures(Words& out) {
    std::vector<uint16_t> c4(16), c8(256);
    for (int i = 0; i < 16; i++) c4[i] = i ? rgb15((i * 2) & 31, 31 - i * 2, (i * 5) & 31, i & 1) : 0;
    // Red and blue add up to 31, so no entry after 0 becomes transparent. STP follows bit 1 of the
    // index here: entries 2, 3, 6 and 7 have it, 4 and 5 do not.
    for (int i = 0; i < 256; i++) c8[i] = i ? rgb15(i & 31, (i >> 3) & 31, 31 - (i & 31), (i >> 1) & 1) : 0;
    upload(out, kClut4X, kClut4Y, 16, 1, c4);
    upload(out, kClut8X, kClut8Y, 256, 1, c8);
    // 4-bit page: 64 x 64 texels in 16 x 64 words.
    std::vector<uint16_t> t4(16 * 64);
    for (int v = 0; v < 64; v++)
        for (int w = 0; w < 16; w++) {
            uint16_t word = 0;
            // The leftmost texel takes the lowest nibble. Dropping two bits of u ^ v gives blocks
            // of 4 x 4 texels, so row 0, word 1 (u 4-7) is 0x1111.
            for (int n = 0; n < 4; n++) word |= static_cast<uint16_t>((((w * 4 + n) ^ v) >> 2 & 15) << (n * 4));
            t4[v * 16 + w] = word;
        }
    upload(out, kPage4 * 64, 0, 16, 64, t4);
    // 8-bit page: 128 x 64 texels in 64 x 64 words.
    std::vector<uint16_t> t8(64 * 64);
    for (int v = 0; v < 64; v++)
        for (int w = 0; w < 64; w++) {
            const int a = (w * 2 + v * 3) & 255, b = (w * 2 + 1 + v * 3) & 255;
            t8[v * 64 + w] = static_cast<uint16_t>(a | b << 8);
        }
    upload(out, kPage8 * 64, 0, 64, 64, t8);
    // 15-bit page: 64 x 64 texels, a 0 every so often and STP on a checkerboard.
    std::vector<uint16_t> t15(64 * 64);
    for (int v = 0; v < 64; v++)
        for (int u = 0; u < 64; u++)
            t15[v * 64 + u] = ((u + v) % 13 == 0) ? 0 : rgb15(u & 31, v & 31, (u ^ v) & 31, ((u >> 3) ^ (v >> 3)) & 1);
    upload(out, kPage15 * 64, 0, 64, 64, t15);
}

// A quad of two textured triangles sampling the whole 64 x 64 area of a page.
void textured_quad(Words& out, int cmd, uint32_t colour, int x, int y, int size, uint16_t page, uint16_t cl) {
    // The colour must leave its top byte clear for the command. The corners go in Z order, because
    // the GPU forms the two triangles from vertices 0-1-2 and 1-2-3.
    out.push_back(static_cast<uint32_t>(cmd) << 24 | colour);
    out.push_back(xy(x, y));
    out.push_back(uv(0, 0, cl));
    out.push_back(xy(x + size, y));
    out.push_back(uv(63, 0, page));
    out.push_back(xy(x, y + size));
    out.push_back(uv(0, 63));
    out.push_back(xy(x + size, y + size));
    out.push_back(uv(63, 63));
}

Words flat_triangles() {
    Words w;
    for (int i = 0; i < 12; i++) {
        const uint32_t c = static_cast<uint32_t>(((i * 37) & 255) | ((i * 71) & 255) << 8 | ((200 - i * 13) & 255) << 16);
        w.insert(w.end(), {0x20000000 | c, xy(20 + i * 30, 10 + i * 7), xy(90 + i * 25, 40 + i * 11), xy(30 + i * 17, 150 + i * 3)});
    }
    // A flat rectangle and a large triangle crossing the others.
    w.insert(w.end(), {0x60123456, xy(400, 20), xy(64, 48)});
    w.insert(w.end(), {0x200000FF, xy(5, 200), xy(500, 230), xy(250, 20)});
    return w;
}

Words gouraud_triangles() {
    Words w;
    w.insert(w.end(), {0x300000FF, xy(10, 10), 0x0000FF00, xy(300, 30), 0x00FF0000, xy(60, 220)});
    w.insert(w.end(), {0x30FFFFFF, xy(320, 10), 0x00000000, xy(500, 200), 0x00808080, xy(330, 230)});
    // Gouraud quad.
    w.insert(w.end(), {0x38102030, xy(520, 10), 0x00F0E0D0, xy(620, 20), 0x0030F040, xy(530, 120), 0x0040A0F0, xy(630, 110)});
    return w;
}

Words textured(int depth) {
    Words w;
    upload_textures(w);
    const int page = depth == 0 ? kPage4 : depth == 1 ? kPage8 : kPage15;
    const uint16_t cl = depth == 0 ? clut(kClut4X, kClut4Y) : clut(kClut8X, kClut8Y);
    const uint16_t tp = texpage(page, depth, 0);
    textured_quad(w, 0x2D, 0, 20, 300, 64, tp, cl);           // raw, 1:1
    textured_quad(w, 0x2C, 0x808080, 100, 300, 64, tp, cl);   // modulated at 1.0
    // A colour byte of 128 means 1.0, so red 0xC0 scales by 1.5, green 0x60 by 0.75 and blue 0x40
    // by 0.5.
    textured_quad(w, 0x2C, 0x4060C0, 180, 300, 128, tp, cl);  // modulated, scaled up
    // A gouraud-textured triangle and a sprite from the same page.
    w.insert(w.end(), {0x34FF8040, xy(330, 300), uv(0, 0, cl), 0x004080FF, xy(420, 310), uv(63, 5, tp), 0x00808080,
                       xy(340, 420), uv(10, 63)});
    // A sprite has no texture page field, so GP0(E1h) must select the page first; the modulated
    // sprite after it relies on the same setting.
    w.insert(w.end(), {0xE1000000u | tp, 0x65000000, xy(440, 300), uv(0, 0, cl), xy(64, 64)});
    w.insert(w.end(), {0x64808080, xy(520, 300), uv(8, 8, cl), xy(40, 40)});
    return w;
}

// Modes 0-3: a semi-transparent flat triangle, a textured quad whose STP texels blend, a sprite.
Words semi_modes() {
    Words w;
    upload_textures(w);
    w.insert(w.end(), {0x02404040, xy(0, 240), xy(640, 200)});  // a grey backdrop to blend onto
    for (int mode = 0; mode < 4; mode++) {
        const int x = 10 + mode * 150;
        // The untextured triangle takes its blend mode from GP0(E1h), while the quads bring theirs
        // in the page word. Over the backdrop's red of 8, the triangle's 31 should blend to 19,
        // 31, 0 and 15 in modes 0 to 3.
        w.insert(w.end(), {0xE1000000u | static_cast<uint32_t>(mode << 5), 0x2200C0FF, xy(x, 250), xy(x + 120, 260), xy(x + 30, 330)});
        textured_quad(w, 0x2E, 0x808080, x, 340, 64, texpage(kPage15, 2, mode), 0);
        textured_quad(w, 0x2F, 0, x + 70, 340, 64, texpage(kPage4, 0, mode), clut(kClut4X, kClut4Y));
        w.insert(w.end(), {0xE1000000u | texpage(kPage8, 1, mode), 0x67000000, xy(x, 410), uv(0, 0, clut(kClut8X, kClut8Y)), xy(100, 24)});
    }
    return w;
}

// Set-mask while drawing, then check-mask: later primitives must leave masked pixels alone.
Words mask_set_check() {
    Words w;
    upload_textures(w);
    w.insert(w.end(), {0xE6000001, 0x600000FF, xy(100, 100), xy(80, 60)});  // masked red block
    w.insert(w.end(), {0xE6000000, 0x6000FF00, xy(200, 100), xy(80, 60)});  // unmasked green block
    w.insert(w.end(), {0xE6000001});
    textured_quad(w, 0x2D, 0, 300, 100, 64, texpage(kPage8, 1, 0), clut(kClut8X, kClut8Y));  // masked by the flag
    w.insert(w.end(), {0xE6000000});
    w.insert(w.end(), {0xE6000002, 0x20FF0000, xy(80, 90), xy(400, 120), xy(150, 200)});  // blue over all, checked
    textured_quad(w, 0x2D, 0, 140, 110, 64, texpage(kPage4, 0, 0), clut(kClut4X, kClut4Y));
    // Check and set are both on: the masked quad's pixels in columns 300-349, rows 150-163 must
    // survive, and white pixels that do land become masked.
    w.insert(w.end(), {0xE6000003, 0x60FFFFFF, xy(250, 150), xy(100, 30)});
    return w;
}

Words texture_window() {
    Words w;
    upload_textures(w);
    // Mask 8 texels (1), offset 16 (2) on both axes: a repeating 8 x 8 tile.
    w.insert(w.end(), {0xE2000000u | 1u | 1u << 5 | 2u << 10 | 2u << 15});
    textured_quad(w, 0x2D, 0, 20, 20, 96, texpage(kPage15, 2, 0), 0);
    w.insert(w.end(), {0xE1000000u | texpage(kPage4, 0, 0), 0x65000000, xy(140, 20), uv(0, 0, clut(kClut4X, kClut4Y)), xy(64, 64)});
    w.insert(w.end(), {0xE2000000});
    return w;
}

// Semi-transparent textured primitives through a texture window that keeps u in 8-15: the 15-bit
// page's STP then alternates in bands of 8 rows and the 4-bit palette's with the index, so texels
// with STP clear sit beside blended ones in every mode.
Words semi_window() {
    Words w;
    upload_textures(w);
    w.insert(w.end(), {0x02404040, xy(0, 240), xy(640, 200)});
    // Bit 3 of u is forced on and v is left alone: u 0 reads texel 8 and u 20 reads texel 28.
    w.insert(w.end(), {0xE2000000u | 1u | 1u << 10});
    for (int mode = 0; mode < 4; mode++) {
        const int x = 10 + mode * 150;
        textured_quad(w, 0x2E, 0x808080, x, 250, 64, texpage(kPage15, 2, mode), 0);
        textured_quad(w, 0x2F, 0, x + 70, 250, 64, texpage(kPage4, 0, mode), clut(kClut4X, kClut4Y));
        // The page holds 64 uploaded texels per row; sprite columns beyond them read cleared VRAM,
        // where 0 is transparent.
        w.insert(w.end(), {0xE1000000u | texpage(kPage15, 2, mode), 0x67000000, xy(x, 320), uv(0, 0), xy(130, 40)});
        w.insert(w.end(), {0xE1000000u | texpage(kPage8, 1, mode), 0x66808080, xy(x, 370), uv(0, 0, clut(kClut8X, kClut8Y)), xy(100, 24)});
    }
    w.insert(w.end(), {0xE2000000});
    return w;
}

std::vector<uint16_t> pattern(int w, int h, int seed) {
    std::vector<uint16_t> px(static_cast<size_t>(w) * h);
    // The product is unsigned and wraps modulo 2^32; bits 9-24 become the pixel, mask bit
    // included. With seed 1, pixel 1 is 0x1BBC.
    for (int i = 0; i < w * h; i++) px[i] = static_cast<uint16_t>((i * 2654435761u + seed) >> 9);
    return px;
}

Words fill_wrap() {
    Words w;
    w.insert(w.end(), {0x02FF8000, xy(1020, 100), xy(32, 20)});  // x rounds to 1008; 32 wide: wraps to 0..15
    w.insert(w.end(), {0x0200FF00, xy(512, 500), xy(48, 30)});   // rows past 511 continue at 0
    w.insert(w.end(), {0x020000FF, xy(1008, 504), xy(32, 16)});  // both
    return w;
}

// No copy's target touches a source, so the order in which pixels move cannot show. The second
// copy puts source columns 100-123 at 1000-1023 and 124-163 at 0-39.
Words copy_edge() {
    Words w;
    upload(w, 960, 100, 64, 32, pattern(64, 32, 1));
    upload(w, 100, 400, 64, 32, pattern(64, 32, 2));
    w.insert(w.end(), {0x80000000, xy(960, 100), xy(600, 300), xy(64, 32)});   // source ends at column 1023
    w.insert(w.end(), {0x80000000, xy(100, 400), xy(1000, 200), xy(64, 32)});  // destination crosses column 1023
    w.insert(w.end(), {0x80000000, xy(100, 400), xy(300, 500), xy(32, 32)});   // destination crosses row 511
    return w;
}

Words upload_readout() {
    Words w;
    upload(w, 200, 200, 37, 19, pattern(37, 19, 3));
    upload(w, 1010, 508, 20, 8, pattern(20, 8, 4));  // wraps both ways
    w.insert(w.end(), {0x60FF00FF, xy(210, 205), xy(5, 5)});  // drawing over part of the upload
    return w;
}

}  // namespace

// Built on the first call and kept until the program ends, so references into the list stay valid.
// The 48 x 24 read-out takes in a rim of cleared pixels around the 37 x 19 upload.
const std::vector<HwWorkload>& hw_workloads() {
    static const std::vector<HwWorkload> list = {
        {"flat_triangles", flat_triangles(), false, false, 0, 100, 0, 0, 0, 0},
        {"gouraud_triangles", gouraud_triangles(), false, false, 2, 150, 0, 0, 0, 0},
        {"textured_4bit", textured(0), false, true, 1, 2500, 0, 0, 0, 0},
        {"textured_8bit", textured(1), false, true, 1, 3500, 0, 0, 0, 0},
        {"textured_15bit", textured(2), false, true, 1, 3500, 0, 0, 0, 0},
        {"semi_modes", semi_modes(), false, true, 1, 400, 0, 0, 0, 0},
        {"mask_set_check", mask_set_check(), false, true, 1, 1500, 0, 0, 0, 0},
        {"texture_window", texture_window(), false, true, 1, 100, 0, 0, 0, 0},
        {"semi_window", semi_window(), false, true, 1, 400, 0, 0, 0, 0},
        {"fill_wrap", fill_wrap(), true, false, 0, 0, 0, 0, 0, 0},
        {"copy_edge", copy_edge(), true, false, 0, 0, 0, 0, 0, 0},
        {"upload_readout", upload_readout(), true, false, 0, 0, 196, 198, 48, 24},
    };
    return list;
}

// The backend is selected before gpu_init so that the reset reaches it, and its after_reset hook
// follows. The prologue then sets drawing mode, texture window, mask bits and draw area, which a
// workload may leave changed.
HwRun hw_run_workload(const HwWorkload& w, const HwBackendHooks& hooks) {
    gpu_fake_reset();
    gr_set_backend(hooks.backend);
    gpu_init();
    if (hooks.after_reset) hooks.after_reset();
    gp0({0xE1000000, 0xE2000000, 0xE6000000});
    gp0_full_area();
    for (uint32_t word : w.gp0) gpu_write_gp0(word);
    HwRun run;
    if (w.readout_w > 0) {
        gp0({0xC0000000, xy(w.readout_x, w.readout_y), static_cast<uint32_t>(w.readout_h) << 16 | static_cast<uint32_t>(w.readout_w)});
        const int words = (w.readout_w * w.readout_h + 1) / 2;
        for (int i = 0; i < words; i++) run.readout.push_back(gpu_read_gpuread());
    }
    // A backend that keeps its picture elsewhere would otherwise leave old pixels in the core's
    // VRAM, which is copied next.
    if (hooks.sync) hooks.sync();
    const uint16_t* v = gpu_get_vram();
    run.vram.assign(v, v + 1024 * 512);
    return run;
}

// hw_run_workload does not touch the scale or the wide surface, so an earlier test's settings
// would otherwise reach the reference run.
HwRun hw_run_software(const HwWorkload& w) {
    sw_renderer_set_scale(1);
    sw_wide_configure(0, 0);
    return hw_run_workload(w, HwBackendHooks{0, nullptr, nullptr});
}

// Both images must hold 1024 x 512 pixels. max_delta includes differences within the tolerance. A
// differing mask bit counts as over even when the colours agree: 0x801F against 0x001F has delta 0
// but is over, unless compare_mask is off.
HwDiff hw_diff_vram(const uint16_t* ref, const uint16_t* got, int tolerance, bool compare_mask) {
    HwDiff d{0, 0, -1, -1, 0, 0};
    for (int i = 0; i < 1024 * 512; i++) {
        const uint16_t keep = compare_mask ? 0xFFFF : 0x7FFF;
        if ((ref[i] & keep) == (got[i] & keep)) continue;
        int delta = 0;
        for (int sh = 0; sh < 15; sh += 5) delta = std::max(delta, std::abs((ref[i] >> sh & 31) - (got[i] >> sh & 31)));
        d.max_delta = std::max(d.max_delta, delta);
        if (delta <= tolerance && (ref[i] & keep & 0x8000) == (got[i] & keep & 0x8000)) continue;
        if (d.over++ == 0) d.first_x = i & 1023, d.first_y = i >> 10, d.first_ref = ref[i], d.first_got = got[i];
    }
    return d;
}

// Alpha takes part in the equality test but not in delta, so a pixel differing in alpha alone
// passes at tolerance 0. width serves the coordinates, and first_ref and first_got stay 0.
HwDiff hw_diff_argb(const uint32_t* ref, const uint32_t* got, int n, int width, int tolerance) {
    HwDiff d{0, 0, -1, -1, 0, 0};
    for (int i = 0; i < n; i++) {
        if (ref[i] == got[i]) continue;
        int delta = 0;
        for (int sh = 0; sh < 24; sh += 8)
            delta = std::max(delta, std::abs(static_cast<int>(ref[i] >> sh & 255) - static_cast<int>(got[i] >> sh & 255)));
        d.max_delta = std::max(d.max_delta, delta);
        if (delta <= tolerance) continue;
        if (d.over++ == 0) d.first_x = i % width, d.first_y = i / width;
    }
    return d;
}

// Nothing is reset here, so the caller must have selected and initialised a backend. The list
// nodes go last, in order, between the begin and end calls.
void hw_feed_guest_scene() {
    for (uint32_t w : kSceneGp1) gpu_write_gp1(w);
    for (uint32_t w : kSceneGp0Cpu) gpu_write_gp0(w);
    gpu_ws_begin_linked_list();
    for (int n = 0; n < SCENE_LIST_NODES; n++)
        for (uint32_t i = 0; i < kSceneNodeCount[n]; i++) gpu_write_gp0(kSceneNodeWords[n][i]);
    gpu_ws_end_linked_list();
}
