#include "gpu/gpu_ws.h"

#include <cstdlib>

#include "gpu/gpu_display.h"

// Widescreen is off until the widescreen machinery is built: margin 0, nothing tagged,
// no backdrop, every frame presented as plain 4:3 geometry. Only the census is live.

static int s_census_on = 1;
static GpuCensusRecord* s_census = nullptr;
static uint64_t s_census_seq = 0;
constexpr uint64_t kCensusSize = 0x200000;

void psx_ws_note_gte_project(int) {}
int gpu_ws_present_native_43() { return 0; }
int gpu_ws_precise_nclip_enabled() { return 0; }

void gpu_ws_configure(int, int, uint32_t, int, int) { ws_nw_sync_target(); }
void gpu_ws_reset_frame_cache() {}
int ws_mode() { return 0; }
int ws_xnum() { return 1; }
int ws_xden() { return 1; }
uint32_t ws_anchor_addr() { return 0; }
int ws_hud_sprt() { return 0; }
int ws_nw_backdrop() { return 0; }
int ws_clear_reveal() { return 0; }
int ws_native_wide_active() { return 0; }

int ws_disp_w() {
    static const int kWidth[4] = {256, 320, 512, 640};
    static const int kDiv[4] = {10, 8, 5, 4};
    uint32_t x1, x2, hres1, hres2;
    gpu_get_crtc_debug(&x1, &x2, nullptr, nullptr, &hres1, &hres2);
    int nominal = hres2 ? 368 : kWidth[hres1 & 3];
    int div = hres2 ? 7 : kDiv[hres1 & 3];
    if (x1 < x2) {
        int raw = ((static_cast<int>(x2 - x1) / div) + 2) & ~3;
        if (raw == 0) raw = 4;
        return raw < 640 ? raw : 640;
    }
    return nominal;
}

int ws_disp_x() { return 0; }
int ws_nw_offset() { return 0; }
int ws_nw_extra() { return 0; }
int ws_local_viewport_layout(int*, int*, int*, int*) { return 0; }
int gpu_ws_netplay_local_viewport_width() { return 0; }
int gpu_ws_netplay_local_viewport_base_x() { return 0; }
int psx_ws_x_margin() { return 0; }
int psx_ws_activation_margin() { return 0; }

int psx_ws_prim_is_tagged() { return 0; }
int ws_tagged_anchor(int*) { return 0; }
int ws_sprt_fixed_transform(int*, int, int) { return 0; }
void ws_auto_ui_transform_quad(int*, int*) {}
int ws_auto_ui_transform_rect(int*, int, int*, int) { return 0; }
int ws_nw_hud_shift(int, int) { return 0; }
void ws_nw_hud_shift_vertices(int*) {}

int ws_axis_aligned_quad(const int xs[4], const int ys[4]) {
    int x0 = xs[0], x1 = xs[0], y0 = ys[0], y1 = ys[0];
    for (int i = 1; i < 4; i++) {
        if (xs[i] < x0) x0 = xs[i];
        if (xs[i] > x1) x1 = xs[i];
        if (ys[i] < y0) y0 = ys[i];
        if (ys[i] > y1) y1 = ys[i];
    }
    if (x0 == x1 || y0 == y1) return 0;
    int seen = 0;
    for (int i = 0; i < 4; i++) {
        int cx, cy;
        if (xs[i] == x0) cx = 0;
        else if (xs[i] == x1) cx = 1;
        else return 0;
        if (ys[i] == y0) cy = 0;
        else if (ys[i] == y1) cy = 1;
        else return 0;
        seen |= 1 << (cy * 2 + cx);
    }
    return seen == 0xF;
}

int ws_local_viewport_draw_target(int*) { return 0; }
int ws_display_viewport_draw_target(int*) { return 0; }

void draw_area_host_x_bounds(int* left, int* right) {
    int a[6];
    gpu_get_draw_area(a);
    if (left) *left = a[0];
    if (right) *right = a[2];
}

int draw_area_out_bbox(const int xs[3], const int ys[3]) {
    int a[6];
    gpu_get_draw_area(a);
    int minx = xs[0], maxx = xs[0], miny = ys[0], maxy = ys[0];
    for (int i = 1; i < 3; i++) {
        if (xs[i] < minx) minx = xs[i];
        if (xs[i] > maxx) maxx = xs[i];
        if (ys[i] < miny) miny = ys[i];
        if (ys[i] > maxy) maxy = ys[i];
    }
    return maxx < a[0] || minx > a[2] || maxy < a[1] || miny > a[3];
}

void ws_nw_backdrop_stretch_quad(int*, int*) {}
void ws_nw_sync_target() {}
int psx_ws_prim_in_backdrop() { return 0; }

int gpu_ws_census_on() { return s_census_on; }
void gpu_ws_census_set(int flag) { s_census_on = flag ? 1 : 0; }
uint64_t gpu_ws_census_seq() { return s_census_seq; }
const GpuCensusRecord* ws_census_ring() { return s_census; }

void ws_census_record(const GpuCensusRecord& rec) {
    if (!s_census_on) return;
    if (!s_census) {
        s_census = static_cast<GpuCensusRecord*>(std::calloc(kCensusSize, sizeof(GpuCensusRecord)));
        if (!s_census) {
            s_census_on = 0;
            return;
        }
    }
    s_census[s_census_seq & (kCensusSize - 1)] = rec;
    s_census_seq++;
}
